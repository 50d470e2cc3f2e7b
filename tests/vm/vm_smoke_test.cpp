// Proves the rig: the kernel inside has 802.1Q, bonding and dummy links, and
// iproute2's JSON shows what was made.
#include "IpLink.h"

#include <gtest/gtest.h>

#include <algorithm>

using vyn_vm::Link;
using vyn_vm::Must;
using vyn_vm::VlanData;

TEST(VmRig, VlanOnDummyParent)
{
    Must("ip link add vyn_d0 type dummy");
    Must("ip link set vyn_d0 up"); // a vlan comes up only over an up parent
    // The kernel sets REORDER_HDR on a new vlan by default and leaves MVRP clear, so both switches
    // differ from the defaults and the flag checks below prove that the options arrived.
    Must("ip link add link vyn_d0 name vyn_d0.5 type vlan id 5 reorder_hdr off mvrp on "
         "ingress-qos-map 1:2 egress-qos-map 3:4");
    Must("ip link set vyn_d0.5 up");

    nlohmann::json v = Link("vyn_d0.5");
    ASSERT_FALSE(v.is_null());
    EXPECT_EQ(v.at("link"), "vyn_d0");
    EXPECT_EQ(v.at("linkinfo").at("info_kind"), "vlan");
    const nlohmann::json& d = VlanData(v);
    EXPECT_EQ(d.at("id"), 5);
    EXPECT_EQ(d.at("protocol"), "802.1Q");
    const nlohmann::json flags = d.at("flags");
    EXPECT_EQ(std::find(flags.begin(), flags.end(), "REORDER_HDR"), flags.end()) << flags.dump();
    EXPECT_NE(std::find(flags.begin(), flags.end(), "MVRP"), flags.end()) << flags.dump();
    EXPECT_EQ(d.at("ingress_qos").at(0).at("from"), 1);
    EXPECT_EQ(d.at("ingress_qos").at(0).at("to"), 2);
    EXPECT_EQ(d.at("egress_qos").at(0).at("from"), 3);
    EXPECT_EQ(d.at("egress_qos").at(0).at("to"), 4);
    EXPECT_TRUE(vyn_vm::HasFlag(v, "UP"));

    // The vlan goes before its parent, so the null answer shows this deletion and not the cascade
    // tested in QinQOnBond.
    Must("ip link del vyn_d0.5");
    EXPECT_TRUE(Link("vyn_d0.5").is_null());
    Must("ip link del vyn_d0");
}

TEST(VmRig, QinQOnBond)
{
    Must("ip link add vyn_b0 type bond");
    // 802.1ad is the outer tag of QinQ; without this option the vlan would get 802.1Q, as in
    // VlanOnDummyParent.
    Must("ip link add link vyn_b0 name vyn_b0.100 type vlan protocol 802.1ad id 100");
    nlohmann::json v = Link("vyn_b0.100");
    ASSERT_FALSE(v.is_null());
    EXPECT_EQ(VlanData(v).at("protocol"), "802.1ad");
    EXPECT_EQ(Link("vyn_b0").at("linkinfo").at("info_kind"), "bond");
    Must("ip link del vyn_b0");
    EXPECT_TRUE(Link("vyn_b0.100").is_null()) << "a vlan goes with its parent";
}

TEST(VmRig, KernelRefusesDuplicateId)
{
    Must("ip link add vyn_d1 type dummy");
    Must("ip link add link vyn_d1 name vyn_d1.7 type vlan id 7");
    // Run returns the status for inspection, since a refusal is the expected result here. The name
    // vyn_x is free, so the refusal comes from id 7 being taken on vyn_d1 already.
    vyn_vm::CommandResult r = vyn_vm::Run("ip link add link vyn_d1 name vyn_x type vlan id 7");
    EXPECT_NE(r.status, 0);
    Must("ip link del vyn_d1");
}
