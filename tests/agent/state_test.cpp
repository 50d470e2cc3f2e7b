// The state file: refused files left alone, outside changes picked up, many
// threads and processes changing one file with nothing lost, one write per
// change; the configuration and the module's export.
#include "AgentTestSupport.h"

#include <VlanCoreConfig.h>

#include <Common/VynDebug.h>
#include <platform/vynmodule.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

VYN_DEFINE_DEBUG();

using namespace vyntest;

namespace
{

using StateFile = AgentFixture;

std::string WithVlans(const std::string& vlans)
{
    return R"({"version": 1, "parents": [{"id": "eth0", "name": "Adapter", "type": 0}], "vlans": [)" + vlans +
           "]}";
}

TEST_F(StateFile, RefusedFilesAreLeftUntouched)
{
    struct Row
    {
        const char* what;
        std::string text;
    };
    const Row rows[] = {
        {"empty", ""},
        {"not JSON", "{\"version\": 1, \"parents\": ["},
        {"not an object", "[]"},
        {"unknown version", R"({"version": 2, "parents": []})"},
        {"no parents", R"({"version": 1})"},
        {"number outside", WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5000, "name": "x"})")},
        {"number twice",
         WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x"},
                      {"key": "{B}", "parent": "eth0", "number": 5, "name": "y"})")},
        {"key twice",
         WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x"},
                      {"key": "{A}", "parent": "eth0", "number": 6, "name": "y"})")},
        {"unknown parent", WithVlans(R"({"key": "{A}", "parent": "eth7", "number": 5, "name": "x"})")},
        {"bad name", WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "a|b"})")},
        {"unknown setting",
         WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x", "settings": {"Turbo": 1}})")},
        {"setting outside",
         WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x", "settings": {"MTU": 20000}})")},
        {"setting of wrong kind",
         WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x", "settings": {"MTU": "9000"}})")},
        {"invalid UTF-8", WithVlans("{\"key\": \"{A}\", \"parent\": \"eth0\", \"number\": 5, \"name\": \"\xff\"}")},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteFile(path, row.text);
        CVynPointerArray<CVynString*> keys;
        EXPECT_EQ(Hex(agent->EnumerateVlans(L"", keys).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
        CVynString key;
        EXPECT_EQ(Hex(agent->CreateVlan(L"", 7, L"eth0", key, ids).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
        std::vector<CVynString> many;
        EXPECT_EQ(Hex(agent->CreateVlans(L"8-9", L"eth0", many, ids).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
        EXPECT_EQ(ReadFile(path), row.text);
        EXPECT_FALSE(static_cast<vlancore::StateBackend&>(agent->Backend()).LastProblem().empty());
    }
    // Mended by hand, it is read again.
    WriteFile(path, WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "Five"})"));
    EXPECT_EQ(Keys(), std::vector<std::wstring>{L"{A}"});
}

TEST_F(StateFile, ProblemNamesThePlace)
{
    WriteFile(path, WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "x"},
                                 {"key": "{B}", "parent": "eth0", "number": 0, "name": "y"})"));
    CVynPointerArray<CVynString*> keys;
    EXPECT_EQ(Hex(agent->EnumerateVlans(L"", keys).ulErrCode), Hex(VYN_AGENT_E_STATE_CORRUPT));
    const std::string problem = static_cast<vlancore::StateBackend&>(agent->Backend()).LastProblem();
    EXPECT_NE(problem.find("vlans[1].number"), std::string::npos) << problem;
}

TEST_F(StateFile, ReadsComeFromMemoryUntilTheFileChanges)
{
    WriteFile(path, WithVlans(R"({"key": "{A}", "parent": "eth0", "number": 5, "name": "Five"})"));
    auto& backend = static_cast<vlancore::StateBackend&>(agent->Backend());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Info(L"{A}").vlanNumber, 5u);
    EXPECT_EQ(backend.LoadCount(), 1u);
    // Its own change is installed from memory, and then still not re-read.
    Create(6);
    EXPECT_EQ(Keys().size(), 2u);
    EXPECT_EQ(backend.LoadCount(), 1u);
    // Another writer's change is read once.
    CVynString key;
    ASSERT_EQ(AgentOn(path)->CreateVlan(L"", 7, L"eth0", key, ids).ulErrCode, 0u);
    EXPECT_EQ(Keys().size(), 3u);
    EXPECT_EQ(Keys().size(), 3u);
    EXPECT_EQ(backend.LoadCount(), 2u);
}

TEST_F(StateFile, OutsideChangesArePickedUp)
{
    EXPECT_TRUE(Keys().empty());
    // Another agent (another process, as far as this one knows) adds a VLAN.
    CVynString key;
    ASSERT_EQ(AgentOn(path)->CreateVlan(L"", 10, L"eth0", key, ids).ulErrCode, 0u);
    EXPECT_EQ(Keys(), std::vector<std::wstring>{key});

    // An edit by hand, replacing the file.
    WriteFile(path, WithVlans(R"({"key": "{H}", "parent": "eth0", "number": 44, "name": "Hand"})"));
    EXPECT_EQ(Info(L"{H}").vlanNumber, 44u);

    // An edit in place, keeping the inode.
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text =
            WithVlans(R"({"key": "{H}", "parent": "eth0", "number": 45, "name": "Hand edited in place"})");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(Info(L"{H}").vlanName, L"Hand edited in place");

    // The file removed: a first run again.
    std::filesystem::remove(path);
    EXPECT_TRUE(Keys().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(StateFile, ManyThreadsLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Half share the agent, half bring their own on the same file.
            std::unique_ptr<vlancore::CVynVlanAgent> own = t % 2 == 0 ? nullptr : AgentOn(path);
            CVynVlanAgentIntf& a = own ? *own : *agent;
            VYN_CLIENT_IDS local{};
            const std::wstring parent = t < 4 ? L"eth0" : L"eth1";
            for (int i = 0; i < kPerThread; ++i)
            {
                CVynString key;
                const std::uint32_t number = static_cast<std::uint32_t>((t % 4) * 100 + i + 1);
                if (a.CreateVlan(L"", number, parent, key, local).ulErrCode != 0)
                    ++failures;
                VYN_VLAN_INFO info;
                if (a.GetVlanInfo(key, info).ulErrCode != 0 || info.vlanNumber != number)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    auto fresh = AgentOn(path);
    CVynPointerArray<CVynString*> keys;
    ASSERT_EQ(fresh->EnumerateVlans(L"", keys).ulErrCode, 0u);
    EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(Keys().size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(StateFile, TwoProcessesLoseNothing)
{
    Keys(); // the file exists before the race starts
    constexpr int kChildren = 2;
    constexpr int kEach = 60;
    // Each process creates VLANs and renames its own first one; children
    // exit with the number of refused calls.
    const auto work = [&](int who) {
        auto own = AgentOn(path);
        VYN_CLIENT_IDS local{};
        int refused = 0;
        std::wstring first;
        for (int i = 0; i < kEach; ++i)
        {
            CVynString key;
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
        if (pid == 0)
            ::_exit(work(c));
        children.push_back(pid);
    }
    EXPECT_EQ(work(0), 0);
    for (pid_t pid : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const auto keys = Keys(L"eth0");
    EXPECT_EQ(keys.size(), static_cast<size_t>((kChildren + 1) * kEach));
    std::set<std::wstring> names;
    for (const auto& key : keys)
        names.insert(Info(key).vlanName);
    for (int who = 0; who <= kChildren; ++who)
        EXPECT_EQ(names.count(L"First of " + std::to_wstring(who)), 1u) << who;
}

TEST_F(StateFile, BulkCreateIsOneWrite)
{
    Keys();
    vlancore::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_GE(watch.Get(), 0);
    ASSERT_GE(::inotify_add_watch(watch.Get(), dir.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

    std::vector<CVynString> keys;
    ASSERT_EQ(agent->CreateVlans(L"1-4094", L"eth0", keys, ids).ulErrCode, 0u);
    EXPECT_EQ(keys.size(), 4094u);

    int renames = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;)
    {
        const ssize_t n = ::read(watch.Get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && std::string(event->name) == "vlans.json")
                ++renames;
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(Keys(L"eth0").size(), 4094u);
    CVynString key;
    EXPECT_EQ(Hex(agent->CreateVlan(L"", 2000, L"eth0", key, ids).ulErrCode), Hex(VYN_AGENT_E_NUMBER_IN_USE));
    // A fresh agent reads all of them back.
    CVynPointerArray<CVynString*> again;
    ASSERT_EQ(AgentOn(path)->EnumerateVlans(L"eth0", again).ulErrCode, 0u);
    EXPECT_EQ(again.size(), 4094u);
}

TEST_F(StateFile, UnwritableDirectoryServesTheDemonstrationFromMemory)
{
    WriteFile(dir / "plain", "a file, not a directory");
    auto stuck = AgentOn(dir / "plain/vlans.json");
    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    ASSERT_EQ(stuck->EnumerateVlanSupportingParents(parents, ids).ulErrCode, 0u);
    EXPECT_EQ(parents.size(), 3u);
    CVynString key;
    const CResult r = stuck->CreateVlan(L"", 10, L"eth0", key, ids);
    EXPECT_TRUE(r.ulErrCode == VYN_AGENT_E_STATE_IO || r.ulErrCode == VYN_AGENT_E_STATE_LOCK) << Hex(r.ulErrCode);
    EXPECT_EQ(r.ulSysCode, static_cast<std::uint32_t>(ENOTDIR));
    EXPECT_TRUE(key.empty());
}

TEST_F(StateFile, SymbolicLinkIsWrittenThrough)
{
    const std::string target = dir / "real.json";
    Keys();
    std::filesystem::rename(path, target);
    std::filesystem::create_symlink(target, path);
    const std::wstring key = Create(10);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_NE(ReadFile(target).find(Narrow(key)), std::string::npos);
}

TEST_F(StateFile, MissingDirectoriesAreCreated)
{
    auto deep = AgentOn(dir / "a/b/vlans.json");
    CVynString key;
    ASSERT_EQ(deep->CreateVlan(L"", 10, L"eth0", key, ids).ulErrCode, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "a/b/vlans.json"));
}

TEST(AgentConfig, DefaultPathFollowsTheUser)
{
    EXPECT_EQ(vlancore::DefaultStateFile(true), "/var/lib/vyn2/vlans.json");
    {
        ScopedEnv state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(vlancore::DefaultStateFile(false), "/srv/state/vyn2/vlans.json");
    }
    ScopedEnv home("HOME", "/home/ops");
    for (const std::optional<std::string>& state : {std::optional<std::string>{}, std::optional<std::string>{"rel"}})
    {
        ScopedEnv unset("XDG_STATE_HOME", state);
        EXPECT_EQ(vlancore::DefaultStateFile(false), "/home/ops/.local/state/vyn2/vlans.json");
    }
}

TEST(AgentConfig, RegistryNamesBackendAndFile)
{
    TempRegistry registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n"
                          "\"Backend\"=\"State\"\n"
                          "\"StateFile\"=\"/srv/vyn2/state.json\"\n");
    vlancore::AgentConfig config = vlancore::ReadAgentConfig();
    EXPECT_EQ(config.backend, "state");
    EXPECT_EQ(config.stateFile, "/srv/vyn2/state.json");

    registry.Set("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n"
                 "\"Backend\"=\"carrier-pigeon\"\n");
    config = vlancore::ReadAgentConfig();
    EXPECT_EQ(config.backend, "carrier-pigeon");
    EXPECT_EQ(config.stateFile, vlancore::DefaultStateFile());
    std::string why;
    EXPECT_EQ(vlancore::MakeBackend(config, why), nullptr);
    EXPECT_NE(why.find("carrier-pigeon"), std::string::npos);
}

TEST(VlanCoreModule, ExportsTheAgentForTheConfiguredFile)
{
    TempDir files;
    const auto body = [&](const std::string& file, const char* backend) {
        return std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n"
                           "\"TRACE\"=dword:00000000\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n"
                           "\"Backend\"=\"") +
               backend + "\"\n\"StateFile\"=\"" + RegQuote(file) + "\"\n";
    };
    TempRegistry registry(body(files / "one.json", "state"));

    HMODULE module = LoadLibraryW(VYN_VLANCORE_MODULE);
    ASSERT_NE(module, nullptr) << VynLastLoadError();
    const auto get = reinterpret_cast<PFN_GetVlanAgent>(GetProcAddress(module, "GetVlanAgent"));
    ASSERT_NE(get, nullptr);

    CVynVlanAgentIntf* first = get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get(), first);
    VYN_CLIENT_IDS ids{};
    CVynString key;
    ASSERT_EQ(first->CreateVlan(L"Through the module", 42, L"eth1", key, ids).ulErrCode, 0u);
    EXPECT_NE(ReadFile(files / "one.json").find("Through the module"), std::string::npos);

    // Repointed, the module hands out an agent for the other file.
    registry.Set(body(files / "two.json", "state"));
    CVynVlanAgentIntf* second = get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    CVynPointerArray<CVynString*> keys;
    ASSERT_EQ(second->EnumerateVlans(L"", keys).ulErrCode, 0u);
    EXPECT_TRUE(keys.empty());

    registry.Set(body(files / "three.json", "carrier-pigeon"));
    EXPECT_EQ(get(), nullptr);
}

} // namespace
