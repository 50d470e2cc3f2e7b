// Requests to a CIM server: CIM-XML over HTTP(S) through libcurl, the
// answers decoded as they arrive into the same host objects the provider
// gives in process.
#include "VynCliTransport.h"

#include <host/VynCimStatus.h>
#include <platform/vyntext.h>
#include <wbem/VynCimResponse.h>
#include <wbem/VynCimXml.h>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <strings.h>

using namespace vynwbem;

namespace vyncli
{
namespace
{

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// CIM status codes back to the WBEM status the verbs report.
HRESULT WbemForCim(std::uint32_t cim)
{
    switch (cim)
    {
    case 2:
        return WBEM_E_ACCESS_DENIED;
    case 3:
        return WBEM_E_INVALID_NAMESPACE;
    case 4:
        return WBEM_E_INVALID_PARAMETER;
    case 5:
        return WBEM_E_INVALID_CLASS;
    case 6:
        return WBEM_E_NOT_FOUND;
    case 7:
        return WBEM_E_NOT_SUPPORTED;
    case 11:
        return WBEM_E_ALREADY_EXISTS;
    case 12:
        return WBEM_E_INVALID_PROPERTY;
    case 13:
        return WBEM_E_TYPE_MISMATCH;
    case 14:
        return WBEM_E_INVALID_QUERY_TYPE;
    case 15:
        return WBEM_E_INVALID_QUERY;
    case 16:
        return WBEM_E_METHOD_NOT_IMPLEMENTED;
    case 17:
        return WBEM_E_INVALID_METHOD;
    default:
        return WBEM_E_FAILED;
    }
}

VynRequestResult Failure(HRESULT hr, std::wstring text)
{
    VynRequestResult r;
    r.hr = hr;
    r.errorText = std::move(text);
    return r;
}

void WriteBool(XmlWriter& w, const char* name, bool value)
{
    w.Start("IPARAMVALUE");
    w.Attr("NAME", name);
    w.Close();
    w.Open("VALUE");
    w.Raw(value ? "true" : "false");
    w.End("VALUE");
    w.End("IPARAMVALUE");
}

void WriteText(XmlWriter& w, const char* name, std::wstring_view value)
{
    w.Start("IPARAMVALUE");
    w.Attr("NAME", name);
    w.Close();
    w.Open("VALUE");
    w.Text(value);
    w.End("VALUE");
    w.End("IPARAMVALUE");
}

void WriteClassName(XmlWriter& w, const char* name, std::wstring_view cls)
{
    w.Start("IPARAMVALUE");
    w.Attr("NAME", name);
    w.Close();
    w.Start("CLASSNAME");
    w.Attr("NAME", cls);
    w.Empty();
    w.End("IPARAMVALUE");
}

// One request and its answer, read as it comes: each element directly in
// IRETURNVALUE goes to the item callback; the rest of the document stays.
// The answer is read as it streams, each item dropped once handed on: its
// length and element count are not bounded, only its depth and attributes.
Limits StreamLimits()
{
    Limits l;
    l.maxBytes = SIZE_MAX;
    l.maxElements = SIZE_MAX;
    return l;
}

struct Exchange
{
    Reader reader{StreamLimits()};
    long httpStatus = 0;
    std::string cimError; // the CIMError header
    bool parseFailed = false;
    bool stopped = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (x->httpStatus != 200)
        return n; // an HTTP error's body is not read
    if (!x->reader.Feed(std::string_view(data, n)))
    {
        x->parseFailed = !x->stopped;
        return 0;
    }
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0)
    {
        size_t sp = line.find(' ');
        x->httpStatus =
            sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1)).c_str());
        x->cimError.clear();
    }
    else if (line.size() > 9 && strncasecmp(line.data(), "CIMError:", 9) == 0)
    {
        std::string_view v = line.substr(9);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
            v.remove_suffix(1);
        x->cimError = std::string(v);
    }
    return size * count;
}

// With short keys the provider names an object by its Name (or DeviceID)
// key alone. A server cannot be asked for that, so paths it gives are
// shortened here.
std::wstring Shortened(const std::wstring& path)
{
    CVynWmiAutoParsedObjectPath parsed;
    if (FAILED(parsed.Parse(path.c_str())) || parsed.GetKeyCount() < 2 || *parsed.GetServer())
        return path;
    for (const wchar_t* name : {L"Name", L"DeviceID"})
        for (size_t i = 0; i < parsed.GetKeyCount(); ++i)
        {
            KeyRef* key = parsed.GetKeyAt(i);
            if (key->m_pName.m_str && VynNameIEquals(key->m_pName.m_str, name) && key->m_vValue.vt == VT_BSTR)
                return std::wstring(parsed.GetClassName()) + L"." + key->m_pName.m_str + L"=" +
                       VynQuotePathValue(key->m_vValue.bstrVal);
        }
    return path;
}

CVynWmiValue ShortenedValue(const CVynWmiValue& v)
{
    if (v.GetKind() == CVynWmiValue::Kind::String)
        return CVynWmiValue::FromString(Shortened(v.AsString()));
    CVynWmiValue::Array items;
    for (const CVynWmiValue& item : v.AsArray())
        items.push_back(ShortenedValue(item));
    return CVynWmiValue::FromArray(std::move(items));
}

// References, and (in out-parameters) texts that are paths.
void ShortenPaths(CWomClassObject& object, bool texts)
{
    std::vector<std::pair<std::wstring, CVynWmiValue>> changes;
    for (const VynPropertyView& p : VynGetProperties(object))
    {
        const bool path = p.def->type == VynCimType::Reference ||
                          (texts && p.def->type == VynCimType::String && !p.def->IsEmbedded());
        if (path && !p.IsNull())
            changes.emplace_back(p.def->name, ShortenedValue(*p.value));
    }
    for (auto& [name, value] : changes)
        VynPutValue(object, name.c_str(), std::move(value));
}

class RemoteTransport final : public Transport
{
public:
    explicit RemoteTransport(const RemoteOptions& options)
        : m_o(options), m_ns(VynFromUtf8(options.nameSpace))
    {
    }

    VynRequestResult Connect();

    CVynDispatcher& Classes() override { return m_classes; }
    VynRequestResult Enumerate(const wchar_t* c, const VynInstanceCallback& each,
                               const CWomContext& x) override;
    VynRequestResult Query(const wchar_t* q, const VynInstanceCallback& each, const CWomContext& x) override;
    VynRequestResult Get(const wchar_t* p, const CWomContext& x) override;
    VynRequestResult Delete(const wchar_t* p, const CWomContext& x) override;
    VynRequestResult Update(const CWomClassObject& i, const CWomContext& x) override;
    VynRequestResult Invoke(const wchar_t* p, const wchar_t* m, const CWomClassObject* in,
                            const CWomContext& x) override;
    VynRequestResult Names(const wchar_t* c, const PathCallback& each, const CWomContext& x) override;
    VynRequestResult Create(const CWomClassObject& i, const CWomContext& x) override;
    VynRequestResult Associations(const AssociationRequest& request, const VynInstanceCallback& each,
                                  const PathCallback& names, const CWomContext& x) override;

private:
    using Body = std::function<void(XmlWriter&)>;
    using Item = std::function<VynRequestResult(std::unique_ptr<Element>)>;

    VynRequestResult Intrinsic(const char* method, const Body& params, const Item& each);
    VynRequestResult Post(const std::string& method, const std::string& object, const std::string& body,
                          const Item& each, std::unique_ptr<Element>* root);
    VynRequestResult Decoded(const Element& root, const std::string& method);
    Item Instances(const VynInstanceCallback& each);
    void Use(const CWomContext& x) { m_shortKeys = x.IsUsingMicrosoftShortKeys() != 0; }
    bool WritePathOrFail(XmlWriter& w, const wchar_t* path, VynRequestResult& failure);
    Item Paths(const PathCallback& each);
    void WritePropertyList(XmlWriter& w) const;

    RemoteOptions m_o;
    std::wstring m_ns;
    CVynDispatcher m_classes;
    unsigned m_nextId = 1;
    bool m_shortKeys = false;
};

VynRequestResult RemoteTransport::Post(const std::string& method, const std::string& object,
                                       const std::string& body, const Item& each,
                                       std::unique_ptr<Element>* root)
{
    Curl curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return Failure(WBEM_E_OUT_OF_MEMORY, L"cannot start an HTTP request");
    Exchange x;
    VynRequestResult itemFailure;
    x.reader.StreamUnder("IRETURNVALUE",
                         [&](std::unique_ptr<Element> e)
                         {
                             if (!each)
                                 return true;
                             itemFailure = each(std::move(e));
                             x.stopped = !itemFailure.Succeeded();
                             return !x.stopped;
                         });
    Headers headers(nullptr, &curl_slist_free_all);
    for (const std::string& h :
         {std::string("Content-Type: application/xml; charset=\"utf-8\""),
          std::string("CIMOperation: MethodCall"), "CIMMethod: " + method, "CIMObject: " + object,
          std::string("CIMProtocolVersion: 1.0"), std::string("Expect:")})
    {
        curl_slist* more = curl_slist_append(headers.get(), h.c_str());
        if (more == nullptr)
            return Failure(WBEM_E_OUT_OF_MEMORY, L"cannot build the HTTP request");
        headers.release();
        headers.reset(more);
    }
    // A URL without a path gets the customary one.
    const size_t host = m_o.url.find("://");
    const bool hasPath = host != std::string::npos && m_o.url.find('/', host + 3) != std::string::npos;
    const std::string url = hasPath ? m_o.url : m_o.url + "/cimom";
    char curlError[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, m_o.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, m_o.timeoutSeconds);
    if (!m_o.user.empty())
    {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, m_o.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_o.password.c_str());
    }
    if (!m_o.caCertificate.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_o.caCertificate.c_str());
    if (m_o.insecure)
    {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    CURLcode rc = curl_easy_perform(c);
    if (x.stopped)
        return itemFailure;
    if (x.parseFailed)
        return Failure(WBEM_E_FAILED, L"the answer from " + VynFromUtf8(m_o.url) +
                                          L" is not well-formed CIM-XML: " + VynFromUtf8(x.reader.Error()));
    if (rc != CURLE_OK)
        return Failure(WBEM_E_FAILED, L"cannot reach " + VynFromUtf8(m_o.url) + L": " +
                                          VynFromUtf8(*curlError ? curlError : curl_easy_strerror(rc)));
    if (x.httpStatus == 401)
        return Failure(WBEM_E_ACCESS_DENIED,
                       L"the server at " + VynFromUtf8(m_o.url) + L" refused the user name or password");
    if (x.httpStatus != 200)
        return Failure(x.httpStatus == 501 ? WBEM_E_NOT_SUPPORTED : WBEM_E_FAILED,
                       L"the server at " + VynFromUtf8(m_o.url) + L" answered HTTP " +
                           std::to_wstring(x.httpStatus) +
                           (x.cimError.empty() ? L"" : L" (" + VynFromUtf8(x.cimError) + L")"));
    if (!x.reader.Finish())
        return Failure(WBEM_E_FAILED, L"the answer from " + VynFromUtf8(m_o.url) +
                                          L" is not well-formed CIM-XML: " + VynFromUtf8(x.reader.Error()));
    std::unique_ptr<Element> document = x.reader.TakeRoot();
    if (!document)
        return Failure(WBEM_E_FAILED, L"the server at " + VynFromUtf8(m_o.url) + L" sent an empty answer");
    VynRequestResult r = Decoded(*document, method);
    if (root)
        *root = std::move(document);
    return r;
}

VynRequestResult RemoteTransport::Decoded(const Element& root, const std::string& method)
{
    std::string why;
    const Element* response = ResponseOf(root, &why);
    if (response == nullptr)
        return Failure(WBEM_E_FAILED, L"the server at " + VynFromUtf8(m_o.url) + L": " + VynFromUtf8(why));
    std::optional<CimError> error = ErrorOf(*response);
    if (!error)
        return {};
    VynRequestResult r;
    r.hr = WbemForCim(error->code);
    r.error = error->detail;
    r.errorText = error->description;
    if (error->code == 7 && !error->detail.present)
        r.errorText = L"the server at " + VynFromUtf8(m_o.url) + L" does not support " + VynFromUtf8(method) +
                      (error->description.empty() ? L"" : L": " + error->description);
    return r;
}

VynRequestResult RemoteTransport::Intrinsic(const char* method, const Body& params, const Item& each)
{
    StringOutput out;
    {
        XmlWriter w(out);
        BeginIMethodCall(w, std::to_string(m_nextId++), method, m_ns);
        params(w);
        EndIMethodCall(w);
        w.Flush();
    }
    return Post(method, m_o.nameSpace, out.text, each, nullptr);
}

VynRequestResult RemoteTransport::Connect()
{
    // The class list is small: read whole, rebuilt as the host's schema.
    std::vector<std::unique_ptr<Element>> classes;
    VynRequestResult r = Intrinsic(
        "EnumerateClasses",
        [](XmlWriter& w)
        {
            WriteBool(w, "DeepInheritance", true);
            WriteBool(w, "LocalOnly", true);
            WriteBool(w, "IncludeQualifiers", true);
        },
        [&](std::unique_ptr<Element> e)
        {
            if (e->name == "CLASS")
                classes.push_back(std::move(e));
            return VynRequestResult{};
        });
    if (!r.Succeeded())
        return r;
    std::vector<const Element*> list;
    for (const auto& c : classes)
        list.push_back(c.get());
    auto schema = std::make_shared<CVynWmiSchema>();
    if (FAILED(schema->LoadText(ClassesAsMof(list, m_ns), VynFromUtf8(m_o.url))))
        return Failure(WBEM_E_FAILED,
                       L"the classes from " + VynFromUtf8(m_o.url) + L" do not load: " + schema->GetError());
    m_classes.SetSchema(std::move(schema));
    return {};
}

// Each instance of an answer (INSTANCE, alone or with its name or path),
// decoded on the client's schema and handed on.
RemoteTransport::Item RemoteTransport::Instances(const VynInstanceCallback& each)
{
    return [this, &each](std::unique_ptr<Element> e)
    {
        const Element* inst = e->name == "INSTANCE" ? e.get() : e->Child("INSTANCE");
        if (inst == nullptr)
            return VynRequestResult{};
        CWomClassObject object(nullptr);
        std::wstring why;
        HRESULT hr = InstanceFromXml(*inst, m_classes.GetSchema(), object, &why);
        if (FAILED(hr))
            return Failure(hr, L"an instance from " + VynFromUtf8(m_o.url) + L" does not decode: " + why);
        if (m_shortKeys)
            ShortenPaths(object, false);
        each(std::move(object));
        return VynRequestResult{};
    };
}

bool RemoteTransport::WritePathOrFail(XmlWriter& w, const wchar_t* path, VynRequestResult& failure)
{
    if (WritePath(w, path, m_classes.GetSchema().get()))
        return true;
    failure = Failure(WBEM_E_INVALID_OBJECT_PATH, std::wstring(L"bad object path ") + path);
    return false;
}

VynRequestResult RemoteTransport::Enumerate(const wchar_t* c, const VynInstanceCallback& each,
                                            const CWomContext& x)
{
    Use(x);
    return Intrinsic(
        "EnumerateInstances",
        [this, c](XmlWriter& w)
        {
            WriteClassName(w, "ClassName", c);
            WriteBool(w, "DeepInheritance", true);
            WriteBool(w, "LocalOnly", false);
            WriteBool(w, "IncludeQualifiers", false);
            WritePropertyList(w);
        },
        Instances(each));
}

VynRequestResult RemoteTransport::Query(const wchar_t* q, const VynInstanceCallback& each,
                                        const CWomContext& x)
{
    Use(x);
    return Intrinsic(
        "ExecQuery",
        [q](XmlWriter& w)
        {
            WriteText(w, "QueryLanguage", L"WQL");
            WriteText(w, "Query", q);
        },
        Instances(each));
}

VynRequestResult RemoteTransport::Get(const wchar_t* p, const CWomContext& x)
{
    Use(x);
    VynRequestResult failure;
    std::vector<CWomClassObject> found;
    VynRequestResult r = Intrinsic(
        "GetInstance",
        [&](XmlWriter& w)
        {
            w.Start("IPARAMVALUE");
            w.Attr("NAME", "InstanceName");
            w.Close();
            WritePathOrFail(w, p, failure);
            w.End("IPARAMVALUE");
            WriteBool(w, "LocalOnly", false);
            WritePropertyList(w);
        },
        Instances(
            [&](CWomClassObject&& o)
            {
                found.push_back(std::move(o));
                return true;
            }));
    if (!failure.Succeeded())
        return failure;
    r.instances = std::move(found);
    return r;
}

VynRequestResult RemoteTransport::Delete(const wchar_t* p, const CWomContext&)
{
    VynRequestResult failure;
    VynRequestResult r = Intrinsic(
        "DeleteInstance",
        [&](XmlWriter& w)
        {
            w.Start("IPARAMVALUE");
            w.Attr("NAME", "InstanceName");
            w.Close();
            WritePathOrFail(w, p, failure);
            w.End("IPARAMVALUE");
        },
        nullptr);
    return failure.Succeeded() ? r : failure;
}

VynRequestResult RemoteTransport::Update(const CWomClassObject& instance, const CWomContext&)
{
    return Intrinsic(
        "ModifyInstance",
        [&](XmlWriter& w)
        {
            w.Start("IPARAMVALUE");
            w.Attr("NAME", "ModifiedInstance");
            w.Close();
            WriteNamedInstance(w, instance);
            w.End("IPARAMVALUE");
        },
        nullptr);
}

VynRequestResult RemoteTransport::Invoke(const wchar_t* p, const wchar_t* m, const CWomClassObject* in,
                                         const CWomContext& x)
{
    Use(x);
    CVynWmiAutoParsedObjectPath parsed;
    if (FAILED(parsed.Parse(p)))
        return Failure(WBEM_E_INVALID_OBJECT_PATH, std::wstring(L"bad object path ") + p);
    const std::wstring className = parsed.GetClassName();
    const CVynWmiClassDef* cls = m_classes.FindClass(className.c_str());
    const CVynWmiMethodDef* def = cls ? cls->FindMethod(m) : nullptr;
    const std::string method = VynToUtf8(def ? def->name : std::wstring(m));
    StringOutput out;
    VynRequestResult failure;
    {
        XmlWriter w(out);
        BeginMessage(w, std::to_string(m_nextId++), "2.4");
        w.Open("SIMPLEREQ");
        w.Start("METHODCALL");
        w.Attr("NAME", method);
        w.Close();
        w.Open("LOCALINSTANCEPATH");
        WriteLocalNamespace(w, m_ns);
        WritePathOrFail(w, p, failure);
        w.End("LOCALINSTANCEPATH");
        if (in != nullptr && !in->IsEmpty())
            for (const VynPropertyView& v : VynGetProperties(*in))
            {
                if (v.IsNull())
                    continue;
                w.Start("PARAMVALUE");
                w.Attr("NAME", v.def->name);
                w.Close();
                WriteValue(w, *v.def, *v.value);
                w.End("PARAMVALUE");
            }
        w.End("METHODCALL");
        w.End("SIMPLEREQ");
        EndMessage(w);
        w.Flush();
    }
    if (!failure.Succeeded())
        return failure;
    std::unique_ptr<Element> root;
    VynRequestResult r = Post(method, m_o.nameSpace + ":" + VynToUtf8(p), out.text, nullptr, &root);
    if (!r.Succeeded() || def == nullptr)
        return r;
    CWomClassObject outParameters(nullptr);
    if (FAILED(
            m_classes.SpawnMethodParameters(cls->GetName().c_str(), def->name.c_str(), false, outParameters)))
        return r;
    std::wstring why;
    if (HRESULT hr =
            MethodResultFromXml(*ResponseOf(*root, nullptr), m_classes.GetSchema(), outParameters, &why);
        FAILED(hr))
        return Failure(hr, L"the result of " + std::wstring(m) + L" does not decode: " + why);
    if (m_shortKeys)
        ShortenPaths(outParameters, true);
    r.outParameters = std::move(outParameters);
    return r;
}

void RemoteTransport::WritePropertyList(XmlWriter& w) const
{
    if (m_o.propertyList.empty())
        return;
    w.Start("IPARAMVALUE");
    w.Attr("NAME", "PropertyList");
    w.Close();
    // The keys too, whatever the class: without them an instance has no path.
    std::vector<std::wstring> names = m_o.propertyList;
    for (const auto& cls : m_classes.GetSchema()->GetClasses())
        for (size_t k : cls->GetKeysSorted())
        {
            const std::wstring& key = cls->GetProperties()[k].name;
            bool listed = false;
            for (const std::wstring& n : names)
                listed = listed || VynNameIEquals(n, key);
            if (!listed)
                names.push_back(key);
        }
    w.Open("VALUE.ARRAY");
    for (const std::wstring& name : names)
    {
        w.Open("VALUE");
        w.Text(std::wstring_view(name));
        w.End("VALUE");
    }
    w.End("VALUE.ARRAY");
    w.End("IPARAMVALUE");
}

// Each path of an answer (INSTANCENAME, OBJECTPATH, INSTANCEPATH), in the
// host's syntax without server and namespace.
RemoteTransport::Item RemoteTransport::Paths(const PathCallback& each)
{
    return [this, &each](std::unique_ptr<Element> e)
    {
        const Element* name = e->name == "OBJECTPATH" ? e->First() : e.get();
        std::string why;
        std::wstring path = name ? PathFromXml(*name, m_classes.GetSchema().get(), &why) : std::wstring();
        if (path.empty())
            return Failure(WBEM_E_FAILED, L"a path from " + VynFromUtf8(m_o.url) + L" does not decode: " +
                                              VynFromUtf8(why.empty() ? e->name : why));
        each(m_shortKeys ? Shortened(path) : std::move(path));
        return VynRequestResult{};
    };
}

VynRequestResult RemoteTransport::Names(const wchar_t* c, const PathCallback& each, const CWomContext& x)
{
    Use(x);
    return Intrinsic(
        "EnumerateInstanceNames", [c](XmlWriter& w) { WriteClassName(w, "ClassName", c); }, Paths(each));
}

VynRequestResult RemoteTransport::Create(const CWomClassObject& instance, const CWomContext& x)
{
    Use(x);
    std::wstring created;
    VynRequestResult r = Intrinsic(
        "CreateInstance",
        [&](XmlWriter& w)
        {
            w.Start("IPARAMVALUE");
            w.Attr("NAME", "NewInstance");
            w.Close();
            WriteInstance(w, instance);
            w.End("IPARAMVALUE");
        },
        Paths(
            [&](std::wstring&& p)
            {
                created = std::move(p);
                return true;
            }));
    if (r.Succeeded())
        r.path = created.c_str();
    return r;
}

VynRequestResult RemoteTransport::Associations(const AssociationRequest& q, const VynInstanceCallback& each,
                                               const PathCallback& names, const CWomContext& x)
{
    Use(x);
    const char* method =
        q.others ? (names ? "AssociatorNames" : "Associators") : (names ? "ReferenceNames" : "References");
    VynRequestResult failure;
    VynRequestResult r = Intrinsic(
        method,
        [&](XmlWriter& w)
        {
            w.Start("IPARAMVALUE");
            w.Attr("NAME", "ObjectName");
            w.Close();
            WritePathOrFail(w, q.path.c_str(), failure);
            w.End("IPARAMVALUE");
            if (!q.assocClass.empty())
                WriteClassName(w, q.others ? "AssocClass" : "ResultClass", q.assocClass);
            if (q.others && !q.resultClass.empty())
                WriteClassName(w, "ResultClass", q.resultClass);
            if (!q.role.empty())
                WriteText(w, "Role", q.role);
            if (q.others && !q.resultRole.empty())
                WriteText(w, "ResultRole", q.resultRole);
            if (!names)
                WritePropertyList(w);
        },
        names ? Paths(names) : Instances(each));
    return failure.Succeeded() ? r : failure;
}

} // namespace

std::unique_ptr<Transport> ConnectRemote(const RemoteOptions& options, VynRequestResult* failure)
{
    auto t = std::make_unique<RemoteTransport>(options);
    VynRequestResult r = t->Connect();
    if (!r.Succeeded())
    {
        if (failure)
            *failure = std::move(r);
        return nullptr;
    }
    return t;
}

} // namespace vyncli
