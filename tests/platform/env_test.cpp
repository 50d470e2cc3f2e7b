/*
 * Reads environment variables through the Windows-style call and checks name matching, text
 * conversion, temporary-directory fallbacks and the size rules for short buffers. ScopedEnv sets
 * up the variables for the length of a scope, and Get turns the returned count into an optional
 * string.
 */
#include "VynTestEnv.h"

#include <platform/vynenv.h>
#include <platform/vynsys.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vyntest::ScopedEnv;

namespace
{
std::optional<std::wstring> Get(const wchar_t* name)
{
    wchar_t buf[256];
    const DWORD n = GetEnvironmentVariableW(name, buf, 256);
    if (n == 0)
        return std::nullopt;
    return std::wstring(buf, n);
}
} // namespace

TEST(Environment, NamesAreCaseInsensitive)
{
    // The three bytes E2 82 AC are the UTF-8 form of one character, U+20AC.
    ScopedEnv a("VYN_TEST_MIXED", "value \xE2\x82\xAC");
    EXPECT_EQ(Get(L"VYN_TEST_MIXED"), L"value \u20ac");
    EXPECT_EQ(Get(L"vyn_test_mixed"), L"value \u20ac");
    SetLastError(0);
    EXPECT_EQ(Get(L"VYN_TEST_ABSENT"), std::nullopt);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Environment, TempFallsBackToTmpdirThenTmp)
{
    struct Row
    {
        const char* name;
        std::optional<std::string> temp, tmpdir;
        const wchar_t* expected;
        const wchar_t* expectedTmp; // TMP does not look at TEMP
    };
    const Row rows[] = {
        {"TEMP first", "/t/temp", "/t/tmpdir", L"/t/temp", L"/t/tmpdir"},
        {"then TMPDIR", std::nullopt, "/t/tmpdir", L"/t/tmpdir", L"/t/tmpdir"},
        {"then /tmp", std::nullopt, std::nullopt, L"/tmp", L"/tmp"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // TMP is cleared and the other two are set from the row, so the host's own settings cannot
        // decide the result.
        ScopedEnv temp("TEMP", row.temp), tmp("TMP", std::nullopt), tmpdir("TMPDIR", row.tmpdir);
        EXPECT_EQ(Get(L"Temp"), row.expected);
        EXPECT_EQ(Get(L"TMP"), row.expectedTmp);
    }
}

TEST(Environment, SmallBufferGetsTheSizeNeeded)
{
    ScopedEnv a("VYN_TEST_SIZE", "abcd");
    // "abcd" needs five elements. A short buffer returns 5, counting the terminator, while a
    // successful read returns 4 without it. The z shows that a short buffer is left untouched.
    wchar_t buf[4] = {L'z', 0};
    EXPECT_EQ(GetEnvironmentVariableW(L"VYN_TEST_SIZE", buf, 4), 5u);
    EXPECT_STREQ(buf, L"z");
    wchar_t fit[5];
    EXPECT_EQ(GetEnvironmentVariableW(L"VYN_TEST_SIZE", fit, 5), 4u);
    EXPECT_STREQ(fit, L"abcd");
}
