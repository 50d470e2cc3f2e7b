/*
 * Exercises the bounded string functions and the file-opening functions that take Windows paths
 * and share modes. A counting handler stands in for the invalid-parameter handler, so the string
 * tests can check both the error code and whether the failure was reported. The file tests work in
 * a temporary directory and read contents back from disk to show whether a refused open changed
 * anything.
 */
#include "VynTestEnv.h"

#include <platform/vyncrt.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <unistd.h>

namespace
{
int g_calls = 0;
void CountingHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, std::uintptr_t)
{
    ++g_calls;
}

// Installs the counting handler in the initializer of old, before the constructor body resets the
// counter, and puts the former handler back on scope exit.
struct HandlerScope
{
    _invalid_parameter_handler old = _set_invalid_parameter_handler(&CountingHandler);
    HandlerScope() { g_calls = 0; }
    ~HandlerScope() { _set_invalid_parameter_handler(old); }
};
} // namespace

TEST(Crt, BoundedCopyAndCat)
{
    HandlerScope handler;
    struct Row
    {
        const char* name;
        bool cat;
        const wchar_t* start; // destination contents before (capacity 6)
        size_t capacity;
        const wchar_t* src;
        errno_t result;
        const wchar_t* after;
    };
    // Capacity 6 holds five characters and the terminator, so "abcde" fits and "abcdef" does not.
    // A failure empties the destination, except at capacity 0, where no element may be written and
    // the old text stays.
    const Row rows[] = {
        {"copy fits", false, L"", 6, L"abcde", 0, L"abcde"},
        {"copy one too many", false, L"xy", 6, L"abcdef", ERANGE, L""},
        {"copy null source", false, L"xy", 6, nullptr, EINVAL, L""},
        {"copy capacity 0", false, L"xy", 0, L"a", ERANGE, L"xy"},
        {"cat fits", true, L"ab", 6, L"cde", 0, L"abcde"},
        {"cat too long", true, L"ab", 6, L"cdef", ERANGE, L""},
        {"cat null source", true, L"ab", 6, nullptr, EINVAL, L""},
        {"cat capacity 0", true, L"ab", 0, L"c", ERANGE, L"ab"},
        {"cat unterminated destination", true, L"abcdef", 3, L"x", EINVAL, L""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The real array is larger than the stated capacities, so "abcdef" can be stored whole and
        // then described as capacity 3, with no terminator in that range.
        wchar_t buf[8] = {};
        std::wcscpy(buf, row.start);
        const int before = g_calls;
        const errno_t r =
            row.cat ? wcscat_s(buf, row.capacity, row.src) : wcscpy_s(buf, row.capacity, row.src);
        EXPECT_EQ(r, row.result);
        EXPECT_STREQ(buf, row.after);
        EXPECT_EQ(g_calls - before, row.result == 0 ? 0 : 1);
    }
    EXPECT_EQ(wcscpy_s(nullptr, 4, L"a"), EINVAL);
    // Capacity 3 is deduced from the array: "ab" and its terminator fill it, so adding "c" would
    // need four elements.
    wchar_t arr[3];
    EXPECT_EQ(wcscpy_s(arr, L"ab"), 0);
    EXPECT_EQ(wcscat_s(arr, L"c"), ERANGE);
}

TEST(Crt, HandlerIsReplacedAndReported)
{
    _invalid_parameter_handler old = _set_invalid_parameter_handler(&CountingHandler);
    EXPECT_EQ(_get_invalid_parameter_handler(), &CountingHandler);
    // Setting a handler returns the one it replaces, so this line both restores the old handler
    // and checks the return value.
    EXPECT_EQ(_set_invalid_parameter_handler(old), &CountingHandler);
}

TEST(Crt, WindowsStyleOpen)
{
    vyntest::TempDir dir;
    std::wstring wpath;
    for (char c : dir / "sub")
        wpath += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    const std::wstring file = wpath + L"\\log.txt";

    std::FILE* f = _wfsopen(file.c_str(), L"wt", _SH_DENYWR);
    ASSERT_NE(f, nullptr);
    std::fputs("one\n", f);
    // Without the flush, "one" could still sit in the stream buffer when the file is read below.
    std::fflush(f);
    // A second writer is refused and does not truncate the file.
    errno = 0;
    EXPECT_EQ(_wfsopen(file.c_str(), L"w", _SH_DENYWR), nullptr);
    EXPECT_EQ(vyntest::ReadFile(dir / "sub/log.txt"), "one\n");
    // Readers are welcome.
    std::FILE* r = _wfsopen(file.c_str(), L"r", _SH_DENYWR);
    ASSERT_NE(r, nullptr);
    std::fclose(r);
    std::fclose(f);

    f = _wfopen(file.c_str(), L"a+");
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    EXPECT_EQ(vyntest::ReadFile(dir / "sub/log.txt"), "one\ntwo\n");

    EXPECT_EQ(_wfopen(file.c_str(), L"q"), nullptr);
    EXPECT_EQ(_wfopen(L"", L"r"), nullptr);
}

TEST(Crt, NoFollowRefusesALinkAtTheLastComponent)
{
    vyntest::TempDir dir;
    vyntest::WriteFile(dir / "target", "keep");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    const std::string linkPath = dir / "link";
    const std::wstring link(linkPath.begin(), linkPath.end());
    errno = 0;
    // Following the link in mode "w" would truncate the target, so its unchanged text shows that
    // the link was refused first.
    EXPECT_EQ(VynWfsopen(link.c_str(), L"w", _SH_DENYWR, VYN_OPEN_NOFOLLOW), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(vyntest::ReadFile(dir / "target"), "keep");
    std::FILE* f = VynWfsopen(link.c_str(), L"r", _SH_DENYNO, 0);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}
