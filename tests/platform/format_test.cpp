/*
 * Runs the formatter over tables of formats and arguments and compares the resulting wide text. F
 * wraps the call, turning a negative result into a marker string and checking that a successful
 * count equals the output length. One table covers conversions that must work, the other covers
 * formats and arguments that must be refused.
 */
#include <platform/vynformat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace
{
template <class... A> std::wstring F(const wchar_t* fmt, const A&... a)
{
    std::wstring out;
    const int n = VynFormat(out, fmt, a...);
    if (n < 0)
        return L"<error>";
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    return out;
}
} // namespace

TEST(Format, WindowsConversions)
{
    struct Row
    {
        const char* name;
        // The call is stored as a lambda and runs inside the loop, under SCOPED_TRACE, so a failed
        // length check within F also names its row.
        std::function<std::wstring()> run;
        const wchar_t* expected;
    };
    // The expected text pads this value to sixteen upper-case digits with no 0x prefix.
    const void* ptr = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x12ab));
    // Some results depend on width. A plain %u reads -1 as 32 bits, giving 4294967295, and %x
    // keeps the low 32 bits of 0x100000002, giving 2. A star takes its number from the arguments
    // before the value, so %-*d with 3 and 2 prints "2" and two spaces.
    const Row rows[] = {
        {"wide %s", [] { return F(L"[%s]", L"wide"); }, L"[wide]"},
        {"narrow %S", [] { return F(L"[%S]", "nar\xC3\xA9"); }, L"[nar\u00e9]"},
        {"%hs and %ls", [] { return F(L"%hs%ls", "a", L"b"); }, L"ab"},
        {"null string", [] { return F(L"%s", static_cast<const wchar_t*>(nullptr)); }, L"(null)"},
        {"precision cuts", [] { return F(L"%.3s|%-5s|%5s", L"abcdef", L"ab", L"ab"); }, L"abc|ab   |   ab"},
        {"%d", [] { return F(L"%d %i", -42, INT_MIN); }, L"-42 -2147483648"},
        {"%u of negative", [] { return F(L"%u", -1); }, L"4294967295"},
        {"%x %X", [] { return F(L"%x %X %#x", 255u, 255u, 255u); }, L"ff FF 0xff"},
        {"%I64X", [] { return F(L"(%I64X)", 0x1234ABCDEF012345ULL); }, L"(1234ABCDEF012345)"},
        {"%I64d", [] { return F(L"%I64d %lld", LLONG_MIN, 5LL); }, L"-9223372036854775808 5"},
        {"32-bit %x of a 64-bit value", [] { return F(L"%x", 0x100000002ULL); }, L"2"},
        {"zero pad", [] { return F(L"%02.2d:%03.3d:%05d:%-4d|", 5, 7, -12, 3); }, L"05:007:-0012:3   |"},
        {"plus and space", [] { return F(L"%+d % d", 3, 4); }, L"+3  4"},
        {"star width", [] { return F(L"[%*d][%-*d][%.*s]", 4, 1, 3, 2, 2, L"xyz"); }, L"[   1][2  ][xy]"},
        {"%c", [] { return F(L"%c%c%C", L'\u00e9', 65, 'z'); }, L"\u00e9Az"},
        {"%%", [] { return F(L"100%% %s", L"x"); }, L"100% x"},
        {"%p", [ptr] { return F(L"%p", ptr); }, L"00000000000012AB"},
        {"%f", [] { return F(L"%.2f %e", 3.14159, 1.0); }, L"3.14 1.000000e+00"},
        {"bool and short",
         [] { return F(L"%d %hd %u", true, static_cast<short>(-2), static_cast<std::uint16_t>(9)); },
         L"1 -2 9"},
        {"precision 0 of 0", [] { return F(L"[%.0d]", 0); }, L"[]"},
        {"octal", [] { return F(L"%o %#o", 8u, 8u); }, L"10 010"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), row.expected);
    }
}

TEST(Format, MismatchesAreReportedNotGuessed)
{
    struct Row
    {
        const char* name;
        std::function<std::wstring()> run;
    };
    // Here %s stands for wide text, so a narrow string is refused instead of being converted; %S
    // and %hs are the narrow forms. Spare arguments are an error just as missing ones are.
    const Row rows[] = {
        {"too few arguments", [] { return F(L"%s %s", L"one"); }},
        {"too many arguments", [] { return F(L"%s", L"one", L"two"); }},
        {"number for %s", [] { return F(L"%s", 5); }},
        {"narrow for %s", [] { return F(L"%s", "narrow"); }},
        {"string for %d", [] { return F(L"%d", L"text"); }},
        {"double for %x", [] { return F(L"%x", 1.5); }},
        {"int for %f", [] { return F(L"%f", 1); }},
        {"%n", [] { return F(L"%n", 1); }},
        {"unknown conversion", [] { return F(L"%y", 1); }},
        {"trailing %", [] { return F(L"abc%"); }},
        {"string for *", [] { return F(L"%*d", L"w", 1); }},
        {"absurd width", [] { return F(L"%999999999d", 1); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), L"<error>");
    }
    std::wstring out;
    // A null format gives -1 even with an empty argument list.
    EXPECT_EQ(VynFormatV(out, nullptr, {}), -1);
}

// The inserted text holds %n, which the formatter refuses in a format, so success shows that
// output is not scanned again.
TEST(Format, TextIsNotAFormat)
{
    // Data passed as an argument is copied as it is.
    EXPECT_EQ(F(L"%s", L"%s%d%n"), L"%s%d%n");
}
