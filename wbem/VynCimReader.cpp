// The CIM-XML reader: expat into elements within limits, then requests,
// paths, instances and values.
#include <wbem/VynCimXml.h>

#include <platform/vyntext.h>

#include <expat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vynwbem
{

const std::string* Element::Attr(std::string_view attr) const
{
    for (const auto& [name, value] : attributes)
        if (name == attr)
            return &value;
    return nullptr;
}

const Element* Element::Child(std::string_view child) const
{
    for (const auto& c : children)
        if (c->name == child)
            return c.get();
    return nullptr;
}

// ---------------------------------------------------------------------------

namespace
{

// Copies expat's strings into an Element, since they last no longer than the callback. The
// attribute array alternates names and values and ends with a null name, so both loops step by
// two: three attributes give n = 6 and room for three pairs.
std::unique_ptr<Element> MakeElement(const XML_Char* name, const XML_Char** attrs)
{
    auto e = std::make_unique<Element>();
    e->name = name;
    size_t n = 0;
    while (attrs[n])
        n += 2;
    e->attributes.reserve(n / 2);
    for (size_t i = 0; attrs[i]; i += 2)
        e->attributes.emplace_back(attrs[i], attrs[i + 1]);
    return e;
}

const XML_Char* AttrOf(const XML_Char** attrs, std::string_view name)
{
    // The view need not end in a null, so the compare covers its length and then asks that the
    // attribute's name end there too. Without the second test a search for NAME would also accept
    // NAMESPACE.
    for (size_t i = 0; attrs[i]; i += 2)
        if (std::strncmp(attrs[i], name.data(), name.size()) == 0 && attrs[i][name.size()] == 0)
            return attrs[i + 1];
    return nullptr;
}

// Text as the host keeps it; ASCII, the common case, a byte to a character.
std::wstring Widen(std::string_view utf8)
{
    // Read as unsigned char, because with a signed char a byte from 0x80 up would be negative and
    // pass for ASCII. Once the loop has seen none, copying byte by byte keeps every value; a
    // single non-ASCII byte sends the whole text through the UTF-8 conversion.
    for (unsigned char c : utf8)
        if (c >= 0x80)
            return VynFromUtf8(utf8);
    return std::wstring(utf8.begin(), utf8.end());
}

// The elements under the streaming point that DirectInstances takes over. Others there, such as a
// bare INSTANCENAME, are built as an Element and go to the item callback instead.
bool IsInstanceItem(std::string_view name)
{
    return name == "INSTANCE" || name == "VALUE.NAMEDINSTANCE" || name == "VALUE.OBJECTWITHPATH" ||
           name == "VALUE.INSTANCEWITHPATH";
}

// The last VALUE... child of a property: the one InstanceFromXml takes.
const Element* LastValue(const Element& property)
{
    const Element* value = nullptr;
    for (const auto& c : property.children)
        if (c->name.rfind("VALUE", 0) == 0)
            value = c.get();
    return value;
}

// A class met in an answer: made once, its property names kept as sent.
struct KnownClass
{
    // The lookup key, compared byte for byte: the same class sent in two spellings of its case
    // makes two entries, both of them usable.
    std::string sentName;
    // The class object keeps a pointer to this context, so a KnownClass must stay at one address
    // for as long as its class is in use.
    CWomContext context;
    CWomClassObject cls{nullptr};
    const CVynWmiClassDef* def = nullptr;
    std::vector<std::string> names; // UTF-8, in the class's order
};

// Decodes instance items straight into host objects (Reader::DecodeInstances).
// Elements of no interest (paths, qualifiers) are skipped; a property whose
// value is a reference or an embedded instance is gathered as elements and
// handed to PutValueFromXml.
class DirectInstances
{
public:
    DirectInstances(std::shared_ptr<const CVynWmiSchema> schema, Reader::InstanceCallback each,
                    const Limits& limits)
        : m_schema(std::move(schema)), m_each(std::move(each)), m_limits(limits)
    {
    }

    bool Active() const { return m_itemDepth != 0; }
    // The item's depth doubles as the flag that one is being read: from here until End closes that
    // depth, OnStart, OnEnd and OnText send everything to this object and the element stack stays
    // as it is.
    void BeginItem(size_t depth) { m_itemDepth = depth; }
    // An instance decoded elsewhere, handed on as this one's are.
    bool Hand(HRESULT hr, CWomClassObject&& object, const std::wstring& why)
    {
        return m_each(hr, std::move(object), why);
    }
    const std::shared_ptr<const CVynWmiSchema>& Schema() const { return m_schema; }
    void Start(const XML_Char* name, const XML_Char** attrs, size_t depth);
    // False when the receiver stops.
    bool End(size_t depth);
    void Text(const XML_Char* s, int len);

private:
    void BeginInstance(const XML_Char** attrs, size_t depth);
    void BeginProperty(std::string_view tag, const XML_Char** attrs, size_t depth);
    void PropertyChild(std::string_view tag, size_t depth);
    void EndProperty();
    // The item fails; the rest of it is skipped (FailHere: the element
    // just opened too).
    void Fail(HRESULT hr, std::wstring why);
    // Used from Start's handlers, while the failing element is still open: m_skip becomes 1 to
    // stand for it. Fail alone fits the end of an element, where nothing is left open to count.
    void FailHere(HRESULT hr, std::wstring why);
    KnownClass* ClassNamed(const char* name);
    const CVynWmiPropertyDef* PropertyNamed(const char* name);

    enum class Value
    {
        None,  // no VALUE... child yet
        Text,  // VALUE
        Null,  // VALUE.NULL
        Array, // VALUE.ARRAY
        Other, // another VALUE... element
    };

    std::shared_ptr<const CVynWmiSchema> m_schema;
    Reader::InstanceCallback m_each;
    Limits m_limits;
    std::vector<std::unique_ptr<KnownClass>> m_classes;

    // The item being read; depths are the element's nesting, 0 for none.
    size_t m_itemDepth = 0;
    // Differs from m_itemDepth when the INSTANCE sits inside a wrapper such as
    // VALUE.NAMEDINSTANCE, and equals it for a bare INSTANCE. Zero at the item's end means that no
    // INSTANCE came.
    size_t m_instanceDepth = 0;
    size_t m_skip = 0; // open elements inside one skipped
    KnownClass* m_class = nullptr;
    CWomClassObject m_object{nullptr};
    size_t m_next = 0; // where the next property is likely to be
    // Set by the first thing that goes wrong in an item. Start then skips what follows, so no
    // later error replaces it, and End reports it once and resets it.
    HRESULT m_failure = S_OK;
    std::wstring m_why;
    // The property being read.
    const CVynWmiPropertyDef* m_property = nullptr;
    size_t m_propertyDepth = 0;
    std::vector<std::unique_ptr<Element>> m_gathered; // open elements of a gathered property
    Value m_value = Value::None;
    bool m_inText = false;
    bool m_nullItem = false; // an array element that is not a VALUE
    std::string m_text;
    std::vector<std::wstring> m_items;
};

KnownClass* DirectInstances::ClassNamed(const char* name)
{
    // A plain walk suits the few classes an answer names. A class that cannot be made is not
    // remembered, so each instance of it tries again and fails in the same way.
    for (const auto& c : m_classes)
        if (c->sentName == name)
            return c.get();
    // Held by unique_ptr so that the context's address, given to the class object below, and the
    // pointer returned to the caller survive growth of m_classes.
    auto c = std::make_unique<KnownClass>();
    c->sentName = name;
    c->context.SetSchema(m_schema);
    c->cls.SetContext(&c->context);
    CComBSTR className(VynFromUtf8(name).c_str());
    if (m_schema == nullptr || FAILED(c->cls.CreateClass(className)))
        return nullptr;
    c->def = VynGetClassDef(c->cls);
    // The names are turned to UTF-8 once per class, so PropertyNamed can compare the parser's
    // bytes directly rather than convert the name of each property of each instance.
    for (const CVynWmiPropertyDef& p : c->def->GetProperties())
        c->names.push_back(VynToUtf8(p.name));
    m_classes.push_back(std::move(c));
    return m_classes.back().get();
}

const CVynWmiPropertyDef* DirectInstances::PropertyNamed(const char* name)
{
    const auto& props = m_class->def->GetProperties();
    // Guesses that properties come in the class's order. With A, B and C, reading A leaves m_next
    // at 1, so B is matched by one compare. If B is left out and C comes, the guess fails, the
    // lookup below finds index 2 and m_next becomes 3.
    if (m_next < props.size() && m_class->names[m_next] == name)
        return &props[m_next++];
    const CVynWmiPropertyDef* def = m_class->def->FindProperty(VynFromUtf8(name));
    if (def != nullptr)
        m_next = def->index + 1;
    return def;
}

void DirectInstances::Fail(HRESULT hr, std::wstring why)
{
    m_failure = hr;
    m_why = std::move(why);
}

void DirectInstances::FailHere(HRESULT hr, std::wstring why)
{
    Fail(hr, std::move(why));
    m_skip = 1;
}

void DirectInstances::Start(const XML_Char* name, const XML_Char** attrs, size_t depth)
{
    // m_skip counts the open elements of a subtree being ignored. Each start inside it adds one
    // and each end takes one off, so normal reading resumes when it reaches zero. After a failure
    // the next sibling starts such a count by itself, which is how the rest of the item is passed
    // over.
    if (m_skip || FAILED(m_failure))
    {
        ++m_skip;
        return;
    }
    // Once a property is being gathered, everything below it is kept whatever its tag. End links
    // each closed element to its parent until the property itself closes.
    if (!m_gathered.empty())
    {
        m_gathered.push_back(MakeElement(name, attrs));
        return;
    }
    const std::string_view tag = name;
    // Before the INSTANCE is met, the item's own wrapper is let through without action, so that
    // its children are looked at, while any other element is a path and skipped whole.
    if (m_instanceDepth == 0)
    {
        if (tag == "INSTANCE")
            BeginInstance(attrs, depth);
        else if (depth != m_itemDepth)
            m_skip = 1; // the item's path
        return;
    }
    if (m_property == nullptr)
    {
        if (depth == m_instanceDepth + 1 &&
            (tag == "PROPERTY" || tag == "PROPERTY.ARRAY" || tag == "PROPERTY.REFERENCE"))
            BeginProperty(tag, attrs, depth);
        else
            m_skip = 1; // qualifiers
        return;
    }
    PropertyChild(tag, depth);
}

void DirectInstances::BeginInstance(const XML_Char** attrs, size_t depth)
{
    m_instanceDepth = depth;
    const XML_Char* cn = AttrOf(attrs, "CLASSNAME");
    // Converted before the lookup so that the message can name the class even when ClassNamed
    // returns null.
    const std::wstring cls = cn ? VynFromUtf8(cn) : std::wstring();
    m_class = cn ? ClassNamed(cn) : nullptr;
    if (m_class == nullptr)
        return FailHere(WBEM_E_INVALID_CLASS, L"no class " + cls);
    // Spawned from the cached class, so the cost of making the class is paid once and each item
    // starts with a new object.
    if (HRESULT hr = m_class->cls.SpawnInstanceFromClass(m_object); FAILED(hr))
        return FailHere(hr, L"class " + cls + L" has no instances");
    m_next = 0;
}

void DirectInstances::BeginProperty(std::string_view tag, const XML_Char** attrs, size_t depth)
{
    const XML_Char* pn = AttrOf(attrs, "NAME");
    m_property = pn ? PropertyNamed(pn) : nullptr;
    if (m_property == nullptr)
        return FailHere(WBEM_E_INVALID_PROPERTY, L"class " + VynFromUtf8(m_class->sentName) +
                                                     L" has no property " +
                                                     (pn ? VynFromUtf8(pn) : L"(unnamed)"));
    // Everything left by the property before is reset here, because a property with no VALUE child
    // at all reaches EndProperty with just these settings and must come out as null.
    m_propertyDepth = depth;
    m_value = Value::None;
    m_nullItem = false;
    m_items.clear();
    // References and embedded instances need their nested elements, so they are read by way of
    // PutValueFromXml. The schema's type counts as well as the tag: an embedded object sent as a
    // plain PROPERTY is gathered too. The tag's data is the parser's own null-terminated name,
    // which is why it can be passed on as a C string.
    if (tag == "PROPERTY.REFERENCE" || m_property->type == VynCimType::Reference || m_property->IsEmbedded())
        m_gathered.push_back(MakeElement(tag.data(), attrs));
}

// A child of a property read straight: its value, or an element of its array.
void DirectInstances::PropertyChild(std::string_view tag, size_t depth)
{
    // A repeated VALUE child starts over, clearing the text and items of the one before, so the
    // last one wins, as LastValue has it for gathered properties.
    if (depth == m_propertyDepth + 1 && tag.rfind("VALUE", 0) == 0)
    {
        m_value = tag == "VALUE"         ? Value::Text
                  : tag == "VALUE.NULL"  ? Value::Null
                  : tag == "VALUE.ARRAY" ? Value::Array
                                         : Value::Other;
        m_items.clear();
        m_nullItem = false;
        m_text.clear();
        if (m_value == Value::Text)
            m_inText = true;
        else if (m_value != Value::Array)
            m_skip = 1;
        return;
    }
    if (depth == m_propertyDepth + 2 && m_value == Value::Array)
    {
        m_text.clear();
        m_inText = tag == "VALUE";
        // Remembered rather than failed at once: if another VALUE child follows it replaces this
        // array, flag and all. EndProperty judges the array that is left at the end.
        m_nullItem = m_nullItem || !m_inText;
        if (!m_inText)
            m_skip = 1;
        return;
    }
    m_skip = 1; // qualifiers, and what a value holds beyond its text
}

void DirectInstances::EndProperty()
{
    const CVynWmiPropertyDef& def = *m_property;
    // Cleared before anything can return, so that a failed property is closed as well and End does
    // not take a later element for its end. The reference taken above keeps the definition at
    // hand.
    m_property = nullptr;
    const wchar_t* name = def.name.c_str();
    HRESULT hr = S_OK;
    std::wstring why;
    // A property sent without a value is set to null explicitly, so a default that the class may
    // carry does not show in its place.
    if (m_value == Value::None || m_value == Value::Null)
        hr = m_object.SetPropertyNull(name);
    else if (def.isArray)
    {
        if (m_value != Value::Array)
            return Fail(WBEM_E_TYPE_MISMATCH, def.name + L" is an array: VALUE.ARRAY expected");
        if (m_nullItem)
            return Fail(WBEM_E_INVALID_PARAMETER, def.name + L": a null array element is not accepted");
        hr = VynSetPropertyFromTexts(m_object, name, m_items, &why);
    }
    else if (m_value != Value::Text)
        return Fail(WBEM_E_TYPE_MISMATCH, def.name + L": VALUE expected");
    else if (def.type == VynCimType::String)
        hr = VynPutValue(m_object, name, CVynWmiValue::FromString(Widen(m_text)));
    else
        hr = VynSetPropertyFromText(m_object, name, Widen(m_text), &why);
    if (FAILED(hr))
        Fail(hr, std::move(why));
}

bool DirectInstances::End(size_t depth)
{
    if (m_skip)
    {
        // Reaching zero means that the skipped element itself has just closed. For a bare INSTANCE
        // whose class is unknown that element is the item, so control must fall through to the
        // hand-over; returning here would leave the item active and swallow those after it.
        --m_skip;
        if (m_skip || depth != m_itemDepth)
            return true;
        // The item itself was skipped (its instance failed): handed on below.
    }
    else if (!m_gathered.empty())
    {
        // Taken off the stack before linking, so that back() is the parent. When the stack runs
        // empty the element is the property itself, complete with its children, and can be
        // decoded.
        std::unique_ptr<Element> e = std::move(m_gathered.back());
        m_gathered.pop_back();
        if (!m_gathered.empty())
        {
            m_gathered.back()->children.push_back(std::move(e));
            return true;
        }
        const CVynWmiPropertyDef& def = *m_property;
        m_property = nullptr;
        std::wstring why;
        if (HRESULT hr = PutValueFromXml(m_object, def, LastValue(*e), m_schema, &why, m_limits); FAILED(hr))
            Fail(hr, std::move(why));
        return true;
    }
    else if (m_inText)
    {
        m_inText = false;
        // Text two levels below the property is an array element and joins the items. One level
        // below, it is the single value, which stays in m_text for EndProperty.
        if (depth == m_propertyDepth + 2)
            m_items.push_back(Widen(m_text));
        return true;
    }
    else if (m_property != nullptr && depth == m_propertyDepth)
    {
        EndProperty();
        return true;
    }
    if (depth != m_itemDepth)
        return true;
    // Worked out before the resets below, which wipe the fields it is made from.
    const bool whole = m_failure == S_OK && m_instanceDepth != 0;
    m_itemDepth = m_instanceDepth = m_skip = 0;
    m_class = nullptr;
    m_property = nullptr;
    m_gathered.clear();
    m_inText = false;
    CWomClassObject object(nullptr);
    // The swap leaves an empty object for the next item. The context is then detached because it
    // belongs to this reader's KnownClass, and the receiver may keep the object after the reader
    // is gone.
    std::swap(object, m_object);
    object.SetContext(nullptr);
    // State is cleared before the callback runs, so an item's failure stays its own: the next one
    // starts clean whatever the receiver returns.
    const HRESULT failure = std::exchange(m_failure, S_OK);
    const std::wstring why = std::move(m_why);
    m_why.clear();
    if (whole)
        return m_each(S_OK, std::move(object), why);
    if (FAILED(failure))
        return m_each(failure, CWomClassObject(nullptr), why);
    return true; // an item without an instance
}

void DirectInstances::Text(const XML_Char* s, int len)
{
    // Expat may deliver one run of text in several calls, so both branches append. Text between
    // elements, outside a value, matches neither and is dropped.
    if (!m_gathered.empty())
        m_gathered.back()->text.append(s, static_cast<size_t>(len));
    else if (m_inText && !m_skip)
        m_text.append(s, static_cast<size_t>(len));
}

} // namespace

struct Reader::Impl
{
    Limits limits;
    XML_Parser parser = nullptr;
    std::vector<std::unique_ptr<Element>> stack; // open elements, root first
    std::unique_ptr<Element> root;
    // Kept apart from the stack's size because elements decoded straight are not on the stack. The
    // depth limit must count them as well.
    size_t depth = 0; // open elements, those decoded straight included
    size_t bytes = 0;
    size_t elements = 0;
    std::string error;
    std::string streamParent;
    ItemCallback each;
    std::unique_ptr<DirectInstances> direct;
    // The last streaming point opened (watched for DecodeInParallel): its
    // depth and where its start tag ends.
    bool watchParent = false;
    size_t parentDepth = 0;
    size_t parentEnd = 0;

    // The handlers are static, so the parser carries this object as its user data. An Impl must
    // therefore not move, which holding it by pointer in Reader ensures.
    explicit Impl(const Limits& l) : limits(l)
    {
        parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Impl::OnStart, &Impl::OnEnd);
        XML_SetCharacterDataHandler(parser, &Impl::OnText);
        // No DTD at all: it is where entity expansion and external
        // references come from.
        XML_SetStartDoctypeDeclHandler(parser, &Impl::OnDoctype);
        XML_SetEntityDeclHandler(parser, &Impl::OnEntity);
        XML_SetExternalEntityRefHandler(parser, &Impl::OnExternal);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Impl() { XML_ParserFree(parser); }

    void Stop(std::string why)
    {
        // The first reason is kept. Expat reports a stopped parse as an error of its own, and
        // Parse uses that text just when none is set here.
        if (error.empty())
            error = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    static void OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
    {
        auto* self = static_cast<Impl*>(data);
        // Expat can still make a few calls after XML_StopParser, for instance the end of an empty
        // element stopped at its start. Ignoring them keeps the stack and the depth from being
        // changed by half an element.
        if (!self->error.empty())
            return;
        // Counted before the test, so a limit of 3 admits three elements and stops at the fourth.
        if (++self->elements > self->limits.maxElements)
            return self->Stop("too many elements");
        if (self->depth >= static_cast<size_t>(self->limits.maxDepth))
            return self->Stop("elements nested too deeply");
        // No value is longer than the tag that holds it: only a long tag's are measured.
        if (static_cast<size_t>(XML_GetCurrentByteCount(self->parser)) > self->limits.maxAttributeLength)
            for (size_t i = 0; attrs[i]; i += 2)
                if (std::strlen(attrs[i + 1]) > self->limits.maxAttributeLength)
                    return self->Stop("attribute value too long");
        ++self->depth;
        if (self->watchParent && self->streamParent == name)
        {
            self->parentDepth = self->depth;
            // A byte offset from the start of all that the skeleton was fed. Prolog compares it
            // with its own count to confirm that the tag it found as text is the one expat has
            // just opened.
            self->parentEnd = static_cast<size_t>(XML_GetCurrentByteIndex(self->parser)) +
                              static_cast<size_t>(XML_GetCurrentByteCount(self->parser));
        }
        DirectInstances* direct = self->direct.get();
        // The stack's top is the parent here, since the new element is not pushed yet. While an
        // item is being decoded nothing is pushed, so the streaming point stays on top and the
        // next item is recognised in the same way.
        if (direct && !direct->Active() && !self->stack.empty() &&
            self->stack.back()->name == self->streamParent && IsInstanceItem(name))
            direct->BeginItem(self->depth);
        if (direct && direct->Active())
            return direct->Start(name, attrs, self->depth);
        self->stack.push_back(MakeElement(name, attrs));
    }

    static void OnEnd(void* data, const XML_Char*)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->error.empty() || self->depth == 0)
            return;
        // The old value is the depth that the matching start was given; End compares it with the
        // depths noted there.
        const size_t depth = self->depth--;
        if (self->direct && self->direct->Active())
        {
            if (!self->direct->End(depth))
                self->Stop("stopped by the receiver");
            return;
        }
        std::unique_ptr<Element> e = std::move(self->stack.back());
        self->stack.pop_back();
        if (self->stack.empty())
        {
            self->root = std::move(e);
            return;
        }
        Element& parent = *self->stack.back();
        // An item under the streaming point is given away once complete instead of being linked to
        // its parent, so a long answer does not pile up in memory. Its content is still linked
        // within the item as usual.
        if (self->each && parent.name == self->streamParent)
        {
            if (!self->each(std::move(e)))
                self->Stop("stopped by the receiver");
            return;
        }
        parent.children.push_back(std::move(e));
    }

    static void OnText(void* data, const XML_Char* s, int len)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->error.empty() || self->stack.empty())
            return;
        if (self->direct && self->direct->Active())
            self->direct->Text(s, len);
        else
            self->stack.back()->text.append(s, static_cast<size_t>(len));
    }

    static void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Impl*>(data)->Stop("a document type declaration is not accepted");
    }

    static void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<Impl*>(data)->Stop("entity declarations are not accepted");
    }

    static int OnExternal(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        // The error status makes expat give up the parse; nothing is opened or fetched.
        return XML_STATUS_ERROR;
    }

    bool Parse(const char* s, size_t len, bool final)
    {
        if (!error.empty())
            return false;
        // Counted before the bytes reach the parser, so a document over the limit fails without
        // the excess being parsed.
        bytes += len;
        if (bytes > limits.maxBytes)
        {
            error = "document too large";
            return false;
        }
        if (XML_Parse(parser, s, static_cast<int>(len), final ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
        {
            if (error.empty())
                error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(parser));
            return false;
        }
        return true;
    }

    bool FeedAll(std::string_view bytes)
    {
        // Expat takes int lengths: large input goes in pieces.
        constexpr size_t kPiece = 1u << 20;
        // Runs once even for empty input, so an earlier error is still reported by Parse. An input
        // of 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB.
        do
        {
            const size_t n = std::min(bytes.size(), kPiece);
            if (!Parse(bytes.data(), n, false))
                return false;
            bytes.remove_prefix(n);
        } while (!bytes.empty());
        return true;
    }
};

// Reader::DecodeInParallel. The document is fed to the reader's own parser
// (the skeleton) except for runs of whole items under the streaming point
// (segments): each is decoded by a reader of its own on a worker thread,
// and once its turn comes its objects are handed on and the skeleton is fed
// its line breaks in its place (so that later errors name the same line).
// Each segment is well-formed content and so is the rest: together they
// are. A segment that fails, and whatever cannot be cut safely, goes to the
// skeleton as it is, which then answers exactly as it would have.
struct Reader::Parallel
{
    struct Entry
    {
        // Items that DirectInstances does not decode travel as elements in the same list as the
        // instances, which keeps the order they had in the document.
        std::unique_ptr<Element> element; // else an instance
        HRESULT hr = S_OK;
        CWomClassObject object{nullptr};
        std::wstring why;
    };
    struct Segment
    {
        std::string bytes;
        std::string breaks; // its line breaks, to stand for it
        std::vector<Entry> entries;
        bool parsed = false;
        // Written and read under m_lock. Bytes are filled before the segment is queued, and the
        // results before this is set, so the feeding thread sees them complete without a lock of
        // their own.
        bool done = false; // under the lock
    };
    enum class Mode
    {
        Prolog,    // before the streaming point's content
        Items,     // in it, items cut into segments
        Sequential // everything goes to the skeleton
    };
    // A segment this large without an item's end: it is decoded here.
    static constexpr size_t kMaxSegment = 16u << 20;

    // Reads the streaming point's name and the schema from the skeleton, so both must be set
    // beforehand. The opening tag is built without its '>', because attributes may follow the
    // name.
    Parallel(Impl& skeleton, unsigned threads, size_t segmentBytes)
        : m_skeleton(skeleton), m_threads(threads), m_segmentBytes(std::max<size_t>(segmentBytes, 1)),
          m_parent(skeleton.streamParent), m_open("<" + m_parent), m_close("</" + m_parent + ">"),
          m_schema(skeleton.direct->Schema())
    {
    }
    ~Parallel()
    {
        // The order matters: the flag makes a running decode end at its next item, m_stopping ends
        // the waiting loop, and the notify wakes the idle. The joins must finish before the
        // members that the workers use go away.
        m_abandoned = true; // segments being decoded stop at their next item
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_workers)
            t.join();
    }

    bool Feed(std::string_view bytes)
    {
        if (!m_skeleton.error.empty())
            return false; // stopped, or failed
        // With nothing in flight and nothing held, the bytes can go through without being copied.
        // Otherwise they must queue behind what came before them.
        if (m_mode == Mode::Sequential && m_inFlight.empty() && m_pending.empty())
            return m_skeleton.FeedAll(bytes);
        m_pending.append(bytes);
        switch (m_mode)
        {
        case Mode::Prolog:
            return Prolog();
        case Mode::Items:
            return Items();
        case Mode::Sequential:
            break;
        }
        return ToSkeleton();
    }

    bool Finish()
    {
        if (!m_skeleton.error.empty())
            return false;
        // Whatever is still held, such as a document without a streaming point or one cut off in
        // the middle of an item, goes to the skeleton, and its parser reports what is wrong.
        m_mode = Mode::Sequential;
        return ToSkeleton();
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Everything held goes to the skeleton, after the segments before it.
    bool ToSkeleton()
    {
        if (!Drain())
            return false;
        const bool ok = m_skeleton.FeedAll(m_pending);
        m_pending.clear();
        return ok;
    }

    bool Drain()
    {
        while (!m_inFlight.empty())
            if (!HandOnFirst())
                return false;
        return true;
    }

    // Feeds the skeleton up to the streaming point's start tag, and checks
    // with it that the tag is one (not text in a comment, say).
    bool Prolog()
    {
        for (;;)
        {
            const size_t at = m_pending.find(m_open);
            // When the tag is not found, its beginning may still be at the end of what is held, so
            // that many bytes stay back. For "<ITEMS", six bytes long, and 100 bytes held, 94 are
            // fed and 6 wait for more.
            if (!FeedHead(at == std::string::npos
                              ? m_pending.size() - std::min(m_pending.size(), m_open.size())
                              : at))
                return false;
            if (at == std::string::npos || m_pending.size() <= m_open.size())
                return true; // the next bytes decide
            const char next = m_pending[m_open.size()];
            // The text found may begin a longer name, or an empty element closed by '/' directly.
            // Feeding the single '<' moves past this place so that the search does not find it
            // again.
            if (next != '>' && !IsSpace(next))
            {
                if (!FeedHead(1))
                    return false;
                continue;
            }
            const size_t end = TagEnd(m_open.size());
            if (end == std::string::npos)
                return m_pending.size() > kMaxSegment ? Unsafe() : true;
            if (!FeedHead(end + 1))
                return false;
            // Expat has the last word. In a comment no start was reported, so parentEnd does not
            // equal m_fed. For an empty element the end has come as well, so the depth has dropped
            // below parentDepth. In both cases the search goes on.
            if (m_skeleton.parentEnd == m_fed && m_skeleton.parentDepth == m_skeleton.depth &&
                !m_skeleton.direct->Active())
            {
                // Depths inside a segment count from the streaming point.
                m_workerLimits = m_skeleton.limits;
                // The streaming point is depth 1 for a worker. If it lies at depth 5 and the limit
                // is 64, the worker gets 60, and its level 60 is the document's level 64.
                m_workerLimits.maxDepth -= static_cast<int>(m_skeleton.depth) - 1;
                m_mode = Mode::Items;
                return Items();
            }
        }
    }

    // The first n bytes held go to the skeleton.
    bool FeedHead(size_t n)
    {
        const bool ok = m_skeleton.FeedAll(std::string_view(m_pending).substr(0, n));
        m_fed += n;
        m_pending.erase(0, n);
        return ok;
    }

    // Where the tag whose attributes start at `from` ends ('>'), quotes
    // respected; npos when not in what is held.
    size_t TagEnd(size_t from) const
    {
        for (size_t i = from; i < m_pending.size(); ++i)
        {
            const char c = m_pending[i];
            if (c == '>')
                return i;
            if (c == '"' || c == '\'')
            {
                i = m_pending.find(c, i + 1);
                if (i == std::string::npos)
                    return i;
            }
        }
        return std::string::npos;
    }

    // Scans what is held for item boundaries; cuts a segment once one is
    // large enough.
    bool Items()
    {
        const char* p = m_pending.data();
        size_t n = m_pending.size();
        // Scanning resumes where it stopped, with the tag and depth state kept in members, so a
        // chunk may end inside an item, a tag or a quoted value.
        size_t i = m_scanned;
        while (i < n)
        {
            if (!m_inTag)
            {
                if (m_depth > 0)
                {
                    // Inside an item text does not matter, and a raw '<' cannot be part of it, so
                    // the search runs straight to the next tag. CDATA, where it could, is caught
                    // by its '!' below.
                    const void* lt = std::memchr(p + i, '<', n - i);
                    i = lt ? static_cast<size_t>(static_cast<const char*>(lt) - p) : n;
                    if (i == n)
                        break;
                }
                else if (p[i] != '<')
                {
                    if (!IsSpace(p[i]))
                        return Unsafe(); // text between items
                    ++i;
                    continue;
                }
                if (i + 1 >= n)
                    break; // the tag's kind is not known yet
                const char kind = p[i + 1];
                // Each of these may contain '<' and '>' that are not tags, which would upset the
                // depth count. All that is still held then goes to the skeleton, behind the
                // segments already cut.
                if (kind == '!' || kind == '?')
                    return Unsafe(); // comments, CDATA, processing instructions
                m_inTag = true;
                m_endTag = kind == '/';
                m_tagStart = i;
                m_slash = false;
                i += m_endTag ? 2 : 1;
                continue;
            }
            // In a tag: to its end ('>'), quoted values skipped whole.
            for (; i < n && p[i] != '>' && p[i] != '"' && p[i] != '\''; ++i)
                if (!IsSpace(p[i]))
                    m_slash = p[i] == '/'; // the last one before '>' tells an empty element
            if (i == n)
                break;
            if (p[i] != '>')
            {
                const void* closing = std::memchr(p + i + 1, p[i], n - i - 1);
                // The position stays on the opening quote, so the next call looks for the closing
                // one from there again.
                if (closing == nullptr)
                    break; // the value goes on in what comes next
                i = static_cast<size_t>(static_cast<const char*>(closing) - p) + 1;
                // The closing quote is now the tag's last character, so a '/' before or inside the
                // value, as in a path, does not mark the element as empty.
                m_slash = false;
                continue;
            }
            ++i;
            m_inTag = false;
            if (m_endTag && m_depth == 0)
                return EndOfItems(m_tagStart);
            // For <A><B/></A> the depth goes to 1 at A, stays there for the empty B and is back at
            // 0 after the end tag, where an item ends and a cut is possible.
            if (m_endTag)
                --m_depth;
            else if (!m_slash)
                ++m_depth;
            if (m_depth == 0)
                m_boundary = i;
            // Whole items are collected until they are large enough. With a segment size of 1000
            // and items of 400 bytes the boundaries are 400, 800 and 1200, and the cut comes at
            // 1200.
            if (m_boundary >= m_segmentBytes)
            {
                m_scanned = i;
                if (!Cut(m_boundary))
                    return false;
                // Cut may have met a failed segment while making room. What is held was then not
                // cut and has to follow the bytes that the skeleton was just given.
                if (m_mode != Mode::Items)
                    return ToSkeleton();
                // The cut erased the front of the buffer, so the pointer and the length are stale,
                // and the position has moved back by what was cut.
                p = m_pending.data();
                n = m_pending.size();
                i = m_scanned;
            }
        }
        m_scanned = i;
        // Limits what is held for an item without an end in sight. The skeleton reads it piece by
        // piece and needs no such buffer.
        if (m_pending.size() > kMaxSegment)
            return Unsafe();
        return true;
    }

    // The streaming point's end tag at `at`: what is before it is the last
    // segment; the rest goes to the skeleton.
    bool EndOfItems(size_t at)
    {
        // A short answer, in one piece: decoded here, as fast as handing it over.
        if (at > 0 && !(m_workers.empty() && m_inFlight.empty()) && !Cut(at))
            return false;
        // The end tag itself stays out of the last segment: it closes the streaming point that the
        // skeleton opened in Prolog.
        m_mode = Mode::Sequential;
        return ToSkeleton();
    }

    bool Unsafe()
    {
        m_mode = Mode::Sequential;
        return ToSkeleton();
    }

    // The first `length` bytes held become a segment, decoded on a worker.
    bool Cut(size_t length)
    {
        // Bounds memory and keeps the feed in step with the workers: with 4 threads at most 5
        // segments are in flight, one for each thread and one ready to be picked up.
        while (m_inFlight.size() >= m_threads + 1)
            if (!HandOnFirst())
                return false;
        if (m_mode != Mode::Items)
            return true; // a segment failed: the rest is the skeleton's
        auto segment = std::make_shared<Segment>();
        segment->bytes.assign(m_pending, 0, length);
        m_pending.erase(0, length);
        m_scanned -= length;
        m_boundary = 0;
        m_tagStart -= std::min(m_tagStart, length);
        // Entered in document order before any worker sees it. Workers may finish in another
        // order, but objects are handed on from the front of this list.
        m_inFlight.push_back(segment);
        StartWorkers();
        // No thread could be started: the segment is decoded here and marked done without the
        // lock, since nobody else can be looking at it.
        if (m_workers.empty())
        {
            Decode(*segment);
            segment->done = true;
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_queue.push_back(std::move(segment));
        }
        m_changed.notify_one();
        return true;
    }

    void StartWorkers()
    {
        try
        {
            while (m_workers.size() < m_threads)
                m_workers.emplace_back([this] { Work(); });
        }
        catch (const std::system_error&)
        {
            // Lowered so that later cuts do not try again, and so that the limit on segments in
            // flight fits the threads there are.
            m_threads = static_cast<unsigned>(m_workers.size()); // what the system gives
        }
    }

    void Work()
    {
        for (;;)
        {
            std::shared_ptr<Segment> segment;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                segment = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Relaxed order is enough, because the flag carries no data and merely saves work. A
            // segment passed over is marked done all the same, so a wait for it would end.
            if (!m_abandoned.load(std::memory_order_relaxed))
                try
                {
                    Decode(*segment);
                }
                catch (...)
                {
                    // An exception that left a thread's function would end the process. A failed
                    // segment is fed to the skeleton, so a lasting failure such as lack of memory
                    // shows up on the feeding thread.
                    segment->parsed = false; // decoded here instead, where a failure reaches the caller
                }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                segment->done = true;
            }
            // Workers and the feeding thread wait on the same condition, so all are woken; a
            // single wake-up might reach an idle worker and leave the feeding thread asleep.
            m_changed.notify_all();
        }
    }

    // On a worker: the segment as the content of a streaming point of its own.
    void Decode(Segment& segment) const
    {
        // A reader of its own has its own parser and its own classes, so workers share just the
        // schema, which they do not change. Its callbacks store results in the segment; the
        // receiver's callbacks run on the feeding thread.
        Reader r(m_workerLimits);
        r.StreamUnder(m_parent,
                      [&](std::unique_ptr<Element> e)
                      {
                          Entry entry;
                          entry.element = std::move(e);
                          segment.entries.push_back(std::move(entry));
                          return !m_abandoned.load(std::memory_order_relaxed);
                      });
        r.DecodeInstances(m_schema,
                          [&](HRESULT hr, CWomClassObject&& o, const std::wstring& why)
                          {
                              Entry entry;
                              entry.hr = hr;
                              entry.object = std::move(o);
                              entry.why = why;
                              segment.entries.push_back(std::move(entry));
                              return !m_abandoned.load(std::memory_order_relaxed);
                          });
        // The bare start and end tags make the segment a document with a root, which expat
        // requires. The skeleton keeps the real tag with its attributes.
        segment.parsed = r.Feed(m_open + ">") && r.Feed(segment.bytes) && r.Feed(m_close) && r.Finish();
        for (char c : segment.bytes)
            if (c == '\n' || c == '\r')
                segment.breaks += c;
    }

    // The oldest segment, once decoded: its objects handed on, or (when it
    // failed) it and every later one fed to the skeleton as they are.
    bool HandOnFirst()
    {
        std::shared_ptr<Segment> segment = std::move(m_inFlight.front());
        m_inFlight.pop_front();
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [&] { return segment->done; });
        }
        if (!segment->parsed)
        {
            // The order is that of the document: first this segment, then those behind it, still
            // untouched as bytes. A worker may be decoding one of them meanwhile, but it only
            // reads the bytes, and its shared pointer keeps the segment alive after the clear.
            m_abandoned = true;
            m_mode = Mode::Sequential;
            // Nothing from this segment has been handed on yet, even when its first items decoded
            // well, so the receiver does not get them twice.
            bool ok = m_skeleton.FeedAll(segment->bytes);
            for (const auto& later : m_inFlight)
                ok = ok && m_skeleton.FeedAll(later->bytes);
            m_inFlight.clear();
            return ok;
        }
        for (Entry& e : segment->entries)
        {
            const bool more = e.element ? m_skeleton.each(std::move(e.element))
                                        : m_skeleton.direct->Hand(e.hr, std::move(e.object), e.why);
            if (!more)
            {
                m_abandoned = true;
                m_skeleton.Stop("stopped by the receiver");
                return false;
            }
        }
        return m_skeleton.FeedAll(segment->breaks);
    }

    Impl& m_skeleton;
    unsigned m_threads;
    const size_t m_segmentBytes;
    // For the workers, as the skeleton has them.
    const std::string m_parent, m_open, m_close;
    const std::shared_ptr<const CVynWmiSchema> m_schema;
    Limits m_workerLimits;
    Mode m_mode = Mode::Prolog;
    std::string m_pending; // held, not fed to the skeleton nor cut yet
    size_t m_fed = 0;      // bytes fed to the skeleton before the items
    // Items: the scanner, in what is held.
    size_t m_scanned = 0;
    size_t m_boundary = 0; // the end of the last whole item
    size_t m_tagStart = 0;
    int m_depth = 0; // open elements of the item being scanned
    bool m_inTag = false;
    bool m_endTag = false;
    bool m_slash = false;                            // the tag's last character so far is '/'
    std::deque<std::shared_ptr<Segment>> m_inFlight; // cut, in order, not handed on yet
    std::vector<std::thread> m_workers;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Segment>> m_queue; // waiting for a worker
    bool m_stopping = false;
    std::atomic<bool> m_abandoned{false};
};

Reader::Reader(const Limits& limits) : m_impl(std::make_unique<Impl>(limits)) {}
Reader::~Reader() = default;

void Reader::StreamUnder(std::string streamParent, ItemCallback each)
{
    m_impl->streamParent = std::move(streamParent);
    m_impl->each = std::move(each);
}

// The limits are copied so that embedded instances, parsed from text as documents of their own,
// are held to the same ones.
void Reader::DecodeInstances(std::shared_ptr<const CVynWmiSchema> schema, InstanceCallback each)
{
    m_impl->direct = std::make_unique<DirectInstances>(std::move(schema), std::move(each), m_impl->limits);
}

void Reader::DecodeInParallel(unsigned threads, size_t segmentBytes)
{
    const Limits& l = m_impl->limits;
    // Limits on total bytes or elements rule this out: the skeleton sees just the line breaks of a
    // segment and could not count the rest. Must follow StreamUnder and DecodeInstances, whose
    // settings it takes over, and precede the first Feed, as byte positions are counted from zero.
    // When a condition is not met, the reader carries on with one thread.
    if (threads > 1 && m_impl->direct && m_impl->each && !m_impl->streamParent.empty() &&
        l.maxBytes == SIZE_MAX && l.maxElements == SIZE_MAX)
    {
        m_parallel = std::make_unique<Parallel>(*m_impl, threads, segmentBytes);
        m_impl->watchParent = true;
    }
}

bool Reader::Fed(bool ok)
{
    if (!ok)
        m_error = m_impl->error;
    return ok;
}

bool Reader::Feed(std::string_view bytes)
{
    return Fed(m_parallel ? m_parallel->Feed(bytes) : m_impl->FeedAll(bytes));
}

bool Reader::Finish()
{
    // The held bytes must be in the skeleton before the final call, which tells expat that the
    // document ends there and makes it report elements left open.
    if ((m_parallel && !Fed(m_parallel->Finish())) || !Fed(m_impl->Parse("", 0, true)))
        return false;
    if (!m_impl->root)
    {
        m_error = "no document element";
        return false;
    }
    return true;
}

std::unique_ptr<Element> Reader::TakeRoot()
{
    // Gives up ownership, so a second call returns null. Items that were streamed are not among
    // the root's descendants.
    return std::move(m_impl->root);
}

std::unique_ptr<Element> ParseDocument(std::string_view xml, const Limits& limits, std::string* error)
{
    Reader r(limits);
    if (!r.Feed(xml) || !r.Finish())
    {
        if (error)
            *error = r.Error();
        return nullptr;
    }
    return r.TakeRoot();
}

// ---------------------------------------------------------------------------
// Requests.

namespace
{

bool NameIs(const std::string& a, std::string_view b)
{
    // The byte lengths are compared first to avoid two conversions for the many names that cannot
    // match. The comparison itself ignores case.
    return a.size() == b.size() && VynNameIEquals(VynFromUtf8(a), VynFromUtf8(b));
}

Request::Fault Invalid(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return Request::Fault::NotValid;
}

} // namespace

const Element* Request::Param(std::string_view name) const
{
    // The first parameter of that name wins, whatever its case. The result points into the
    // request's own document and is good for as long as that lives.
    for (const Element* p : params)
        if (const std::string* n = p->Attr("NAME"); n && NameIs(*n, name))
            return p;
    return nullptr;
}

bool Request::TakesErrorInstances() const
{
    int major = 0, minor = 0;
    // Read as two numbers, not as a decimal: "2.10" has minor 10 and passes, "2" leaves minor at 0
    // and does not, "3.0" passes on its major. Text without a leading number counts as no.
    if (std::sscanf(dtdVersion.c_str(), "%d.%d", &major, &minor) < 1)
        return false;
    return major > 2 || (major == 2 && minor >= 2);
}

Request::Fault DecodeRequest(std::string_view body, const Limits& limits, Request& request, std::string* why)
{
    std::string error;
    // The tree stays in the request because params and target point into it. Expects a fresh
    // Request: parameters are appended, and a target from before would not be cleared.
    request.root = ParseDocument(body, limits, &error);
    if (!request.root)
    {
        if (why)
            *why = error;
        return Request::Fault::NotWellFormed;
    }
    const Element& cim = *request.root;
    if (cim.name != "CIM")
        return Invalid(why, "the document is not a CIM element");
    if (const std::string* dtd = cim.Attr("DTDVERSION"))
        request.dtdVersion = *dtd;
    const Element* message = cim.Child("MESSAGE");
    if (message == nullptr)
        return Invalid(why, "no MESSAGE");
    const std::string* id = message->Attr("ID");
    const std::string* version = message->Attr("PROTOCOLVERSION");
    if (id == nullptr || version == nullptr)
        return Invalid(why, "MESSAGE without ID or PROTOCOLVERSION");
    // Stored before the checks that follow, so that a request refused for its version or its
    // method can still be answered under its own ID.
    request.messageId = *id;
    if (version->empty() || (*version)[0] != '1')
    {
        if (why)
            *why = "protocol version " + *version;
        return Request::Fault::UnsupportedVersion;
    }
    // Told apart from a malformed message so that the caller can answer it differently; no text is
    // given in this case.
    if (message->Child("MULTIREQ"))
        return Request::Fault::MultipleRequests;
    const Element* simple = message->Child("SIMPLEREQ");
    if (simple == nullptr)
        return Invalid(why, "no SIMPLEREQ");
    const Element* call = simple->Child("IMETHODCALL");
    // The two kinds of call differ in what they need: an intrinsic one has IPARAMVALUE parameters
    // and must name a namespace, the other has PARAMVALUE parameters and must name an instance or
    // a class as its target.
    request.intrinsic = call != nullptr;
    if (call == nullptr)
        call = simple->Child("METHODCALL");
    if (call == nullptr)
        return Invalid(why, "no IMETHODCALL or METHODCALL");
    const std::string* name = call->Attr("NAME");
    if (name == nullptr || name->empty())
        return Invalid(why, "method call without NAME");
    request.method = *name;
    const char* paramTag = request.intrinsic ? "IPARAMVALUE" : "PARAMVALUE";
    for (const auto& c : call->children)
    {
        if (c->name == paramTag)
        {
            if (c->Attr("NAME") == nullptr)
                return Invalid(why, std::string(paramTag) + " without NAME");
            request.params.push_back(c.get());
        }
        else if (request.intrinsic && c->name == "LOCALNAMESPACEPATH")
            request.nameSpace = NamespaceOf(*c);
        else if (!request.intrinsic && (c->name == "LOCALINSTANCEPATH" || c->name == "LOCALCLASSPATH"))
        {
            request.target = c.get();
            if (const Element* ns = c->Child("LOCALNAMESPACEPATH"))
                request.nameSpace = NamespaceOf(*ns);
        }
    }
    if (request.intrinsic && request.nameSpace.empty())
        return Invalid(why, "no LOCALNAMESPACEPATH");
    if (!request.intrinsic && request.target == nullptr)
        return Invalid(why, "no LOCALINSTANCEPATH or LOCALCLASSPATH");
    return Request::Fault::None;
}

std::wstring NamespaceOf(const Element& e)
{
    // Accepts both the full path, whose local part is one level down, and the local path itself.
    // NAMESPACE children "root" and "cimv2" give root/cimv2; without a local part the result is
    // empty.
    const Element* local = e.name == "NAMESPACEPATH" ? e.Child("LOCALNAMESPACEPATH") : &e;
    std::wstring ns;
    if (local == nullptr)
        return ns;
    for (const auto& c : local->children)
        if (c->name == "NAMESPACE")
            if (const std::string* n = c->Attr("NAME"))
            {
                if (!ns.empty())
                    ns += L'/';
                ns += VynFromUtf8(*n);
            }
    return ns;
}

std::wstring ClassNameOf(const Element& e)
{
    if (e.name == "CLASSNAME" || e.name == "INSTANCE" || e.name == "CLASS")
        if (const std::string* n = e.Attr(e.name == "CLASS"      ? "NAME"
                                          : e.name == "INSTANCE" ? "CLASSNAME"
                                                                 : "NAME"))
            return VynFromUtf8(*n);
    if (e.name == "INSTANCENAME")
        if (const std::string* n = e.Attr("CLASSNAME"))
            return VynFromUtf8(*n);
    // A wrapper is searched one level at a time, following the first of these tags that it has,
    // until an element names the class. An empty result means that none did.
    for (const char* inner :
         {"INSTANCENAME", "CLASSNAME", "LOCALINSTANCEPATH", "LOCALCLASSPATH", "INSTANCEPATH", "CLASSPATH"})
        if (const Element* c = e.Child(inner))
            return ClassNameOf(*c);
    return {};
}

namespace
{

bool Numeric(const std::string& s)
{
    // An optional sign must be followed by at least one digit, and by nothing else: "-5" passes,
    // while "", "+", "1.5", "0x1F" and " 7" do not. The text goes into a path unquoted, so nothing
    // but a number may get through.
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size())
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

std::wstring KeyText(const Element& kv, const CVynWmiPropertyDef* def, const CVynWmiSchema* schema,
                     std::string* why)
{
    if (kv.name == "VALUE.REFERENCE")
    {
        // A key that refers to another object holds that object's path, quoted as a string. Its
        // own keys are turned into text by the same code, so references may nest.
        const Element* inner = kv.First();
        std::wstring p = inner ? PathFromXml(*inner, schema, why) : std::wstring();
        return p.empty() ? p : VynQuotePathValue(p.c_str());
    }
    const std::string* vt = kv.Attr("VALUETYPE");
    std::string type = vt ? *vt : "string";
    // The schema knows the key's type better than a client's attribute.
    if (def != nullptr)
        type = def->type == VynCimType::Boolean ? "boolean"
               : VynCimTypeIsInteger(def->type) ? "numeric"
                                                : "string";
    if (type == "numeric")
    {
        if (!Numeric(kv.text))
        {
            if (why)
                *why = "key value '" + kv.text + "' is not a number";
            return {};
        }
        return VynFromUtf8(kv.text);
    }
    if (type == "boolean")
    {
        if (NameIs(kv.text, "true"))
            return L"TRUE";
        if (NameIs(kv.text, "false"))
            return L"FALSE";
        if (why)
            *why = "key value '" + kv.text + "' is not a boolean";
        return {};
    }
    return VynQuotePathValue(VynFromUtf8(kv.text).c_str());
}

std::wstring InstanceNamePath(const Element& in, const CVynWmiSchema* schema, std::string* why)
{
    const std::string* cn = in.Attr("CLASSNAME");
    if (cn == nullptr || cn->empty())
    {
        if (why)
            *why = "INSTANCENAME without CLASSNAME";
        return {};
    }
    std::wstring cls = VynFromUtf8(*cn);
    // Without a schema, or for a class it lacks, the key types come from the client's VALUETYPE,
    // and from "string" when that is missing too.
    const CVynWmiClassDef* def = schema ? schema->FindClass(cls) : nullptr;
    std::wstring path = cls;
    wchar_t sep = L'.';
    bool any = false;
    for (const auto& c : in.children)
    {
        std::wstring value;
        if (c->name == "KEYBINDING")
        {
            const std::string* kn = c->Attr("NAME");
            const Element* kv = c->First();
            if (kn == nullptr || kv == nullptr)
            {
                if (why)
                    *why = "KEYBINDING without NAME or value";
                return {};
            }
            std::wstring name = VynFromUtf8(*kn);
            value = KeyText(*kv, def ? def->FindProperty(name) : nullptr, schema, why);
            // Empty text stands for failure here, with the reason already left by KeyText. Going
            // on would give a path with a key missing.
            if (value.empty())
                return {};
            // The separator is a dot before the first key and a comma after it: class Foo with A =
            // 1 and B = x becomes Foo.A=1,B="x".
            path += sep + name + L"=" + value;
        }
        else if (c->name == "KEYVALUE" || c->name == "VALUE.REFERENCE")
        {
            value = KeyText(*c, nullptr, schema, why);
            if (value.empty())
                return {};
            // A value without a key name goes straight behind the class, as in Foo=5, the host's
            // form for a class with a single key.
            path += L"=" + value;
        }
        else
            continue;
        sep = L',';
        any = true;
    }
    if (!any)
        path += L"=@";
    return path;
}

} // namespace

std::wstring PathFromXml(const Element& e, const CVynWmiSchema* schema, std::string* why)
{
    if (e.name == "INSTANCENAME")
        return InstanceNamePath(e, schema, why);
    if (e.name == "CLASSNAME")
        return ClassNameOf(e);
    // Wrappers are unwrapped until a name is found. What they say of host and namespace is not
    // carried into the result, which is the path relative to its namespace.
    for (const char* inner :
         {"INSTANCENAME", "CLASSNAME", "LOCALINSTANCEPATH", "INSTANCEPATH", "LOCALCLASSPATH", "CLASSPATH"})
        if (const Element* c = e.Child(inner))
            return PathFromXml(*c, schema, why);
    if (why)
        *why = "no instance name in " + e.name;
    return {};
}

// ---------------------------------------------------------------------------
// Values and instances.

namespace
{

HRESULT Fail(std::wstring* why, std::wstring text, HRESULT hr = WBEM_E_INVALID_PARAMETER)
{
    if (why)
        *why = std::move(text);
    return hr;
}

HRESULT EmbeddedFromText(const std::string& text, const CVynWmiPropertyDef& def,
                         const std::shared_ptr<const CVynWmiSchema>& schema, const Limits& limits,
                         CVynWmiValue& out, std::wstring* why)
{
    std::string error;
    // The text has already been unescaped once by the outer parse and is now a document in itself,
    // with its counts of bytes and elements starting anew. Its instance may hold embedded ones
    // again, each decoded in the same way from a part of this text.
    std::unique_ptr<Element> inst = ParseDocument(text, limits, &error);
    if (!inst || inst->name != "INSTANCE")
        return Fail(why, L"embedded instance of " + def.name + L" does not parse: " + VynFromUtf8(error));
    CWomClassObject obj(nullptr);
    if (HRESULT hr = InstanceFromXml(*inst, schema, obj, why, limits); FAILED(hr))
        return hr;
    out = VynValueFromObject(obj);
    return S_OK;
}

} // namespace

HRESULT PutValueFromXml(CWomClassObject& object, const CVynWmiPropertyDef& def, const Element* value,
                        const std::shared_ptr<const CVynWmiSchema>& schema, std::wstring* why,
                        const Limits& limits)
{
    const wchar_t* name = def.name.c_str();
    // A property without a value and one with an explicit null are the same here, whatever the
    // type, so this comes before the checks that look at the value's tag.
    if (value == nullptr || value->name == "VALUE.NULL")
        return object.SetPropertyNull(name);
    if (def.type == VynCimType::Reference && !def.isArray)
    {
        std::string error;
        std::wstring path;
        if (value->name == "VALUE.REFERENCE" && value->First())
            path = PathFromXml(*value->First(), schema.get(), &error);
        else if (value->name == "VALUE")
            path = VynFromUtf8(value->text); // a path in the host's own syntax
        // Covers every way to end up without a path: a wrong tag, an empty VALUE.REFERENCE, or a
        // name that PathFromXml refused. In the last case the error text says why.
        if (path.empty())
            return Fail(why, def.name + L": not a reference: " + VynFromUtf8(error));
        return VynPutValue(object, name, CVynWmiValue::FromString(path));
    }
    if (def.isArray)
    {
        if (value->name != "VALUE.ARRAY")
            return Fail(why, def.name + L" is an array: VALUE.ARRAY expected", WBEM_E_TYPE_MISMATCH);
        if (def.IsEmbedded())
        {
            CVynWmiValue::Array items;
            for (const auto& c : value->children)
            {
                CVynWmiValue v;
                if (c->name == "VALUE")
                    if (HRESULT hr = EmbeddedFromText(c->text, def, schema, limits, v, why); FAILED(hr))
                        return hr;
                // An element that is not a VALUE keeps its place with a default-constructed value,
                // so the positions of the others do not shift. Plain arrays below refuse such an
                // element instead.
                items.push_back(std::move(v));
            }
            return VynPutValue(object, name, CVynWmiValue::FromArray(std::move(items)));
        }
        std::vector<std::wstring> texts;
        for (const auto& c : value->children)
        {
            if (c->name != "VALUE")
                return Fail(why, def.name + L": a null array element is not accepted");
            texts.push_back(VynFromUtf8(c->text));
        }
        return VynSetPropertyFromTexts(object, name, texts, why);
    }
    if (value->name != "VALUE")
        return Fail(why, def.name + L": VALUE expected", WBEM_E_TYPE_MISMATCH);
    if (def.IsEmbedded())
    {
        CVynWmiValue v;
        if (HRESULT hr = EmbeddedFromText(value->text, def, schema, limits, v, why); FAILED(hr))
            return hr;
        return VynPutValue(object, name, std::move(v));
    }
    return VynSetPropertyFromText(object, name, VynFromUtf8(value->text), why);
}

HRESULT InstanceFromXml(const Element& instance, const std::shared_ptr<const CVynWmiSchema>& schema,
                        CWomClassObject& out, std::wstring* why, const Limits& limits)
{
    if (instance.name != "INSTANCE")
        return Fail(why, L"INSTANCE expected");
    std::wstring cls = ClassNameOf(instance);
    CWomContext context;
    // The class and the instance both work within this local context, which is why the instance
    // has to be detached from it before it is handed out.
    context.SetSchema(schema);
    CWomClassObject def(&context);
    CComBSTR name(cls.c_str());
    if (schema == nullptr || FAILED(def.CreateClass(name)))
        return Fail(why, L"no class " + cls, WBEM_E_INVALID_CLASS);
    CWomClassObject inst(&context);
    if (HRESULT hr = def.SpawnInstanceFromClass(inst); FAILED(hr))
        return Fail(why, L"class " + cls + L" has no instances", hr);
    const CVynWmiClassDef* cdef = VynGetClassDef(inst);
    for (const auto& p : instance.children)
    {
        if (p->name != "PROPERTY" && p->name != "PROPERTY.ARRAY" && p->name != "PROPERTY.REFERENCE")
            continue;
        const std::string* pn = p->Attr("NAME");
        const CVynWmiPropertyDef* pdef = pn ? cdef->FindProperty(VynFromUtf8(*pn)) : nullptr;
        // An unknown property fails the whole instance rather than being dropped, so a misspelt
        // name does not pass without notice.
        if (pdef == nullptr)
            return Fail(why, L"class " + cls + L" has no property " + (pn ? VynFromUtf8(*pn) : L"(unnamed)"),
                        WBEM_E_INVALID_PROPERTY);
        const Element* value = nullptr;
        // The loop has no break, so the last VALUE child counts. DirectInstances follows the same
        // rule, and the two must agree for both ways of reading to give the same object.
        for (const auto& c : p->children)
            if (c->name.rfind("VALUE", 0) == 0)
                value = c.get();
        if (HRESULT hr = PutValueFromXml(inst, *pdef, value, schema, why, limits); FAILED(hr))
            return hr;
    }
    // The context ends with this function, so the instance must let go of it first. As out is
    // assigned here and nowhere before, a failure leaves the caller's object as it was.
    inst.SetContext(nullptr);
    out = std::move(inst);
    return S_OK;
}

std::optional<bool> BoolParam(const Request& request, std::string_view name, std::string* why)
{
    const Element* p = request.Param(name);
    const Element* v = p ? p->Child("VALUE") : nullptr;
    // No value comes back both when the parameter is absent and when it is wrong. Only the second
    // case sets the reason, so a caller who wants to refuse bad input must pass a string, empty
    // beforehand, and look at it.
    if (v == nullptr)
        return std::nullopt;
    if (NameIs(v->text, "true"))
        return true;
    if (NameIs(v->text, "false"))
        return false;
    if (why)
        *why = std::string(name) + " is not a boolean";
    return std::nullopt;
}

std::optional<std::vector<std::wstring>> PropertyListParam(const Request& request)
{
    const Element* p = request.Param("PropertyList");
    const Element* a = p ? p->Child("VALUE.ARRAY") : nullptr;
    // No list and an empty list are different answers: the first gives no value at all, as when
    // nothing was asked about properties, and the second an empty vector, a request that names
    // none.
    if (a == nullptr)
        return std::nullopt;
    std::vector<std::wstring> names;
    for (const auto& c : a->children)
        if (c->name == "VALUE")
            names.push_back(VynFromUtf8(c->text));
    return names;
}

} // namespace vynwbem
