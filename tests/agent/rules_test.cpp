// The rules that live above every backend: lists of VLAN numbers and names.
#include "AgentTestSupport.h"

#include <VlanRules.h>

#include <gtest/gtest.h>

using namespace vlancore;
using vyntest::Hex;

namespace
{

// Runs tables of inputs through the number list functions, the name check and the key generator,
// comparing results and reported codes. ExpandNumberList and CheckName answer true or false and
// put their problems into a Findings object, which is read back through HasError, Refusal or List;
// the table loops create a new one per row so that no finding carries over. The helper builds
// expected runs with both ends included: Range(60, 130) holds 71 numbers, and a first above last
// gives none. Its last must stay below the largest 32-bit value, or the loop would never end.
std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = first; n <= last; ++n)
        out.push_back(n);
    return out;
}

TEST(NumberList, ReadsNumbersAndRangesInListOrder)
{
    struct Row
    {
        const wchar_t* text;
        std::vector<std::uint32_t> numbers;
    };
    // Results keep the order written, so "4094,1" is not sorted. Blanks and tabs around numbers
    // and hyphens are skipped, and leading zeros do not mean octal: "0010" is 10.
    const Row rows[] = {
        {L"10", {10}},
        {L"10,20,30-35", {10, 20, 30, 31, 32, 33, 34, 35}},
        {L"  100 - 102 ,\t7 ", {100, 101, 102, 7}},
        {L"4094,1", {4094, 1}},
        {L"0010", {10}},
        {L"5-5", {5}},
        {L"1-4094", Range(1, 4094)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "list \"" << vyntest::Narrow(row.text) << "\"");
        Findings findings;
        std::vector<std::uint32_t> numbers;
        EXPECT_TRUE(ExpandNumberList(row.text, numbers, findings));
        EXPECT_FALSE(findings.HasError());
        EXPECT_EQ(numbers, row.numbers);
    }
}

TEST(NumberList, RefusesWithTheCodeOfTheProblem)
{
    struct Row
    {
        const wchar_t* text;
        std::uint32_t code;
        std::vector<std::uint32_t> valid; // the numbers still read
    };
    // A reversed range is a syntax problem, not a range problem. A range with one end out of
    // bounds is dropped whole, so "4094-4095,7" keeps 7 but not 4094. The twenty-digit number
    // exceeds even 64 bits and must be reported as out of range rather than wrap round to a valid
    // value. Repeats still yield each number once: "1-5,3-7" gives 1 to 7.
    const Row rows[] = {
        {L"", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"   ", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"10,", VYN_AGENT_E_NUMBER_LIST, {}},
        {L",10", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"10-", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"10;20", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"10 20", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"-5", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"ten", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"1.5", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"35-30", VYN_AGENT_E_NUMBER_LIST, {}},
        {L"0", VYN_AGENT_E_NUMBER_RANGE, {}},
        {L"4095", VYN_AGENT_E_NUMBER_RANGE, {}},
        {L"4094-4095,7", VYN_AGENT_E_NUMBER_RANGE, {7}},
        {L"99999999999999999999", VYN_AGENT_E_NUMBER_RANGE, {}},
        {L"10,10", VYN_AGENT_E_NUMBER_REPEATED, {10}},
        {L"1-5,3-7", VYN_AGENT_E_NUMBER_REPEATED, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "list \"" << vyntest::Narrow(row.text) << "\"");
        Findings findings;
        std::vector<std::uint32_t> numbers;
        EXPECT_FALSE(ExpandNumberList(row.text, numbers, findings));
        ASSERT_TRUE(findings.HasError());
        EXPECT_EQ(Hex(findings.Refusal().ulErrCode), Hex(row.code));
        EXPECT_EQ(numbers, row.valid);
    }
}

TEST(NumberList, RepeatsAndOverlapsAreOneFindingWithTheFirstRepeatedNumber)
{
    // Written out in full this list would hold 200,000 times 4094, over 800 million numbers, yet
    // the result must be 4094 numbers and a single finding.
    std::wstring huge;
    for (int i = 0; i < 200000; ++i)
        huge += i == 0 ? L"1-4094" : L",1-4094"; // 1.4 MB
    // The order expected for "5,1-10" is 5, 1, 2, 3, 4, 6 and on to 10: a number keeps the place
    // where it was first listed, and the later range skips it.
    std::vector<std::uint32_t> fiveFirst = {5};
    for (std::uint32_t n = 1; n <= 10; ++n)
        if (n != 5)
            fiveFirst.push_back(n);
    struct Row
    {
        const char* what;
        std::wstring text;
        std::vector<std::uint32_t> numbers;
        std::wstring repeated; // the finding's argument
        // The first number met again in list order, not the smallest. In "60-70,65-130,64" the
        // second range repeats 65 to 70 and only then comes 64, so the detail is 65 while the
        // argument joins them as "64-70".
        std::uint32_t detail;
    };
    const Row rows[] = {
        {"a number inside a later range", L"5,1-10", fiveFirst, L"5", 5},
        {"overlaps across 64-number words", L"60-70,65-130,64", Range(60, 130), L"64-70", 65},
        {"the whole range twice", L"1-4094,1-4094", Range(1, 4094), L"1-4094", 1},
        {"200,000 times the whole range", huge, Range(1, 4094), L"1-4094", 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Findings findings;
        std::vector<std::uint32_t> numbers;
        EXPECT_FALSE(ExpandNumberList(row.text, numbers, findings));
        EXPECT_EQ(numbers, row.numbers);
        // Stops the test unless there is exactly one finding, since front() on an empty list is
        // undefined.
        ASSERT_EQ(findings.List().size(), 1u);
        const Finding& f = findings.List().front();
        EXPECT_EQ(Hex(f.code), Hex(VYN_AGENT_E_NUMBER_REPEATED));
        EXPECT_EQ(f.arguments, std::vector<std::wstring>{row.repeated});
        EXPECT_EQ(f.detail, row.detail);
    }
}

TEST(NumberList, SyntaxErrorsNameThePosition)
{
    std::vector<NumberRange> ranges;
    std::wstring error;
    EXPECT_FALSE(ParseNumberList(L"10,2x", ranges, error));
    // Positions count from 1: in "10,2x" the x is the fifth character.
    EXPECT_NE(error.find(L"position 5"), std::wstring::npos) << vyntest::Narrow(error);
}

TEST(NumberList, FormatsRunsAsRanges)
{
    // The input need not be sorted or free of repeats: 30 to 35 arrive scattered and come out as
    // one range, and 7 given twice is printed once.
    EXPECT_EQ(FormatNumbers({35, 10, 31, 30, 32, 20, 33, 34}), L"10, 20, 30-35");
    EXPECT_EQ(FormatNumbers({7, 7}), L"7");
    EXPECT_EQ(FormatNumbers({}), L"");
}

TEST(VlanNames, LimitsLengthAndCharacters)
{
    struct Row
    {
        std::wstring name;
        std::uint32_t code; // 0: accepted
    };
    // With default limits 64 characters pass and 65 do not. Refused code points include 0x7F, 0x85
    // and 0x9F, the surrogates 0xD800 and 0xDFFF, and anything past 0x10FFFF. The last two rows
    // need a wchar_t of 32 bits; with 16 bits the casts would cut 0x10FFFF to 0xFFFF and 0x110000
    // to 0.
    const Row rows[] = {
        {L"Servers", 0},
        {L"VLAN 10 (backup)", 0},
        {L"Zürich-Büro_2", 0},
        {std::wstring(64, L'x'), 0},
        {L"", VYN_AGENT_E_NAME_LENGTH},
        {std::wstring(65, L'x'), VYN_AGENT_E_NAME_LENGTH},
        {L"a\"b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a\\b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a/b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a:b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a*b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a?b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a<b>", VYN_AGENT_E_NAME_CHARACTERS},
        {L"a|b", VYN_AGENT_E_NAME_CHARACTERS},
        {L"tab\there", VYN_AGENT_E_NAME_CHARACTERS},
        {L"new\nline", VYN_AGENT_E_NAME_CHARACTERS},
        {std::wstring(L"a") + static_cast<wchar_t>(0x85) + L"b", VYN_AGENT_E_NAME_CHARACTERS},
        {std::wstring(L"a") + static_cast<wchar_t>(0xD800), VYN_AGENT_E_NAME_CHARACTERS},
        {L" leading", VYN_AGENT_E_NAME_CHARACTERS},
        {L"trailing ", VYN_AGENT_E_NAME_CHARACTERS},
        // The neighbours of the characters refused, and the ends of the ranges.
        {L"!#.;=@[]{}~^`'", 0},
        {std::wstring(L"a") + static_cast<wchar_t>(0x7F), VYN_AGENT_E_NAME_CHARACTERS},
        {std::wstring(L"a") + static_cast<wchar_t>(0x9F), VYN_AGENT_E_NAME_CHARACTERS},
        {std::wstring(L"a") + static_cast<wchar_t>(0xDFFF), VYN_AGENT_E_NAME_CHARACTERS},
        {std::wstring(L"a") + static_cast<wchar_t>(0xE000), 0},
        {std::wstring(L"a") + static_cast<wchar_t>(0x10FFFF), 0},
        {std::wstring(L"a") + static_cast<wchar_t>(0x110000), VYN_AGENT_E_NAME_CHARACTERS},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "name \"" << vyntest::Narrow(row.name) << "\"");
        Findings findings;
        EXPECT_EQ(CheckName(row.name, BackendLimits{}, findings), row.code == 0);
        // An accepted name must leave the refusal code at 0, so both kinds of row share this
        // check.
        EXPECT_EQ(Hex(findings.Refusal().ulErrCode), Hex(row.code));
    }
}

TEST(VlanNames, BackendLimitNarrowsTheLength)
{
    BackendLimits limits;
    // Sixteen characters would pass the default limit of 64, so the refusal below can only come
    // from this value.
    limits.maxNameLength = 15;
    Findings findings;
    EXPECT_TRUE(CheckName(std::wstring(15, L'v'), limits, findings));
    EXPECT_FALSE(CheckName(std::wstring(16, L'v'), limits, findings));
    EXPECT_EQ(Hex(findings.Refusal().ulErrCode), Hex(VYN_AGENT_E_NAME_LENGTH));
}

TEST(VlanNames, WithoutBlanksAForbiddenCharacterIsNamedFirst)
{
    BackendLimits limits;
    limits.blanksAllowed = false;
    struct Row
    {
        std::wstring name;
        std::wstring says; // part of the one finding's text; empty: accepted
    };
    // In "a b*" the blank comes before the asterisk, yet the asterisk is what gets reported, and
    // the blank adds no second finding.
    const Row rows[] = {
        {L"a_b", L""},
        {L"a b", L"has a blank"},
        {L"a b*", L"has a character"},
        {L"a*b c", L"has a character"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "name \"" << vyntest::Narrow(row.name) << "\"");
        Findings findings;
        EXPECT_EQ(CheckName(row.name, limits, findings), row.says.empty());
        if (row.says.empty())
            continue;
        ASSERT_EQ(findings.List().size(), 1u);
        EXPECT_NE(findings.List()[0].text.find(row.says), std::wstring::npos);
    }
}

TEST(VlanKeys, AreUniqueGuids)
{
    Inventory inventory = DemoInventory();
    std::set<std::wstring> seen;
    for (int i = 0; i < 500; ++i)
    {
        // The new keys are never added to the inventory, so their being different from one another
        // does not come from a check against it.
        const std::wstring key = NewVlanKey(inventory);
        // 36 GUID characters and two braces. The size is asserted before key[15] is read.
        ASSERT_EQ(key.size(), 38u);
        EXPECT_EQ(key.front(), L'{');
        // After the brace, eight digits, a hyphen, four digits and another hyphen, index 15 is the
        // first digit of the third group, which holds the version.
        EXPECT_EQ(key[15], L'4'); // version 4
        EXPECT_TRUE(seen.insert(key).second);
        EXPECT_EQ(key.find_first_of(L"\"\\"), std::wstring::npos);
    }
}

} // namespace
