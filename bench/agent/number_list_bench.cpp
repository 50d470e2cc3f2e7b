// Reading a list of VLAN numbers costs its length, never its length times
// the numbers it names: a 1.4 MB list of 200,000 "1-4094" ranges is answered
// in milliseconds, holding no more than the 4094 distinct numbers.
#include <VlanRules.h>

#include <Common/VynDebug.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

VYN_DEFINE_DEBUG();

namespace
{

using namespace vlancore;

std::wstring Repeated(const std::wstring& piece, long count)
{
    std::wstring text;
    text.reserve(static_cast<size_t>(count) * (piece.size() + 1));
    for (long i = 0; i < count; ++i)
    {
        if (i != 0)
            text += L',';
        text += piece;
    }
    return text;
}

void Expand(benchmark::State& state, const std::wstring& text)
{
    for (auto _ : state)
    {
        Findings findings;
        std::vector<std::uint32_t> numbers;
        benchmark::DoNotOptimize(ExpandNumberList(text, numbers, findings));
        benchmark::DoNotOptimize(numbers.data());
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

// The whole range again and again: every number after the first range is a repeat.
void BM_ExpandRepeatedWholeRange(benchmark::State& state)
{
    Expand(state, Repeated(L"1-4094", state.range(0)));
}
BENCHMARK(BM_ExpandRepeatedWholeRange)
    ->RangeMultiplier(10)
    ->Range(2000, 200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Single numbers, each named many times.
void BM_ExpandRepeatedNumbers(benchmark::State& state)
{
    std::wstring text;
    for (long i = 0; i < state.range(0); ++i)
        text += (i != 0 ? L"," : L"") + std::to_wstring(1 + i % 4094);
    Expand(state, text);
}
BENCHMARK(BM_ExpandRepeatedNumbers)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
