// Parsing a registry file costs its size: deep keys, long hex values over
// many lines and key deletions each cost their own length, so a file of
// 16 MiB (the most that is read) parses in a time proportional to it.
#include <platform/vynregistry.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
std::string Header()
{
    return "Windows Registry Editor Version 5.00\n\n";
}

// One key line whose path has `depth` components.
std::string DeepKey(long depth)
{
    std::string text = Header() + "[HKEY_LOCAL_MACHINE";
    for (long i = 0; i < depth; ++i)
        text += "\\k" + std::to_string(i);
    return text + "]\n\"V\"=\"x\"\n";
}

// One binary value continued over `lines` lines.
std::string LongHexValue(long lines)
{
    std::string text = Header() + "[HKEY_LOCAL_MACHINE\\K]\n\"Bin\"=hex:00";
    for (long i = 0; i < lines; ++i)
        text += ",\\\n  01,02,03";
    return text + "\n";
}

// Keys created and deleted again, each deletion among many others.
std::string CreatedAndDeleted(long keys)
{
    std::string text = Header();
    for (long i = 0; i < keys; ++i)
        text += "[HKEY_LOCAL_MACHINE\\A\\K" + std::to_string(i) + "]\n";
    for (long i = 0; i < keys; ++i)
        text += "[-HKEY_LOCAL_MACHINE\\A\\K" + std::to_string(i) + "]\n";
    return text;
}

void Parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        const std::string problem = VynRegistryCheckText(text);
        if (!problem.empty())
            state.SkipWithError(problem.c_str());
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations()) * static_cast<long>(text.size()));
    state.SetComplexityN(static_cast<long>(text.size()));
}

void BM_RegistryDeepKey(benchmark::State& state)
{
    Parse(state, DeepKey(state.range(0)));
}
BENCHMARK(BM_RegistryDeepKey)
    ->RangeMultiplier(8)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_RegistryLongHexValue(benchmark::State& state)
{
    Parse(state, LongHexValue(state.range(0)));
}
BENCHMARK(BM_RegistryLongHexValue)
    ->RangeMultiplier(8)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_RegistryCreatedAndDeleted(benchmark::State& state)
{
    Parse(state, CreatedAndDeleted(state.range(0)));
}
BENCHMARK(BM_RegistryCreatedAndDeleted)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The build tree's own file, comments and all: what each module's copy of
// the registry reads once per process.
void BM_RegistryBuildFile(benchmark::State& state)
{
    std::ifstream in(VYN_BENCH_REGISTRY_PATH, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.empty())
        state.SkipWithError("no registry file in the build tree");
    Parse(state, text);
}
BENCHMARK(BM_RegistryBuildFile)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
