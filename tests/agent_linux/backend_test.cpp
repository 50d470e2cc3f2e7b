// The Linux backend's inventory and its commits, against a real kernel.
#include "LinuxBackend.h"

#include "IpLink.h"

#include <gtest/gtest.h>

#include <platform/vyntext.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>

using namespace vlancore;
using vyn_vm::Must;

namespace
{
// Runs the Linux backend against real kernel links and checks both its answers and the kernel's
// state as the ip tool reports it. The suite makes shared parent links once, each test opens a
// backend on them, and VLANs are removed after each test. Changes go through Update or
// UpdateScoped, whose callback edits an Inventory that the backend then commits. Tests that alter
// a shared parent's MTU must put it back, since other tests count on 1500. Later tests cover
// renames that keep addresses and routes, creates running in parallel, and views limited to a
// scope.
nlohmann::json IpShow(const std::string& name)
{
    return vyn_vm::Link(name);
}

class LinuxBackendTest : public ::testing::Test
{
protected:
    // Runs once for all tests. bp0 is brought up while bb0 stays down, and a later test needs both
    // states. The veth pair is there as a kind the config in SetUp does not admit as a parent.
    static void SetUpTestSuite()
    {
        Must("ip link add bp0 type dummy");
        Must("ip link set bp0 up");
        Must("ip link add bb0 type bond");
        Must("ip link add bv0 type veth peer name bv1");
    }
    static void TearDownTestSuite()
    {
        // Deleting bv0 also removes its peer bv1, because the kernel destroys a veth pair
        // together.
        for (const char* l : {"bp0", "bb0", "bv0"})
            vyn_vm::Run(std::string("ip link del ") + l);
    }
    void SetUp() override
    {
        LinuxBackendConfig config;
        // Only these link kinds may be parents. This is why bv0 and lo are absent from the
        // inventory while bp0 and bb0 appear.
        config.parentKinds = {"dummy", "bond"};
        CResult r;
        backend = LinuxBackend::Open(config, r);
        // A fatal failure here makes gtest skip the test body, so tests can use backend without
        // checking it for null.
        ASSERT_TRUE(backend) << std::hex << r.ulErrCode;
    }
    void TearDown() override
    {
        // Remove what a test made on the parents.
        for (const auto& l : vyn_vm::Links("type vlan"))
            vyn_vm::Run("ip link del " + l.at("ifname").get<std::string>());
    }
    std::shared_ptr<const Inventory> Snap()
    {
        std::shared_ptr<const Inventory> inv;
        // EXPECT is used because gtest's ASSERT macros need a function returning void. On failure
        // the caller still gets whatever inv holds, which may be null.
        EXPECT_EQ(backend->Snapshot(inv).ulErrCode, 0u);
        return inv;
    }
    // Adds one VLAN the way the agent does; answers its key.
    CResult Add(const std::wstring& parent, std::uint32_t number, const std::wstring& name, std::wstring& key)
    {
        // The key is chosen inside the callback, before the kernel link exists, and is passed out
        // through the reference. It is therefore set even when the commit then fails, so a caller
        // must check the result before relying on it.
        return backend->Update(
            [&](Inventory& inv)
            {
                Vlan v;
                v.key = key = backend->NewKey(inv);
                v.parentId = parent;
                v.number = number;
                // An empty name asks for the default, so Add(L"bb0", 12, L"", key) gives bb0.12.
                v.name = name.empty() ? backend->NameFor(inv, parent, number) : name;
                inv.AddVlan(v);
                return Ok();
            });
    }
    // Opened anew for each test, while the parent links live on through the whole suite.
    std::unique_ptr<LinuxBackend> backend;
};
} // namespace

TEST_F(LinuxBackendTest, ParentsByKindWithTypesAndTeamPrefix)
{
    auto inv = Snap();
    const Parent* dummy = inv->FindParent(L"bp0");
    const Parent* bond = inv->FindParent(L"bb0");
    ASSERT_TRUE(dummy && bond);
    EXPECT_EQ(dummy->type, 2u);
    EXPECT_EQ(dummy->name, L"bp0");
    EXPECT_TRUE(dummy->linkUp);
    EXPECT_EQ(bond->type, kParentTeam);
    EXPECT_EQ(bond->name, std::wstring(kTeamPrefix) + L"bb0");
    EXPECT_EQ(inv->FindParent(L"bv0"), nullptr) << "veth is not admitted here";
    EXPECT_EQ(inv->FindParent(L"lo"), nullptr);

    // The parent's kind decides, not the VLAN's: this one is a valid kernel VLAN, but it sits on a
    // veth and must stay out of the inventory.
    Must("ip link add link bv0 name bv0.3 type vlan id 3");
    inv = Snap();
    EXPECT_TRUE(inv->Vlans().empty()) << "a vlan on a parent not admitted is not shown";
}

TEST_F(LinuxBackendTest, VlansFromKernelWithSettingsThatDiffer)
{
    // Every value here differs from the default on purpose, since a setting left at its default
    // does not appear in the VLAN's settings at all.
    Must("ip link add link bp0 name lan7 type vlan id 7 protocol 802.1ad egress-qos-map 2:5");
    Must("ip link set lan7 mtu 1400 alias 'seven' up");
    int index = IpShow("lan7").at("ifindex");
    auto inv = Snap();
    const Vlan* v = inv->FindVlan(LinuxBackend::KeyOf(index));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->parentId, L"bp0");
    EXPECT_EQ(v->number, 7u);
    EXPECT_EQ(v->name, L"lan7");
    EXPECT_TRUE(v->enabled);

    // Answers a pointer into v->settings, or null when the setting is not listed, which here means
    // it has its default. The pointer is good only as long as the snapshot in inv is kept.
    auto value = [&](std::uint16_t k) -> const SettingValue*
    {
        for (const auto& [i, val] : v->settings)
            if (i == k)
                return &val;
        return nullptr;
    };
    ASSERT_TRUE(value(kSetMtu));
    EXPECT_EQ(std::get<std::int32_t>(*value(kSetMtu)), 1400);
    EXPECT_EQ(std::get<std::int32_t>(*value(kSetProtocol)), 1);
    EXPECT_EQ(std::get<std::vector<std::wstring>>(*value(kSetEgressQos)), std::vector<std::wstring>{L"2:5"});
    EXPECT_EQ(std::get<std::wstring>(*value(kSetAlias)), L"seven");
    EXPECT_EQ(value(kSetVlanFlags), nullptr) << "reorder_hdr alone is the default";
    EXPECT_EQ(value(kSetNetworkAddress), nullptr) << "the parent's MAC is the default";

    // The MTU's upper limit depends on the VLAN's parent, so it is asked for per VLAN and
    // inventory. It is 1500 with bp0 as created, and 9000 once bp0 is raised.
    const SettingDefRef mtu = backend->SettingFor(*inv, *v, kSetMtu);
    EXPECT_EQ(mtu->maxValue, 1500) << "limited by the parent";
    Must("ip link set bp0 mtu 9000");
    // Replacing inv may free the old snapshot that v points into, so the VLAN is looked up again
    // by key in the new one.
    inv = Snap();
    EXPECT_EQ(backend->SettingFor(*inv, *inv->FindVlan(LinuxBackend::KeyOf(index)), kSetMtu)->maxValue, 9000);
    // bp0 is shared by the suite, and the MTU refusal test expects its limit to be 1500.
    Must("ip link set bp0 mtu 1500");
}

// Relies on bb0 still being down at the start, as the suite setup left it. VLAN 12 is made on the
// down bond and VLAN 13 after it comes up, to show that a new VLAN follows its parent's state.
TEST_F(LinuxBackendTest, NewVlanGetsTheKeyItWasPromised)
{
    std::wstring key;
    CResult r = Add(L"bb0", 12, L"", key);
    ASSERT_EQ(r.ulErrCode, 0u) << std::hex << r.ulErrCode;
    nlohmann::json j = IpShow("bb0.12");
    ASSERT_FALSE(j.is_null()) << "named after parent and number";
    EXPECT_FALSE(vyn_vm::HasFlag(j, "UP")) << "the bond is down, so is its new vlan";
    Must("ip link set bb0 up");
    ASSERT_EQ(Add(L"bb0", 13, L"", key).ulErrCode, 0u);
    j = IpShow("bb0.13");
    ASSERT_FALSE(j.is_null()) << "named after parent and number";
    // The key was handed out before the link existed, yet it has to match the interface index that
    // the kernel then assigned.
    EXPECT_EQ(LinuxBackend::KeyOf(j.at("ifindex")), key);
    EXPECT_TRUE(vyn_vm::HasFlag(j, "UP"));
    const Vlan* v = Snap()->FindVlan(key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number, 13u);
}

// A Linux interface name has at most 15 characters. The suffix .4094 takes 5, leaving 10 for the
// parent, so verylongparent0 is cut to verylongpa and the number stays whole.
TEST_F(LinuxBackendTest, DefaultNamesFitTheKernel)
{
    Must("ip link add verylongparent0 type dummy");
    LinuxBackendConfig config;
    config.parentKinds = {"dummy"};
    CResult r;
    auto b = LinuxBackend::Open(config, r);
    std::shared_ptr<const Inventory> inv;
    b->Snapshot(inv);
    const std::wstring name = b->NameFor(*inv, L"verylongparent0", 4094);
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name, L"verylongpa.4094");
    Must("ip link add bp0.5 type dummy"); // the obvious name is taken by another link
    // inv was taken before the dummy bp0.5 was made, and a dummy is no VLAN in any case. Getting
    // vlan5 shows that NameFor looks beyond the inventory it is given.
    EXPECT_EQ(b->NameFor(*inv, L"bp0", 5), L"vlan5");
    vyn_vm::Run("ip link del bp0.5");
    vyn_vm::Run("ip link del verylongparent0");
}

TEST_F(LinuxBackendTest, KernelRefusalsBecomeAgentCodes)
{
    // A dummy link holds the name, not a VLAN of bp0, so a check limited to the parent's own VLANs
    // would miss the clash.
    Must("ip link add taken0 type dummy");
    std::wstring key;
    EXPECT_EQ(Add(L"bp0", 21, L"taken0", key).ulErrCode, VYN_AGENT_E_NAME_TAKEN)
        << "an interface name is the machine's, not the parent's";

    ASSERT_EQ(Add(L"bp0", 22, L"", key).ulErrCode, 0u);
    CResult r = backend->Update(
        [&](Inventory& inv)
        {
            SettingValue mtu = std::int32_t{9000}; // the parent has 1500
            inv.SetSetting(key, kSetMtu, &mtu);
            return Ok();
        });
    EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_MTU_ABOVE_PARENT) << std::hex << r.ulErrCode;
    // For this error ulSysCode carries the largest MTU allowed rather than a system error number,
    // so that a caller can show the limit.
    EXPECT_EQ(r.ulSysCode, 1500u) << "the limit";
    EXPECT_NE(LinuxBackend::LastKernelMessage().find(L"at most 1500, the MTU of bp0"), std::wstring::npos)
        << VynToUtf8(LinuxBackend::LastKernelMessage());
    // The refused change must leave the VLAN at the 1500 it had.
    EXPECT_EQ(IpShow("bp0.22").at("mtu"), 1500);
    vyn_vm::Run("ip link del taken0");
}

// A value the kernel cannot be given is refused before any part of the
// change is made: nothing removed, nothing made.
TEST_F(LinuxBackendTest, BadValuesChangeNothing)
{
    std::wstring kept, other;
    ASSERT_EQ(Add(L"bp0", 30, L"", kept).ulErrCode, 0u);
    ASSERT_EQ(Add(L"bp0", 31, L"", other).ulErrCode, 0u);
    // The ingress map's left side is a VLAN priority, which has three bits and so runs from 0 to
    // 7; 9 is out of range.
    const SettingValue badQos = std::vector<std::wstring>{L"9:1"};
    const SettingValue badMac = std::wstring(L"not a MAC");
    struct Row
    {
        const char* what;
        std::function<void(Inventory&)> change;
    };
    const Row rows[] = {
        {"a map out of range beside a removal",
         [&](Inventory& inv)
         {
             inv.RemoveVlan(kept);
             inv.SetSetting(other, kSetIngressQos, &badQos);
         }},
        {"a new VLAN with a MAC that is none, beside a removal",
         [&](Inventory& inv)
         {
             inv.RemoveVlan(kept);
             Vlan v;
             v.key = backend->NewKey(inv);
             v.parentId = L"bp0";
             v.number = 32;
             v.name = L"bp0.32";
             v.settings.emplace_back(kSetNetworkAddress, badMac);
             inv.AddVlan(v);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CResult r = backend->Update(
            [&](Inventory& inv)
            {
                row.change(inv);
                return Ok();
            });
        EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_SETTING_FORMAT) << std::hex << r.ulErrCode;
        EXPECT_FALSE(IpShow("bp0.30").is_null()) << "the removal was not made";
        EXPECT_TRUE(IpShow("bp0.32").is_null());
        // A missing ingress_qos is read as an empty array, so the check passes whether ip leaves
        // the empty map out or prints it empty.
        EXPECT_TRUE(vyn_vm::VlanData(IpShow("bp0.31")).value("ingress_qos", nlohmann::json::array()).empty());
    }
}

// Checks the value rules alone, with no commit. The priority side of a pair must be 0 to 7: the
// left side for ingress, the right for egress. The other side may go up to 4294967295, the largest
// 32-bit number. Spaces around the numbers are allowed, but a second entry with the same left side
// is an error.
TEST_F(LinuxBackendTest, QosMapFormats)
{
    struct Row
    {
        const char* what;
        const wchar_t* caption;
        std::vector<std::wstring> entries;
        bool ok;
    };
    const Row rows[] = {
        {"ingress pairs", L"IngressQosMap", {L"0:1", L" 7 : 100 "}, true},
        {"ingress from above 7", L"IngressQosMap", {L"8:1"}, false},
        {"egress to above 7", L"EgressQosMap", {L"100:8"}, false},
        {"egress large from", L"EgressQosMap", {L"4294967295:7"}, true},
        {"repeated from", L"EgressQosMap", {L"1:2", L"1:3"}, false},
        {"no colon", L"IngressQosMap", {L"12"}, false},
        {"not a number", L"IngressQosMap", {L"a:b"}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The caption becomes a std::wstring so that the text is compared and not the pointers.
        const SettingDef& def =
            backend
                ->Settings()[std::wstring(row.caption) == L"IngressQosMap" ? kSetIngressQos : kSetEgressQos];
        Findings f;
        backend->CheckSettingValue(def, SettingValue(row.entries), f);
        EXPECT_EQ(!f.HasError(), row.ok);
    }
}

namespace
{
// Throws when the link does not exist, since at() on a null JSON value is an error. Use it only
// for links known to be there.
int IfIndex(const std::string& name)
{
    return vyn_vm::Link(name).at("ifindex").get<int>();
}
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

// The faults a real-kernel acceptance run found, one row each, checked with ip.
TEST_F(LinuxBackendTest, AcceptanceFaultsStayMended)
{
    Must("ip link set bb0 up");
    auto rename = [&](const std::wstring& key, const std::wstring& name, std::optional<std::uint32_t> number)
    {
        // Makes both edits in one callback so that they are committed as a single change. Without
        // a number it is a plain rename.
        return backend->Update(
            [&](Inventory& inv)
            {
                inv.SetName(key, name);
                if (number)
                    inv.SetNumber(key, *number);
                return Ok();
            });
    };
    // An up VLAN with addresses of both families and a route of each.
    auto configured = [&](std::uint32_t number, const std::string& name, std::wstring& key)
    {
        // The order matters: the VLAN must be up, as it is on the up parent bp0, and its addresses
        // must be set before the routes, since the kernel refuses a gateway it cannot reach.
        EXPECT_EQ(Add(L"bp0", number, VynFromUtf8(name), key).ulErrCode, 0u);
        Must("ip addr add 192.0.2.5/24 dev " + name);
        // nodad skips duplicate address detection, so the address is usable at once. The limited
        // lifetimes are there to show whether a rename keeps them or resets them to forever.
        Must("ip addr add 2001:db8:5::5/64 dev " + name + " nodad valid_lft 3000 preferred_lft 2000");
        Must("ip route add 198.51.100.0/24 via 192.0.2.1 dev " + name);
        Must("ip -6 route add 2001:db8:99::/48 via 2001:db8:5::1 dev " + name);
        Must("ip route add 203.0.113.0/24 nexthop via 192.0.2.1 dev " + name + " nexthop via 192.0.2.2 dev " +
             name);
        // A gateway reached through another route of the link, which comes later in a dump.
        Must("ip route add 10.9.0.0/16 dev " + name);
        // This prefix sorts before the one that makes its gateway reachable. Routes put back
        // simply in dump order would fail here, because the gateway's route would not exist yet.
        Must("ip route add 10.1.0.0/16 via 10.9.0.1 dev " + name);
    };
    auto keptAll = [&](const std::string& name)
    {
        const std::string addrs = Must("ip -o addr show dev " + name);
        EXPECT_TRUE(Has(addrs, "192.0.2.5/24")) << addrs;
        EXPECT_TRUE(Has(addrs, "2001:db8:5::5/64")) << addrs;
        // The lifetime started at 3000 seconds and counts down. Matching 29 or 30 as the first
        // digits accepts 2900 to 3000, so the row has about 100 seconds to get here, while an
        // unlimited lifetime fails.
        EXPECT_TRUE(Has(addrs, "valid_lft 29") || Has(addrs, "valid_lft 30"))
            << "the lifetime stays: " << addrs;
        EXPECT_TRUE(Has(Must("ip route show dev " + name), "198.51.100.0/24 via 192.0.2.1"));
        EXPECT_TRUE(Has(Must("ip -6 route show dev " + name), "2001:db8:99::/48 via 2001:db8:5::1"));
        // Asked for by prefix rather than by device, because a route of several paths keeps its
        // devices in the nexthops.
        EXPECT_TRUE(Has(Must("ip route show 203.0.113.0/24"), "nexthop via 192.0.2.2 dev " + name))
            << "a route of two paths through the link";
        EXPECT_TRUE(Has(Must("ip route show dev " + name), "10.1.0.0/16 via 10.9.0.1"));
        EXPECT_TRUE(vyn_vm::HasFlag(IpShow(name), "UP"));
    };
    struct Row
    {
        const char* fault;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"a rename of an up VLAN keeps its addresses and routes",
         [&]
         {
             std::wstring key;
             configured(40, "ren40", key);
             // By default the kernel drops a link's routes and IPv6 addresses when it goes down,
             // so a rename that takes the link down on the way has to put them back.
             ASSERT_EQ(rename(key, L"ren40b", std::nullopt).ulErrCode, 0u);
             keptAll("ren40b");
         }},
        {"a rename and renumber in one change keep them too",
         [&]
         {
             std::wstring key;
             configured(41, "ren41", key);
             // The kernel cannot change the id of an existing VLAN link, so this needs a new link,
             // and the addresses and routes must move over to it. The checks after it go by name,
             // not by the old key.
             ASSERT_EQ(rename(key, L"ren42", 42u).ulErrCode, 0u);
             EXPECT_EQ(vyn_vm::VlanData(IpShow("ren42")).at("id"), 42);
             keptAll("ren42");
         }},
        {"a bridge as the newest link",
         [&]
         {
             // The bridge takes an interface index just before the backend has to foretell the
             // next one for the VLAN's key.
             Must("ip link add vbr0 type bridge");
             std::wstring key;
             CResult r = Add(L"bp0", 43, L"", key);
             ASSERT_EQ(r.ulErrCode, 0u) << std::hex << r.ulErrCode;
             EXPECT_EQ(LinuxBackend::KeyOf(IfIndex("bp0.43")), key);
             std::vector<std::wstring> keys; // and a bulk create on another parent
             ASSERT_EQ(backend
                           ->Update(
                               [&](Inventory& inv)
                               {
                                   // Each VLAN is added to the inventory before NewKey is called
                                   // again, so the second call can see the key given to the first.
                                   for (std::uint32_t n : {44u, 45u})
                                   {
                                       Vlan v;
                                       v.key = backend->NewKey(inv);
                                       v.parentId = L"bb0";
                                       v.number = n;
                                       v.name = backend->NameFor(inv, L"bb0", n);
                                       inv.AddVlan(v);
                                   }
                                   return Ok();
                               })
                           .ulErrCode,
                       0u);
             EXPECT_FALSE(IpShow("bb0.45").is_null());
             Must("ip link del vbr0");
         }},
        {"a name held by a bridge: name in use, by that link, on create and rename",
         [&]
         {
             Must("ip link add vbr1 type bridge");
             const int holder = IfIndex("vbr1");
             std::wstring key;
             CResult r = Add(L"bp0", 46, L"vbr1", key);
             EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_NAME_TAKEN) << std::hex << r.ulErrCode;
             // For a taken name ulSysCode is the interface index of the link that holds it, the
             // same number the message shows.
             EXPECT_EQ(r.ulSysCode, static_cast<std::uint32_t>(holder));
             EXPECT_EQ(LinuxBackend::LastKernelMessage(),
                       L"name vbr1 in use, by the bridge vbr1 (index " + std::to_wstring(holder) + L")");
             // Number 46 can be used again because the refused create made nothing.
             ASSERT_EQ(Add(L"bp0", 46, L"", key).ulErrCode, 0u);
             r = rename(key, L"vbr1", std::nullopt);
             EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_NAME_TAKEN) << std::hex << r.ulErrCode;
             EXPECT_FALSE(IpShow("bp0.46").is_null());
             Must("ip link del vbr1");
         }},
        {"a name the kernel refuses: the backend's own rule",
         [&]
         {
             // The kernel rejects the first name outright. It would take the second as a pattern
             // and create a link under some other name than the one asked for.
             for (const wchar_t* name : {L"..", L"v%d"}) // '%': the kernel would pick a number
             {
                 std::wstring key;
                 CResult r = Add(L"bp0", 47, name, key);
                 EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_NAME_SYSTEM_RULE) << std::hex << r.ulErrCode;
             }
             // Counts every VLAN, not just those on bp0. That works because the loop below clears
             // all VLANs between rows.
             EXPECT_TRUE(vyn_vm::Links("type vlan").empty());
         }},
        {"an MTU above the parent's says the limit and whose it is",
         [&]
         {
             // With the limit at 1400, an MTU of 1450 is too large although it is below the usual
             // 1500. This shows that the limit comes from the actual parent and is not fixed.
             Must("ip link set bb0 mtu 1400");
             std::wstring key;
             ASSERT_EQ(Add(L"bb0", 48, L"", key).ulErrCode, 0u);
             CResult r = backend->Update(
                 [&](Inventory& inv)
                 {
                     SettingValue mtu = std::int32_t{1450};
                     inv.SetSetting(key, kSetMtu, &mtu);
                     return Ok();
                 });
             EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_MTU_ABOVE_PARENT) << std::hex << r.ulErrCode;
             EXPECT_EQ(r.ulSysCode, 1400u);
             EXPECT_TRUE(Has(VynToUtf8(LinuxBackend::LastKernelMessage()), "at most 1400, the MTU of bb0"));
             Must("ip link set bb0 mtu 1500");
         }},
        {"a change is read back at once, even one the kernel does not announce",
         [&]
         {
             std::wstring key;
             ASSERT_EQ(Add(L"bp0", 49, L"", key).ulErrCode, 0u);
             Must("ip link set bp0.49 down"); // no notice of a down link's vlan changes
             const SettingValue egress = std::vector<std::wstring>{L"2:3"};
             const SettingValue ingress = std::vector<std::wstring>{L"1:4"};
             const SettingValue flags = std::int32_t{vynlinux::kFlagMvrp};
             ASSERT_EQ(backend
                           ->Update(
                               [&](Inventory& inv)
                               {
                                   inv.SetSetting(key, kSetEgressQos, &egress);
                                   inv.SetSetting(key, kSetIngressQos, &ingress);
                                   inv.SetSetting(key, kSetVlanFlags, &flags);
                                   return Ok();
                               })
                           .ulErrCode,
                       0u);
             const Vlan* v = Snap()->FindVlan(key);
             ASSERT_NE(v, nullptr);
             std::vector<SettingValue> seen;
             // The outer loop fixes the order to egress, ingress, flags, so the result can be
             // compared with a plain list however the settings are stored.
             for (std::uint16_t k : {kSetEgressQos, kSetIngressQos, kSetVlanFlags})
                 for (const auto& [i, value] : v->settings)
                     if (i == k)
                         seen.push_back(value);
             EXPECT_EQ(seen, (std::vector<SettingValue>{egress, ingress, flags}));
             // Asks the kernel as well, so the row cannot pass on the backend merely repeating the
             // values it was given.
             EXPECT_EQ(vyn_vm::VlanData(IpShow("bp0.49")).at("egress_qos").at(0).at("to"), 3);
         }},
        {"a bond's slave is not a parent, and is one again when released",
         [&]
         {
             // bs0 is a dummy and so of an admitted kind; only its having a master takes it off
             // the list. It is left down because bonding refuses to enslave a link that is up.
             Must("ip link add bs0 type dummy");
             EXPECT_NE(Snap()->FindParent(L"bs0"), nullptr);
             Must("ip link set bs0 master bb0");
             EXPECT_EQ(Snap()->FindParent(L"bs0"), nullptr);
             Must("ip link set bs0 nomaster");
             EXPECT_NE(Snap()->FindParent(L"bs0"), nullptr);
             Must("ip link del bs0");
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fault);
        row.run();
        // TearDown runs only after the whole test, so VLANs are cleared here to keep one row's
        // links out of the next row's checks.
        for (const auto& l : vyn_vm::Links("type vlan"))
            vyn_vm::Run("ip link del " + l.at("ifname").get<std::string>());
    }
}

namespace
{
// Creates VLAN `number` on `parent` through a backend of its own; 0 when done.
int CreateWithOwnBackend(const std::wstring& parent, std::uint32_t number)
{
    LinuxBackendConfig config;
    config.parentKinds = {"dummy", "bond"};
    CResult r;
    auto b = LinuxBackend::Open(config, r);
    if (!b)
        return 2;
    r = b->Update(
        [&](Inventory& inv)
        {
            Vlan v;
            v.key = b->NewKey(inv);
            v.parentId = parent;
            v.number = number;
            v.name = b->NameFor(inv, parent, number);
            inv.AddVlan(v);
            return Ok();
        });
    return r.ulErrCode == 0 ? 0 : 1;
}
} // namespace

// Parallel configuration jobs: two creates at once, in two threads and in two
// processes, on different parents and on one parent with different numbers,
// each pair let go together.
TEST_F(LinuxBackendTest, TwoCreatesAtOnceBothSucceed)
{
    struct Row
    {
        const char* what;
        const wchar_t* second;
        bool processes;
    };
    const Row rows[] = {{"threads, two parents", L"pc1", false},
                        {"threads, one parent", L"pc0", false},
                        {"processes, two parents", L"pc1", true},
                        {"processes, one parent", L"pc0", true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Must("ip link add pc0 type dummy");
        Must("ip link add pc1 type dummy");
        int failures = 0;
        for (std::uint32_t round = 0; round < 20; ++round)
        {
            // Numbers never repeat within a row: round 0 uses 100 and 101, round 19 uses 138 and
            // 139. Both creates of a pair can therefore succeed even on one parent.
            const std::uint32_t numbers[2] = {100 + round * 2, 101 + round * 2};
            const wchar_t* parents[2] = {L"pc0", row.second};
            if (row.processes)
            {
                // The pipe is the starting signal. A read returns end of file only when every
                // write end is closed, so each child closes its own copy first and then waits for
                // the parent to close the last one.
                int go[2];
                ASSERT_EQ(::pipe(go), 0);
                pid_t kids[2];
                for (int k = 0; k < 2; ++k)
                {
                    kids[k] = ::fork();
                    if (kids[k] == 0)
                    {
                        ::close(go[1]);
                        char c;
                        (void)!::read(go[0], &c, 1); // returns when the parent closes its end
                        // _exit ends the child at once, without the exit handlers and buffered
                        // output inherited from the test process, and keeps it from running on
                        // into the rest of the test.
                        _exit(CreateWithOwnBackend(parents[k], numbers[k]));
                    }
                }
                ::close(go[0]);
                ::close(go[1]);
                for (pid_t kid : kids)
                {
                    int status = 0;
                    ::waitpid(kid, &status, 0);
                    // A child killed by a signal counts as a failure too, not only one with a
                    // nonzero status.
                    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                }
            }
            else
            {
                // Each thread writes only its own slot, and the slots are read after both joins,
                // so no lock is needed. The -1 counts as a failure if a slot is never written.
                int results[2] = {-1, -1};
                // Neither thread passes the latch until both have arrived, which makes the two
                // creates overlap as closely as possible.
                std::latch start(2);
                auto job = [&](int k)
                {
                    start.arrive_and_wait();
                    results[k] = CreateWithOwnBackend(parents[k], numbers[k]);
                };
                std::thread t0(job, 0);
                std::thread t1(job, 1);
                t0.join();
                t1.join();
                failures += (results[0] != 0) + (results[1] != 0);
            }
        }
        EXPECT_EQ(failures, 0);
        // 20 rounds of two creates make 40. This counts the links themselves, so a create that
        // reported success without making its VLAN is caught.
        EXPECT_EQ(vyn_vm::Links("type vlan").size(), 40u);
        Must("ip link del pc0"); // its VLANs go with it
        Must("ip link del pc1");
    }
}

// A scoped view holds what its scope names and no more than that (its cost
// follows the scope, not the number of VLANs); a scoped change commits.
TEST_F(LinuxBackendTest, ScopedViewsAndChanges)
{
    Must("ip link add link bp0 name bp0.5 type vlan id 5");
    Must("ip link add link bp0 name vlan6 type vlan id 6");
    Must("ip link add link bp0 name MixName type vlan id 7");
    Must("ip link add link bp0 name bp0.8 type vlan id 8");
    Must("ip link add link bb0 name bb0.5 type vlan id 5");
    auto keyOf = [](const std::string& name) { return LinuxBackend::KeyOf(IpShow(name).at("ifindex")); };
    auto scopeOf =
        [](const wchar_t* parent, std::vector<std::uint32_t> numbers, std::vector<std::wstring> names)
    {
        ChangeScope s;
        s.parentId = parent;
        s.numbers = std::move(numbers);
        s.names = std::move(names);
        return s;
    };
    ChangeScope byKey;
    byKey.vlanKey = keyOf("bp0.8");
    ChangeScope numberNames = scopeOf(L"bp0", {6}, {});
    numberNames.numberNames = true;
    ChangeScope siblings = scopeOf(L"bb0", {}, {});
    // Asks for the VLANs of bb0 without naming any. bp0.5 has the same number as bb0.5 but must
    // stay out, as it is on another parent.
    siblings.siblings = true;
    struct Row
    {
        const char* what;
        ChangeScope scope;
        std::vector<std::string> expected; // the VLANs in the view
    };
    const Row rows[] = {
        {"a key", byKey, {"bp0.8"}},
        {"numbers on a parent", scopeOf(L"bp0", {5, 7, 99}, {}), {"bp0.5", "MixName"}},
        {"a name in another letter case", scopeOf(L"bp0", {}, {L"mixname"}), {"MixName"}},
        {"the default name of a number", numberNames, {"vlan6"}},
        {"the parent's others", siblings, {"bb0.5"}},
        {"an unknown key",
         []
         {
             // A well-formed key with no link behind it. The view must still succeed and simply
             // hold no VLANs.
             ChangeScope s;
             s.vlanKey = L"if999999";
             return s;
         }(),
         {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::shared_ptr<const Inventory> view;
        ASSERT_EQ(backend->View(row.scope, view).ulErrCode, 0u);
        ASSERT_TRUE(view);
        // The scope limits VLANs, not parents: bp0 and bb0 are present even in the view for the
        // unknown key.
        EXPECT_EQ(view->Parents().size(), 2u) << "every admitted parent";
        std::vector<std::string> names;
        for (const Vlan& v : view->Vlans())
            names.push_back(VynToUtf8(v.name));
        // Both lists are sorted because the order of VLANs in a view is not part of what is
        // tested; the copy is needed as the row is const.
        std::vector<std::string> expected = row.expected;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }

    std::vector<std::wstring> keys;
    ASSERT_EQ(backend->ForEachKey(L"bp0", [&](const std::wstring& k) { keys.push_back(k); }).ulErrCode, 0u);
    std::vector<std::wstring> all;
    for (size_t i : Snap()->VlansOf(L"bp0"))
        all.push_back(Snap()->Vlans()[i].key);
    // Compared without sorting, so ForEachKey has to give the keys in the same order as VlansOf
    // does in the full snapshot.
    EXPECT_EQ(keys, all);

    // A rename and a delete, each committed from its own small view.
    Must("ip link add dummyx type dummy"); // the whole inventory is stale again
    const std::wstring renamed = keyOf("bp0.5");
    // The scope names the VLAN by key and also the name it is to get, so that a VLAN already using
    // that name would show up in the view.
    ChangeScope rename = scopeOf(L"", {}, {L"bp0.55"});
    rename.vlanKey = renamed;
    // The callback fails with 1 if SetName does not succeed, so a scope that left out the VLAN
    // would fail the test instead of passing with nothing changed.
    EXPECT_EQ(backend
                  ->UpdateScoped(rename, [&](Inventory& inv)
                                 { return inv.SetName(renamed, L"bp0.55") ? Ok() : vlancore::Fail(1); })
                  .ulErrCode,
              0u);
    EXPECT_FALSE(IpShow("bp0.55").is_null());
    EXPECT_EQ(backend
                  ->UpdateScoped(byKey, [&](Inventory& inv)
                                 { return inv.RemoveVlan(byKey.vlanKey) ? Ok() : vlancore::Fail(1); })
                  .ulErrCode,
              0u);
    EXPECT_TRUE(IpShow("bp0.8").is_null());
    // Five VLANs were made and one removed. VLANs outside the scope are absent from the small
    // view, and the commit must not take that absence for a removal.
    EXPECT_EQ(vyn_vm::Links("type vlan").size(), 4u) << "only the one named is removed";
    vyn_vm::Run("ip link del dummyx");
}
