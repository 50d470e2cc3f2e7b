// The schema file and the MOF loader.
#include "host_test_util.h"

#include <host/VynSchema.h>
#include <platform/vyntext.h>

#include <Common/VynDebug.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

// Checks how CVynWmiSchema turns MOF text into class definitions, first on the project's own
// schema and then on small texts written into the tests. Names and KeyNames reduce a definition to
// a list of property names, so content and order are compared in one step. The project tests pin
// the keys, property order, types and method parameters. The others load a text into a fresh
// schema object, then read back either the definitions or the error's code, position and message.
VYN_DEFINE_DEBUG();

namespace
{
// Keeps the order of GetProperties, so a comparison also fails when properties have merely changed
// places.
std::vector<std::wstring> Names(const CVynWmiClassDef& c)
{
    std::vector<std::wstring> out;
    for (const auto& p : c.GetProperties())
        out.push_back(p.name);
    return out;
}

std::vector<std::wstring> KeyNames(const CVynWmiClassDef& c)
{
    std::vector<std::wstring> out;
    // GetKeysSorted yields indexes into GetProperties, not names, so each one is looked up there.
    for (size_t k : c.GetKeysSorted())
        out.push_back(c.GetProperties()[k].name);
    return out;
}
} // namespace

TEST(Schema, ProjectSchemaHasEveryClassWithItsKeys)
{
    auto schema = vyn_test::ProjectSchema();
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->GetNamespace(), L"root/vyn2");
    // Keys are expected in name order, not declaration order: Ruva_VLAN declares
    // SystemCreationClassName first, yet CreationClassName leads here.
    const std::vector<std::wstring> cim = {L"CreationClassName", L"Name", L"SystemCreationClassName",
                                           L"SystemName"};
    const std::vector<std::wstring> adapter = {L"CreationClassName", L"DeviceID", L"SystemCreationClassName",
                                               L"SystemName"};
    const std::vector<std::wstring> setting = {L"Caption", L"ParentId", L"ParentType"};
    // An empty key list, as for Ruva_VlanWarningMessage, states that the class has no key at all.
    const std::pair<const wchar_t*, std::vector<std::wstring>> rows[] = {
        {L"Ruva_VLAN", cim},
        {L"Ruva_802dot1QVLANService", cim},
        {L"Ruva_Device802dot1QVLANServiceImplementation", {L"Antecedent", L"Dependent"}},
        {L"Ruva_VLANFor", {L"Antecedent", L"Dependent"}},
        {L"Ruva_VlanToVlanSettingAssoc", {L"Element", L"Setting"}},
        {L"Ruva_VlanSettingEnum", setting},
        {L"Ruva_VlanSettingInt", setting},
        {L"Ruva_VlanSettingSlider", setting},
        {L"Ruva_VlanSettingString", setting},
        {L"Ruva_VlanSettingMultiString", setting},
        {L"Ruva_VlanSettingMultiSelection", setting},
        {L"Ruva_PhysicalEthernetAdapter", adapter},
        {L"Ruva_LogicalEthernetAdapter", adapter},
        {L"Ruva_EthernetAdapter", adapter},
        {L"Ruva_VlanWarningMessage", {}},
    };
    for (const auto& [name, keys] : rows)
    {
        SCOPED_TRACE(name);
        const CVynWmiClassDef* c = schema->FindClass(name);
        // Must come before the dereference below. It ends the whole test, so rows after a missing
        // class are not checked.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(KeyNames(*c), keys);
        // Lookups ignore case.
        std::wstring upper = name;
        VynMakeUpper(upper);
        // Compares pointers: both spellings must reach the same definition object, not just an
        // equal one.
        EXPECT_EQ(schema->FindClass(upper), c);
    }
}

TEST(Schema, PropertyOrderTypesAndMethods)
{
    auto schema = vyn_test::ProjectSchema();
    const CVynWmiClassDef* vlan = schema->FindClass(L"Ruva_VLAN");
    ASSERT_NE(vlan, nullptr);
    // Pins the full sequence, so a property added, dropped or moved in the schema has to be
    // mirrored here.
    EXPECT_EQ(Names(*vlan),
              (std::vector<std::wstring>{L"SystemCreationClassName", L"SystemName", L"CreationClassName",
                                         L"Name", L"VLANName", L"Description", L"Caption", L"VLANNumber",
                                         L"VLANID", L"ParentName", L"Parent", L"ParentID", L"ParentType",
                                         L"StatusInfo", L"DeviceStatus", L"DeviceStatusString"}));
    EXPECT_EQ(vlan->FindProperty(L"vlannumber")->type, VynCimType::Uint32);
    EXPECT_EQ(vlan->FindProperty(L"ParentType")->type, VynCimType::Uint16);

    // Setting classes: the common part first, then the kind's own.
    const CVynWmiClassDef* integer = schema->FindClass(L"Ruva_VlanSettingInt");
    auto names = Names(*integer);
    // The 16 common properties take indexes 0 to 15, so the kind's own nine start at 16. The size
    // is asserted first because names[16] is read below.
    ASSERT_EQ(names.size(), 16u + 9u);
    EXPECT_EQ(names.front(), L"VLANID");
    EXPECT_EQ(names[16], L"CurrentValue");
    EXPECT_EQ(integer->FindProperty(L"base")->type, VynCimType::Uint64);
    // ParentType is a string here but Uint16 in Ruva_VLAN, so the type has to be looked up per
    // class, not per property name.
    EXPECT_EQ(integer->FindProperty(L"ParentType")->type, VynCimType::String);
    EXPECT_TRUE(integer->DerivesFrom(L"Ruva_VlanSetting"));
    EXPECT_TRUE(schema->FindClass(L"Ruva_VlanSetting")->IsAbstract());
    const CVynWmiClassDef* multi = schema->FindClass(L"Ruva_VlanSettingMultiString");
    EXPECT_TRUE(multi->FindProperty(L"RegistryValue")->isArray);

    const CVynWmiClassDef* assoc = schema->FindClass(L"Ruva_VLANFor");
    EXPECT_TRUE(assoc->IsAssociation());
    EXPECT_EQ(assoc->FindProperty(L"Antecedent")->type, VynCimType::Reference);
    EXPECT_EQ(assoc->FindProperty(L"Antecedent")->refClass, L"Ruva_VLAN");

    const CVynWmiClassDef* service = schema->FindClass(L"Ruva_802dot1QVLANService");
    const CVynWmiMethodDef* create = service->FindMethod(L"createvlan");
    ASSERT_NE(create, nullptr);
    // Parameter lists can be passed to Names like a class, because they are held as definitions
    // with properties of their own.
    EXPECT_EQ(Names(*create->inParameters), (std::vector<std::wstring>{L"VLANNumber", L"Name"}));
    EXPECT_EQ(Names(*create->outParameters), (std::vector<std::wstring>{L"ReturnValue", L"VLANpath"}));
    const CVynWmiPropertyDef* warnings =
        service->FindMethod(L"ValidateCreateVLAN")->outParameters->FindProperty(L"WarningMessages");
    ASSERT_NE(warnings, nullptr);
    EXPECT_TRUE(warnings->isArray);
    // Array and embedded are separate traits: this parameter is an array whose elements are
    // objects of the class named in embeddedClass.
    EXPECT_TRUE(warnings->IsEmbedded());
    EXPECT_EQ(warnings->embeddedClass, L"Ruva_VlanWarningMessage");

    // Non-void methods carry ReturnValue first; inherited methods stay.
    const CVynWmiClassDef* slider = schema->FindClass(L"Ruva_VlanSettingSlider");
    // A list with ReturnValue alone shows that the return value is modelled as an out parameter.
    EXPECT_EQ(Names(*slider->FindMethod(L"SetDefault")->outParameters),
              (std::vector<std::wstring>{L"ReturnValue"}));
    EXPECT_EQ(Names(*slider->FindMethod(L"ValidateAndSetSetting")->inParameters),
              (std::vector<std::wstring>{L"SetValuesOnNoError", L"CurrentValue", L"RegistryValue"}));

    const CVynWmiClassDef* msg = schema->FindClass(L"Ruva_VlanWarningMessage");
    EXPECT_EQ(Names(*msg),
              (std::vector<std::wstring>{L"AffectedSettings", L"Arguments", L"MessageId", L"Message",
                                         L"Category", L"MessageType", L"Flags", L"Source"}));
}

// Names that differ only in case clash: P and p within one class, or A and a as two classes, count
// as declared twice.
TEST(Schema, MalformedMofIsReportedWithLineAndColumn)
{
    struct Row
    {
        const char* name;
        const wchar_t* text;
        // An unknown superclass or reference target gives WBEM_E_INVALID_CLASS; the other rows,
        // duplicates and the unknown type included, give WBEM_E_INVALID_SYNTAX.
        HRESULT hr;
        int line, column;
        // A fragment to search for, so the wording around it may change without breaking the row.
        const wchar_t* what;
    };
    const Row rows[] = {
        {"unterminated string", L"class A\n{\n  [Description(\"x)] string P;\n};", WBEM_E_INVALID_SYNTAX, 3,
         16, L"unterminated string"},
        {"unknown type", L"class A\n{\n    widget P;\n};", WBEM_E_INVALID_SYNTAX, 3, 5,
         L"unknown type 'widget'"},
        {"missing semicolon", L"class A\n{\n    string P\n};", WBEM_E_INVALID_SYNTAX, 4, 1, L"expected ';'"},
        {"unknown superclass", L"class A : B\n{\n};", WBEM_E_INVALID_CLASS, 1, 11, L"unknown superclass 'B'"},
        {"unknown reference target", L"class A\n{\n  [Key] Nope REF P;\n};", WBEM_E_INVALID_CLASS, 3, 9,
         L"unknown class 'Nope'"},
        {"duplicate property", L"class A\n{\n  string P;\n  uint32 p;\n};", WBEM_E_INVALID_SYNTAX, 4, 3,
         L"declared twice"},
        {"duplicate class", L"class A\n{\n};\nclass a\n{\n};", WBEM_E_INVALID_SYNTAX, 4, 7,
         L"declared twice"},
        {"bad escape", L"class A\n{\n  [Description(\"\\q\")] string P;\n};", WBEM_E_INVALID_SYNTAX, 3, 17,
         L"unknown escape"},
        {"unterminated comment", L"/* open\nclass A {};", WBEM_E_INVALID_SYNTAX, 1, 1,
         L"unterminated comment"},
        {"array key", L"class A\n{\n  [Key] string P[];\n};", WBEM_E_INVALID_SYNTAX, 3, 9,
         L"a key cannot be"},
        {"instance declarations", L"instance of A {};", WBEM_E_INVALID_SYNTAX, 1, 1, L"not supported"},
        {"unclosed class", L"class A\n{\n  string P;\n", WBEM_E_INVALID_SYNTAX, 4, 1, L"expected '}'"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh object per row keeps one row's classes and error out of the next.
        CVynWmiSchema s;
        EXPECT_EQ(s.LoadText(row.text, L"t.mof"), row.hr);
        EXPECT_EQ(s.GetErrorLine(), row.line) << vyn_test::U8(s.GetError());
        EXPECT_EQ(s.GetErrorColumn(), row.column) << vyn_test::U8(s.GetError());
        EXPECT_NE(s.GetError().find(row.what), std::wstring::npos) << vyn_test::U8(s.GetError());
        // rfind with position 0 can match only at the start, so the message must begin with the
        // name given to LoadText.
        EXPECT_EQ(s.GetError().rfind(L"t.mof:", 0), 0u);
        EXPECT_TRUE(s.GetClasses().empty()); // a failed text leaves nothing behind
    }
}

TEST(Schema, QualifierValuesDefaultsAndOverrides)
{
    CVynWmiSchema s;
    ASSERT_EQ(s.LoadText(L"#pragma namespace(\"\\\\\\\\.\\\\root\\\\x\")\n"
                         L"[Abstract, Description(\"a \" \"b\")] class Base {\n"
                         L"  [Key, MaxLen(10) : ToSubclass] string Id;\n"
                         L"  uint8 Level = 3;\n"
                         L"  sint32 List[] = {1, -2};\n"
                         L"  uint32 M([In] string A, [In, Out] boolean B);\n"
                         L"};\n"
                         L"class Child : Base { uint8 Level; object Blob; void M([Out] string C); };\n",
                         L"q.mof"),
              S_OK)
        << vyn_test::U8(s.GetError());
    EXPECT_EQ(s.GetNamespace(), L"root/x");
    const CVynWmiClassDef* base = s.FindClass(L"Base");
    // Adjacent string literals are joined as they stand: "a " and "b" give "a b".
    EXPECT_EQ(base->FindQualifier(L"Description")->value.AsString(), L"a b");
    EXPECT_EQ(base->FindProperty(L"Id")->FindQualifier(L"maxlen")->value.AsUInt(), 10u);
    const CVynWmiMethodDef* m = base->FindMethod(L"M");
    // B is marked both In and Out, so it counts in both lists: A and B here, ReturnValue and B
    // below.
    EXPECT_EQ(m->inParameters->GetProperties().size(), 2u);
    EXPECT_EQ(m->outParameters->GetProperties().size(), 2u); // ReturnValue, B
    const CVynWmiClassDef* child = s.FindClass(L"Child");
    EXPECT_EQ(child->GetProperties().size(), 4u); // Id, Level (redeclared in place), List, Blob
    EXPECT_EQ(child->GetProperties()[1].name, L"Level");
    // The child's M replaces the inherited one completely. It is void, so C is the only out
    // parameter and no ReturnValue is added.
    EXPECT_EQ(child->FindMethod(L"M")->outParameters->GetProperties().size(), 1u);
    // The class itself is part of the result: Base and Child.
    EXPECT_EQ(s.GetClassAndDerived(L"base").size(), 2u);
}

// A schema file is UTF-8 (an invalid byte reads as U+FFFD), ASCII or not.
TEST(Schema, FilesAreReadAsUtf8)
{
    struct Row
    {
        const char* what;
        std::string description; // as the file has it
        std::wstring expected;
    };
    const Row rows[] = {
        {"ASCII", "Office", L"Office"},
        {"non-ASCII", "B\xc3\xbcro \xe6\xbc\xa2", L"B\u00fcro \u6f22"},
        {"an invalid byte", "a\xff", L"a\ufffd"},
    };
    // The process id in the name keeps test runs going on at the same time from overwriting each
    // other's file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vyn_schema_utf8_" + std::to_string(::getpid()) + ".mof");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        {
            // The inner block closes the stream, which flushes the text to disk before LoadFile
            // reads it. Binary mode keeps the bytes exactly as given.
            std::ofstream out(path, std::ios::binary);
            out << "[Description(\"" << row.description << "\")] class A { [Key] string Id; };\n";
        }
        CVynWmiSchema s;
        ASSERT_EQ(s.LoadFile(path.string()), S_OK) << vyn_test::U8(s.GetError());
        EXPECT_EQ(s.FindClass(L"A")->FindQualifier(L"Description")->value.AsString(), row.expected);
    }
    std::filesystem::remove(path);
}
