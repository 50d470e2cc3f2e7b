// Enumerating the setting classes over a growing VLAN inventory on the real
// agent: the time per instance must stay flat as the inventory grows (up to
// the 4094 VLANs one parent holds; the dispatcher's benchmark goes further).
#include "ProviderHarness.h"

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The provider and the agent, with VLANs added as the benchmarks need them.
class Inventory
{
public:
    // The constructor runs on the first call and starts the provider, so even a single benchmark
    // picked by a filter gets a complete setup. If it throws, the static stays uninitialised and
    // the next call tries again. The object is never deleted, so the host is not torn down at
    // exit.
    static Inventory& Get()
    {
        static Inventory* inventory = new Inventory();
        return *inventory;
    }

    CVynDispatcher& Host() { return m_host; }

    // At least `count` VLANs of the benchmark's own on the first VLAN service.
    void Ensure(int count)
    {
        // The inventory never shrinks. A smaller size asked for after a larger one is measured
        // with the larger number of VLANs, which is why the order of registration in main matters.
        if (count <= m_created)
            return;
        // Only the missing numbers are requested, as one range for one method call: with 100 VLANs
        // present and 1000 wanted the text is "101-1000", and on a fresh inventory wanting 100 it
        // is "1-100".
        const std::wstring numbers = std::to_wstring(m_created + 1) + L"-" + std::to_wstring(count);
        CWomClassObject in = vyntest::InParams(m_host, L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                                               {{L"VLANNumbers", numbers}});
        VynRequestResult r = m_host.ExecMethod(m_service.c_str(), L"CreateMultipleVLANs", &in);
        if (!r.Succeeded())
            throw std::runtime_error("cannot create VLANs: " + VynToUtf8(r.errorText));
        // Reached only after a successful call, so a failure leaves the count as it was and the
        // next attempt asks for the same range.
        m_created = count;
    }

private:
    Inventory()
    {
        const std::string state = vyntest::TempDir() + "/bench-settings-state.json";
        // The trace level, the agent module and the state file are put into the registry before
        // the provider module is loaded, so they are in place when the loaded code looks for them.
        vyntest::WriteRegistry(vyntest::TraceKey(VYN_BENCH_TRACE_LEVEL) +
                               vyntest::AgentKey(vyntest::RealAgentModuleBase(), state));
        // The schema comes first, and the provider is not tried if the schema fails to load.
        if (FAILED(m_host.LoadSchema(vyntest::SchemaPath())) ||
            FAILED(m_host.LoadProvider(vyntest::ProviderModulePath())))
            throw std::runtime_error("cannot load the provider");
        VynRequestResult services = m_host.EnumerateInstances(L"Ruva_802dot1QVLANService");
        if (!services.Succeeded() || services.instances.empty())
            throw std::runtime_error("no VLAN service");
        // The first service found receives all the VLANs. Its relative path is kept because Ensure
        // calls the method on it each time the inventory grows.
        m_service = VynGetRelPath(services.instances.front());
        // Start from the benchmark's own VLANs only.
        VynRequestResult vlans = m_host.EnumerateInstances(L"Ruva_VLAN");
        // The enumeration has ended and its instances are held in vlans, so deleting does not
        // disturb the list being walked. m_created is still 0 here, in step with an emptied
        // inventory, and Ensure begins at number 1.
        for (const CWomClassObject& vlan : vlans.instances)
            m_host.DeleteInstance(VynGetRelPath(vlan).c_str());
    }

    CVynDispatcher m_host;
    std::wstring m_service;
    // Both the number of VLANs made by Ensure and the highest VLAN number in use, since numbers
    // are handed out from 1 without gaps.
    int m_created = 0;
};

// Collects each enumeration into a result before counting it. The time per instance is based on
// the instances returned and not on the VLAN argument, because a VLAN may have several settings of
// one class.
void EnumerateClass(benchmark::State& state, const wchar_t* className)
{
    Inventory& inventory = Inventory::Get();
    inventory.Ensure(static_cast<int>(state.range(0)));
    size_t instances = 0;
    for (auto _ : state)
    {
        VynRequestResult r = inventory.Host().EnumerateInstances(className);
        if (!r.Succeeded())
        {
            state.SkipWithError("enumeration failed");
            return;
        }
        instances = r.instances.size();
        benchmark::DoNotOptimize(r.instances.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instances));
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * instances),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The streaming form, as vyncim and the server take instances: each handed
// to a callback and dropped.
void StreamClass(benchmark::State& state, const wchar_t* className)
{
    Inventory& inventory = Inventory::Get();
    inventory.Ensure(static_cast<int>(state.range(0)));
    size_t instances = 0;
    // The callback counts through a reference to the local, so the counter has to outlive every
    // enumeration that uses it. It looks at the object without moving from it, and nothing is
    // kept.
    const VynInstanceCallback count = [&instances](CWomClassObject&& o)
    {
        benchmark::DoNotOptimize(o.Data());
        ++instances;
        return true;
    };
    // Holds the count of the last complete pass, while instances is set back to 0 at the start of
    // each one. Without that reset the count would add up over the passes, and multiplying by the
    // iterations would count instances repeatedly.
    size_t perPass = 0;
    for (auto _ : state)
    {
        instances = 0;
        VynRequestResult r = inventory.Host().EnumerateInstances(className, count);
        if (!r.Succeeded())
        {
            state.SkipWithError("enumeration failed");
            return;
        }
        perPass = instances;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perPass));
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * perPass),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The common properties of a setting instance, put by name and through
// handles found once: what the class objects cost a provider per instance.
constexpr const wchar_t* kCommonTexts[] = {L"VLANID",      L"VLANName",    L"ParentName",      L"ParentType",
                                           L"ParentId",    L"Caption",     L"RegistryKeyword", L"Name",
                                           L"Description", L"DisplayName", L"MiniHelp"};
constexpr const wchar_t* kCommonNumbers[] = {L"ExposeLevel", L"GroupId", L"DetailId"};

// Prepares the caller's context with the provider's schema and creates the class in it. The class
// object is given the address of that context, so callers declare the context first and it is
// destroyed last.
CWomClassObject SettingClass(CWomContext& context)
{
    context.SetSchema(Inventory::Get().Host().GetSchema());
    CWomClassObject classObject(&context);
    CComBSTR name(L"Ruva_VlanSettingInt");
    if (FAILED(classObject.CreateClass(name)))
        throw std::runtime_error("no setting class");
    return classObject;
}

// Each pass spawns one instance and makes 16 puts, 11 texts, 3 numbers and 2 booleans, each of
// which names its property by string.
void PutCommonByName(benchmark::State& state)
{
    CWomContext context;
    CWomClassObject classObject = SettingClass(context);
    const std::wstring text = L"Maximum transmission unit of the VLAN";
    for (auto _ : state)
    {
        CWomClassObject instance(&context);
        classObject.SpawnInstanceFromClass(instance);
        for (const wchar_t* name : kCommonTexts)
            instance.SetProperty(name, text.c_str());
        for (const wchar_t* name : kCommonNumbers)
            instance.SetPropertyUint32(name, 1);
        instance.SetPropertyBool(L"Writable", true);
        instance.SetPropertyBool(L"Grouped", true);
        benchmark::DoNotOptimize(instance.Data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Makes the same 16 puts as PutCommonByName, but finds the properties before the loop, so the
// lookups are left out of the time. The handles come from the class object that every instance is
// spawned from.
void PutCommonByHandle(benchmark::State& state)
{
    CWomContext context;
    CWomClassObject classObject = SettingClass(context);
    const std::wstring text = L"Maximum transmission unit of the VLAN";
    const auto handle = [&](const wchar_t* name)
    {
        CWomPropertyHandle h;
        classObject.GetPropertyHandle(name, h);
        return h;
    };
    std::vector<CWomPropertyHandle> texts, numbers;
    for (const wchar_t* name : kCommonTexts)
        texts.push_back(handle(name));
    for (const wchar_t* name : kCommonNumbers)
        numbers.push_back(handle(name));
    const CWomPropertyHandle writable = handle(L"Writable"), grouped = handle(L"Grouped");
    for (auto _ : state)
    {
        CWomClassObject instance(&context);
        classObject.SpawnInstanceFromClass(instance);
        for (const CWomPropertyHandle& h : texts)
            instance.SetProperty(h, text);
        // Numbers go through the 64-bit setter here and through the 32-bit one in PutCommonByName,
        // so the two benchmarks differ in that call as well as in the lookup.
        for (const CWomPropertyHandle& h : numbers)
            instance.SetPropertyUint64(h, 1);
        instance.SetPropertyBool(writable, true);
        instance.SetPropertyBool(grouped, true);
        benchmark::DoNotOptimize(instance.Data());
    }
    // One instance is one item, so the rate reads as instances filled per second and not as
    // properties.
    state.SetItemsProcessed(state.iterations());
}

// The entries are string literals, which last as long as the program. The benchmarks are
// registered with these bare pointers and use them only later, when they run.
const wchar_t* const kClasses[] = {
    L"Ruva_VlanSettingEnum",        L"Ruva_VlanSettingInt",         L"Ruva_VlanSettingSlider",
    L"Ruva_VlanSettingString",      L"Ruva_VlanSettingMultiString", L"Ruva_VlanSettingMultiSelection",
    L"Ruva_VlanToVlanSettingAssoc",
};

} // namespace

int main(int argc, char** argv)
{
    // Registered size by size, every class at one size before the next: the
    // inventory only grows.
    for (int vlans : {100, 1000, 4094})
    {
        for (const wchar_t* className : kClasses)
        {
            // The size is added by the library from Arg, so level 3 and 100 VLANs show as
            // "Enumerate/Ruva_VlanSettingInt/trace3/100".
            const std::string name =
                "Enumerate/" + VynToUtf8(className) + "/trace" + std::to_string(VYN_BENCH_TRACE_LEVEL);
            benchmark::RegisterBenchmark(name.c_str(), EnumerateClass, className)
                ->Arg(vlans)
                ->Unit(benchmark::kMillisecond);
            const std::string streamed =
                "Stream/" + VynToUtf8(className) + "/trace" + std::to_string(VYN_BENCH_TRACE_LEVEL);
            // Registered right after the collected form with the same class and size, so both run
            // over the same inventory and their times can be compared directly.
            benchmark::RegisterBenchmark(streamed.c_str(), StreamClass, className)
                ->Arg(vlans)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // These two take no size and fill instances in memory, so the number of VLANs present has no
    // part in the work they time.
    benchmark::RegisterBenchmark("PutCommon/ByName", PutCommonByName);
    benchmark::RegisterBenchmark("PutCommon/ByHandle", PutCommonByHandle);
    // Initialize removes the options it recognises from argv. Anything left is reported and ends
    // the program with 1 before a benchmark has run, and so before the provider is started.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
