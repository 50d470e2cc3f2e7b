// CIM operations over HTTP: checks the request, authenticates, decodes the
// call and runs it against the dispatcher, encoding the answer as it goes.
#include "VynServer.h"

#include "VynInterop.h"
#include "VynPull.h"

#include <host/VynAssociations.h>

#include <host/VynCimStatus.h>
#include <platform/vyntext.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <strings.h>

using namespace vynwbem;

namespace vynd
{

// The lookup is an exact match, so callers pass the name already in lower case. The pointer leads
// into the request's own map and holds only as long as the request does; null means the header was
// not sent.
const std::string* HttpRequest::Header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? nullptr : &it->second;
}

// Notes whether anything has reached the real output.
class TrackingOutput final : public Output
{
public:
    void Write(std::string_view bytes) override
    {
        // Set before the bytes are passed on, so that a write that throws halfway still counts as
        // output that may have left.
        wrote = true;
        target->Write(bytes);
    }
    void Hand(Block& block) override
    {
        wrote = true;
        target->Hand(block);
    }
    bool Cancelled() const override { return target->Cancelled(); }
    // Null until Run sets it, which has to happen before the writer sends anything through here.
    Output* target = nullptr;
    bool wrote = false;
};

// The state of one request, filled by Prepare and used up by Run. It lives behind a pointer in
// Prepared, so its address stays the same when Prepared is moved, and the writer can keep
// referring to the out member. The operations below get all their input from here and write their
// answer through w().
struct CimHandler::Call
{
    PullStore* pulls = nullptr;
    std::string peer;
    Request request;
    Identity who;
    TrackingOutput out;
    // Declared after out, so it is destroyed first, while the output it refers to still exists. It
    // is empty until Run creates it, so w() must not be called during Prepare.
    std::unique_ptr<XmlWriter> writer;
    XmlWriter& w() { return *writer; }
    // Shared ownership keeps the class definitions alive while an operation holds plain pointers
    // to them. Prepare sets the main schema, and DispatcherFor replaces it with that of the
    // namespace the request names.
    std::shared_ptr<const CVynWmiSchema> schema;
    size_t produced = 0; // instances an enumeration has handed over
    // Set by WriteFailure when an error comes after part of the answer has been written. Only then
    // do lateStatus and lateText hold something, and Run returns false.
    bool lateFailure = false;
    std::uint32_t lateStatus = 0;
    std::wstring lateText;
};

// Defaulted here rather than in the class, because Call is complete only in this file and a
// unique_ptr needs the complete type to destroy it.
CimHandler::Prepared::Prepared() = default;
CimHandler::Prepared::Prepared(Prepared&&) noexcept = default;
CimHandler::Prepared& CimHandler::Prepared::operator=(Prepared&&) noexcept = default;
CimHandler::Prepared::~Prepared() = default;
CimHandler::~CimHandler() = default;

namespace
{

// A failure inside an operation: the CIM status and the text for DESCRIPTION.
struct CimFailure
{
    std::uint32_t status;
    std::wstring text;
    VynExtendedStatus detail;
};

// For failures found by this code itself, which have a status and a text but no extended detail
// from a provider.
[[noreturn]] void Throw(std::uint32_t status, std::wstring text)
{
    throw CimFailure{status, std::move(text), {}};
}

// Turns a failed dispatcher result into a CimFailure and so never returns. Callers test
// Succeeded() first.
void ThrowResult(const VynRequestResult& r)
{
    // If the mapping yields 0, the status becomes 1, so that a failure never goes out with a zero
    // status. The provider's own description is preferred over the general error text.
    int status = VynCimStatusForWbem(r.hr);
    throw CimFailure{static_cast<std::uint32_t>(status ? status : 1),
                     r.error.present ? r.error.description : r.errorText, r.error};
}

bool SameNamespace(std::wstring a, std::wstring b)
{
    for (std::wstring* s : {&a, &b})
    {
        std::replace(s->begin(), s->end(), L'\\', L'/');
        while (!s->empty() && s->back() == L'/')
            s->pop_back();
    }
    return VynNameIEquals(a, b);
}

// A missing parameter, a missing VALUE and an empty VALUE all give an empty string. A caller that
// must tell them apart has to look at the element itself.
std::wstring Text(const Element* e)
{
    const Element* v = e ? e->Child("VALUE") : nullptr;
    return v ? VynFromUtf8(v->text) : std::wstring();
}

// The fallback applies only when the parameter gives no value. A value that cannot be read as a
// boolean is refused with status 4 rather than replaced by the fallback.
bool BoolOr(const Request& r, const char* name, bool fallback)
{
    std::string why;
    std::optional<bool> v = BoolParam(r, name, &why);
    if (!why.empty())
        Throw(4, VynFromUtf8(why));
    return v.value_or(fallback);
}

// Takes the first child of the parameter, whatever its element name, and leaves it to PathFromXml
// to accept or refuse it. An empty path is the sign of failure there, with the reason in why, so
// this function never returns an empty path.
std::wstring InstancePathParam(CimHandler::Call& c, const char* name, const CVynWmiSchema* schema)
{
    const Element* p = c.request.Param(name);
    const Element* in = p ? p->First() : nullptr;
    if (in == nullptr)
        Throw(4, VynFromUtf8(std::string("missing parameter ") + name));
    std::string why;
    std::wstring path = PathFromXml(*in, schema, &why);
    if (path.empty())
        Throw(4, VynFromUtf8(why));
    return path;
}

// Null only when optional and absent.
const CVynWmiClassDef* ClassParam(CimHandler::Call& c, const char* name, bool optional)
{
    const Element* p = c.request.Param(name);
    const Element* cn = p ? p->Child("CLASSNAME") : nullptr;
    if (cn == nullptr && optional)
        return nullptr;
    // Without a CLASSNAME, a required parameter goes on to the lookup with an empty name and ends
    // in the same status 5 as an unknown class. An optional one that is given but unknown fails as
    // well, and is not treated as absent.
    std::wstring cls = cn ? ClassNameOf(*cn) : std::wstring();
    const CVynWmiClassDef* def = c.schema->FindClass(cls);
    if (def == nullptr)
        Throw(5, L"no class " + cls);
    return def;
}

// Reads exactly one object or throws. A request that succeeds but brings no instance becomes
// status 6, so callers can use the result without testing it.
CWomClassObject GetOne(CVynDispatcher& d, const std::wstring& path)
{
    VynRequestResult r = d.GetObject(path.c_str());
    if (!r.Succeeded())
        ThrowResult(r);
    if (r.instances.empty())
        Throw(6, L"nothing found at " + path);
    return std::move(r.instances.front());
}

void Update(CVynDispatcher& d, const CWomClassObject& instance)
{
    VynRequestResult r = d.UpdateInstance(instance);
    if (!r.Succeeded())
        ThrowResult(r);
}

// Called at the top of each intrinsic operation that changes instances, before its parameters are
// read, and in Extrinsic for every method call, whether or not the method changes anything.
void RequireAdmin(const CimHandler::Call& c)
{
    if (!c.who.admin)
        Throw(2, L"this user may read but not change");
}

// Asked of every instance an enumeration produces: false once the client
// has gone, so that the provider stops. The output is asked only now and
// then, as asking may take a lock.
bool GoOn(CimHandler::Call& c)
{
    constexpr size_t kEvery = 64;
    // The counter belongs to the call: instances 1 to 63 go on unasked, the 64th asks the output,
    // then the 128th. After a client has gone, up to 63 more instances may therefore be produced.
    return ++c.produced % kEvery != 0 || !c.out.Cancelled();
}

void EmptyReturn(XmlWriter& w)
{
    // Written open and closed: some clients refuse the self-closing form.
    w.Open("IRETURNVALUE");
    w.End("IRETURNVALUE");
}

} // namespace

// The interop dispatcher is told which namespace the main one serves, or an empty name if there is
// no schema yet. That name is read once, here.
CimHandler::CimHandler(CVynDispatcher& dispatcher, Authenticator& auth, const Config& config)
    : m_dispatcher(dispatcher), m_auth(auth), m_config(config), m_pulls(std::make_unique<PullStore>()),
      m_interop(MakeInteropDispatcher(dispatcher.GetSchema() ? dispatcher.GetSchema()->GetNamespace() : L""))
{
    // The name the provider puts in SystemName, so that paths agree.
    m_host = VynToUtf8(static_cast<const wchar_t*>(VynWmiGetComputerName()));
}

// Builds an answer without a body, for requests refused before any operation runs. With a null
// cimError the CIMError header is left out, as for 405 and 401.
HttpResponse CimHandler::Protocol(unsigned status, const char* cimError)
{
    HttpResponse r;
    r.status = status;
    if (cimError)
        r.headers.emplace_back("CIMError", cimError);
    return r;
}

// The variant that returns the whole answer at once. An answer from Prepare is final. Otherwise
// the largest possible hold limit is given to Run, so the text is meant to stay in the writer
// until the end and an error can still replace all of it, which is why Run's result is not looked
// at.
HttpResponse CimHandler::Handle(const HttpRequest& http)
{
    Prepared p = Prepare(http);
    if (p.answer)
        return std::move(*p.answer);
    StringOutput out;
    Run(*p.call, out, SIZE_MAX);
    HttpResponse r;
    AddCimHeaders(r);
    r.body = std::move(out.text);
    return r;
}

// Gives the status and text that could no longer go into the body. They are meaningful only after
// Run has returned false. Each line break character becomes one space, so a CR LF pair turns into
// two.
void CimHandler::LateFailure(const Call& c, std::uint32_t* status, std::string* text)
{
    *status = c.lateStatus;
    *text = VynToUtf8(c.lateText);
    // A header value: one line.
    for (char& ch : *text)
        if (ch == '\r' || ch == '\n')
            ch = ' ';
}

void CimHandler::AddCimHeaders(HttpResponse& r)
{
    r.headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    r.headers.emplace_back("CIMOperation", "MethodResponse");
}

// Returns false only when an operation failed after part of its answer had left. A failure
// reported as a regular CIM error counts as a complete answer and returns true.
bool CimHandler::Run(Call& c, Output& out, size_t holdBytes)
{
    // The target has to be set before the writer exists, since everything the writer sends goes
    // through c.out to it.
    c.out.target = &out;
    c.writer = std::make_unique<XmlWriter>(c.out, holdBytes);
    if (c.request.intrinsic)
        Intrinsic(c);
    else
        Extrinsic(c);
    // Sends what the writer still holds, which for a short answer can be all of it. It also runs
    // after a failure, when the held text is the error response or has been discarded.
    c.w().Flush();
    return !c.lateFailure;
}

// Checks in the order HTTP method, credentials, CIM headers, body, so nothing of the body is
// decoded for a user who is not known. The result has either an answer or a call to run. After a
// fault in the body both are set, so the caller must look at answer first.
CimHandler::Prepared CimHandler::Prepare(const HttpRequest& http)
{
    Prepared prepared;
    // Moves prepared out, so it may only be used directly in a return; prepared is not usable
    // afterwards.
    auto answer = [&](HttpResponse r)
    {
        prepared.answer = std::move(r);
        return std::move(prepared);
    };
    if (http.method != "POST" && http.method != "M-POST")
    {
        HttpResponse r = Protocol(405, nullptr);
        r.headers.emplace_back("Allow", "POST");
        return answer(std::move(r));
    }
    const std::string* auth = http.Header("authorization");
    std::optional<Identity> who;
    // A connection that sends the same credentials again keeps the identity found before, without
    // asking the authenticator. An empty stored value never matches, as that is what a failed
    // check leaves behind.
    if (http.session && auth && !http.session->authorization.empty() &&
        SameCredentials(*auth, http.session->authorization))
        who = http.session->who;
    else
    {
        // Reached on a first request, after a change of credentials, without a session, and
        // without the header, which is checked as an empty string.
        who = m_auth.Check(auth ? *auth : std::string(), http.peer);
        if (http.session)
        {
            // The old credentials are wiped in place before the assignment, which may free or only
            // partly overwrite their buffer.
            explicit_bzero(http.session->authorization.data(), http.session->authorization.size());
            // Header and identity are replaced together. After a failed check both are reset, so
            // the next request on this connection cannot fall back on the earlier identity.
            http.session->authorization = who ? *auth : std::string();
            http.session->who = who.value_or(Identity{});
        }
    }
    if (!who)
    {
        HttpResponse r = Protocol(401, nullptr);
        r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"vyncimd\"");
        return answer(std::move(r));
    }
    // This header is required: a request without it is refused in the same way as one that names
    // another operation.
    const std::string* op = http.Header("cimoperation");
    if (op == nullptr || strcasecmp(op->c_str(), "MethodCall") != 0)
        return answer(Protocol(400, "unsupported-operation"));
    // This header is optional. If present, only its first character counts: 1.0 and 1.4 pass,
    // while 2.0 and an empty value are answered with 501.
    if (const std::string* v = http.Header("cimprotocolversion"); v && (v->empty() || (*v)[0] != '1'))
        return answer(Protocol(501, "unsupported-protocol-version"));

    prepared.call = std::make_unique<Call>();
    Call& c = *prepared.call;
    c.pulls = m_pulls.get();
    c.peer = http.peer;
    c.who = *who;
    c.schema = m_dispatcher.GetSchema();
    // The size and depth limits come from the configuration and are handed to the decoder, so that
    // they apply while the body is being read.
    Limits limits;
    limits.maxBytes = m_config.maxRequestBytes;
    limits.maxDepth = static_cast<int>(m_config.maxXmlDepth);
    switch (DecodeRequest(http.body, limits, c.request, nullptr))
    {
    case Request::Fault::None:
        break;
    case Request::Fault::NotWellFormed:
        return answer(Protocol(400, "request-not-well-formed"));
    case Request::Fault::NotValid:
        return answer(Protocol(400, "request-not-valid"));
    case Request::Fault::UnsupportedVersion:
        return answer(Protocol(501, "unsupported-protocol-version"));
    case Request::Fault::MultipleRequests:
        return answer(Protocol(501, "multiple-requests-unsupported"));
    }
    // Can only be checked once the body is decoded, since it compares the header with the method
    // named there. A request without the header is accepted.
    if (const std::string* m = http.Header("cimmethod");
        m && !VynNameIEquals(VynFromUtf8(*m), VynFromUtf8(c.request.method)))
        return answer(Protocol(400, "header-mismatch"));

    return prepared;
}

// ---------------------------------------------------------------------------
// Intrinsic methods.

namespace
{

using Op = void (*)(CimHandler::Call&, CVynDispatcher&, const std::string& host);

// Collects classes in schema order. For a chain A, B, C, each derived from the one before, base A
// gives B when shallow, and B and C when deep. Without a base, shallow gives only A, the class
// with no superclass, and deep gives all three. The base itself is never part of the result.
std::vector<const CVynWmiClassDef*> ClassesUnder(const CVynWmiSchema& s, const CVynWmiClassDef* base,
                                                 bool deep)
{
    std::vector<const CVynWmiClassDef*> out;
    for (const auto& cls : s.GetClasses())
    {
        const CVynWmiClassDef* super = cls->GetSuperclass();
        if (deep ? (base == nullptr || (cls.get() != base && cls->DerivesFrom(base->GetName())))
                 : super == base)
            out.push_back(cls.get());
    }
    return out;
}

// The options point into list, so the caller owns it and must keep it alive as long as the options
// are used. The pointer is null when list has no value; a list that exists but is empty is passed
// on as empty.
ClassOptions ClassOpts(CimHandler::Call& c, std::optional<std::vector<std::wstring>>& list)
{
    ClassOptions o;
    o.localOnly = BoolOr(c.request, "LocalOnly", true);
    o.includeQualifiers = BoolOr(c.request, "IncludeQualifiers", true);
    o.includeClassOrigin = BoolOr(c.request, "IncludeClassOrigin", false);
    list = PropertyListParam(c.request);
    o.propertyList = list ? &*list : nullptr;
    return o;
}

// As with ClassOpts, list has to outlive the returned options. Qualifiers are left out here unless
// asked for, whereas for classes they are included by default.
InstanceOptions InstanceOpts(CimHandler::Call& c, std::optional<std::vector<std::wstring>>& list)
{
    InstanceOptions o;
    o.includeQualifiers = BoolOr(c.request, "IncludeQualifiers", false);
    o.includeClassOrigin = BoolOr(c.request, "IncludeClassOrigin", false);
    list = PropertyListParam(c.request);
    o.propertyList = list ? &*list : nullptr;
    return o;
}

void GetClass(CimHandler::Call& c, CVynDispatcher&, const std::string&)
{
    // Dereferenced at once, because with optional set to false ClassParam throws rather than
    // return null.
    const CVynWmiClassDef& cls = *ClassParam(c, "ClassName", false);
    std::optional<std::vector<std::wstring>> list;
    ClassOptions o = ClassOpts(c, list);
    c.w().Open("IRETURNVALUE");
    WriteClass(c.w(), cls, o);
    c.w().End("IRETURNVALUE");
}

void EnumerateClassesOrNames(CimHandler::Call& c, bool names)
{
    const CVynWmiClassDef* base = ClassParam(c, "ClassName", true);
    bool deep = BoolOr(c.request, "DeepInheritance", false);
    std::optional<std::vector<std::wstring>> list;
    // Read for the names operation too, although it does not use them, so a malformed option is
    // refused in both forms.
    ClassOptions o = ClassOpts(c, list);
    c.w().Open("IRETURNVALUE");
    for (const CVynWmiClassDef* cls : ClassesUnder(*c.schema, base, deep))
    {
        if (names)
        {
            c.w().Start("CLASSNAME");
            c.w().Attr("NAME", cls->GetName());
            c.w().Empty();
        }
        else
            WriteClass(c.w(), *cls, o);
    }
    c.w().End("IRETURNVALUE");
}

void EnumerateClasses(CimHandler::Call& c, CVynDispatcher&, const std::string&)
{
    EnumerateClassesOrNames(c, false);
}

void EnumerateClassNames(CimHandler::Call& c, CVynDispatcher&, const std::string&)
{
    EnumerateClassesOrNames(c, true);
}

void GetInstance(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    std::wstring path = InstancePathParam(c, "InstanceName", c.schema.get());
    std::optional<std::vector<std::wstring>> list;
    InstanceOptions o = InstanceOpts(c, list);
    // The object is fetched before IRETURNVALUE is opened, so the return value is only started
    // when there is something to put in it.
    CWomClassObject inst = GetOne(d, path);
    c.w().Open("IRETURNVALUE");
    WriteInstance(c.w(), inst, o);
    c.w().End("IRETURNVALUE");
}

// Writes each instance as the provider hands it over, without collecting them. A provider that
// fails midway may thus fail after part of the answer has left, and WriteFailure decides what can
// still be done.
void Enumerate(CimHandler::Call& c, CVynDispatcher& d, bool names)
{
    const CVynWmiClassDef& cls = *ClassParam(c, "ClassName", false);
    std::optional<std::vector<std::wstring>> list;
    InstanceOptions o = InstanceOpts(c, list);
    // Applies to full instances only, and only when the client turns DeepInheritance off. Names
    // are written without any options.
    if (!names && !BoolOr(c.request, "DeepInheritance", true))
        o.onlyOf = &cls;
    c.w().Open("IRETURNVALUE");
    VynRequestResult r = d.EnumerateInstances(cls.GetName().c_str(),
                                              [&](CWomClassObject&& i)
                                              {
                                                  if (names)
                                                      WriteInstanceName(c.w(), i);
                                                  else
                                                      WriteNamedInstance(c.w(), i, o);
                                                  // Returning false tells the provider to stop; the
                                                  // instance just written stays in the answer.
                                                  return GoOn(c);
                                              });
    if (!r.Succeeded())
        ThrowResult(r);
    c.w().End("IRETURNVALUE");
}

void EnumerateInstances(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    Enumerate(c, d, false);
}

void EnumerateInstanceNames(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    Enumerate(c, d, true);
}

// A missing language arrives here as an empty string and is refused like any other that is not
// WQL.
void RequireWql(const std::wstring& language)
{
    if (!VynNameIEquals(language, L"WQL"))
        Throw(14, L"query language " + language + L" is not supported (WQL is)");
}

void ExecQuery(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    std::wstring language = Text(c.request.Param("QueryLanguage"));
    std::wstring query = Text(c.request.Param("Query"));
    RequireWql(language);
    c.w().Open("IRETURNVALUE");
    std::wstring h = VynFromUtf8(host);
    // Streams its rows like Enumerate. Each object is written with host and namespace, the latter
    // as the client spelled it in the request.
    VynRequestResult r = d.ExecQuery(query.c_str(),
                                     [&](CWomClassObject&& i)
                                     {
                                         WriteObjectWithPath(c.w(), i, h, c.request.nameSpace);
                                         return GoOn(c);
                                     });
    if (!r.Succeeded())
        ThrowResult(r);
    c.w().End("IRETURNVALUE");
}

// Builds an instance from the client's XML, using the schema of the namespace chosen in
// DispatcherFor. A null element means the client sent none and gives status 4; a conversion error
// keeps its own mapped status.
CWomClassObject InstanceParam(CimHandler::Call& c, const Element* inst)
{
    if (inst == nullptr)
        Throw(4, L"missing instance");
    CWomClassObject o(nullptr);
    std::wstring why;
    HRESULT hr = InstanceFromXml(*inst, c.schema, o, &why);
    if (FAILED(hr))
        Throw(static_cast<std::uint32_t>(VynCimStatusForWbem(hr)), why);
    return o;
}

void CreateInstance(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    RequireAdmin(c);
    const Element* p = c.request.Param("NewInstance");
    CWomClassObject inst = InstanceParam(c, p ? p->Child("INSTANCE") : nullptr);
    VynRequestResult r = d.CreateInstance(inst);
    if (!r.Succeeded())
        ThrowResult(r);
    // The path reported by the provider is preferred, as the provider may have set keys the client
    // did not send. Only if it reports none is the path computed from the instance as sent.
    std::wstring path = r.path.Length() ? std::wstring(r.path) : VynGetRelPath(inst);
    c.w().Open("IRETURNVALUE");
    WritePath(c.w(), path, c.schema.get());
    c.w().End("IRETURNVALUE");
}

// Reads the stored instance, overlays the chosen properties and writes the whole back. With A=1
// and B=2 stored and only B=3 sent, the result is A=1 and B=3. With a PropertyList naming only A,
// the B that was sent is ignored.
void ModifyInstance(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    RequireAdmin(c);
    // The new values come with the path of the instance they belong to. Both parts are required,
    // since the path says which stored instance to start from.
    const Element* p = c.request.Param("ModifiedInstance");
    const Element* named = p ? p->Child("VALUE.NAMEDINSTANCE") : nullptr;
    const Element* name = named ? named->Child("INSTANCENAME") : nullptr;
    const Element* sent = named ? named->Child("INSTANCE") : nullptr;
    if (name == nullptr || sent == nullptr)
        Throw(4, L"ModifiedInstance is not a named instance");
    std::string why;
    std::wstring path = PathFromXml(*name, c.schema.get(), &why);
    if (path.empty())
        Throw(4, VynFromUtf8(why));
    CWomClassObject given = InstanceParam(c, sent);
    // Start from what is stored, so that what the client did not send is
    // kept; then the properties it sent (or the PropertyList names).
    CWomClassObject current = GetOne(d, path);
    // A PropertyList takes precedence, even an empty one, which then changes nothing. Otherwise
    // the element names are tested by prefix, so that PROPERTY.ARRAY and PROPERTY.REFERENCE count
    // along with PROPERTY, while qualifiers are passed over.
    std::vector<std::wstring> names;
    if (std::optional<std::vector<std::wstring>> list = PropertyListParam(c.request))
        names = *list;
    else
        for (const auto& e : sent->children)
            if (const std::string* n = e->Attr("NAME"); n && e->name.rfind("PROPERTY", 0) == 0)
                names.push_back(VynFromUtf8(*n));
    const CVynWmiClassDef* cls = VynGetClassDef(current);
    for (const std::wstring& n : names)
    {
        const CVynWmiPropertyDef* def = cls->FindProperty(n);
        if (def == nullptr)
            Throw(12, L"no property " + n);
        // Keys are skipped without an error, because a client that sends back a full instance
        // includes them. SetProperty, where the client names the one property, refuses a key
        // instead.
        if (def->isKey)
            continue;
        // A property that is listed but has no value in the given instance is set to an empty
        // value rather than left as stored.
        const CVynWmiValue* v = given.GetValue(def->name.c_str());
        if (HRESULT hr = VynPutValue(current, def->name.c_str(), v ? *v : CVynWmiValue()); FAILED(hr))
            Throw(static_cast<std::uint32_t>(VynCimStatusForWbem(hr)), L"cannot set " + n);
    }
    Update(d, current);
    EmptyReturn(c.w());
}

// Only the path is needed: the object is not read first, so a missing one shows up as a failure of
// the delete itself.
void DeleteInstance(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    RequireAdmin(c);
    std::wstring path = InstancePathParam(c, "InstanceName", c.schema.get());
    VynRequestResult r = d.DeleteInstance(path.c_str());
    if (!r.Succeeded())
        ThrowResult(r);
    EmptyReturn(c.w());
}

// The result refers to the class definition reached through the object, so it must not be kept
// beyond the object and its schema.
const CVynWmiPropertyDef& PropertyOf(const CWomClassObject& o, const std::wstring& name)
{
    const CVynWmiPropertyDef* def = VynGetClassDef(o)->FindProperty(name);
    if (def == nullptr)
        Throw(12, L"no property " + name);
    return *def;
}

void GetProperty(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    std::wstring path = InstancePathParam(c, "InstanceName", c.schema.get());
    std::wstring name = Text(c.request.Param("PropertyName"));
    CWomClassObject inst = GetOne(d, path);
    const CVynWmiPropertyDef& def = PropertyOf(inst, name);
    c.w().Open("IRETURNVALUE");
    WriteValue(c.w(), def, *inst.GetValue(def.name.c_str()));
    c.w().End("IRETURNVALUE");
}

void SetProperty(CimHandler::Call& c, CVynDispatcher& d, const std::string&)
{
    RequireAdmin(c);
    std::wstring path = InstancePathParam(c, "InstanceName", c.schema.get());
    std::wstring name = Text(c.request.Param("PropertyName"));
    // Changes one property through the full instance: it is read, altered here and written back by
    // Update. Nothing is stored if the property is unknown, is a key, or the value does not
    // convert.
    CWomClassObject inst = GetOne(d, path);
    const CVynWmiPropertyDef& def = PropertyOf(inst, name);
    if (def.isKey)
        Throw(4, L"a key cannot be changed: " + name);
    const Element* p = c.request.Param("NewValue");
    std::wstring why;
    HRESULT hr = PutValueFromXml(inst, def, p ? p->First() : nullptr, c.schema, &why);
    if (FAILED(hr))
        Throw(static_cast<std::uint32_t>(VynCimStatusForWbem(hr)), why);
    Update(d, inst);
    EmptyReturn(c.w());
}

// Associators and references. An other end that nobody serves (the adapters)
// is answered with its keys, which is all that is known of it.
CWomClassObject ObjectAt(CVynDispatcher& d, const std::wstring& path)
{
    // The normal case is an object the dispatcher can read. Only the answer that no provider
    // serves the class leads to the fallback below; other failures are thrown on.
    VynRequestResult r = d.GetObject(path.c_str());
    if (r.Succeeded() && !r.instances.empty())
        return std::move(r.instances.front());
    if (r.hr != WBEM_E_PROVIDER_NOT_FOUND)
        ThrowResult(r);
    // Fallback: an empty instance of the class named in the path, filled from the path's keys. If
    // the path does not parse or the class cannot be spawned, there is nothing to answer with, and
    // the status is 6.
    CVynWmiAutoParsedObjectPath p;
    CWomClassObject o(nullptr);
    if (FAILED(p.Parse(path.c_str())) || FAILED(d.SpawnInstance(p.GetClassName(), o)))
        Throw(6, L"nothing found at " + path);
    for (size_t i = 0; i < p.GetKeyCount(); ++i)
    {
        KeyRef* k = p.GetKeyAt(i);
        // A key written without a name does not say which property it belongs to, so it is
        // skipped.
        if (!k->m_pName)
            continue;
        // The values go through text because VynSetPropertyFromText takes text for every type. A
        // null string counts as empty, and booleans become TRUE or FALSE.
        const VARIANT& v = k->m_vValue;
        std::wstring text = v.vt == VT_BSTR   ? std::wstring(v.bstrVal ? v.bstrVal : L"")
                            : v.vt == VT_BOOL ? std::wstring(v.boolVal ? L"TRUE" : L"FALSE")
                                              : std::to_wstring(v.llVal);
        VynSetPropertyFromText(o, k->m_pName, text);
    }
    return o;
}

void WriteObjectPath(XmlWriter& w, const std::wstring& path, const std::string& host, const std::wstring& ns,
                     const CVynWmiSchema* schema)
{
    CVynWmiAutoParsedObjectPath p;
    w.Open("OBJECTPATH");
    // A path without a namespace is completed with host and namespace: for host h and namespace
    // root/cimv2, C.Id=1 becomes \\h\root/cimv2:C.Id=1. A path that has a namespace, or that does
    // not parse, is passed on as it is.
    std::wstring full = path;
    if (SUCCEEDED(p.Parse(path.c_str())) && (p.GetNamespace() == nullptr || *p.GetNamespace() == 0))
        full = L"\\\\" + VynFromUtf8(host) + L"\\" + ns + L":" + path;
    WritePath(w, full, schema);
    w.End("OBJECTPATH");
}

// What the association operations filter on: associators (others) take
// AssocClass, ResultClass, Role and ResultRole; references ResultClass
// (the association's class) and Role.
AssociationFilter AssociationParams(const CimHandler::Call& c, bool others)
{
    AssociationFilter f;
    f.wantOthers = others;
    // An absent class parameter gives an empty name. The class is not looked up here, so an
    // unknown name is not refused at this point.
    auto classParam = [&](const char* name)
    {
        const Element* p = c.request.Param(name);
        const Element* cn = p ? p->Child("CLASSNAME") : nullptr;
        return cn ? ClassNameOf(*cn) : std::wstring();
    };
    // The same filter field is filled from differently named parameters: for references the client
    // gives the association's class as ResultClass, so it must not end up in resultClass.
    f.assocClass = classParam(others ? "AssocClass" : "ResultClass");
    if (others)
    {
        f.resultClass = classParam("ResultClass");
        f.resultRole = Text(c.request.Param("ResultRole"));
    }
    f.role = Text(c.request.Param("Role"));
    return f;
}

// Each association of path that f keeps, once: with the path of what is
// answered (the other end, or the association itself).
void EachAssociated(CVynDispatcher& d, const std::wstring& path, const AssociationFilter& f,
                    const std::function<void(const CWomClassObject& assoc, const std::wstring& other,
                                             const std::wstring& answered)>& each)
{
    // Duplicates are judged by the path that is answered, in canonical form. If X is linked to Y
    // by two associations, associators of X answers Y once, with the first association found,
    // while references answers both associations.
    std::set<std::wstring> seen;
    VynRequestResult failure;
    HRESULT hr = WalkAssociations(
        d, path, f,
        [&](const CWomClassObject& assoc, const CVynWmiPropertyDef*, const std::wstring& other)
        {
            std::wstring p = f.wantOthers ? other : VynGetRelPath(assoc);
            if (seen.insert(CanonicalText(p)).second)
                each(assoc, other, p);
        },
        &failure);
    if (FAILED(hr))
    {
        // The walk fills failure when a request of its own went wrong, and matching codes show
        // that its text belongs to this error. Otherwise only the code is known, and a general
        // text is used.
        if (failure.hr == hr)
            ThrowResult(failure);
        Throw(static_cast<std::uint32_t>(VynCimStatusForWbem(hr)),
              L"cannot follow the associations of " + path);
    }
}

// Common body of the four classic operations. others chooses between the objects at the far end
// and the associations themselves, names between paths and full objects. Each result is written as
// the walk finds it; for associators each full object costs one more request, made in ObjectAt.
void Associations(CimHandler::Call& c, CVynDispatcher& d, const std::string& host, bool others, bool names)
{
    std::wstring path = InstancePathParam(c, "ObjectName", c.schema.get());
    AssociationFilter f = AssociationParams(c, others);
    std::optional<std::vector<std::wstring>> list;
    InstanceOptions o = InstanceOpts(c, list);
    std::wstring h = VynFromUtf8(host);
    c.w().Open("IRETURNVALUE");
    EachAssociated(d, path, f,
                   [&](const CWomClassObject& assoc, const std::wstring& other, const std::wstring& p)
                   {
                       if (names)
                           WriteObjectPath(c.w(), p, host, c.request.nameSpace, c.schema.get());
                       else
                           WriteObjectWithPath(c.w(), others ? ObjectAt(d, other) : assoc, h,
                                               c.request.nameSpace, o);
                   });
    c.w().End("IRETURNVALUE");
}

void AssociatorsOp(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    Associations(c, d, host, true, false);
}

void AssociatorNames(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    Associations(c, d, host, true, true);
}

void References(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    Associations(c, d, host, false, false);
}

void ReferenceNames(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    Associations(c, d, host, false, true);
}

// ---------------------------------------------------------------------------
// Pull operations: an Open* call gathers what the classic operation would
// answer and hands out the first batch; Pull* calls the next ones.

std::string Owner(const CimHandler::Call& c)
{
    // Stored in a context when it is opened and passed to Take on each later call, so a context id
    // alone is not enough: the call must come from the same user and the same peer.
    return c.who.user + "@" + c.peer;
}

// Returns fallback only if the parameter or its VALUE is missing. A VALUE that is there must be a
// number as a whole: 12x is refused because the parse stops at x, and 4294967296 because it is one
// above the largest uint32. Empty text needs its own test, as strtoul ends at its terminator
// without complaint.
std::uint32_t UintParam(CimHandler::Call& c, const char* name, std::uint32_t fallback)
{
    const Element* p = c.request.Param(name);
    const Element* v = p ? p->Child("VALUE") : nullptr;
    if (v == nullptr)
        return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v->text.c_str(), &end, 10);
    if (v->text.empty() || *end != 0 || n > 0xFFFFFFFFul)
        Throw(4, VynFromUtf8(std::string(name) + " is not a uint32"));
    return static_cast<std::uint32_t>(n);
}

// Writes up to max items starting at ctx.next and moves ctx.next past them; this is the only place
// where the position advances. Whether to keep the context afterwards is up to the caller, which
// applies the same end test.
void WritePullResult(CimHandler::Call& c, const std::string& id, PullContext& ctx, std::uint32_t max,
                     const std::string& host)
{
    InstanceOptions o;
    o.propertyList = ctx.propertyList ? &*ctx.propertyList : nullptr;
    std::wstring h = VynFromUtf8(host);
    c.w().Open("IRETURNVALUE");
    // With five items and max 2, successive calls write two, two and one. With max 0 nothing is
    // written and the position stays.
    for (std::uint32_t n = 0; n < max && ctx.next < ctx.items.size(); ++n, ++ctx.next)
    {
        const CWomClassObject& i = ctx.items[ctx.next];
        switch (ctx.kind)
        {
        case PullKind::InstancesWithPath:
            c.w().Open("VALUE.INSTANCEWITHPATH");
            WriteInstancePath(c.w(), i, h, c.request.nameSpace);
            WriteInstance(c.w(), i, o);
            c.w().End("VALUE.INSTANCEWITHPATH");
            break;
        case PullKind::Paths:
            WriteInstancePath(c.w(), i, h, c.request.nameSpace);
            break;
        case PullKind::Instances:
            WriteInstance(c.w(), i, o);
            break;
        }
    }
    c.w().End("IRETURNVALUE");
    // True as soon as the last item is out: four items with max 2 end on the second batch, without
    // a further empty one. The context parameter is then still written, but without a value, so
    // the client has no id to go on with.
    const bool end = ctx.next >= ctx.items.size();
    c.w().Start("PARAMVALUE");
    c.w().Attr("NAME", "EnumerationContext");
    c.w().Close();
    if (!end)
    {
        c.w().Open("VALUE");
        c.w().Text(std::string_view(id));
        c.w().End("VALUE");
    }
    c.w().End("PARAMVALUE");
    c.w().Start("PARAMVALUE");
    c.w().Attr("NAME", "EndOfSequence");
    c.w().Close();
    c.w().Raw(end ? "<VALUE>TRUE</VALUE>" : "<VALUE>FALSE</VALUE>");
    c.w().End("PARAMVALUE");
}

// What every Open* call checks before gathering anything.
std::unique_ptr<PullContext> NewContext(CimHandler::Call& c, PullKind kind)
{
    // Also used for query contexts, so it holds only the checks that both kinds share. They come
    // before the provider is asked, which spares a full enumeration for a request that would be
    // refused.
    if (BoolOr(c.request, "ContinueOnError", false))
        Throw(26, L"continuing after an error is not supported");
    auto ctx = std::make_unique<PullContext>();
    ctx->kind = kind;
    ctx->owner = Owner(c);
    // Without the parameter the timeout is 60 seconds. An explicit 0 is refused rather than taken
    // to mean no limit.
    std::uint32_t timeout = UintParam(c, "OperationTimeout", 60);
    if (timeout == 0 || timeout > PullStore::kMaxTimeout)
        Throw(22, L"OperationTimeout must be 1 to " + std::to_wstring(PullStore::kMaxTimeout) + L" seconds");
    ctx->timeout = std::chrono::seconds(timeout);
    return ctx;
}

// An enumeration's or association's context: no filter query.
std::unique_ptr<PullContext> OpenContext(CimHandler::Call& c, PullKind kind)
{
    // An empty FilterQueryLanguage is accepted as if it were absent; only one that names a
    // language is refused.
    if (c.request.Param("FilterQueryLanguage") && !Text(c.request.Param("FilterQueryLanguage")).empty())
        Throw(25, L"filtered enumerations are not supported");
    std::unique_ptr<PullContext> ctx = NewContext(c, kind);
    ctx->propertyList = PropertyListParam(c.request);
    return ctx;
}

void FinishOpen(CimHandler::Call& c, std::unique_ptr<PullContext> ctx, const std::string& host)
{
    // Without MaxObjectCount the first batch is empty, and the client gets just the context to
    // pull from.
    std::uint32_t max = UintParam(c, "MaxObjectCount", 0);
    std::string id;
    // A context is stored only if items remain after the first batch. Five items with max 5, or no
    // items at all, are answered completely here: no slot is taken, and the empty id is not
    // written because the end has been reached.
    if (ctx->next + max < ctx->items.size())
    {
        // Reserve the slot before anything is written.
        PullContext* raw = ctx.get();
        id = c.pulls->Add(std::move(ctx));
        if (id.empty())
            Throw(27, L"too many open enumerations for this client");
        std::unique_ptr<PullContext> held = c.pulls->Take(id, raw->owner);
        WritePullResult(c, id, *held, max, host);
        c.pulls->Put(id, std::move(held)); // more to come: FinishOpen only keeps what the first batch leaves
        return;
    }
    WritePullResult(c, id, *ctx, max, host);
}

// Gathers what produce answers into ctx, then hands out the first batch.
void GatherAndOpen(CimHandler::Call& c, std::unique_ptr<PullContext> ctx, const std::string& host,
                   const std::function<VynRequestResult(const VynInstanceCallback&)>& produce)
{
    // All instances are held in memory before the first byte of the batch is written, so a
    // provider failure is reported as a plain error and not in the middle of the items. The
    // callback refers to ctx and must not be used after produce returns.
    VynRequestResult r = produce(
        [&](CWomClassObject&& i)
        {
            ctx->items.push_back(std::move(i));
            return GoOn(c);
        });
    if (!r.Succeeded())
        ThrowResult(r);
    FinishOpen(c, std::move(ctx), host);
}

// Evaluates the class first and then the context options, so an unknown class is reported before a
// bad timeout. The class reference stays valid during the enumeration because c.schema holds the
// schema.
void OpenEnumerate(CimHandler::Call& c, CVynDispatcher& d, const std::string& host, PullKind kind)
{
    const CVynWmiClassDef& cls = *ClassParam(c, "ClassName", false);
    GatherAndOpen(c, OpenContext(c, kind), host,
                  [&](const VynInstanceCallback& each)
                  { return d.EnumerateInstances(cls.GetName().c_str(), each); });
}

void OpenEnumerateInstances(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    OpenEnumerate(c, d, host, PullKind::InstancesWithPath);
}

void OpenEnumerateInstancePaths(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    OpenEnumerate(c, d, host, PullKind::Paths);
}

void OpenQueryInstances(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    std::wstring language = Text(c.request.Param("FilterQueryLanguage"));
    std::wstring query = Text(c.request.Param("FilterQuery"));
    RequireWql(language);
    if (BoolOr(c.request, "ReturnQueryResultClass", false))
        Throw(7, L"ReturnQueryResultClass is not supported");
    // Uses NewContext and not OpenContext, because the latter refuses any FilterQueryLanguage,
    // which is required here. No property list is read, so the instances are written without one.
    GatherAndOpen(c, NewContext(c, PullKind::Instances), host,
                  [&](const VynInstanceCallback& each) { return d.ExecQuery(query.c_str(), each); });
}

// The pull counterpart of Associations, with the same filter and the same removal of duplicates.
// The start object is named InstanceName here, not ObjectName. Full objects are gathered even when
// only paths are wanted, since a context holds instances.
void OpenAssociations(CimHandler::Call& c, CVynDispatcher& d, const std::string& host, bool others,
                      PullKind kind)
{
    std::wstring path = InstancePathParam(c, "InstanceName", c.schema.get());
    AssociationFilter f = AssociationParams(c, others);
    std::unique_ptr<PullContext> ctx = OpenContext(c, kind);
    EachAssociated(d, path, f,
                   [&](const CWomClassObject& assoc, const std::wstring& other, const std::wstring&)
                   { ctx->items.push_back(others ? ObjectAt(d, other) : assoc); });
    FinishOpen(c, std::move(ctx), host);
}

void OpenReferenceInstances(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    OpenAssociations(c, d, host, false, PullKind::InstancesWithPath);
}

void OpenReferenceInstancePaths(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    OpenAssociations(c, d, host, false, PullKind::Paths);
}

void OpenAssociatorInstances(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    OpenAssociations(c, d, host, true, PullKind::InstancesWithPath);
}

void OpenAssociatorInstancePaths(CimHandler::Call& c, CVynDispatcher& d, const std::string& host)
{
    OpenAssociations(c, d, host, true, PullKind::Paths);
}

// Take removes the context from the store for the duration of the call, so each way out has to
// return it with Put or finish it with Drop. A path that does neither would lose the client's
// enumeration.
void Pull(CimHandler::Call& c, const std::string& host, PullKind kind)
{
    std::string id = VynToUtf8(Text(c.request.Param("EnumerationContext")));
    std::unique_ptr<PullContext> ctx = c.pulls->Take(id, Owner(c));
    if (ctx == nullptr)
        Throw(21, L"no such enumeration context (closed, expired, or another client's)");
    if (ctx->kind != kind)
    {
        // Put back before the error is thrown, so that a call with the wrong operation does not
        // cost the client its enumeration; the right one can still continue.
        c.pulls->Put(id, std::move(ctx));
        Throw(4, L"this enumeration is pulled with another operation");
    }
    std::uint32_t max = 0;
    // UintParam throws on a malformed count, and the context would be destroyed with it. Here it
    // is returned to the store first, and the client can repeat the call with a proper number.
    try
    {
        max = UintParam(c, "MaxObjectCount", 0);
    }
    catch (...)
    {
        c.pulls->Put(id, std::move(ctx));
        throw;
    }
    WritePullResult(c, id, *ctx, max, host);
    // The same test that decided EndOfSequence in WritePullResult, so a context is kept exactly
    // when the client was given its id again.
    if (ctx->next < ctx->items.size())
        c.pulls->Put(id, std::move(ctx));
    else
        c.pulls->Drop(std::move(ctx)); // the end closes it
}

void PullInstancesWithPath(CimHandler::Call& c, CVynDispatcher&, const std::string& host)
{
    Pull(c, host, PullKind::InstancesWithPath);
}

void PullInstancePaths(CimHandler::Call& c, CVynDispatcher&, const std::string& host)
{
    Pull(c, host, PullKind::Paths);
}

void PullInstances(CimHandler::Call& c, CVynDispatcher&, const std::string& host)
{
    Pull(c, host, PullKind::Instances);
}

// Ends an enumeration before all items are read. It works for any kind of context, so the kind is
// not checked, but the owner has to match as in Pull.
void CloseEnumeration(CimHandler::Call& c, CVynDispatcher&, const std::string&)
{
    std::string id = VynToUtf8(Text(c.request.Param("EnumerationContext")));
    std::unique_ptr<PullContext> ctx = c.pulls->Take(id, Owner(c));
    if (ctx == nullptr)
        Throw(21, L"no such enumeration context");
    c.pulls->Drop(std::move(ctx));
    EmptyReturn(c.w());
}

struct OpRow
{
    const char* name;
    Op run;
};

// The intrinsic operations served in every namespace. Intrinsic looks names up here without regard
// to case; one that has no row is answered with status 7, so a new operation needs its function
// and a row.
constexpr OpRow kOps[] = {
    {"GetClass", &GetClass},
    {"EnumerateClasses", &EnumerateClasses},
    {"EnumerateClassNames", &EnumerateClassNames},
    {"GetInstance", &GetInstance},
    {"EnumerateInstances", &EnumerateInstances},
    {"EnumerateInstanceNames", &EnumerateInstanceNames},
    {"ExecQuery", &ExecQuery},
    {"CreateInstance", &CreateInstance},
    {"ModifyInstance", &ModifyInstance},
    {"DeleteInstance", &DeleteInstance},
    {"GetProperty", &GetProperty},
    {"SetProperty", &SetProperty},
    {"Associators", &AssociatorsOp},
    {"AssociatorNames", &AssociatorNames},
    {"References", &References},
    {"ReferenceNames", &ReferenceNames},
    {"OpenEnumerateInstances", &OpenEnumerateInstances},
    {"OpenEnumerateInstancePaths", &OpenEnumerateInstancePaths},
    {"OpenReferenceInstances", &OpenReferenceInstances},
    {"OpenReferenceInstancePaths", &OpenReferenceInstancePaths},
    {"OpenAssociatorInstances", &OpenAssociatorInstances},
    {"OpenAssociatorInstancePaths", &OpenAssociatorInstancePaths},
    {"OpenQueryInstances", &OpenQueryInstances},
    {"PullInstancesWithPath", &PullInstancesWithPath},
    {"PullInstancePaths", &PullInstancePaths},
    {"PullInstances", &PullInstances},
    {"CloseEnumeration", &CloseEnumeration},
};

void WriteFailure(CimHandler::Call& c, const CimFailure& f, bool intrinsic)
{
    // Part of the answer is on its way: the stream ends broken rather than
    // looking complete.
    if (c.out.wrote)
    {
        // The status and text are kept for LateFailure. What the writer still holds is dropped, so
        // that Run's flush does not add to the broken answer.
        c.lateFailure = true;
        c.lateStatus = f.status;
        c.lateText = f.text;
        c.w().Discard();
        return;
    }
    // Nothing has left yet: the answer is the error alone.
    c.w().Discard();
    // Discard has also dropped the start of the response, so it is opened again here, in the form
    // that fits the kind of call.
    const std::string& method = c.request.method;
    if (intrinsic)
        BeginIMethodResponse(c.w(), c.request.messageId, method);
    else
        BeginMethodResponse(c.w(), c.request.messageId, method);
    // The extended detail is sent only if the failure carries one and the request says that it
    // accepts error instances. Other clients get the status and text alone.
    const bool instance = f.detail.present && c.request.TakesErrorInstances();
    WriteError(c.w(), f.status, f.text, instance ? &f.detail : nullptr);
    if (intrinsic)
        EndIMethodResponse(c.w());
    else
        EndMethodResponse(c.w());
}

} // namespace

// Chooses by namespace and sets c.schema to match. It has to run before any parameter is decoded
// against the schema, as classes of one namespace need not exist in the other.
CVynDispatcher& CimHandler::DispatcherFor(Call& c)
{
    const std::wstring& nameSpace = c.request.nameSpace;
    CVynDispatcher* d = nullptr;
    // The main dispatcher is tried first, but without a schema it has no namespace to compare and
    // is passed over.
    if (m_dispatcher.GetSchema() && SameNamespace(nameSpace, m_dispatcher.GetSchema()->GetNamespace()))
        d = &m_dispatcher;
    // root/interop is the name some clients look under.
    else if (m_interop &&
             (SameNamespace(nameSpace, kInteropNamespace) || SameNamespace(nameSpace, L"root/interop")))
        d = m_interop.get();
    if (d == nullptr)
        Throw(3, L"no namespace " + nameSpace);
    c.schema = d->GetSchema();
    return *d;
}

void CimHandler::Intrinsic(Call& c)
{
    try
    {
        // The response is begun before anything is checked. That is harmless for errors, because
        // WriteFailure drops the beginning and writes its own as long as nothing has left.
        BeginIMethodResponse(c.w(), c.request.messageId, c.request.method);
        CVynDispatcher& d = DispatcherFor(c);
        const OpRow* row = nullptr;
        for (const OpRow& r : kOps)
            if (strcasecmp(r.name, c.request.method.c_str()) == 0)
                row = &r;
        // Class and qualifier changes, and what is not built, are not supported.
        if (row == nullptr)
            Throw(7, VynFromUtf8(c.request.method) + L" is not supported");
        row->run(c, d, m_host);
        EndIMethodResponse(c.w());
    }
    catch (const CimFailure& f)
    {
        WriteFailure(c, f, true);
    }
}

void CimHandler::Extrinsic(Call& c)
{
    try
    {
        BeginMethodResponse(c.w(), c.request.messageId, c.request.method);
        CVynDispatcher& d = DispatcherFor(c);
        // Checked before the target is examined, so a user without the right learns nothing about
        // classes or methods from the error.
        RequireAdmin(c);
        std::string why;
        std::wstring path = PathFromXml(*c.request.target, c.schema.get(), &why);
        if (path.empty())
            Throw(4, VynFromUtf8(why));
        // The class comes from the target and not from a parameter. The method is then looked up
        // in that class, and from here on the name as spelled in the schema is used.
        std::wstring clsName = ClassNameOf(*c.request.target);
        const CVynWmiClassDef* cls = c.schema->FindClass(clsName);
        if (cls == nullptr)
            Throw(5, L"no class " + clsName);
        std::wstring method = VynFromUtf8(c.request.method);
        const CVynWmiMethodDef* m = cls->FindMethod(method);
        if (m == nullptr)
            Throw(17, L"class " + clsName + L" has no method " + method);
        CWomClassObject in(nullptr);
        // Creates the instance whose properties are the method's in-parameters. If it has no class
        // definition, every parameter the client sent is refused below as unknown.
        d.SpawnMethodParameters(clsName.c_str(), m->name.c_str(), true, in);
        const CVynWmiClassDef* inDef = VynGetClassDef(in);
        for (const Element* p : c.request.params)
        {
            std::wstring n = VynFromUtf8(*p->Attr("NAME"));
            const CVynWmiPropertyDef* def = inDef ? inDef->FindProperty(n) : nullptr;
            if (def == nullptr)
                Throw(4, method + L" has no in-parameter " + n);
            std::wstring err;
            HRESULT hr = PutValueFromXml(in, *def, p->First(), c.schema, &err);
            // A value that does not convert is always status 4 here, with the converter's text,
            // whereas the instance operations map the converter's code.
            if (FAILED(hr))
                Throw(4, err);
        }
        VynRequestResult r = d.ExecMethod(path.c_str(), m->name.c_str(), &in);
        if (!r.Succeeded())
            ThrowResult(r);
        // Written only after the method has succeeded. A method without out-parameters passes null
        // for them.
        WriteMethodResult(c.w(), *m, r.outParameters ? &*r.outParameters : nullptr);
        EndMethodResponse(c.w());
    }
    catch (const CimFailure& f)
    {
        WriteFailure(c, f, false);
    }
}

} // namespace vynd
