// vyncim's output writers: the time per instance to write N VLAN instances
// (as the provider fills them) in each format, into a stream that drops
// the bytes.
#include "VynCliFormat.h"

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace
{

class NullBuffer final : public std::streambuf
{
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

const std::vector<CWomClassObject>& Vlans(std::size_t count)
{
    static CWomContext context = []
    {
        CWomContext c;
        auto schema = std::make_shared<CVynWmiSchema>();
        schema->LoadFile(VYN_BENCH_SCHEMA_PATH);
        c.SetSchema(std::shared_ptr<const CVynWmiSchema>(schema));
        return c;
    }();
    static std::vector<CWomClassObject> vlans;
    CComBSTR name(L"Ruva_VLAN");
    CWomClassObject cls(&context);
    cls.CreateClass(name);
    while (vlans.size() < count)
    {
        const std::size_t i = vlans.size();
        const std::wstring number = std::to_wstring(i % 4094 + 1);
        const std::wstring key = L"{00000000-0000-4000-8000-" +
                                 std::wstring(12 - std::to_wstring(i).size(), L'0') + std::to_wstring(i) +
                                 L"}";
        CWomClassObject v(&context);
        cls.SpawnInstanceFromClass(v);
        v.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
        v.SetProperty(L"SystemName", L"vyn-bench");
        v.SetProperty(L"CreationClassName", L"Ruva_VLAN");
        v.SetProperty(L"Name", key.c_str());
        v.SetProperty(L"VLANName", (L"VLAN" + number).c_str());
        v.SetProperty(L"Description", (L"802.1Q VLAN " + number + L" on Adapter #1").c_str());
        v.SetProperty(L"Caption", (L"VLAN" + number).c_str());
        v.SetPropertyUint32(L"VLANNumber", static_cast<std::uint32_t>(i % 4094 + 1));
        v.SetProperty(L"VLANID", number.c_str());
        v.SetProperty(L"ParentName", L"Adapter #1");
        v.SetProperty(L"Parent", L"Adapter #1");
        v.SetProperty(L"ParentID", L"eth0");
        v.SetPropertyUint16(L"ParentType", 0);
        v.SetPropertyUint16(L"StatusInfo", 3);
        v.SetPropertyUint16(L"DeviceStatus", 1);
        v.SetProperty(L"DeviceStatusString", L"Present and operating");
        vlans.push_back(std::move(v));
    }
    return vlans;
}

void Write(benchmark::State& state, vyncli::OutputFormat format)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::vector<CWomClassObject>& vlans = Vlans(count);
    NullBuffer null;
    std::ostream sink(&null);
    for (auto _ : state)
    {
        vyncli::OutBuffer out(sink);
        auto writer = vyncli::MakeWriter(format, out, vyncli::FormatOptions{});
        for (std::size_t i = 0; i < count; ++i)
            writer->Write(vlans[i]);
        writer->Finish();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n : {100, 1000, 4094, 30000})
        b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(Write, Table, vyncli::OutputFormat::Table)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, List, vyncli::OutputFormat::List)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, Mof, vyncli::OutputFormat::Mof)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, Json, vyncli::OutputFormat::Json)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
