// The source position every provider exception reports is the manager's own
// call of the throw, as the manager records it: each failure is provoked
// through the scripted agent on the hooked variant of the provider module,
// whose VynTestTakeThrowSites says where the throw was called from.
#include "VlanTestFixture.h"

#include <host/VynDispatcher.h>
#include <platform/vynmodule.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace vyntest;

// Source names are written as the exception reports them, with a backslash and no extension.
// SameSource() turns them into the form of a compiled file name.
constexpr char kAssocSource[] = "Src\\Ruva_VlanToVlanSettingAssocMgr";
constexpr char kRootSource[] = "Src\\AvoSettingMgrRoot";

// Kept as a constant because the class name is needed on its own for enumeration and also as part
// of an object path and a query.
constexpr wchar_t kImpl[] = L"Ruva_Device802dot1QVLANServiceImplementation";

// The provider's objects with the test hooks, loaded on the scripted agent.
// It is the only provider module of this process, so the trace file is its own.
class HookedProvider
{
public:
    // All rows share one provider. State left by one request therefore reaches the next unless
    // Inventory() and Take() clear it.
    static HookedProvider& Get()
    {
        static HookedProvider* provider = new HookedProvider(); // lives until exit, like its managers
        return *provider;
    }
    FakeVlanAgent& Agent() { return m_agent; }
    CVynDispatcher& Host() { return m_dispatcher; }

    // The file and line belong to the last throw only, so they identify a request's throw without
    // doubt only when count is 1.
    struct Sites
    {
        unsigned count = 0;
        std::string file;
        int line = 0;
    };
    // The throws since the last call, and the recorded position of the last.
    Sites Take()
    {
        Sites sites;
        // Starts as null so that a call with no recorded throw leaves it null; the line below then
        // gives an empty name, as a std::string must not be built from a null pointer.
        const char* file = nullptr;
        sites.count = m_take(&file, &sites.line);
        sites.file = file != nullptr ? file : "";
        return sites;
    }

private:
    // Sets everything up in the order the provider needs. A step that fails throws, so no test
    // runs on a half-loaded provider.
    HookedProvider()
    {
        // The agent key and the fake agent are set before the provider is loaded, because
        // registration looks up the agent module and fails if it gets no agent.
        WriteRegistry(TraceKey() + AgentKey(FakeAgentModuleBase()));
        SetFakeAgent(&m_agent);
        if (FAILED(m_dispatcher.LoadSchema(SchemaPath())))
            throw std::runtime_error("cannot load the schema");
        if (FAILED(m_dispatcher.LoadProvider(HookedProviderModulePath())))
            throw std::runtime_error("cannot load the hooked provider: " +
                                     VynToUtf8(m_dispatcher.GetLastError()));
        // The provider is already loaded from this path, so this gives a handle to the same
        // module, and the hook reads the record of the very code the dispatcher runs.
        HMODULE module = LoadLibraryW(HookedProviderModulePath().c_str());
        m_take = module != nullptr ? reinterpret_cast<unsigned (*)(const char**, int*)>(
                                         GetProcAddress(module, "VynTestTakeThrowSites"))
                                   : nullptr;
        // Covers both a failed load and a missing export, since m_take is null in either case.
        if (m_take == nullptr)
            throw std::runtime_error("the hooked provider lacks VynTestTakeThrowSites");
    }

    // Held by value in an object that is never destroyed, so the address given to SetFakeAgent
    // stays valid for as long as the managers use it.
    FakeVlanAgent m_agent;
    CVynDispatcher m_dispatcher;
    // Returns the number of throws and writes the file and line through its two arguments.
    unsigned (*m_take)(const char**, int*) = nullptr;
};

// Puts the agent back to a known state before each row, so neither changes nor scripted failures
// of an earlier row count in the next one.
void Inventory(FakeVlanAgent& agent)
{
    agent.Reset();
    agent.AddParent(L"eth0", L"Ethernet 0");
    // The false makes this the parent without VLAN support; the row that expects "This object does
    // not support VLAN" asks for its service.
    agent.AddParent(L"eth2", L"Ethernet 2", 0, false);
    agent.AddVlan(L"v10", L"eth0", 10, L"Ten");
    // Buffers is the setting that the rows read, change and reset. It starts at 4, so the 5
    // written by ChangedSetting() is a real change.
    agent.AddSetting(L"v10", MakeIntSetting(L"Buffers", 4, 1, 64));
    // A multi-string setting, needed for the row that passes two conflicting lists to
    // ValidateSettingEx.
    agent.AddSetting(L"v10", MakeMultiStringSetting(L"Filters", {L"A"}));
}

// Builds the full key of an integer setting of VLAN v10. "Buffers" gives
// Ruva_VlanSettingInt.Caption="Buffers",ParentId="v10",ParentType="Vlan".
std::wstring SettingPath(const std::wstring& caption)
{
    return L"Ruva_VlanSettingInt.Caption=" + VynQuotePathValue(caption.c_str()) +
           L",ParentId=\"v10\",ParentType=\"Vlan\"";
}

// An instance for an update of v10. Name is the key that selects the VLAN, while VLANName is the
// text to be written.
CWomClassObject VlanInstance(CVynDispatcher& host, const wchar_t* number, const wchar_t* name)
{
    // Static because the instance is built on its address and is returned to the caller; a local
    // context would be gone by then.
    static CWomContext context;
    context.SetSchema(host.GetSchema());
    CWomClassObject instance(&context);
    EXPECT_EQ(host.SpawnInstance(L"Ruva_VLAN", instance), S_OK);
    VynSetPropertyFromText(instance, L"Name", L"v10");
    VynSetPropertyFromText(instance, L"VLANNumber", number);
    VynSetPropertyFromText(instance, L"VLANName", name);
    return instance;
}

// The setting as a client gets it, with a new current value.
CWomClassObject ChangedSetting(CVynDispatcher& host)
{
    // The setting is read through the provider, so GetSetting has to work at this point. Callers
    // that want it to fail must arm the failure after this function returns.
    VynRequestResult r = host.GetObject(SettingPath(L"Buffers").c_str());
    // An exception is used because the ASSERT macros of GoogleTest work only in functions that
    // return void. It also keeps front() away from an empty list.
    if (r.instances.size() != 1)
        throw std::runtime_error("no setting instance");
    CWomClassObject instance = r.instances.front();
    VynSetPropertyFromText(instance, L"CurrentValue", L"5");
    return instance;
}

using Request = std::function<VynRequestResult(FakeVlanAgent&, CVynDispatcher&)>;

// A request on the inventory with one agent operation failing ("" for none).
Request Failing(const char* op, std::function<VynRequestResult(CVynDispatcher&)> request)
{
    // The closure copies the request but keeps op as a bare pointer, so op must be a string
    // literal or something else that lives as long as the row.
    return [op, request](FakeVlanAgent& agent, CVynDispatcher& host)
    {
        // Failures are armed only when the row runs, after Inventory() has reset the agent. Arming
        // them while the table is built would be undone by that reset.
        if (*op != '\0')
            agent.Fail(op);
        return request(host);
    };
}

// An update of VLAN v10 to number 12 and name "Twelve".
Request Update(const char* op)
{
    // The instance is created inside the lambda because spawning it needs the host's schema, which
    // is at hand only when the row runs.
    return Failing(op, [](CVynDispatcher& host)
                   { return host.UpdateInstance(VlanInstance(host, L"12", L"Twelve")); });
}

Request Enumerate(const char* op, const wchar_t* className)
{
    // className is captured as a pointer, which is enough for the literals and the constant array
    // passed here.
    return Failing(op, [className](CVynDispatcher& host) { return host.EnumerateInstances(className); });
}

Request Query(const char* op, std::wstring wql)
{
    // The query text is copied into the closure. Callers build it from temporary strings, so a
    // stored c_str() would dangle by the time the row runs.
    return Failing(op, [wql](CVynDispatcher& host) { return host.ExecQuery(wql.c_str()); });
}

Request GetPath(const char* op, std::wstring path)
{
    // The path is owned by the closure for the same reason. With an empty op the path itself, or
    // the parent it names, has to bring about the failure.
    return Failing(op, [path](CVynDispatcher& host) { return host.GetObject(path.c_str()); });
}

// A method call with input parameters given as name and text pairs. Leaving a pair out is how the
// "a number missing" row provokes its failure.
Request Method(const char* op, std::wstring path, const wchar_t* className, const wchar_t* method,
               std::vector<std::pair<std::wstring, std::wstring>> values)
{
    return Failing(op,
                   [=](CVynDispatcher& host)
                   {
                       // Built when the row runs, since the parameter object depends on the host;
                       // it stays alive until ExecMethod has returned.
                       const CWomClassObject in = InParams(host, className, method, values);
                       return host.ExecMethod(path.c_str(), method, &in);
                   });
}

// One failing request together with the exception it must produce.
struct Row
{
    // Shown by SCOPED_TRACE when a check fails; it takes no part in the comparison.
    const char* what;
    // Rows of one source with the same site are one call in the manager;
    // rows with different sites are different calls.
    const char* site;
    // The manager's source name, expected in the error and matched against the file recorded by
    // the hook.
    const char* source;
    // The exact text of the exception: an agent operation, a method or parameter, a message of the
    // manager, or the object path that was not found.
    std::wstring description;
    Request request;
};

std::vector<Row> Rows()
{
    const std::wstring service = ServicePath(L"eth0");
    const std::wstring adapter = AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"eth0");
    const std::wstring vlan = VlanPath(L"v10");
    // The class is right but the Name key is missing. The manager reports the path itself, so this
    // string serves both as request and as expected description.
    const std::wstring noName = L"Ruva_VLAN.CreationClassName=\"Ruva_VLAN\"";
    // Valid input for CreateVLAN, shared by the rows in which the failure comes from the agent's
    // answer and not from the parameters.
    const std::vector<std::pair<std::wstring, std::wstring>> create = {{L"VLANNumber", L"42"},
                                                                       {L"Name", L"Lab"}};
    // Site labels carry the meaning. "info" and "before" both report GetVlanInfo but must have
    // different lines, while SetVLANId and SetVLANName share "write" and must report the same
    // line. A new row needs the label of an existing call only if it goes through that same call.
    return {
        // The VLAN class.
        {"VLANs cannot be listed", "enum", kVlanSource, L"VynVlanAgent::EnumerateVlans",
         Enumerate("EnumerateVlans", L"Ruva_VLAN")},
        {"a parent's VLANs cannot be listed", "query", kVlanSource, L"VynVlanAgent::EnumerateVlans",
         Query("EnumerateVlans", L"SELECT * FROM Ruva_VLAN WHERE ParentID = 'eth0'")},
        {"a VLAN cannot be read", "info", kVlanSource, L"VynVlanAgent::GetVlanInfo",
         GetPath("GetVlanInfo", vlan)},
        {"a VLAN's parent cannot be read", "parent", kVlanSource, L"VynVlanAgent::GetVlanParent",
         GetPath("GetVlanParent", vlan)},
        {"a VLAN's state cannot be read", "status", kVlanSource, L"VynVlanAgent::GetVlanStatus",
         GetPath("GetVlanStatus", vlan)},
        {"a path without a name", "get path", kVlanSource, noName, GetPath("", noName)},
        {"a VLAN cannot be removed", "remove", kVlanSource, L"VynVlanAgent::RemoveVlan",
         Failing("RemoveVlan", [vlan](CVynDispatcher& host) { return host.DeleteInstance(vlan.c_str()); })},
        {"an updated VLAN cannot be read", "before", kVlanSource, L"VynVlanAgent::GetVlanInfo",
         Update("GetVlanInfo")},
        {"an update cannot be validated", "validate", kVlanSource, L"VynVlanAgent::ValidateUpdate",
         Update("ValidateUpdate")},
        {"a number cannot be written", "write", kVlanSource, L"VynVlanAgent::SetVLANId", Update("SetVLANId")},
        {"a name cannot be written", "write", kVlanSource, L"VynVlanAgent::SetVLANName",
         Update("SetVLANName")},
        {"a value the setting cannot read", "validate setting", kVlanSource,
         L"CRuva_VLANMgr::ValidateSettingEx",
         Method("", vlan, L"Ruva_VLAN", L"ValidateSettingEx",
                {{L"SettingName", L"Filters"}, {L"CurrentValues", L"x"}, {L"RegistryValue", L"y"}})},

        // The VLAN service class.
        {"parents cannot be listed", "enum", kServiceSource, L"VynVlanAgent::EnumerateVlanSupportingParents",
         Enumerate("EnumerateVlanSupportingParents", L"Ruva_802dot1QVLANService")},
        {"a parent cannot say", "get", kServiceSource, L"VynVlanAgent::DoesParentSupportVlans",
         GetPath("DoesParentSupportVlans", service)},
        {"a parent without VLANs", "unsupported", kServiceSource, L"This object does not support VLAN",
         GetPath("", ServicePath(L"eth2"))},
        {"a VLAN cannot be created", "create", kServiceSource, L"VynVlanAgent::CreateVlan",
         Method("CreateVlan", service, L"Ruva_802dot1QVLANService", L"CreateVLAN", create)},
        {"a created VLAN without a key", "create key", kServiceSource,
         L"VynVlanAgent::CreateVlan : Null Vlan Key",
         [=](FakeVlanAgent& agent, CVynDispatcher& host)
         {
             // The creation itself succeeds but yields an empty key, so the exception comes from
             // the manager's check of the key and not from a refused operation.
             agent.createVlanKey = L"";
             // Method() only builds a request, which is then run at once on the same agent and
             // host. The empty op leaves CreateVlan working.
             return Method("", service, L"Ruva_802dot1QVLANService", L"CreateVLAN", create)(agent, host);
         }},
        {"a number missing", "create number", kServiceSource, L"CreateVLAN.VLANNumber",
         Method("", service, L"Ruva_802dot1QVLANService", L"CreateVLAN", {{L"Name", L"Lab"}})},
        {"VLANs cannot be created", "create many", kServiceSource, L"VynVlanAgent::CreateVlans",
         Method("CreateVlans", service, L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                {{L"VLANNumbers", L"40-41"}})},
        {"created VLANs without keys", "create many keys", kServiceSource,
         L"VynVlanAgent::CreateMultipleVlan : Null Vlan Key",
         [=](FakeVlanAgent& agent, CVynDispatcher& host)
         {
             // The same case for several VLANs: the numbers 40-41 are accepted, but no key comes
             // back for them.
             agent.createVlansKeys = std::vector<std::wstring>{};
             return Method("", service, L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                           {{L"VLANNumbers", L"40-41"}})(agent, host);
         }},
        {"a creation cannot be validated", "validate create", kServiceSource,
         L"VynVlanAgent::ValidateCreateVLAN",
         Method("ValidateCreateVLAN", service, L"Ruva_802dot1QVLANService", L"ValidateCreateVLAN",
                {{L"VLANNumbers", L"40"}, {L"Name", L"Lab"}})},

        // The service implementation association.
        {"implementations: parents cannot be listed", "enum", kImplSource,
         L"VynVlanAgent::EnumerateVlanSupportingParents", Enumerate("EnumerateVlanSupportingParents", kImpl)},
        {"an implementation's parent cannot say", "get", kImplSource, L"VynVlanAgent::DoesParentSupportVlans",
         GetPath("DoesParentSupportVlans", std::wstring(kImpl) + L".Antecedent=" +
                                               VynQuotePathValue(adapter.c_str()) + L",Dependent=" +
                                               VynQuotePathValue(service.c_str()))},
        {"an adapter's parent cannot say", "query", kImplSource, L"VynVlanAgent::DoesParentSupportVlans",
         Query("DoesParentSupportVlans",
               std::wstring(L"SELECT * FROM ") + kImpl + L" WHERE Antecedent = '" + adapter + L"'")},

        // The VLAN-for association.
        {"VLAN-for: parents cannot be listed", "parents", kForSource,
         L"VynVlanAgent::EnumerateVlanSupportingParents",
         Enumerate("EnumerateVlanSupportingParents", L"Ruva_VLANFor")},
        {"VLAN-for: a parent's VLANs cannot be listed", "vlans", kForSource, L"VynVlanAgent::EnumerateVlans",
         Enumerate("EnumerateVlans", L"Ruva_VLANFor")},
        {"VLAN-for: a service's VLANs cannot be listed", "query", kForSource, L"VynVlanAgent::EnumerateVlans",
         Query("EnumerateVlans", L"SELECT * FROM Ruva_VLANFor WHERE Dependent = '" + service + L"'")},

        // The VLAN-to-setting association.
        {"settings association: VLANs cannot be listed", "vlans", kAssocSource,
         L"VynVlanAgent::EnumerateVlans", Enumerate("EnumerateVlans", L"Ruva_VlanToVlanSettingAssoc")},
        {"settings association: settings cannot be listed", "settings", kAssocSource,
         L"VynVlanAgent::EnumerateSettings", Enumerate("EnumerateSettings", L"Ruva_VlanToVlanSettingAssoc")},
        {"settings association: a VLAN's settings cannot be listed", "query", kAssocSource,
         L"VynVlanAgent::EnumerateSettings",
         Query("EnumerateSettings",
               L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = '" + vlan + L"'")},
        {"settings association: a setting cannot be read", "get", kAssocSource, L"VynVlanAgent::GetSetting",
         GetPath("GetSetting", L"Ruva_VlanToVlanSettingAssoc.Element=" + VynQuotePathValue(vlan.c_str()) +
                                   L",Setting=" + VynQuotePathValue(SettingPath(L"Buffers").c_str()))},

        // The setting classes.
        {"settings: VLANs cannot be listed", "enum", kRootSource, L"VynVlanAgent::EnumerateVlans",
         Enumerate("EnumerateVlans", L"Ruva_VlanSettingInt")},
        {"a setting cannot be read", "get", kRootSource, L"VynVlanAgent::GetSetting",
         GetPath("GetSetting", SettingPath(L"Buffers"))},
        {"a VLAN's settings cannot be listed", "query", kRootSource, L"VynVlanAgent::EnumerateSettings",
         Query("EnumerateSettings", L"SELECT * FROM Ruva_VlanSettingInt WHERE ParentId = 'v10'")},
        {"a changed setting cannot be read", "put get", kRootSource, L"VynVlanAgent::GetSetting",
         [](FakeVlanAgent& agent, CVynDispatcher& host)
         {
             // The instance is fetched first because fetching uses GetSetting too. With the
             // failure armed earlier, ChangedSetting() would throw and the update would never be
             // tried.
             const CWomClassObject changed = ChangedSetting(host);
             agent.Fail("GetSetting");
             return host.UpdateInstance(changed);
         }},
        {"a changed setting cannot be written", "put set", kRootSource, L"VynVlanAgent::SetSetting",
         [](FakeVlanAgent& agent, CVynDispatcher& host)
         {
             const CWomClassObject changed = ChangedSetting(host);
             // Only the write fails here. The manager's own GetSetting during the update succeeds,
             // which takes the request past the "put get" site.
             agent.Fail("SetSetting");
             return host.UpdateInstance(changed);
         }},
        {"a setting cannot be reset", "default", kRootSource, L"VynVlanAgent::SetSettingToDefault",
         Failing("SetSettingToDefault", [](CVynDispatcher& host)
                 { return host.ExecMethod(SettingPath(L"Buffers").c_str(), L"SetDefault", nullptr); })},
        {"a validated setting cannot be written", "validate set", kRootSource, L"VynVlanAgent::SetSetting",
         Method("SetSetting", SettingPath(L"Buffers"), L"Ruva_VlanSettingInt", L"ValidateAndSetSetting",
                {{L"CurrentValue", L"5"}, {L"SetValuesOnNoError", L"1"}})},
    };
}

// "Src\Ruva_VLANMgr" names the source file ".../Src/Ruva_VLANMgr.cpp".
bool SameSource(const std::string& compiledFile, const std::string& source)
{
    // For example, "Src\Ruva_VLANMgr" becomes "Src/Ruva_VLANMgr.cpp" after the loop.
    std::string tail = source + ".cpp";
    for (char& c : tail)
        if (c == '\\')
            c = '/';
    // Accepts the tail alone or at the end of a longer path. The character before it must be a
    // slash, so "/build/OtherSrc/Ruva_VLANMgr.cpp" does not match. The size test comes first so
    // that the subtractions cannot wrap around.
    return compiledFile == tail ||
           (compiledFile.size() > tail.size() &&
            compiledFile.compare(compiledFile.size() - tail.size(), tail.size(), tail) == 0 &&
            compiledFile[compiledFile.size() - tail.size() - 1] == '/');
}

// Runs each row, checks its exception against the recorded throw, and then checks across rows that
// site labels and line numbers agree with each other.
TEST(ThrowSites, EachExceptionNamesTheManagersOwnCall)
{
    HookedProvider& provider = HookedProvider::Get();
    // Maps a source and site label to the line first seen for it.
    std::map<std::pair<std::string, std::string>, int> lineOfSite;
    for (const Row& row : Rows())
    {
        SCOPED_TRACE(row.what);
        Inventory(provider.Agent());
        const VynRequestResult r = row.request(provider.Agent(), provider.Host());
        // Taken once for every request, so the count starts afresh for the next row and covers
        // this request alone.
        const HookedProvider::Sites sites = provider.Take();
        ASSERT_TRUE(r.error.present) << VynToUtf8(r.errorText);
        EXPECT_EQ(r.error.description, row.description);
        EXPECT_EQ(r.error.file, row.source);
        // With more than one throw the hook would give only the last position, and the comparisons
        // below could check the wrong one.
        ASSERT_EQ(sites.count, 1u) << "one throw for the request";
        EXPECT_TRUE(SameSource(sites.file, row.source)) << "thrown from " << sites.file;
        // Neither side is a fixed number: the line in the error is compared with the line the hook
        // recorded, so edits that move code in a manager do not break the test.
        EXPECT_EQ(r.error.line, sites.line) << "recorded at " << sites.file << ":" << sites.line;
        const auto site = std::make_pair(std::string(row.source), std::string(row.site));
        // emplace leaves an existing entry alone, so the first row of a site sets the line. When
        // the SetVLANName row arrives, "write" already holds the line from SetVLANId, and the next
        // check compares against it.
        lineOfSite.emplace(site, sites.line);
        EXPECT_EQ(lineOfSite[site], sites.line) << "rows of one site share its call";
    }
    // Different sites of one manager are different calls.
    for (auto a = lineOfSite.begin(); a != lineOfSite.end(); ++a)
    {
        // Starting after a compares each pair once and never a site with itself.
        for (auto b = std::next(a); b != lineOfSite.end(); ++b)
        {
            // Equal line numbers in two different source files mean nothing, so only sites of the
            // same source are compared.
            if (a->first.first != b->first.first)
                continue;
            EXPECT_NE(a->second, b->second)
                << a->first.first << ": " << a->first.second << " and " << b->first.second;
        }
    }
}

} // namespace
