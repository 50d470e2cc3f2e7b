// Loading the project schema: what every process pays once at start.
#include <host/VynSchema.h>

#include <benchmark/benchmark.h>

namespace
{

void BM_LoadProjectSchema(benchmark::State& state)
{
    for (auto _ : state)
    {
        CVynWmiSchema schema;
        if (schema.LoadFile(VYN_BENCH_SCHEMA_PATH) != S_OK)
            state.SkipWithError("the project schema does not load");
        benchmark::DoNotOptimize(schema.GetClasses().data());
    }
}
BENCHMARK(BM_LoadProjectSchema)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
