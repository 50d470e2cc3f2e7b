// The rtnetlink layer against a real kernel, checked with iproute2.
#include "VynNetlink.h"

#include "IpLink.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace vynlinux;
using vyn_vm::Must;
using vyn_vm::VlanData;

namespace
{
nlohmann::json IpShow(const std::string& name)
{
    return vyn_vm::Link(name);
}

class NetlinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int serial = 0;
        parent = "np" + std::to_string(++serial);
        Must("ip link add " + parent + " type dummy");
        Must("ip link set " + parent + " up");
        Error e;
        nl = Netlink::Open(e);
        ASSERT_TRUE(nl) << e.message;
        parentIndex = IndexOf(parent);
        ASSERT_GT(parentIndex, 0);
    }
    void TearDown() override { vyn_vm::Run("ip link del " + parent); }

    int IndexOf(const std::string& name)
    {
        return nl->Read(
            [&](const TableView& t)
            {
                const vynlinux::Link* l = t.Find(name);
                return l ? l->index : 0;
            });
    }
    std::optional<vynlinux::Link> Get(int index)
    {
        return nl->Read(
            [&](const TableView& t) -> std::optional<vynlinux::Link>
            {
                const vynlinux::Link* l = t.Find(index);
                if (l == nullptr)
                    return std::nullopt;
                return *l;
            });
    }
    VlanCreate VlanOf(const std::string& name, std::uint16_t id)
    {
        VlanCreate s;
        s.name = name;
        s.parent = parentIndex;
        s.id = id;
        return s;
    }

    std::string parent;
    int parentIndex = 0;
    std::unique_ptr<Netlink> nl;
};

std::vector<std::string> Strings(const nlohmann::json& flags)
{
    std::vector<std::string> out;
    for (const auto& f : flags)
        out.push_back(f.get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST_F(NetlinkTest, TableFollowsOutsideChanges)
{
    Must("ip link add link " + parent + " name " + parent + ".9 type vlan id 9 protocol 802.1ad");
    int index = IndexOf(parent + ".9");
    ASSERT_GT(index, 0) << "a link made by someone else shows up without a reload";
    auto v = Get(index);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->vlan);
    EXPECT_EQ(v->vlanId, 9);
    EXPECT_EQ(v->protocol, kProto8021AD);
    EXPECT_EQ(v->parent, parentIndex);

    Must("ip link set dev " + parent + ".9 name renamed9");
    EXPECT_EQ(IndexOf(parent + ".9"), 0);
    EXPECT_EQ(IndexOf("renamed9"), index);
    Must("ip link del renamed9");
    EXPECT_FALSE(Get(index));
}

TEST_F(NetlinkTest, CreateManyMatchesKernel)
{
    std::vector<VlanCreate> creates{VlanOf(parent + ".10", 10), VlanOf(parent + ".11", 11),
                                    VlanOf(parent + ".12", 12)};
    creates[1].protocol = kProto8021AD;
    creates[1].flags = kFlagMvrp | kFlagLooseBinding; // reorder_hdr off
    creates[1].ingress = {{1, 5}, {7, 100}};
    creates[1].egress = {{3, 2}, {1000, 7}};
    std::vector<int> made;
    Error e = nl->CreateVlans(creates, made);
    ASSERT_TRUE(e.ok()) << e.message;
    ASSERT_EQ(made.size(), 3u);

    for (std::size_t k = 0; k < creates.size(); ++k)
    {
        SCOPED_TRACE(creates[k].name);
        nlohmann::json j = IpShow(creates[k].name);
        ASSERT_FALSE(j.is_null());
        EXPECT_EQ(j.at("ifindex"), made[k]);
        EXPECT_EQ(VlanData(j).at("id"), creates[k].id);
        auto ours = Get(made[k]);
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->vlanId, creates[k].id);
        EXPECT_EQ(ours->vlanFlags, creates[k].flags);
    }
    nlohmann::json j = IpShow(creates[1].name);
    const nlohmann::json& d = VlanData(j);
    EXPECT_EQ(d.at("protocol"), "802.1ad");
    EXPECT_EQ(Strings(d.at("flags")), (std::vector<std::string>{"LOOSE_BINDING", "MVRP"}));
    ASSERT_EQ(d.at("ingress_qos").size(), 2u);
    EXPECT_EQ(d.at("ingress_qos").at(1).at("from"), 7);
    EXPECT_EQ(d.at("ingress_qos").at(1).at("to"), 100);
    ASSERT_EQ(d.at("egress_qos").size(), 2u);
    auto ours = Get(made[1]);
    EXPECT_EQ(ours->ingress, (QosMap{{1, 5}, {7, 100}}));
    EXPECT_EQ(ours->egress, (QosMap{{3, 2}, {1000, 7}}));
}

TEST_F(NetlinkTest, CreateIsAllOrNothing)
{
    Must("ip link add link " + parent + " name taken type vlan id 30");
    std::vector<VlanCreate> creates{VlanOf(parent + ".20", 20), VlanOf(parent + ".21", 21),
                                    VlanOf(parent + ".dup", 30), VlanOf(parent + ".22", 22)};
    std::vector<int> made;
    Error e = nl->CreateVlans(creates, made);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.errnum, EEXIST);
    EXPECT_NE(e.message.find(parent + ".dup"), std::string::npos) << e.message;
    EXPECT_TRUE(made.empty());
    for (const char* suffix : {".20", ".21", ".dup", ".22"})
        EXPECT_TRUE(IpShow(parent + suffix).is_null()) << suffix << " must not remain";
    EXPECT_FALSE(IpShow("taken").is_null());
}

// Thousands of requests span several datagrams and more acks than one read
// takes; a refusal at the end still removes every link made before it.
TEST_F(NetlinkTest, CreateOfThousandsIsAllOrNothing)
{
    constexpr std::uint16_t kMany = 1500;
    for (const bool lastRefused : {false, true})
    {
        SCOPED_TRACE(lastRefused ? "the last one refused" : "all made");
        if (lastRefused)
            Must("ip link add link " + parent + " name taken type vlan id " + std::to_string(kMany));
        std::vector<VlanCreate> creates;
        for (std::uint16_t id = 1; id <= kMany; ++id)
            creates.push_back(VlanOf("m" + std::to_string(id), id));
        std::vector<int> made;
        Error e = nl->CreateVlans(creates, made);
        const std::size_t onParent = vyn_vm::Links("type vlan").size();
        if (lastRefused)
        {
            EXPECT_EQ(e.errnum, EEXIST) << e.message;
            EXPECT_NE(e.message.find("m" + std::to_string(kMany)), std::string::npos) << e.message;
            EXPECT_TRUE(made.empty());
            EXPECT_EQ(onParent, 1u) << "only the link that was there before";
        }
        else
        {
            ASSERT_TRUE(e.ok()) << e.message;
            ASSERT_EQ(made.size(), creates.size());
            EXPECT_EQ(onParent, creates.size());
            EXPECT_EQ(IpShow("m777").at("ifindex"), made[776]);
            ASSERT_TRUE(nl->Delete(made).ok());
        }
    }
}

// Free means free in the kernel, not only in the table.
TEST_F(NetlinkTest, FreeIndexesSkipTakenOnes)
{
    const int from = 20000;
    Must("ip link add nfree index " + std::to_string(from + 1) + " type dummy");
    EXPECT_EQ(nl->FreeIndexes(from, 3), (std::vector<int>{from, from + 2, from + 3}));
    vyn_vm::Run("ip link del nfree");
}

TEST_F(NetlinkTest, DeleteManyInOneGroupLeavesOthers)
{
    std::vector<VlanCreate> creates;
    for (std::uint16_t id = 100; id < 140; ++id)
        creates.push_back(VlanOf(parent + "." + std::to_string(id), id));
    std::vector<int> made;
    ASSERT_TRUE(nl->CreateVlans(creates, made).ok());
    std::vector<int> gone(made.begin(), made.begin() + 39); // keep the last
    Error e = nl->Delete(gone);
    ASSERT_TRUE(e.ok()) << e.message;
    nlohmann::json vlans = vyn_vm::Links("type vlan");
    ASSERT_EQ(vlans.size(), 1u) << vlans.dump();
    EXPECT_EQ(vlans.at(0).at("ifname"), parent + ".139");
    EXPECT_EQ(vlans.at(0).at("group"), "default");
    EXPECT_EQ(IpShow(parent).at("group"), "default");
    EXPECT_FALSE(Get(made[0]));
}

TEST_F(NetlinkTest, ChangeRenamesUpLinkAndReplacesMaps)
{
    VlanCreate s = VlanOf(parent + ".40", 40);
    s.ingress = {{1, 1}, {2, 2}};
    s.egress = {{5, 5}, {6, 6}};
    s.up = true;
    std::vector<int> made;
    ASSERT_TRUE(nl->CreateVlans({s}, made).ok());
    const int index = made.at(0);

    LinkChange c;
    c.name = "lan40";
    c.mtu = 1400;
    c.alias = "office lan";
    c.vlanFlags = kFlagGvrp | kFlagReorderHdr;
    c.ingress = QosMap{{2, 9}};
    c.egress = QosMap{{6, 1}, {7, 3}};
    Error e = nl->Change(index, c);
    ASSERT_TRUE(e.ok()) << e.message;

    nlohmann::json j = IpShow("lan40");
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j.at("ifindex"), index);
    EXPECT_TRUE(vyn_vm::HasFlag(j, "UP")) << "a rename keeps the link up";
    EXPECT_EQ(j.at("mtu"), 1400);
    EXPECT_EQ(j.at("ifalias"), "office lan");
    const nlohmann::json& d = VlanData(j);
    EXPECT_EQ(Strings(d.at("flags")), (std::vector<std::string>{"GVRP", "REORDER_HDR"}));
    ASSERT_EQ(d.at("ingress_qos").size(), 1u);
    EXPECT_EQ(d.at("ingress_qos").at(0).at("to"), 9);
    auto ours = Get(index);
    EXPECT_EQ(ours->egress, (QosMap{{6, 1}, {7, 3}}));
    EXPECT_EQ(ours->name, "lan40");
    EXPECT_EQ(ours->alias, "office lan");
}

TEST_F(NetlinkTest, KernelErrorsCarryErrnoAndText)
{
    std::vector<int> made;
    ASSERT_TRUE(nl->CreateVlans({VlanOf(parent + ".50", 50)}, made).ok());
    LinkChange c;
    c.mtu = 9000; // over the parent's 1500
    Error e = nl->Change(made.at(0), c);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.errnum, ERANGE);
    EXPECT_FALSE(e.message.empty());

    c = {};
    c.name = "bad/name";
    e = nl->Change(made.at(0), c);
    EXPECT_EQ(e.errnum, EINVAL) << e.message;
    EXPECT_FALSE(IpShow(parent + ".50").is_null());
    EXPECT_FALSE(vyn_vm::HasFlag(IpShow(parent + ".50"), "UP"));
}

TEST_F(NetlinkTest, RenumberKeepsEverything)
{
    VlanCreate s = VlanOf(parent + ".60", 60);
    s.flags = kFlagMvrp;
    s.ingress = {{3, 33}};
    s.egress = {{4, 4}};
    s.up = true;
    std::vector<int> made;
    ASSERT_TRUE(nl->CreateVlans({s}, made).ok());
    const int index = made.at(0);
    Must("ip link set dev " + s.name +
         " address 02:11:22:33:44:55 mtu 1300 txqueuelen 77 alias 'kept alias'");
    Must("ip addr add 192.0.2.10/24 dev " + s.name);
    Must("ip addr add 2001:db8::10/64 dev " + s.name + " nodad");
    nlohmann::json before = IpShow(s.name);

    Error e = nl->Renumber(index, 61);
    ASSERT_TRUE(e.ok()) << e.message;

    nlohmann::json after = IpShow(s.name);
    ASSERT_FALSE(after.is_null());
    EXPECT_EQ(VlanData(after).at("id"), 61);
    for (const char* field : {"ifindex", "address", "mtu", "txqlen", "ifalias", "link", "group"})
        EXPECT_EQ(after.at(field), before.at(field)) << field;
    EXPECT_EQ(VlanData(after).at("flags"), VlanData(before).at("flags"));
    EXPECT_EQ(VlanData(after).at("ingress_qos"), VlanData(before).at("ingress_qos"));
    EXPECT_EQ(VlanData(after).at("egress_qos"), VlanData(before).at("egress_qos"));
    EXPECT_TRUE(vyn_vm::HasFlag(after, "UP"));
    std::string addrs = Must("ip -o addr show dev " + s.name);
    EXPECT_NE(addrs.find("192.0.2.10/24"), std::string::npos) << addrs;
    EXPECT_NE(addrs.find("2001:db8::10/64"), std::string::npos) << addrs;
    EXPECT_EQ(Get(index)->vlanId, 61);
}

TEST_F(NetlinkTest, RenumberToTakenIdKeepsOldLink)
{
    std::vector<int> made;
    ASSERT_TRUE(nl->CreateVlans({VlanOf(parent + ".70", 70), VlanOf(parent + ".71", 71)}, made).ok());
    Must("ip addr add 198.51.100.1/24 dev " + parent + ".70");
    Error e = nl->Renumber(made[0], 71);
    EXPECT_EQ(e.errnum, EEXIST) << e.message;
    nlohmann::json j = IpShow(parent + ".70");
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(VlanData(j).at("id"), 70);
    EXPECT_EQ(j.at("ifindex"), made[0]);
    EXPECT_NE(Must("ip -o addr show dev " + parent + ".70").find("198.51.100.1/24"), std::string::npos);
}

// In a child: without CAP_NET_ADMIN the table still loads, a change is refused.
int NoAdminChild()
{
    Must("ip link add nocap0 type dummy");
    if (!vyn_vm::DropNetAdmin())
        return 10;
    if (Netlink::MayChange())
        return 11;
    Error e;
    auto nl = Netlink::Open(e);
    if (!nl)
        return 12;
    int index = nl->Read(
        [](const TableView& t)
        {
            const vynlinux::Link* l = t.Find("nocap0");
            return l ? l->index : 0;
        });
    if (index == 0)
        return 13;
    VlanCreate s;
    s.name = "nocap0.5";
    s.parent = index;
    s.id = 5;
    std::vector<int> made;
    e = nl->CreateVlans({s}, made);
    return e.errnum == EPERM ? 0 : 14;
}

TEST(NetlinkNoAdmin, ReadsWorkChangesRefused)
{
    EXPECT_EXIT(_exit(NoAdminChild()), ::testing::ExitedWithCode(0), "");
    vyn_vm::Run("ip link del nocap0");
}
