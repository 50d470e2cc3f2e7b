// The in-process dispatcher enumeration of the VLAN classes on the provider
// module and the real agent, streamed (each instance handed to a callback and
// dropped): the time per instance at 100, 1000, 4094 and 30,000 VLANs. The
// VLANs are spread over eight parents of a state file written here.
#include "ProviderHarness.h"

#include <platform/vyntext.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

constexpr int kParents = 8;
constexpr int kNumbers = 4094; // per parent

std::wstring ParentId(int p)
{
    return L"eth" + std::to_wstring(p);
}

// Eight adapters and no VLANs, in the state file's JSON form; written before
// the agent first reads it.
void WriteParents(const std::string& path)
{
    std::ofstream out(path, std::ios::trunc);
    out << "{\"version\": 1, \"parents\": [";
    for (int p = 0; p < kParents; ++p)
        out << (p ? ", " : "") << "{\"id\": \"eth" << p << "\", \"name\": \"Adapter #" << p + 1
            << "\", \"type\": 0, \"supportsVlans\": true, \"linkUp\": true}";
    out << "], \"vlans\": []}\n";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

class Inventory
{
public:
    Inventory()
    {
        const std::string state = "bench-dispatch-state.json";
        WriteParents(vyntest::TempDir() + "/" + state);
        m_provider = std::make_unique<vyntest::RealProvider>(0, state);
    }
    CVynDispatcher& Dispatcher() { return m_provider->Dispatcher(); }

    // VLANs 0 to count-1: parent i / 4094, number i % 4094 + 1; one bulk
    // create per parent.
    void Grow(int count)
    {
        while (m_created < count)
        {
            const int parent = m_created / kNumbers;
            const int first = m_created % kNumbers + 1;
            const int last = std::min(count - parent * kNumbers, kNumbers);
            const std::wstring numbers = std::to_wstring(first) + L"-" + std::to_wstring(last);
            const CWomClassObject in = vyntest::InParams(Dispatcher(), L"Ruva_802dot1QVLANService",
                                                         L"CreateMultipleVLANs", {{L"VLANNumbers", numbers}});
            const VynRequestResult r = Dispatcher().ExecMethod(vyntest::ServicePath(ParentId(parent)).c_str(),
                                                               L"CreateMultipleVLANs", &in);
            if (!r.Succeeded())
                throw std::runtime_error("cannot create VLANs: " + VynToUtf8(r.errorText));
            m_created = parent * kNumbers + last;
        }
    }

private:
    std::unique_ptr<vyntest::RealProvider> m_provider;
    int m_created = 0;
};

Inventory& TheInventory()
{
    static Inventory* inventory = new Inventory; // lives to the end, as the provider does
    return *inventory;
}

void Enumerate(benchmark::State& state, const wchar_t* className)
{
    Inventory& inventory = TheInventory();
    inventory.Grow(static_cast<int>(state.range(0)));
    std::size_t instances = 0;
    const VynInstanceCallback drop = [&instances](CWomClassObject&& o)
    {
        benchmark::DoNotOptimize(o.Data());
        ++instances;
        return true;
    };
    std::size_t perRun = 0;
    for (auto _ : state)
    {
        instances = 0;
        VynRequestResult r = inventory.Dispatcher().EnumerateInstances(className, drop);
        if (!r.Succeeded())
        {
            state.SkipWithError("enumeration failed");
            return;
        }
        perRun = instances;
    }
    state.counters["instances"] = static_cast<double>(perRun);
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations() * perRun),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perRun));
}

} // namespace

int main(int argc, char** argv)
{
    // Size by size: the inventory only grows.
    for (int vlans : {100, 1000, 4094, 30000})
        for (const wchar_t* className : {L"Ruva_VLAN", L"Ruva_VlanSettingInt"})
            benchmark::RegisterBenchmark(("StreamedEnumerate/" + VynToUtf8(className)).c_str(), Enumerate,
                                         className)
                ->Arg(vlans)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
