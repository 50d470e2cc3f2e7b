// MAC address texts in each form, from raw bytes and from a setting's digits.
#include <platform/vynmac.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// Raw octets become two hex digits apiece, with leading zeros kept: 0x0b gives "0b" with colons
// and "0B" with dashes. The form picks both the separator and the letter case.
TEST(MacText, RawBytesInEachForm)
{
    struct Row
    {
        const char* what;
        std::string raw;
        VynMacForm form;
        std::string text;
    };
    // The length 6 is needed because the third octet is zero; without it the string would end
    // after two octets.
    const std::string mac("\x02\xAA\x00\x0b\xC0\xff", 6);
    const Row rows[] = {
        {"colons, lower case", mac, VynMacForm::Colons, "02:aa:00:0b:c0:ff"},
        {"digits, upper case", mac, VynMacForm::Digits, "02AA000BC0FF"},
        {"dashes, upper case", mac, VynMacForm::Dashes, "02-AA-00-0B-C0-FF"},
        {"empty", "", VynMacForm::Colons, ""},
        {"one octet", std::string(1, '\0'), VynMacForm::Dashes, "00"},
        {"any length", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), VynMacForm::Colons,
         "01:23:45:67:89:ab:cd:ef"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(VynMacText(row.raw, row.form), row.text);
    }
}

// The wide-text form regroups characters that are already digits, so it keeps their case. Text of
// exactly twelve characters is split into pairs without checking that they are hex.
TEST(MacText, SettingDigitsRegroupedAsWritten)
{
    struct Row
    {
        const char* what;
        std::wstring digits;
        VynMacForm form;
        std::wstring text;
    };
    // Other lengths come back unchanged, such as eleven digits, or the seventeen characters of an
    // address that already has dashes.
    const Row rows[] = {
        {"dashes", L"02AA000BC0FF", VynMacForm::Dashes, L"02-AA-00-0B-C0-FF"},
        {"colons keep the digits' case", L"02AA000BC0FF", VynMacForm::Colons, L"02:AA:00:0B:C0:FF"},
        {"lower case stays", L"02aa000bc0ff", VynMacForm::Dashes, L"02-aa-00-0b-c0-ff"},
        {"digits unchanged", L"02AA000BC0FF", VynMacForm::Digits, L"02AA000BC0FF"},
        {"twelve characters of any kind", L"0123456789XY", VynMacForm::Dashes, L"01-23-45-67-89-XY"},
        {"empty: none", L"", VynMacForm::Dashes, L""},
        {"eleven", L"02AA000BC0F", VynMacForm::Dashes, L"02AA000BC0F"},
        {"already dashed", L"02-AA-00-0B-C0-FF", VynMacForm::Dashes, L"02-AA-00-0B-C0-FF"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(VynMacText(row.digits, row.form), row.text);
    }
}

} // namespace
