/*
 * Checks a registry key wrapper against registry text set up for the length of a test. One test
 * follows who owns a key: a handle received from outside is marked as such and left open, while a
 * key opened by name is not marked. The other reads values of five registry types as text and
 * checks what failed reads and opens give.
 */
#include "VynTestEnv.h"

#include <Common/VynRegKey.h>

#include <gtest/gtest.h>

TEST(VynRegKey, HandlesFromOutsideAndCopyAssignment)
{
    vyntest::TempRegistry reg("[HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINE\\B]\n");
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A", 0, KEY_READ, &raw), ERROR_SUCCESS);
    {
        CVynRegKey handed(raw);
        EXPECT_EQ(handed.m_hKey, raw);
        EXPECT_TRUE(handed.m_bHandedIn);
        EXPECT_TRUE(handed.m_name.IsEmpty());

        CVynRegKey opened;
        ASSERT_TRUE(opened.Open(HKEY_LOCAL_MACHINE, L"B", false));
        const HKEY before = opened.m_hKey;
        opened = handed; // changes nothing
        EXPECT_EQ(opened.m_hKey, before);
        EXPECT_FALSE(opened.m_bHandedIn);
        EXPECT_EQ(opened.m_name, L"B");

        CVynRegKey assigned;
        assigned = raw;
        EXPECT_EQ(assigned.m_hKey, raw);
        EXPECT_TRUE(assigned.m_bHandedIn);
    }
    // Handed-in keys are not closed by their holders.
    DWORD cb = 0;
    // "File not found" shows that the query got as far as looking for the value, so the key is
    // still open; a closed handle would be refused as invalid.
    EXPECT_EQ(RegQueryValueExW(raw, L"none", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);
}

TEST(VynRegKey, ValuesAsText)
{
    // The hex(b) bytes run from lowest to highest, so the 1 in fifth place means 2^32 =
    // 4294967296. In hex(7) a null ends each UTF-16 text and one more null ends the list.
    vyntest::TempRegistry reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\KOLV]\n"
                              "\"Sz\"=\"C:\\\\Program Files\\\\KOLV\"\n"
                              "\"Dw\"=dword:0000002a\n"
                              "\"Qw\"=hex(b):00,00,00,00,01,00,00,00\n"
                              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                              "\"Bin\"=hex:de,ad\n");
    CVynRegKey key;
    // Lower case and a trailing backslash still find the key.
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, L"software\\zubaro\\network_services\\kolv\\", false));
    struct Row
    {
        const wchar_t* name;
        const wchar_t* text;
    };
    const Row rows[] = {{L"Sz", L"C:\\Program Files\\KOLV"},
                        {L"DW", L"42"},
                        {L"Qw", L"4294967296"},
                        {L"Multi", L"a\nb"},
                        {L"Bin", L"DEAD"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
        CVynString value;
        EXPECT_TRUE(key.GetValue(row.name, value));
        EXPECT_EQ(value, row.text);
    }
    CVynString value = L"untouched";
    EXPECT_FALSE(key.GetValue(L"Missing", value));
    EXPECT_EQ(value, L"untouched");
    key.Close();
    EXPECT_FALSE(key.GetValue(L"Sz", value));
    EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", false));
}
