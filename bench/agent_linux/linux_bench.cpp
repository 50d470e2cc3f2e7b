// The Linux backend on a real kernel (run it in the VM: the target
// bench_agent_linux_vm), each beside iproute2 doing the same:
//   enumerating 4094 VLANs through the dispatcher / ip -d -j link show type vlan
//   CreateMultipleVLANs "1-4094" / ip -batch with 4094 "link add" lines, the
//   links left down as ip makes them, and made up as the backend makes them
//   over a parent that is up (bringing a link up is most of the kernel's work)
//   removing 4094: one DeleteInstance each / ip -batch of "link del" lines /
//   the backend's batch delete (one kernel group delete)
//   restoring 4094 recorded VLANs with vyn2-restore / ip -batch making the
//   same: up (as the backend makes them over a parent that is up), and down
//   one setting change through the backend on a parent with 10 and with
//   4094 VLANs, recorded and not (the change reads only the records it
//   touches, so recording adds the same at both)
// and at the end the ratio of each to its iproute2 counterpart, both timed
// in this run (the machine's load cancels out).
#include "LinuxBackend.h"
#include "ProviderHarness.h"
#include "VlanRecordStore.h"
#include "VynNetlink.h"

#include "IpLink.h"

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace
{
// VYN_BENCH_VLANS makes a smaller run (1 to 4094).
const int kCount = []
{
    const char* v = std::getenv("VYN_BENCH_VLANS");
    const int n = v ? std::atoi(v) : 0;
    return n >= 1 && n <= 4094 ? n : 4094;
}();
const char* const kParent = "lbp0";
// Fixed, as a NIC's permanent MAC is: the records name the parent by it.
const char* const kParentMac = "02:00:00:00:0b:01";

class Env
{
public:
    static Env& Get()
    {
        static Env env;
        return env;
    }
    CVynDispatcher& Host() { return m_host; }
    const std::wstring& Service() const { return m_service; }

    // The parent again, with no VLANs (deleting the parent takes its VLANs
    // in one kernel batch).
    void Clear()
    {
        vyn_vm::Run(std::string("ip link del ") + kParent);
        vyn_vm::Must(std::string("ip link add ") + kParent + " address " + kParentMac + " type dummy");
        vyn_vm::Must(std::string("ip link set ") + kParent + " up");
    }
    int VlanCount() { return static_cast<int>(vyn_vm::Links("type vlan").size()); }
    void EnsureVlans()
    {
        if (VlanCount() == kCount)
            return;
        Clear();
        vyn_vm::Must("ip -batch " + BatchFile("add"));
    }
    // A file of 4094 ip commands ("add", "add up" or "del").
    std::string BatchFile(const std::string& verb)
    {
        const std::string path = vyntest::TempDir() + "/" + (verb == "add up" ? "addup" : verb) + ".batch";
        std::ofstream out(path);
        for (int id = 1; id <= kCount; ++id)
        {
            const std::string name = std::string(kParent) + "." + std::to_string(id);
            if (verb != "del")
                out << "link add link " << kParent << " name " << name << (verb == "add up" ? " up" : "")
                    << " type vlan id " << id << "\n";
            else
                out << "link del " << name << "\n";
        }
        return path;
    }

private:
    Env()
    {
        Clear();
        vyntest::WriteRegistry(
            vyntest::TraceKey() +
            vyntest::RegKey("SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore",
                            {{"InstalledDir", vyntest::RealAgentModuleBase(), std::nullopt},
                             {"Backend", "linux", std::nullopt},
                             {"ParentKinds", "dummy", std::nullopt}}));
        if (FAILED(m_host.LoadSchema(vyntest::SchemaPath())) ||
            FAILED(m_host.LoadProvider(vyntest::ProviderModulePath())))
            throw std::runtime_error("cannot load the provider: " + VynToUtf8(m_host.GetLastError()));
        m_service = vyntest::ServicePath(VynFromUtf8(kParent));
    }
    CVynDispatcher m_host;
    std::wstring m_service;
};

void EnumerateDispatcher(benchmark::State& state)
{
    Env& env = Env::Get();
    env.EnsureVlans();
    for (auto _ : state)
    {
        VynRequestResult r = env.Host().EnumerateInstances(L"Ruva_VLAN");
        if (r.instances.size() != static_cast<size_t>(kCount))
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(EnumerateDispatcher)->Unit(benchmark::kMillisecond);

void EnumerateIp(benchmark::State& state)
{
    Env& env = Env::Get();
    env.EnsureVlans();
    for (auto _ : state)
    {
        nlohmann::json all = vyn_vm::Links("type vlan");
        if (all.size() != static_cast<size_t>(kCount))
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(EnumerateIp)->Unit(benchmark::kMillisecond);

void CreateDispatcher(benchmark::State& state)
{
    Env& env = Env::Get();
    for (auto _ : state)
    {
        state.PauseTiming();
        env.Clear();
        CWomClassObject in =
            vyntest::InParams(env.Host(), L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                              {{L"VLANNumbers", L"1-" + std::to_wstring(kCount)}});
        state.ResumeTiming();
        VynRequestResult r = env.Host().ExecMethod(env.Service().c_str(), L"CreateMultipleVLANs", &in);
        if (!r.Succeeded())
            state.SkipWithError("CreateMultipleVLANs failed");
    }
}
BENCHMARK(CreateDispatcher)->Unit(benchmark::kMillisecond)->Iterations(3);

void CreateIpBatch(benchmark::State& state)
{
    Env& env = Env::Get();
    const std::string batch = env.BatchFile("add");
    for (auto _ : state)
    {
        state.PauseTiming();
        env.Clear();
        state.ResumeTiming();
        vyn_vm::Must("ip -batch " + batch);
    }
}
BENCHMARK(CreateIpBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

void CreateIpBatchUp(benchmark::State& state)
{
    Env& env = Env::Get();
    const std::string batch = env.BatchFile("add up");
    for (auto _ : state)
    {
        state.PauseTiming();
        env.Clear();
        state.ResumeTiming();
        vyn_vm::Must("ip -batch " + batch);
    }
}
BENCHMARK(CreateIpBatchUp)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rtnetlink layer alone, with the requests the backend sends (links up,
// with their MTU and queue length): where the dispatcher's create spends its time.
void CreateNetlink(benchmark::State& state)
{
    Env& env = Env::Get();
    vynlinux::Error e;
    auto nl = vynlinux::Netlink::Open(e);
    for (auto _ : state)
    {
        state.PauseTiming();
        env.Clear();
        const int parent = nl->Read([](const vynlinux::TableView& t) { return t.Find(kParent)->index; });
        std::vector<vynlinux::VlanCreate> creates;
        for (int id = 1; id <= kCount; ++id)
        {
            vynlinux::VlanCreate s;
            s.name = std::string(kParent) + "." + std::to_string(id);
            s.parent = parent;
            s.id = static_cast<std::uint16_t>(id);
            s.up = true;
            s.mtu = 1500;
            s.txqlen = 1000;
            creates.push_back(std::move(s));
        }
        std::vector<int> made;
        state.ResumeTiming();
        if (!nl->CreateVlans(creates, made).ok())
            state.SkipWithError("CreateVlans failed");
    }
}
BENCHMARK(CreateNetlink)->Unit(benchmark::kMillisecond)->Iterations(3);

void RemoveDispatcher(benchmark::State& state)
{
    Env& env = Env::Get();
    for (auto _ : state)
    {
        state.PauseTiming();
        env.EnsureVlans();
        std::vector<std::wstring> paths;
        for (const CWomClassObject& v : env.Host().EnumerateInstances(L"Ruva_VLAN").instances)
            paths.push_back(VynGetRelPath(v));
        state.ResumeTiming();
        for (const std::wstring& p : paths)
            if (!env.Host().DeleteInstance(p.c_str()).Succeeded())
                state.SkipWithError("DeleteInstance failed");
    }
}
BENCHMARK(RemoveDispatcher)->Unit(benchmark::kMillisecond)->Iterations(1);

void RemoveIpBatch(benchmark::State& state)
{
    Env& env = Env::Get();
    const std::string batch = env.BatchFile("del");
    for (auto _ : state)
    {
        state.PauseTiming();
        env.EnsureVlans();
        state.ResumeTiming();
        vyn_vm::Must("ip -batch " + batch);
    }
}
BENCHMARK(RemoveIpBatch)->Unit(benchmark::kMillisecond)->Iterations(1);

void RemoveBackendBatch(benchmark::State& state)
{
    Env& env = Env::Get();
    vynlinux::Error e;
    auto nl = vynlinux::Netlink::Open(e);
    for (auto _ : state)
    {
        state.PauseTiming();
        env.EnsureVlans();
        std::vector<int> indexes = nl->Read(
            [](const vynlinux::TableView& t)
            {
                std::vector<int> out;
                for (const auto& [index, link] : t.links)
                    if (link.vlan)
                        out.push_back(index);
                return out;
            });
        state.ResumeTiming();
        if (!nl->Delete(indexes).ok())
            state.SkipWithError("batch delete failed");
    }
}
BENCHMARK(RemoveBackendBatch)->Unit(benchmark::kMillisecond)->Iterations(3);
// The store vyn2-restore reads: kCount VLANs on the parent, up or down, each
// with its own index (beyond the ones the kernel hands out here).
std::string RecordFile(bool up)
{
    static std::map<bool, std::string> made;
    if (made.count(up) != 0)
        return made[up];
    {
        const std::string file = vyntest::TempDir() + (up ? "/restore-up.db" : "/restore-down.db");
        std::string why;
        auto store = vlancore::VlanRecordStore::Open(file, true, why);
        if (!store)
            throw std::runtime_error("cannot make " + file + ": " + why);
        std::vector<vlancore::VlanRecord> records;
        for (int id = 1; id <= kCount; ++id)
        {
            vlancore::VlanRecord r;
            r.ifindex = 100000 + id;
            r.parentId = kParentMac;
            r.parentName = kParent;
            r.vlanId = static_cast<std::uint16_t>(id);
            r.name = std::string(kParent) + "." + std::to_string(id);
            r.mtu = 1500;
            r.txqlen = 1000;
            r.flags = vynlinux::kFlagReorderHdr;
            r.up = up;
            r.mac = kParentMac;
            records.push_back(std::move(r));
        }
        if (store->Write(records, {}, why) != SQLITE_OK)
            throw std::runtime_error("cannot write " + file + ": " + why);
        made[up] = file;
    }
    return made[up];
}

void RestoreRecords(benchmark::State& state, bool up)
{
    Env& env = Env::Get();
    const char* restore = std::getenv("VYN_RESTORE");
    if (restore == nullptr)
    {
        state.SkipWithError("VYN_RESTORE names vyn2-restore");
        return;
    }
    const std::string command = std::string(restore) + " --wait 0 --file " + RecordFile(up);
    for (auto _ : state)
    {
        state.PauseTiming();
        env.Clear();
        state.ResumeTiming();
        vyn_vm::Must(command);
        state.PauseTiming();
        if (env.VlanCount() != kCount)
            state.SkipWithError("the restore made another number of VLANs");
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(RestoreRecords, up, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RestoreRecords, down, false)->Unit(benchmark::kMillisecond)->Iterations(3);

void ChangeWithRecords(benchmark::State& state)
{
    Env& env = Env::Get();
    const int count = static_cast<int>(state.range(0));
    env.Clear();
    const std::string file = vyntest::TempDir() + "/change-" + std::to_string(count) + ".db";
    std::remove(file.c_str());
    vlancore::LinuxBackendConfig config;
    config.parentKinds = {"dummy"};
    if (state.range(1) != 0)
        config.recordFile = file; // else no records: what the rest of a change costs
    CResult opened;
    auto backend = vlancore::LinuxBackend::Open(config, opened);
    std::wstring key;
    auto made = backend->Update(
        [&](vlancore::Inventory& inv)
        {
            for (int id = 1; id <= count; ++id)
            {
                vlancore::Vlan v;
                v.key = backend->NewKey(inv);
                if (id == 1)
                    key = v.key;
                v.parentId = VynFromUtf8(kParent);
                v.number = static_cast<std::uint32_t>(id);
                v.name = VynFromUtf8(std::string(kParent) + "." + std::to_string(id));
                inv.AddVlan(v);
            }
            return vlancore::Ok();
        });
    if (made.ulErrCode != 0)
    {
        state.SkipWithError("making the VLANs failed");
        return;
    }
    vlancore::ChangeScope scope;
    scope.vlanKey = key;
    int k = 0;
    for (auto _ : state)
    {
        const vlancore::SettingValue alias = L"alias" + std::to_wstring(++k);
        const CResult r = backend->UpdateScoped(scope,
                                                [&](vlancore::Inventory& inv)
                                                {
                                                    inv.SetSetting(key, vlancore::kSetAlias, &alias);
                                                    return vlancore::Ok();
                                                });
        if (r.ulErrCode != 0)
            state.SkipWithError("the change failed");
    }
}
BENCHMARK(ChangeWithRecords)
    ->Args({10, 1})
    ->Args({4094, 1})
    ->Args({10, 0})
    ->Args({4094, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The console's table, then "ratio A / B" for each pair that both ran.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_realMs[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {
            {"EnumerateDispatcher", "EnumerateIp"},
            {"CreateDispatcher/iterations:3", "CreateIpBatch/iterations:3"},
            {"CreateDispatcher/iterations:3", "CreateIpBatchUp/iterations:3"},
            {"CreateNetlink/iterations:3", "CreateIpBatch/iterations:3"},
            {"CreateNetlink/iterations:3", "CreateIpBatchUp/iterations:3"},
            {"RemoveDispatcher/iterations:1", "RemoveIpBatch/iterations:1"},
            {"RemoveBackendBatch/iterations:3", "RemoveIpBatch/iterations:1"},
            {"RestoreRecords/up/iterations:3", "CreateIpBatchUp/iterations:3"},
            {"RestoreRecords/down/iterations:3", "CreateIpBatch/iterations:3"},
            {"ChangeWithRecords/4094/1/iterations:50", "ChangeWithRecords/10/1/iterations:50"},
            {"ChangeWithRecords/4094/0/iterations:50", "ChangeWithRecords/10/0/iterations:50"},
        };
        for (const auto& [ours, ip] : pairs)
        {
            auto a = m_realMs.find(ours), b = m_realMs.find(ip);
            if (a != m_realMs.end() && b != m_realMs.end() && b->second > 0)
                std::printf("ratio %s / %s: %.2f (%d VLANs)\n", ours, ip, a->second / b->second, kCount);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> m_realMs;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
