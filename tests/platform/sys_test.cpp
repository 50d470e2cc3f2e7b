/*
 * Checks the Windows-style system calls of the platform layer against what the POSIX host reports,
 * and the wide-text helpers against UTF-8 bytes written out by hand. The tests share no state, so
 * they can run in any order. Where ownership or identity matters, a second thread is started and
 * joined before its result is read.
 */
#include <platform/vynsys.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <unistd.h>

TEST(System, CriticalSectionIsRecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)); // the owner enters again
    // Starts true, so the check below passes only if the second thread was really refused.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);
    // Two entries need two leaves; after one, the section would still be owned and the next thread
    // refused.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread(
        [&]
        {
            otherGotIt = TryEnterCriticalSection(&cs);
            if (otherGotIt)
                LeaveCriticalSection(&cs);
        })
        .join();
    EXPECT_TRUE(otherGotIt);
    DeleteCriticalSection(&cs);
}

TEST(System, ClocksAndIds)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    SYSTEMTIME st{};
    // The finer fields can move on between the two clock readings, so they get a range check
    // instead of a comparison.
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, tm.tm_year + 1900);
    EXPECT_EQ(st.wMonth, tm.tm_mon + 1);
    EXPECT_LT(st.wHour, 24);
    EXPECT_LT(st.wMilliseconds, 1000);

    LARGE_INTEGER a{}, b{}, f{};
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    // Two quick readings may be equal, hence not a strict comparison.
    EXPECT_LE(a.QuadPart, b.QuadPart);
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000LL);

    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    const DWORD mine = GetCurrentThreadId();
    DWORD other = mine;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(mine, other);
}

TEST(System, DebuggerOutputGoesToStandardError)
{
    testing::internal::CaptureStderr();
    OutputDebugStringW(L"line \u20ac\n");
    OutputDebugStringW(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line \xE2\x82\xAC\n");
}

TEST(Text, Utf8AndCase)
{
    EXPECT_EQ(VynToUtf8(L"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(VynFromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), L"a\u00e9\u20ac\U0001F600");
    bool ok = true;
    // C3 opens a two-byte form that "(" cannot continue, so C3 alone is replaced and "(" survives.
    // ED A0 80 spells the surrogate D800 and becomes one U+FFFD, not three.
    EXPECT_EQ(VynFromUtf8("x\xC3(\xED\xA0\x80", &ok), L"x\uFFFD(\uFFFD");
    EXPECT_FALSE(ok);
    EXPECT_EQ(VynToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(VynToUpper(L'\u00e9'), L'\u00c9');
    EXPECT_TRUE(VynEqualsNoCase(L"Stra\u00dfe-\u00c9", L"STRA\u00dfE-\u00e9"));
    EXPECT_TRUE(VynEndsWithNoCase(L"Module.dll", L".DLL"));
    // The suffix is longer than the text, which must give false.
    EXPECT_FALSE(VynEndsWithNoCase(L"dll", L".DLL"));
    // Case is folded first: compared as they stand, "a" (97) would sort after "A" (65).
    EXPECT_LT(VynCompareNoCase(L"abc", L"ABD"), 0);
}
