// Enumerating the setting classes over a growing VLAN inventory on the real
// agent: the time per instance must stay flat as the inventory grows (up to
// the 4094 VLANs one parent holds; the dispatcher's benchmark goes further).
#include "ProviderHarness.h"

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace
{

// The provider and the agent, with VLANs added as the benchmarks need them.
class Inventory
{
public:
    static Inventory& Get()
    {
        static Inventory* inventory = new Inventory();
        return *inventory;
    }

    CVynDispatcher& Host() { return m_host; }

    // At least `count` VLANs of the benchmark's own on the first VLAN service.
    void Ensure(int count)
    {
        if (count <= m_created)
            return;
        const std::wstring numbers = std::to_wstring(m_created + 1) + L"-" + std::to_wstring(count);
        CWomClassObject in = vyntest::InParams(m_host, L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                                               {{L"VLANNumbers", numbers}});
        VynRequestResult r = m_host.ExecMethod(m_service.c_str(), L"CreateMultipleVLANs", &in);
        if (!r.Succeeded())
            throw std::runtime_error("cannot create VLANs: " + VynToUtf8(r.errorText));
        m_created = count;
    }

private:
    Inventory()
    {
        const std::string state = vyntest::TempDir() + "/bench-settings-state.json";
        vyntest::WriteRegistry(vyntest::TraceKey(VYN_BENCH_TRACE_LEVEL) +
                               vyntest::AgentKey(vyntest::RealAgentModuleBase(), state));
        if (FAILED(m_host.LoadSchema(vyntest::SchemaPath())) ||
            FAILED(m_host.LoadProvider(vyntest::ProviderModulePath())))
            throw std::runtime_error("cannot load the provider");
        VynRequestResult services = m_host.EnumerateInstances(L"Ruva_802dot1QVLANService");
        if (!services.Succeeded() || services.instances.empty())
            throw std::runtime_error("no VLAN service");
        m_service = VynGetRelPath(services.instances.front());
        // Start from the benchmark's own VLANs only.
        VynRequestResult vlans = m_host.EnumerateInstances(L"Ruva_VLAN");
        for (const CWomClassObject& vlan : vlans.instances)
            m_host.DeleteInstance(VynGetRelPath(vlan).c_str());
    }

    CVynDispatcher m_host;
    std::wstring m_service;
    int m_created = 0;
};

void EnumerateClass(benchmark::State& state, const wchar_t* className)
{
    Inventory& inventory = Inventory::Get();
    inventory.Ensure(static_cast<int>(state.range(0)));
    size_t instances = 0;
    for (auto _ : state)
    {
        VynRequestResult r = inventory.Host().EnumerateInstances(className);
        if (!r.Succeeded())
        {
            state.SkipWithError("enumeration failed");
            return;
        }
        instances = r.instances.size();
        benchmark::DoNotOptimize(r.instances.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instances));
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * instances),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const wchar_t* const kClasses[] = {
    L"Ruva_VlanSettingEnum",        L"Ruva_VlanSettingInt",         L"Ruva_VlanSettingSlider",
    L"Ruva_VlanSettingString",      L"Ruva_VlanSettingMultiString", L"Ruva_VlanSettingMultiSelection",
    L"Ruva_VlanToVlanSettingAssoc",
};

} // namespace

int main(int argc, char** argv)
{
    // Registered size by size, every class at one size before the next: the
    // inventory only grows.
    for (int vlans : {100, 1000, 4094})
    {
        for (const wchar_t* className : kClasses)
        {
            const std::string name =
                "Enumerate/" + VynToUtf8(className) + "/trace" + std::to_string(VYN_BENCH_TRACE_LEVEL);
            benchmark::RegisterBenchmark(name.c_str(), EnumerateClass, className)
                ->Arg(vlans)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
