// An object path's cost grows with its length only: a path of 100,000 keys
// (about 1 MB) parses in milliseconds, as a path of 1,000 keys does in a
// hundredth of that.
#include <Common/VynDebug.h>
#include <host/Vyn2InstUtility.h>

#include <benchmark/benchmark.h>

#include <string>

VYN_DEFINE_DEBUG();

namespace
{
// Ruva_VLAN.K0="v",K1="v",...: distinct names, so every key is checked
// against all the others.
std::wstring ManyKeys(long count)
{
    std::wstring path = L"Ruva_VLAN.";
    for (long i = 0; i < count; ++i)
    {
        if (i != 0)
            path += L',';
        path += L"K" + std::to_wstring(i) + L"=\"v\"";
    }
    return path;
}

void BM_ParsePathWithManyKeys(benchmark::State& state)
{
    const std::wstring path = ManyKeys(state.range(0));
    for (auto _ : state)
    {
        CVynWmiAutoParsedObjectPath p(path.c_str());
        if (!p.IsValid())
            state.SkipWithError("the path did not parse");
        benchmark::DoNotOptimize(p.GetKeyCount());
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParsePathWithManyKeys)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A repeated key is found as soon as it is read, at the end of a long path.
void BM_RefuseRepeatedLastKey(benchmark::State& state)
{
    const std::wstring path = ManyKeys(state.range(0)) + L",K0=\"again\"";
    for (auto _ : state)
    {
        CVynWmiAutoParsedObjectPath p(path.c_str());
        if (p.IsValid())
            state.SkipWithError("the repeated key was accepted");
        benchmark::DoNotOptimize(p.GetErrorPosition());
    }
}
BENCHMARK(BM_RefuseRepeatedLastKey)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
