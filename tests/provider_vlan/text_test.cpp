// The provider compares names without regard to case by the platform's rule,
// so it never disagrees with the host's schema and queries.
#include "VlanProvCommon.h"

#include <platform/vyntext.h>

#include <gtest/gtest.h>

namespace
{

TEST(ProviderText, NamesCompareWithoutCaseAsThePlatformDoes)
{
    const struct
    {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    } rows[] = {
        {L"ValidateSettingEx", L"VALIDATESETTINGEX", true},
        {L"CreationClassName", L"creationclassname", true},
        {L"\u00C9tiquette", L"\u00E9TIQUETTE", true}, // beyond ASCII
        {L"\u0394\u03B5\u03BB\u03C4\u03B1", L"\u03B4\u0395\u039B\u03A4\u0391", true},
        {L"SetDefault", L"SetDefaults", false},
        {L"", L"", true},
        {L"a", L"", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.a) + " / " + VynToUtf8(row.b));
        EXPECT_EQ(vlanprov::EqualsNoCase(row.a, row.b), row.equal);
        EXPECT_EQ(vlanprov::EqualsNoCase(row.a, row.b), VynEqualsNoCase(row.a, row.b));
    }
}

TEST(ProviderText, AbsentNamesEqualOnlyEachOther)
{
    EXPECT_TRUE(vlanprov::EqualsNoCase(nullptr, nullptr));
    EXPECT_FALSE(vlanprov::EqualsNoCase(nullptr, L""));
    EXPECT_FALSE(vlanprov::EqualsNoCase(L"", nullptr));
}

} // namespace
