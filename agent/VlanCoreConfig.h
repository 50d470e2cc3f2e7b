#pragma once
// Which backend the agent uses and where the state backend keeps its file,
// from the registry key SOFTWARE\ZUBARO\Network_Services\VYN2\Agents\VlanCore
// under HKEY_LOCAL_MACHINE:
//   "Backend"    "state" (default) or "linux"
//   "ParentKinds" for "linux": the link kinds that carry VLANs, comma separated
//                ("physical, bond" by default; tests add "dummy", "veth")
//   "StateFile"  the state file; by default /var/lib/vyn2/vlans.json for root
//                and $XDG_STATE_HOME/vyn2/vlans.json (~/.local/state/...) for
//                everybody else.
#include "VlanBackend.h"

#include <agent/VynVlanAgentIntf.h>

#include <memory>
#include <string>

namespace vlancore
{

constexpr const wchar_t* kAgentKey = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore";

struct AgentConfig
{
    std::string backend = "state";
    std::string stateFile;
    std::wstring parentKinds; // "ParentKinds", for the linux backend: "physical, bond" by default
    bool operator<(const AgentConfig& other) const
    {
        if (backend != other.backend)
            return backend < other.backend;
        return stateFile != other.stateFile ? stateFile < other.stateFile : parentKinds < other.parentKinds;
    }
};

// For root, the system-wide file; else the user's XDG state directory.
std::string DefaultStateFile(bool forRoot);
std::string DefaultStateFile(); // for the effective user
AgentConfig ReadAgentConfig();

// The backend the configuration names; null with `why` when it names none
// this build has.
std::unique_ptr<IVlanBackend> MakeBackend(const AgentConfig& config, std::string& why);

// The agent for the configuration, made on first use and kept for the life of
// the process (callers never release it).
CVynVlanAgentIntf* AgentFor(const AgentConfig& config);

} // namespace vlancore
