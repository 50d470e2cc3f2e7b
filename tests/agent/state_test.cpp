// The state store: the earlier JSON file imported once and kept, refused
// files left untouched, many threads and processes changing one database
// with nothing lost, a killed writer leaving the previous or the new state,
// the attacks on its paths and lock; the configuration and the module's export.
#include "AgentTestSupport.h"

#include <VlanCoreConfig.h>
#include <VlanRules.h>

#include <Common/VynDebug.h>
#include <platform/vynmodule.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

VYN_DEFINE_DEBUG();

using namespace vyntest;

namespace
{

using StateFile = AgentFixture;

// Puts `vlans` inside the brackets of an otherwise valid file whose one parent is eth0. The
// argument may hold one object or several with commas between, so a test breaks one rule at a time
// and the rest of the file stays acceptable.
std::string WithVlans(const std::string& vlans)
{
    return R"({"version": 1, "parents": [{"id": "eth0", "name": "Adapter", "type": 0}], "vlans": [)" + vlans +
           "]}";
}

mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    // lstat describes a symbolic link itself and not its target. The mask removes the file type
    // but keeps the special bits, so an unexpected one fails the comparison. A path that cannot be
    // read gives 0, which matches none of the expected modes.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `sql` on the database through SQLite; false when it fails.
bool Sql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    // The create flag lets a test start a foreign database where no file exists. && keeps the
    // statement from running on a handle that failed to open.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                  SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

// Listing all VLANs is the probe for the state of the store: it makes the agent read it, and its
// code tells whether the content was accepted.
std::uint32_t EnumerateCode(CVynVlanAgentIntf& agent)
{
    CVynPointerArray<CVynString*> keys;
    return agent.EnumerateVlans(L"", keys).ulErrCode;
}

TEST(StatePaths, DatabaseBesideTheJsonFile)
{
    struct Row
    {
        const char* configured;
        const char* database;
        const char* json;
    };
    // A .json ending turns into .db, a .db ending stays, and a name without either is used as it
    // is. In the last row .json is the whole name and not an ending, so it stays too and the JSON
    // path becomes .json.json.
    const Row rows[] = {
        {"/var/lib/vyn2/vlans.json", "/var/lib/vyn2/vlans.db", "/var/lib/vyn2/vlans.json"},
        {"/var/lib/vyn2/vlans.db", "/var/lib/vyn2/vlans.db", "/var/lib/vyn2/vlans.json"},
        {"/srv/state", "/srv/state", "/srv/state.json"},
        {".json", ".json", ".json.json"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.configured);
        const std::string database = vlancore::StateDatabasePath(row.configured);
        EXPECT_EQ(database, row.database);
        // Derived from the database path and not from the configured one, so both spellings of the
        // configuration lead to the same pair of files.
        EXPECT_EQ(vlancore::LegacyJsonPath(database), row.json);
    }
}

TEST_F(StateFile, JsonFileIsImportedOnceAndKept)
{
    const std::string text = WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "Five",
                                           "settings": {"MTU": 9000, "MulticastAddresses": ["01005E000001"]}})");
    // Has to be written before the first call that reads the store, because the import takes place
    // when there is no database yet.
    WriteFile(jsonPath, text);
    // Configured by the earlier name, the store is the .db beside it.
    auto old = AgentOn(jsonPath);
    // This asks the fixture's agent and not `old`, so it also shows that both configurations
    // arrive at one store.
    EXPECT_EQ(Info(L"{A}").vlanName, L"Five");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(Holds(SqlRows(path, "SELECT caption || '=' || value FROM settings"), "MTU=9000"));
    VYN_SETTING* raw = nullptr;
    // Checks that a setting with several values survived the import and can be read; the record
    // belongs to the caller and is deleted by hand.
    ASSERT_EQ(old->GetSetting(L"{A}", L"MulticastAddresses", raw, ids).ulErrCode, 0u);
    delete raw;

    // Changes go to the database; the JSON file stays as it was and is not read again.
    Create(6);
    EXPECT_EQ(ReadFile(jsonPath), text);
    WriteFile(jsonPath, WithVlans(R"({"key": "{B}", "parent": "eth0", "number": 7, "name": "Seven"})"));
    // The two are the imported {A} and the VLAN just created. Reading the changed JSON file again
    // would have brought in {B}.
    EXPECT_EQ(Keys().size(), 2u);
    CVynPointerArray<CVynString*> keys;
    // A new agent has no memory of the first import, so it has to tell from the existing database
    // that the JSON file is done with.
    ASSERT_EQ(AgentOn(jsonPath)->EnumerateVlans(L"", keys).ulErrCode, 0u);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(Text(*keys[0]), L"{A}");
}

// One agent goes through all the rows, so a refusal must not stick: each call has to look at the
// file as it is now, and the mended file at the end must be imported by that same agent.
TEST_F(StateFile, RefusedJsonFilesAreLeftUntouched)
{
    struct Row
    {
        const char* what;
        std::string text;
    };
    // Each row breaks one rule, from unreadable text up to a single bad setting. The last one uses
    // an ordinary string, since a raw string would hold the characters \xff instead of the one
    // byte that cannot occur in UTF-8.
    const Row rows[] = {
        {"empty", ""},
        {"not JSON", "{\"version\": 1, \"parents\": ["},
        {"not an object", "[]"},
        {"unknown version", R"({"version": 2, "parents": []})"},
        {"no parents", R"({"version": 1})"},
        {"number outside", WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5000, "name": "x"})")},
        {"number twice", WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x"},
                      {"key": "{B}", "parent": "eth0", "number": 5, "name": "y"})")},
        {"key twice", WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x"},
                      {"key": "{A}", "parent": "eth0", "number": 6, "name": "y"})")},
        {"unknown parent", WithVlans(R"({"key": "{A}", "parent": "eth7", "number": 5, "name": "x"})")},
        {"bad name", WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "a|b"})")},
        {"unknown setting",
         WithVlans(
             R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x", "settings": {"Turbo": 1}})")},
        {"setting outside",
         WithVlans(
             R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x", "settings": {"MTU": 20000}})")},
        {"setting of wrong kind",
         WithVlans(
             R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x", "settings": {"MTU": "9000"}})")},
        {"invalid UTF-8",
         WithVlans("{\"key\": \"{A}\", \"parent\": \"eth0\", \"number\": 5, \"name\": \"\xff\"}")},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteFile(jsonPath, row.text);
        EXPECT_EQ(Hex(EnumerateCode(*agent)), Hex(VYN_AGENT_E_STATE_CORRUPT));
        CVynString key;
        // Changes have to be refused as well as reads. A create that started a new database here
        // would push the JSON file aside, and its VLANs would be lost from view.
        EXPECT_EQ(Hex(agent->CreateVlan(L"", 7, L"eth0", key, ids).ulErrCode),
                  Hex(VYN_AGENT_E_STATE_CORRUPT));
        std::vector<CVynString> many;
        // The bulk call is checked separately, with numbers the single create does not use.
        EXPECT_EQ(Hex(agent->CreateVlans(L"8-9", L"eth0", many, ids).ulErrCode),
                  Hex(VYN_AGENT_E_STATE_CORRUPT));
        EXPECT_EQ(ReadFile(jsonPath), row.text);
        // No database may be left behind, not even an empty one: its presence would stop a later
        // import of the mended file.
        EXPECT_FALSE(std::filesystem::exists(path));
        // LastProblem is reached through StateBackend, hence the cast from what Backend() returns;
        // it is right as long as the fixture's agent runs on that backend.
        EXPECT_FALSE(static_cast<vlancore::StateBackend&>(agent->Backend()).LastProblem().empty());
    }
    // Mended by hand, it is imported.
    WriteFile(jsonPath, WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "Five"})"));
    EXPECT_EQ(Keys(), std::vector<std::wstring>{L"{A}"});
}

TEST_F(StateFile, ProblemNamesThePlace)
{
    WriteFile(jsonPath, WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x"},
                                     {"key": "{B}", "parent": "eth0", "number": 0, "name": "y"})"));
    EXPECT_EQ(Hex(EnumerateCode(*agent)), Hex(VYN_AGENT_E_STATE_CORRUPT));
    const std::string problem = static_cast<vlancore::StateBackend&>(agent->Backend()).LastProblem();
    // Places count from zero, so the second VLAN, whose number 0 is not allowed, is vlans[1].
    EXPECT_NE(problem.find("vlans[1].number"), std::string::npos) << problem;
}

TEST_F(StateFile, RefusedDatabasesAreLeftUntouched)
{
    struct Row
    {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Row rows[] = {
        {"not a database", [](const std::string& p) { WriteFile(p, std::string(8192, 'x')); }},
        {"empty file", [](const std::string& p) { WriteFile(p, ""); }},
        {"another program's database",
         [](const std::string& p) { ASSERT_TRUE(Sql(p, "CREATE TABLE t(x)")); }},
        {"torn pages",
         [](const std::string& p)
         {
             // The short-lived agent makes a real store and is destroyed at the end of this
             // statement. The array it fills is a throwaway that lives just as long.
             AgentOn(p)->EnumerateVlans(L"", *std::make_unique<CVynPointerArray<CVynString*>>());
             std::string bytes = ReadFile(p);
             ASSERT_GT(bytes.size(), 4096u);
             // The first 100 bytes are the SQLite header and stay, so the file still presents
             // itself as a database while everything after it is nonsense. This gets further than
             // the row that is no database at all.
             std::fill(bytes.begin() + 100, bytes.end(), '\xA5');
             WriteFile(p, bytes);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A directory for each row keeps side files of one database away from the next.
        TempDir own;
        const std::string db = own / "vlans.db";
        row.make(db);
        const std::string before = ReadFile(db);
        auto stuck = AgentOn(db);
        EXPECT_EQ(Hex(EnumerateCode(*stuck)), Hex(VYN_AGENT_E_STATE_CORRUPT));
        CVynString key;
        EXPECT_EQ(Hex(stuck->CreateVlan(L"", 7, L"eth0", key, ids).ulErrCode),
                  Hex(VYN_AGENT_E_STATE_CORRUPT));
        // The agent is destroyed before the file is compared, so a write that happens while
        // closing would be noticed as well.
        stuck.reset();
        EXPECT_EQ(ReadFile(db), before);
    }
}

TEST_F(StateFile, RowsBreakingTheRulesAreRefused)
{
    const std::wstring good = Create(5, L"Good");
    const std::wstring bad = Create(6, L"Bad");
    const std::wstring odd = Create(7, L"Odd");
    // Changes the rows through SQLite, past the agent's own checks: one VLAN gets a name with a
    // forbidden character, the other a setting with an unknown caption.
    ASSERT_TRUE(Sql(path, "UPDATE vlans SET name = 'a|b' WHERE key = '" + Narrow(bad) +
                              "';"
                              "INSERT INTO settings SELECT id, 'Turbo', 1 FROM vlans WHERE key = '" +
                              Narrow(odd) + "'"));
    VYN_VLAN_INFO info;
    EXPECT_EQ(Hex(agent->GetVlanInfo(bad, info).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
    // Giving the bad VLAN a valid name is refused too; the row is not mended in passing, and the
    // old name is still in the table below.
    EXPECT_EQ(Hex(agent->SetVLANName(ids, bad, L"Mended").ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
    EXPECT_EQ(Hex(agent->GetVlanInfo(odd, info).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
    EXPECT_NE(static_cast<vlancore::StateBackend&>(agent->Backend()).LastProblem().find("Turbo"),
              std::string::npos);
    EXPECT_TRUE(Holds(SqlRows(path, "SELECT name FROM vlans"), "a|b"));
    // The refusal covers the VLANs concerned and not the store: the good one beside them still
    // answers.
    EXPECT_EQ(Info(good).vlanName, L"Good");
}

TEST_F(StateFile, AVlanReadAfterARefusedOneKeepsItsSettings)
{
    // Read in order, the refused VLAN and the next come in one batch; the
    // next one's first row (its first setting) is not lost with it.
    std::vector<std::wstring> keys;
    for (std::uint32_t n = 20; n < 26; ++n)
        keys.push_back(Create(n, L""));
    // keys[2] is the VLAN that gets refused, and keys[3] right after it is the one at risk. It
    // gets two settings, so it spans more than one row when settings are read along with their
    // VLAN.
    ASSERT_TRUE(
        Sql(path, "UPDATE vlans SET name = 'a|b' WHERE key = '" + Narrow(keys[2]) +
                      "';"
                      "INSERT INTO settings SELECT id, 'VlanPriority', 5 FROM vlans WHERE key = '" +
                      Narrow(keys[3]) +
                      "';"
                      "INSERT INTO settings SELECT id, 'VlanRegistration', 2 FROM vlans WHERE key = '" +
                      Narrow(keys[3]) + "'"));
    // The same when the listing of the keys reads the VLANs on its way.
    for (const bool listed : {false, true})
    {
        SCOPED_TRACE(listed ? "keys listed first" : "read one by one");
        // A new agent for each pass, so the second pass reads the database again and is not
        // answered from what the first one kept.
        auto fresh = AgentOn(path);
        if (listed)
        {
            CVynPointerArray<CVynString*> listedKeys;
            ASSERT_EQ(Hex(fresh->EnumerateVlans(L"", listedKeys).ulErrCode), Hex(0));
            // The key of the refused VLAN is listed like the others; the refusal appears when its
            // details are read.
            EXPECT_EQ(listedKeys.size(), keys.size());
        }
        VYN_VLAN_INFO info;
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(Hex(fresh->GetVlanInfo(keys[i], info).ulErrCode),
                      Hex(i == 2 ? std::uint32_t{VYN_AGENT_E_STATE_CORRUPT} : 0u))
                << i;
        VYN_SETTING* raw = nullptr;
        ASSERT_EQ(Hex(fresh->GetSetting(keys[3], L"VlanPriority", raw, ids).ulErrCode), Hex(0));
        std::unique_ptr<VYN_SETTING> setting(raw);
        ASSERT_EQ(setting->GetSettingType(), VYN_SETTING_TYPE_INT);
        // The 5 is the value inserted above for keys[3]. The type was asserted first because this
        // cast does not check it.
        EXPECT_EQ(static_cast<VYN_SETTING_INT*>(setting.get())->currentValue, 5);
    }
}

TEST_F(StateFile, ReadsPastTheCachesSizeAnswerEveryVlanRight)
{
    // More VLANs than the read cache holds: a walk in order starts it afresh
    // (reusing its storage) and a walk backwards misses one VLAN at a time.
    std::vector<CVynString> made;
    // The second call adds its keys behind those of the first, so `made` ends with 4094 + 300 =
    // 4394 entries in order of creation. The indexes below depend on this.
    ASSERT_EQ(Hex(agent->CreateVlans(L"1-4094", L"eth0", made, ids).ulErrCode), Hex(0));
    ASSERT_EQ(Hex(agent->CreateVlans(L"1-300", L"team0", made, ids).ulErrCode), Hex(0));
    VYN_SETTING_VAL_INT mtu;
    mtu.value = 4000;
    // One within what the listing of the keys reads on its way, one past it.
    for (const size_t at : {1000, 4200})
        ASSERT_EQ(Hex(agent->SetSetting(made[at], L"MTU", &mtu, ids).ulErrCode), Hex(0));
    // Index 4100 lies in the second group: 4100 - 4094 + 1 = 7, so this renames number 7 on team0.
    ASSERT_EQ(Hex(agent->SetVLANName(ids, made[4100], L"Renamed").ulErrCode), Hex(0));

    // The agent that made the VLANs may still hold them, so the walks use one that has to read
    // them.
    auto fresh = AgentOn(path);
    CVynPointerArray<CVynString*> keys;
    ASSERT_EQ(Hex(fresh->EnumerateVlans(L"", keys).ulErrCode), Hex(0));
    ASSERT_EQ(keys.size(), made.size());
    for (const bool backwards : {false, true})
        for (size_t n = 0; n < keys.size(); ++n)
        {
            // Turns the step into an index: on the way back, step 0 is the last key and the last
            // step is index 0.
            const size_t i = backwards ? keys.size() - 1 - n : n;
            SCOPED_TRACE(testing::Message() << (backwards ? "backwards " : "onward ") << i);
            ASSERT_EQ(*keys[i], made[i]);
            const bool team = i >= 4094;
            // Numbers start again at 1 for team0: index 4093 is number 4094 on eth0, and index
            // 4094 is number 1 on team0.
            const std::uint32_t number = static_cast<std::uint32_t>(team ? i - 4094 + 1 : i + 1);
            VYN_VLAN_INFO info;
            ASSERT_EQ(Hex(fresh->GetVlanInfo(*keys[i], info).ulErrCode), Hex(0));
            EXPECT_EQ(info.vlanNumber, number);
            EXPECT_EQ(info.vlanName, i == 4100 ? L"Renamed" : L"VLAN" + std::to_wstring(number));
            EXPECT_EQ(info.parentId, team ? L"team0" : L"eth0");
            VYN_VLAN_PARENT_INFO parent;
            ASSERT_EQ(Hex(fresh->GetVlanParent(ids, *keys[i], parent).ulErrCode), Hex(0));
            EXPECT_EQ(parent.type, team ? 1u : 0u);
            // The description is built from number and parent name, so an entry that mixed two
            // VLANs or two parents would show here.
            EXPECT_EQ(info.description, L"802.1Q VLAN " + std::to_wstring(number) + L" on " + parent.name);
            // Settings are read for a sample to keep the walk short: every 500th index and 4200.
            // Index 1000 is a multiple of 500, so both changed VLANs are in the sample, with
            // unchanged ones around them.
            if (i % 500 != 0 && i != 4200)
                continue;
            VYN_SETTING* raw = nullptr;
            ASSERT_EQ(Hex(fresh->GetSetting(*keys[i], L"MTU", raw, ids).ulErrCode), Hex(0));
            const std::unique_ptr<VYN_SETTING> setting(raw);
            EXPECT_EQ(static_cast<VYN_SETTING_INT*>(setting.get())->currentValue,
                      i == 1000 || i == 4200 ? 4000 : 1500);
        }
}

TEST_F(StateFile, TextsReadBackAsWritten)
{
    // Plain ASCII and other texts take different ways out of the database.
    const std::pair<std::uint32_t, std::wstring> vlans[] = {
        {1, L"Plain"},
        {10, L"B\u00FCro"},
        {999, L"\u7DB2\u8DEF"},
        {4094, L"Up\U0001F600"},
        {2, L"Sixteen bytes and more, then \u00E9t\u00E9"},
        {3, L"Thirty-two plain bytes of text, no more"}};
    std::vector<std::wstring> keys;
    for (const auto& [number, name] : vlans)
        keys.push_back(Create(number, name));
    auto fresh = AgentOn(path); // nothing cached: everything from the rows
    for (size_t i = 0; i < keys.size(); ++i)
    {
        VYN_VLAN_INFO info;
        ASSERT_EQ(Hex(fresh->GetVlanInfo(keys[i], info).ulErrCode), Hex(0)) << i;
        EXPECT_EQ(info.vlanName, vlans[i].second);
        EXPECT_EQ(info.vlanNumber, vlans[i].first);
        // The description repeats number and parent, so it is checked against the row's other
        // values and not against a fixed text.
        EXPECT_EQ(info.description,
                  L"802.1Q VLAN " + std::to_wstring(vlans[i].first) + L" on " + info.parentName);
    }
    // X'41FF' is an A followed by a byte that cannot occur in UTF-8. The cast stores it as text
    // without checking it, which gives a name that cannot be decoded.
    ASSERT_TRUE(
        Sql(path, "UPDATE vlans SET name = CAST(X'41FF' AS TEXT) WHERE key = '" + Narrow(keys[1]) + "'"));
    auto after = AgentOn(path);
    VYN_VLAN_INFO info;
    EXPECT_EQ(Hex(after->GetVlanInfo(keys[1], info).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
    // The next VLAN still reads well, so the bad text costs one VLAN and not the rest.
    EXPECT_EQ(Hex(after->GetVlanInfo(keys[2], info).ulErrCode), Hex(0));
}

TEST_F(StateFile, OutsideChangesAreSeenAtOnce)
{
    // Makes this agent read the empty store first, so that it holds something that can go stale.
    EXPECT_TRUE(Keys().empty());
    // Another agent (another process, as far as this one knows) adds and renames.
    auto other = AgentOn(path);
    CVynString key;
    ASSERT_EQ(other->CreateVlan(L"", 10, L"eth0", key, ids).ulErrCode, 0u);
    EXPECT_EQ(Keys(), std::vector<std::wstring>{key});
    EXPECT_EQ(Info(key).vlanName, L"VLAN10"); // now held by this agent's read cache
    ASSERT_EQ(other->SetVLANName(ids, key, L"Renamed").ulErrCode, 0u);
    // Needs the agent to notice that its kept copy is older than the database; otherwise it would
    // still say VLAN10.
    EXPECT_EQ(Info(key).vlanName, L"Renamed");

    // A change by another program in another process.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0)
    {
        // Both columns are changed together because name_key holds the name in upper case;
        // changing one alone would leave a row that does not agree with itself.
        const std::string sql =
            "UPDATE vlans SET name = 'Outside', name_key = 'OUTSIDE' WHERE key = '" + Narrow(key) + "'";
        ASSERT_EQ(std::system(("sqlite3 '" + path + "' \"" + sql + "\"").c_str()), 0);
        EXPECT_EQ(Info(key).vlanName, L"Outside");
    }
    // Success is not 0 here: removing the last VLAN of eth0 is answered with a code of its own, so
    // a plain test for zero would take this for a failure.
    ASSERT_EQ(Hex(other->RemoveVlan(ids, key).ulErrCode), Hex(VYN_AGENT_S_PARENT_UNTAGGED));
    EXPECT_TRUE(Keys().empty());
}

TEST_F(StateFile, RemovedDatabaseIsMadeAgainByTheNextChange)
{
    // Makes sure the agent has already worked with the file that is about to vanish.
    Create(10);
    for (const char* side : {"", "-wal", "-shm"})
        std::filesystem::remove(path + side);
    // On POSIX systems a removed file lives on while a process has it open. An agent that kept
    // using its old connection would store this VLAN where no other process could find it.
    const std::wstring key = Create(11);
    ASSERT_TRUE(std::filesystem::exists(path));
    CVynPointerArray<CVynString*> keys;
    ASSERT_EQ(AgentOn(path)->EnumerateVlans(L"", keys).ulErrCode, 0u);
    // One key and not two: VLAN 10 went away with the old file, and nothing kept in memory may
    // bring it back.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Text(*keys[0]), key);
}

// Failures are counted in an atomic and judged after the join, which keeps the threads free of
// test assertions. The final count of 8 * 40 = 320 would be short if two changes had overwritten
// each other.
TEST_F(StateFile, ManyThreadsLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Half share the agent, half bring their own on the same file.
                std::unique_ptr<vlancore::CVynVlanAgent> own = t % 2 == 0 ? nullptr : AgentOn(path);
                CVynVlanAgentIntf& a = own ? *own : *agent;
                VYN_CLIENT_IDS local{};
                // Threads 0 to 3 use eth0 and 4 to 7 use eth1, and each has its own hundred:
                // thread 5 makes 101 to 140 on eth1. No number is asked for twice, so any refusal
                // is a real failure.
                const std::wstring parent = t < 4 ? L"eth0" : L"eth1";
                for (int i = 0; i < kPerThread; ++i)
                {
                    CVynString key;
                    const std::uint32_t number = static_cast<std::uint32_t>((t % 4) * 100 + i + 1);
                    if (a.CreateVlan(L"", number, parent, key, local).ulErrCode != 0)
                        ++failures;
                    VYN_VLAN_INFO info;
                    // Reads back at once what this thread just made, so a change that is reported
                    // as done but not yet visible counts as a failure.
                    if (a.GetVlanInfo(key, info).ulErrCode != 0 || info.vlanNumber != number)
                        ++failures;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Counts twice, through a new agent for what is in the file and through the shared one for
    // what its cache makes of it.
    auto fresh = AgentOn(path);
    CVynPointerArray<CVynString*> keys;
    ASSERT_EQ(fresh->EnumerateVlans(L"", keys).ulErrCode, 0u);
    EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(Keys().size(), static_cast<size_t>(kThreads * kPerThread));
}

// SQLite connections do not survive fork: the forking tests make the store
// first and close it, so that no connection is open when they fork.
void MakeStore(const std::string& path)
{
    // The agent is a temporary, so its connection is closed when this statement ends and before
    // the caller forks.
    ASSERT_EQ(EnumerateCode(*AgentOn(path)), 0u);
}

TEST(StateProcesses, TwoProcessesLoseNothing)
{
    TempDir dir;
    const std::string path = dir / "vlans.db";
    MakeStore(path);
    constexpr int kChildren = 2;
    constexpr int kEach = 60;
    // Each process creates VLANs and renames its own first one; children
    // exit with the number of refused calls.
    const auto work = [&](int who)
    {
        // Opened inside the function, so each process gets its own connection after the fork.
        auto own = AgentOn(path);
        VYN_CLIENT_IDS local{};
        int refused = 0;
        std::wstring first;
        for (int i = 0; i < kEach; ++i)
        {
            CVynString key;
            // Process 0 takes 1 to 60, process 1 takes 1001 to 1060 and process 2 takes 2001 to
            // 2060, all on eth0. They compete for the store but not for numbers, so every call
            // should succeed.
            const std::uint32_t number = static_cast<std::uint32_t>(who * 1000 + i + 1);
            if (own->CreateVlan(L"", number, L"eth0", key, local).ulErrCode != 0)
                ++refused;
            if (i == 0)
                first = key;
        }
        if (own->SetVLANName(local, first, L"First of " + std::to_wstring(who)).ulErrCode != 0)
            ++refused;
        return refused;
    };
    std::vector<pid_t> children;
    for (int c = 1; c <= kChildren; ++c)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // _exit skips destructors and exit handlers. A normal return would let the child remove
        // the shared directory and go on with the tests of its parent. The result is at most 61,
        // which fits in an exit status.
        if (pid == 0)
            ::_exit(work(c));
        children.push_back(pid);
    }
    // The parent works at the same time as its children, which makes three writers.
    EXPECT_EQ(work(0), 0);
    for (pid_t pid : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const auto names = SqlRows(path, "SELECT name FROM vlans");
    // All children have been waited for by now, so the expected 3 * 60 = 180 names are final.
    EXPECT_EQ(names.size(), static_cast<size_t>((kChildren + 1) * kEach));
    for (int who = 0; who <= kChildren; ++who)
        EXPECT_TRUE(Holds(names, "First of " + std::to_string(who))) << who;
}

TEST(StateProcesses, KilledWriterLeavesThePreviousOrTheNewState)
{
    TempDir dir;
    const std::string path = dir / "vlans.db";
    MakeStore(path);
    // The fixed seed gives the same pauses on every run, although where a kill lands still depends
    // on the machine.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // Fills eth1 with 1000 VLANs in one change, then empties it in one.
            vlancore::StateBackend backend(path);
            // Runs until it is killed. One Update either fills or empties the parent, so in
            // correct operation no count between 0 and 1000 ever becomes visible.
            for (;;)
            {
                backend.Update(
                    [](vlancore::Inventory& inventory)
                    {
                        if (inventory.VlansOf(L"eth1").empty())
                            for (std::uint32_t n = 1; n <= 1000; ++n)
                            {
                                vlancore::Vlan vlan;
                                vlan.key = vlancore::NewVlanKey(inventory);
                                vlan.parentId = L"eth1";
                                vlan.number = n;
                                vlan.name = L"V" + std::to_wstring(n);
                                inventory.AddVlan(std::move(vlan));
                            }
                        else
                            while (!inventory.VlansOf(L"eth1").empty())
                                inventory.RemoveVlan(
                                    inventory.Vlans()[inventory.VlansOf(L"eth1").back()].key);
                        return vlancore::Ok();
                    });
            }
        }
        // Waits between 20 and 219 ms, so that the kill can hit the writer at different points of
        // its work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        ::kill(pid, SIGKILL);
        int status = 0;
        // The child has to be gone before the file is opened: until then it may still hold its
        // locks or finish a write.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Opening the database after the kill lets SQLite deal with what the writer left
        // unfinished; the check then covers the structure of the file and the count below its
        // content.
        EXPECT_EQ(SqlRows(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        const auto count = SqlRows(path, "SELECT count(*) FROM vlans");
        ASSERT_EQ(count.size(), 1u);
        EXPECT_TRUE(count[0] == "0" || count[0] == "1000") << count[0];
    }
    auto agent = AgentOn(path);
    CVynPointerArray<CVynString*> keys;
    EXPECT_EQ(agent->EnumerateVlans(L"eth1", keys).ulErrCode, 0u);
}

TEST_F(StateFile, BulkCreateIsSeenWholeOrNotAtAll)
{
    // Creates the store before the reader starts, so that the two do not race to make it.
    Keys();
    std::atomic<bool> done{false};
    std::set<size_t> seen;
    std::thread reader(
        [&]
        {
            auto other = AgentOn(path);
            // Lists as often as it can and collects the different sizes it sees; a listing that
            // fails adds none. `seen` needs no lock because the main thread reads it after the
            // join.
            while (!done)
            {
                CVynPointerArray<CVynString*> keys;
                if (other->EnumerateVlans(L"eth0", keys).ulErrCode == 0)
                    seen.insert(keys.size());
            }
        });
    std::vector<CVynString> keys;
    EXPECT_EQ(agent->CreateVlans(L"1-4094", L"eth0", keys, ids).ulErrCode, 0u);
    // Has to be set before the join, or the reader would never leave its loop.
    done = true;
    reader.join();
    EXPECT_EQ(keys.size(), 4094u);
    // 0 is the state before the change and 4094 the state after it; a number between them would
    // mean that the reader saw a part of it.
    for (size_t n : seen)
        EXPECT_TRUE(n == 0 || n == 4094) << n;
    CVynString key;
    // 2000 was made as part of the range, so the single create has to find it taken.
    EXPECT_EQ(Hex(agent->CreateVlan(L"", 2000, L"eth0", key, ids).ulErrCode), Hex(VYN_AGENT_E_NUMBER_IN_USE));
    // A fresh agent reads all of them back, in the order they were made.
    CVynPointerArray<CVynString*> again;
    ASSERT_EQ(AgentOn(path)->EnumerateVlans(L"eth0", again).ulErrCode, 0u);
    ASSERT_EQ(again.size(), 4094u);
    EXPECT_EQ(Text(*again[4093]), Text(keys[4093]));
}

TEST_F(StateFile, UnwritableDirectoryServesTheDemonstrationFromMemory)
{
    // A plain file where a directory is needed stops every user. Permission bits would not do,
    // since root is not held back by them.
    WriteFile(dir / "plain", "a file, not a directory");
    auto stuck = AgentOn(dir / "plain/vlans.db");
    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    ASSERT_EQ(stuck->EnumerateVlanSupportingParents(parents, ids).ulErrCode, 0u);
    // Reading still works and shows the three built-in parents, while the change below fails
    // because it could not be kept.
    EXPECT_EQ(parents.size(), 3u);
    CVynString key;
    const CResult r = stuck->CreateVlan(L"", 10, L"eth0", key, ids);
    EXPECT_EQ(Hex(r.ulErrCode), Hex(VYN_AGENT_E_STATE_IO));
    // The system's own error code is passed on: ENOTDIR, since the path runs through a plain file.
    EXPECT_EQ(r.ulSysCode, static_cast<std::uint32_t>(ENOTDIR));
    // A failed create leaves the key empty, so a caller cannot take it for a VLAN that exists.
    EXPECT_TRUE(key.empty());
}

TEST_F(StateFile, AbandonedTemporaryFilesAreRemoved)
{
    // One left by a process killed while making the store, one being made now.
    const std::string abandoned = dir / ".vlans.db.new.abandoned1";
    const std::string busy = dir / ".vlans.db.new.inprogress1";
    WriteFile(abandoned, "half");
    WriteFile(abandoned + "-journal", "half");
    WriteFile(busy, "being made");
    // Closes the descriptor, and with it the lock, when the test ends, also when an assertion
    // returns early.
    struct Holder
    {
        int fd;
        ~Holder() { ::close(fd); }
    } holder{::open(busy.c_str(), O_RDONLY | O_CLOEXEC)};
    // The lock is what tells the two files apart: nobody holds one on the abandoned file. flock
    // belongs to the opened file and not to the process, so the agent meets it even though it runs
    // in this same process.
    ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);
    // This first call makes the store, and clearing away the leftovers is part of that.
    EXPECT_TRUE(Keys().empty());
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_FALSE(std::filesystem::exists(abandoned + "-journal"));
    EXPECT_TRUE(std::filesystem::exists(busy));
}

TEST_F(StateFile, MissingDirectoriesAreCreatedPrivate)
{
    // Neither of the two directories exists yet. The agent stays open to the end of the test
    // because SQLite normally removes the -wal and -shm files when the last connection closes.
    auto deep = AgentOn(dir / "a/b/vlans.db");
    CVynString key;
    ASSERT_EQ(deep->CreateVlan(L"", 10, L"eth0", key, ids).ulErrCode, 0u);
    // Root's directories may be entered by others, those of an ordinary user are closed to them.
    // The test accepts either, so that it can run as both.
    const mode_t directory = ::geteuid() == 0 ? 0755 : 0700;
    EXPECT_EQ(ModeOf(dir / "a"), directory);
    EXPECT_EQ(ModeOf(dir / "a/b"), directory);
    // The store and the side files SQLite makes beside it are the owner's alone.
    for (const char* file : {"vlans.db", "vlans.db-wal", "vlans.db-shm"})
        EXPECT_EQ(ModeOf(dir / "a/b/" + file), 0600u) << file;
}

TEST_F(StateFile, AdminGroupMayRead)
{
    // Uses the group the test already runs under, because a user without special rights may give a
    // file to that group but not to just any group.
    vlancore::StateOptions options{dir / "g/vlans.db", 10000, ::getegid()};
    vlancore::CVynVlanAgent shared(std::make_unique<vlancore::StateBackend>(options));
    ASSERT_EQ(EnumerateCode(shared), 0u);
    // The group may enter and list the directory but not write to it. The files follow with 0640:
    // the owner writes, the group reads and others have nothing.
    EXPECT_EQ(ModeOf(dir / "g"), 0750u);
    for (const char* file : {"vlans.db", "vlans.db-wal", "vlans.db-shm"})
    {
        struct stat st
        {
        };
        ASSERT_EQ(::stat((dir / "g/" + file).c_str(), &st), 0) << file;
        // The side files need the same mode as the database, since a reader has to open them too.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(st.st_gid, ::getegid()) << file;
    }
}

TEST_F(StateFile, WriteKeepsTheFilesModeAndInode)
{
    Keys();
    // Different from the 0600 a new store gets, so a file made anew by a later write would show
    // itself by its mode.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Create(10);
    std::vector<CVynString> keys;
    // Adds 1901 VLANs in one change, so the test covers a write that makes the file grow and not
    // just a small one.
    ASSERT_EQ(agent->CreateVlans(L"100-2000", L"eth1", keys, ids).ulErrCode, 0u);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // The same inode proves that the file was changed in place. Writing a new file and renaming it
    // over the old one would give another.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

// Each attack on the store's paths, and what the agent answers without
// waiting, reading without bound or writing anything.
TEST(StateAttacks, PathsThatAreNotPrivateFilesAreRefused)
{
    struct Row
    {
        const char* what;
        const char* file; // configured, in a fresh directory
        std::function<void(TempDir&)> plant;
        std::uint32_t code;
    };
    // Makes a valid store first, so that in the rows using it the planted detail is the one reason
    // for the refusal.
    const auto good = [](const std::string& p) { ASSERT_EQ(EnumerateCode(*AgentOn(p)), 0u); };
    const Row rows[] = {
        {"database path a symbolic link", "vlans.db",
         [&](TempDir& d)
         {
             // The link leads to a store that would be accepted under its own name; it is refused
             // because it is reached through a link.
             good(d / "real.db");
             std::filesystem::create_symlink(d / "real.db", d / "vlans.db");
         },
         VYN_AGENT_E_STATE_UNSAFE},
        {"database path a FIFO", "vlans.db",
         [](TempDir& d) { ASSERT_EQ(::mkfifo((d / "vlans.db").c_str(), 0600), 0); },
         VYN_AGENT_E_STATE_UNSAFE},
        {"JSON path a FIFO", "vlans.json",
         [](TempDir& d) { ASSERT_EQ(::mkfifo((d / "vlans.json").c_str(), 0600), 0); },
         VYN_AGENT_E_STATE_UNSAFE},
        {"JSON path a link to /dev/zero", "vlans.json",
         [](TempDir& d) { std::filesystem::create_symlink("/dev/zero", d / "vlans.json"); },
         VYN_AGENT_E_STATE_UNSAFE},
        {"JSON file past the limit", "vlans.json",
         [](TempDir& d)
         {
             // Made small and then stretched to one byte past the limit. The added part takes
             // little or no space on most file systems, and the size alone has to be enough to
             // refuse the file without reading it.
             WriteFile(d / "vlans.json", "{}");
             ASSERT_EQ(::truncate((d / "vlans.json").c_str(), vlancore::kMaxStateBytes + 1), 0);
         },
         VYN_AGENT_E_STATE_TOO_LARGE},
        {"database past the limit", "vlans.db",
         [&](TempDir& d)
         {
             good(d / "vlans.db");
             ASSERT_EQ(::truncate((d / "vlans.db").c_str(), vlancore::kMaxStateBytes + 4096), 0);
         },
         VYN_AGENT_E_STATE_TOO_LARGE},
        {"write-ahead log a link", "vlans.db",
         [&](TempDir& d)
         {
             good(d / "vlans.db");
             // The name has to be free, since creating a link fails when something is already
             // there. It is no error if the file does not exist.
             std::filesystem::remove(d / "vlans.db-wal");
             // The target does not exist. Opening the log through the link for creation would make
             // it, which the check for "elsewhere" after each row would reveal.
             std::filesystem::create_symlink(d / "elsewhere", d / "vlans.db-wal");
         },
         VYN_AGENT_E_STATE_UNSAFE},
        {"directory writable by its group", "vlans.db",
         [](TempDir& d) { ASSERT_EQ(::chmod(d.path().c_str(), 0770), 0); }, VYN_AGENT_E_STATE_UNSAFE},
        {"database writable by others", "vlans.db",
         [&](TempDir& d)
         {
             good(d / "vlans.db");
             // 0606 lets others write while the group gets nothing, so looking at the group's bits
             // alone would miss it.
             ASSERT_EQ(::chmod((d / "vlans.db").c_str(), 0606), 0);
         },
         VYN_AGENT_E_STATE_UNSAFE},
    };
    VYN_CLIENT_IDS ids{};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        TempDir d;
        // Runs before the agent exists, so the agent meets the prepared path on its first access.
        // For the FIFO rows, an ordinary open for reading would wait for a writer and hang the
        // test.
        row.plant(d);
        auto agent = AgentOn(d / row.file);
        EXPECT_EQ(Hex(EnumerateCode(*agent)), Hex(row.code));
        CVynString key;
        // The change has to give the same code as the read, so neither way in may skip the check
        // of the path.
        EXPECT_EQ(Hex(agent->CreateVlan(L"", 7, L"eth0", key, ids).ulErrCode), Hex(row.code));
        EXPECT_FALSE(std::filesystem::exists(d / "elsewhere"));
    }
    // A device as the store itself.
    auto device = AgentOn("/dev/zero");
    // This path has no ending to replace, so the device itself is taken for the database. It has
    // no end to read to, which makes an answer before reading essential.
    EXPECT_EQ(Hex(EnumerateCode(*device)), Hex(VYN_AGENT_E_STATE_UNSAFE));
}

TEST(StateAttacks, HeldLockGivesBusyWithinTheLimit)
{
    TempDir dir;
    const std::string path = dir / "vlans.db";
    MakeStore(path);
    // Limits the wait for the lock to 300 ms, so the test does not have to sit through the normal
    // limit.
    vlancore::CVynVlanAgent agent(
        std::make_unique<vlancore::StateBackend>(vlancore::StateOptions{path, 300, {}}));
    VYN_CLIENT_IDS ids{};
    CVynString key;
    ASSERT_EQ(agent.CreateVlan(L"", 5, L"eth0", key, ids).ulErrCode, 0u);

    // Another process's writer that does not let go.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Takes SQLite's write lock at once, without changing anything, and holds it until the
    // rollback.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The steady clock does not jump when the system time is set, so the difference is the time
    // really spent waiting.
    const auto start = std::chrono::steady_clock::now();
    CVynString blocked;
    const CResult r = agent.CreateVlan(L"", 6, L"eth0", blocked, ids);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Hex(r.ulErrCode), Hex(VYN_AGENT_E_STATE_BUSY));
    EXPECT_NE(std::string(VynAgentMessage(r.ulErrCode)).find("state store busy"), std::string::npos);
    // The lower bound shows that the agent waited instead of giving up at once, with 50 ms of
    // slack below its limit. The upper one is wide so that a slow machine does not fail.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Reads go on meanwhile.
    VYN_VLAN_INFO info;
    // With a write-ahead log a reader does not need the lock that the writer holds, so this must
    // not end in busy.
    EXPECT_EQ(agent.GetVlanInfo(key, info).ulErrCode, 0u);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The same call now succeeds, so being busy has left the agent usable and number 6 free.
    EXPECT_EQ(agent.CreateVlan(L"", 6, L"eth0", blocked, ids).ulErrCode, 0u);
}

TEST(AgentConfig, DefaultPathFollowsTheUser)
{
    EXPECT_EQ(vlancore::DefaultStateFile(true), "/var/lib/vyn2/vlans.db");
    {
        // The inner block ends before the next cases, so this value does not reach them.
        ScopedEnv state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(vlancore::DefaultStateFile(false), "/srv/state/vyn2/vlans.db");
    }
    ScopedEnv home("HOME", "/home/ops");
    // An unset variable and a relative path have to lead to the same place: "rel" is ignored,
    // since it would depend on the current directory.
    for (const std::optional<std::string>& state :
         {std::optional<std::string>{}, std::optional<std::string>{"rel"}})
    {
        ScopedEnv unset("XDG_STATE_HOME", state);
        EXPECT_EQ(vlancore::DefaultStateFile(false), "/home/ops/.local/state/vyn2/vlans.db");
    }
}

TEST(AgentConfig, RegistryNamesBackendFileAndStoreLimits)
{
    const std::string key =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n";
    // The dword is hexadecimal: 1f4 is 500, the number of milliseconds expected below. The file
    // keeps its .json name in the configuration; turning it into the database path is a later
    // step.
    TempRegistry registry(key + "\"Backend\"=\"State\"\n"
                                "\"StateFile\"=\"/srv/vyn2/state.json\"\n"
                                "\"BusyTimeout\"=dword:000001f4\n"
                                "\"AdminGroup\"=\"root\"\n");
    vlancore::AgentConfig config = vlancore::ReadAgentConfig();
    EXPECT_EQ(config.backend, "state");
    EXPECT_EQ(config.stateFile, "/srv/vyn2/state.json");
    EXPECT_EQ(config.busyTimeoutMs, 500u);
    EXPECT_EQ(config.adminGroup, "root");
    std::string why;
    EXPECT_NE(vlancore::MakeBackend(config, why), nullptr) << why;

    // The new text replaces the old one instead of adding to it, so the timeout is no longer given
    // and has to return to its default.
    registry.Set(key + "\"AdminGroup\"=\"no-such-group-here\"\n");
    config = vlancore::ReadAgentConfig();
    EXPECT_EQ(config.busyTimeoutMs, vlancore::kDefaultBusyTimeoutMs);
    // An unknown group gives no backend at all instead of one without the group, and the reason
    // names the group so that the entry can be found.
    EXPECT_EQ(vlancore::MakeBackend(config, why), nullptr);
    EXPECT_NE(why.find("no-such-group-here"), std::string::npos) << why;

    // Reading the configuration does not judge the backend's name; it is passed on as written and
    // refused when the backend is made.
    registry.Set(key + "\"Backend\"=\"carrier-pigeon\"\n");
    config = vlancore::ReadAgentConfig();
    EXPECT_EQ(config.backend, "carrier-pigeon");
    EXPECT_EQ(config.stateFile, vlancore::DefaultStateFile());
    EXPECT_EQ(vlancore::MakeBackend(config, why), nullptr);
    EXPECT_NE(why.find("carrier-pigeon"), std::string::npos);
}

TEST(VlanCoreModule, ExportsTheAgentForTheConfiguredFile)
{
    TempDir files;
    // Builds the registry text for a file and a backend name. The path goes through RegQuote
    // because it stands inside a quoted value.
    const auto body = [&](const std::string& file, const char* backend)
    {
        return std::string(
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n"
                   "\"TRACE\"=dword:00000000\n\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n"
                   "\"Backend\"=\"") +
               backend + "\"\n\"StateFile\"=\"" + RegQuote(file) + "\"\n";
    };
    // Has to be in place before the module is asked for an agent, since the configured file
    // decides which store that agent opens.
    TempRegistry registry(body(files / "one.db", "state"));

    HMODULE module = LoadLibraryW(VYN_VLANCORE_MODULE);
    ASSERT_NE(module, nullptr) << VynLastLoadError();
    // GetProcAddress gives an untyped function pointer; the cast is right as long as the export
    // has the signature of PFN_GetVlanAgent.
    const auto get = reinterpret_cast<PFN_GetVlanAgent>(GetProcAddress(module, "GetVlanAgent"));
    ASSERT_NE(get, nullptr);

    CVynVlanAgentIntf* first = get();
    ASSERT_NE(first, nullptr);
    // With the configuration unchanged, a second request gets the same agent and not another one
    // on the same file.
    EXPECT_EQ(get(), first);
    VYN_CLIENT_IDS ids{};
    CVynString key;
    ASSERT_EQ(first->CreateVlan(L"Through the module", 42, L"eth1", key, ids).ulErrCode, 0u);
    // Looks into the configured file itself, so the VLAN is known to have arrived there and not in
    // a default store.
    EXPECT_TRUE(Holds(SqlRows(files / "one.db", "SELECT name FROM vlans"), "Through the module"));

    // Repointed, the module hands out an agent for the other file.
    registry.Set(body(files / "two.db", "state"));
    CVynVlanAgentIntf* second = get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    CVynPointerArray<CVynString*> keys;
    ASSERT_EQ(second->EnumerateVlans(L"", keys).ulErrCode, 0u);
    // The VLAN made in one.db must not appear here, which shows that the new agent really reads
    // the other file.
    EXPECT_TRUE(keys.empty());

    registry.Set(body(files / "three.db", "carrier-pigeon"));
    // A configuration that cannot be used gives null. Handing out the previous agent would let
    // callers change a store that is no longer configured.
    EXPECT_EQ(get(), nullptr);
}

} // namespace
