// VLANs made through the Linux backend come back after a reboot: the backend
// records them, a "reboot" (the parents deleted and made again, the records
// kept) removes them, and vyn2-restore brings them back with the same ids,
// names, settings and keys.
#include "RecordedVlans.h"
#include "TempDir.h"
#include "VlanRecordStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace vlancore;
using vyn_vm::Essence;
using vyn_vm::Must;

namespace
{
// Reads through a symbolic link to its target. A file that can't be opened gives an empty string,
// not an error.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tests work on the running kernel's links: the backend lives in this process, while the
// restore runs as a separate program, and the two share just the record file. Assertions read the
// kernel through iproute2, the record through Recorded() and the keys through Keys(), so no single
// one of them vouches for itself.
class RestoreTest : public ::testing::Test
{
protected:
    // The record path is set before Open(), which copies it into the configuration. A failed
    // ASSERT here keeps the test body from running, so the tests may use `backend` without a null
    // check until they reset it.
    void SetUp() override
    {
        records = dir / "linux-vlans.db";
        restore = std::getenv("VYN_RESTORE") != nullptr ? std::getenv("VYN_RESTORE") : "";
        ASSERT_FALSE(restore.empty()) << "VYN_RESTORE names vyn2-restore";
        backend = Open();
        ASSERT_TRUE(backend);
    }
    // Uses Run, not Must, because each test makes just some of these links and deleting a missing
    // one fails. Deleting a parent also removes the VLANs on it. This runs after a failed ASSERT
    // too, so one test's links don't block the names of the next.
    void TearDown() override
    {
        for (const char* l : {"rp0", "rp1", "rp2", "rp3", "rb0"})
            vyn_vm::Run(std::string("ip link del ") + l);
    }
    // The reason for a failure is dropped here; the caller sees just a null pointer.
    std::unique_ptr<LinuxBackend> Open()
    {
        LinuxBackendConfig config;
        config.parentKinds = {"dummy", "bond"};
        config.recordFile = records;
        CResult r;
        return LinuxBackend::Open(config, r);
    }
    // A parent as a reboot makes it again: a dummy keeps its MAC here (a NIC's
    // permanent one would), a bond its name.
    static void Parent(const std::string& name)
    {
        // The last digit of a dummy's MAC comes from its name: rp2 gives 02:00:00:00:00:02 each
        // time, so a deleted and remade parent has the same address. This needs names of two
        // letters and one digit.
        if (name == "rb0")
            Must("ip link add rb0 type bond");
        else
            Must("ip link add " + name + " address 02:00:00:00:00:0" + name.substr(2) + " type dummy");
        // A new link starts down, and the kernel refuses to bring a VLAN up while its parent is
        // down.
        Must("ip link set " + name + " up");
    }
    // Needs an open `backend`, so it can't be called between backend.reset() and the next Open().
    CResult Add(const std::wstring& parent, std::uint32_t number, const std::wstring& name,
                std::vector<std::pair<std::uint16_t, SettingValue>> settings, std::wstring* key = nullptr)
    {
        return vyn_vm::AddVlan(*backend, parent, number, name, std::move(settings), key);
    }
    // The tests rely on three exit statuses: 0 when all recorded VLANs are in place, 1 when
    // --check finds a difference or a VLAN could not be brought back, and 2 when the store is
    // refused.
    vyn_vm::CommandResult Restore(const std::string& args)
    {
        return vyn_vm::Run(restore + " --file " + records + " " + args);
    }
    // A store that can't be opened or read gives no failure of its own but a short or empty list;
    // the callers notice because they expect two or three records.
    std::vector<VlanRecord> Recorded()
    {
        std::string why;
        auto store = VlanRecordStore::Open(records, false, why);
        std::vector<VlanRecord> out;
        if (store)
            store->Load(out, why);
        return out;
    }
    // Asks a new backend, so the keys can't come from what the fixture's own backend remembers.
    // Each entry is key=name, which ties a key to its VLAN.
    std::vector<std::wstring> Keys()
    {
        auto fresh = Open();
        std::shared_ptr<const Inventory> inv;
        EXPECT_EQ(fresh->Snapshot(inv).ulErrCode, 0u);
        std::vector<std::wstring> keys;
        for (const Vlan& v : inv->Vlans())
            keys.push_back(v.key + L"=" + v.name);
        // Sorted so that two lists compare equal whatever order the inventory gives.
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // Declared first, so it is destroyed last: the backend is gone before the folder with its
    // record file is removed.
    const vyntest::TempDir dir{"vyn-restore"};
    std::string records;
    std::string restore;
    std::unique_ptr<LinuxBackend> backend;
};

// The names after the rename: office10 is created as lan10. The states saved before the reboot are
// in this order and are compared by position.
const std::vector<std::string> kVlans = {"office10", "qinq20", "bond30"};
} // namespace

TEST_F(RestoreTest, RebootBringsBackIdsNamesSettingsAndKeys)
{
    Parent("rp0");
    Parent("rb0");
    std::wstring key10;
    // These settings show up in Essence(), so losing one fails the comparison after the reboot.
    // The MTU of 1400 is replaced by 1300 below, which shows that the latest value is restored and
    // not the first.
    ASSERT_EQ(Add(L"rp0", 10, L"lan10",
                  {{kSetMtu, std::int32_t{1400}},
                   {kSetVlanFlags, std::int32_t{vynlinux::kFlagMvrp}},
                   {kSetEgressQos, std::vector<std::wstring>{L"2:5", L"3:6"}},
                   {kSetIngressQos, std::vector<std::wstring>{L"1:4"}},
                   {kSetAlias, std::wstring(L"office")},
                   {kSetTxQueueLength, std::int32_t{500}},
                   {kSetNetworkAddress, std::wstring(L"02:AA:00:00:00:10")}},
                  &key10)
                  .ulErrCode,
              0u);
    ASSERT_EQ(Add(L"rp0", 20, L"qinq20", {{kSetProtocol, std::int32_t{1}}, {kSetAdminState, std::int32_t{0}}})
                  .ulErrCode,
              0u);
    ASSERT_EQ(Add(L"rb0", 30, L"bond30", {}).ulErrCode, 0u);
    // A rename and a setting change after the creation.
    ASSERT_EQ(vyn_vm::RenameAndSetMtu(*backend, key10, L"office10", 1300).ulErrCode, 0u);
    // A change the kernel refuses records nothing.
    EXPECT_NE(Add(L"rp0", 11, L"toobig", {{kSetMtu, std::int32_t{9999}}}).ulErrCode, 0u);
    EXPECT_EQ(Recorded().size(), 3u);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(records.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<nlohmann::json> before;
    for (const std::string& n : kVlans)
        before.push_back(Essence(n));
    // Taken before byhand is made, because the backend lists that VLAN too and the lists would
    // then differ after the reboot.
    const auto keysBefore = Keys();
    ASSERT_EQ(before[0].at("mtu"), 1300);
    Must("ip link add link rp0 name byhand type vlan id 99");

    // The reboot: links gone, records kept.
    backend.reset();
    // The VLANs on a parent go with it, byhand included, so they need no deletion of their own.
    Must("ip link del rp0");
    Must("ip link del rb0");
    Parent("rp0");
    Parent("rb0");
    const auto r = Restore("--wait 5");
    ASSERT_EQ(r.status, 0) << r.output;
    // Essence() includes the ifindex, so a VLAN of the right name and settings but with a new
    // index fails here.
    for (std::size_t k = 0; k < kVlans.size(); ++k)
    {
        SCOPED_TRACE(kVlans[k]);
        EXPECT_EQ(Essence(kVlans[k]), before[k]);
    }
    EXPECT_EQ(Keys(), keysBefore);
    EXPECT_TRUE(vyn_vm::Link("byhand").is_null()) << "only what the agent made comes back";
    EXPECT_EQ(Restore("--check").status, 0) << Restore("--check").output;
    EXPECT_EQ(Restore("").status, 0) << "a second run finds them there";
}

TEST_F(RestoreTest, DriftIsListedAndFollowedAtTheNextChange)
{
    Parent("rp0");
    ASSERT_EQ(Add(L"rp0", 10, L"d10", {}).ulErrCode, 0u);
    ASSERT_EQ(Add(L"rp0", 11, L"d11", {}).ulErrCode, 0u);
    // Both changes go past the backend, so the record still holds MTU 1500 for d10 and an entry
    // for d11.
    Must("ip link set d10 mtu 1280");
    Must("ip link del d11");
    auto check = Restore("--check");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.output.find("d10 (vlan 10 on rp0): mtu: recorded 1500, kernel 1280"), std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("d11 (vlan 11 on rp0): missing in the kernel"), std::string::npos)
        << check.output;
    EXPECT_EQ(Recorded().size(), 2u) << "--check changes nothing";

    // Adding an unrelated VLAN is enough to bring d10's record from 1500 to 1280, while d11, gone
    // from the kernel, keeps its record and is made again by the restore below.
    ASSERT_EQ(Add(L"rp0", 12, L"d12", {}).ulErrCode, 0u);
    check = Restore("--check");
    EXPECT_EQ(check.output.find("d10"), std::string::npos)
        << "the record follows the kernel: " << check.output;
    EXPECT_NE(check.output.find("d11 (vlan 11 on rp0): missing"), std::string::npos)
        << "a record goes only with a removal through the agent: " << check.output;
    ASSERT_EQ(Restore("").status, 0);
    EXPECT_EQ(Essence("d10").at("mtu"), 1280);
    EXPECT_FALSE(vyn_vm::Link("d11").is_null());
}

TEST_F(RestoreTest, ParentThatAppearsLaterIsWaitedFor)
{
    Parent("rp1");
    ASSERT_EQ(Add(L"rp1", 5, L"late5", {{kSetAlias, std::wstring(L"late")}}).ulErrCode, 0u);
    const int index = Essence("late5").at("ifindex");
    backend.reset();
    Must("ip link del rp1");
    const auto start = std::chrono::steady_clock::now();
    // The output is redirected because the background shell would otherwise hold the pipe open,
    // and Must would return only after the three seconds. The MAC is the one Parent("rp1") gives.
    Must("(sleep 3; ip link add rp1 address 02:00:00:00:00:01 type dummy; ip link set rp1 up) >/dev/null "
         "2>&1 &");
    const auto r = Restore("--wait 20");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.output;
    // The parent can't exist before three seconds have passed, so an earlier success would mean
    // the restore did not wait for it.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(15)) << "woken by the link's notification, not the deadline";
    const nlohmann::json l = Essence("late5");
    ASSERT_FALSE(l.is_null());
    EXPECT_EQ(l.at("ifindex"), index) << r.output;
    EXPECT_TRUE(vyn_vm::Links("type dummy").dump().find("vynhold") == std::string::npos)
        << "holds are given back";
    EXPECT_EQ(l.at("ifalias"), "late");
    EXPECT_TRUE(l.at("up")) << "brought up once its parent is";
}

TEST_F(RestoreTest, MissingParentAndTakenIdAreReportedAndKept)
{
    Parent("rp2");
    Parent("rp3");
    ASSERT_EQ(Add(L"rp2", 40, L"mine40", {}).ulErrCode, 0u);
    ASSERT_EQ(Add(L"rp3", 41, L"mine41", {}).ulErrCode, 0u);
    backend.reset();
    Must("ip link del rp2");
    Must("ip link del rp3");
    Parent("rp2");
    // A parent takes one VLAN per id and protocol, so mine40 can't be made beside this one. rp3 is
    // not made again, which gives the second kind of failure in the same run.
    Must("ip link add link rp2 name hand40 type vlan id 40");
    const int handIndex = Essence("hand40").at("ifindex");

    const auto r = Restore("--wait 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("mine40 (vlan 40 on rp2): its id is taken by hand40"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("mine41 (vlan 41 on rp3): its parent"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("did not appear within 1 s"), std::string::npos) << r.output;
    // An unchanged index shows that hand40 was not deleted and made again.
    EXPECT_EQ(Essence("hand40").at("ifindex"), handIndex) << "the administrator's VLAN is left alone";
    EXPECT_EQ(Recorded().size(), 2u);
}

// Each case leaves a file at the record path that the agent and the restore
// must refuse without writing to it.
TEST_F(RestoreTest, RefusedStoresAreLeftUntouched)
{
    Parent("rp0");
    struct Case
    {
        const char* name;
        // Returns void, as the ASSERT macros inside need. A fatal failure there leaves just the
        // lambda, and the loop goes on with the case.
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"corrupt", [](const std::string& path)
         { std::ofstream(path, std::ios::binary) << "SQLite format 3" << std::string(200, '\x5a'); }},
        {"another database",
         [](const std::string& path)
         {
             // A valid SQLite file with a foreign table, so a check of the file header alone would
             // accept it.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
             EXPECT_EQ(
                 sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
                 SQLITE_OK);
             sqlite3_close(db);
         }},
        {"a link to a store",
         [](const std::string& path)
         {
             Must("mv '" + path + "' '" + path + ".real' 2>/dev/null || true");
             ASSERT_EQ(::symlink((path + ".real").c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what the last case left; CREATE TABLE would otherwise meet the corrupt file.
        vyn_vm::Run("rm -f '" + records + "'");
        c.make(records);
        ::chmod(records.c_str(), 0600);
        // Read after the file is complete and before its first use, so the comparison at the end
        // covers the backend and both restore runs.
        const std::string bytes = FileBytes(records);
        EXPECT_NE(Add(L"rp0", 10, L"c10", {}).ulErrCode, 0u)
            << "a change that cannot be recorded is not made";
        EXPECT_TRUE(vyn_vm::Link("c10").is_null());
        for (const char* args : {"", "--check"})
        {
            SCOPED_TRACE(args);
            const auto r = Restore(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.output.find("are refused"), std::string::npos) << r.output;
        }
        EXPECT_EQ(FileBytes(records), bytes);
        backend = Open(); // a refused store is asked again by a new backend
    }
}

// The key map is one-to-one whatever the restores left: a link at an index
// another VLAN's key names takes a key no one else has, and each key leads
// back to its link.
TEST(KeyMapTest, KeysAndIndexesMapOneToOne)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> pairs; // (key index, link index)
        std::vector<std::pair<int, int>> keyOf; // link index -> its key index
    };
    // In "a chain", link 7 holds key 5 and link 9 holds key 7. Link 5 finds its own key 5 taken by
    // link 7, then key 7 taken by link 9, and ends with the free key 9. Link 8 is in no pair and
    // keeps 8. In "swapped" the pairs already form a ring, so no key is left to hand on.
    const std::vector<Case> cases = {
        {"none", {}, {{4, 4}, {5, 5}}},
        {"one taken", {{5, 7}}, {{7, 5}, {5, 7}, {6, 6}}},
        {"a chain", {{5, 7}, {7, 9}}, {{7, 5}, {9, 7}, {5, 9}, {8, 8}}},
        {"swapped", {{5, 7}, {7, 5}}, {{7, 5}, {5, 7}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KeyMap map(c.pairs);
        for (const auto& [index, key] : c.keyOf)
            EXPECT_EQ(map.KeyIndexOf(index), key) << "index " << index;
        std::set<int> keys;
        // The range goes past 9, the highest index in the cases, so it covers links inside the
        // pairs, those displaced by them and those untouched. A repeated key makes insert() report
        // false.
        for (int index = 1; index <= 12; ++index)
        {
            const int key = map.KeyIndexOf(index);
            EXPECT_TRUE(keys.insert(key).second) << "two links with key " << key;
            EXPECT_EQ(map.IndexOfKey(key), index) << "key " << key;
        }
    }
}
