/*
 * Checks the COM string, variant and reference-counting helpers by building small values and
 * reading back their contents, pointers and counts. The string tests tell a deep copy from a
 * shared one by comparing raw pointers. The last test uses a counted object, so a missing or extra
 * release shows up in a live-object total.
 */
#include <platform/vyncom.h>

#include <gtest/gtest.h>

#include <string>

TEST(Com, BstrCarriesItsLength)
{
    // The count 3 is passed because the text holds a null in the middle; a scan for the terminator
    // would stop after one character.
    BSTR s = SysAllocStringLen(L"a\0b", 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 3 * sizeof(wchar_t));
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Com, CComBstrCopiesAppendsAndCompares)
{
    CComBSTR a(L"abc");
    CComBSTR b(a);
    EXPECT_NE(a.m_str, b.m_str);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == L"abc");
    // Source and destination share one buffer here, so the old characters must stay readable until
    // they are copied.
    a.Append(a); // appending itself
    EXPECT_TRUE(a == L"abcabc");
    a += L"!";
    EXPECT_EQ(a.Length(), 7u);
    CComBSTR empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(!empty);
    EXPECT_TRUE(empty == static_cast<const wchar_t*>(nullptr));
    b = a;
    b = std::move(a);
    EXPECT_TRUE(b == L"abcabc!");
    // Detach gives the string to raw and leaves b null; Attach gives it back, so b frees it again.
    BSTR raw = b.Detach();
    EXPECT_EQ(b.m_str, nullptr);
    b.Attach(raw);
    EXPECT_TRUE(b == L"abcabc!");
    CComBSTR sized(2, L"xyz");
    EXPECT_TRUE(sized == L"xy");
}

TEST(Com, VarBstrCmp)
{
    CComBSTR lo(L"abc"), up(L"ABC"), other(L"abd");
    EXPECT_EQ(VarBstrCmp(lo, up, LOCALE_USER_DEFAULT, 0), VARCMP_GT);
    EXPECT_EQ(VarBstrCmp(lo, up, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(lo, other, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
    EXPECT_EQ(VarBstrCmp(nullptr, CComBSTR(L""), LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
}

namespace
{
struct Counted : VynRefCounted<IUnknown>
{
    static int live;
    Counted() { ++live; }
    ~Counted() override { --live; }
};
int Counted::live = 0;
} // namespace

TEST(Com, VariantsOwnWhatTheyHold)
{
    {
        CComVariant s(L"text");
        CComVariant copy(s);
        EXPECT_EQ(copy.vt, VT_BSTR);
        EXPECT_NE(copy.bstrVal, s.bstrVal);
        EXPECT_EQ(std::wstring(copy.bstrVal), L"text");
        copy = CComVariant(static_cast<LONG>(7));
        EXPECT_EQ(copy.vt, VT_I4);
        EXPECT_EQ(copy.lVal, 7);
        EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);
    }
    {
        CComPtr<IUnknown> p(new Counted);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = p;
        // Storing the raw pointer in v takes no reference, yet VariantClear releases one. This
        // AddRef pays for it, leaving p as the remaining owner after both clears.
        p->AddRef();
        VARIANT w;
        VariantInit(&w);
        EXPECT_EQ(VariantCopy(&w, &v), S_OK);
        VariantClear(&v);
        VariantClear(&w);
        EXPECT_EQ(Counted::live, 1);
    }
    EXPECT_EQ(Counted::live, 0);
}
