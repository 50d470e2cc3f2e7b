// The Linux backend's inventory and its commits, against a real kernel.
#include "LinuxBackend.h"

#include "../vm/IpLink.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vlancore;
using vyn_vm::Must;

namespace
{
nlohmann::json IpShow(const std::string& name)
{
    return vyn_vm::Link(name);
}

class LinuxBackendTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Must("ip link add bp0 type dummy");
        Must("ip link set bp0 up");
        Must("ip link add bb0 type bond");
        Must("ip link add bv0 type veth peer name bv1");
    }
    static void TearDownTestSuite()
    {
        for (const char* l : {"bp0", "bb0", "bv0"})
            vyn_vm::Run(std::string("ip link del ") + l);
    }
    void SetUp() override
    {
        LinuxBackendConfig config;
        config.parentKinds = {"dummy", "bond"};
        CResult r;
        backend = LinuxBackend::Open(config, r);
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
        EXPECT_EQ(backend->Snapshot(inv).ulErrCode, 0u);
        return inv;
    }
    // Adds one VLAN the way the agent does; answers its key.
    CResult Add(const std::wstring& parent, std::uint32_t number, const std::wstring& name, std::wstring& key)
    {
        return backend->Update([&](Inventory& inv) {
            Vlan v;
            v.key = key = backend->NewKey(inv);
            v.parentId = parent;
            v.number = number;
            v.name = name.empty() ? backend->NameFor(inv, parent, number) : name;
            inv.AddVlan(v);
            return Ok();
        });
    }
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

    Must("ip link add link bv0 name bv0.3 type vlan id 3");
    inv = Snap();
    EXPECT_TRUE(inv->Vlans().empty()) << "a vlan on a parent not admitted is not shown";
}

TEST_F(LinuxBackendTest, VlansFromKernelWithSettingsThatDiffer)
{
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

    auto value = [&](std::uint16_t k) -> const SettingValue* {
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

    SettingDef mtu = backend->SettingFor(*inv, *v, kSetMtu);
    EXPECT_EQ(mtu.maxValue, 1500) << "limited by the parent";
    Must("ip link set bp0 mtu 9000");
    inv = Snap();
    EXPECT_EQ(backend->SettingFor(*inv, *inv->FindVlan(LinuxBackend::KeyOf(index)), kSetMtu).maxValue, 9000);
    Must("ip link set bp0 mtu 1500");
}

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
    EXPECT_EQ(LinuxBackend::KeyOf(j.at("ifindex")), key);
    EXPECT_TRUE(vyn_vm::HasFlag(j, "UP"));
    const Vlan* v = Snap()->FindVlan(key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number, 13u);
}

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
    EXPECT_EQ(b->NameFor(*inv, L"bp0", 5), L"vlan5");
    vyn_vm::Run("ip link del bp0.5");
    vyn_vm::Run("ip link del verylongparent0");
}

TEST_F(LinuxBackendTest, KernelRefusalsBecomeAgentCodes)
{
    Must("ip link add taken0 type dummy");
    std::wstring key;
    EXPECT_EQ(Add(L"bp0", 21, L"taken0", key).ulErrCode, VYN_AGENT_E_NAME_IN_USE)
        << "an interface name is the machine's, not the parent's";

    ASSERT_EQ(Add(L"bp0", 22, L"", key).ulErrCode, 0u);
    CResult r = backend->Update([&](Inventory& inv) {
        SettingValue mtu = std::int32_t{9000}; // the parent has 1500
        inv.SetSetting(key, kSetMtu, &mtu);
        return Ok();
    });
    EXPECT_EQ(r.ulErrCode, VYN_AGENT_E_SETTING_RANGE) << std::hex << r.ulErrCode;
    EXPECT_EQ(r.ulSysCode, static_cast<std::uint32_t>(ERANGE));
    EXPECT_FALSE(LinuxBackend::LastKernelMessage().empty());
    EXPECT_EQ(IpShow("bp0.22").at("mtu"), 1500);
    vyn_vm::Run("ip link del taken0");
}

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
        const SettingDef& def =
            backend->Settings()[std::wstring(row.caption) == L"IngressQosMap" ? kSetIngressQos : kSetEgressQos];
        Findings f;
        backend->CheckSettingValue(def, SettingValue(row.entries), f);
        EXPECT_EQ(!f.HasError(), row.ok);
    }
}
