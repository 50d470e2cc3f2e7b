// Cost of the trace log: off (the common case in production), on, the same
// line written by stdio with a flush per line as the yardstick, and the
// formatter behind every line.
#include "TempDir.h"

#include <Common/VynDebug.h>
#include <Common/VynString.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

// Times one trace line in several forms, and an int-to-string conversion beside them. The trace
// benchmarks share the global g_Debug, so each calls Configure before its timed loop and relies on
// nothing an earlier one left behind. The stdio and formatting benchmarks leave g_Debug alone,
// which lets their figures be set against those of Print. Files go into a temporary directory made
// before the loop, so creating them is not timed.
VYN_DEFINE_DEBUG();

namespace
{
void BM_PrintDisabled(benchmark::State& state)
{
    g_Debug.Configure(L"x", L"x", 0, 0, 0);
    for (auto _ : state)
    {
        // The scope is built and destroyed in each pass, so the time covers both ends of it plus
        // the Print. The difference from BM_PrintOnlyDisabled is the cost of the scope.
        CVynTraceScope scope(L"Bench::Disabled");
        g_Debug.Print(L"value %d of %s", 42, L"text");
    }
}
BENCHMARK(BM_PrintDisabled);

void BM_PrintOnlyDisabled(benchmark::State& state)
{
    g_Debug.Configure(L"x", L"x", 0, 0, 0);
    for (auto _ : state)
        g_Debug.Print(L"value %d of %s", 42, L"text");
}
BENCHMARK(BM_PrintOnlyDisabled);

void BM_PrintToFile(benchmark::State& state)
{
    const vyntest::TempDir dir("vyn-bench");
    const std::wstring file = VynFromUtf8(dir / "trace.txt");
    if (g_Debug.Configure(L"KvSetup", file.c_str(), 3, 0, 0) != 0)
    {
        state.SkipWithError("trace file not opened");
        return;
    }
    for (auto _ : state)
        g_Debug.Print(L"value %d of %s", 42, L"text");
    // g_Debug outlives this function, so the file settings would carry over into later benchmarks.
    // The call runs while dir still exists, because locals are destroyed only after it.
    g_Debug.Configure(L"x", L"x", 0, 0, 0);
}
BENCHMARK(BM_PrintToFile);

// The same line as BM_PrintToFile (the same fields, read the same way, the
// process and thread ids known beforehand) through fprintf and fflush.
void BM_StdioLineWithFlush(benchmark::State& state)
{
    const vyntest::TempDir dir("vyn-bench");
    std::FILE* f = std::fopen((dir / "trace.txt").c_str(), "w");
    if (f == nullptr)
    {
        state.SkipWithError("file not opened");
        return;
    }
    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned tid = static_cast<unsigned>(::gettid());
    for (auto _ : state)
    {
        timespec now{}, mono{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        ::clock_gettime(CLOCK_MONOTONIC, &mono);
        // The cast comes before the multiplication so that the product is computed in 64 bits: 2 s
        // and 5 ns give 2000000005.
        const unsigned long long counter = static_cast<unsigned long long>(mono.tv_sec) * 1000000000ULL +
                                           static_cast<unsigned long long>(mono.tv_nsec);
        // The integer division cuts nanoseconds down to whole milliseconds: 789999999 becomes 789,
        // so the field never needs more than three digits.
        std::fprintf(f, "%s\tPID:%x\tTID:%x\t%02d:%02d:%02d.%03d\t(%llX)\tTIER %d\t\tvalue %d of %s\n",
                     "KvSetup", pid, tid, local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000), counter, 0, 42, "text");
        std::fflush(f);
    }
    std::fclose(f);
}
BENCHMARK(BM_StdioLineWithFlush);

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
    // The first value has ten digits and a sign, and the next 900 million have nine, so the length
    // of the text hardly changes during a run.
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
