/*
 * Runs bounded copy and append calls on wide strings and checks the returned codes, the buffer
 * contents and the lines written to the debug log. The fixture registers a temporary directory as
 * the installation directory and then configures the log, so that the log file can be read back
 * from there. One test goes through a table of explicit capacities; the other leaves the size to
 * the array type and expects entry and exit lines too.
 */
#include "TraceFile.h"
#include "VynTestEnv.h"

#include <Common/VynSecure.h>
#include <platform/vyncrt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace
{
class SecureTest : public testing::Test
{
protected:
    // The directory comes first because the registry text and the log path are built from it, and
    // members are initialised in the order of declaration.
    vyntest::TempDir dir;
    vyntest::TempRegistry reg{
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n\"InstalledDir\"=\"" +
        vyntest::RegQuote(dir.path()) + "\"\n"};
    std::string log = dir / "VlanProv.txt";

    void SetUp() override { ASSERT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 1, 0, 0), 0); }
    void TearDown() override { g_Debug.Configure(L"x", L"x", 0, 0, 0); }
};
} // namespace

TEST_F(SecureTest, ResultsAndTheirLines)
{
    const std::string secure = "..\\..\\Common\\Src\\VynSecure (";
    struct Row
    {
        const char* name;
        bool cat;
        bool nullDest;
        const wchar_t* start;
        size_t capacity;
        const wchar_t* src;
        int result;
        const wchar_t* after;
        std::vector<std::string> lines; // "@" stands for the caller's position
    };
    const std::string handler = "VynSecureInvalidParameterHandler : ERROR";
    // Capacity counts characters with the terminator: "abcde" needs 6, so 5 gives 34 (ERANGE) and
    // leaves an empty text. A null argument gives 22 (EINVAL). With capacity 0 not even a
    // terminator may be written, so the old "q" stays.
    const Row rows[] = {
        {"copy fits", false, false, L"", 6, L"abcde", 0, L"abcde", {}},
        {"copy 5 into 5",
         false,
         false,
         L"",
         5,
         L"abcde",
         34,
         L"",
         {handler, "@: VynSafeCopy ERROR: strDestination size 0, or too small"}},
        {"copy null source",
         false,
         false,
         L"q",
         5,
         nullptr,
         22,
         L"",
         {handler, "@: VynSafeCopy ERROR: NULL == strSource"}},
        {"copy null destination",
         false,
         true,
         L"",
         5,
         L"a",
         22,
         L"",
         {handler, "S: VynSafeCopy ERROR: NULL == strDestination"}},
        {"copy capacity 0",
         false,
         false,
         L"q",
         0,
         L"a",
         34,
         L"q",
         {handler, "@: VynSafeCopy ERROR: strDestination size 0, or too small"}},
        {"cat fits", true, false, L"ab", 6, L"cde", 0, L"abcde", {}},
        {"cat too long",
         true,
         false,
         L"ab",
         5,
         L"cde",
         34,
         L"",
         {handler, "@: VynSafeCopy ERROR: strDestination size 0, or too small"}},
        {"cat null source",
         true,
         false,
         L"ab",
         5,
         nullptr,
         22,
         L"",
         {handler, "@: VynSafeCopy ERROR: NULL == strSource"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Configured again for each row, because the expected list holds the lines of this row
        // alone.
        ASSERT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 1, 0, 0), 0);
        wchar_t buf[8] = {};
        std::wcscpy(buf, row.start);
        wchar_t* dest = row.nullDest ? nullptr : buf;
        const int r = row.cat ? VynSafeCat(L"caller.cpp", 77, dest, row.capacity, row.src)
                              : VynSafeCopy(L"caller.cpp", 77, dest, row.capacity, row.src);
        EXPECT_EQ(r, row.result);
        // With a null destination the buffer was not passed at all, so there is nothing to
        // compare.
        if (!row.nullDest)
        {
            EXPECT_STREQ(buf, row.after);
        }
        std::vector<std::string> expected;
        for (std::string l : row.lines)
        {
            if (l[0] == '@')
                l = "caller.cpp (77)" + l.substr(1);
            expected.push_back(l);
        }
        // A position such as "VynSecure (12)" is cut up to its closing bracket and replaced by
        // "S", the form used in the null destination row.
        auto got = vyntest::Messages(log);
        // The secure module names its own position: check the file, not the line number.
        for (auto& g : got)
            if (g.rfind(secure, 0) == 0)
                g = "S" + g.substr(g.find(')') + 1);
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(_get_invalid_parameter_handler(), &VynSecureInvalidParameterHandler);
}

TEST_F(SecureTest, ArrayFormsAreTraced)
{
    // "abc" and its terminator fill all four places, so appending "d" would need a fifth and gives
    // 34.
    wchar_t small[4];
    EXPECT_EQ(VynSafeCopy(L"c.cpp", 5, small, L"abc"), 0);
    EXPECT_EQ(VynSafeCat(L"c.cpp", 6, small, L"d"), 34);
    EXPECT_THAT(vyntest::Messages(log),
                ElementsAre("ENTRY:  VynSafeCopy", "EXIT:  VynSafeCopy, nReturn=0", "ENTRY:  VynSafeCat",
                            "VynSecureInvalidParameterHandler : ERROR",
                            "c.cpp (6): VynSafeCopy ERROR: strDestination size 0, or too small",
                            "EXIT:  VynSafeCat, nReturn=34"));
}
