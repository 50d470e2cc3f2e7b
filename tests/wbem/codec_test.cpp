/*
 * Checks the CIM-XML codec by writing objects, paths, classes and errors as XML and reading them
 * back, and by holding different ways of decoding against each other. Objects are spawned from one
 * shared schema, written through an XmlWriter into a StringOutput, then decoded both through an
 * element tree and straight from the stream, and compared as MOF text. A writer must be flushed
 * before its output is read, and a reader gets its streaming element and receivers before it is
 * fed. Parallel decoding is measured against the sequential result, not against fixed texts.
 */
#include <wbem/VynCimXml.h>

#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace vynwbem;

namespace
{

// T_All has a property for each scalar type the tests round trip, then a reference, arrays and
// embedded instances. T_Target has a string and a numeric key, so its paths need both kinds of key
// value.
const wchar_t* kMof = LR"(
#pragma namespace("root/test")
class T_Msg
{
    string Text;
    uint32 Id;
};
class T_Target
{
    [Key] string Name;
    [Key] uint32 Num;
};
class T_All
{
    [Key] string Id;
    boolean B;
    sint8 S8;
    uint8 U8;
    sint16 S16;
    uint16 U16;
    sint32 S32;
    uint32 U32;
    sint64 S64;
    uint64 U64;
    real32 R32;
    real64 R64;
    char16 C;
    string S;
    datetime D;
    T_Target ref R;
    string SA[];
    uint64 UA[];
    sint64 IA[];
    boolean BA[];
    [EmbeddedInstance("T_Msg")] string E;
    [EmbeddedInstance("T_Msg")] string EA[];
};
)";

// The schema is loaded once, on the first call, and then shared as const, so no test can change it
// for another. EXPECT is used because ASSERT returns without a value and would not compile in a
// lambda that returns one.
std::shared_ptr<const CVynWmiSchema> Schema()
{
    static std::shared_ptr<const CVynWmiSchema> schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        EXPECT_EQ(s->LoadText(kMof), S_OK) << VynToUtf8(s->GetError());
        return s;
    }();
    return schema;
}

// Makes an instance with no property set by creating the class definition from the shared schema
// and spawning from it. The context is a local of this function, so the instance is detached from
// it before it is handed out.
CWomClassObject Spawn(const wchar_t* cls)
{
    CWomContext ctx;
    ctx.SetSchema(Schema());
    CWomClassObject def(&ctx), inst(&ctx);
    CComBSTR name(cls);
    EXPECT_EQ(def.CreateClass(name), S_OK);
    EXPECT_EQ(def.SpawnInstanceFromClass(inst), S_OK);
    inst.SetContext(nullptr);
    return inst;
}

std::string Encode(const CWomClassObject& o)
{
    StringOutput out;
    XmlWriter w(out, 7); // small flush threshold: output arrives in pieces
    WriteInstance(w, o);
    // Whatever is still below the threshold sits in the writer until this call; without it the
    // text would lack its end.
    w.Flush();
    return out.text;
}

// Result of decoding one instance: the object counts only if hr is a success, otherwise why holds
// the decoder's account.
struct Decoded
{
    HRESULT hr;
    CWomClassObject object;
    std::wstring why;
};

// Items of an answer decoded straight, the document fed a byte at a time.
std::vector<Decoded> DecodeStraight(const std::string& items)
{
    std::vector<Decoded> out;
    Reader r;
    // Items that are not instances arrive here and are dropped; returning true keeps the reader
    // going. Instances go to the receiver set by DecodeInstances.
    r.StreamUnder("IRETURNVALUE", [](std::unique_ptr<Element>) { return true; });
    r.DecodeInstances(Schema(),
                      [&](HRESULT hr, CWomClassObject&& o, const std::wstring& why)
                      {
                          out.push_back({hr, std::move(o), why});
                          return true;
                      });
    const std::string doc = "<CIM><IRETURNVALUE>" + items + "</IRETURNVALUE></CIM>";
    // Single bytes split every tag, entity and multibyte character across calls, so the reader
    // must keep its state between them.
    for (char c : doc)
        EXPECT_TRUE(r.Feed(std::string_view(&c, 1))) << r.Error();
    EXPECT_TRUE(r.Finish()) << r.Error();
    return out;
}

// Decodes in two steps, first the text into an element tree, then the tree into an object. The
// result starts as E_FAIL, so a document that does not parse cannot pass for a decoded instance.
Decoded DecodeWhole(const std::string& xml)
{
    std::string error;
    auto root = ParseDocument(xml, Limits{}, &error);
    EXPECT_TRUE(root) << error;
    Decoded d{E_FAIL, CWomClassObject(nullptr), {}};
    if (root)
        d.hr = InstanceFromXml(*root, Schema(), d.object, &d.why);
    return d;
}

// Through elements, and straight as an item with its name: the same object.
CWomClassObject Decode(const std::string& xml)
{
    // The text must be one T_All instance, because the wrapper built below names that class.
    Decoded whole = DecodeWhole(xml);
    EXPECT_EQ(whole.hr, S_OK) << VynToUtf8(whole.why);
    std::vector<Decoded> straight = DecodeStraight(
        "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"T_All\"/>" + xml + "</VALUE.NAMEDINSTANCE>");
    EXPECT_EQ(straight.size(), 1u);
    // EXPECT does not leave the function, so this test keeps the index below from reading an empty
    // vector.
    if (straight.size() == 1)
    {
        EXPECT_EQ(straight[0].hr, S_OK) << VynToUtf8(straight[0].why);
        EXPECT_EQ(VynObjectToMof(straight[0].object), VynObjectToMof(whole.object)) << xml;
    }
    // A member of a local is not moved by a plain return, so without std::move the object would be
    // copied.
    return std::move(whole.object);
}

// Holds the five characters XML reserves, a backslash that matters to MOF and paths, a CR LF pair
// and a tab that a parser would normalise if written raw, and trailing spaces that trimming would
// lose.
const std::wstring kSpecial = L"a&b<c>d\"e'f\\g\r\nh\tend  ";

} // namespace

TEST(CimXmlCodec, EveryTypeRoundTripsExactly)
{
    struct Row
    {
        const wchar_t* property;
        std::vector<std::wstring> texts; // one for a scalar
    };
    // The integers sit at the limits of their types, such as -128 for sint8 and
    // 18446744073709551615, which is 2^64 - 1, for uint64; a detour through a double would lose
    // the last digits of the 64-bit ones. The second datetime is an interval, marked by the colon:
    // 1 day, 13 hours, 23 minutes and 12 seconds. An empty string, an empty array and an empty
    // array element each have a row, since they are easily mistaken for null.
    const Row rows[] = {
        {L"B", {L"TRUE"}},
        {L"B", {L"FALSE"}},
        {L"S8", {L"-128"}},
        {L"U8", {L"255"}},
        {L"S16", {L"-32768"}},
        {L"U16", {L"65535"}},
        {L"S32", {L"-2147483648"}},
        {L"U32", {L"4294967295"}},
        {L"S64", {L"-9223372036854775808"}},
        {L"S64", {L"9223372036854775807"}},
        {L"U64", {L"18446744073709551615"}},
        {L"R32", {L"3.40282347e+38"}},
        {L"R64", {L"0.1"}},
        {L"R64", {L"-2.2250738585072014e-308"}},
        {L"C", {L"<"}},
        {L"S", {kSpecial}},
        {L"S", {L""}},
        {L"S", {L"\u00e9\u4e2d\U0001F600"}},
        {L"D", {L"20261225112441.123456+060"}},
        {L"D", {L"00000001132312.000000:000"}},
        {L"R", {L"T_Target.Name=\"q\\\"uo&<te\\\\\",Num=7"}},
        {L"SA", {L"one", kSpecial, L""}},
        {L"SA", {}},
        {L"UA", {L"0", L"18446744073709551615"}},
        {L"IA", {L"-9223372036854775808", L"5"}},
        {L"BA", {L"TRUE", L"FALSE"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.property) + (row.texts.empty() ? "" : " = " + VynToUtf8(row.texts[0])));
        CWomClassObject a = Spawn(L"T_All");
        // The key is set in every row, so the property under test is the only other one with a
        // value.
        ASSERT_EQ(VynSetPropertyFromText(a, L"Id", L"k"), S_OK);
        const CVynWmiPropertyDef* def = VynGetClassDef(a)->FindProperty(row.property);
        std::wstring why;
        // A scalar row must hold one text, as only texts[0] is read. An array row may hold none,
        // which sets an array without elements.
        HRESULT hr = def->isArray ? VynSetPropertyFromTexts(a, row.property, row.texts, &why)
                                  : VynSetPropertyFromText(a, row.property, row.texts[0], &why);
        ASSERT_EQ(hr, S_OK) << VynToUtf8(why);
        std::string xml = Encode(a);
        CWomClassObject b = Decode(xml);
        ASSERT_FALSE(b.IsEmpty()) << xml;
        const CVynWmiValue* va = a.GetValue(row.property);
        const CVynWmiValue* vb = b.GetValue(row.property);
        ASSERT_TRUE(vb);
        // Reals are compared as numbers, since the same value can be spelled in several ways. A
        // real32 is narrowed first: 3.40282347e+38 read as a double is not itself a float, but it
        // rounds to the largest one.
        if (def->type == VynCimType::Real32 || def->type == VynCimType::Real64)
        {
            if (def->type == VynCimType::Real32)
                EXPECT_EQ(static_cast<float>(va->AsReal()), static_cast<float>(vb->AsReal()));
            else
                EXPECT_EQ(va->AsReal(), vb->AsReal());
        }
        else
            EXPECT_EQ(VynValueToText(*def, *vb), VynValueToText(*def, *va)) << xml;
        // Comparing the whole objects also catches a property that was null and came back with a
        // value.
        EXPECT_EQ(VynObjectToMof(b), VynObjectToMof(a));
    }
}

// The writer escapes in place, into a buffer it grows: what XML cannot
// carry is replaced, text longer than the buffer and than the flush
// threshold comes out whole, and text and attributes escape alike.
TEST(CimXmlWriter, EscapesEveryCharacterXmlCannotCarryAsIs)
{
    // Twenty times the flush threshold of 5000 used below, so the text cannot leave in one
    // threshold's worth.
    const std::string longText(100000, 'x');
    // wide and utf8 must spell the same text, because both are checked against the one expected
    // form.
    struct Row
    {
        const char* name;
        std::wstring wide;
        std::string utf8;     // the same text as UTF-8
        std::string expected; // as written
    };
    // Line ends and tabs become character references because a parser would turn raw ones into
    // spaces in an attribute. The controls 0x01 and 0x1F have no legal form in XML 1.0 and become
    // U+FFFD, which is EF BF BD in UTF-8. Their literals are split before the b, since a hex
    // escape takes every hex digit that follows and \x01b would be one character.
    const Row rows[] = {
        {"specials", L"&<>\"'", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
        {"line ends and tabs", L"a\r\nb\tc", "a\r\nb\tc", "a&#13;&#10;b&#9;c"},
        {"controls",
         std::wstring(L"a\x01"
                      L"b\x1F",
                      4),
         std::string("a\x01"
                     "b\x1F",
                     4),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"beyond ASCII", L"\u00e9\u4e2d\U0001F600", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"longer than the buffer", std::wstring(longText.begin(), longText.end()), longText, longText},
        {"empty", L"", "", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Wide and UTF-8 text go through different overloads of Attr and Text, so each row runs
        // once for each.
        for (bool wide : {true, false})
        {
            SCOPED_TRACE(wide ? "wide" : "UTF-8");
            StringOutput out;
            XmlWriter w(out, 5000);
            w.Start("E");
            if (wide)
                w.Attr("A", std::wstring_view(row.wide));
            else
                w.Attr("A", std::string_view(row.utf8));
            // Start leaves the tag open for attributes; Close ends it, so that the text lands in
            // the element's content.
            w.Close();
            if (wide)
                w.Text(std::wstring_view(row.wide));
            else
                w.Text(std::string_view(row.utf8));
            w.End("E");
            w.Flush();
            EXPECT_EQ(out.text, "<E A=\"" + row.expected + "\">" + row.expected + "</E>");
        }
    }
    // Characters XML cannot carry at all, from wide text only.
    StringOutput out;
    XmlWriter w(out);
    // U+FFFE is a noncharacter, U+D800 a lone surrogate, and 0x110000 lies just past the last code
    // point, 0x10FFFF. Each turns into one replacement character, and the bars between them show
    // that nothing next to them is swallowed. The length of 5 counts wide characters and needs a
    // wchar_t of more than 16 bits.
    w.Text(std::wstring_view(L"\xFFFE|\xD800|\x110000", 5));
    w.Flush();
    EXPECT_EQ(out.text, "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD");
}

// A character to escape or replace comes out the same at every place of a
// longer text as it does alone.
TEST(CimXmlWriter, EscapesInLongTextAsInShort)
{
    // The list mixes characters that are escaped, that are replaced, and that pass through at the
    // edge of ASCII and beyond. The -1 needs a signed wchar_t to compile and stands for a value
    // far outside Unicode.
    const wchar_t odd[] = {L'&', L'<', L'>', L'"',   L'\'',  L'\r',  L'\n',   L'\t',    0x01, 0x1F,
                           0x7F, 0x80, 0xE9, 0x4E2D, 0xD800, 0xFFFE, 0x1F600, 0x110000, -1};
    for (wchar_t c : odd)
        for (size_t at = 0; at < 20; ++at)
        {
            SCOPED_TRACE("character " + std::to_string(static_cast<long>(c)) + " at " + std::to_string(at));
            std::wstring text(20, L'a');
            text[at] = c;
            std::string alone, expected, written;
            AppendEscaped(alone, std::wstring_view(&c, 1));
            // The character's lone form is the reference. With at = 3 the expected text is three
            // a's, that form, then 19 - 3 = 16 a's, which makes up the 20 characters of the input.
            expected = std::string(at, 'a') + alone + std::string(19 - at, 'a');
            AppendEscaped(written, std::wstring_view(text));
            EXPECT_EQ(written, expected);
        }
}

// One writer encodes each class's tags once; other options get their own.
TEST(CimXmlWriter, OptionsOnTheSameWriterAreNotMixedUp)
{
    CWomClassObject a = Spawn(L"T_Target");
    ASSERT_EQ(VynSetPropertyFromText(a, L"Name", L"n"), S_OK);
    // The defaults come first and again last, so the final round shows that tags kept for the
    // other options do not leak back into the plain form.
    const InstanceOptions variants[] = {
        {}, {true, true, nullptr, nullptr}, {false, true, nullptr, nullptr}, {}};
    StringOutput shared;
    XmlWriter w(shared);
    std::string expected;
    for (const InstanceOptions& o : variants)
    {
        // The same object goes to the shared writer and to a fresh one that can have nothing kept
        // from before; the fresh outputs joined in order are what the shared writer must produce.
        WriteNamedInstance(w, a, o);
        StringOutput alone;
        XmlWriter fresh(alone);
        WriteNamedInstance(fresh, a, o);
        fresh.Flush();
        expected += alone.text;
    }
    w.Flush();
    EXPECT_EQ(shared.text, expected);
    // These two checks make sure the options have an effect on the text; if all variants wrote the
    // same, the comparison above would prove nothing.
    EXPECT_NE(expected.find("CLASSORIGIN=\"T_Target\""), std::string::npos) << expected;
    EXPECT_NE(expected.find("<QUALIFIER NAME=\"Key\""), std::string::npos) << expected;
}

TEST(CimXmlCodec, EmbeddedInstancesAndNullsRoundTrip)
{
    CWomClassObject msg = Spawn(L"T_Msg");
    ASSERT_EQ(VynSetPropertyFromText(msg, L"Text", kSpecial), S_OK);
    ASSERT_EQ(VynSetPropertyFromText(msg, L"Id", L"42"), S_OK);
    CWomClassObject a = Spawn(L"T_All");
    ASSERT_EQ(VynSetPropertyFromText(a, L"Id", L"k"), S_OK);
    // An embedded instance travels as the text of a VALUE, so its own XML is escaped a second
    // time. The special characters in Text are therefore escaped twice and must be unescaped
    // twice.
    ASSERT_EQ(VynPutValue(a, L"E", VynValueFromObject(msg)), S_OK);
    CVynWmiValue::Array items;
    items.push_back(VynValueFromObject(msg));
    items.push_back(VynValueFromObject(Spawn(L"T_Msg"))); // all null inside
    ASSERT_EQ(VynPutValue(a, L"EA", CVynWmiValue::FromArray(std::move(items))), S_OK);

    std::string xml = Encode(a);
    EXPECT_NE(xml.find("EmbeddedObject=\"instance\""), std::string::npos);
    CWomClassObject b = Decode(xml);
    EXPECT_EQ(VynObjectToMof(b), VynObjectToMof(a));
    EXPECT_TRUE(b.GetValue(L"S")->IsNull()); // null stays null, not ""
    // Opens the embedded object by itself, so the check does not rest on the MOF comparison alone.
    CWomClassObject inner = VynObjectFromValue(*b.GetValue(L"E"));
    EXPECT_EQ(inner.GetValue(L"Text")->AsString(), kSpecial);
}

TEST(CimXmlCodec, PathsRoundTripWithTypedKeys)
{
    // The first path has quotes and backslashes that the path syntax escapes as well as characters
    // that XML escapes. Ruva_Unknown is not in the schema, so its key types can come only from how
    // the values are spelled. T_Msg has no key and is addressed as a singleton with @.
    const std::wstring paths[] = {
        L"T_Target.Name=\"a\\\"b\\\\c&<>\",Num=12",
        L"T_Target.Name=\"plain\",Num=0",
        L"Ruva_Unknown.Key=\"x\",Flag=TRUE",
        L"T_Msg=@",
    };
    for (const std::wstring& p : paths)
    {
        SCOPED_TRACE(VynToUtf8(p));
        StringOutput out;
        XmlWriter w(out);
        ASSERT_TRUE(WritePath(w, p, Schema().get()));
        w.Flush();
        auto root = ParseDocument(out.text, Limits{}, nullptr);
        ASSERT_TRUE(root) << out.text;
        std::string why;
        // The text must come back unchanged, which also fixes the order of the keys and the way
        // they are quoted.
        EXPECT_EQ(PathFromXml(*root, Schema().get(), &why), p) << out.text << why;
    }
    // String keys carry their type for clients that need it.
    StringOutput out;
    XmlWriter w(out);
    WritePath(w, L"T_Target.Name=\"x\",Num=3", Schema().get());
    w.Flush();
    EXPECT_NE(out.text.find("<KEYVALUE VALUETYPE=\"string\" TYPE=\"string\">x</KEYVALUE>"),
              std::string::npos);
    // The path says only 3; the type uint32 comes from the declaration of Num in the schema.
    EXPECT_NE(out.text.find("VALUETYPE=\"numeric\" TYPE=\"uint32\">3<"), std::string::npos);
}

TEST(CimXmlCodec, ClassesCarryQualifiersOriginAndMethods)
{
    // A schema of its own is needed, because the shared one has neither derived classes nor
    // methods.
    auto schema = std::make_shared<CVynWmiSchema>();
    ASSERT_EQ(schema->LoadText(LR"(
[Description("base")] class B { [Key, Description("k")] string K; };
class D : B { uint32 N; uint32 Go([In] string What, [Out] string Result[]); };
)"),
              S_OK);
    const CVynWmiClassDef* d = schema->FindClass(L"D");
    StringOutput out;
    XmlWriter w(out);
    ClassOptions o;
    // With localOnly off, D also lists K, which it inherits from B. K is then marked PROPAGATED
    // with B as its origin, while the method Go, declared in D, has D as its origin.
    o.localOnly = false;
    o.includeClassOrigin = true;
    WriteClass(w, *d, o);
    w.Flush();
    const std::string& x = out.text;
    EXPECT_NE(x.find("<CLASS NAME=\"D\" SUPERCLASS=\"B\">"), std::string::npos) << x;
    EXPECT_NE(x.find("<PROPERTY NAME=\"K\" TYPE=\"string\" CLASSORIGIN=\"B\" PROPAGATED=\"true\">"),
              std::string::npos)
        << x;
    EXPECT_NE(x.find("<QUALIFIER NAME=\"Key\" TYPE=\"boolean\" PROPAGATED=\"true\"><VALUE>TRUE</VALUE>"),
              std::string::npos)
        << x;
    EXPECT_NE(x.find("<METHOD NAME=\"Go\" TYPE=\"uint32\" CLASSORIGIN=\"D\">"), std::string::npos) << x;
    EXPECT_NE(x.find("<PARAMETER.ARRAY NAME=\"Result\" TYPE=\"string\">"), std::string::npos) << x;

    StringOutput local;
    XmlWriter lw(local);
    WriteClass(lw, *d); // local only by default
    lw.Flush();
    // K belongs to B, so a local listing of D must leave it out and keep only what D declares,
    // such as N.
    EXPECT_EQ(local.text.find("NAME=\"K\""), std::string::npos) << local.text;
    EXPECT_NE(local.text.find("NAME=\"N\""), std::string::npos);
    // The searches above look at fragments only; parsing shows that the document as a whole is
    // well formed.
    EXPECT_TRUE(ParseDocument(x, Limits{}, nullptr));
}

// With declarations: each qualifier's type and flavors as declared, and a
// Restricted one stays with the class that gave it.
TEST(CimXmlCodec, ClassQualifiersCarryTheirDeclaredFlavors)
{
    auto schema = std::make_shared<CVynWmiSchema>();
    ASSERT_EQ(schema->LoadText(LR"(
Qualifier Key : boolean = false, Scope(property, reference), Flavor(DisableOverride);
Qualifier Description : string = null, Scope(any), Flavor(Translatable);
Qualifier Units : string = null, Scope(property), Flavor(Restricted);
Qualifier Write : boolean = false, Scope(property);
class B { [Key, Description("k"), Units("bytes"), Write] uint32 K; };
class D : B { };
)"),
              S_OK)
        << VynToUtf8(schema->GetError());
    // Writes a class with its inherited members included, so that D shows K and the qualifiers
    // that came down with it. FindClass is dereferenced unchecked, so the name must be one from
    // the schema above.
    auto write = [&](const wchar_t* cls)
    {
        StringOutput out;
        XmlWriter w(out);
        ClassOptions o;
        o.localOnly = false;
        WriteClass(w, *schema->FindClass(cls), o);
        w.Flush();
        return out.text;
    };
    const std::string b = write(L"B"), d = write(L"D");
    struct Row
    {
        const char* qualifier; // as written in B; in D the same with PROPAGATED
        bool inDerived;
    };
    // Each row varies the flavors: DisableOverride gives Key OVERRIDABLE false, Translatable shows
    // on Description, and Restricted gives Units TOSUBCLASS false, which keeps it out of D. Write
    // declares no flavor and so shows the defaults: overridable, passed to subclasses, not
    // translatable.
    const Row rows[] = {
        {"<QUALIFIER NAME=\"Key\" TYPE=\"boolean\"%s OVERRIDABLE=\"false\" TOSUBCLASS=\"true\" "
         "TRANSLATABLE=\"false\"><VALUE>TRUE</VALUE>",
         true},
        {"<QUALIFIER NAME=\"Description\" TYPE=\"string\"%s OVERRIDABLE=\"true\" TOSUBCLASS=\"true\" "
         "TRANSLATABLE=\"true\"><VALUE>k</VALUE>",
         true},
        {"<QUALIFIER NAME=\"Units\" TYPE=\"string\"%s OVERRIDABLE=\"true\" TOSUBCLASS=\"false\" "
         "TRANSLATABLE=\"false\"><VALUE>bytes</VALUE>",
         false},
        {"<QUALIFIER NAME=\"Write\" TYPE=\"boolean\"%s OVERRIDABLE=\"true\" TOSUBCLASS=\"true\" "
         "TRANSLATABLE=\"false\"><VALUE>TRUE</VALUE>",
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.qualifier);
        std::string own = row.qualifier, inherited = row.qualifier;
        // The %s is a plain marker replaced by hand, not a printf format. It becomes nothing for
        // B, where the qualifier is declared, and the PROPAGATED attribute for D.
        own.replace(own.find("%s"), 2, "");
        inherited.replace(inherited.find("%s"), 2, " PROPAGATED=\"true\"");
        EXPECT_NE(b.find(own), std::string::npos) << b;
        // Comparing with inDerived checks both directions: three qualifiers must be found in D,
        // and Units must be missing there.
        EXPECT_EQ(d.find(inherited) != std::string::npos, row.inDerived) << d;
    }
    EXPECT_TRUE(ParseDocument(d, Limits{}, nullptr));
}

TEST(CimXmlCodec, ErrorsCarryTheProvidersAccount)
{
    VynExtendedStatus x;
    x.present = true;
    x.description = L"VynVlanAgent::GetVlanInfo";
    x.statusCode = 0x8FFF1001u;
    x.agentSysCode = 0;
    x.providerName = L"VYN2VLAN";
    x.file = "Src\\Ruva_VLANMgr";
    x.line = 120;
    StringOutput out;
    XmlWriter w(out);
    // The code 6 is the CIM status for not found, which the error object must repeat both as a
    // number and by its symbolic name. The angle brackets and ampersand in the description test
    // the escaping of an attribute.
    WriteError(w, 6, L"VynVlanAgent::GetVlanInfo <&>", &x);
    w.Flush();
    auto root = ParseDocument(out.text, Limits{}, nullptr);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root->Attr("CODE"), "6");
    EXPECT_EQ(*root->Attr("DESCRIPTION"), "VynVlanAgent::GetVlanInfo <&>");
    const Element* inst = root->Child("INSTANCE");
    ASSERT_TRUE(inst);
    EXPECT_EQ(*inst->Attr("CLASSNAME"), "CIM_Error");
    std::map<std::string, std::string> props;
    // Only properties with a VALUE enter the map. One that is missing reads as an empty string
    // below, so its check fails instead of crashing.
    for (const auto& p : inst->children)
        if (const Element* v = p->Child("VALUE"))
            props[*p->Attr("NAME")] = v->text;
    EXPECT_EQ(props["MessageID"], "0x8FFF1001");
    // The source file and the line, 120, are joined with a colon into one property.
    EXPECT_EQ(props["ErrorSource"], "Src\\Ruva_VLANMgr:120");
    EXPECT_EQ(props["CIMStatusCode"], "6");
    EXPECT_EQ(props["CIMStatusCodeDescription"], "CIM_ERR_NOT_FOUND");
    // A find from the end limited to position 0 is a test for a prefix: the cause must open with
    // the symbolic name that belongs to the status code, whatever text follows.
    EXPECT_EQ(props["ProbableCauseDescription"].rfind("VYN_AGENT_E_VLAN_NOT_FOUND: ", 0), 0u);
}

TEST(CimXmlReader, RefusesDtdsEntitiesAndWhatExceedsTheLimits)
{
    // The limits are small, so each row can exceed one of them with a short document.
    Limits small;
    small.maxBytes = 4096;
    small.maxDepth = 8;
    small.maxElements = 50;
    small.maxAttributeLength = 32;
    std::string deep;
    // Nine nested elements, one more than maxDepth allows, yet far fewer than the 50 elements
    // permitted.
    for (int i = 0; i < 9; ++i)
        deep += "<A>";
    for (int i = 0; i < 9; ++i)
        deep += "</A>";
    std::string many = "<A>";
    // With its root this makes 61 elements against a limit of 50. The text is only 3 + 60 * 4 + 4
    // = 247 bytes, so the size limit of 4096 cannot be what refuses it.
    for (int i = 0; i < 60; ++i)
        many += "<B/>";
    many += "</A>";
    struct Row
    {
        const char* name;
        std::string xml;
        const char* error; // part of the message
    };
    const Row rows[] = {
        {"dtd", "<!DOCTYPE A [<!ENTITY x \"xx\">]><A>&x;</A>", "document type"},
        {"external", "<!DOCTYPE A SYSTEM \"file:///etc/passwd\"><A/>", "document type"},
        {"undefined entity", "<A>&x;</A>", "undefined entity"},
        {"depth", deep, "nested too deeply"},
        {"elements", many, "too many elements"},
        {"attribute", "<A N=\"" + std::string(33, 'x') + "\"/>", "attribute value too long"},
        {"size", "<A>" + std::string(5000, 'x') + "</A>", "too large"},
        {"not well formed", "<A><B></A>", "mismatched tag"},
        {"empty", "", "no element"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(ParseDocument(row.xml, small, &error));
        // Only a part of the message is compared, enough to show that the document was refused for
        // the reason named by the row and not for another.
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    // Predefined entities and character references are fine.
    auto ok = ParseDocument("<A N=\"&quot;&#10;\">&lt;&amp;&#13;</A>", small, nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text, "<&\r");
    // The line feed survives because it was written as a character reference; a raw one in an
    // attribute would be normalised to a space.
    EXPECT_EQ(*ok->Attr("N"), "\"\n");
}

TEST(CimXmlReader, StreamsItemsUnderTheNamedElement)
{
    Reader r;
    std::vector<std::string> seen;
    r.StreamUnder("IRETURNVALUE",
                  [&](std::unique_ptr<Element> e)
                  {
                      seen.push_back(*e->Attr("N"));
                      return true;
                  });
    std::string doc = "<X><IRETURNVALUE>";
    for (int i = 0; i < 100; ++i)
        doc += "<I N=\"" + std::to_string(i) + "\"/>";
    doc += "</IRETURNVALUE></X>";
    // The shortest item takes 10 bytes, so each one spans at least two pieces.
    for (size_t i = 0; i < doc.size(); i += 5) // fed in small pieces
        ASSERT_TRUE(r.Feed(std::string_view(doc).substr(i, 5)));
    ASSERT_TRUE(r.Finish());
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen[99], "99");
    auto root = r.TakeRoot();
    // The streamed element itself stays in the tree, but its 100 children were handed to the
    // receiver, so a long answer need not be held in memory.
    EXPECT_TRUE(root->Child("IRETURNVALUE")->children.empty()); // nothing kept
}

// Straight decoding answers what InstanceFromXml answers, and an item that
// fails does not harm the next.
TEST(CimXmlReader, DecodesInstancesStraightAsThroughElements)
{
    // Decodes without error and follows each row's instance, to show that the reader recovers
    // after a failure.
    const std::string good =
        "<INSTANCE CLASSNAME=\"T_All\"><PROPERTY NAME=\"Id\"><VALUE>k</VALUE></PROPERTY></INSTANCE>";
    struct Row
    {
        const char* name;
        std::string instance;
    };
    auto all = [](const std::string& properties)
    { return "<INSTANCE CLASSNAME=\"T_All\">" + properties + "</INSTANCE>"; };
    // The rows give no expected result: what DecodeWhole answers is the expectation, in result
    // code, message and object. They cover failures of names, ranges and shapes, and also odd
    // input such as a property name in the wrong case, a stray child inside a value, and two
    // values for one property.
    const Row rows[] = {
        {"unknown class",
         "<INSTANCE CLASSNAME=\"T_None\"><PROPERTY NAME=\"Id\"><VALUE>k</VALUE></PROPERTY></INSTANCE>"},
        {"no class name", "<INSTANCE><PROPERTY NAME=\"Id\"><VALUE>k</VALUE></PROPERTY></INSTANCE>"},
        {"unknown property", all("<PROPERTY NAME=\"Nope\" TYPE=\"string\"><VALUE>x</VALUE></PROPERTY>")},
        {"unnamed property", all("<PROPERTY TYPE=\"string\"><VALUE>x</VALUE></PROPERTY>")},
        {"out of range", all("<PROPERTY NAME=\"U8\" TYPE=\"uint8\"><VALUE>256</VALUE></PROPERTY>")},
        {"not a number", all("<PROPERTY NAME=\"S32\"><VALUE>12x</VALUE></PROPERTY>")},
        {"scalar as array",
         all("<PROPERTY NAME=\"S\"><VALUE.ARRAY><VALUE>a</VALUE></VALUE.ARRAY></PROPERTY>")},
        {"array as scalar", all("<PROPERTY.ARRAY NAME=\"SA\"><VALUE>a</VALUE></PROPERTY.ARRAY>")},
        {"null in array",
         all("<PROPERTY.ARRAY "
             "NAME=\"SA\"><VALUE.ARRAY><VALUE>a</VALUE><VALUE.NULL/></VALUE.ARRAY></PROPERTY.ARRAY>")},
        {"empty reference", all("<PROPERTY.REFERENCE NAME=\"R\"><VALUE.REFERENCE/></PROPERTY.REFERENCE>")},
        {"embedded not an instance", all("<PROPERTY NAME=\"E\"><VALUE>&lt;NOT/&gt;</VALUE></PROPERTY>")},
        {"qualifiers, case, order, nulls",
         all("<PROPERTY NAME=\"u32\" TYPE=\"uint32\"><QUALIFIER NAME=\"Key\" "
             "TYPE=\"boolean\"><VALUE>true</VALUE>"
             "</QUALIFIER><VALUE>5</VALUE></PROPERTY><PROPERTY NAME=\"B\"><VALUE>true</VALUE></PROPERTY>"
             "<PROPERTY NAME=\"S\"><VALUE.NULL/></PROPERTY><PROPERTY NAME=\"Id\"/>"
             "<PROPERTY NAME=\"C\"><VALUE>x<X>inner</X>y</VALUE></PROPERTY>")},
        {"the last value wins", all("<PROPERTY NAME=\"S\"><VALUE>a</VALUE><VALUE>b</VALUE></PROPERTY>")},
        {"reference by path",
         all("<PROPERTY.REFERENCE NAME=\"R\"><VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"T_Target\">"
             "<KEYBINDING NAME=\"Name\"><KEYVALUE>a</KEYVALUE></KEYBINDING><KEYBINDING NAME=\"Num\">"
             "<KEYVALUE VALUETYPE=\"numeric\">3</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>"
             "</PROPERTY.REFERENCE>")},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Decoded whole = DecodeWhole(row.instance);
        std::vector<Decoded> straight = DecodeStraight("<VALUE.OBJECTWITHPATH><INSTANCEPATH/>" +
                                                       row.instance + "</VALUE.OBJECTWITHPATH>" + good);
        // A failed instance is still reported, so two answers are due; ASSERT keeps the indexes
        // below in range.
        ASSERT_EQ(straight.size(), 2u);
        EXPECT_EQ(straight[0].hr, whole.hr);
        EXPECT_EQ(VynToUtf8(straight[0].why), VynToUtf8(whole.why));
        EXPECT_EQ(VynObjectToMof(straight[0].object), VynObjectToMof(whole.object));
        EXPECT_EQ(straight[1].hr, S_OK);
        EXPECT_EQ(VynObjectToMof(straight[1].object), VynObjectToMof(DecodeWhole(good).object));
    }

    // Other items still come as elements; a false from the receiver stops.
    Reader r;
    std::vector<std::string> elements;
    r.StreamUnder("IRETURNVALUE",
                  [&](std::unique_ptr<Element> e)
                  {
                      elements.push_back(e->name);
                      return true;
                  });
    size_t instances = 0;
    // The count is raised before the comparison, so the first instance gives 1 < 2 and goes on,
    // the second gives false and stops. The third is never delivered.
    r.DecodeInstances(Schema(),
                      [&](HRESULT, CWomClassObject&&, const std::wstring&) { return ++instances < 2; });
    EXPECT_FALSE(r.Feed("<CIM><IRETURNVALUE><INSTANCENAME CLASSNAME=\"T_All\"/>" + good + good + good +
                        "</IRETURNVALUE></CIM>"));
    EXPECT_EQ(r.Error(), "stopped by the receiver");
    EXPECT_EQ(instances, 2u);
    // The INSTANCENAME stood before the instances and reached the element receiver; the instances
    // did not pass through it.
    EXPECT_EQ(elements, std::vector<std::string>{"INSTANCENAME"});
}

TEST(CimXmlRequest, DecodesCallsAndNamesEachFault)
{
    // Opens CIM without closing it, so each row that uses it must end with the closing tag.
    const std::string head = "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">";
    const std::string ns =
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"vyn2\"/></LOCALNAMESPACEPATH>";
    struct Row
    {
        const char* name;
        std::string body;
        Request::Fault fault;
    };
    // The first row is used again after the loop and must stay first. Each bad row must be told
    // apart by its own fault: a wrong protocol version and a MULTIREQ are well-formed requests
    // with answers of their own, not merely invalid ones.
    const Row rows[] = {
        {"intrinsic",
         head + "<MESSAGE ID=\"7\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"GetClass\">" + ns +
             "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME "
             "NAME=\"Ruva_VLAN\"/></IPARAMVALUE></IMETHODCALL></SIMPLEREQ>"
             "</MESSAGE></CIM>",
         Request::Fault::None},
        {"not xml", "<CIM><MESSAGE>", Request::Fault::NotWellFormed},
        {"not cim", "<HTML/>", Request::Fault::NotValid},
        {"no namespace",
         head + "<MESSAGE ID=\"7\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL "
                "NAME=\"GetClass\"/></SIMPLEREQ>"
                "</MESSAGE></CIM>",
         Request::Fault::NotValid},
        {"version", head + "<MESSAGE ID=\"7\" PROTOCOLVERSION=\"2.0\"><SIMPLEREQ/></MESSAGE></CIM>",
         Request::Fault::UnsupportedVersion},
        {"multi", head + "<MESSAGE ID=\"7\" PROTOCOLVERSION=\"1.0\"><MULTIREQ/></MESSAGE></CIM>",
         Request::Fault::MultipleRequests},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Request r;
        std::string why;
        EXPECT_EQ(DecodeRequest(row.body, Limits{}, r, &why), row.fault) << why;
    }
    Request r;
    ASSERT_EQ(DecodeRequest(rows[0].body, Limits{}, r, nullptr), Request::Fault::None);
    EXPECT_EQ(r.messageId, "7");
    EXPECT_EQ(r.method, "GetClass");
    // The two NAMESPACE elements are joined with a slash in document order.
    EXPECT_EQ(r.nameSpace, L"root/vyn2");
    // The document spells it ClassName; a lookup in lower case must find it too.
    ASSERT_TRUE(r.Param("classname"));
    EXPECT_EQ(ClassNameOf(*r.Param("ClassName")), L"Ruva_VLAN");
}

namespace
{

// What a reader hands on and answers: each item in order (elements by
// name, instances as MOF or their failure), then the outcome.
struct Outcome
{
    std::vector<std::string> items;
    // Starts true so that the feeding loop can begin, and turns false with the first piece the
    // reader refuses.
    bool fed = true;
    bool finished = false;
    std::string error;
};

// Runs one document through a reader and records all that comes out. The document is fed in pieces
// of the given number of bytes; threads and segment go to DecodeInParallel, and stopAfter counts
// elements and instances together.
Outcome DecodeAll(const std::string& doc, unsigned threads, size_t piece, size_t segment,
                  size_t stopAfter = SIZE_MAX)
{
    Limits limits;
    limits.maxBytes = limits.maxElements = SIZE_MAX;
    // The depth limit stays in force while size and element count are lifted, so the row nested
    // too deeply can still fail.
    limits.maxDepth = 10;
    Outcome out;
    Reader r(limits);
    r.StreamUnder("IRETURNVALUE",
                  [&](std::unique_ptr<Element> e)
                  {
                      out.items.push_back("element " + e->name);
                      // Both receivers append to the same list, which records the order between
                      // elements and instances. With stopAfter = 33 the 33rd item is still
                      // recorded and then answered with false.
                      return out.items.size() < stopAfter;
                  });
    r.DecodeInstances(Schema(),
                      [&](HRESULT hr, CWomClassObject&& o, const std::wstring& why)
                      {
                          out.items.push_back(SUCCEEDED(hr) ? VynToUtf8(VynObjectToMof(o))
                                                            : std::to_string(hr) + " " + VynToUtf8(why));
                          return out.items.size() < stopAfter;
                      });
    r.DecodeInParallel(threads, segment);
    for (size_t at = 0; at < doc.size() && out.fed; at += piece)
        out.fed = r.Feed(std::string_view(doc).substr(at, piece));
    // Finish is called only if every piece was accepted; after a refusal the outcome is already
    // settled.
    out.finished = out.fed && r.Finish();
    out.error = r.Error();
    return out;
}

} // namespace

// Cut at its items and decoded on threads, an answer comes out as decoded
// here: the same objects in the same order, the same outcome and error text,
// whatever cannot be cut safely and wherever the input goes wrong.
TEST(CimXmlReader, DecodesInParallelAsInSequence)
{
    // One numbered item with its path and instance. The number recurs in the key and in two
    // properties, so a lost, doubled or swapped item shows, and the line breaks and the escaped />
    // give a scan for tags something to trip over.
    auto item = [](int i)
    {
        return "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"T_All\"><KEYBINDING NAME=\"Id\"><KEYVALUE>k" +
               std::to_string(i) +
               "</KEYVALUE></KEYBINDING></INSTANCENAME>\n<INSTANCE CLASSNAME=\"T_All\"><PROPERTY NAME=\"Id\" "
               "TYPE=\"string\"><VALUE>k" +
               std::to_string(i) + "</VALUE></PROPERTY><PROPERTY NAME=\"S\" TYPE=\"string\"><VALUE>a&amp;b " +
               std::to_string(i) + " /&gt;</VALUE></PROPERTY><PROPERTY NAME=\"U32\"><VALUE>" +
               std::to_string(i) + "</VALUE></PROPERTY></INSTANCE></VALUE.NAMEDINSTANCE>\r\n";
    };
    auto items = [&](int from, int to)
    {
        std::string s;
        for (int i = from; i < to; ++i)
            s += item(i);
        return s;
    };
    // Wraps the items in a full response. The prolog goes between the XML declaration and CIM,
    // where a comment or a document type may stand.
    auto doc = [](const std::string& inner, const std::string& prolog = "")
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + prolog +
               "<CIM><MESSAGE><SIMPLERSP><IMETHODRESPONSE NAME=\"E\">\n<IRETURNVALUE>\n" + inner +
               "</IRETURNVALUE>\n</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n";
    };
    // Five elements of doc already enclose the item, which is the sixth level; A to E reach level
    // 11, one more than the limit of 10 set in DecodeAll. An ordinary item goes down to level 9
    // only.
    const std::string deep = "<VALUE.NAMEDINSTANCE><A><B><C><D><E/></D></C></B></A></VALUE.NAMEDINSTANCE>";
    struct Row
    {
        const char* name;
        std::string doc;
        size_t stopAfter = SIZE_MAX;
    };
    // Besides plain lists, the rows hold what can mislead a search for item boundaries: a > inside
    // quotes, tags inside comments and CDATA, text and instructions between items. Others go wrong
    // late, after 30 or 40 good items, so that the items before the fault must still be delivered
    // first.
    const Row rows[] = {
        {"many items", doc(items(0, 60))},
        {"other items among them",
         doc(items(0, 20) + "<INSTANCENAME CLASSNAME=\"T_All\"/><CLASSNAME NAME='x>y'/>" + items(20, 40))},
        {"a failing instance",
         doc(items(0, 20) + "<INSTANCE CLASSNAME=\"T_None\"/>" +
             "<INSTANCE CLASSNAME=\"T_All\"><PROPERTY NAME=\"U8\"><VALUE>300</VALUE></PROPERTY></INSTANCE>" +
             items(20, 30))},
        {"the receiver stops", doc(items(0, 60)), 33},
        {"a comment", doc(items(0, 20) + "<!-- <VALUE.NAMEDINSTANCE> -->" + items(20, 40))},
        {"CDATA in a value",
         doc(items(0, 20) +
             "<INSTANCE CLASSNAME=\"T_All\"><PROPERTY NAME=\"S\"><VALUE><![CDATA[<x>]]></VALUE></PROPERTY>"
             "</INSTANCE>" +
             items(20, 40))},
        {"a processing instruction", doc(items(0, 20) + "<?pi x?>" + items(20, 40))},
        {"text between items", doc(items(0, 20) + "stray" + items(20, 40))},
        {"the streaming point named in a comment first", doc(items(0, 30), "<!-- <IRETURNVALUE> -->")},
        {"a document type", doc(items(0, 30), "<!DOCTYPE CIM [<!ENTITY e \"x\">]>")},
        {"a mismatched tag late",
         doc(items(0, 40) + "<INSTANCE CLASSNAME=\"T_All\"></INSTANCEX>" + items(0, 5))},
        {"an undefined entity", doc(items(0, 40) + "<INSTANCE CLASSNAME=\"T_All\">&nope;</INSTANCE>")},
        {"bad UTF-8", doc(items(0, 40) + "<INSTANCE CLASSNAME=\"T_All\">\xff</INSTANCE>" + items(0, 5))},
        {"nested too deeply", doc(items(0, 40) + deep + items(0, 5))},
        {"an item left open", doc(items(0, 40) + "<VALUE.NAMEDINSTANCE>")},
        {"cut off in an item", doc(items(0, 40)).substr(0, doc(items(0, 40)).size() / 2)},
        {"broken after the items", doc(items(0, 30)) + "<extra/>"},
        {"a quote in an end tag", doc(items(0, 30) + "<INSTANCE CLASSNAME=\"T_All\"></INSTANCE '>'>")},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The reference run uses one thread and gets the whole document in one piece.
        const Outcome sequential = DecodeAll(row.doc, 1, row.doc.size(), 1, row.stopAfter);
        // Each document must yield at least one item, except the one with a document type, which
        // is refused before any. This keeps the comparisons below from passing on two empty lists.
        EXPECT_EQ(sequential.items.empty(), row.doc.find("DOCTYPE") != std::string::npos);
        // Nine combinations for each row: pieces of 1 byte, of 97 and of the whole document, each
        // with three segment sizes. The largest, 1048576, exceeds the length of all these
        // documents, while 1 is the smallest possible.
        for (size_t piece : {size_t{1}, size_t{97}, row.doc.size()})
            for (size_t segment : {size_t{1}, size_t{700}, size_t{1} << 20})
            {
                SCOPED_TRACE("piece " + std::to_string(piece) + ", segment " + std::to_string(segment));
                const Outcome parallel = DecodeAll(row.doc, 3, piece, segment, row.stopAfter);
                // The items are compared as a whole list, so their order and the point where
                // delivery ends must match, also when the document fails partway.
                EXPECT_EQ(parallel.items, sequential.items);
                EXPECT_EQ(parallel.fed, sequential.fed);
                EXPECT_EQ(parallel.finished, sequential.finished);
                EXPECT_EQ(parallel.error, sequential.error);
            }
    }
}
