#include "VlanCoreConfig.h"

#include "linux/LinuxBackend.h"

#include "StateBackend.h"
#include "VlanAgent.h"

#include <Common/VynDebug.h>
#include <Common/VynRegKey.h>
#include <platform/vyntext.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vlancore
{

namespace
{
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}
} // namespace

std::string DefaultStateFile() { return DefaultStateFile(::geteuid() == 0); }

std::string DefaultStateFile(bool forRoot)
{
    if (forRoot)
        return "/var/lib/vyn2/vlans.json";
    // Relative values are ignored, as the base directory rules say.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::string(state) + "/vyn2/vlans.json";
    const std::string home = HomeDirectory();
    if (home.empty())
        return "/var/lib/vyn2/vlans.json";
    return home + "/.local/state/vyn2/vlans.json";
}

AgentConfig ReadAgentConfig()
{
    AgentConfig config;
    CVynRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kAgentKey))
    {
        CVynString value;
        if (key.GetValue(L"Backend", value) && !value.empty())
        {
            CVynString upper = value;
            VynMakeUpper(upper);
            config.backend = upper == L"STATE" ? "state" : upper == L"LINUX" ? "linux" : VynToUtf8(value);
        }
        value.clear();
        if (key.GetValue(L"StateFile", value) && !value.empty())
            config.stateFile = VynToUtf8(value);
        value.clear();
        if (key.GetValue(L"ParentKinds", value))
            config.parentKinds = value;
    }
    if (config.stateFile.empty())
        config.stateFile = DefaultStateFile();
    return config;
}

std::unique_ptr<IVlanBackend> MakeBackend(const AgentConfig& config, std::string& why)
{
    if (config.backend == "state")
        return std::make_unique<StateBackend>(config.stateFile);
    if (config.backend == "linux")
    {
        LinuxBackendConfig linuxConfig;
        linuxConfig.parentKinds = ParseParentKinds(config.parentKinds);
        linuxConfig.log = [](const std::wstring& line) { g_Debug.Print(L"VlanCore: %s", line.c_str()); };
        CResult error;
        std::unique_ptr<LinuxBackend> backend = LinuxBackend::Open(std::move(linuxConfig), error);
        if (!backend)
            why = "the linux backend cannot reach rtnetlink: " + VynToUtf8(LinuxBackend::LastKernelMessage());
        return backend;
    }
    why = "the backend \"" + config.backend + "\" is not available in this build";
    return nullptr;
}

CVynVlanAgentIntf* AgentFor(const AgentConfig& config)
{
    static std::mutex mutex;
    // Never freed: the provider keeps the pointer until the process ends.
    static auto* agents = new std::map<AgentConfig, CVynVlanAgent*>();
    std::lock_guard lock(mutex);
    if (const auto it = agents->find(config); it != agents->end())
        return it->second;
    std::string why;
    std::unique_ptr<IVlanBackend> backend = MakeBackend(config, why);
    if (!backend)
    {
        g_Debug.Print(L"VlanCore: no agent: %s", VynFromUtf8(why).c_str());
        return nullptr;
    }
    g_Debug.Print(L"VlanCore: %s backend, state file %s", VynFromUtf8(config.backend).c_str(),
                  VynFromUtf8(config.stateFile).c_str());
    auto* agent = new CVynVlanAgent(std::move(backend));
    agents->emplace(config, agent);
    return agent;
}

} // namespace vlancore
