/*
 * Loads test modules by their Windows names and checks which shared object was really opened, how
 * failures are reported and where the system directory comes from. Every test module loaded by
 * name in the first table exports a function returning its identity, which the test compares with
 * the expected file. The system-directory test swaps in temporary registry contents.
 */
#include "VynTestEnv.h"

#include <platform/vynmodule.h>
#include <platform/vynsys.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string kMods = VYN_TEST_MODULE_DIR;

std::wstring W(const std::string& s)
{
    return VynFromUtf8(s);
}

std::string Backslashed(std::string s)
{
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// The returned characters may live inside the module, so they are copied into a string while it is
// still loaded.
std::string IdOf(HMODULE h)
{
    using Fn = const char* (*)();
    auto fn = reinterpret_cast<Fn>(GetProcAddress(h, "vyn_test_module_id"));
    return fn != nullptr ? fn() : "<no id>";
}
} // namespace

TEST(Module, DllNamesMapToSharedObjects)
{
    struct Row
    {
        const char* name;
        std::string path;
        const char* id;
    };
    // The path asks for one name and the id shows the file that answered: Beta.Dll is served by
    // libBeta, and ALPHA.dll finds Alpha despite the case.
    const Row rows[] = {
        {"<base>.so", kMods + "/plain/Alpha.DLL", "plain/Alpha"},
        {"lower-case extension", kMods + "/plain/Alpha.dll", "plain/Alpha"},
        {"lib<base>.so", kMods + "/plain/Beta.Dll", "plain/libBeta"},
        {"backslashes", Backslashed(kMods + "/plain/Alpha.DLL"), "plain/Alpha"},
        {"name as given", kMods + "/plain/Gamma.dll", "plain/Gamma.dll"},
        {"no extension", kMods + "/plain/Alpha.so", "plain/Alpha"},
        {"file name in another case", kMods + "/plain/ALPHA.dll", "plain/Alpha"},
        {"bare name through the loader's search", "Delta.DLL", "search/libDelta"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HMODULE h = LoadLibraryW(W(row.path).c_str());
        ASSERT_NE(h, nullptr) << VynLastLoadError();
        EXPECT_EQ(IdOf(h), row.id);
        EXPECT_TRUE(FreeLibrary(h));
    }
}

TEST(Module, FailuresReturnNullWithAReason)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(W(kMods + "/plain/Nothing.DLL").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(std::string(VynLastLoadError()).find("Nothing"), std::string::npos);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryW(L""), nullptr);

    HMODULE h = LoadLibraryW(W(kMods + "/plain/Alpha.DLL").c_str());
    ASSERT_NE(h, nullptr);
    // A failed lookup leaves the module loaded, so h still has to be freed.
    EXPECT_EQ(GetProcAddress(h, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(h);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Module, SystemDirectoryComesFromTheRegistry)
{
    wchar_t buf[MAX_PATH];
    {
        // With no registry entry the directory falls back to /usr/lib, eight characters without
        // the terminator. The block ends this registry before the next one is set up.
        vyntest::TempRegistry reg;
        EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 8u);
        EXPECT_STREQ(buf, L"/usr/lib");
    }
    vyntest::TempRegistry reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services]\n"
                              "\"SystemDirectory\"=\"/opt/vyn2/system\"\n");
    EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 16u);
    EXPECT_STREQ(buf, L"/opt/vyn2/system");
    // The k shows that a short buffer is not written to.
    wchar_t small[4] = {L'k', 0};
    EXPECT_EQ(GetSystemDirectoryW(small, 4), 17u); // size needed, terminator included
    EXPECT_STREQ(small, L"k");
}
