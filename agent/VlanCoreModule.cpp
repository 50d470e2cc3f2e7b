// The VlanCore module: its trace log and its one export.
#include "VlanCoreConfig.h"

#include <Common/VynDebug.h>
#include <platform/vynexport.h>

#include <exception>

VYN_DEFINE_DEBUG_CONFIGURED(L"VLAN_CORE_", L".\\VlanCore.txt", 1)

// The agent for the backend and state file the registry names now. A process
// that changes them (tests do) gets a second agent; each lives until the end.
extern "C" VYN_EXPORT CVynVlanAgentIntf* GetVlanAgent()
{
    try
    {
        return vlancore::AgentFor(vlancore::ReadAgentConfig());
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
