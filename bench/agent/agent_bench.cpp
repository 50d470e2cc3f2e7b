// The agent's per-call costs must not grow with the inventory: each lookup is
// a stat of the state file and a hash lookup. Run with 100 and 30,000 VLANs.
#include <StateBackend.h>
#include <StateCodec.h>
#include <VlanAgent.h>
#include <VlanRules.h>

#include <Common/VynDebug.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

VYN_DEFINE_DEBUG();

namespace
{

using namespace vlancore;

std::string MakeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vyn-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return dir;
}

// A state file with `count` VLANs spread over as many parents as it takes
// (4094 numbers each), and an agent on it.
struct Population
{
    std::string dir;
    std::unique_ptr<CVynVlanAgent> agent;
    std::vector<CVynString> keys;

    explicit Population(size_t count) : dir(MakeTempDir())
    {
        Inventory inventory;
        const size_t parents = (count + kMaxVlanNumber - 1) / kMaxVlanNumber;
        for (size_t p = 0; p < parents; ++p)
            inventory.AddParent({L"eth" + std::to_wstring(p), L"Adapter #" + std::to_wstring(p + 1), 0, true, true});
        for (size_t i = 0; i < count; ++i)
        {
            Vlan vlan;
            vlan.key = NewVlanKey(inventory);
            vlan.parentId = L"eth" + std::to_wstring(i / kMaxVlanNumber);
            vlan.number = static_cast<std::uint32_t>(i % kMaxVlanNumber + 1);
            vlan.name = L"VLAN" + std::to_wstring(vlan.number);
            if (i % 3 == 0)
                vlan.settings.emplace_back(3, SettingValue{std::int32_t{9000}});
            keys.emplace_back(vlan.key);
            inventory.AddVlan(std::move(vlan));
        }
        const std::string path = dir + "/vlans.json";
        std::ofstream(path) << EncodeInventory(inventory);
        agent = std::make_unique<CVynVlanAgent>(std::make_unique<StateBackend>(path));
        VYN_VLAN_INFO warm;
        if (agent->GetVlanInfo(keys.front(), warm).ulErrCode != 0)
            throw std::runtime_error("the population does not load");
    }
    ~Population()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Keys visited in a scattered order, so the hash lookups are not all hot.
    const CVynString& Key(size_t i) const { return keys[(i * 7919) % keys.size()]; }
};

Population& Get(size_t count)
{
    static std::map<size_t, std::unique_ptr<Population>> cache;
    auto& slot = cache[count];
    if (!slot)
        slot = std::make_unique<Population>(count);
    return *slot;
}

void BM_GetVlanInfo(benchmark::State& state)
{
    Population& p = Get(static_cast<size_t>(state.range(0)));
    size_t i = 0;
    for (auto _ : state)
    {
        VYN_VLAN_INFO info;
        if (p.agent->GetVlanInfo(p.Key(i++), info).ulErrCode != 0)
            state.SkipWithError("GetVlanInfo failed");
        benchmark::DoNotOptimize(info.vlanNumber);
    }
}

void BM_GetVlanParent(benchmark::State& state)
{
    Population& p = Get(static_cast<size_t>(state.range(0)));
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        VYN_VLAN_PARENT_INFO parent;
        if (p.agent->GetVlanParent(ids, p.Key(i++), parent).ulErrCode != 0)
            state.SkipWithError("GetVlanParent failed");
        benchmark::DoNotOptimize(parent.type);
    }
}

void BM_GetVlanStatus(benchmark::State& state)
{
    Population& p = Get(static_cast<size_t>(state.range(0)));
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        bool enabled = false, operational = false;
        if (p.agent->GetVlanStatus(p.Key(i++), enabled, operational, ids).ulErrCode != 0)
            state.SkipWithError("GetVlanStatus failed");
        benchmark::DoNotOptimize(enabled);
    }
}

void BM_EnumerateSettings(benchmark::State& state)
{
    Population& p = Get(static_cast<size_t>(state.range(0)));
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        CVynPointerArray<VYN_SETTING*> settings;
        if (p.agent->EnumerateSettings(p.Key(i++), settings, ids).ulErrCode != 0)
            state.SkipWithError("EnumerateSettings failed");
        benchmark::DoNotOptimize(settings.data());
    }
}

// A bulk create of every number on one parent: checks, 4094 new VLANs and one
// write of the state file (temporary file, fsync, rename).
void BM_CreateVlans_1_4094(benchmark::State& state)
{
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/vlans.json";
    VYN_CLIENT_IDS ids{};
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove(path);
        CVynVlanAgent agent(std::make_unique<StateBackend>(path));
        CVynPointerArray<CVynString*> none;
        agent.EnumerateVlans(L"", none); // writes the demonstration inventory
        std::vector<CVynString> keys;
        state.ResumeTiming();

        if (agent.CreateVlans(L"1-4094", L"eth0", keys, ids).ulErrCode != 0 || keys.size() != 4094)
            state.SkipWithError("CreateVlans failed");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_GetVlanInfo)->Arg(100)->Arg(30000);
BENCHMARK(BM_GetVlanParent)->Arg(100)->Arg(30000);
BENCHMARK(BM_GetVlanStatus)->Arg(100)->Arg(30000);
BENCHMARK(BM_EnumerateSettings)->Arg(100)->Arg(30000);
BENCHMARK(BM_CreateVlans_1_4094)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
