// The CIM-XML writer: escaping, values, instances, paths, classes, errors.
#include <wbem/VynCimXml.h>

#include <agent/VynAgentErrors.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vynwbem
{
namespace
{

// The most one character can become: "&quot;".
constexpr size_t kMaxEscaped = 6;

// Characters that go into text and attribute values as they are.
constexpr auto kPlain = []
{
    std::array<bool, 128> t{};
    // Controls and DEL stay false along with the five markup characters, so they take the slow
    // path. There TAB, CR and LF become references, the other controls are replaced, and DEL goes
    // out unchanged because XmlChar accepts it.
    for (int c = 0x20; c < 0x7F; ++c)
        t[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    return t;
}();

// Does no bounds check. The caller must have reserved the room, and continues writing at the
// returned position.
char* Put(char* p, std::string_view s)
{
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// XML 1.0 carries these; the rest are replaced.
bool XmlChar(char32_t c)
{
    // The gaps in these ranges are the surrogates 0xD800 to 0xDFFF, 0xFFFE and 0xFFFF, the
    // controls below 0x20 other than the three named, and anything above 0x10FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Everything but a plain ASCII character; ASCII controls other than TAB, CR
// and LF are replaced.
char* PutEscapedChar(char* p, char32_t c)
{
    switch (c)
    {
    case '&':
        return Put(p, "&amp;");
    case '<':
        return Put(p, "&lt;");
    case '>':
        return Put(p, "&gt;");
    case '"':
        return Put(p, "&quot;");
    case '\'':
        return Put(p, "&apos;");
    // As references, so that neither attribute normalisation nor line-end
    // handling changes them.
    case '\r':
        return Put(p, "&#13;");
    case '\n':
        return Put(p, "&#10;");
    case '\t':
        return Put(p, "&#9;");
    default:
        // The replacement character takes three bytes in UTF-8 and the longest valid character
        // four, so both stay within kMaxEscaped.
        return VynPutUtf8(p, XmlChar(c) ? c : 0xFFFD);
    }
}

char* PutEscapedOne(char* p, wchar_t wc)
{
    // Where wchar_t is signed, a negative value becomes a very large one here. It then fails the
    // range test instead of indexing before the table, and ends as the replacement character.
    const auto c = static_cast<char32_t>(wc);
    if (c < 0x80 && kPlain[c])
    {
        *p = static_cast<char>(c);
        return p + 1;
    }
    return PutEscapedChar(p, c);
}

#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
// Eight characters that all go as they are, narrowed to eight bytes at once;
// false (nothing written) when one of them needs more.
[[gnu::always_inline]] inline bool PutPlain8(char* p, const wchar_t* s)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    // To 16 bits, saturated: what is beyond 0x7FFF (or negative) stays outside 0x20-0x7E.
    const __m128i x = _mm_packs_epi32(a, b);
    // Both comparisons exclude their bound, so a lane is set exactly for 0x20 to 0x7E. Setting one
    // bit lets a single comparison find two characters: 0x26|1 and 0x27|1 are both 0x27, 0x3C|2
    // and 0x3E|2 are both 0x3E, and no other value gives these results.
    const __m128i in =
        _mm_and_si128(_mm_cmpgt_epi16(x, _mm_set1_epi16(0x1F)), _mm_cmplt_epi16(x, _mm_set1_epi16(0x7F)));
    // & and ' are 0x26 and 0x27, < and > 0x3C and 0x3E, " 0x22.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_or_si128(x, _mm_set1_epi16(1)), _mm_set1_epi16(0x27)),
                                  _mm_cmpeq_epi16(_mm_or_si128(x, _mm_set1_epi16(2)), _mm_set1_epi16(0x3E))),
                     _mm_cmpeq_epi16(x, _mm_set1_epi16(0x22)));
    // The mask has two bits for each 16-bit lane, so 0xFFFF means that all eight characters are in
    // range and none is special.
    if (_mm_movemask_epi8(_mm_andnot_si128(special, in)) != 0xFFFF)
        return false;
    // Packing x with itself leaves the eight characters in the low half, and only that half is
    // stored, so exactly eight bytes are written. Saturation cannot alter them, since each is
    // below 0x7F by now.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(x, x));
    return true;
}
#endif

// Into room for kMaxEscaped bytes a character.
char* PutEscaped(char* p, std::wstring_view text)
{
    const wchar_t* s = text.data();
    const wchar_t* const end = s + text.size();
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
    // Most text is plain ASCII: eight characters at a time.
    for (; end - s >= 8; s += 8)
    {
        // One special character sends its whole group of eight through the slow path; the next
        // group tries the fast one again.
        if (PutPlain8(p, s))
            p += 8;
        else
            for (int i = 0; i < 8; ++i)
                p = PutEscapedOne(p, s[i]);
    }
#endif
    // Takes the last zero to seven characters, or the entire text where the vector path is not
    // compiled in.
    for (; s != end; ++s)
        p = PutEscapedOne(p, *s);
    return p;
}

// UTF-8 passes through; only the ASCII specials and controls change.
char* PutEscaped(char* p, std::string_view utf8)
{
    for (char ch : utf8)
    {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. Testing
        // for them first also guards kPlain, which has only 128 entries.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || kPlain[c])
            *p++ = ch;
        else
            p = PutEscapedChar(p, c);
    }
    return p;
}

// Ten characters and the terminator, so 16 bytes suffice. 5 becomes "0x00000005".
std::string Hex32(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The longest a number or boolean becomes.
constexpr size_t kMaxNumber = 40;

// The caller must provide kMaxNumber bytes. A 64-bit integer needs at most 20 characters, and a
// double with 17 digits, sign and exponent at most 24.
char* PutNumber(char* p, const CVynWmiPropertyDef& def, const CVynWmiValue& v)
{
    using K = CVynWmiValue::Kind;
    switch (v.GetKind())
    {
    case K::Bool:
        return v.AsBool() ? Put(p, "TRUE") : Put(p, "FALSE");
    case K::Int:
        return std::to_chars(p, p + kMaxNumber, v.AsInt()).ptr;
    case K::UInt:
        return std::to_chars(p, p + kMaxNumber, v.AsUInt()).ptr;
    case K::Real:
        // Nine significant digits bring a float back unchanged and seventeen a double. snprintf
        // also writes a terminator, but its result does not count it, so the next write lands on
        // top of it.
        return p +
               std::snprintf(p, kMaxNumber, def.type == VynCimType::Real32 ? "%.9g" : "%.17g", v.AsReal());
    default:
        return p;
    }
}

// A number or boolean as CIM-XML writes it; nothing for other kinds.
void WriteNumber(XmlWriter& w, const CVynWmiPropertyDef& def, const CVynWmiValue& v)
{
    // The pattern used throughout: Room yields the write position with at least that many bytes
    // behind it, and Commit takes the new end. A kind that PutNumber does not know returns the
    // same position, so nothing is added.
    w.Commit(PutNumber(w.Room(kMaxNumber), def, v));
}

bool Listed(const std::vector<std::wstring>* list, const std::wstring& name)
{
    // No list means no filter, whereas a list that is present but empty lets nothing through.
    if (list == nullptr)
        return true;
    return std::any_of(list->begin(), list->end(),
                       [&](const std::wstring& n) { return VynNameIEquals(n, name); });
}

const std::string& TypeName(VynCimType type)
{
    // Converted once, on first use, and kept for the life of the program, so views of these
    // strings such as TypeAttr's stay valid. The array is sized by Object, which therefore has to
    // remain the highest value of the enumeration.
    static const auto names = []
    {
        std::array<std::string, static_cast<size_t>(VynCimType::Object) + 1> n;
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = VynToUtf8(VynCimTypeName(static_cast<VynCimType>(i)));
        return n;
    }();
    return names[static_cast<size_t>(type)];
}

std::string_view TypeAttr(const CVynWmiPropertyDef& def)
{
    // An embedded instance travels as escaped text inside VALUE, so its declared type is string;
    // the EmbeddedObject attribute written beside it tells the reader what the text holds.
    if (def.IsEmbedded())
        return "string";
    return TypeName(def.type);
}

std::string EncodeEmbedded(const CVynWmiValue& v)
{
    StringOutput text;
    // A separate writer collects the whole instance, which the caller then escapes as ordinary
    // text. Nesting escapes again at each level: "<" is "&lt;" one level deep and "&amp;lt;" at
    // two.
    XmlWriter inner(text, SIZE_MAX);
    WriteInstance(inner, VynObjectFromValue(v));
    inner.Flush();
    return text.text;
}

void WriteScalar(XmlWriter& w, const CVynWmiPropertyDef& def, const CVynWmiValue& v)
{
    // An explicit element keeps a null inside an array from shifting the entries after it. A null
    // property as a whole does not come here, because WriteValue returns first.
    if (v.IsNull())
    {
        w.Start("VALUE.NULL");
        w.Empty();
        return;
    }
    w.Raw("<VALUE>");
    // Decided by the definition before the value's kind is considered, since an embedded object
    // has to be turned into XML text first.
    if (def.IsEmbedded())
        w.Text(std::string_view(EncodeEmbedded(v)));
    else if (v.GetKind() == CVynWmiValue::Kind::String)
        w.Text(std::wstring_view(v.AsString()));
    else
        WriteNumber(w, def, v); // numbers and booleans need no escaping
    w.End("VALUE");
}

void WriteQualifierValue(XmlWriter& w, const CVynWmiValue& v)
{
    // A qualifier has no property definition, but WriteScalar asks one about embedding and about
    // the precision of a real number. A default definition answers for it.
    CVynWmiPropertyDef plain;
    if (v.GetKind() == CVynWmiValue::Kind::Array)
    {
        w.Open("VALUE.ARRAY");
        for (const CVynWmiValue& e : v.AsArray())
            WriteScalar(w, plain, e);
        w.End("VALUE.ARRAY");
    }
    else
        WriteScalar(w, plain, v);
}

const char* QualifierType(const CVynWmiValue& v)
{
    const CVynWmiValue* e = &v;
    if (v.GetKind() == CVynWmiValue::Kind::Array)
    {
        // An array is typed by its first element, so an empty one has nothing to go by and is
        // declared as string. A null value ends up as string as well.
        if (v.AsArray().empty())
            return "string";
        e = &v.AsArray().front();
    }
    switch (e->GetKind())
    {
    case CVynWmiValue::Kind::Bool:
        return "boolean";
    case CVynWmiValue::Kind::Int:
        return "sint32";
    case CVynWmiValue::Kind::UInt:
        return "uint32";
    case CVynWmiValue::Kind::Real:
        return "real64";
    default:
        return "string";
    }
}

// Each qualifier with its type and flavors as the schema declares them; a
// qualifier declared Restricted is not passed on to subclasses. Without a
// declaration the type comes from the value and the flavors are the defaults.
void WriteQualifiers(XmlWriter& w, const std::vector<CVynWmiQualifier>& qualifiers, bool propagated,
                     const CVynWmiSchema* schema)
{
    for (const CVynWmiQualifier& q : qualifiers)
    {
        const CVynWmiQualifierDecl* decl = schema ? schema->FindQualifierDecl(q.name) : nullptr;
        // Needs the declaration to decide: an inherited qualifier that the schema does not declare
        // is still written.
        if (propagated && decl && !decl->toSubclass)
            continue;
        w.Start("QUALIFIER");
        w.Attr("NAME", q.name);
        w.Attr("TYPE",
               decl ? std::string_view(TypeName(decl->type)) : std::string_view(QualifierType(q.value)));
        if (propagated)
            w.Attr("PROPAGATED", "true");
        if (decl)
        {
            w.Attr("OVERRIDABLE", decl->overridable ? "true" : "false");
            w.Attr("TOSUBCLASS", decl->toSubclass ? "true" : "false");
            w.Attr("TRANSLATABLE", decl->translatable ? "true" : "false");
        }
        w.Close();
        WriteQualifierValue(w, q.value);
        w.End("QUALIFIER");
    }
}

// Supplies both the start and the end tag, which keeps the two matching. Reference is tested
// before the array flag and so wins over it.
const char* PropertyElement(const CVynWmiPropertyDef& def)
{
    if (def.type == VynCimType::Reference)
        return "PROPERTY.REFERENCE";
    return def.isArray ? "PROPERTY.ARRAY" : "PROPERTY";
}

void WritePropertyStart(XmlWriter& w, const CVynWmiPropertyDef& def, const CVynWmiClassDef* owner,
                        bool classOrigin)
{
    w.Start(PropertyElement(def));
    w.Attr("NAME", def.name);
    if (def.type == VynCimType::Reference)
    {
        if (!def.refClass.empty())
            w.Attr("REFERENCECLASS", def.refClass);
    }
    else
        w.Attr("TYPE", TypeAttr(def));
    if (def.IsEmbedded())
        w.Attr("EmbeddedObject", "instance");
    // PROPAGATED depends on the class origin being asked for. With it, a property whose origin is
    // a superclass names that class and is marked as inherited; one declared by owner itself gets
    // CLASSORIGIN alone.
    if (classOrigin && def.origin != nullptr)
    {
        w.Attr("CLASSORIGIN", def.origin->GetName());
        if (owner != nullptr && def.origin != owner)
            w.Attr("PROPAGATED", "true");
    }
    // Ends only the start tag. Qualifiers and the value follow from the caller, which also writes
    // the end tag.
    w.Close();
}

void WriteKeyValue(XmlWriter& w, const KeyRef& key, const CVynWmiPropertyDef* def,
                   const CVynWmiSchema* schema)
{
    const VARIANT& v = key.m_vValue;
    // A reference key is a path inside a path, and WritePath comes back to this function for the
    // keys of the inner one. Without a definition from the schema the key cannot be recognised as
    // a reference and goes out as a string.
    if (v.vt == VT_BSTR && def != nullptr && def->type == VynCimType::Reference)
    {
        w.Open("VALUE.REFERENCE");
        WritePath(w, v.bstrVal ? v.bstrVal : L"", schema);
        w.End("VALUE.REFERENCE");
        return;
    }
    w.Start("KEYVALUE");
    if (v.vt == VT_BOOL)
    {
        w.Attr("VALUETYPE", "boolean");
        w.Close();
        w.Raw(v.boolVal ? "TRUE" : "FALSE");
    }
    else if (v.vt == VT_I8)
    {
        w.Attr("VALUETYPE", "numeric");
        // The exact type is known only through the schema; without it the reader gets just
        // "numeric".
        if (def != nullptr)
            w.Attr("TYPE", TypeAttr(*def));
        w.Close();
        char* p = w.Room(24);
        w.Commit(std::to_chars(p, p + 24, static_cast<std::int64_t>(v.llVal)).ptr);
    }
    else
    {
        // Some clients need the type spelled out on string keys.
        w.Attr("VALUETYPE", "string");
        w.Attr("TYPE", "string");
        w.Close();
        w.Text(std::wstring_view(v.bstrVal ? v.bstrVal : L""));
    }
    w.End("KEYVALUE");
}

void WriteInstanceNameOf(XmlWriter& w, CVynWmiAutoParsedObjectPath& p, const CVynWmiSchema* schema)
{
    // A missing schema or an unknown class is no failure. The keys are then written from their
    // VARIANT types alone.
    const CVynWmiClassDef* cls = schema ? schema->FindClass(p.GetClassName()) : nullptr;
    w.Start("INSTANCENAME");
    w.Attr("CLASSNAME", std::wstring_view(p.GetClassName()));
    w.Close();
    for (size_t i = 0; i < p.GetKeyCount(); ++i)
    {
        KeyRef* key = p.GetKeyAt(i);
        const wchar_t* name = key->m_pName ? static_cast<const wchar_t*>(key->m_pName) : L"";
        const CVynWmiPropertyDef* def = cls && *name ? cls->FindProperty(name) : nullptr;
        // A path such as Class="x" gives its single key no name. KEYVALUE then stands directly
        // inside INSTANCENAME, with no KEYBINDING around it.
        if (*name == 0)
        {
            WriteKeyValue(w, *key, def, schema);
            continue;
        }
        w.Start("KEYBINDING");
        w.Attr("NAME", std::wstring_view(name));
        w.Close();
        WriteKeyValue(w, *key, def, schema);
        w.End("KEYBINDING");
    }
    w.End("INSTANCENAME");
}

void WriteNamespacePath(XmlWriter& w, std::wstring_view host, std::wstring_view nameSpace)
{
    w.Open("NAMESPACEPATH");
    w.Open("HOST");
    w.Text(host);
    w.End("HOST");
    WriteLocalNamespace(w, nameSpace);
    w.End("NAMESPACEPATH");
}

} // namespace

void AppendEscaped(std::string& out, std::wstring_view text)
{
    const size_t at = out.size();
    // Grows to the worst case, writes in place and cuts back to what was used. For "a<b" that is
    // 18 bytes of room, 6 written as "a&lt;b", and the other 12 removed.
    out.resize(at + text.size() * kMaxEscaped);
    out.resize(static_cast<size_t>(PutEscaped(out.data() + at, text) - out.data()));
}

void AppendEscaped(std::string& out, std::string_view utf8)
{
    const size_t at = out.size();
    out.resize(at + utf8.size() * kMaxEscaped);
    out.resize(static_cast<size_t>(PutEscaped(out.data() + at, utf8) - out.data()));
}

XmlWriter::XmlWriter(Output& out, size_t flushAt) : m_out(out), m_flushAt(flushAt) {}

// Does not flush. Whoever creates a writer has to call Flush at the end, as Encoded and
// EncodeEmbedded do, or the last bytes never reach the output.
XmlWriter::~XmlWriter() = default;

// Moves the content to a larger block, so a pointer obtained from an earlier Room must not be used
// once this has run. Doubling keeps the number of copies low when many small pieces are added.
char* XmlWriter::Grow(size_t n)
{
    Block& b = m_block;
    // The first block holds what collects before a flush, so that it is not
    // copied on its way there.
    const size_t first = m_flushAt <= (4u << 20) ? m_flushAt + m_flushAt / 4 : 0;
    const size_t cap = std::max({b.capacity * 2, b.size + n, first, size_t{4096}});
    std::unique_ptr<char[]> grown(new char[cap]); // not zeroed: every byte is written before it is read
    if (b.size)
        std::memcpy(grown.get(), b.data.get(), b.size);
    b.data = std::move(grown);
    b.capacity = cap;
    return b.data.get() + b.size;
}

// Leaves the tag unfinished so that Attr can follow. Close or Empty has to complete it before any
// content is written.
void XmlWriter::Start(std::string_view tag)
{
    char* p = Room(tag.size() + 1);
    *p++ = '<';
    Commit(Put(p, tag));
}

void XmlWriter::Open(std::string_view tag)
{
    char* p = Room(tag.size() + 2);
    *p++ = '<';
    p = Put(p, tag);
    *p++ = '>';
    Commit(p);
}

void XmlWriter::Attr(std::string_view name, std::string_view utf8)
{
    // The four extra bytes are the space, the equals sign and the two quotes. Reserving for the
    // worst case once means that the copying needs no further checks.
    char* p = Room(name.size() + 4 + utf8.size() * kMaxEscaped);
    *p++ = ' ';
    p = Put(p, name);
    p = Put(p, "=\"");
    p = PutEscaped(p, utf8);
    *p++ = '"';
    Commit(p);
}

void XmlWriter::Attr(std::string_view name, std::wstring_view text)
{
    char* p = Room(name.size() + 4 + text.size() * kMaxEscaped);
    *p++ = ' ';
    p = Put(p, name);
    p = Put(p, "=\"");
    p = PutEscaped(p, text);
    *p++ = '"';
    Commit(p);
}

void XmlWriter::End(std::string_view tag)
{
    char* p = Room(tag.size() + 3);
    p = Put(p, "</");
    p = Put(p, tag);
    *p++ = '>';
    Commit(p);
    // Comes after Commit, when no pointer from Room is in use any more. Output is thus considered
    // for handing over at the end of an element.
    MaybeFlush();
}

void XmlWriter::Text(std::wstring_view text)
{
    Commit(PutEscaped(Room(text.size() * kMaxEscaped), text));
}

void XmlWriter::Text(std::string_view utf8)
{
    Commit(PutEscaped(Room(utf8.size() * kMaxEscaped), utf8));
}

// Takes finished markup as it is. Anything that may contain special characters belongs in Text or
// Attr.
void XmlWriter::Raw(std::string_view bytes)
{
    Commit(Put(Room(bytes.size()), bytes));
}

void XmlWriter::Flush()
{
    // Calling this with nothing collected does nothing, so the output never receives an empty
    // block from here.
    if (m_block.size != 0)
        m_out.Hand(m_block);
}

// ---------------------------------------------------------------------------

void WriteValue(XmlWriter& w, const CVynWmiPropertyDef& def, const CVynWmiValue& value)
{
    // Writing nothing is how null is expressed: the caller's PROPERTY element stays without a
    // VALUE, which differs from an empty string's empty VALUE.
    if (value.IsNull())
        return;
    if (def.type == VynCimType::Reference && !def.isArray)
    {
        w.Open("VALUE.REFERENCE");
        // The schema comes from the class that declared the property; without an origin the path's
        // keys are written untyped. A value that is not a string becomes an empty path, which
        // leaves VALUE.REFERENCE empty.
        const CVynWmiSchema* schema = def.origin ? def.origin->GetSchema() : nullptr;
        WritePath(w, value.GetKind() == CVynWmiValue::Kind::String ? value.AsString() : std::wstring(),
                  schema);
        w.End("VALUE.REFERENCE");
        return;
    }
    if (def.isArray && value.GetKind() == CVynWmiValue::Kind::Array)
    {
        w.Open("VALUE.ARRAY");
        for (const CVynWmiValue& e : value.AsArray())
            WriteScalar(w, def, e);
        w.End("VALUE.ARRAY");
        return;
    }
    WriteScalar(w, def, value);
}

// What a class's instances share, encoded once per writer: every tag that
// does not depend on a value.
struct XmlWriter::ClassTags
{
    // Bytes that are copied in 16-byte pieces, so kept with that much to
    // spare after them (a copy may also write that far past its end).
    struct Tag
    {
        // PutTag copies in whole steps of 16, so a tag of 20 bytes reads and writes 32, 12 beyond
        // its end. The excess is at most 15 bytes.
        static constexpr size_t kSlack = 16;
        Tag() = default;
        explicit Tag(std::string text) : size(text.size()), bytes(std::move(text))
        {
            bytes.resize(size + kSlack);
        }
        // The length without the spare bytes. It must stay declared before bytes: members are
        // initialised in this order, and the constructor reads text's size before moving text
        // away.
        size_t size = 0;
        std::string bytes;
    };
    struct Property
    {
        std::string open;  // the property's start tag and its qualifiers
        std::string close; // its end tag
        // A scalar of text, number or boolean: open and close around VALUE,
        // so that such a value costs two copies and its own bytes.
        bool plain = false;
        Tag valueOpen, valueClose;
        // For keys: KEYBINDING's start tag, and with KEYVALUE's after it
        // for a text (or null) value and for any other.
        std::string keyBinding;
        Tag keyText, keyOther;
    };
    // Together with the two flags this is the key of the cache, compared by address. The class
    // definition must therefore live at least as long as the writer that holds these tags.
    const CVynWmiClassDef* cls;
    bool classOrigin;
    bool qualifiers;
    std::string instanceOpen;         // INSTANCE's start tag and the class's qualifiers
    std::string nameOpen;             // INSTANCENAME's start tag
    std::vector<Property> properties; // by property index
};

namespace
{
// Runs the ordinary writing functions against a private writer, so that prepared tags are byte for
// byte what those functions would have produced directly.
std::string Encoded(const std::function<void(XmlWriter&)>& write)
{
    StringOutput text;
    XmlWriter w(text, SIZE_MAX);
    write(w);
    w.Flush();
    return std::move(text.text);
}

using Tag = XmlWriter::ClassTags::Tag;

// Closes two elements at once, matching keyText and keyOther, which open both.
const Tag kKeyValueClose{"</KEYVALUE></KEYBINDING>"};

char* PutTag(char* p, const Tag& t)
{
#if defined(__SSE2__)
    // Writes up to 15 bytes past the tag, yet returns the true end, so whatever comes next
    // overwrites the excess. After the last tag the caller needs kSlack bytes of room.
    for (size_t i = 0; i < t.size; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.bytes.data() + i)));
    return p + t.size;
#else
    return Put(p, std::string_view(t.bytes.data(), t.size));
#endif
}

// Open, the value (text escaped, a number or boolean as it is), close; false
// (nothing written) for a value of another kind.
bool PutBetween(XmlWriter& w, const Tag& open, const CVynWmiPropertyDef& def, const CVynWmiValue& v,
                const Tag& close)
{
    using K = CVynWmiValue::Kind;
    const K kind = v.GetKind();
    if (kind == K::String)
    {
        const std::wstring& text = v.AsString();
        // One kSlack is enough for both tags: what the opening tag writes too far falls in the
        // space counted for the text and the closing tag. This works only because the pieces are
        // written front to back.
        char* p = w.Room(open.size + text.size() * kMaxEscaped + close.size + Tag::kSlack);
        p = PutEscaped(PutTag(p, open), text);
        w.Commit(PutTag(p, close));
        return true;
    }
    // Leans on the order of the enumeration, in which the number kinds and Bool must not come
    // after Real. The caller handles whatever is refused here.
    if (kind == K::Null || kind > K::Real)
        return false;
    char* p = w.Room(open.size + kMaxNumber + close.size + Tag::kSlack);
    p = PutNumber(PutTag(p, open), def, v);
    w.Commit(PutTag(p, close));
    return true;
}
} // namespace

const XmlWriter::ClassTags& XmlWriter::TagsOf(const CVynWmiClassDef& cls, bool classOrigin, bool qualifiers)
{
    // A plain search, as a writer usually meets few classes. A change of either flag leads to a
    // separate entry, because the prepared bytes differ.
    for (const auto& t : m_tags)
        if (t->cls == &cls && t->classOrigin == classOrigin && t->qualifiers == qualifiers)
            return *t;
    auto t = std::make_unique<ClassTags>(ClassTags{&cls, classOrigin, qualifiers, {}, {}, {}});
    t->instanceOpen = Encoded(
        [&](XmlWriter& w)
        {
            w.Start("INSTANCE");
            w.Attr("CLASSNAME", cls.GetName());
            w.Close();
            if (qualifiers)
                WriteQualifiers(w, cls.GetQualifiers(), false, cls.GetSchema());
        });
    t->nameOpen = Encoded(
        [&](XmlWriter& w)
        {
            w.Start("INSTANCENAME");
            w.Attr("CLASSNAME", cls.GetName());
            w.Close();
        });
    // Slots are filled by def.index, so the indexes of a class's properties have to be below their
    // count.
    t->properties.resize(cls.GetProperties().size());
    for (const CVynWmiPropertyDef& def : cls.GetProperties())
    {
        ClassTags::Property& p = t->properties[def.index];
        p.open = Encoded(
            [&](XmlWriter& w)
            {
                WritePropertyStart(w, def, &cls, classOrigin);
                if (qualifiers)
                    WriteQualifiers(w, def.qualifiers, false, cls.GetSchema());
            });
        p.close = Encoded([&](XmlWriter& w) { w.End(PropertyElement(def)); });
        // Arrays, references and embedded objects need more than a VALUE around their own bytes,
        // so they are left to WriteValue.
        p.plain = !def.isArray && def.type != VynCimType::Reference && !def.IsEmbedded();
        // For a string property Name without qualifiers this holds <PROPERTY NAME="Name"
        // TYPE="string"><VALUE>, and valueClose holds </VALUE></PROPERTY>.
        p.valueOpen = Tag(p.open + "<VALUE>");
        p.valueClose = Tag("</VALUE>" + p.close);
        p.keyBinding = Encoded(
            [&](XmlWriter& w)
            {
                w.Start("KEYBINDING");
                w.Attr("NAME", def.name);
                w.Close();
            });
        auto keyOpen = [&](std::string_view valueType)
        {
            return p.keyBinding + Encoded(
                                      [&](XmlWriter& w)
                                      {
                                          w.Start("KEYVALUE");
                                          w.Attr("VALUETYPE", valueType);
                                          w.Attr("TYPE", TypeAttr(def));
                                          w.Close();
                                      });
        };
        p.keyText = Tag(keyOpen("string"));
        // Chosen by the declared type, since the text is prepared before any value is known.
        p.keyOther = Tag(keyOpen(def.type == VynCimType::Boolean ? "boolean" : "numeric"));
    }
    m_tags.push_back(std::move(t));
    // The list holds pointers, so a reference returned earlier stays valid when the list grows. By
    // this time t itself has been moved from.
    return *m_tags.back();
}

void WriteInstance(XmlWriter& w, const CWomClassObject& instance, const InstanceOptions& o)
{
    const CVynWmiClassDef* cls = VynGetClassDef(instance);
    const CVynWmiValue* values = VynGetValueArray(instance);
    // An object without a class still yields a well-formed element, so that wrappers such as
    // VALUE.NAMEDINSTANCE do not end up without their instance.
    if (cls == nullptr || values == nullptr)
    {
        w.Raw("<INSTANCE CLASSNAME=\"\"></INSTANCE>");
        return;
    }
    const XmlWriter::ClassTags& tags = w.TagsOf(*cls, o.includeClassOrigin, o.includeQualifiers);
    w.Raw(tags.instanceOpen);
    for (const CVynWmiPropertyDef& def : cls->GetProperties())
    {
        if (!Listed(o.propertyList, def.name))
            continue;
        // Keeps only properties that the other class has too, as when subclass instances are to be
        // shown with a base class's properties. It applies on top of the property list.
        if (o.onlyOf && !o.onlyOf->FindProperty(def.name))
            continue;
        const XmlWriter::ClassTags::Property& t = tags.properties[def.index];
        const CVynWmiValue& value = values[def.index];
        // The usual case costs one reservation. A null or an unexpected kind is refused before
        // anything is written, so the general way below can start afresh; for a null it leaves
        // just the start and end tags.
        if (t.plain && PutBetween(w, t.valueOpen, def, value, t.valueClose))
            continue;
        w.Raw(t.open);
        WriteValue(w, def, value);
        w.Raw(t.close);
    }
    w.End("INSTANCE");
}

bool WritePath(XmlWriter& w, const std::wstring& path, const CVynWmiSchema* schema)
{
    CVynWmiAutoParsedObjectPath p;
    // On false nothing has been written, so a caller's surrounding element is simply empty.
    if (path.empty() || FAILED(p.Parse(path.c_str())))
        return false;
    const wchar_t* server = p.GetServer();
    const wchar_t* ns = p.GetNamespace();
    const bool hasNs = ns && *ns;
    // The form follows from what the path contains: \\srv\root\cimv2:C.K=1 becomes INSTANCEPATH,
    // \\.\root\cimv2:C.K=1 becomes LOCALINSTANCEPATH, and C.K=1 a bare INSTANCENAME. A server
    // without a namespace also ends in the last form.
    if (hasNs && server && *server && std::wstring_view(server) != L".")
    {
        w.Open("INSTANCEPATH");
        WriteNamespacePath(w, server, ns);
        WriteInstanceNameOf(w, p, schema);
        w.End("INSTANCEPATH");
    }
    else if (hasNs)
    {
        w.Open("LOCALINSTANCEPATH");
        WriteLocalNamespace(w, ns);
        WriteInstanceNameOf(w, p, schema);
        w.End("LOCALINSTANCEPATH");
    }
    else
        WriteInstanceNameOf(w, p, schema);
    return true;
}

void WriteInstanceName(XmlWriter& w, const CWomClassObject& instance)
{
    // From the key values themselves: no path text to build and parse again.
    const CVynWmiClassDef* cls = VynGetClassDef(instance);
    const CVynWmiValue* values = VynGetValueArray(instance);
    if (cls == nullptr || values == nullptr)
        return;
    // The name's tags do not depend on the two flags, so fixed values are passed. When
    // WriteInstance runs with other options, the class simply has a second entry in the cache.
    const XmlWriter::ClassTags& tags = w.TagsOf(*cls, false, false);
    w.Raw(tags.nameOpen);
    // k indexes the definitions, the tags and the values alike, which holds as long as a
    // property's index equals its position in GetProperties.
    for (size_t k : cls->GetKeysSorted())
    {
        const CVynWmiPropertyDef& def = cls->GetProperties()[k];
        const XmlWriter::ClassTags::Property& t = tags.properties[k];
        const CVynWmiValue& value = values[k];
        // A reference key has VALUE.REFERENCE in place of KEYVALUE, so only the KEYBINDING part of
        // the prepared tags fits.
        if (def.type == VynCimType::Reference)
        {
            w.Raw(t.keyBinding);
            w.Open("VALUE.REFERENCE");
            if (value.GetKind() == CVynWmiValue::Kind::String)
                WritePath(w, value.AsString(), cls->GetSchema());
            w.End("VALUE.REFERENCE");
            w.End("KEYBINDING");
            continue;
        }
        // Null takes the string form, because PutBetween refuses it and the result is an empty
        // KEYVALUE, which would not be a valid number.
        const bool text = value.GetKind() == CVynWmiValue::Kind::String || value.IsNull();
        const Tag& open = text ? t.keyText : t.keyOther;
        if (!PutBetween(w, open, def, value, kKeyValueClose))
        {
            // Null, or a kind a key does not take: no value.
            w.Raw(std::string_view(open.bytes.data(), open.size));
            // The length has to come from size: bytes also holds the kSlack NUL characters, which
            // must not get into the XML.
            w.Raw(std::string_view(kKeyValueClose.bytes.data(), kKeyValueClose.size));
        }
    }
    w.End("INSTANCENAME");
}

void WriteNamedInstance(XmlWriter& w, const CWomClassObject& instance, const InstanceOptions& options)
{
    w.Open("VALUE.NAMEDINSTANCE");
    WriteInstanceName(w, instance);
    WriteInstance(w, instance, options);
    w.End("VALUE.NAMEDINSTANCE");
}

void WriteObjectWithPath(XmlWriter& w, const CWomClassObject& instance, std::wstring_view host,
                         std::wstring_view nameSpace, const InstanceOptions& options)
{
    w.Open("VALUE.OBJECTWITHPATH");
    WriteInstancePath(w, instance, host, nameSpace);
    WriteInstance(w, instance, options);
    w.End("VALUE.OBJECTWITHPATH");
}

const std::string& XmlWriter::NamespacePath(std::wstring_view host, std::wstring_view nameSpace)
{
    // Remembers just the last pair, which serves a run of instances from one namespace. The
    // returned reference changes its content when another pair is asked for, so callers should
    // copy it at once, as WriteInstancePath does through Raw.
    if (m_namespacePath.empty() || host != m_host || nameSpace != m_nameSpace)
    {
        m_host = host;
        m_nameSpace = nameSpace;
        m_namespacePath = Encoded([&](XmlWriter& w) { WriteNamespacePath(w, host, nameSpace); });
    }
    return m_namespacePath;
}

void WriteInstancePath(XmlWriter& w, const CWomClassObject& instance, std::wstring_view host,
                       std::wstring_view nameSpace)
{
    w.Open("INSTANCEPATH");
    w.Raw(w.NamespacePath(host, nameSpace));
    WriteInstanceName(w, instance);
    w.End("INSTANCEPATH");
}

void WriteClass(XmlWriter& w, const CVynWmiClassDef& cls, const ClassOptions& o)
{
    w.Start("CLASS");
    w.Attr("NAME", cls.GetName());
    if (cls.GetSuperclass())
        w.Attr("SUPERCLASS", cls.GetSuperclass()->GetName());
    w.Close();
    if (o.includeQualifiers)
        WriteQualifiers(w, cls.GetQualifiers(), false, cls.GetSchema());
    for (const CVynWmiPropertyDef& p : cls.GetProperties())
    {
        // Compares addresses: a property counts as local when its origin is this very definition.
        // Methods are written regardless of this option and of the property list.
        if (o.localOnly && p.origin != &cls)
            continue;
        if (!Listed(o.propertyList, p.name))
            continue;
        WritePropertyStart(w, p, &cls, o.includeClassOrigin);
        // An inherited property passes true here, which drops its Restricted qualifiers and marks
        // the remaining ones PROPAGATED.
        if (o.includeQualifiers)
            WriteQualifiers(w, p.qualifiers, p.origin != &cls, cls.GetSchema());
        w.End(PropertyElement(p));
    }
    for (const CVynWmiMethodDef& m : cls.GetMethods())
    {
        w.Start("METHOD");
        w.Attr("NAME", m.name);
        // A method without TYPE is void, and AppendMethod on the client's side reads it that way.
        if (!m.returnsVoid)
            w.Attr("TYPE", TypeName(m.returnType));
        if (o.includeClassOrigin)
            w.Attr("CLASSORIGIN", cls.GetName());
        w.Close();
        if (o.includeQualifiers)
            WriteQualifiers(w, m.qualifiers, false, cls.GetSchema());
        for (const CVynWmiPropertyDef& p : m.parameters)
        {
            // The tag carries both the array flag and the reference flag, because a parameter has
            // no other attribute for them here. The same pointer closes the element below.
            const char* tag = p.type == VynCimType::Reference
                                  ? (p.isArray ? "PARAMETER.REFARRAY" : "PARAMETER.REFERENCE")
                                  : (p.isArray ? "PARAMETER.ARRAY" : "PARAMETER");
            w.Start(tag);
            w.Attr("NAME", p.name);
            if (p.type == VynCimType::Reference)
            {
                if (!p.refClass.empty())
                    w.Attr("REFERENCECLASS", p.refClass);
            }
            else
                w.Attr("TYPE", TypeAttr(p));
            w.Close();
            if (o.includeQualifiers)
                WriteQualifiers(w, p.qualifiers, false, cls.GetSchema());
            w.End(tag);
        }
        w.End("METHOD");
    }
    w.End("CLASS");
}

namespace
{
void WriteErrorProperty(XmlWriter& w, const char* name, const char* type, std::string_view value)
{
    w.Start("PROPERTY");
    w.Attr("NAME", name);
    w.Attr("TYPE", type);
    w.Close();
    w.Open("VALUE");
    w.Text(value);
    w.End("VALUE");
    w.End("PROPERTY");
}

void WriteErrorInstance(XmlWriter& w, std::uint32_t cimStatus, const VynExtendedStatus& x)
{
    w.Start("INSTANCE");
    w.Attr("CLASSNAME", "CIM_Error");
    w.Close();
    WriteErrorProperty(w, "ErrorType", "uint16", "4"); // software error
    WriteErrorProperty(w, "OwningEntity", "string", VynToUtf8(x.providerName));
    // Written in hexadecimal with its prefix, which ReadErrorInstance relies on to choose the
    // base.
    WriteErrorProperty(w, "MessageID", "string", Hex32(x.statusCode));
    WriteErrorProperty(w, "Message", "string", VynToUtf8(x.description));
    // The order matters to the reader, which takes a leading all-digit argument back as the
    // agent's code. Code 5, detail "no disk" and argument "sda" are sent as "5", "no disk", "sda";
    // on the other side 5 is taken out and the other two remain as arguments.
    std::vector<std::string> args;
    // Asks whether a code was given, not whether it is non-zero, so a code of 0 is sent too.
    if (x.agentSysCode)
        args.push_back(std::to_string(*x.agentSysCode));
    if (!x.detail.empty())
        args.push_back(VynToUtf8(x.detail));
    for (const std::wstring& a : x.arguments)
        args.push_back(VynToUtf8(a));
    if (!args.empty())
    {
        w.Start("PROPERTY.ARRAY");
        w.Attr("NAME", "MessageArguments");
        w.Attr("TYPE", "string");
        w.Close();
        w.Open("VALUE.ARRAY");
        for (const std::string& a : args)
        {
            w.Open("VALUE");
            w.Text(std::string_view(a));
            w.End("VALUE");
        }
        w.End("VALUE.ARRAY");
        w.End("PROPERTY.ARRAY");
    }
    // The agent's code by name, with its message.
    if (const VynAgentCodeText* agent = x.statusCode ? VynAgentFindCode(x.statusCode) : nullptr)
        WriteErrorProperty(w, "ProbableCauseDescription", "string",
                           std::string(agent->name) + ": " + agent->message);
    // File and line share one property, divided by the last colon, and the two format properties
    // explain that layout to other clients.
    if (!x.file.empty())
    {
        WriteErrorProperty(w, "ErrorSource", "string", x.file + ":" + std::to_string(x.line));
        WriteErrorProperty(w, "ErrorSourceFormat", "uint16", "1"); // other
        WriteErrorProperty(w, "OtherErrorSourceFormat", "string", "source file:line");
    }
    if (!x.operation.empty())
        WriteErrorProperty(w, "OtherErrorType", "string", VynToUtf8(x.operation));
    WriteErrorProperty(w, "CIMStatusCode", "uint32", std::to_string(cimStatus));
    WriteErrorProperty(w, "CIMStatusCodeDescription", "string", CimStatusName(cimStatus));
    w.End("INSTANCE");
}
} // namespace

void WriteError(XmlWriter& w, std::uint32_t cimStatus, std::wstring_view description,
                const VynExtendedStatus* x)
{
    w.Start("ERROR");
    w.Attr("CODE", std::to_string(cimStatus));
    // The attribute is left out when there is no text; ErrorOf reads a missing one as an empty
    // description.
    if (!description.empty())
        w.Attr("DESCRIPTION", description);
    w.Close();
    // The extended status is optional twice over: the pointer may be null, and a status that was
    // never filled in has present unset. Either way the ERROR carries only its code and
    // description.
    if (x && x->present)
        WriteErrorInstance(w, cimStatus, *x);
    w.End("ERROR");
}

void WriteMethodResult(XmlWriter& w, const CVynWmiMethodDef& method, const CWomClassObject* out)
{
    if (out == nullptr || out->IsEmpty())
        return;
    for (const VynPropertyView& p : VynGetProperties(*out))
    {
        // For a void method a property of this name is treated as an ordinary out-parameter.
        const bool isReturn = !method.returnsVoid && VynNameIEquals(p.def->name, L"ReturnValue");
        // Null out-parameters are left out altogether, but a null return value still gets an empty
        // RETURNVALUE.
        if (p.IsNull() && !isReturn)
            continue;
        // A reference is announced by this word instead of a CIM type name, and an embedded object
        // as string with the extra attribute below.
        const std::string_view paramType =
            p.def->type == VynCimType::Reference ? std::string_view("reference") : TypeAttr(*p.def);
        if (isReturn)
        {
            w.Start("RETURNVALUE");
            w.Attr("PARAMTYPE", paramType);
        }
        else
        {
            w.Start("PARAMVALUE");
            w.Attr("NAME", p.def->name);
            w.Attr("PARAMTYPE", paramType);
        }
        if (p.def->IsEmbedded())
            w.Attr("EmbeddedObject", "instance");
        w.Close();
        WriteValue(w, *p.def, *p.value);
        w.End(isReturn ? "RETURNVALUE" : "PARAMVALUE");
    }
}

// Opens CIM and MESSAGE and leaves both open. Each Begin function needs its matching End function
// after the content, on the same writer.
void BeginMessage(XmlWriter& w, std::string_view messageId, std::string_view dtdVersion)
{
    w.Raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    w.Start("CIM");
    w.Attr("CIMVERSION", "2.0");
    w.Attr("DTDVERSION", dtdVersion);
    w.Close();
    w.Start("MESSAGE");
    w.Attr("ID", messageId);
    w.Attr("PROTOCOLVERSION", "1.0");
    w.Close();
}

void EndMessage(XmlWriter& w)
{
    w.End("MESSAGE");
    w.End("CIM");
    // Raw does not check for a flush, so at least this newline is still in the writer's block
    // afterwards and the caller must call Flush to finish the message.
    w.Raw("\n");
}

void BeginIMethodResponse(XmlWriter& w, std::string_view messageId, std::string_view method)
{
    BeginMessage(w, messageId);
    w.Open("SIMPLERSP");
    w.Start("IMETHODRESPONSE");
    w.Attr("NAME", method);
    w.Close();
}

// Closes in the reverse order of BeginIMethodResponse: the response, then SIMPLERSP, then the
// message.
void EndIMethodResponse(XmlWriter& w)
{
    w.End("IMETHODRESPONSE");
    w.End("SIMPLERSP");
    EndMessage(w);
}

void BeginMethodResponse(XmlWriter& w, std::string_view messageId, std::string_view method)
{
    BeginMessage(w, messageId);
    w.Open("SIMPLERSP");
    w.Start("METHODRESPONSE");
    w.Attr("NAME", method);
    w.Close();
}

void EndMethodResponse(XmlWriter& w)
{
    w.End("METHODRESPONSE");
    w.End("SIMPLERSP");
    EndMessage(w);
}

void WriteLocalNamespace(XmlWriter& w, std::wstring_view nameSpace)
{
    w.Open("LOCALNAMESPACEPATH");
    size_t start = 0;
    // For root\cimv2 the first pass finds the separator at 4 and writes root; the second starts at
    // 5, finds none and writes cimv2 up to 10. start is then 11, beyond the size, and the loop
    // ends.
    while (start <= nameSpace.size())
    {
        size_t end = nameSpace.find_first_of(L"/\\", start);
        // Has to be replaced by the size, because npos + 1 wraps to 0 and the loop would start
        // over.
        if (end == std::wstring_view::npos)
            end = nameSpace.size();
        // Leading, doubled and trailing separators produce empty pieces, which are skipped. An
        // empty namespace gives an empty LOCALNAMESPACEPATH.
        if (end > start)
        {
            w.Start("NAMESPACE");
            w.Attr("NAME", nameSpace.substr(start, end - start));
            w.Empty();
        }
        start = end + 1;
    }
    w.End("LOCALNAMESPACEPATH");
}

void BeginIMethodCall(XmlWriter& w, std::string_view messageId, std::string_view method,
                      std::wstring_view nameSpace)
{
    BeginMessage(w, messageId, "2.4");
    w.Open("SIMPLEREQ");
    w.Start("IMETHODCALL");
    w.Attr("NAME", method);
    w.Close();
    // The namespace has to be the first thing inside IMETHODCALL. The caller adds its parameters
    // after it and then calls EndIMethodCall.
    WriteLocalNamespace(w, nameSpace);
}

void EndIMethodCall(XmlWriter& w)
{
    w.End("IMETHODCALL");
    w.End("SIMPLEREQ");
    EndMessage(w);
}

const char* CimStatusName(std::uint32_t status)
{
    // The status is the index, so the two empty strings hold the places of 18 and 19 and keep the
    // later names on their numbers, starting with 20. A new name can only go to the position of
    // its code.
    static const char* const kNames[] = {
        "CIM_ERR_OK",
        "CIM_ERR_FAILED",
        "CIM_ERR_ACCESS_DENIED",
        "CIM_ERR_INVALID_NAMESPACE",
        "CIM_ERR_INVALID_PARAMETER",
        "CIM_ERR_INVALID_CLASS",
        "CIM_ERR_NOT_FOUND",
        "CIM_ERR_NOT_SUPPORTED",
        "CIM_ERR_CLASS_HAS_CHILDREN",
        "CIM_ERR_CLASS_HAS_INSTANCES",
        "CIM_ERR_INVALID_SUPERCLASS",
        "CIM_ERR_ALREADY_EXISTS",
        "CIM_ERR_NO_SUCH_PROPERTY",
        "CIM_ERR_TYPE_MISMATCH",
        "CIM_ERR_QUERY_LANGUAGE_NOT_SUPPORTED",
        "CIM_ERR_INVALID_QUERY",
        "CIM_ERR_METHOD_NOT_AVAILABLE",
        "CIM_ERR_METHOD_NOT_FOUND",
        "",
        "",
        "CIM_ERR_NAMESPACE_NOT_EMPTY",
        "CIM_ERR_INVALID_ENUMERATION_CONTEXT",
        "CIM_ERR_INVALID_OPERATION_TIMEOUT",
        "CIM_ERR_PULL_HAS_BEEN_ABANDONED",
        "CIM_ERR_PULL_CANNOT_BE_ABANDONED",
        "CIM_ERR_FILTERED_ENUMERATION_NOT_SUPPORTED",
        "CIM_ERR_CONTINUATION_ON_ERROR_NOT_SUPPORTED",
        "CIM_ERR_SERVER_LIMITS_EXCEEDED",
        "CIM_ERR_SERVER_IS_SHUTTING_DOWN",
    };
    // Codes of 29 and above get an empty string like the unused ones. The result is never null, so
    // it can be passed on as a string_view directly.
    return status < std::size(kNames) ? kNames[status] : "";
}

} // namespace vynwbem
