// Object paths: the grammar, errors with positions, and the path helpers
// in both key modes.
#include "host_test_util.h"

#include <gtest/gtest.h>

namespace
{
// Checks object paths from both sides: text parsed into server, namespace, class and typed keys,
// and text built by the CRuva_EthernetAdapterMgrHelper functions. Tables of good and bad paths go
// through CVynWmiAutoParsedObjectPath, with the bad ones also checked for the position of the
// error. The helper tests build a path, parse it again and read the id back, in full and short key
// mode. KeyString turns a key into text so that one table can hold keys of several types.
std::wstring KeyString(CVynWmiAutoParsedObjectPath& p, const wchar_t* name)
{
    KeyRef* k = p.GetKeyRef(name, false);
    if (k == nullptr)
        return L"<none>";
    // Numbers and booleans get a # in front, so the integer key -12 reads as #-12 and can't pass
    // for the quoted text \"-12\".
    switch (k->m_vValue.vt)
    {
    case VT_BSTR:
        return k->m_vValue.bstrVal;
    case VT_I8:
        return L"#" + std::to_wstring(k->m_vValue.llVal);
    case VT_BOOL:
        return k->m_vValue.boolVal ? L"#true" : L"#false";
    default:
        return L"<?>";
    }
}

// Read once at start-up, since full paths contain the name of the machine the tests run on and
// can't be written as constants.
const std::wstring Host = VynWmiGetComputerName();
} // namespace

TEST(ObjectPath, ParsesTheGrammar)
{
    struct Row
    {
        const wchar_t* path;
        const wchar_t* server;
        const wchar_t* ns;
        const wchar_t* cls;
        const wchar_t* key;
        const wchar_t* value;
    };
    // Separators in the namespace stay as written, so root/vyn2 keeps its slash. Key names are
    // found without regard to case. A path with one unnamed value answers to whatever key name is
    // asked for, shown with AnyName. Inside quotes a backslash escapes a quote or a backslash, and
    // commas, dots and colons have no meaning there.
    const Row rows[] = {
        {L"Ruva_VLAN.Name=\"k1\"", L"", L"", L"Ruva_VLAN", L"NAME", L"k1"},
        {L"\\\\HOST\\root\\vyn2:Ruva_VLAN.Name=\"k1\"", L"HOST", L"root\\vyn2", L"Ruva_VLAN", L"Name", L"k1"},
        {L"//HOST/root/vyn2:Ruva_VLAN.Name=\"k1\"", L"HOST", L"root/vyn2", L"Ruva_VLAN", L"Name", L"k1"},
        {L"root\\vyn2:Ruva_VLAN.Name=\"k1\"", L"", L"root\\vyn2", L"Ruva_VLAN", L"Name", L"k1"},
        {L"Ruva_VLAN=\"only\"", L"", L"", L"Ruva_VLAN", L"AnyName", L"only"},
        {L"C.A=\"x\\\"y\\\\z\",B=-12,D=TRUE", L"", L"", L"C", L"b", L"#-12"},
        {L"C.A=\"x\\\"y\\\\z\",B=-12,D=TRUE", L"", L"", L"C", L"a", L"x\"y\\z"},
        {L"C.A=\"x\",D=true", L"", L"", L"C", L"D", L"#true"},
        {L" C . A = \"sp aces\" , B = 1 ", L"", L"", L"C", L"A", L"sp aces"},
        {L"C.A=\"has,comma=and.dot:colon\"", L"", L"", L"C", L"A", L"has,comma=and.dot:colon"},
        {L"Ruva_VLAN", L"", L"", L"Ruva_VLAN", L"Name", L"<none>"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(vyn_test::U8(row.path));
        CVynWmiAutoParsedObjectPath p;
        ASSERT_EQ(p.Parse(row.path), S_OK) << vyn_test::U8(p.GetErrorText());
        EXPECT_STREQ(p.GetServer(), row.server);
        EXPECT_STREQ(p.GetNamespace(), row.ns);
        EXPECT_STREQ(p.GetClassName(), row.cls);
        EXPECT_EQ(KeyString(p, row.key), row.value);
        // The original text is kept untouched, including the spaces that the parser skips around
        // names and signs.
        EXPECT_EQ(std::wstring(p.GetOriginalPath()), row.path);
    }
    // The @ form names the sole instance of a class, so it is valid with no keys at all.
    CVynWmiAutoParsedObjectPath single(L"Ruva_Config=@");
    EXPECT_TRUE(single.IsSingleton());
    EXPECT_EQ(single.GetKeyCount(), 0u);
}

TEST(ObjectPath, MalformedPathsNameThePosition)
{
    // Positions count from zero and point at what was wrong. In C.A=\"1\",A=\"2\" the second A is
    // character 8; after a trailing comma the position is the end of the text, also 8. The row
    // with Ab, B and aB shows that a duplicate is found even when another key stands between.
    const std::pair<const wchar_t*, size_t> rows[] = {
        {L"", 0},
        {L".Name=\"x\"", 0},
        {L"C.Name=\"x", 7},        // unterminated, at the opening quote
        {L"C.Name=\"a\\nb\"", 9},  // \n is no path escape
        {L"C.Name=x", 7},          // unquoted text
        {L"C.Name", 6},            // no '='
        {L"C.A=\"1\",A=\"2\"", 8}, // key twice, names compared without case
        {L"C.A=\"1\",a=\"2\"", 8},
        {L"C.Ab=\"1\",B=\"2\",aB=\"3\"", 15},
        {L"C.A=\"1\" junk", 8},
        {L"C.A=\"1\",", 8},
        {L"\\\\:C.A=\"1\"", 2},
        {L"\\\\srv\\ns C.A=\"1\"", 10},
        {L"C.A=99999999999999999999", 4},
        {L"C#", 1},
    };
    for (const auto& [path, pos] : rows)
    {
        SCOPED_TRACE(vyn_test::U8(path));
        CVynWmiAutoParsedObjectPath p;
        EXPECT_EQ(p.Parse(path), WBEM_E_INVALID_OBJECT_PATH);
        EXPECT_FALSE(p.IsValid());
        EXPECT_EQ(p.GetErrorPosition(), pos) << vyn_test::U8(p.GetErrorText());
        EXPECT_NE(std::wstring(p.GetErrorText()).find(L"position " + std::to_wstring(pos)),
                  std::wstring::npos);
        // A failed parse exposes no keys, even where A was read correctly before the error, as in
        // the row with junk at the end.
        EXPECT_EQ(p.GetKeyRef(L"A", false), nullptr);
    }
    CVynWmiAutoParsedObjectPath none;
    EXPECT_EQ(none.Parse(nullptr), WBEM_E_INVALID_OBJECT_PATH);
}

TEST(ObjectPath, HelpersRoundTripInBothKeyModes)
{
    // Each id strains the quoting differently: quotes, a backslash right before the closing quote,
    // nothing at all, and the characters that separate parts of a path.
    const wchar_t* const ids[] = {L"{A1-B2}", L"with \"quote\"", L"back\\slash\\", L"", L"comma,=.:"};
    for (const wchar_t* id : ids)
    {
        for (int shortKeys : {0, 1})
        {
            SCOPED_TRACE(vyn_test::U8(id) + (shortKeys ? " short" : " full"));
            CComBSTR vlan, service;
            ASSERT_EQ(CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(shortKeys, id, vlan), S_OK);
            ASSERT_EQ(
                CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(shortKeys, id, service),
                S_OK);
            CVynWmiAutoParsedObjectPath pv(vlan), ps(service);
            ASSERT_TRUE(pv.IsValid()) << vyn_test::U8(pv.GetErrorText());
            ASSERT_TRUE(ps.IsValid());
            // Null is how the readers refuse a path, so the empty id must come back as an empty
            // string and not as null.
            ASSERT_NE(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&pv), nullptr);
            EXPECT_STREQ(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&pv), id);
            EXPECT_STREQ(CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(&ps), id);
            // Each reader refuses the other's class.
            EXPECT_EQ(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&ps), nullptr);
            EXPECT_EQ(CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(&pv), nullptr);

            CWomContext ctx;
            // The adapter helper takes the key mode from the context, while the two above take it
            // as a number, so both are set from the same loop variable.
            ctx.SetShortKeys(shortKeys != 0);
            for (auto type : {EthernetPhysical, EthernetLogical, EthernetOther})
            {
                CComBSTR adapter;
                ASSERT_EQ(CRuva_EthernetAdapterMgrHelper::MakePathFromAdapterId(&ctx, id, adapter, type),
                          S_OK);
                CVynWmiAutoParsedObjectPath pa(adapter);
                EXPECT_EQ(std::wstring(CRuva_EthernetAdapterMgrHelper::GetAdapterIdFromPath(&pa, &ctx)), id);
                // Full mode adds the creation class, system creation class and system name to the
                // one key that holds the id.
                EXPECT_EQ(pa.GetKeyCount(), shortKeys ? 1u : 4u);
            }
        }
    }
}

TEST(ObjectPath, HelperPathTextsAreExact)
{
    // One variable serves all calls, so each helper must replace the earlier text and not append
    // to it.
    CComBSTR p;
    CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(0, L"k\"1", p);
    EXPECT_EQ(std::wstring(p),
              L"Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"k\\\"1\",SystemCreationClassName="
              L"\"Win32_ComputerSystem\",SystemName=\"" +
                  Host + L"\"");
    CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(1, L"p\\1", p);
    EXPECT_EQ(std::wstring(p), L"Ruva_802dot1QVLANService.Name=\"p\\\\1\"");
    CWomContext ctx;
    CRuva_EthernetAdapterMgrHelper::MakePathFromAdapterId(&ctx, L"eth0", p, EthernetLogical);
    EXPECT_EQ(std::wstring(p),
              L"Ruva_LogicalEthernetAdapter.CreationClassName=\"Ruva_LogicalEthernetAdapter\","
              L"DeviceID=\"eth0\",SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"" +
                  Host + L"\"");
    // 7 is outside the types used above. The helper still succeeds in making a path and falls back
    // to the general adapter class; rfind from 0 tests for the prefix.
    CRuva_EthernetAdapterMgrHelper::MakePathFromAdapterId(&ctx, L"eth0", p,
                                                          static_cast<EthernetInstanceType>(7));
    EXPECT_EQ(std::wstring(p).rfind(L"Ruva_EthernetAdapter.", 0), 0u);
    EXPECT_EQ(CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(0, nullptr, p),
              WBEM_E_INVALID_PARAMETER);
}

TEST(ObjectPath, ReadersRefuseWhatNamesNothing)
{
    // Each entry breaks one condition of the reader. The last has a class name that merely begins
    // with Ruva_VLAN, so the names must be compared whole.
    const wchar_t* const vlanPaths[] = {
        L"Ruva_VLAN.CreationClassName=\"Ruva_802dot1QVLANService\",Name=\"k\"", // wrong creation class
        L"Ruva_VLAN.Name=5",                                                    // not a text key
        L"Ruva_VLAN.Caption=\"k\"",                                             // no Name
        L"Ruva_VLAN.Name=\"k",                                                  // malformed
        L"Ruva_VLANFor.Name=\"k\"",
    };
    for (const wchar_t* text : vlanPaths)
    {
        SCOPED_TRACE(vyn_test::U8(text));
        CVynWmiAutoParsedObjectPath p(text);
        EXPECT_EQ(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&p), nullptr);
    }
    EXPECT_EQ(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(nullptr), nullptr);
    CVynWmiAutoParsedObjectPath lower(L"ruva_vlan.NAME=\"k\"");
    EXPECT_STREQ(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&lower), L"k");
    // The key name is right for an adapter but the class is not. This reader reports refusal with
    // an empty string, where the VLAN reader gives null.
    CVynWmiAutoParsedObjectPath notAdapter(L"Ruva_VLAN.DeviceID=\"x\"");
    EXPECT_TRUE(CRuva_EthernetAdapterMgrHelper::GetAdapterIdFromPath(&notAdapter, nullptr).empty());
    EXPECT_EQ(VynQuotePathValue(L"a\"b\\c"), L"\"a\\\"b\\\\c\"");
}
