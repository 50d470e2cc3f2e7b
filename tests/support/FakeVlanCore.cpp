// A stand-in for the agent module: "GetVlanAgent" answers whatever agent the
// test handed over (null until then).
#include <agent/VynVlanAgentIntf.h>
#include <platform/vynexport.h>

#include <atomic>

namespace
{
std::atomic<CVynVlanAgentIntf*> g_agent{nullptr};
}

extern "C" VYN_EXPORT void VynTestSetVlanAgent(CVynVlanAgentIntf* agent)
{
    g_agent.store(agent);
}

extern "C" VYN_EXPORT CVynVlanAgentIntf* GetVlanAgent()
{
    return g_agent.load();
}
