// Loading the project schema: what every process pays once at start.
#include <host/VynSchema.h>

#include <benchmark/benchmark.h>

#include <cwctype>
#include <string>
#include <vector>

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

// Every property of Ruva_VLAN looked up by name, as spelled in the schema
// (argument 0) and in lower case (1), which takes the pass that ignores case.
void BM_FindEveryProperty(benchmark::State& state)
{
    CVynWmiSchema schema;
    const CVynWmiClassDef* cls =
        schema.LoadFile(VYN_BENCH_SCHEMA_PATH) == S_OK ? schema.FindClass(L"Ruva_VLAN") : nullptr;
    if (cls == nullptr)
    {
        state.SkipWithError("no Ruva_VLAN in the project schema");
        return;
    }
    std::vector<std::wstring> names;
    for (const CVynWmiPropertyDef& p : cls->GetProperties())
    {
        names.push_back(p.name);
        if (state.range(0) == 1)
            for (wchar_t& c : names.back())
                c = static_cast<wchar_t>(std::towlower(c));
    }
    for (auto _ : state)
        for (const std::wstring& name : names)
            benchmark::DoNotOptimize(cls->FindProperty(name));
    state.SetItemsProcessed(static_cast<long>(state.iterations() * names.size()));
}
BENCHMARK(BM_FindEveryProperty)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
