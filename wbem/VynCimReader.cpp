// The CIM-XML reader: expat into elements within limits, then requests,
// paths, instances and values.
#include <wbem/VynCimXml.h>

#include <platform/vyntext.h>

#include <expat.h>

#include <cstdio>
#include <cstring>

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

struct Reader::Impl
{
    Limits limits;
    XML_Parser parser = nullptr;
    std::vector<std::unique_ptr<Element>> stack; // open elements, root first
    std::unique_ptr<Element> root;
    size_t bytes = 0;
    size_t elements = 0;
    std::string error;
    std::string streamParent;
    ItemCallback each;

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
        if (error.empty())
            error = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    static void OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->error.empty())
            return;
        if (++self->elements > self->limits.maxElements)
            return self->Stop("too many elements");
        if (self->stack.size() >= static_cast<size_t>(self->limits.maxDepth))
            return self->Stop("elements nested too deeply");
        auto e = std::make_unique<Element>();
        e->name = name;
        for (size_t i = 0; attrs[i]; i += 2)
        {
            size_t len = std::strlen(attrs[i + 1]);
            if (len > self->limits.maxAttributeLength)
                return self->Stop("attribute value too long");
            e->attributes.emplace_back(attrs[i], std::string(attrs[i + 1], len));
        }
        self->stack.push_back(std::move(e));
    }

    static void OnEnd(void* data, const XML_Char*)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->error.empty() || self->stack.empty())
            return;
        std::unique_ptr<Element> e = std::move(self->stack.back());
        self->stack.pop_back();
        if (self->stack.empty())
        {
            self->root = std::move(e);
            return;
        }
        Element& parent = *self->stack.back();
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
        if (self->error.empty() && !self->stack.empty())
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
        return XML_STATUS_ERROR;
    }

    bool Parse(const char* s, size_t len, bool final)
    {
        if (!error.empty())
            return false;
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
};

Reader::Reader(const Limits& limits) : m_impl(std::make_unique<Impl>(limits)) {}
Reader::~Reader() = default;

void Reader::StreamUnder(std::string streamParent, ItemCallback each)
{
    m_impl->streamParent = std::move(streamParent);
    m_impl->each = std::move(each);
}

bool Reader::Feed(std::string_view bytes)
{
    // Expat takes int lengths: feed large input in pieces.
    constexpr size_t kPiece = 1u << 20;
    do
    {
        size_t n = std::min(bytes.size(), kPiece);
        if (!m_impl->Parse(bytes.data(), n, false))
        {
            m_error = m_impl->error;
            return false;
        }
        bytes.remove_prefix(n);
    } while (!bytes.empty());
    return true;
}

bool Reader::Finish()
{
    if (!m_impl->Parse("", 0, true))
    {
        m_error = m_impl->error;
        return false;
    }
    if (!m_impl->root)
    {
        m_error = "no document element";
        return false;
    }
    return true;
}

std::unique_ptr<Element> Reader::TakeRoot()
{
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
    for (const Element* p : params)
        if (const std::string* n = p->Attr("NAME"); n && NameIs(*n, name))
            return p;
    return nullptr;
}

bool Request::TakesErrorInstances() const
{
    int major = 0, minor = 0;
    if (std::sscanf(dtdVersion.c_str(), "%d.%d", &major, &minor) < 1)
        return false;
    return major > 2 || (major == 2 && minor >= 2);
}

Request::Fault DecodeRequest(std::string_view body, const Limits& limits, Request& request, std::string* why)
{
    std::string error;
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
    request.messageId = *id;
    if (version->empty() || (*version)[0] != '1')
    {
        if (why)
            *why = "protocol version " + *version;
        return Request::Fault::UnsupportedVersion;
    }
    if (message->Child("MULTIREQ"))
        return Request::Fault::MultipleRequests;
    const Element* simple = message->Child("SIMPLEREQ");
    if (simple == nullptr)
        return Invalid(why, "no SIMPLEREQ");
    const Element* call = simple->Child("IMETHODCALL");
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
            if (value.empty())
                return {};
            path += sep + name + L"=" + value;
        }
        else if (c->name == "KEYVALUE" || c->name == "VALUE.REFERENCE")
        {
            value = KeyText(*c, nullptr, schema, why);
            if (value.empty())
                return {};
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
        if (pdef == nullptr)
            return Fail(why, L"class " + cls + L" has no property " + (pn ? VynFromUtf8(*pn) : L"(unnamed)"),
                        WBEM_E_INVALID_PROPERTY);
        const Element* value = nullptr;
        for (const auto& c : p->children)
            if (c->name.rfind("VALUE", 0) == 0)
                value = c.get();
        if (HRESULT hr = PutValueFromXml(inst, *pdef, value, schema, why, limits); FAILED(hr))
            return hr;
    }
    inst.SetContext(nullptr);
    out = std::move(inst);
    return S_OK;
}

std::optional<bool> BoolParam(const Request& request, std::string_view name, std::string* why)
{
    const Element* p = request.Param(name);
    const Element* v = p ? p->Child("VALUE") : nullptr;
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
    if (a == nullptr)
        return std::nullopt;
    std::vector<std::wstring> names;
    for (const auto& c : a->children)
        if (c->name == "VALUE")
            names.push_back(VynFromUtf8(c->text));
    return names;
}

} // namespace vynwbem
