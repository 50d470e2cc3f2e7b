// Class objects: typed setters and getters, arrays, embedded warnings,
// copies, indication and the team prefix.
#include "TempDir.h"
#include "host_test_util.h"

#include <host/VynDispatcher.h>
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace
{
class ClassObjectTest : public ::testing::Test
{
protected:
    // A member of the fixture, so it outlives the objects that the test bodies create with its
    // address.
    CWomContext ctx = vyn_test::SchemaContext();

    // Creates the class object first and spawns the instance from it. The class object is gone
    // when this returns, so callers rely on an instance being able to live without it. The checks
    // use EXPECT because ASSERT cannot be used in a function that returns a value.
    CWomClassObject Spawn(const wchar_t* cls)
    {
        CWomClassObject def(&ctx), inst(&ctx);
        CComBSTR name(cls);
        EXPECT_EQ(def.CreateClass(name), S_OK);
        EXPECT_EQ(def.SpawnInstanceFromClass(inst), S_OK);
        return inst;
    }
};

// Stands in for the receiver of indicated instances and keeps what it is sent, so that a test can
// look at it later or use it as a source of real object pointers.
struct RecordingSink : VynRefCounted<IWbemObjectSink>
{
    // The smart pointers hold a reference to each object, so it stays alive after Indicate returns
    // and counts as in use by somebody else.
    std::vector<CComPtr<IWbemClassObject>> objects;
    HRESULT Indicate(long n, IWbemClassObject** o) override
    {
        for (long i = 0; i < n; ++i)
            objects.emplace_back(o[i]);
        return S_OK;
    }
    HRESULT SetStatus(long, HRESULT, BSTR, IWbemClassObject*) override { return S_OK; }
};
} // namespace

TEST_F(ClassObjectTest, SettersAreCheckedAgainstTheSchema)
{
    // The rows below all write to this one instance, so their order matters: later rows that are
    // refused must leave the values that earlier rows stored.
    CWomClassObject v = Spawn(L"Ruva_VLAN");
    struct Row
    {
        const char* what;
        HRESULT expected;
        std::function<HRESULT(CWomClassObject&)> set;
    };
    // The range of the value decides, not the width of the setter: 65535 is the largest uint16 and
    // is accepted from a uint32 setter, while 65536 is refused. Kinds are not converted here, so
    // "5" does not become a number and true does not become 1. A null is accepted for a property
    // of type string.
    const Row rows[] = {
        {"string into string", S_OK, [](auto& o) { return o.SetProperty(L"VLANName", L"blue"); }},
        {"name case ignored", S_OK, [](auto& o) { return o.SetProperty(L"vlanname", L"blue"); }},
        {"uint32 into uint32", S_OK, [](auto& o) { return o.SetPropertyUint32(L"VLANNumber", 4094); }},
        {"uint16 into uint16", S_OK, [](auto& o) { return o.SetPropertyUint16(L"StatusInfo", 3); }},
        {"uint32 in range of uint16", S_OK,
         [](auto& o) { return o.SetPropertyUint32(L"ParentType", 65535); }},
        {"uint32 beyond uint16", WBEM_E_TYPE_MISMATCH,
         [](auto& o) { return o.SetPropertyUint32(L"ParentType", 65536); }},
        {"negative into uint32", WBEM_E_TYPE_MISMATCH,
         [](auto& o) { return o.SetPropertySint64(L"VLANNumber", -1); }},
        {"string into uint32", WBEM_E_TYPE_MISMATCH,
         [](auto& o) { return o.SetProperty(L"VLANNumber", L"5"); }},
        {"integer into string", WBEM_E_TYPE_MISMATCH,
         [](auto& o) { return o.SetPropertyUint32(L"Caption", 5); }},
        {"bool into uint16", WBEM_E_TYPE_MISMATCH,
         [](auto& o) { return o.SetPropertyBool(L"StatusInfo", true); }},
        {"array into scalar", WBEM_E_TYPE_MISMATCH,
         [](auto& o) { return o.SetProperty(L"Caption", std::vector<CVynString>{L"a"}); }},
        {"unknown property", WBEM_E_NOT_FOUND, [](auto& o) { return o.SetProperty(L"Colour", L"red"); }},
        {"null", S_OK, [](auto& o) { return o.SetPropertyNull(L"Caption"); }},
        {"NUL inside a string", WBEM_E_INVALID_PARAMETER,
         [](auto& o)
         { return VynPutValue(o, L"VLANName", CVynWmiValue::FromString(std::wstring(L"Off\0ice", 7))); }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.set(v), row.expected);
    }
    std::uint32_t n = 0;
    bool isNull = true;
    EXPECT_EQ(v.GetProperty(L"VLANNumber", &n, &isNull), S_OK);
    EXPECT_FALSE(isNull);
    // 4094 came from the third row; the later attempts with -1 and "5" must not have touched it.
    EXPECT_EQ(n, 4094u);
    CComBSTR name;
    // The null flag may be left out by passing a null pointer.
    EXPECT_EQ(v.GetProperty(L"VLANName", name, nullptr), S_OK);
    EXPECT_STREQ(name.m_str, L"blue") << "a refused value leaves the property as it was";
}

TEST_F(ClassObjectTest, GettersReportNullAndLeaveValuesOnMismatch)
{
    CWomClassObject s = Spawn(L"Ruva_VlanSettingInt");
    ASSERT_EQ(s.SetPropertySint64(L"CurrentValue", -7), S_OK);
    // The largest uint64 is stored so that reading it as a signed 64-bit number must fail below.
    ASSERT_EQ(s.SetPropertyUint64(L"base", UINT64_MAX), S_OK);
    ASSERT_EQ(s.SetPropertyUint16(L"GroupId", 9), S_OK);

    long long i = 0;
    bool isNull = true;
    EXPECT_EQ(s.GetPropertySint64(L"CurrentValue", &i, &isNull), S_OK);
    EXPECT_EQ(i, -7);
    EXPECT_FALSE(isNull);
    // The output still holds -7 from the read before, which shows that a refused read does not
    // write a cut or wrapped number into it.
    EXPECT_EQ(s.GetPropertySint64(L"base", &i, &isNull), WBEM_E_TYPE_MISMATCH); // beyond sint64
    EXPECT_EQ(i, -7);
    // This property was not set. Reading it succeeds, and only the flag tells the caller that
    // there is no value, so a caller that passes no flag cannot tell null from a number.
    EXPECT_EQ(s.GetPropertySint64(L"DefaultValue", &i, &isNull), S_OK);
    EXPECT_TRUE(isNull);

    // 64-bit integers read as text, the way they travel.
    CComBSTR text(L"old");
    EXPECT_EQ(s.GetProperty(L"CurrentValue", text, nullptr), S_OK);
    EXPECT_EQ(text, L"-7");
    EXPECT_EQ(s.GetProperty(L"Caption", text, &isNull), S_OK);
    EXPECT_TRUE(isNull);
    EXPECT_TRUE(text.IsEmpty()); // a null text reads as empty
    // GroupId is a 16-bit property, and unlike the 64-bit ones it is not handed out as text.
    EXPECT_EQ(s.GetProperty(L"GroupId", text, &isNull), WBEM_E_TYPE_MISMATCH);

    // Starts at a value that no read here should produce, so that an unwanted write by the refused
    // call would show.
    std::uint32_t u = 0xFFFFFFFF;
    EXPECT_EQ(s.GetProperty(L"CurrentValue", &u, &isNull), WBEM_E_TYPE_MISMATCH); // negative
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(s.GetProperty(L"GroupId", &u, &isNull), S_OK);
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(s.GetProperty(L"Nope", &u, &isNull), WBEM_E_NOT_FOUND);
    long reserved = 0;
    // The same read succeeded two calls earlier with the last argument left out; a non-null
    // pointer there is enough to have it refused.
    EXPECT_EQ(s.GetProperty(L"GroupId", &u, &isNull, &reserved), WBEM_E_INVALID_PARAMETER);
}

TEST_F(ClassObjectTest, ArraysAndEmbeddedWarnings)
{
    CWomClassObject e = Spawn(L"Ruva_VlanSettingEnum");
    EXPECT_EQ(e.SetPropertySint64(L"PossibleValues", std::vector<int>{1, -2, 3}), S_OK);
    // The second element is a null text. It keeps its place in the array and reads back with
    // length 0, so positions still match.
    EXPECT_EQ(e.SetProperty(L"DescriptionMap", std::vector<CComBSTR>{CComBSTR(L"a"), CComBSTR()}), S_OK);
    std::vector<CComBSTR> texts;
    bool isNull = true;
    EXPECT_EQ(e.GetProperty(L"DescriptionMap", texts, &isNull), S_OK);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], L"a");
    EXPECT_EQ(texts[1].Length(), 0u);
    // The elements are integers, and the text getter refuses the whole array instead of converting
    // them.
    EXPECT_EQ(e.GetProperty(L"PossibleValues", texts, &isNull), WBEM_E_TYPE_MISMATCH);

    CWomClassObject out(&ctx);
    CVynDispatcher d;
    d.SetSchema(vyn_test::ProjectSchema());
    ASSERT_EQ(d.SpawnMethodParameters(L"Ruva_VLAN", L"ValidateUpdate", false, out), S_OK);
    WarningMessageObj w;
    w.affectedSettings = {L"VLANName"};
    w.messageId = 12;
    w.message = L"name in use";
    w.messageType = VYN_MESSAGE_ERROR;
    w.flags = 1;
    w.source = L"ValidateUpdate";
    // The second warning is left at its defaults, which checks that one with nothing filled in can
    // be embedded as well.
    ASSERT_EQ(out.SetProperty(L"WarningMessages", std::vector<WarningMessageObj>{w, WarningMessageObj{}}),
              S_OK);
    // Embedded objects and texts do not mix in either direction: texts are refused for the array
    // of warnings, and a warning is refused for an array of texts.
    EXPECT_EQ(out.SetProperty(L"WarningMessages", std::vector<CVynString>{L"x"}), WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(e.SetProperty(L"DescriptionMap", std::vector<WarningMessageObj>{w}), WBEM_E_TYPE_MISMATCH);

    const CVynWmiValue* list = out.GetValue(L"WarningMessages");
    ASSERT_NE(list, nullptr);
    // Still two elements, so the refused put of a text array has not replaced the warnings.
    ASSERT_EQ(list->AsArray().size(), 2u);
    // The array element is an embedded object; wrapping it in a class object again allows the
    // usual getters to read its properties.
    CWomClassObject first = VynObjectFromValue(list->AsArray()[0]);
    EXPECT_STREQ(first.GetClassName(), L"Ruva_VlanWarningMessage");
    std::uint32_t type = 0;
    EXPECT_EQ(first.GetProperty(L"MessageType", &type, &isNull), S_OK);
    EXPECT_EQ(type, 1u);
    CComBSTR text;
    EXPECT_EQ(first.GetProperty(L"Message", text, &isNull), S_OK);
    EXPECT_EQ(text, L"name in use");
    // Searching for the number given to the first warning shows that the MOF text includes the
    // contents of embedded objects.
    EXPECT_NE(VynObjectToMof(out).find(L"MessageId = 12;"), std::wstring::npos);
}

TEST_F(ClassObjectTest, IndicatedInstanceKeepsWhatWasSent)
{
    CWomClassObject v = Spawn(L"Ruva_VLAN");
    v.SetProperty(L"Name", L"first");
    CComPtr<RecordingSink> sink(new RecordingSink);
    ASSERT_EQ(v.Indicate(sink.p), S_OK);
    // The sink holds a reference to what was sent first. If this write went into the same storage,
    // the first recorded object would read "second" too, so the instance has to part from the sent
    // data before it changes.
    v.SetProperty(L"Name", L"second"); // the manager reuses its object
    ASSERT_EQ(v.Indicate(sink.p), S_OK);
    ASSERT_EQ(sink->objects.size(), 2u);
    CWomClassObject a = VynObjectFromValue(CVynWmiValue::FromObject(sink->objects[0].p));
    CWomClassObject b = VynObjectFromValue(CVynWmiValue::FromObject(sink->objects[1].p));
    EXPECT_EQ(a.GetValue(L"Name")->AsString(), L"first");
    EXPECT_EQ(b.GetValue(L"Name")->AsString(), L"second");

    // A copied class object has to behave as a separate value: writing "third" to the copy must
    // not reach the original.
    CWomClassObject copy(v);
    copy.SetProperty(L"Name", L"third");
    EXPECT_EQ(v.GetValue(L"Name")->AsString(), L"second");

    // With a context but no class there is nothing to send and there are no properties to find, so
    // both calls fail with their own error codes.
    CWomClassObject empty(&ctx);
    EXPECT_EQ(empty.Indicate(sink.p), WBEM_E_INVALID_OBJECT);
    EXPECT_EQ(empty.SetProperty(L"Name", L"x"), WBEM_E_NOT_FOUND);
    CComBSTR bad(L"Ruva_Nothing");
    EXPECT_EQ(empty.CreateClass(bad), WBEM_E_INVALID_CLASS);
    CComBSTR abstractName(L"Ruva_VlanSetting");
    CWomClassObject abstractClass(&ctx), inst(&ctx);
    // An abstract class can be loaded like any other; it is the step of making an instance from it
    // that is refused.
    ASSERT_EQ(abstractClass.CreateClass(abstractName), S_OK);
    EXPECT_EQ(abstractClass.SpawnInstanceFromClass(inst), WBEM_E_INVALID_OPERATION);
}

TEST(TeamPrefix, FromRegistryElseDefault)
{
    vyntest::TempDir dir("vynhost");
    const std::string reg = dir / "registry.reg";
    // The variable names a file that does not exist yet, so the first lookup has to fall back to
    // the default prefix.
    setenv("VYN_REGISTRY", reg.c_str(), 1);
    CWomContext ctx;
    CWomClassObject o(&ctx);
    CComBSTR prefix;
    EXPECT_EQ(o.GetTeamPrefixValue(&ctx, prefix), S_OK); // no file at all
    EXPECT_EQ(prefix, L"TEAM : ");

    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the registry is loaded again. The value name is in lower case to check
    // that the lookup ignores case.
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n"
                          "\"teamprefix\"=\"Bond: \"\n";
    VynRegistryReload();
    EXPECT_EQ(o.GetTeamPrefixValue(&ctx, prefix), S_OK);
    EXPECT_EQ(prefix, L"Bond: ");
    // The variable belongs to the whole process, and the directory it points into goes away with
    // this test, so later tests must not see it.
    unsetenv("VYN_REGISTRY");
}

namespace
{
// Property values hold one kind at a time: a copy or a move into a value of
// any other kind leaves exactly the new one (the sanitizer run catches a
// leaked or doubly freed string, array or object).
TEST_F(ClassObjectTest, ReleasedInstanceIsSpawnedAgainEmpty)
{
    CWomClassObject def(&ctx);
    CComBSTR name(L"Ruva_VLAN");
    ASSERT_EQ(def.CreateClass(name), S_OK);
    // Used for comparing addresses and not for reading, since the instance it points to is
    // released at the end of the block.
    const CWomInstanceData* first = nullptr;
    {
        CWomClassObject inst(&ctx);
        ASSERT_EQ(def.SpawnInstanceFromClass(inst), S_OK);
        // Texts too long for the string object's own buffer make the first instance own heap
        // memory, so a release that forgets them can be noticed.
        inst.SetProperty(L"Name", L"a key long enough for the heap");
        inst.SetProperty(L"VLANName", L"a name long enough for the heap");
        inst.SetPropertyUint32(L"VLANNumber", 7);
        first = inst.Data();
    }
    // The next one is the same storage, with nothing of the last one's.
    CWomClassObject next(&ctx);
    ASSERT_EQ(def.SpawnInstanceFromClass(next), S_OK);
    EXPECT_EQ(next.Data(), first);
    for (const wchar_t* property : {L"Name", L"VLANName", L"VLANNumber"})
    {
        SCOPED_TRACE(VynToUtf8(property));
        ASSERT_NE(next.GetValue(property), nullptr);
        EXPECT_TRUE(next.GetValue(property)->IsNull());
        // The number is checked besides the null state: the 7 stored by the previous instance must
        // not show through.
        EXPECT_EQ(next.GetValue(property)->AsUInt(), 0u);
    }
    EXPECT_EQ(next.SetProperty(L"Name", L"b"), S_OK);
    EXPECT_EQ(next.GetValue(L"Name")->AsString(), L"b");

    // One that somebody holds is not used again, and keeps what was sent.
    CComPtr<RecordingSink> sink(new RecordingSink);
    ASSERT_EQ(next.Indicate(sink.p), S_OK);
    // Gives up this object's own reference. The one held by the sink remains, so the storage is
    // still in use and must not go to the next instance.
    next = CWomClassObject(&ctx);
    CWomClassObject other(&ctx);
    ASSERT_EQ(def.SpawnInstanceFromClass(other), S_OK);
    // A different address is what protects the sent object: had the storage been used again,
    // writing "c" below would have changed the "b" that the sink holds.
    EXPECT_NE(other.Data(), first);
    other.SetProperty(L"Name", L"c");
    const CWomClassObject sent = VynObjectFromValue(CVynWmiValue::FromObject(sink->objects[0].p));
    EXPECT_EQ(sent.GetValue(L"Name")->AsString(), L"b");

    // An instance may outlive its class object.
    def = CWomClassObject(&ctx);
    // Nothing is compared here; the write only has to work after the class object has been
    // replaced by an empty one.
    other.SetProperty(L"Name", L"d");
}

// Null, holding the storage of `text`.
CVynWmiValue Cleared(const wchar_t* text)
{
    CVynWmiValue value = CVynWmiValue::FromString(text);
    value.Clear();
    return value;
}

TEST(ValueTest, CopiesAndMovesAcrossKinds)
{
    CWomContext ctx = vyn_test::SchemaContext();
    CWomClassObject def(&ctx), embedded(&ctx);
    CComBSTR name(L"Ruva_VlanWarningMessage");
    ASSERT_EQ(def.CreateClass(name), S_OK);
    ASSERT_EQ(def.SpawnInstanceFromClass(embedded), S_OK);
    CComPtr<RecordingSink> sink(new RecordingSink); // hands out the instance's object
    ASSERT_EQ(embedded.Indicate(sink.p), S_OK);
    CVynWmiValue::Array items;
    items.push_back(CVynWmiValue::FromString(L"a long enough text to leave the small-string buffer"));
    items.push_back(CVynWmiValue::FromInt(-3));
    // One sample for each kind a value can have, among them a text, an object and an array, which
    // own or share something that must be released when the value is overwritten.
    const std::vector<CVynWmiValue> samples = {
        CVynWmiValue(),
        CVynWmiValue::FromBool(true),
        CVynWmiValue::FromInt(-42),
        CVynWmiValue::FromUInt(42),
        CVynWmiValue::FromReal(2.5),
        CVynWmiValue::FromString(L"another text long enough for the heap"),
        CVynWmiValue::FromObject(sink->objects[0].p),
        CVynWmiValue::FromArray(items),
    };
    // Kinds are compared first, then every accessor used here is called on both sides, which works
    // because a value read as another kind gives zero or empty. Objects must be the same pointer,
    // and arrays are compared by their number of elements, not by content.
    auto same = [](const CVynWmiValue& a, const CVynWmiValue& b)
    {
        return a.GetKind() == b.GetKind() && a.AsUInt() == b.AsUInt() && a.AsString() == b.AsString() &&
               a.AsObject() == b.AsObject() && a.AsArray().size() == b.AsArray().size();
    };
    // Assigning a text must first let go of whatever the value held, so it is tried over each of
    // the samples. The second argument is the length: "assigned over any kind" has 22 characters.
    for (const CVynWmiValue& to : samples)
    {
        CVynWmiValue text = to;
        text.AssignString(L"assigned over any kind", 22);
        EXPECT_EQ(text.GetKind(), CVynWmiValue::Kind::String);
        EXPECT_EQ(text.AsString(), L"assigned over any kind");
        text.Clear();
        text.Clear(); // a cleared value cleared again stays so
        EXPECT_TRUE(text.IsNull());
        EXPECT_EQ(text.AsInt(), 0);
        EXPECT_TRUE(text.AsString().empty());
        // A cleared value has to accept a new text, whether or not it still holds storage from the
        // old one.
        text.AssignString(L"and again", 9);
        EXPECT_EQ(text.AsString(), L"and again");
    }
    // Eight samples over eight give 64 pairs, including each kind over itself.
    for (const CVynWmiValue& from : samples)
        for (const CVynWmiValue& to : samples)
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(from.GetKind())) + " over " +
                         std::to_string(static_cast<int>(to.GetKind())));
            // Starts as a copy of the target sample, so that the assignment has to replace a value
            // of that kind and does not fill an empty one.
            CVynWmiValue copied = to;
            copied = from;
            EXPECT_TRUE(same(copied, from));
            CVynWmiValue moved = to;
            // The samples are const and used again for later pairs, so a separate copy is moved
            // from. The result is compared with the sample because the moved-from copy no longer
            // counts.
            CVynWmiValue source = from;
            moved = std::move(source);
            EXPECT_TRUE(same(moved, from));
            // The reference leads to an assignment of the value to itself. Releasing the old
            // content before copying the new one would destroy the only copy.
            CVynWmiValue& self = moved;
            moved = self;
            EXPECT_TRUE(same(moved, from));
            // A cleared text (Null holding storage) as target and as source.
            CVynWmiValue held = Cleared(L"a text whose storage a cleared value keeps");
            held = from;
            EXPECT_TRUE(same(held, from));
            CVynWmiValue heldMoved = Cleared(L"a text whose storage a cleared value keeps");
            CVynWmiValue again = from;
            heldMoved = std::move(again);
            EXPECT_TRUE(same(heldMoved, from));
            CVynWmiValue over = to;
            // The source is Null but holds the storage of a text. The target must become plain
            // Null and show nothing of that text.
            over = Cleared(L"a text whose storage a cleared value keeps");
            EXPECT_TRUE(same(over, CVynWmiValue()));
        }
    // Read as what they are not: zero or empty, never another kind's bytes.
    const CVynWmiValue text = CVynWmiValue::FromString(L"x");
    EXPECT_EQ(text.AsInt(), 0);
    EXPECT_TRUE(text.AsArray().empty());
    EXPECT_EQ(text.AsObject(), nullptr);
    EXPECT_TRUE(CVynWmiValue::FromInt(7).AsString().empty());
    CVynWmiValue grown = CVynWmiValue::FromUInt(1);
    // On a value that is not const, AsArray() turns it into an array: the 1 is dropped and the new
    // element is the only one. Reading through a const value, as above, leaves the kind alone and
    // gives an empty array.
    grown.AsArray().push_back(CVynWmiValue::FromBool(false));
    EXPECT_EQ(grown.GetKind(), CVynWmiValue::Kind::Array);
    EXPECT_EQ(grown.AsArray().size(), 1u);
}
} // namespace

// Puts through a handle answer and store as the same puts by name.
TEST_F(ClassObjectTest, HandlePutsAreCheckedAsPutsByName)
{
    CWomClassObject byName = Spawn(L"Ruva_VlanSettingInt");
    CWomClassObject byHandle = Spawn(L"Ruva_VlanSettingInt");
    // Looks up the handle on the second instance, the one it will be used with, and reports the
    // property name if that fails.
    const auto handle = [&](const wchar_t* name)
    {
        CWomPropertyHandle h;
        EXPECT_EQ(byHandle.GetPropertyHandle(name, h), S_OK) << VynToUtf8(name);
        return h;
    };
    // Each row holds the same put twice, once by name and once by handle, with a single expected
    // result for both.
    struct Row
    {
        const char* what;
        const wchar_t* property;
        HRESULT expected;
        std::function<HRESULT(CWomClassObject&, const wchar_t*)> byName;
        std::function<HRESULT(CWomClassObject&, const CWomPropertyHandle&)> byHandle;
    };
    // Five characters with a null in the middle. By name, c_str() already ends the text there; by
    // handle, the view carries all five and the put itself has to stop at "ab".
    const std::wstring withNul(L"ab\0cd", 5);
    const Row rows[] = {
        {"text", L"Caption", S_OK, [](auto& o, auto* n) { return o.SetProperty(n, L"Jumbo"); },
         [](auto& o, auto& h) { return o.SetProperty(h, std::wstring_view(L"Jumbo")); }},
        {"text ends at a NUL", L"Description", S_OK,
         [&](auto& o, auto* n) { return o.SetProperty(n, withNul.c_str()); },
         [&](auto& o, auto& h) { return o.SetProperty(h, std::wstring_view(withNul)); }},
        {"text into an integer", L"ExposeLevel", WBEM_E_TYPE_MISMATCH,
         [](auto& o, auto* n) { return o.SetProperty(n, L"7"); },
         [](auto& o, auto& h) { return o.SetProperty(h, std::wstring_view(L"7")); }},
        {"sint64 in range", L"min", S_OK, [](auto& o, auto* n) { return o.SetPropertySint64(n, -5); },
         [](auto& o, auto& h) { return o.SetPropertySint64(h, -5); }},
        {"negative into uint32", L"ExposeLevel", WBEM_E_TYPE_MISMATCH,
         [](auto& o, auto* n) { return o.SetPropertySint64(n, -1); },
         [](auto& o, auto& h) { return o.SetPropertySint64(h, -1); }},
        {"uint64 past uint16", L"GroupId", WBEM_E_TYPE_MISMATCH,
         [](auto& o, auto* n) { return o.SetPropertyUint64(n, 65536); },
         [](auto& o, auto& h) { return o.SetPropertyUint64(h, 65536); }},
        {"uint64 into uint64", L"DetailId", S_OK,
         [](auto& o, auto* n) { return o.SetPropertyUint64(n, ~0ull); },
         [](auto& o, auto& h) { return o.SetPropertyUint64(h, ~0ull); }},
        {"bool", L"Writable", S_OK, [](auto& o, auto* n) { return o.SetPropertyBool(n, true); },
         [](auto& o, auto& h) { return o.SetPropertyBool(h, true); }},
        {"bool into text", L"MiniHelp", WBEM_E_TYPE_MISMATCH,
         [](auto& o, auto* n) { return o.SetPropertyBool(n, true); },
         [](auto& o, auto& h) { return o.SetPropertyBool(h, true); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.byName(byName, row.property), row.expected);
        EXPECT_EQ(row.byHandle(byHandle, handle(row.property)), row.expected);
        const CVynWmiValue* a = byName.GetValue(row.property);
        const CVynWmiValue* b = byHandle.GetValue(row.property);
        // Both pointers are checked before they are used below. For a refused put the comparison
        // still says something: both instances must have been left in the same state.
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_EQ(a->GetKind(), b->GetKind());
        EXPECT_EQ(a->AsString(), b->AsString());
        EXPECT_EQ(a->AsUInt(), b->AsUInt());
    }
    EXPECT_EQ(byHandle.GetValue(L"Description")->AsString(), L"ab");

    // A handle of another class, or none, writes nothing.
    CWomClassObject other = Spawn(L"Ruva_VlanSettingEnum");
    CWomPropertyHandle caption;
    ASSERT_EQ(other.GetPropertyHandle(L"Caption", caption), S_OK);
    EXPECT_EQ(byHandle.SetProperty(caption, std::wstring_view(L"other")), WBEM_E_NOT_FOUND);
    // "Jumbo" was stored by the first row and must have survived the put through the foreign
    // handle.
    EXPECT_EQ(byHandle.GetValue(L"Caption")->AsString(), L"Jumbo");
    CWomPropertyHandle none;
    EXPECT_EQ(byHandle.GetPropertyHandle(L"NoSuchProperty", none), WBEM_E_NOT_FOUND);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(byHandle.SetPropertySint64(none, 1), WBEM_E_NOT_FOUND);
    // Reading through an empty handle gives a null pointer, so the result has to be checked before
    // it is used.
    EXPECT_EQ(byHandle.GetValue(none), nullptr);
}

// One array put into many instances is shared until one of them changes it.
TEST_F(ClassObjectTest, ArraysPutByHandleAreSharedUntilChanged)
{
    CWomClassObject first = Spawn(L"Ruva_VlanSettingEnum");
    CWomClassObject second = Spawn(L"Ruva_VlanSettingEnum");
    // The handles are taken from the first instance and used on the second as well; they hold for
    // instances of the same class.
    CWomPropertyHandle values, texts;
    ASSERT_EQ(first.GetPropertyHandle(L"PossibleValues", values), S_OK);
    ASSERT_EQ(first.GetPropertyHandle(L"DescriptionMap", texts), S_OK);

    const CVynWmiValue numbers =
        CVynWmiValue::FromArray({CVynWmiValue::FromInt(1), CVynWmiValue::FromInt(2)});
    ASSERT_EQ(first.PutValue(values, numbers), S_OK);
    ASSERT_EQ(second.PutValue(values, numbers), S_OK);
    // Comparing addresses and not contents proves the sharing: the instance refers to the very
    // array inside the source value. Reading goes through const values, so it does not separate
    // them.
    EXPECT_EQ(&first.GetValue(values)->AsArray(), &numbers.AsArray());
    EXPECT_EQ(&second.GetValue(values)->AsArray(), &numbers.AsArray());

    // A change to one instance's copy leaves the others as they were.
    CVynWmiValue changed = *first.GetValue(values);
    // Asking for the array of a value that is not const comes before a change, so this copy must
    // get elements of its own; the source and the second instance keep two.
    changed.AsArray().push_back(CVynWmiValue::FromInt(3));
    EXPECT_EQ(numbers.AsArray().size(), 2u);
    EXPECT_EQ(second.GetValue(values)->AsArray().size(), 2u);
    EXPECT_EQ(changed.AsArray().size(), 3u);

    // Elements the property converts are converted in the instance only.
    const CVynWmiValue digits = CVynWmiValue::FromArray({CVynWmiValue::FromString(L"7")});
    ASSERT_EQ(first.PutValue(values, digits), S_OK);
    // The text "7" becomes the number 7 in the instance, while the source array keeps its text.
    // Converting the elements in place would change every holder of the shared array.
    EXPECT_EQ(first.GetValue(values)->AsArray().at(0).AsInt(), 7);
    EXPECT_EQ(digits.AsArray().at(0).GetKind(), CVynWmiValue::Kind::String);
    // And a refused array changes nothing.
    EXPECT_EQ(first.PutValue(texts, numbers), WBEM_E_TYPE_MISMATCH);
    // Integers are not accepted for an array of texts. The property was not set before and must
    // still be null, with no elements taken over from the part already checked.
    EXPECT_TRUE(first.GetValue(texts)->IsNull());
    EXPECT_EQ(numbers.AsArray().at(0).GetKind(), CVynWmiValue::Kind::Int);
}

// A text assigned from the value's own storage, and a longer one after it.
TEST(ValueTest, TextsAssignedInPlace)
{
    CVynWmiValue v = CVynWmiValue::FromString(L"abcdefgh");
    // The source lies inside the value's own buffer: three characters from position 2 of
    // "abcdefgh" give "cde". Clearing or freeing the old text before copying would lose them.
    v.AssignString(v.AsString().data() + 2, 3);
    EXPECT_EQ(v.AsString(), L"cde");
    const std::wstring longer(100, L'x');
    // 100 characters do not fit in the room of the first text of 8, so the value has to get more
    // storage.
    v.AssignString(longer.data(), longer.size());
    EXPECT_EQ(v.AsString(), longer);
    v.Clear();
    v.AssignString(L"yz", 2);
    EXPECT_EQ(v.AsString(), L"yz");
}
