#pragma once
// Which backend the agent uses and where the state backend keeps its file,
// from the registry key SOFTWARE\ZUBARO\Network_Services\VYN2\Agents\VlanCore
// under HKEY_LOCAL_MACHINE:
//   "Backend"    a row of Backends(), in any letter case: "state" (default) or
//                "linux" (when built with VYN_LINUX_BACKEND)
//   "ParentKinds" for "linux": the link kinds that carry VLANs, comma separated
//                ("physical, bond" by default; tests add "dummy", "veth")
//   "StateFile"  the state database; by default /var/lib/vyn2/vlans.db for root
//                and $XDG_STATE_HOME/vyn2/vlans.db (~/.local/state/...) for
//                everybody else. A name ending in ".json" (an earlier
//                version's file) names the ".db" beside it (StateBackend.h).
//   "BusyTimeout" milliseconds a change waits for another process's change
//                (default 10000), then fails with "state store busy"
//   "AdminGroup" a group that may read the store: its files are then 0640
//                and in that group (default: none, 0600)
#include "VlanBackend.h"

#include <agent/VynVlanAgentIntf.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace vlancore
{

constexpr const wchar_t* kAgentKey = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore";

constexpr std::uint32_t kDefaultBusyTimeoutMs = 10000;

struct AgentConfig
{
    std::string backend = "state";
    std::string stateFile;
    std::wstring parentKinds; // "ParentKinds", for the linux backend: "physical, bond" by default
    std::uint32_t busyTimeoutMs = kDefaultBusyTimeoutMs;
    std::string adminGroup; // empty: none
    bool operator<(const AgentConfig& other) const
    {
        return std::tie(backend, stateFile, parentKinds, busyTimeoutMs, adminGroup) <
               std::tie(other.backend, other.stateFile, other.parentKinds, other.busyTimeoutMs,
                        other.adminGroup);
    }
};

// For root, the system-wide file; else the user's XDG state directory.
std::string DefaultStateFile(bool forRoot);
std::string DefaultStateFile(); // for the effective user
AgentConfig ReadAgentConfig();

// Makes the backend; null with `why` when it cannot.
using BackendFactory = std::unique_ptr<IVlanBackend> (*)(const AgentConfig& config, std::string& why);

// One row per backend; a new backend is one row here and its own files.
struct BackendRow
{
    const char* name;    // the "Backend" value (any letter case), and IVlanBackend::Kind
    BackendFactory make; // null: left out of this build
    const char* needs;   // what building it takes, for the trace when it was left out
};

std::span<const BackendRow> Backends();
// The row of `name` in any letter case; null when there is none.
const BackendRow* FindBackend(std::wstring_view name);

// The backend the configuration names; null with `why` when it names none
// this build has.
std::unique_ptr<IVlanBackend> MakeBackend(const AgentConfig& config, std::string& why);

// The Linux backend's module (libVlanCoreLinux.so, beside the agent's) and
// its one export, which makes the backend: null with `why` when it cannot.
constexpr const char* kLinuxModule = "libVlanCoreLinux.so";
constexpr const char* kLinuxEntry = "VynOpenLinuxBackend";
struct LinuxModuleRequest
{
    std::wstring parentKinds;                     // AgentConfig::parentKinds
    std::function<void(const std::wstring&)> log; // the kernel's words about failures
};
using LinuxModuleEntry = IVlanBackend* (*)(const LinuxModuleRequest* request, std::string* why);

// The Linux backend from the module at `modulePath` (an absolute path), which
// stays loaded for the life of the process; null with `why` naming the file
// when it cannot be loaded.
std::unique_ptr<IVlanBackend> LoadLinuxBackend(const std::string& modulePath, const AgentConfig& config,
                                               std::string& why);
// kLinuxModule in the folder of the module holding this code.
std::string LinuxModulePath();

// The agent for the configuration, made on first use and kept for the life of
// the process (callers never release it).
CVynVlanAgentIntf* AgentFor(const AgentConfig& config);

} // namespace vlancore
