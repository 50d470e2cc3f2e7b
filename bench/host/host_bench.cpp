// Parsing a typical path and query, matching instances, and a dispatcher
// enumeration of many instances.
#include <Common/VynDebug.h>
#include <host/VynDispatcher.h>

#include <benchmark/benchmark.h>

// Measures the host layer from its small parts up to whole requests: path and query text, one
// instance against a parsed query, then a dispatcher with a manager behind it. Schema() loads one
// schema for the process and hands it both to the bare context and to each dispatcher. ManyVlans
// makes its instances in memory, so the dispatcher figures include building them but no real
// provider. The same manager serves the collected, streamed and filtered forms, which makes their
// times comparable.
VYN_DEFINE_DEBUG();

namespace
{
const wchar_t kPath[] =
    L"\\\\HOST\\root\\vyn2:Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"{4A2C-11-VLAN-0042}\","
    L"SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"HOST\"";
// The path sits in single quotes, so its own double quotes need no escaping inside the query.
// Unlike kPath it starts at the class name, with no host or namespace.
const wchar_t kQuery[] = L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = "
                         L"'Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"{4A2C-11-VLAN-0042}\","
                         L"SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"HOST\"'";

std::shared_ptr<const CVynWmiSchema> Schema()
{
    // The lambda runs once, on the first call, and later calls copy the shared pointer. The
    // callers do this before their timed loops, so loading the file is not measured.
    static auto schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        s->LoadFile(VYN_BENCH_SCHEMA_PATH);
        return std::shared_ptr<const CVynWmiSchema>(s);
    }();
    return schema;
}

void BM_ParsePath(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The parsed path is a local of the loop body, so each pass pays for parsing, reading the
        // id and releasing the result.
        CVynWmiAutoParsedObjectPath p(kPath);
        benchmark::DoNotOptimize(CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&p));
    }
}
BENCHMARK(BM_ParsePath);

void BM_MakeVlanPath(benchmark::State& state)
{
    // The same BSTR is passed in again on each pass, so whatever the call does with the earlier
    // value is part of the time.
    CComBSTR path;
    for (auto _ : state)
    {
        CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(0, L"{4A2C-11-VLAN-0042}", path);
        benchmark::DoNotOptimize(path.m_str);
    }
}
BENCHMARK(BM_MakeVlanPath);

void BM_ParseQuery(benchmark::State& state)
{
    for (auto _ : state)
    {
        CWomWQLParser q(kQuery);
        benchmark::DoNotOptimize(q.GetAttributeRestriction(L"Element"));
    }
}
BENCHMARK(BM_ParseQuery);

void BM_MatchInstance(benchmark::State& state)
{
    CWomContext ctx;
    // The schema goes into the context before CreateClass, which is given nothing but a class name
    // to work from.
    ctx.SetSchema(Schema());
    CWomClassObject cls(&ctx), inst(&ctx);
    CComBSTR name(L"Ruva_VLAN");
    cls.CreateClass(name);
    cls.SpawnInstanceFromClass(inst);
    inst.SetProperty(L"VLANName", L"Blue Net");
    inst.SetPropertyUint32(L"VLANNumber", 42);
    // 42 > 10 holds, so the AND cannot be settled by the number alone and the LIKE test has to be
    // evaluated too. Its pattern is in lower case while the value is "Blue Net".
    CWomWQLParser q(L"SELECT * FROM Ruva_VLAN WHERE VLANNumber > 10 AND VLANName LIKE 'blue%'");
    for (auto _ : state)
        benchmark::DoNotOptimize(q.Matches(inst));
}
BENCHMARK(BM_MatchInstance);

// A manager that builds n full VLAN instances per enumeration.
class ManyVlans : public CWomClassManagerRoot
{
public:
    explicit ManyVlans(int n) : m_n(n) {}
    const wchar_t* GetClassName() override { return L"Ruva_VLAN"; }
    // The benchmarks here only enumerate and query the class, so a lookup of one object answers
    // "not found" and leaves the sink alone.
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath*, CWomContext*, CComPtr<IWbemObjectSink>) override
    {
        return WBEM_E_NOT_FOUND;
    }
    // The class object and the host name are made once per enumeration. Each instance is then
    // spawned from the class, filled and passed to the sink before the next one is built, so this
    // method holds one instance at a time whatever m_n is.
    HRESULT CreateInstanceEnumAsync(CWomContext* ctx, CComPtr<IWbemObjectSink> sink) override
    {
        CWomClassObject cls(ctx);
        CComBSTR name(GetClassName());
        cls.CreateClass(name);
        const CVynString host = VynWmiGetComputerName();
        for (int i = 0; i < m_n; ++i)
        {
            CWomClassObject inst(ctx);
            cls.SpawnInstanceFromClass(inst);
            const std::wstring key = L"vlan-" + std::to_wstring(i);
            inst.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
            inst.SetProperty(L"SystemName", host);
            inst.SetProperty(L"CreationClassName", L"Ruva_VLAN");
            inst.SetProperty(L"Name", key.c_str());
            inst.SetProperty(L"VLANName", key.c_str());
            inst.SetProperty(L"Description", L"bench");
            inst.SetProperty(L"Caption", key.c_str());
            // Numbers start at 1 while keys start at 0: the first instance is "vlan-0" with number
            // 1, the last has number m_n. The query benchmark's WHERE clause depends on this
            // range.
            inst.SetPropertyUint32(L"VLANNumber", static_cast<std::uint32_t>(i + 1));
            inst.SetProperty(L"VLANID", std::to_wstring(i + 1).c_str());
            inst.SetPropertyUint16(L"ParentType", 0);
            inst.SetPropertyUint16(L"StatusInfo", 3);
            inst.Indicate(sink);
        }
        return S_OK;
    }

private:
    int m_n;
};

void BM_EnumerateThroughDispatcher(benchmark::State& state)
{
    CVynDispatcher d;
    d.SetSchema(Schema());
    d.RegisterManager(L"Ruva_VLAN", new ManyVlans(static_cast<int>(state.range(0))));
    for (auto _ : state)
    {
        // The result holds all the instances and is destroyed at the end of the pass, so releasing
        // them is timed along with building them.
        VynRequestResult r = d.EnumerateInstances(L"Ruva_VLAN");
        benchmark::DoNotOptimize(r.instances.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnumerateThroughDispatcher)->Arg(100)->Arg(1000)->Arg(4094)->Arg(30000);

// The streaming form: each instance handed to a callback and dropped, as
// vyncim and the server take them. The host's own cost per instance.
void BM_StreamThroughDispatcher(benchmark::State& state)
{
    CVynDispatcher d;
    d.SetSchema(Schema());
    d.RegisterManager(L"Ruva_VLAN", new ManyVlans(static_cast<int>(state.range(0))));
    const VynInstanceCallback drop = [](CWomClassObject&& o)
    {
        benchmark::DoNotOptimize(o.Data());
        return true;
    };
    for (auto _ : state)
    {
        VynRequestResult r = d.EnumerateInstances(L"Ruva_VLAN", drop);
        benchmark::DoNotOptimize(r.hr);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // A rate divides the count by the elapsed time, and the invert flag turns it into seconds per
    // instance: 1000 instances in 2 ms show as 2 microseconds.
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamThroughDispatcher)->Arg(100)->Arg(1000)->Arg(4094)->Arg(30000);

void BM_QueryThroughDispatcher(benchmark::State& state)
{
    CVynDispatcher d;
    d.SetSchema(Schema());
    d.RegisterManager(L"Ruva_VLAN", new ManyVlans(static_cast<int>(state.range(0))));
    for (auto _ : state)
    {
        // With 4094 instances the numbers 2000 to 4094 satisfy the condition, which is 2095 of
        // them.
        VynRequestResult r = d.ExecQuery(L"SELECT Name, VLANNumber FROM Ruva_VLAN WHERE VLANNumber >= 2000");
        benchmark::DoNotOptimize(r.instances.data());
    }
    // Items are the instances the manager produces, 4094 a pass, and not the smaller number that
    // the query selects.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryThroughDispatcher)->Arg(4094);
} // namespace

BENCHMARK_MAIN();
