// End to end on a real kernel: the provider module through the dispatcher on
// the real agent module with Backend = "linux", each result checked against
// what iproute2 shows.
#include "ProviderHarness.h"

#include "IpLink.h"

#include <agent/VynAgentErrors.h>
#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace
{
using vyn_vm::Must;
using vyntest::PropStrings;
using vyntest::PropText;

nlohmann::json IpShow(const std::string& name)
{
    return vyn_vm::Link(name);
}

std::vector<std::string> Sorted(const nlohmann::json& list)
{
    std::vector<std::string> out;
    for (const auto& v : list)
        out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    std::sort(out.begin(), out.end());
    return out;
}

class LinuxEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Must("ip link add ep0 type dummy");
        Must("ip link set ep0 up");
        Must("ip link add eb0 type bond");
        Must("ip link set eb0 up");
        Must("ip link add ev0 type veth peer name ev1"); // not admitted
        vyntest::WriteRegistry(
            vyntest::TraceKey() +
            vyntest::RegKey("SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore",
                            {{"InstalledDir", vyntest::RealAgentModuleBase(), std::nullopt},
                             {"Backend", "linux", std::nullopt},
                             {"ParentKinds", "dummy, bond", std::nullopt}}));
        s_host = new CVynDispatcher();
        if (FAILED(s_host->LoadSchema(vyntest::SchemaPath())) ||
            FAILED(s_host->LoadProvider(vyntest::ProviderModulePath())))
            throw std::runtime_error("cannot load the provider: " + VynToUtf8(s_host->GetLastError()));
    }

    CVynDispatcher& Host() { return *s_host; }

    CWomClassObject Fetch(const std::wstring& path)
    {
        VynRequestResult r = Host().GetObject(path.c_str());
        if (!r.Succeeded() || r.instances.size() != 1)
            throw std::runtime_error("cannot get " + VynToUtf8(path) + ": " + VynToUtf8(r.errorText));
        return r.instances.front();
    }

    // CreateVLAN on a parent; the new VLAN's path.
    std::wstring Create(const std::wstring& parent, int number, const std::wstring& name)
    {
        CWomClassObject in = vyntest::InParams(Host(), L"Ruva_802dot1QVLANService", L"CreateVLAN",
                                               {{L"VLANNumber", std::to_wstring(number)}, {L"Name", name}});
        VynRequestResult r = Host().ExecMethod(vyntest::ServicePath(parent).c_str(), L"CreateVLAN", &in);
        EXPECT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        if (!r.Succeeded() || !r.outParameters)
            return {};
        return PropText(*r.outParameters, L"VLANpath").value_or(L"");
    }

    // The path of the VLAN's setting with this caption.
    std::wstring SettingPath(const std::wstring& vlanPath, const std::wstring& caption)
    {
        std::wstring escaped;
        for (wchar_t c : vlanPath)
        {
            if (c == L'\'' || c == L'\\')
                escaped += L'\\';
            escaped += c;
        }
        VynRequestResult r = Host().ExecQuery(
            (L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = '" + escaped + L"'").c_str());
        for (const std::wstring& path : vyntest::Column(r, L"Setting"))
            if (PropText(Fetch(path), L"Caption") == caption)
                return path;
        ADD_FAILURE() << "no setting " << VynToUtf8(caption);
        return {};
    }

    void Set(const std::wstring& vlanPath, const std::wstring& caption, const wchar_t* property,
             const std::vector<std::wstring>& texts)
    {
        SCOPED_TRACE(VynToUtf8(caption));
        CWomClassObject setting = Fetch(SettingPath(vlanPath, caption));
        ASSERT_EQ(VynSetPropertyFromTexts(setting, property, texts), S_OK);
        VynRequestResult r = Host().UpdateInstance(setting);
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    }

    static CVynDispatcher* s_host;
};
CVynDispatcher* LinuxEndToEnd::s_host = nullptr;
} // namespace

TEST_F(LinuxEndToEnd, ServicesAreTheAdmittedParents)
{
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_802dot1QVLANService");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    std::vector<std::wstring> names = vyntest::Column(r, L"Name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"eb0", L"ep0"}));
}

TEST_F(LinuxEndToEnd, CreateSetRenameRenumberDelete)
{
    const std::wstring path = Create(L"ep0", 10, L"lab10");
    ASSERT_FALSE(path.empty());
    nlohmann::json made = IpShow("lab10");
    ASSERT_FALSE(made.is_null());
    EXPECT_EQ(made.at("link"), "ep0");
    EXPECT_EQ(vyn_vm::VlanData(made).at("id"), 10);
    EXPECT_TRUE(vyn_vm::HasFlag(made, "UP"));
    const std::wstring key = PropText(Fetch(path), L"Name").value_or(L"");
    EXPECT_EQ(key, L"if" + std::to_wstring(made.at("ifindex").get<int>()));

    // Settings: flags, both maps, alias, MTU.
    Set(path, L"VlanFlags", L"CurrentValue", {std::to_wstring(0x1 | 0x8)}); // reorder_hdr, mvrp
    Set(path, L"IngressQosMap", L"CurrentValues", {L"1:10", L"5:50"});
    Set(path, L"EgressQosMap", L"CurrentValues", {L"3:2"});
    Set(path, L"Alias", L"CurrentValue", {L"lab uplink"});
    Set(path, L"MTU", L"CurrentValue", {L"1400"});
    nlohmann::json set = IpShow("lab10");
    EXPECT_EQ(Sorted(vyn_vm::VlanData(set).at("flags")), (std::vector<std::string>{"MVRP", "REORDER_HDR"}));
    EXPECT_EQ(vyn_vm::VlanData(set).at("ingress_qos").size(), 2u);
    EXPECT_EQ(vyn_vm::VlanData(set).at("egress_qos").at(0).at("to"), 2);
    EXPECT_EQ(set.at("ifalias"), "lab uplink");
    EXPECT_EQ(set.at("mtu"), 1400);
    EXPECT_EQ(PropStrings(Fetch(SettingPath(path, L"IngressQosMap")), L"CurrentValues"),
              (std::vector<std::wstring>{L"1:10", L"5:50"}));
    Must("ip addr add 203.0.113.7/24 dev lab10");

    // The validation of a renumber says the link goes down for a moment.
    CWomClassObject in = vyntest::InParams(Host(), L"Ruva_VLAN", L"ValidateUpdate", {{L"VLANNumber", L"11"}});
    VynRequestResult v = Host().ExecMethod(path.c_str(), L"ValidateUpdate", &in);
    ASSERT_TRUE(v.Succeeded()) << VynToUtf8(v.errorText);
    EXPECT_NE(VynObjectToMof(*v.outParameters).find(std::to_wstring(VYN_AGENT_N_LINK_RESTART)),
              std::wstring::npos)
        << VynToUtf8(VynObjectToMof(*v.outParameters));

    // Rename and renumber in one update.
    CWomClassObject vlan = Fetch(path);
    VynSetPropertyFromText(vlan, L"VLANName", L"lab11");
    VynSetPropertyFromText(vlan, L"VLANNumber", L"11");
    VynRequestResult u = Host().UpdateInstance(vlan);
    ASSERT_TRUE(u.Succeeded()) << VynToUtf8(u.errorText);
    EXPECT_TRUE(IpShow("lab10").is_null());
    nlohmann::json after = IpShow("lab11");
    ASSERT_FALSE(after.is_null());
    EXPECT_EQ(vyn_vm::VlanData(after).at("id"), 11);
    for (const char* field : {"ifindex", "address", "mtu", "ifalias", "link"})
        EXPECT_EQ(after.at(field), set.at(field)) << field;
    EXPECT_EQ(vyn_vm::VlanData(after).at("flags"), vyn_vm::VlanData(set).at("flags"));
    EXPECT_EQ(vyn_vm::VlanData(after).at("ingress_qos"), vyn_vm::VlanData(set).at("ingress_qos"));
    EXPECT_EQ(vyn_vm::VlanData(after).at("egress_qos"), vyn_vm::VlanData(set).at("egress_qos"));
    EXPECT_TRUE(vyn_vm::HasFlag(after, "UP"));
    EXPECT_NE(Must("ip -o addr show dev lab11").find("203.0.113.7/24"), std::string::npos);
    CWomClassObject renamed = Fetch(path); // the same key still names it
    EXPECT_EQ(PropText(renamed, L"VLANName"), L"lab11");
    EXPECT_EQ(PropText(renamed, L"VLANNumber"), L"11");

    VynRequestResult d = Host().DeleteInstance(path.c_str());
    ASSERT_TRUE(d.Succeeded()) << VynToUtf8(d.errorText);
    EXPECT_TRUE(IpShow("lab11").is_null());
    EXPECT_FALSE(Host().GetObject(path.c_str()).Succeeded());
}

TEST_F(LinuxEndToEnd, CreateMultipleIsAllOrNothing)
{
    CWomClassObject in = vyntest::InParams(Host(), L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                                           {{L"VLANNumbers", L"100-103, 110"}});
    VynRequestResult r = Host().ExecMethod(vyntest::ServicePath(L"eb0").c_str(), L"CreateMultipleVLANs", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    for (const char* name : {"eb0.100", "eb0.101", "eb0.102", "eb0.103", "eb0.110"})
        EXPECT_FALSE(IpShow(name).is_null()) << name;

    // Another program takes a name that the list would give: nothing of it stays.
    Must("ip link add eb0.121 type dummy");
    in = vyntest::InParams(Host(), L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                           {{L"VLANNumbers", L"120-122"}});
    r = Host().ExecMethod(vyntest::ServicePath(L"eb0").c_str(), L"CreateMultipleVLANs", &in);
    ASSERT_TRUE(r.Succeeded()) << "the names avoid the taken one: " << VynToUtf8(r.errorText);
    EXPECT_FALSE(IpShow("vlan121").is_null());

    in = vyntest::InParams(Host(), L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                           {{L"VLANNumbers", L"130, 110"}});
    r = Host().ExecMethod(vyntest::ServicePath(L"eb0").c_str(), L"CreateMultipleVLANs", &in);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_TRUE(IpShow("eb0.130").is_null());

    for (const auto& l : vyn_vm::Links("type vlan"))
        vyn_vm::Run("ip link del " + l.at("ifname").get<std::string>());
    vyn_vm::Run("ip link del eb0.121");
    VynRequestResult all = Host().EnumerateInstances(L"Ruva_VLAN");
    EXPECT_TRUE(all.instances.empty()) << "removals by others show at once";
}

// Without CAP_NET_ADMIN (in a child): reads work, changes fail with the
// agent's access code.
int NoAdminChild(CVynDispatcher& host)
{
    if (!vyn_vm::DropNetAdmin())
        return 10;
    if (!host.EnumerateInstances(L"Ruva_802dot1QVLANService").Succeeded())
        return 11;
    CWomClassObject in = vyntest::InParams(host, L"Ruva_802dot1QVLANService", L"CreateVLAN",
                                           {{L"VLANNumber", L"77"}, {L"Name", L"nocap"}});
    VynRequestResult r = host.ExecMethod(vyntest::ServicePath(L"ep0").c_str(), L"CreateVLAN", &in);
    if (r.Succeeded())
        return 12;
    return r.error.statusCode == VYN_AGENT_E_ACCESS_DENIED ? 0 : 13;
}

TEST_F(LinuxEndToEnd, WithoutNetAdminReadsWorkChangesAreRefused)
{
    EXPECT_EXIT(_exit(NoAdminChild(Host())), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(IpShow("nocap").is_null());
}

// What `vyncim set` prints is read back after the change: the settings the
// kernel does not announce for a link that is down included.
TEST_F(LinuxEndToEnd, SettingsReadBackAfterTheChange)
{
    const std::wstring path = Create(L"ep0", 20, L"lab20");
    ASSERT_FALSE(path.empty());
    Must("ip link set lab20 down");
    struct Row
    {
        const wchar_t* caption;
        const wchar_t* property;
        std::vector<std::wstring> texts;
    };
    const Row rows[] = {
        {L"EgressQosMap", L"CurrentValues", {L"4:6"}},
        {L"IngressQosMap", L"CurrentValues", {L"2:20", L"3:30"}},
        {L"VlanFlags", L"CurrentValue", {std::to_wstring(0x1 | 0x2)}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.caption));
        Set(path, row.caption, row.property, row.texts);
        CWomClassObject after = Fetch(SettingPath(path, row.caption));
        if (std::wstring(row.property) == L"CurrentValues")
            EXPECT_EQ(PropStrings(after, row.property), row.texts);
        else
            EXPECT_EQ(PropText(after, row.property), row.texts.at(0));
    }
    const nlohmann::json d = vyn_vm::VlanData(IpShow("lab20"));
    EXPECT_EQ(d.at("egress_qos").at(0).at("to"), 6);
    EXPECT_EQ(d.at("ingress_qos").size(), 2u);
    EXPECT_EQ(Sorted(d.at("flags")), (std::vector<std::string>{"GVRP", "REORDER_HDR"}));
    ASSERT_TRUE(Host().DeleteInstance(path.c_str()).Succeeded());
}

// Run alone in a VM without the 8021q module (VYN_TEST_NO_8021Q=1): the
// parents list, and the first change says plainly what is missing.
TEST_F(LinuxEndToEnd, WithoutKernelVlansListingWorksAndCreateSaysSo)
{
    if (std::getenv("VYN_TEST_NO_8021Q") == nullptr)
        GTEST_SKIP() << "for a kernel without 802.1Q";
    VynRequestResult list = Host().EnumerateInstances(L"Ruva_802dot1QVLANService");
    ASSERT_TRUE(list.Succeeded()) << VynToUtf8(list.errorText);
    EXPECT_EQ(list.instances.size(), 2u);
    EXPECT_TRUE(Host().EnumerateInstances(L"Ruva_VLAN").Succeeded());
    CWomClassObject in = vyntest::InParams(Host(), L"Ruva_802dot1QVLANService", L"CreateVLAN",
                                           {{L"VLANNumber", L"5"}, {L"Name", L"novlan5"}});
    VynRequestResult r = Host().ExecMethod(vyntest::ServicePath(L"ep0").c_str(), L"CreateVLAN", &in);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.error.statusCode, VYN_AGENT_E_NO_KERNEL_VLANS) << std::hex << r.error.statusCode;
    EXPECT_TRUE(IpShow("novlan5").is_null());
}
