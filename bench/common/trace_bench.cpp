// Cost of the trace log: off (the common case in production), on, and the
// formatter behind every line.
#include <Common/VynDebug.h>
#include <Common/VynString.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

VYN_DEFINE_DEBUG();

namespace
{
void BM_PrintDisabled(benchmark::State& state)
{
    g_Debug.Configure(L"x", L"x", 0, 0, 0);
    for (auto _ : state)
    {
        CVynTraceScope scope(L"Bench::Disabled");
        g_Debug.Print(L"value %d of %s", 42, L"text");
    }
}
BENCHMARK(BM_PrintDisabled);

void BM_PrintToFile(benchmark::State& state)
{
    std::string dir = (std::filesystem::temp_directory_path() / "vyn-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr)
    {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::wstring file = VynFromUtf8(dir + "/trace.txt");
    g_Debug.Configure(L"KvSetup", file.c_str(), 3, 0, 0);
    for (auto _ : state)
        g_Debug.Print(L"value %d of %s", 42, L"text");
    g_Debug.Configure(L"x", L"x", 0, 0, 0);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PrintToFile);

void BM_FormatLineHead(benchmark::State& state)
{
    std::wstring out;
    for (auto _ : state)
    {
        VynFormat(out, L"%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t",
                  L"VLAN_PROV_", 1234u, 5678u, 12, 34, 56, 789, 0x123456789ABCULL, 2);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatLineHead);

void BM_IntToString(benchmark::State& state)
{
    int i = -1000000000;
    for (auto _ : state)
    {
        CVynString s(i++);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_IntToString);
} // namespace

BENCHMARK_MAIN();
