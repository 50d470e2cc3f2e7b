// VLANs made through the Linux backend come back after a real reboot: the
// first boot makes them (a dummy parent and a bond), renames one and changes
// settings; the second boot, a fresh kernel with only the record database
// carried over (vm-reboot.sh), runs vyn2-restore and finds the same ids,
// names, settings and keys. In the second boot the kernel's next index is
// another than in the first, and the bond comes only after the restore has
// started; another link has taken the index of one VLAN, which is made with
// a new index and answers to its old key.
#include "RecordedVlans.h"

#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace vlancore;
using vyn_vm::Essence;
using vyn_vm::Must;

namespace
{
const std::vector<std::string> kVlans = {"office10", "qinq20", "bond30"};

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

class RebootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        carry = Env("VYN_VM_CARRY");
        restore = Env("VYN_RESTORE");
        ASSERT_FALSE(carry.empty()) << "run by vm-reboot.sh, which names the carried folder";
        ASSERT_FALSE(restore.empty()) << "VYN_RESTORE names vyn2-restore";
        records = carry + "/linux-vlans.db";
    }
    std::unique_ptr<LinuxBackend> Open()
    {
        LinuxBackendConfig config;
        config.parentKinds = {"dummy", "bond"};
        config.recordFile = records;
        CResult r;
        auto backend = LinuxBackend::Open(config, r);
        EXPECT_TRUE(backend);
        return backend;
    }
    // The dummy keeps its MAC across the boots, as a NIC's permanent one
    // would; the bond is known by its name.
    static void Parents(bool bond)
    {
        Must("ip link add rp0 address 02:00:00:00:00:01 type dummy");
        Must("ip link set rp0 up");
        if (bond)
            Must("ip link add rb0 type bond && ip link set rb0 up");
    }
    static nlohmann::json Keys(LinuxBackend& backend)
    {
        std::shared_ptr<const Inventory> inv;
        EXPECT_EQ(backend.Snapshot(inv).ulErrCode, 0u);
        nlohmann::json keys = nlohmann::json::object();
        for (const Vlan& v : inv->Vlans())
            keys[VynToUtf8(v.name)] = VynToUtf8(v.key);
        return keys;
    }
    nlohmann::json State()
    {
        nlohmann::json links = nlohmann::json::object();
        for (const std::string& n : kVlans)
            links[n] = Essence(n);
        auto backend = Open();
        return {{"links", links}, {"keys", Keys(*backend)}};
    }

    void FirstBoot();
    void SecondBoot();

    std::string carry;
    std::string restore;
    std::string records;
};

void RebootTest::FirstBoot()
{
    Parents(true);
    auto backend = Open();
    std::wstring key10;
    ASSERT_EQ(vyn_vm::AddVlan(*backend, L"rp0", 10, L"lan10",
                              {{kSetVlanFlags, std::int32_t{vynlinux::kFlagMvrp}},
                               {kSetEgressQos, std::vector<std::wstring>{L"2:5", L"3:6"}},
                               {kSetIngressQos, std::vector<std::wstring>{L"1:4"}},
                               {kSetAlias, std::wstring(L"office")},
                               {kSetNetworkAddress, std::wstring(L"02:AA:00:00:00:10")}},
                              &key10)
                  .ulErrCode,
              0u);
    ASSERT_EQ(vyn_vm::AddVlan(*backend, L"rp0", 20, L"qinq20", {{kSetProtocol, std::int32_t{1}}}).ulErrCode,
              0u);
    ASSERT_EQ(
        vyn_vm::AddVlan(*backend, L"rb0", 30, L"bond30", {{kSetTxQueueLength, std::int32_t{500}}}).ulErrCode,
        0u);
    // A rename and setting changes after the creation.
    ASSERT_EQ(vyn_vm::RenameAndSetMtu(*backend, key10, L"office10", 1300).ulErrCode, 0u);
    const std::wstring key20 = VynFromUtf8(Keys(*backend).at("qinq20").get<std::string>());
    ASSERT_EQ(backend
                  ->Update(
                      [&](Inventory& inv)
                      {
                          const SettingValue down = std::int32_t{0};
                          inv.SetSetting(key20, kSetAdminState, &down);
                          return Ok();
                      })
                  .ulErrCode,
              0u);
    // Made by hand: never recorded, so not there after the reboot.
    Must("ip link add link rp0 name byhand type vlan id 99");
    backend.reset();

    nlohmann::json state = State();
    state.at("keys").erase("byhand"); // the backend shows it; the restore does not make it
    ASSERT_EQ(state.at("keys").size(), 3u) << state.dump();
    EXPECT_EQ(state.at("links").at("office10").at("mtu"), 1300);
    EXPECT_EQ(state.at("links").at("qinq20").at("up"), false);
    std::ofstream(carry + "/before.json") << state.dump(1);
}

void RebootTest::SecondBoot()
{
    std::ifstream in(carry + "/before.json");
    ASSERT_TRUE(in) << "the first boot's state was carried over";
    const nlohmann::json before = nlohmann::json::parse(in);
    EXPECT_TRUE(vyn_vm::Links("type vlan").empty()) << "a fresh kernel";

    // Links come and go first, so the kernel's own choice of indexes differs
    // from the first boot's; the bond comes only after the restore started.
    Parents(false);
    for (const char* l : {"early0", "early1", "early2"})
        Must(std::string("ip link add ") + l + " type dummy && ip link del " + l);
    const int taken = before.at("links").at("qinq20").at("ifindex");
    Must("ip link add taker0 index " + std::to_string(taken) + " type dummy");
    Must("(sleep 1; ip link add rb0 type bond; ip link set rb0 up) >/dev/null 2>&1 &");
    const auto r = vyn_vm::Run(restore + " --file " + records + " --wait 20");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string key20 = "if" + std::to_string(taken);
    EXPECT_NE(r.output.find("qinq20 (vlan 20 on rp0): its index " + std::to_string(taken) +
                            " is taken by taker0; it is made with index "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("keeps its key " + key20), std::string::npos) << r.output;

    nlohmann::json after = State();
    EXPECT_NE(after.at("links").at("qinq20").at("ifindex"), taken);
    after.at("links").at("qinq20").erase("ifindex");
    nlohmann::json expected = before.at("links");
    expected.at("qinq20").erase("ifindex");
    for (const std::string& n : kVlans)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(after.at("links").at(n), expected.at(n));
    }
    EXPECT_EQ(after.at("keys"), before.at("keys")) << "qinq20 keeps " << key20;

    // The old key reaches the VLAN, not the link at its old index.
    auto backend = Open();
    ASSERT_EQ(backend
                  ->Update(
                      [&](Inventory& inv)
                      {
                          const SettingValue alias = std::wstring(L"moved");
                          inv.SetSetting(VynFromUtf8(key20), kSetAlias, &alias);
                          return Ok();
                      })
                  .ulErrCode,
              0u);
    EXPECT_EQ(Essence("qinq20").at("ifalias"), "moved");
    EXPECT_EQ(vyn_vm::Link("taker0").value("ifalias", ""), "");
    backend.reset();
    EXPECT_EQ(Keys(*Open()).at("qinq20"), key20) << "kept after the change";

    // Once the index is free again, the next restore gives it back.
    Must("ip link del taker0 && ip link del rp0 && ip link del rb0");
    Parents(true);
    const auto again = vyn_vm::Run(restore + " --file " + records + " --wait 5");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(Essence("qinq20").at("ifindex"), taken) << again.output;
    EXPECT_EQ(Keys(*Open()).at("qinq20"), key20);
    EXPECT_TRUE(vyn_vm::Link("byhand").is_null()) << "only what the agent made comes back";
    EXPECT_EQ(vyn_vm::Links().dump().find("vynhold"), std::string::npos) << "holds are given back";
    const auto check = vyn_vm::Run(restore + " --file " + records + " --check");
    EXPECT_EQ(check.status, 0) << check.output;
}
} // namespace

TEST_F(RebootTest, VlansComeBackWithTheirKeysInTheSecondBoot)
{
    const std::string boot = Env("VYN_VM_BOOT");
    if (boot == "1")
        FirstBoot();
    else if (boot == "2")
        SecondBoot();
    else
        FAIL() << "VYN_VM_BOOT is 1 or 2, not \"" << boot << "\"";
}
