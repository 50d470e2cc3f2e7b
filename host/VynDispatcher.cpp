// The request dispatcher.
#include "VynInstance.h"

#include <agent/VynAgentErrors.h>
#include <agent/VynAgentTypes.h>
#include <host/VynDispatcher.h>
#include <platform/vynmodule.h>
#include <platform/vyntext.h>

#include <mutex>
#include <new>
#include <stdexcept>

namespace
{
// Collects what one request indicates and the final status it sets. With a
// callback, each instance goes to it as it arrives and nothing is kept.
class CollectingSink final : public VynRefCounted<IWbemObjectSink>
{
public:
    // Without a callback m_each stays null, which is how Indicate knows to keep the objects for
    // Collect.
    CollectingSink() = default;
    explicit CollectingSink(const VynInstanceCallback* each) : m_each(each) {}

    // Delivers objects one by one, so an error part way leaves the earlier ones delivered. If the
    // second of three objects is not instance data, the first has already been kept or handed on,
    // m_indicated is 1 and the third is not looked at.
    HRESULT Indicate(long count, IWbemClassObject** objects) override
    {
        if (count < 0 || (count > 0 && objects == nullptr))
            return WBEM_E_INVALID_PARAMETER;
        // The lock is held while the callback runs, and std::mutex is not recursive, so a callback
        // must not come back into this sink on the same thread.
        std::lock_guard<std::mutex> lock(m_lock);
        for (long i = 0; i < count; ++i)
        {
            CWomInstanceData* data = VynAsInstanceData(objects[i]);
            if (data == nullptr)
                return WBEM_E_INVALID_PARAMETER;
            // Counted before the callback sees the instance, so one that a query filter drops
            // still counts. ExecQuery relies on this to know whether the provider delivered
            // anything.
            ++m_indicated;
            if (m_each == nullptr)
            {
                m_objects.emplace_back(objects[i]);
                continue;
            }
            CWomClassObject obj(nullptr);
            obj.Attach(data);
            // m_stopped is tested first, so once the callback has refused an instance it is not
            // called again, even if the provider ignores the cancel code and keeps indicating.
            if (m_stopped || !(*m_each)(std::move(obj)))
            {
                m_stopped = true;
                return WBEM_E_CALL_CANCELLED;
            }
        }
        return S_OK;
    }
    HRESULT SetStatus(long flags, HRESULT result, BSTR param, IWbemClassObject*) override
    {
        // Other status kinds are accepted and dropped, so they cannot pass for the final status.
        // If completion is reported twice, the later report replaces the earlier one.
        if (flags != WBEM_STATUS_COMPLETE)
            return S_OK;
        std::lock_guard<std::mutex> lock(m_lock);
        m_statusSet = true;
        m_status = result;
        m_text = param ? param : L"";
        return S_OK;
    }

    std::mutex m_lock;
    std::vector<CComPtr<IWbemClassObject>> m_objects;
    // Grows in both modes, unlike m_objects, which stays empty when there is a callback.
    std::size_t m_indicated = 0;
    bool m_stopped = false; // the callback asked for no more
    // Tells "no final status was reported" apart from a reported S_OK, which is also the initial
    // value of m_status.
    bool m_statusSet = false;
    HRESULT m_status = S_OK;
    std::wstring m_text;

private:
    // Not owned: the callback must live for as long as the sink can still be given instances.
    const VynInstanceCallback* m_each = nullptr;
};

// Takes UTF-8 and returns wide text, so that a source file name can be joined to the wide error
// text.
std::wstring Narrow(const std::string& s)
{
    return VynFromUtf8(s);
}

// The class of a method's parameters when the schema does not know the method.
const CVynWmiClassDef* EmptyParameters(std::shared_ptr<const CVynWmiSchema>& owner)
{
    // Built on the first call and then shared; C++ makes the initialisation of a local static run
    // once even when several threads arrive together.
    static std::shared_ptr<const CVynWmiSchema> schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        s->LoadText(L"class __PARAMETERS\n{\n};\n", L"<built-in>");
        return std::shared_ptr<const CVynWmiSchema>(std::move(s));
    }();
    // The returned class is a bare pointer into the schema, so the caller also gets a share in the
    // schema and must keep it for as long as it uses the class.
    owner = schema;
    return schema->FindClass(L"__PARAMETERS");
}

// Strips directory, extension and prefix in that order: "/opt/x/libFoo.so" becomes "libFoo.so",
// then "libFoo", then "Foo". A versioned name such as "libFoo.so.1" does not end in ".so" and
// gives "Foo.so.1".
std::wstring ProviderNameFromPath(const std::wstring& path)
{
    std::wstring name = path;
    if (auto slash = name.find_last_of(L"/\\"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    if (VynEndsWithNoCase(name, L".so"))
        name.resize(name.size() - 3);
    else if (VynEndsWithNoCase(name, L".dll"))
        name.resize(name.size() - 4);
    // The length test keeps the name from ending up empty: "lib.so" is already "lib" here and
    // stays that way.
    if (name.size() > 3 && name.compare(0, 3, L"lib") == 0)
        name.erase(0, 3);
    return name;
}
} // namespace

namespace
{
// An agent failure saying the object does not exist is a not-found, so that a
// client can tell it from a broken provider; the exception itself is left as
// the provider threw it.
HRESULT RequestStatus(const CWomProviderException& e)
{
    // The codes are compared for form 0 only, the same form for which Run reads the agent system
    // code. Exceptions of another form go straight to their own WBEM status.
    if (e.GetForm() == 0)
        switch (e.GetCode())
        {
        case VYN_AGENT_E_VLAN_NOT_FOUND:
        case VYN_AGENT_E_PARENT_NOT_FOUND:
        case VYN_AGENT_E_SETTING_NOT_FOUND:
            return WBEM_E_NOT_FOUND;
        default:
            break;
        }
    // A thrown exception must not end as a success, so a status that is not a failure code is
    // replaced by the general failure.
    return FAILED(e.GetWbemStatus()) ? e.GetWbemStatus() : WBEM_E_FAILED;
}
} // namespace

// The steps the public requests share. As a nested type it can reach the dispatcher's own members
// through self.
struct CVynDispatcher::Impl
{
    // Runs a manager call, turning what it throws into the request's error.
    template <class F>
    static void Run(CVynDispatcher& self, VynRequestResult& r, const wchar_t* operation, CollectingSink& sink,
                    F&& call)
    {
        try
        {
            HRESULT hr = call();
            // S_OK and S_FALSE pass through; a larger positive number would count as success to
            // SUCCEEDED. For example 87, which is 0x57, becomes 0x80070057, a failure HRESULT,
            // while the text, composed before the conversion, still shows 87.
            if (hr > S_FALSE)
            {
                // A Win32 code where an HRESULT belongs (e.g. 87).
                r.errorText = L"the provider answered " + std::to_wstring(hr);
                hr = static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(hr) & 0xFFFFu));
            }
            r.hr = hr;
            // The test for empty text keeps the more exact message written above for a converted
            // Win32 code.
            if (FAILED(hr) && r.errorText.empty())
                r.errorText = VynWbemErrorName(hr) + L" from " + operation;
        }
        catch (const CWomProviderException& e)
        {
            // r.hr may be translated to a not-found, but the extended status below keeps the code
            // exactly as thrown, so a client can still see the provider's own reason.
            r.hr = RequestStatus(e);
            VynExtendedStatus& x = r.error;
            x.present = true;
            x.description = e.GetText();
            x.statusCode = e.GetCode();
            if (e.GetForm() == 0)
                x.agentSysCode = e.GetAgentSysCode();
            x.operation = operation;
            x.providerName = self.m_providerName;
            x.file = e.GetFile();
            x.line = e.GetLine();
            x.detail = e.GetDetail();
            x.arguments = e.GetArguments();
            wchar_t code[16];
            // The buffer of 16 is enough: "0x", eight hex digits and the terminator take 11.
            std::swprintf(code, 16, L"0x%08X", static_cast<unsigned>(x.statusCode));
            r.errorText = VynWbemErrorName(r.hr) + L": " + x.description + L" (code " + code + L", " +
                          Narrow(x.file) + L":" + std::to_wstring(x.line) + L")";
        }
        catch (const VynComException& e)
        {
            r.hr = FAILED(e.hr) ? e.hr : WBEM_E_FAILED;
            r.errorText = VynWbemErrorName(r.hr) + L" raised in " + operation;
        }
        catch (const std::bad_alloc&)
        {
            // std::bad_alloc derives from std::exception, so this handler has to stay ahead of the
            // general one or memory exhaustion would be reported as a provider failure.
            r.hr = WBEM_E_OUT_OF_MEMORY;
            r.errorText = L"out of memory in " + std::wstring(operation);
        }
        catch (const std::exception& e)
        {
            r.hr = WBEM_E_PROVIDER_FAILURE;
            r.errorText = L"provider failure in " + std::wstring(operation) + L": " + VynFromUtf8(e.what());
        }
        catch (...)
        {
            r.hr = WBEM_E_PROVIDER_FAILURE;
            r.errorText = L"provider failure in " + std::wstring(operation);
        }
        // Reached after a normal return and after every handler above, so a status the provider
        // set before throwing is still passed on. It is stored beside r.hr and does not change it.
        // When several classes are asked in turn, the last one to set a status wins.
        std::lock_guard<std::mutex> lock(sink.m_lock);
        if (sink.m_statusSet)
        {
            r.statusSet = true;
            r.status = sink.m_status;
            r.statusText = sink.m_text;
        }
    }

    // Moves what a sink without a callback has kept into the result, appending to instances
    // already there.
    static void Collect(VynRequestResult& r, CollectingSink& sink)
    {
        std::lock_guard<std::mutex> lock(sink.m_lock);
        r.instances.reserve(r.instances.size() + sink.m_objects.size());
        for (auto& o : sink.m_objects)
        {
            CWomClassObject obj(nullptr);
            obj.Attach(VynAsInstanceData(o.p));
            r.instances.push_back(std::move(obj));
        }
        // Drops the sink's references, which matters if the provider still holds the sink; a
        // second Collect would add nothing.
        sink.m_objects.clear();
    }

    // True when the caller's callback asked for no more; the request then
    // ends as cancelled, whatever the manager made of the refusal.
    static bool Stopped(VynRequestResult& r, CollectingSink& sink)
    {
        std::lock_guard<std::mutex> lock(sink.m_lock);
        if (!sink.m_stopped)
            return false;
        // Overwrites the hr and the text that Run left, so Stopped has to be called after Run.
        Fail(r, WBEM_E_CALL_CANCELLED, L"the caller stopped the request");
        return true;
    }

    // Puts the name of the code in front of the text, the same shape as the messages written by
    // hand in FindManager and PreparePath.
    static void Fail(VynRequestResult& r, HRESULT hr, std::wstring text)
    {
        r.hr = hr;
        r.errorText = VynWbemErrorName(hr) + L": " + std::move(text);
    }

    template <class F>
    static VynRequestResult ByPath(CVynDispatcher& self, const wchar_t* path, const CWomContext& context,
                                   const wchar_t* operation, F&& call);
    static VynRequestResult PutInstance(CVynDispatcher& self, ImplementorMap& map,
                                        const std::shared_ptr<const CVynWmiSchema>& schema,
                                        const CWomClassObject& instance, const CWomContext& context,
                                        bool create);
};

CVynDispatcher::CVynDispatcher() : m_map(std::make_unique<ImplementorMap>()) {}

CVynDispatcher::~CVynDispatcher()
{
    // Managers go before their modules would; the modules stay loaded, since
    // a provider's agent and statics live until the process ends.
    m_map.reset();
}

HRESULT CVynDispatcher::LoadSchema(const std::string& path)
{
    // The new schema is built on the side and swapped in only once it has loaded, so after a
    // failure the dispatcher goes on with the one it had. Requests already running hold their own
    // share of the old schema.
    auto schema = std::make_shared<CVynWmiSchema>();
    HRESULT hr = schema->LoadFile(path.empty() ? CVynWmiSchema::DefaultPath() : path);
    if (FAILED(hr))
    {
        m_lastError = schema->GetError();
        return hr;
    }
    m_schema = std::move(schema);
    return S_OK;
}

// Setting null is allowed: SchemaOf then falls back to the default schema.
void CVynDispatcher::SetSchema(std::shared_ptr<const CVynWmiSchema> schema)
{
    m_schema = std::move(schema);
}

// Loads a module and lets it enter its managers into the map. Each failure returns the same code,
// and m_lastError says which step went wrong.
HRESULT CVynDispatcher::LoadProvider(const std::wstring& modulePath)
{
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (module == nullptr)
    {
        m_lastError = L"cannot load " + modulePath + L": " + VynFromUtf8(VynLastLoadError());
        return WBEM_E_PROVIDER_LOAD_FAILURE;
    }
    // Recorded before the entry point is looked up, and not undone on a later failure. The
    // module's code therefore stays loaded for managers that registration entered before it
    // failed.
    m_modules.push_back(module);
    // Looked up by its plain name, so the module has to export the function with C linkage.
    auto entry =
        reinterpret_cast<PFN_RegisterCimImplementors>(GetProcAddress(module, "RegisterCimImplementors"));
    if (entry == nullptr)
    {
        m_lastError = modulePath + L" has no RegisterCimImplementors";
        return WBEM_E_PROVIDER_LOAD_FAILURE;
    }
    m_providerName = ProviderNameFromPath(modulePath);
    CResult result;
    // Registration runs the provider's code, so an exception from it is turned into a load failure
    // here instead of reaching the caller.
    try
    {
        entry(nullptr, m_map.get(), &result);
    }
    catch (const VynComException& e)
    {
        m_lastError = modulePath + L": registration raised " + VynWbemErrorName(e.hr);
        return WBEM_E_PROVIDER_LOAD_FAILURE;
    }
    catch (...)
    {
        m_lastError = modulePath + L": registration failed with an exception";
        return WBEM_E_PROVIDER_LOAD_FAILURE;
    }
    // Registration can also fail without throwing; any code other than 0 in the result counts as a
    // failure.
    if (result.ulErrCode != 0)
    {
        wchar_t code[16];
        std::swprintf(code, 16, L"0x%08X", result.ulErrCode);
        m_lastError = modulePath + L": registration reported " + code;
        return WBEM_E_PROVIDER_LOAD_FAILURE;
    }
    return S_OK;
}

// Enters a manager into the same map that LoadProvider hands to a module, so requests find both
// kinds in the same way.
void CVynDispatcher::RegisterManager(const wchar_t* className, CWomClassManagerRoot* manager)
{
    m_map->Insert(CComBSTR(className), manager);
}

namespace
{
// Returns a share, not a reference, so a request keeps its schema alive even if m_schema is
// replaced meanwhile. The result can be null, and callers test for that.
std::shared_ptr<const CVynWmiSchema> SchemaOf(const std::shared_ptr<const CVynWmiSchema>& own)
{
    return own ? own : CVynWmiSchema::Default();
}

bool PreparePath(CVynWmiAutoParsedObjectPath& parsed, const wchar_t* path, VynRequestResult& r)
{
    if (FAILED(parsed.Parse(path)))
    {
        // The parser's own explanation goes into the text, so the caller learns what is wrong with
        // the path.
        r.hr = WBEM_E_INVALID_OBJECT_PATH;
        r.errorText = L"WBEM_E_INVALID_OBJECT_PATH: " + std::wstring(parsed.GetErrorText());
        return false;
    }
    return true;
}
} // namespace

// Resolves the class and its manager; false with r filled when there is none.
#define VYN_REQUIRE_SCHEMA(schema, r)                                                                        \
    auto schema = SchemaOf(m_schema);                                                                        \
    if (!schema)                                                                                             \
    {                                                                                                        \
        Impl::Fail(r, WBEM_E_CRITICAL_ERROR, L"no schema is loaded");                                        \
        return r;                                                                                            \
    }

// Tells an unknown class from a known class that nobody serves, checking the schema first and the
// map second. r is written only when null is returned. Several callers already know the lookup
// will fail and call this just for the error it writes.
static CWomClassManagerRoot* FindManager(ImplementorMap& map, const CVynWmiSchema& schema,
                                         const wchar_t* className, VynRequestResult& r)
{
    if (schema.FindClass(className ? className : L"") == nullptr)
    {
        r.hr = WBEM_E_INVALID_CLASS;
        r.errorText =
            std::wstring(L"WBEM_E_INVALID_CLASS: no class '") + (className ? className : L"") + L"'";
        return nullptr;
    }
    CWomClassManagerRoot* m = map.Find(className);
    if (m == nullptr)
    {
        r.hr = WBEM_E_PROVIDER_NOT_FOUND;
        r.errorText = std::wstring(L"WBEM_E_PROVIDER_NOT_FOUND: no provider serves '") + className + L"'";
    }
    return m;
}

// A request on an object path: parse it, find the class's manager, run the call.
template <class F>
VynRequestResult CVynDispatcher::Impl::ByPath(CVynDispatcher& self, const wchar_t* path,
                                              const CWomContext& context, const wchar_t* operation, F&& call)
{
    // A failure before Run leaves the provider uncalled: no schema, an unreadable path, an unknown
    // class or a class without a manager each return early with r filled.
    VynRequestResult r;
    auto schema = SchemaOf(self.m_schema);
    if (!schema)
    {
        Fail(r, WBEM_E_CRITICAL_ERROR, L"no schema is loaded");
        return r;
    }
    CVynWmiAutoParsedObjectPath parsed;
    if (!PreparePath(parsed, path, r))
        return r;
    CWomClassManagerRoot* m = FindManager(*self.m_map, *schema, parsed.GetClassName(), r);
    if (m == nullptr)
        return r;
    // The caller's context is const, so the schema is set on a copy. Managers get a pointer to
    // this local, which ends with the request; nothing put into r may go on pointing to it.
    CWomContext ctx = context;
    ctx.SetSchema(schema);
    // The sink is counted, so a provider that keeps its own reference does not leave a dangling
    // pointer when this function returns.
    CComPtr<CollectingSink> sink(new CollectingSink);
    Run(self, r, operation, *sink, [&] { return call(*m, parsed, ctx, *schema, sink.p, r); });
    // Done on failure too, so r can carry both an error and the instances that arrived before it.
    Collect(r, *sink);
    return r;
}

VynRequestResult CVynDispatcher::GetObject(const wchar_t* path, const CWomContext& context)
{
    VynRequestResult r =
        Impl::ByPath(*this, path, context, L"GetObject",
                     [](CWomClassManagerRoot& m, CVynWmiAutoParsedObjectPath& parsed, CWomContext& ctx,
                        const CVynWmiSchema&, IWbemObjectSink* sink, VynRequestResult&)
                     { return m.GetObjectAsync(&parsed, &ctx, sink); });
    // A provider may answer success, S_FALSE included, without indicating anything. For a single
    // object that means it does not exist, so it is reported as a not-found.
    if (SUCCEEDED(r.hr) && r.instances.empty())
        Impl::Fail(r, WBEM_E_NOT_FOUND, std::wstring(L"nothing found at ") + path);
    return r;
}

namespace
{
// The vector forms collect what the streaming forms hand out.
VynInstanceCallback CollectInto(std::vector<CWomClassObject>& out)
{
    // Holds a reference to the vector, so the callback must not outlive it. It answers true every
    // time, so the vector forms never stop a request early.
    return [&out](CWomClassObject&& o)
    {
        out.push_back(std::move(o));
        return true;
    };
}

// An instance with only the selected properties and the keys.
CWomClassObject Project(const CWomClassObject& inst, const CWomWQLParser& query)
{
    // Builds a new instance of the same class and schema, so a property's index names the same
    // slot in both value lists. For SELECT Name on a class with key Id and properties Id, Name and
    // Size, Id and Name are copied and Size is left as the new instance had it.
    const CWomInstanceData* d = inst.Data();
    auto* projected = new CWomInstanceData(d->schema, d->cls, false);
    CWomClassObject p(nullptr);
    p.Attach(projected);
    for (const auto& prop : d->cls->GetProperties())
    {
        // Keys are kept even when not selected, so the result can still be told apart from other
        // instances.
        bool keep = prop.isKey;
        for (const auto& s : query.GetSelectedProperties())
            keep = keep || VynNameIEquals(s, prop.name);
        if (keep)
            projected->values[prop.index] = d->values[prop.index];
    }
    return p;
}
} // namespace

VynRequestResult CVynDispatcher::EnumerateInstances(const wchar_t* className, const CWomContext& context)
{
    // The streaming form leaves r.instances alone, so the collected ones are moved in afterwards.
    // After a failure they are those delivered before it.
    std::vector<CWomClassObject> instances;
    VynRequestResult r = EnumerateInstances(className, CollectInto(instances), context);
    r.instances = std::move(instances);
    return r;
}

VynRequestResult CVynDispatcher::ExecQuery(const wchar_t* wql, const CWomContext& context)
{
    std::vector<CWomClassObject> instances;
    VynRequestResult r = ExecQuery(wql, CollectInto(instances), context);
    r.instances = std::move(instances);
    return r;
}

VynRequestResult CVynDispatcher::EnumerateInstances(const wchar_t* className, const VynInstanceCallback& each,
                                                    const CWomContext& context)
{
    VynRequestResult r;
    // The macro declares the local "schema" and returns r from this function when there is none,
    // so r has to be declared first.
    VYN_REQUIRE_SCHEMA(schema, r);
    if (schema->FindClass(className ? className : L"") == nullptr)
    {
        FindManager(*m_map, *schema, className, r);
        return r;
    }
    CWomContext ctx = context;
    ctx.SetSchema(schema);
    // Set when at least one class in the tree has a manager. A base class without one is no error
    // as long as a derived class is served.
    bool served = false;
    for (const CVynWmiClassDef* cls : schema->GetClassAndDerived(className))
    {
        CWomClassManagerRoot* m = m_map->Find(cls->GetName().c_str());
        if (m == nullptr)
            continue;
        served = true;
        // Each class gets a new sink, so the stop flag, count and status of one class do not carry
        // over to the next.
        CComPtr<CollectingSink> sink(new CollectingSink(&each));
        Impl::Run(*this, r, L"EnumerateInstances", *sink,
                  [&] { return m->CreateInstanceEnumAsync(&ctx, sink.p); });
        // The first stop or failure ends the loop. If the second of three served classes fails,
        // the third is not asked, while instances from the first have already reached the
        // callback. Stopped is tested first because it must replace the provider's answer to the
        // refusal.
        if (Impl::Stopped(r, *sink) || FAILED(r.hr))
            break;
    }
    if (!served)
        FindManager(*m_map, *schema, className, r);
    return r;
}

// Parses and checks the query before any provider is called, then asks the manager of each class
// in the tree and filters what comes back.
VynRequestResult CVynDispatcher::ExecQuery(const wchar_t* wql, const VynInstanceCallback& each,
                                           const CWomContext& context)
{
    VynRequestResult r;
    VYN_REQUIRE_SCHEMA(schema, r);
    CWomWQLParser query;
    if (HRESULT hr = query.Parse(wql); FAILED(hr))
    {
        Impl::Fail(r, hr, query.GetErrorText());
        return r;
    }
    const CVynWmiClassDef* cls = schema->FindClass(query.GetClassName());
    if (cls == nullptr)
    {
        FindManager(*m_map, *schema, query.GetClassName(), r);
        return r;
    }
    // Names starting with two underscores, such as __CLASS, are system properties and need no
    // declaration in the class. The bare name "__" gets no such pass. Other names are looked up in
    // the class the query names, so a property declared only in a derived class is refused.
    auto known = [&](const std::wstring& name)
    { return (name.size() > 2 && name[0] == L'_' && name[1] == L'_') || cls->FindProperty(name) != nullptr; };
    for (const auto* list : {&query.GetSelectedProperties(), &query.GetConditionProperties()})
        for (const auto& name : *list)
            if (!known(name))
            {
                Impl::Fail(r, WBEM_E_INVALID_QUERY,
                           L"class " + cls->GetName() + L" has no property '" + name + L"'");
                return r;
            }
    // Providers may answer with a superset: keep what satisfies the whole
    // condition, with the selected properties and the keys.
    VynInstanceCallback filtered = [&](CWomClassObject&& inst)
    {
        // A non-matching instance is skipped with true, meaning "go on"; false would tell the sink
        // that the caller wants no more.
        if (!query.Matches(inst))
            return true;
        // The caller's answer is passed back unchanged, so its refusal reaches the sink and stops
        // the request.
        return each(query.SelectsAllProperties() ? std::move(inst) : Project(inst, query));
    };
    CWomContext ctx = context;
    ctx.SetSchema(schema);
    bool served = false;
    for (const CVynWmiClassDef* c : schema->GetClassAndDerived(cls->GetName()))
    {
        CWomClassManagerRoot* m = m_map->Find(c->GetName().c_str());
        if (m == nullptr)
            continue;
        served = true;
        // Points to the local filter, so both ways of fetching below go through the same
        // condition.
        CComPtr<CollectingSink> sink(new CollectingSink(&filtered));
        Impl::Run(*this, r, L"ExecQuery", *sink,
                  [&]
                  {
                      HRESULT hr = m->ExecQueryAsync(&query, &ctx, sink.p);
                      // The full enumeration is tried only if nothing was indicated. Had the
                      // provider sent two instances before answering that it is not capable,
                      // enumerating would deliver them again, so that answer then stands as the
                      // error.
                      if (hr == WBEM_E_PROVIDER_NOT_CAPABLE && sink->m_indicated == 0)
                          hr = m->CreateInstanceEnumAsync(&ctx, sink.p); // the host filters the full set
                      return hr;
                  });
        if (Impl::Stopped(r, *sink) || FAILED(r.hr))
            break;
    }
    if (!served)
        FindManager(*m_map, *schema, cls->GetName().c_str(), r);
    return r;
}

// Create and update differ only in the manager slot they call.
VynRequestResult CVynDispatcher::Impl::PutInstance(CVynDispatcher& self, ImplementorMap& map,
                                                   const std::shared_ptr<const CVynWmiSchema>& schema,
                                                   const CWomClassObject& instance,
                                                   const CWomContext& context, bool create)
{
    VynRequestResult r;
    // A class definition has no instance values to store, so it is refused along with an empty
    // object before a manager is looked up.
    if (instance.IsEmpty() || instance.IsClass())
    {
        Fail(r, WBEM_E_INVALID_OBJECT, L"not an instance");
        return r;
    }
    CWomClassManagerRoot* m = FindManager(map, *schema, instance.GetClassName(), r);
    if (m == nullptr)
        return r;
    CWomContext ctx = context;
    ctx.SetSchema(schema);
    // The manager works on a separate object tied to this request's context. It is declared after
    // ctx and so destroyed before it.
    CWomClassObject copy(instance);
    copy.SetContext(&ctx);
    CComPtr<CollectingSink> sink(new CollectingSink);
    Run(self, r, L"PutInstance", *sink,
        [&]
        {
            // The manager writes the path of the stored instance straight into r.path, and Run
            // fills the other fields of the same r.
            return create ? m->CreateInstanceAsync(&copy, &ctx, r.path, sink.p)
                          : m->UpdateInstanceAsync(&copy, &ctx, r.path, sink.p);
        });
    Collect(r, *sink);
    return r;
}

VynRequestResult CVynDispatcher::CreateInstance(const CWomClassObject& instance, const CWomContext& context)
{
    VynRequestResult r;
    VYN_REQUIRE_SCHEMA(schema, r);
    return Impl::PutInstance(*this, *m_map, schema, instance, context, true);
}

VynRequestResult CVynDispatcher::UpdateInstance(const CWomClassObject& instance, const CWomContext& context)
{
    VynRequestResult r;
    VYN_REQUIRE_SCHEMA(schema, r);
    return Impl::PutInstance(*this, *m_map, schema, instance, context, false);
}

// Unlike GetObject, success without any instance is left as success here, since a delete has
// nothing to hand back.
VynRequestResult CVynDispatcher::DeleteInstance(const wchar_t* path, const CWomContext& context)
{
    return Impl::ByPath(*this, path, context, L"DeleteInstance",
                        [](CWomClassManagerRoot& m, CVynWmiAutoParsedObjectPath& parsed, CWomContext& ctx,
                           const CVynWmiSchema&, IWbemObjectSink* sink, VynRequestResult&)
                        { return m.DeleteInstanceAsync(&parsed, &ctx, sink); });
}

// A method that sets no return value answers 0: its declaration promises
// one, and callers read it.
static void DefaultReturnValue(const CVynWmiMethodDef* def, CWomClassObject& out)
{
    // An unknown method, a void one and one that returns something other than an integer are left
    // alone, as 0 would be no valid answer for them.
    if (def == nullptr || def->returnsVoid || !VynCimTypeIsInteger(def->returnType))
        return;
    // Only a null ReturnValue is filled in, so a value the provider set, even an error number,
    // stays. The function returns straight after the change and does not go on through the views
    // taken before it.
    for (const VynPropertyView& p : VynGetProperties(out))
        if (p.IsNull() && VynNameIEquals(p.def->name, L"ReturnValue"))
        {
            out.PutValue(L"ReturnValue", CVynWmiValue::FromUInt(0));
            return;
        }
}

VynRequestResult CVynDispatcher::ExecMethod(const wchar_t* path, const wchar_t* method,
                                            const CWomClassObject* inParameters, const CWomContext& context)
{
    auto call = [&](CWomClassManagerRoot& m, CVynWmiAutoParsedObjectPath& parsed, CWomContext& ctx,
                    const CVynWmiSchema& schema, IWbemObjectSink* sink, VynRequestResult& r)
    {
        // Cannot be null here: ByPath runs this only after FindManager has found the same class in
        // the same schema.
        const CVynWmiClassDef* cls = schema.FindClass(parsed.GetClassName());
        const CVynWmiMethodDef* def = method ? cls->FindMethod(method) : nullptr;
        std::shared_ptr<const CVynWmiSchema> paramOwner = ctx.GetSchema();
        const CVynWmiClassDef* inClass = def ? def->inParameters.get() : nullptr;
        const CVynWmiClassDef* outClass = def ? def->outParameters.get() : nullptr;
        // If either parameter class is missing, both are replaced, because a single paramOwner has
        // to keep both alive.
        if (inClass == nullptr || outClass == nullptr)
            inClass = outClass =
                EmptyParameters(paramOwner); // whatever the manager makes of an unknown method
        CWomClassObject in(&ctx), out(&ctx);
        // An empty object counts as no parameters, so the manager gets a usable input object in
        // either case.
        if (inParameters != nullptr && !inParameters->IsEmpty())
            in = *inParameters;
        else
            in.Attach(new CWomInstanceData(paramOwner, inClass, false));
        in.SetContext(&ctx);
        out.Attach(new CWomInstanceData(paramOwner, outClass, false));
        std::wstring name = method ? method : L"";
        // Gives the manager a writable, terminated copy of the name; for a null method it holds
        // just the terminator.
        std::vector<wchar_t> nameBuffer(name.begin(), name.end());
        nameBuffer.push_back(L'\0');
        HRESULT hr = m.ExecMethodAsync(&parsed, nameBuffer.data(), &ctx, &in, &out, sink);
        // Applied only on success, so a failed call does not appear to have returned 0.
        if (SUCCEEDED(hr))
            DefaultReturnValue(def, out);
        // ctx belongs to ByPath and is gone when the request returns, while these parameters live
        // on in the result, so the link to it has to be cut first.
        out.SetContext(nullptr);
        // Handed over on a failure code as well, but not when the manager throws, since this line
        // is then not reached.
        r.outParameters = std::move(out);
        return hr;
    };
    return Impl::ByPath(*this, path, context, L"ExecMethod", call);
}

HRESULT CVynDispatcher::SpawnInstance(const wchar_t* className, CWomClassObject& instance) const
{
    auto schema = SchemaOf(m_schema);
    const CVynWmiClassDef* cls = schema ? schema->FindClass(className ? className : L"") : nullptr;
    if (cls == nullptr)
        return WBEM_E_INVALID_CLASS;
    // An abstract class cannot have instances of its own. On this and the other error return the
    // caller's object is left untouched.
    if (cls->IsAbstract())
        return WBEM_E_INVALID_OPERATION;
    // The instance shares the schema that owns cls, so it remains usable after the dispatcher has
    // switched to another one.
    instance.Attach(new CWomInstanceData(schema, cls, false));
    return S_OK;
}

HRESULT CVynDispatcher::SpawnMethodParameters(const wchar_t* className, const wchar_t* method, bool in,
                                              CWomClassObject& parameters) const
{
    auto schema = SchemaOf(m_schema);
    const CVynWmiClassDef* cls = schema ? schema->FindClass(className ? className : L"") : nullptr;
    if (cls == nullptr)
        return WBEM_E_INVALID_CLASS;
    const CVynWmiMethodDef* def = method ? cls->FindMethod(method) : nullptr;
    // An unknown method is an error here, whereas ExecMethod lets the manager decide what to make
    // of it.
    if (def == nullptr)
        return WBEM_E_INVALID_METHOD;
    parameters.Attach(
        new CWomInstanceData(schema, in ? def->inParameters.get() : def->outParameters.get(), false));
    return S_OK;
}

// Lists the classes of the schema whether or not a manager serves them; without a schema the list
// is empty.
std::vector<std::wstring> CVynDispatcher::GetClassNames() const
{
    std::vector<std::wstring> out;
    if (auto schema = SchemaOf(m_schema))
        for (const auto& c : schema->GetClasses())
            out.push_back(c->GetName());
    return out;
}

// The result is a bare pointer into the schema, and the share taken here ends on return. It stays
// valid only while something else holds that schema, so do not keep it across LoadSchema or
// SetSchema.
const CVynWmiClassDef* CVynDispatcher::FindClass(const wchar_t* className) const
{
    auto schema = SchemaOf(m_schema);
    return schema ? schema->FindClass(className ? className : L"") : nullptr;
}
