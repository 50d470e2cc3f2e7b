// Enumerating and querying the VLAN classes over a growing inventory on the
// real agent: the time per instance must stay flat as the inventory grows.
#include "ProviderHarness.h"

#include <platform/vyntext.h>

#include <benchmark/benchmark.h>

#include <string>

namespace
{

// The first call starts the provider and removes the VLANs it finds, so what an earlier run left
// in the state file does not add to the counts. Later calls return the same object. It is held by
// a pointer that is never deleted, so no destructor runs for it during static teardown.
vyntest::RealProvider& Provider()
{
    static vyntest::RealProvider* provider = []
    {
        auto* p = new vyntest::RealProvider(VYN_BENCH_TRACE_LEVEL, "bench-vlan-state.json");
        p->RemoveAllVlans();
        return p;
    }();
    return *provider;
}

// Expects the instance count of a single pass. The inventory does not change inside a timed loop,
// so that count times the iterations is the total: 10 passes of 1000 instances are 10000 items,
// and 20 ms for them gives 2 microseconds per instance.
void Report(benchmark::State& state, size_t instances)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instances));
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * instances),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Enumerate(benchmark::State& state, const wchar_t* className)
{
    vyntest::RealProvider& provider = Provider();
    // Missing VLANs are created before the loop, so the first run at a new size pays for them
    // outside the measured time.
    provider.EnsureVlans(static_cast<int>(state.range(0)));
    size_t instances = 0;
    for (auto _ : state)
    {
        VynRequestResult r = provider.Dispatcher().EnumerateInstances(className);
        // The return leaves the function and not just the loop, so a failed run never reaches
        // Report.
        if (!r.Succeeded())
        {
            state.SkipWithError("enumeration failed");
            return;
        }
        instances = r.instances.size();
        benchmark::DoNotOptimize(r.instances.data());
    }
    Report(state, instances);
}

void QueryByParent(benchmark::State& state)
{
    vyntest::RealProvider& provider = Provider();
    provider.EnsureVlans(static_cast<int>(state.range(0)));
    const VynRequestResult service = provider.Dispatcher().GetObject(provider.FirstService().c_str());
    // If the service is not returned or has no Name, the parent becomes an empty string and the
    // query asks for ParentID = ''.
    const std::wstring parent =
        service.instances.empty() ? L"" : vyntest::PropText(service.instances[0], L"Name").value_or(L"");
    const std::wstring query = L"SELECT * FROM Ruva_VLAN WHERE ParentID = '" + parent + L"'";
    size_t instances = 0;
    for (auto _ : state)
    {
        VynRequestResult r = provider.Dispatcher().ExecQuery(query.c_str());
        if (!r.Succeeded())
        {
            state.SkipWithError("query failed");
            return;
        }
        instances = r.instances.size();
        benchmark::DoNotOptimize(r.instances.data());
    }
    Report(state, instances);
}

} // namespace

int main(int argc, char** argv)
{
    // The level becomes part of each name, so results from builds with different levels can be
    // told apart: level 3 gives "Enumerate/Ruva_VLAN/trace3/100", the library adding the size at
    // the end.
    const std::string trace = "/trace" + std::to_string(VYN_BENCH_TRACE_LEVEL);
    // Size by size: the inventory only grows.
    for (int vlans : {100, 1000, 4094})
    {
        for (const wchar_t* className : {L"Ruva_VLAN", L"Ruva_VLANFor"})
            benchmark::RegisterBenchmark(("Enumerate/" + VynToUtf8(className) + trace).c_str(), Enumerate,
                                         className)
                ->Arg(vlans)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("QueryByParent/Ruva_VLAN" + trace).c_str(), QueryByParent)
            ->Arg(vlans)
            ->Unit(benchmark::kMillisecond);
    }
    // Initialize takes the options it knows out of argv, so whatever remains for the next check is
    // a mistyped or foreign argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
