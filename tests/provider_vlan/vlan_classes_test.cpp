// The VLAN, VLAN service and the two adapter associations, through the host
// dispatcher on the scripted agent.
#include "VlanTestFixture.h"

#include <stdexcept>

namespace
{
using namespace vyntest;

// The expected text is loaded by resource id, so the status rows check which string the provider
// picks and do not depend on its wording.
std::wstring ResourceText(unsigned id)
{
    CVynString text;
    text.LoadCommonResString(id);
    return text;
}

// The name is asked for at run time, so the SystemName checks hold on whatever machine runs the
// tests.
std::wstring Computer()
{
    return VynWmiGetComputerName();
}

// A path of an association class from its two references.
std::wstring AssocPath(const wchar_t* className, const std::wstring& antecedent,
                       const std::wstring& dependent)
{
    // Each reference is itself an object path with quotes of its own, so it has to pass through
    // VynQuotePathValue before it can stand as a key value inside the outer path.
    return std::wstring(className) + L".Antecedent=" + VynQuotePathValue(antecedent.c_str()) +
           L",Dependent=" + VynQuotePathValue(dependent.c_str());
}

// ---------------------------------------------------------------------------
// Ruva_VLAN: reads.

using VlanClass = VlanFixture;

TEST_F(VlanClass, EnumerationBuildsEveryPropertyOfEachVlan)
{
    Inventory();
    const VynRequestResult r = host().EnumerateInstances(L"Ruva_VLAN");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    // This is an ASSERT because the code below indexes the third instance; with a shorter result
    // the test has to stop here.
    ASSERT_EQ(Column(r, L"Name"), (std::vector<std::wstring>{L"v10", L"v20", L"v30"}));

    // v30 is the one VLAN here whose parent is a team, so it alone shows ParentName and Parent
    // differing: "TEAM : Uplink" against "Uplink". The numbers are compared as text, as PropText
    // returns them.
    const CWomClassObject& team = r.instances[2];
    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {L"SystemCreationClassName", L"Win32_ComputerSystem"},
        {L"SystemName", Computer()},
        {L"CreationClassName", L"Ruva_VLAN"},
        {L"VLANName", L"Thirty"},
        {L"Description", L"VLAN 30 on team1"},
        {L"Caption", L"VLAN Thirty"},
        {L"VLANNumber", L"30"},
        {L"VLANID", L"30"},
        {L"ParentName", L"TEAM : Uplink"},
        {L"Parent", L"Uplink"},
        {L"ParentID", L"team1"},
        {L"ParentType", L"1"},
        {L"StatusInfo", L"3"},
        {L"DeviceStatus", L"1"},
        {L"DeviceStatusString", ResourceText(2024)},
    };
    // A property that is missing reads as "<null>", so it shows up as an ordinary mismatch under
    // its own name in the trace and the loop goes on to the rest.
    for (const auto& [name, value] : expected)
    {
        SCOPED_TRACE(VynToUtf8(name));
        EXPECT_EQ(PropText(team, name).value_or(L"<null>"), value);
    }
    // One call with an empty parent key lists the VLANs of both parents; the enumeration does not
    // go parent by parent.
    EXPECT_EQ(Subjects("EnumerateVlans"), std::vector<std::wstring>{L""});
    const auto trace = Trace();
    // front() and back() must not be called on an empty vector, so an empty trace ends the test
    // first.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), L"CRuva_VLANMgr::CreateInstanceEnumAsync Entering");
    EXPECT_EQ(trace.back(), L"CRuva_VLANMgr::CreateInstanceEnumAsync Exiting");
}

// Each request finds the class's properties for itself: get and query must
// fill every one as the enumeration does.
TEST_F(VlanClass, GetAndQueryBuildWhatTheEnumerationBuilds)
{
    Inventory();
    const VynRequestResult all = host().EnumerateInstances(L"Ruva_VLAN");
    ASSERT_EQ(all.instances.size(), 3u) << VynToUtf8(all.errorText);
    // The condition on ParentID makes the provider take its own route by parent instead of falling
    // back to the enumeration, so a property filled in only by the enumeration would be caught. It
    // yields v10 and v20.
    const VynRequestResult query = host().ExecQuery(L"SELECT * FROM Ruva_VLAN WHERE ParentID = 'eth0'");
    ASSERT_TRUE(query.Succeeded()) << VynToUtf8(query.errorText);
    ASSERT_FALSE(query.instances.empty());

    const wchar_t* const names[] = {
        L"SystemCreationClassName",
        L"SystemName",
        L"CreationClassName",
        L"Name",
        L"VLANName",
        L"Description",
        L"Caption",
        L"VLANNumber",
        L"VLANID",
        L"ParentName",
        L"Parent",
        L"ParentID",
        L"ParentType",
        L"StatusInfo",
        L"DeviceStatus",
        L"DeviceStatusString",
    };
    // The lambda returns a reference into all.instances, which outlives its use. With no match
    // there is nothing to refer to, so it throws, and the test framework reports that as a
    // failure.
    auto byName = [&](const std::optional<std::wstring>& key) -> const CWomClassObject&
    {
        for (const CWomClassObject& o : all.instances)
            if (PropText(o, L"Name") == key)
                return o;
        throw std::runtime_error("not enumerated");
    };
    std::vector<const CWomClassObject*> built;
    for (const CWomClassObject& o : query.instances)
        built.push_back(&o);
    // All gets are stored before a pointer into them is taken. Taking pointers inside the loop
    // would be risky, since each push_back may reallocate the vector. With the two query results,
    // built ends up with five objects.
    std::vector<VynRequestResult> gets;
    for (const CWomClassObject& o : all.instances)
        gets.push_back(host().GetObject(VlanPath(*PropText(o, L"Name")).c_str()));
    for (const VynRequestResult& get : gets)
    {
        ASSERT_EQ(get.instances.size(), 1u) << VynToUtf8(get.errorText);
        built.push_back(&get.instances[0]);
    }
    for (const CWomClassObject* o : built)
    {
        const CWomClassObject& listed = byName(PropText(*o, L"Name"));
        for (const wchar_t* name : names)
        {
            SCOPED_TRACE(VynToUtf8(PropText(*o, L"Name").value_or(L"?") + L"." + name));
            // Two absent properties would compare equal in the next check, so the enumerated value
            // has to be present first.
            ASSERT_TRUE(PropText(listed, name).has_value());
            EXPECT_EQ(PropText(*o, name), PropText(listed, name));
        }
    }
}

// A failure while one VLAN is being built is swallowed by the enumeration: it is traced, the VLAN
// is left out, and the request still ends with S_OK. The rows fail each of the three agent calls
// in turn. A query by parent behaves differently, see QueryByParentEndsAtTheVlanThatFails.
TEST_F(VlanClass, EnumerationSkipsOnlyTheVlanThatFails)
{
    struct Row
    {
        const char* op;
        const wchar_t* line; // written before the throw, if any
    };
    const Row rows[] = {
        {"GetVlanInfo", L"CRuva_VLANMgr::SendInstance CVynVlanAgent->GetVlanInfo Ret FAIL!"},
        {"GetVlanParent", L"CRuva_VLANMgr::SendInstance CVynVlanAgent->GetVlanParent Ret FAIL!"},
        {"GetVlanStatus", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.op);
        // The counts below are exact and hold for one row, so the trace and the scripted failure
        // of the previous row must be gone before the inventory is built again.
        Reset();
        Inventory();
        // The last argument limits the failure to v20, so the same call still succeeds for v10 and
        // v30.
        agent().Fail(row.op, FakeVlanAgent::kErrScripted, L"v20");
        const VynRequestResult r = host().EnumerateInstances(L"Ruva_VLAN");
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(Column(r, L"Name"), (std::vector<std::wstring>{L"v10", L"v30"}));
        EXPECT_EQ(CountTraced(L"SendInstance failed for v20"), 1u);
        EXPECT_EQ(CountTraced(L"SendInstance failed for v10") + CountTraced(L"SendInstance failed for v30"),
                  0u);
        if (row.line != nullptr)
        {
            EXPECT_EQ(CountTraced(row.line), 1u);
        }
        // The scope's EXIT line is written on the way out of the throw too.
        EXPECT_EQ(CountTraced(L"ENTRY:  CRuva_VLANMgr::SendInstance"), 3u);
        // Three entries and three exits, one pair for each VLAN: the failure at v20 neither stops
        // the loop before v30 nor skips the exit line.
        EXPECT_EQ(CountTraced(L"EXIT:  CRuva_VLANMgr::SendInstance"), 3u);
    }
}

// With no list there is nothing to skip to, so here the agent's code reaches the client as an
// error, in contrast to a failure for a single VLAN.
TEST_F(VlanClass, EnumerationFailsWhenTheVlansCannotBeListed)
{
    Inventory();
    agent().Fail("EnumerateVlans", 0xE0001234u);
    const VynRequestResult r = host().EnumerateInstances(L"Ruva_VLAN");
    ExpectAgentFailure(r, L"VynVlanAgent::EnumerateVlans", 0xE0001234u, kVlanSource);
    EXPECT_TRUE(r.instances.empty());
    EXPECT_TRUE(Traced(L"CRuva_VLANMgr::CreateInstanceEnumAsync CVynVlanAgent->EnumerateVlans (with Empty "
                       L"ParentKey) Returned FAIL!"));
}

// The query route does not skip: the first VLAN that fails ends the request with the agent's
// error. v10 was already delivered by then and stays in the result, so a client can receive both
// instances and an error.
TEST_F(VlanClass, QueryByParentEndsAtTheVlanThatFails)
{
    Inventory();
    agent().Fail("GetVlanParent", FakeVlanAgent::kErrScripted, L"v20");
    const VynRequestResult r = host().ExecQuery(L"SELECT * FROM Ruva_VLAN WHERE ParentID = 'eth0'");
    ExpectAgentFailure(r, L"VynVlanAgent::GetVlanParent", FakeVlanAgent::kErrScripted, kVlanSource);
    EXPECT_EQ(Column(r, L"Name"), std::vector<std::wstring>{L"v10"});
    EXPECT_EQ(Subjects("EnumerateVlans"), std::vector<std::wstring>{L"eth0"});
}

TEST_F(VlanClass, QueryIsServedByParentOnlyForParentIdEquals)
{
    struct Row
    {
        const wchar_t* where;
        // Empty stands for the full enumeration, which asks with an empty parent key.
        std::wstring parentAsked; // the EnumerateVlans argument
        const wchar_t* line;      // the line that explains the answer
    };
    // Only an equality on ParentID can be handed to the agent as a parent key. The OR row shows
    // why anything wider must send everything: v30 is on team1, so asking for eth0 alone would
    // lose a VLAN that matches the second half.
    const Row rows[] = {
        {L"ParentID = 'eth0'", L"eth0", L"Calling EnumerateVlans For strParentId eth0"},
        {L"ParentID <> 'eth0'", L"", nullptr},
        {L"VLANNumber = 10", L"", L"Must have ParentId for query to work type"},
        {L"ParentID = 'eth0' OR VLANNumber = 30", L"", L"Bad WQL - sending everything"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.where));
        Reset();
        Inventory();
        const VynRequestResult r =
            host().ExecQuery((std::wstring(L"SELECT * FROM Ruva_VLAN WHERE ") + row.where).c_str());
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_EQ(Subjects("EnumerateVlans"), std::vector<std::wstring>{row.parentAsked});
        // The fallback runs through CreateInstanceEnumAsync, so its entry line appears exactly in
        // the rows where no parent was asked for.
        EXPECT_EQ(Traced(L"CRuva_VLANMgr::CreateInstanceEnumAsync Entering"), row.parentAsked.empty());
        if (row.line != nullptr)
        {
            EXPECT_TRUE(Traced(row.line));
        }
        EXPECT_TRUE(Traced(L"EXIT:  CRuva_VLANMgr::ExecQueryAsync"));
    }
}

TEST_F(VlanClass, TeamPrefixIsRemovedFromTeamsOnly)
{
    struct Row
    {
        std::uint32_t type;
        const wchar_t* name;
        const wchar_t* parent;
    };
    // The text "TEAM : " is taken out for type 1 only, and wherever it stands: "Main TEAM :
    // Uplink" becomes "Main Uplink". A type 1 name without it is unchanged, and types 0 and 7 keep
    // it. ParentName carries the full name in each row.
    const Row rows[] = {
        {1, L"TEAM : Uplink", L"Uplink"},           {1, L"Uplink", L"Uplink"},
        {1, L"Main TEAM : Uplink", L"Main Uplink"}, {0, L"TEAM : Uplink", L"TEAM : Uplink"},
        {7, L"TEAM : Uplink", L"TEAM : Uplink"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.name) + " type " + std::to_string(row.type));
        // Only the agent is reset, since this test looks at no trace lines. Without it the parent
        // and VLAN of the previous row, which use the same keys, would still be there.
        agent().Reset();
        agent().AddParent(L"p", row.name, row.type);
        agent().AddVlan(L"v", L"p", 5, L"Five");
        const VynRequestResult r = host().GetObject(VlanPath(L"v").c_str());
        ASSERT_EQ(r.instances.size(), 1u) << VynToUtf8(r.errorText);
        EXPECT_EQ(PropText(r.instances[0], L"ParentName"), row.name);
        EXPECT_EQ(PropText(r.instances[0], L"Parent"), row.parent);
        EXPECT_EQ(PropText(r.instances[0], L"ParentType"), std::to_wstring(row.type));
    }
}

TEST_F(VlanClass, StatusFlagsMapToStatusProperties)
{
    struct Row
    {
        bool enabled, secondFlag;
        const wchar_t* statusInfo;
        const wchar_t* deviceStatus;
        unsigned resource;
    };
    // The second flag counts only while the VLAN is enabled. Disabled gives 4, 0 and string 2023
    // whatever the flag says; enabled gives 3, with the flag choosing between 1 with string 2024
    // and 2 with string 2025.
    const Row rows[] = {
        {false, false, L"4", L"0", 2023},
        {false, true, L"4", L"0", 2023},
        {true, true, L"3", L"1", 2024},
        {true, false, L"3", L"2", 2025},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.enabled) + "/" + std::to_string(row.secondFlag));
        agent().Reset();
        agent().AddParent(L"p", L"P", 0);
        // AddVlan returns a reference to the agent's own record, so the flags set through it are
        // what the provider reads, provided they are set before the request.
        FakeVlan& vlan = agent().AddVlan(L"v", L"p", 5, L"Five");
        vlan.enabled = row.enabled;
        vlan.secondFlag = row.secondFlag;
        const VynRequestResult r = host().GetObject(VlanPath(L"v").c_str());
        ASSERT_EQ(r.instances.size(), 1u) << VynToUtf8(r.errorText);
        EXPECT_EQ(PropText(r.instances[0], L"StatusInfo"), row.statusInfo);
        EXPECT_EQ(PropText(r.instances[0], L"DeviceStatus"), row.deviceStatus);
        EXPECT_EQ(PropText(r.instances[0], L"DeviceStatusString"), ResourceText(row.resource));
    }
}

// With either context only the four key properties are filled, and those need nothing from the
// agent beyond the list of VLANs. Any new property that costs an agent call has to stay behind the
// same filter.
TEST_F(VlanClass, KeysOnlyOrNoBasicFilterMakesNoAgentCallPerVlan)
{
    const std::vector<std::wstring> keys = {L"CreationClassName", L"Name", L"SystemCreationClassName",
                                            L"SystemName"};
    struct Row
    {
        const char* name;
        CWomContext context;
    };
    const Row rows[] = {{"keys only", Context(true)}, {"filter without basic", Context(false, 0)}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        agent().Reset();
        Inventory();
        const VynRequestResult all = host().EnumerateInstances(L"Ruva_VLAN", row.context);
        ASSERT_EQ(all.instances.size(), 3u);
        for (const auto& instance : all.instances)
        {
            auto set = SetProperties(instance);
            // The list of keys above is written in alphabetical order, so sorting makes the
            // comparison independent of the order in which the provider sets the properties.
            std::sort(set.begin(), set.end());
            EXPECT_EQ(set, keys);
        }
        // A VLAN the agent does not know is still answered.
        const VynRequestResult ghost = host().GetObject(VlanPath(L"ghost").c_str(), row.context);
        ASSERT_EQ(ghost.instances.size(), 1u) << VynToUtf8(ghost.errorText);
        EXPECT_EQ(PropText(ghost.instances[0], L"Name"), L"ghost");
        // The single call belongs to the enumeration. The get adds none, because its key is taken
        // from the path, and that is also why an unknown VLAN is not noticed there.
        EXPECT_EQ(agent().CallNames(), std::vector<std::string>{"EnumerateVlans"});
    }
}

TEST_F(VlanClass, GetObjectFailures)
{
    Inventory();
    // The path names the class but has no Name key. It is refused as not found, with the path as
    // the text, before the agent is asked anything.
    const std::wstring noKey = L"Ruva_VLAN.CreationClassName=\"Ruva_VLAN\"";
    ExpectNotFound(host().GetObject(noKey.c_str()), noKey, kVlanSource);
    EXPECT_TRUE(agent().Calls().empty());

    // Under the default context the properties are wanted, so GetVlanInfo is called and its
    // refusal is passed on. The client sees an agent failure with the agent's code, not the
    // not-found answer given for the path without a key.
    const VynRequestResult unknown = host().GetObject(VlanPath(L"ghost").c_str());
    ExpectAgentFailure(unknown, L"VynVlanAgent::GetVlanInfo", FakeVlanAgent::kErrNotFound, kVlanSource);
    EXPECT_TRUE(unknown.instances.empty());
}

// ---------------------------------------------------------------------------
// Ruva_802dot1QVLANService.

using ServiceClass = VlanFixture;

TEST_F(ServiceClass, EnumerationListsVlanCapableParents)
{
    // This must run before Inventory(): with no parents known the answer is an empty result.
    EXPECT_TRUE(host().EnumerateInstances(L"Ruva_802dot1QVLANService").instances.empty());

    Inventory();
    const VynRequestResult r = host().EnumerateInstances(L"Ruva_802dot1QVLANService");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    // eth2 is left out. The agent knows that adapter, but it does not support VLANs, as the
    // GetObject test below shows.
    EXPECT_EQ(Column(r, L"Name"), (std::vector<std::wstring>{L"eth0", L"team1"}));
    EXPECT_EQ(PropText(r.instances[0], L"CreationClassName"), L"Ruva_802dot1QVLANService");
    EXPECT_EQ(PropText(r.instances[0], L"SystemCreationClassName"), L"Win32_ComputerSystem");
    EXPECT_EQ(PropText(r.instances[0], L"SystemName"), Computer());

    agent().Fail("EnumerateVlanSupportingParents", 0xE0000042u);
    ExpectAgentFailure(host().EnumerateInstances(L"Ruva_802dot1QVLANService"),
                       L"VynVlanAgent::EnumerateVlanSupportingParents", 0xE0000042u, kServiceSource);
}

// There are three outcomes: a capable parent is returned; a known parent without VLAN support is
// answered as not found with a fixed text; and a parent the agent does not know passes on the
// agent's own error code.
TEST_F(ServiceClass, GetObject)
{
    Inventory();
    const VynRequestResult ok = host().GetObject(ServicePath(L"team1").c_str());
    ASSERT_EQ(ok.instances.size(), 1u) << VynToUtf8(ok.errorText);
    EXPECT_EQ(PropText(ok.instances[0], L"Name"), L"team1");

    const VynRequestResult incapable = host().GetObject(ServicePath(L"eth2").c_str());
    ExpectNotFound(incapable, L"This object does not support VLAN", kServiceSource);
    EXPECT_TRUE(incapable.instances.empty());
    EXPECT_TRUE(
        Traced(L"CRuva_Device802dot1QVLANServiceMgr::GetObjectAsync CVynVlanAgent->DoesParentSupportVlans "
               L"Ret FALSE"));

    ExpectAgentFailure(host().GetObject(ServicePath(L"nowhere").c_str()),
                       L"VynVlanAgent::DoesParentSupportVlans", FakeVlanAgent::kErrNotFound, kServiceSource);
}

TEST_F(ServiceClass, CreateVlanReturnsThePathOfTheNewVlan)
{
    Inventory();
    // The percent signs would be expanded, or read arguments that do not exist, if the name were
    // ever used as a format string.
    const auto in = InParams(host(), L"Ruva_802dot1QVLANService", L"CreateVLAN",
                             {{L"VLANNumber", L"42"}, {L"Name", L"Lab %s%d"}});
    // The method name is in lower case on purpose: the request has to reach CreateVLAN whatever
    // the case of its name.
    const VynRequestResult r = host().ExecMethod(ServicePath(L"eth0").c_str(), L"createvlan", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    ASSERT_TRUE(agent().FindVlan(L"eth0/vlan42") != nullptr);
    EXPECT_EQ(agent().FindVlan(L"eth0/vlan42")->name, L"Lab %s%d");
    ASSERT_TRUE(r.outParameters.has_value());
    // The agent returns a bare key, here "eth0/vlan42" for parent eth0 and number 42. The provider
    // turns it into a full Ruva_VLAN path that a client can pass straight to a get.
    EXPECT_EQ(PropText(*r.outParameters, L"VLANpath"), VlanPath(L"eth0/vlan42"));
    // The provider sets no return value; the host answers the declared one.
    EXPECT_EQ(PropText(*r.outParameters, L"ReturnValue"), L"0");
    // The name reaches the trace as text, never as a format.
    EXPECT_TRUE(Traced(L"Lab %s%d"));
    EXPECT_TRUE(Traced(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Got bstrVlanName <Lab %s%d>"));
    EXPECT_TRUE(Traced(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Got ulVlanNumber <42>"));
    EXPECT_TRUE(Traced(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Got bstrParentKey <eth0>"));
}

TEST_F(ServiceClass, CreateVlanFailures)
{
    Inventory();
    const auto in = InParams(host(), L"Ruva_802dot1QVLANService", L"CreateVLAN",
                             {{L"VLANNumber", L"42"}, {L"Name", L"Lab"}});
    // The failure is scripted for one call, so the second request below gets past it and reaches
    // the case of the empty key.
    agent().Fail("CreateVlan", 0xE0000007u, L"", 1);
    ExpectAgentFailure(host().ExecMethod(ServicePath(L"eth0").c_str(), L"CreateVLAN", &in),
                       L"VynVlanAgent::CreateVlan", 0xE0000007u, kServiceSource);
    EXPECT_TRUE(Traced(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN CVynVlanAgent->CreateVlan Ret FAIL!"));

    agent().createVlanKey = L"";
    const VynRequestResult empty = host().ExecMethod(ServicePath(L"eth0").c_str(), L"CreateVLAN", &in);
    // The agent call itself succeeded here, so there is no agent code to report and the status is
    // 0. An empty key is still an error, since no path could be built from it.
    ExpectAgentFailure(empty, L"VynVlanAgent::CreateVlan : Null Vlan Key", 0u, kServiceSource);
    // Output parameters may or may not come back with a failure. Either is accepted, as long as
    // they carry no path.
    if (empty.outParameters)
    {
        EXPECT_FALSE(PropText(*empty.outParameters, L"VLANpath").has_value());
    }
}

TEST_F(ServiceClass, UnreadableVlanNumberReachesTheAgentAsAllOnes)
{
    Inventory();
    // The fake is given a key to return, so the request succeeds and the arguments can be read
    // from the single recorded call.
    agent().createVlanKey = L"k";
    // Parameters of another method: "VLANNumber" cannot be read, and is not null.
    const auto in = InParams(host(), L"Ruva_802dot1QVLANService", L"ValidateCreateVLAN", {{L"Name", L"Lab"}});
    const VynRequestResult r = host().ExecMethod(ServicePath(L"eth0").c_str(), L"CreateVLAN", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    const auto calls = agent().Calls();
    ASSERT_EQ(calls.size(), 1u);
    // 4294967295 is 2^32 - 1, a 32-bit number with all bits set.
    EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"Lab", L"4294967295"}));
}

// A parameter that is null is reported as method name, dot, parameter name, so the client can tell
// which one to supply. Each row gives the other parameter, if the method has one, so only the
// named one can be the cause.
TEST_F(ServiceClass, NullParametersAreNamedInTheError)
{
    struct Row
    {
        const wchar_t* method;
        std::vector<std::pair<std::wstring, std::wstring>> given;
        const wchar_t* text;
    };
    const Row rows[] = {
        {L"CreateVLAN", {{L"Name", L"Lab"}}, L"CreateVLAN.VLANNumber"},
        {L"CreateVLAN", {{L"VLANNumber", L"5"}}, L"CreateVLAN.Name"},
        {L"CreateMultipleVLANs", {}, L"CreateMultipleVLANs.VLANNumbers"},
        {L"ValidateCreateVLAN", {{L"Name", L"Lab"}}, L"ValidateCreateVLAN.VLANNumbers"},
        {L"ValidateCreateVLAN", {{L"VLANNumbers", L"5"}}, L"ValidateCreateVLAN.Name"},
    };
    Inventory();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.text));
        const auto in = InParams(host(), L"Ruva_802dot1QVLANService", row.method, row.given);
        const VynRequestResult r = host().ExecMethod(ServicePath(L"eth0").c_str(), row.method, &in);
        ASSERT_TRUE(r.error.present) << VynToUtf8(r.errorText);
        // The result of the request is the general WBEM_E_FAILED; the specific code and the text
        // travel in the error object.
        EXPECT_EQ(r.hr, WBEM_E_FAILED);
        EXPECT_EQ(r.error.statusCode, 0x80040911u);
        EXPECT_EQ(r.error.description, row.text);
        ExpectThrowSite(r, kServiceSource);
    }
    // The agent is not reset between rows, so this one check covers all five: nothing was created
    // or validated before the nulls were found.
    EXPECT_TRUE(agent().Calls().empty());
}

TEST_F(ServiceClass, PathWithoutNameAndUnknownMethod)
{
    Inventory();
    const std::wstring noName = L"Ruva_802dot1QVLANService.SystemName=\"x\"";
    for (const wchar_t* method : {L"CreateVLAN", L"CreateMultipleVLANs", L"ValidateCreateVLAN"})
    {
        SCOPED_TRACE(VynToUtf8(method));
        const VynRequestResult r = host().ExecMethod(noName.c_str(), method, nullptr);
        // 87 is 0x57, and the host puts it in the low word under 0x8007. The provider raises no
        // error object for this, unlike for a null parameter.
        EXPECT_EQ(r.hr, static_cast<HRESULT>(0x80070057u)); // the host's form of the result 87
        EXPECT_FALSE(r.error.present);
    }
    // The path is valid here, so the refusal is due to the method name alone.
    EXPECT_EQ(host().ExecMethod(ServicePath(L"eth0").c_str(), L"Frobnicate", nullptr).hr,
              WBEM_E_METHOD_NOT_IMPLEMENTED);
    EXPECT_TRUE(agent().Calls().empty());
}

TEST_F(ServiceClass, CreateMultipleVlansReturnsPathsInTheAgentsOrder)
{
    Inventory();
    const auto in =
        InParams(host(), L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs", {{L"VLANNumbers", L"7-9"}});
    // The keys are deliberately out of numerical order, so a provider that sorted them or rebuilt
    // them from "7-9" would fail the comparison.
    agent().createVlansKeys = std::vector<std::wstring>{L"k9", L"k7", L"k8"};
    const VynRequestResult r = host().ExecMethod(ServicePath(L"team1").c_str(), L"CreateMultipleVLANs", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(PropStrings(*r.outParameters, L"VLANpath"),
              (std::vector<std::wstring>{VlanPath(L"k9"), VlanPath(L"k7"), VlanPath(L"k8")}));
    const auto calls = agent().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].subject, L"team1");
    // The range goes to the agent as the text the client gave; the provider does not split it into
    // 7, 8 and 9.
    EXPECT_EQ(calls[0].args, std::vector<std::wstring>{L"7-9"});

    // An empty list is treated like the empty key of CreateVLAN: an error with status 0, although
    // the agent call itself succeeded.
    agent().createVlansKeys = std::vector<std::wstring>{};
    ExpectAgentFailure(host().ExecMethod(ServicePath(L"team1").c_str(), L"CreateMultipleVLANs", &in),
                       L"VynVlanAgent::CreateMultipleVlan : Null Vlan Key", 0u, kServiceSource);
}

TEST_F(ServiceClass, ValidateCreateVlanHandsBackTheWarnings)
{
    Inventory();
    const auto in = InParams(host(), L"Ruva_802dot1QVLANService", L"ValidateCreateVLAN",
                             {{L"VLANNumbers", L"5000"}, {L"Name", L"Lab"}});
    VynRequestResult r = host().ExecMethod(ServicePath(L"eth0").c_str(), L"ValidateCreateVLAN", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    // 5000 draws no warning here because the fake has none scripted. The provider does not judge
    // the number itself, it only hands on what the agent reports.
    EXPECT_EQ(ArrayLength(*r.outParameters, L"WarningMessages"), 0);

    WarningMessageObj warning;
    warning.message = L"VLAN number out of range";
    warning.messageType = VYN_MESSAGE_ERROR;
    // The same warning is given twice and two must come back, so duplicates are not merged.
    agent().warnings = {warning, warning};
    r = host().ExecMethod(ServicePath(L"eth0").c_str(), L"ValidateCreateVLAN", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(ArrayLength(*r.outParameters, L"WarningMessages"), 2);
    // The agent takes the name first and the numbers second, the reverse of the order in which the
    // input parameters are filled above.
    EXPECT_EQ(agent().Calls().back().args, (std::vector<std::wstring>{L"Lab", L"5000"}));

    agent().Fail("ValidateCreateVLAN", 0xE0000009u);
    ExpectAgentFailure(host().ExecMethod(ServicePath(L"eth0").c_str(), L"ValidateCreateVLAN", &in),
                       L"VynVlanAgent::ValidateCreateVLAN", 0xE0000009u, kServiceSource);
}

// ---------------------------------------------------------------------------
// Ruva_Device802dot1QVLANServiceImplementation.

using ImplementationClass = VlanFixture;
constexpr wchar_t kImpl[] = L"Ruva_Device802dot1QVLANServiceImplementation";

TEST_F(ImplementationClass, EnumerationNamesTheAdapterClassByParentType)
{
    agent().AddParent(L"eth0", L"Ethernet 0", 0);
    agent().AddParent(L"team1", L"TEAM : Uplink", 1);
    // Type 7 is neither of the two types that have a class of their own, so the reference must
    // fall back to Ruva_EthernetAdapter.
    agent().AddParent(L"odd", L"Odd", 7);
    // The user id is larger than 2147483647, the highest signed 32-bit value. Printed as signed it
    // would come out as -294967296, so the trace check below proves it stays unsigned on its way.
    const VynRequestResult r = host().EnumerateInstances(kImpl, Context(false, 1, false, 4000000000u));
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(Column(r, L"Antecedent"),
              (std::vector<std::wstring>{AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"eth0"),
                                         AdapterPath(L"Ruva_LogicalEthernetAdapter", L"team1"),
                                         AdapterPath(L"Ruva_EthernetAdapter", L"odd")}));
    EXPECT_EQ(Column(r, L"Dependent"),
              (std::vector<std::wstring>{ServicePath(L"eth0"), ServicePath(L"team1"), ServicePath(L"odd")}));
    EXPECT_TRUE(Traced(L"CRuva_Device802dot1QVLANServiceImplementationMgr-ClientIDs : User : 4000000000"));
    EXPECT_EQ(agent().Calls().at(0).user, 4000000000u);
}

TEST_F(ImplementationClass, GetObject)
{
    Inventory();
    const std::wstring eth0 = AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"eth0");
    const VynRequestResult ok = host().GetObject(AssocPath(kImpl, eth0, ServicePath(L"eth0")).c_str());
    ASSERT_EQ(ok.instances.size(), 1u) << VynToUtf8(ok.errorText);
    EXPECT_EQ(PropText(ok.instances[0], L"Antecedent"), eth0);

    // Both references are well formed, but they name different adapters. That is settled by
    // comparing the names, so the agent is not asked, and the text of the error is the whole path.
    const std::wstring mismatch = AssocPath(kImpl, eth0, ServicePath(L"team1"));
    ExpectNotFound(host().GetObject(mismatch.c_str()), mismatch, kImplSource);
    EXPECT_EQ(agent().CountCalls("DoesParentSupportVlans"), 1u); // only the first get asked

    const std::wstring noDependent = std::wstring(kImpl) + L".Antecedent=" + VynQuotePathValue(eth0.c_str());
    ExpectNotFound(host().GetObject(noDependent.c_str()), noDependent, kImplSource);

    // Here the two names agree, so the agent is asked and says no. The text is then the fixed
    // message and not the path.
    const std::wstring eth2 = AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"eth2");
    ExpectNotFound(host().GetObject(AssocPath(kImpl, eth2, ServicePath(L"eth2")).c_str()),
                   L"This object does not support VLAN", kImplSource);

    // An adapter the agent does not know is an agent failure, not a not-found answer, as for the
    // service class.
    const std::wstring nowhere = AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"nowhere");
    ExpectAgentFailure(host().GetObject(AssocPath(kImpl, nowhere, ServicePath(L"nowhere")).c_str()),
                       L"VynVlanAgent::DoesParentSupportVlans", FakeVlanAgent::kErrNotFound, kImplSource);
    EXPECT_TRUE(Traced(L"CRuva_Device802dot1QVLANServiceImplementationMgr::GetObjectAsync "
                       L"CVynVlanAgent->DoesParentSupportVlans Ret FAIL!"));
}

TEST_F(ImplementationClass, QueryRestrictedToOneAdapter)
{
    struct Row
    {
        std::wstring where;
        std::vector<std::wstring> antecedents; // after the host's filter by the whole condition
        const wchar_t* line;
    };
    const std::wstring eth0 = AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"eth0");
    const std::wstring eth2 = AdapterPath(L"Ruva_PhysicalEthernetAdapter", L"eth2");
    // An equality on Antecedent is answered for that adapter alone; eth2 has no VLAN support,
    // which gives an empty result and no error, unlike a get for it. For the last two conditions
    // the provider sends both associations and the host filters them, so "<> eth0" leaves team1.
    const Row rows[] = {
        {L"Antecedent = '" + eth0 + L"'",
         {eth0},
         L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync Exiting"},
        {L"Antecedent = '" + eth2 + L"'",
         {},
         L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync Exiting"},
        {L"Antecedent <> '" + eth0 + L"'",
         {AdapterPath(L"Ruva_LogicalEthernetAdapter", L"team1")},
         L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync:  Operator is not ==, so we will "
         L"send "
         L"everything"},
        {L"Dependent = '" + ServicePath(L"eth0") + L"'",
         {eth0},
         L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync:  Not restricted on adapter - "
         L"sending "
         L"everything"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.where));
        Reset();
        Inventory();
        const VynRequestResult r =
            host().ExecQuery((std::wstring(L"SELECT * FROM ") + kImpl + L" WHERE " + row.where).c_str());
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_EQ(Column(r, L"Antecedent"), row.antecedents);
        EXPECT_TRUE(Traced(row.line));
        const bool restricted = row.line == rows[0].line;
        EXPECT_EQ(agent().CountCalls("EnumerateVlanSupportingParents"), restricted ? 0u : 1u);
    }
    // The condition is a valid equality, but the path is of a VLAN and not of an adapter. The
    // request fails with that path as the text instead of falling back to everything. The path's
    // double quotes can stand unescaped inside the single quotes of the query.
    const std::wstring notAdapter = L"Ruva_VLAN.Name=\"x\"";
    ExpectNotFound(
        host().ExecQuery(
            (std::wstring(L"SELECT * FROM ") + kImpl + L" WHERE Antecedent = '" + notAdapter + L"'").c_str()),
        notAdapter, kImplSource);
}

// ---------------------------------------------------------------------------
// Ruva_VLANFor.

using VlanForClass = VlanFixture;

TEST_F(VlanForClass, EnumerationGroupsVlansByParent)
{
    Inventory();
    // eth9 has no VLANs. The provider must still ask for them, as the trace check below shows, but
    // the parent adds no instance to the result.
    agent().AddParent(L"eth9", L"Ethernet 9", 0);
    agent().AddVlan(L"v31", L"team1", 31, L"ThirtyOne");
    const VynRequestResult r = host().EnumerateInstances(L"Ruva_VLANFor");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(Column(r, L"Antecedent"), (std::vector<std::wstring>{VlanPath(L"v10"), VlanPath(L"v20"),
                                                                   VlanPath(L"v30"), VlanPath(L"v31")}));
    // One instance is expected for each VLAN, so a parent is repeated as Dependent once for each
    // VLAN on it.
    EXPECT_EQ(Column(r, L"Dependent"),
              (std::vector<std::wstring>{ServicePath(L"eth0"), ServicePath(L"eth0"), ServicePath(L"team1"),
                                         ServicePath(L"team1")}));
    EXPECT_TRUE(Traced(L"Calling EnumerateVlans For eth9"));
    EXPECT_TRUE(Traced(L"Calling Vlan Object Id  v31"));
}

// Instances are delivered parent by parent, so those of eth0 are already out when the call for
// team1 fails. The error ends the enumeration but does not take them back.
TEST_F(VlanForClass, FailureForTheSecondParentKeepsTheFirstParentsInstances)
{
    Inventory();
    agent().Fail("EnumerateVlans", 0xE0000011u, L"team1");
    const VynRequestResult r = host().EnumerateInstances(L"Ruva_VLANFor");
    ExpectAgentFailure(r, L"VynVlanAgent::EnumerateVlans", 0xE0000011u, kForSource);
    EXPECT_EQ(Column(r, L"Antecedent"), (std::vector<std::wstring>{VlanPath(L"v10"), VlanPath(L"v20")}));
    EXPECT_TRUE(Traced(L"CRuva_VLANForMgr::CreateInstanceEnumAsync CVynVlanAgent->EnumerateVlans Ret FAIL!"));
}

TEST_F(VlanForClass, GetObjectAnswersOnlyAnExistingAssociation)
{
    Inventory();
    const VynRequestResult ok =
        host().GetObject(AssocPath(L"Ruva_VLANFor", VlanPath(L"v30"), ServicePath(L"team1")).c_str());
    ASSERT_EQ(ok.instances.size(), 1u) << VynToUtf8(ok.errorText);
    EXPECT_EQ(PropText(ok.instances[0], L"Dependent"), ServicePath(L"team1"));

    // The cases are a VLAN that does not exist, a real VLAN paired with a parent it is not on, and
    // an Antecedent of the wrong class. All three give the same answer with the full path; the
    // unknown VLAN does not surface as an agent failure, as it does in a get of Ruva_VLAN.
    for (const auto& path : {AssocPath(L"Ruva_VLANFor", VlanPath(L"ghost"), ServicePath(L"team1")),
                             AssocPath(L"Ruva_VLANFor", VlanPath(L"v30"), ServicePath(L"eth0")),
                             AssocPath(L"Ruva_VLANFor", ServicePath(L"eth0"), ServicePath(L"eth0"))})
    {
        SCOPED_TRACE(VynToUtf8(path));
        ExpectNotFound(host().GetObject(path.c_str()), path, kForSource);
    }
}

TEST_F(VlanForClass, QueryRestrictedToOneService)
{
    Inventory();
    const std::wstring base = L"SELECT * FROM Ruva_VLANFor WHERE ";
    VynRequestResult r = host().ExecQuery((base + L"Dependent = '" + ServicePath(L"eth0") + L"'").c_str());
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(Column(r, L"Antecedent"), (std::vector<std::wstring>{VlanPath(L"v10"), VlanPath(L"v20")}));
    EXPECT_EQ(Subjects("EnumerateVlans"), std::vector<std::wstring>{L"eth0"});
    // This line is written for each VLAN by the full enumeration, so its absence confirms that the
    // query took the restricted route.
    EXPECT_FALSE(Traced(L"Calling Vlan Object Id  v10"));

    struct Row
    {
        std::wstring where;
        const wchar_t* line;
    };
    // Only an equality on Dependent alone can be narrowed to one parent. In the OR row v30 is on
    // team1, so asking for eth0 only would lose it.
    const Row fallbacks[] = {
        {L"Dependent <> '" + ServicePath(L"eth0") + L"'",
         L"CRuva_VLANForMgr::ExecQueryAsync:  Operator is not ==, so we will send everything"},
        {L"Antecedent = '" + VlanPath(L"v10") + L"'",
         L"CRuva_VLANForMgr::ExecQueryAsync:  Not restricted on adapter - sending everything"},
        {L"Dependent = '" + ServicePath(L"eth0") + L"' OR Antecedent = '" + VlanPath(L"v30") + L"'",
         L"CRuva_VLANForMgr::ExecQueryAsync:  Bad WQL - sending everything"},
    };
    for (const Row& row : fallbacks)
    {
        SCOPED_TRACE(VynToUtf8(row.where));
        Reset();
        Inventory();
        r = host().ExecQuery((base + row.where).c_str());
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_TRUE(Traced(row.line));
        EXPECT_TRUE(Traced(L"CRuva_VLANForMgr::CreateInstanceEnumAsync Entering"));
        // Sending everything means one call for each parent that supports VLANs, so eth2 is not
        // asked.
        EXPECT_EQ(Subjects("EnumerateVlans"), (std::vector<std::wstring>{L"eth0", L"team1"}));
    }

    // A VLAN path where a service is expected fails with that path as the text and returns
    // nothing. The inventory built for the last row above is still in place, so the refusal is not
    // due to an empty agent.
    const std::wstring vlan = VlanPath(L"v10");
    r = host().ExecQuery((base + L"Dependent = '" + vlan + L"'").c_str());
    ExpectNotFound(r, vlan, kForSource);
    EXPECT_TRUE(r.instances.empty());
}

} // namespace
