// vyncim's output writers: the time per instance to write N VLAN instances,
// or N enumeration settings (as the provider fills them), in each format,
// into a stream that drops the bytes.
#include "VynCliFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace
{

// Both overrides report success, so the stream above never goes bad and the writers run their full
// path with no device cost in the timing.
class NullBuffer final : public std::streambuf
{
protected:
    // Claims all n bytes as taken; a smaller count would make the ostream set badbit and ignore
    // later output.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    // No put area is ever set, so each single-character put lands here. not_eof keeps the result
    // from equalling eof, which would mean failure.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// One context for all instances, built on the first call. That call comes from Objects, before the
// timed loop, so loading the schema is not measured.
CWomContext& Context()
{
    static CWomContext context = []
    {
        CWomContext c;
        auto schema = std::make_shared<CVynWmiSchema>();
        schema->LoadFile(VYN_BENCH_SCHEMA_PATH);
        c.SetSchema(std::shared_ptr<const CVynWmiSchema>(schema));
        return c;
    }();
    return context;
}

// The class and its instance are bound to the same shared context, whose schema CreateClass and
// the property setters work against.
CWomClassObject Spawn(const wchar_t* className)
{
    CComBSTR name(className);
    CWomClassObject cls(&Context()), instance(&Context());
    cls.CreateClass(name);
    cls.SpawnInstanceFromClass(instance);
    return instance;
}

// The VLAN key of the i-th VLAN and its number.
std::wstring Key(std::size_t i)
{
    // Pads i to the 12 digits of the last group: 42 gets ten zeros in front. i must have at most
    // 12 digits, as the subtraction is unsigned.
    return L"{00000000-0000-4000-8000-" + std::wstring(12 - std::to_wstring(i).size(), L'0') +
           std::to_wstring(i) + L"}";
}

std::wstring Number(std::size_t i)
{
    // Wraps into 1 to 4094: i = 4093 gives 4094 and i = 4094 gives 1 again. Beyond 4094 instances
    // only the key tells two VLANs apart.
    return std::to_wstring(i % 4094 + 1);
}

CWomClassObject Vlan(std::size_t i)
{
    const std::wstring number = Number(i);
    CWomClassObject v = Spawn(L"Ruva_VLAN");
    v.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
    v.SetProperty(L"SystemName", L"vyn-bench");
    v.SetProperty(L"CreationClassName", L"Ruva_VLAN");
    v.SetProperty(L"Name", Key(i).c_str());
    v.SetProperty(L"VLANName", (L"VLAN" + number).c_str());
    v.SetProperty(L"Description", (L"802.1Q VLAN " + number + L" on Adapter #1").c_str());
    v.SetProperty(L"Caption", (L"VLAN" + number).c_str());
    // Same formula as Number, so this numeric property and the VLANID text agree.
    v.SetPropertyUint32(L"VLANNumber", static_cast<std::uint32_t>(i % 4094 + 1));
    v.SetProperty(L"VLANID", number.c_str());
    v.SetProperty(L"ParentName", L"Adapter #1");
    v.SetProperty(L"Parent", L"Adapter #1");
    v.SetProperty(L"ParentID", L"eth0");
    v.SetPropertyUint16(L"ParentType", 0);
    v.SetPropertyUint16(L"StatusInfo", 3);
    v.SetPropertyUint16(L"DeviceStatus", 1);
    v.SetProperty(L"DeviceStatusString", L"Present and operating");
    return v;
}

// A VLAN's enumeration setting with its six choices, as the demonstration
// inventory has it.
CWomClassObject EnumSetting(std::size_t i)
{
    const std::wstring number = Number(i);
    CWomClassObject s = Spawn(L"Ruva_VlanSettingEnum");
    s.SetProperty(L"VLANID", number.c_str());
    s.SetProperty(L"VLANName", (L"VLAN" + number).c_str());
    s.SetProperty(L"ParentName", L"Adapter #1");
    s.SetProperty(L"ParentType", L"Vlan");
    s.SetProperty(L"ParentId", Key(i).c_str());
    s.SetProperty(L"Caption", L"PerformanceProfile");
    s.SetProperty(L"RegistryKeyword", L"PerformanceProfile");
    s.SetProperty(L"Name", (L"VLAN" + number).c_str());
    s.SetProperty(L"Description",
                  L"Tunes buffers, interrupt moderation and queues of the VLAN for a kind of workload.");
    s.SetProperty(L"DisplayName", L"Performance Profile");
    s.SetPropertyUint32(L"ExposeLevel", 1);
    s.SetPropertyBool(L"Writable", true);
    s.SetProperty(L"MiniHelp", L"Choose the profile that matches the server's main workload.");
    s.SetPropertyUint16(L"GroupId", 1);
    s.SetPropertyBool(L"Grouped", true);
    s.SetPropertyUint64(L"DetailId", 1);
    s.SetPropertySint64(L"CurrentValue", 2);
    s.SetPropertySint64(L"RegistryValue", 2);
    s.SetProperty(L"DisplayValue", L"StandardServer");
    s.SetPropertySint64(L"DefaultValue", 2);
    // Runs parallel to DescriptionMap, six entries each: the current value 2 is the first, which
    // pairs with StandardServer, the DisplayValue above.
    s.SetPropertySint64(L"PossibleValues", std::vector<int>{2, 3, 4, 5, 6, 7});
    s.SetProperty(L"DescriptionMap",
                  std::vector<CVynString>{CVynString(L"StandardServer"), CVynString(L"WebServer"),
                                          CVynString(L"StorageServer"), CVynString(L"VirtualizationServer"),
                                          CVynString(L"LowLatency"),
                                          CVynString(L"Storage+VirtualizationServer")});
    return s;
}

using Maker = CWomClassObject (*)(std::size_t);

// Instances are made once per maker and kept for all formats and sizes. The result can hold more
// than count, so callers must stop at count themselves. Use the reference before calling again,
// since adding a maker can move the vectors.
const std::vector<CWomClassObject>& Objects(Maker make, std::size_t count)
{
    static std::vector<std::pair<Maker, std::vector<CWomClassObject>>> made;
    auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == make; });
    if (it == made.end())
        it = made.insert(made.end(), {make, {}});
    // The next index is the current size, so element k is always make(k), and going from 100 to
    // 1000 makes only the 900 that are lacking.
    while (it->second.size() < count)
        it->second.push_back(make(it->second.size()));
    return it->second;
}

void Write(benchmark::State& state, vyncli::OutputFormat format, Maker make)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::vector<CWomClassObject>& objects = Objects(make, count);
    NullBuffer null;
    std::ostream sink(&null);
    for (auto _ : state)
    {
        // A new buffer and writer per pass, so their setup is timed too. The writer is declared
        // second and is therefore destroyed before the buffer it was given.
        vyncli::OutBuffer out(sink);
        auto writer = vyncli::MakeWriter(format, out, vyncli::FormatOptions{});
        for (std::size_t i = 0; i < count; ++i)
            writer->Write(objects[i]);
        // Kept inside the loop so that the cost of ending the output counts as well.
        writer->Finish();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    // The rate is instances per second and kInvert turns it into seconds per instance: 10 passes
    // of 1000 in 0.02 s show as 2 microseconds. Near-equal values across sizes mean linear cost.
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

BENCHMARK_CAPTURE(Write, Table, vyncli::OutputFormat::Table, Vlan)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, List, vyncli::OutputFormat::List, Vlan)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, Mof, vyncli::OutputFormat::Mof, Vlan)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, Json, vyncli::OutputFormat::Json, Vlan)->Apply(Sizes);
// The setting runs pass a different maker, so they get their own cached set, apart from the VLANs.
BENCHMARK_CAPTURE(Write, SettingList, vyncli::OutputFormat::List, EnumSetting)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, SettingMof, vyncli::OutputFormat::Mof, EnumSetting)->Apply(Sizes);
BENCHMARK_CAPTURE(Write, SettingJson, vyncli::OutputFormat::Json, EnumSetting)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
