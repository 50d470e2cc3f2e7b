/*
 * Pins down the behaviour of a string class that can be used where a standard wide string is
 * expected. The tests cover decimal text from integers, copying, null pointers, comparison with
 * and without case, formatting and loading texts by resource number. Failing calls matter as much
 * as good ones: a format or a load that fails must leave an empty string, not the old text.
 */
#include <Common/VynString.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

TEST(VynString, IntegersGiveTheirFullDecimalText)
{
    struct Row
    {
        int value;
        const wchar_t* text;
    };
    // INT_MIN is the hard case: its positive counterpart does not fit in an int, so converting by
    // negating first would overflow.
    const Row rows[] = {
        {0, L"0"},
        {7, L"7"},
        {-1, L"-1"},
        {123456789, L"123456789"},
        {-12345678, L"-12345678"},
        {1000000000, L"1000000000"},
        {-999999999, L"-999999999"},
        {INT_MAX, L"2147483647"},
        {INT_MIN, L"-2147483648"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        CVynString assigned = L"old";
        assigned = row.value;
        EXPECT_EQ(assigned, row.text);
        EXPECT_EQ(CVynString(row.value), row.text);
    }
}

TEST(VynString, CopiesStopAtTheFirstNull)
{
    CVynString withNull;
    withNull = std::wstring(L"ab\0cd", 5); // a standard string keeps every character
    EXPECT_EQ(withNull.size(), 5u);

    // The copy constructor, the assignment from another CVynString and Copy() must agree: five
    // characters with a null in third place shrink to "ab".
    CVynString copied(withNull);
    EXPECT_EQ(copied.size(), 2u);
    CVynString assigned = L"zzz";
    assigned = withNull;
    EXPECT_EQ(assigned, L"ab");
    // The caller owns the object that Copy() returns, hence the unique_ptr.
    std::unique_ptr<CVynString> heap(withNull.Copy());
    EXPECT_EQ(*heap, L"ab");

    CVynString wide;
    wide = std::wstring(L"\u00ff\u0100\u4e2d\U0001F600");
    EXPECT_EQ(wide, L"\u00ff\u0100\u4e2d\U0001F600");
    // Four characters, because wchar_t holds U+1F600 in one unit here; with 16-bit units it would
    // take two and the length would be 5.
    EXPECT_EQ(wide.Length(), 4u);
}

TEST(VynString, PointersAndSmallMembers)
{
    CVynString s(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    s = L"text";
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_STREQ(static_cast<const wchar_t*>(s), L"text");
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = L"x";
    s.ClearString();
    EXPECT_EQ(s.Length(), 0u);

    EXPECT_TRUE(CVynString(L"1") == L"1");
    EXPECT_FALSE(CVynString(L"abc") == L"ABC");
    // An empty text and a null pointer are different in a comparison, although assigning a null
    // pointer gives an empty text.
    EXPECT_FALSE(CVynString(L"") == static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(CVynString(L"Stra\u00dfe \u00e9").CompareI(L"STRA\u00dfE \u00c9"));
    EXPECT_FALSE(CVynString(L"abc").CompareI(L"abcd"));

    CVynString up(L"mixed \u00e9t\u00e9 Case");
    up.MakeUpper();
    EXPECT_EQ(up, L"MIXED \u00c9T\u00c9 CASE");
}

TEST(VynString, CompareVectors)
{
    using V = std::vector<CVynString>;
    EXPECT_TRUE(CVynString::CompareVectors(V{L"a", L"b"}, V{L"a", L"b"}, false));
    EXPECT_FALSE(CVynString::CompareVectors(V{L"a", L"b"}, V{L"b", L"a"}, false));
    EXPECT_FALSE(CVynString::CompareVectors(V{L"a"}, V{L"a", L"b"}, false));
    EXPECT_FALSE(CVynString::CompareVectors(V{L"a"}, V{L"A"}, false));
    EXPECT_TRUE(CVynString::CompareVectors(V{L"a"}, V{L"A"}, true));
    EXPECT_TRUE(CVynString::CompareVectors(V{}, V{}, false));
}

TEST(VynString, FormatString)
{
    CVynString s = L"old";
    // The result is the number of characters written: "vlan=12 (ABC)" has 13.
    EXPECT_EQ(s.FormatString(L"%s=%d (%I64X)", L"vlan", 12, 0xABCULL), 13);
    EXPECT_EQ(s, L"vlan=12 (ABC)");
    // The second %s has no argument, which gives a negative result instead of a partly filled
    // text.
    EXPECT_LT(s.FormatString(L"%s %s", L"only one"), 0);
    EXPECT_TRUE(s.IsEmpty());
    const VynFmtArg args[] = {VynFmtArg::From(L"a"), VynFmtArg::From(2)};
    EXPECT_EQ(s.FormatStringV(L"%s%d", VynFmtArgs(args, 2)), 2);
    EXPECT_EQ(s, L"a2");
}

TEST(VynString, CommonResources)
{
    struct Row
    {
        unsigned id;
        const wchar_t* text;
    };
    const Row rows[] = {
        {2023, L"Not present"}, {2024, L"Present and operating"}, {2025, L"Present but not operating"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.id);
        CVynString s;
        EXPECT_EQ(s.LoadCommonResString(row.id), static_cast<int>(std::wcslen(row.text)));
        EXPECT_EQ(s, row.text);
    }
    CVynString s = L"keep?";
    EXPECT_EQ(s.LoadCommonResString(1), 0);
    EXPECT_TRUE(s.IsEmpty());
}
