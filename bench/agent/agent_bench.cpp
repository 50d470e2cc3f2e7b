// The agent's per-call costs must not grow with the inventory: a get reads
// one VLAN, a change writes the rows it changes. Each benchmark takes the
// number of VLANs as its argument (100, 1000, 4094, 30000, spread over as many
// parents as it takes); compare one size with another.
#include "TempDir.h"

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

std::wstring ParentOf(size_t i)
{
    return L"eth" + std::to_wstring(i / kMaxVlanNumber);
}
std::uint32_t NumberOf(size_t i)
{
    return static_cast<std::uint32_t>(i % kMaxVlanNumber + 1);
}

// A state file of `count` VLANs (a JSON state file, which the store imports
// on first use), and an agent on it.
struct Population
{
    const vyntest::TempDir dir{"vyn-bench"};
    std::string path;
    std::unique_ptr<CVynVlanAgent> agent;
    std::vector<CVynString> keys;

    explicit Population(size_t count) : path(dir / "vlans.json")
    {
        Inventory inventory;
        const size_t parents = (count + kMaxVlanNumber - 1) / kMaxVlanNumber;
        for (size_t p = 0; p < parents; ++p)
            inventory.AddParent(
                {L"eth" + std::to_wstring(p), L"Adapter #" + std::to_wstring(p + 1), 0, true, true});
        for (size_t i = 0; i < count; ++i)
        {
            Vlan vlan;
            vlan.key = NewVlanKey(inventory);
            vlan.parentId = ParentOf(i);
            vlan.number = NumberOf(i);
            vlan.name = L"VLAN" + std::to_wstring(vlan.number);
            if (i % 3 == 0)
                vlan.settings.emplace_back(3, SettingValue{std::int32_t{9000}});
            keys.emplace_back(vlan.key);
            inventory.AddVlan(std::move(vlan));
        }
        std::ofstream(path) << EncodeInventory(inventory);
        agent = Open();
        VYN_VLAN_INFO warm;
        if (agent->GetVlanInfo(keys.front(), warm).ulErrCode != 0)
            throw std::runtime_error("the population does not load");
    }
    std::unique_ptr<CVynVlanAgent> Open() const
    {
        return std::make_unique<CVynVlanAgent>(std::make_unique<StateBackend>(path));
    }

    // Keys visited in a scattered order, so the lookups are not all hot.
    size_t Index(size_t i) const { return (i * 7919) % keys.size(); }
    const CVynString& Key(size_t i) const { return keys[Index(i)]; }
};

Population& Get(const benchmark::State& state)
{
    static std::map<size_t, std::unique_ptr<Population>> cache;
    auto& slot = cache[static_cast<size_t>(state.range(0))];
    if (!slot)
        slot = std::make_unique<Population>(static_cast<size_t>(state.range(0)));
    return *slot;
}

void BM_GetVlanInfo(benchmark::State& state)
{
    Population& p = Get(state);
    size_t i = 0;
    for (auto _ : state)
    {
        VYN_VLAN_INFO info;
        if (p.agent->GetVlanInfo(p.Key(i++), info).ulErrCode != 0)
            state.SkipWithError("GetVlanInfo failed");
        benchmark::DoNotOptimize(info.vlanNumber);
    }
}

// What one `vyncim get` of a VLAN asks the agent, in a process of its own:
// a fresh agent on the store, then the VLAN's number and name, parent, state.
void BM_GetInFreshProcess(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        auto agent = p.Open();
        const CVynString& key = p.Key(i++);
        VYN_VLAN_INFO info;
        VYN_VLAN_PARENT_INFO parent;
        bool enabled = false, operational = false;
        if (agent->GetVlanInfo(key, info).ulErrCode != 0 ||
            agent->GetVlanParent(ids, key, parent).ulErrCode != 0 ||
            agent->GetVlanStatus(key, enabled, operational, ids).ulErrCode != 0)
            state.SkipWithError("the get failed");
        benchmark::DoNotOptimize(info.vlanNumber);
    }
}

// The keys, as an enumeration asks for them, then `read` for each VLAN in
// order. Items are VLANs.
template <class Read> void EachVlanInOrder(benchmark::State& state, Population& p, Read&& read)
{
    for (auto _ : state)
    {
        CVynPointerArray<CVynString*> keys;
        if (p.agent->EnumerateVlans(L"", keys).ulErrCode != 0 || keys.size() != p.keys.size())
            state.SkipWithError("EnumerateVlans failed");
        for (const CVynString* key : keys)
            if (!read(*key))
                state.SkipWithError("a read failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.keys.size()));
}

// What an enumeration of the VLAN class asks the agent: each VLAN's number
// and name, parent and state.
void BM_EnumerateVlans(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    EachVlanInOrder(state, p,
                    [&](const CVynString& key)
                    {
                        VYN_VLAN_INFO info;
                        VYN_VLAN_PARENT_INFO parent;
                        bool enabled = false, operational = false;
                        return p.agent->GetVlanInfo(key, info).ulErrCode == 0 &&
                               p.agent->GetVlanParent(ids, key, parent).ulErrCode == 0 &&
                               p.agent->GetVlanStatus(key, enabled, operational, ids).ulErrCode == 0;
                    });
}

// The same in a process of its own, as one `vyncim enum` asks it: a fresh
// agent on the store, so nothing is cached yet.
void BM_EnumerateVlansInFreshProcess(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    for (auto _ : state)
    {
        const auto agent = p.Open();
        CVynPointerArray<CVynString*> keys;
        if (agent->EnumerateVlans(L"", keys).ulErrCode != 0 || keys.size() != p.keys.size())
            state.SkipWithError("EnumerateVlans failed");
        for (const CVynString* key : keys)
        {
            VYN_VLAN_INFO info;
            VYN_VLAN_PARENT_INFO parent;
            bool enabled = false, operational = false;
            if (agent->GetVlanInfo(*key, info).ulErrCode != 0 ||
                agent->GetVlanParent(ids, *key, parent).ulErrCode != 0 ||
                agent->GetVlanStatus(*key, enabled, operational, ids).ulErrCode != 0)
                state.SkipWithError("a read failed");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.keys.size()));
}

void BM_EnumerateSettings(benchmark::State& state)
{
    Population& p = Get(state);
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

// What an enumeration of a setting class asks the agent: each VLAN's
// settings and its number and name.
void BM_EnumerateSettingsInOrder(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    EachVlanInOrder(state, p,
                    [&](const CVynString& key)
                    {
                        CVynPointerArray<VYN_SETTING*> settings;
                        VYN_VLAN_INFO info;
                        return p.agent->EnumerateSettings(key, settings, ids).ulErrCode == 0 &&
                               p.agent->GetVlanInfo(key, info).ulErrCode == 0;
                    });
}

// One delete, as in deleting VLANs one at a time; the VLAN is made again
// outside the timing, so the inventory keeps its size.
void BM_RemoveVlan(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        const size_t index = p.Index(i++);
        const CResult removed = p.agent->RemoveVlan(ids, p.keys[index]);
        state.PauseTiming();
        CVynString key;
        if (!Succeeded(removed) ||
            p.agent->CreateVlan(L"", NumberOf(index), ParentOf(index), key, ids).ulErrCode != 0)
            state.SkipWithError("RemoveVlan or CreateVlan failed");
        p.keys[index] = key;
        state.ResumeTiming();
    }
}

void BM_SetSetting(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        VYN_SETTING_VAL_INT value;
        value.value = (i / p.keys.size()) % 2 == 0 ? 4000 : 1400;
        if (p.agent->SetSetting(p.Key(i++), L"MTU", &value, ids).ulErrCode != 0)
            state.SkipWithError("SetSetting failed");
    }
}

void BM_SetVLANName(benchmark::State& state)
{
    Population& p = Get(state);
    VYN_CLIENT_IDS ids{};
    size_t i = 0;
    for (auto _ : state)
    {
        const std::wstring name = L"Renamed " + std::to_wstring(i);
        if (p.agent->SetVLANName(ids, p.Key(i++), name).ulErrCode != 0)
            state.SkipWithError("SetVLANName failed");
    }
}

// A bulk create of every number on one parent: checks, 4094 new VLANs and
// one commit.
void BM_CreateVlans_1_4094(benchmark::State& state)
{
    const vyntest::TempDir dir("vyn-bench");
    VYN_CLIENT_IDS ids{};
    size_t round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CVynVlanAgent agent(
            std::make_unique<StateBackend>(dir / ("vlans" + std::to_string(round++) + ".db")));
        CVynPointerArray<CVynString*> none;
        agent.EnumerateVlans(L"", none); // makes the store with the demonstration inventory
        std::vector<CVynString> keys;
        state.ResumeTiming();

        if (agent.CreateVlans(L"1-4094", L"eth0", keys, ids).ulErrCode != 0 || keys.size() != 4094)
            state.SkipWithError("CreateVlans failed");
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n : {100, 1000, 4094, 30000})
        b->Arg(n);
}

} // namespace

BENCHMARK(BM_GetVlanInfo)->Apply(Sizes);
BENCHMARK(BM_GetInFreshProcess)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumerateVlans)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateVlansInFreshProcess)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateSettings)->Apply(Sizes);
BENCHMARK(BM_EnumerateSettingsInOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveVlan)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetSetting)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetVLANName)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateVlans_1_4094)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
