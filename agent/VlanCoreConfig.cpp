/*
 * Turns the registry values into an AgentConfig, and that into a running agent. ReadAgentConfig
 * fills in the defaults; AgentFor looks the result up in a process-wide map and, on a miss, has
 * MakeBackend find the table row and call its factory. The Linux factory goes through a module
 * opened at run time, whose handle is cached by path. A factory that cannot deliver returns null
 * and puts the reason in `why`, which AgentFor writes to the trace.
 */
#include "VlanCoreConfig.h"

#include "StateBackend.h"
#include "VlanAgent.h"

#include <Common/VynDebug.h>
#include <Common/VynRegKey.h>
#include <platform/vynmodule.h>
#include <platform/vyntext.h>

#include <cstdlib>
#include <dlfcn.h>
#include <grp.h>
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
    // A relative or empty HOME is passed over for the effective user's password entry; when that
    // gives nothing either, the answer is empty and DefaultStateFile falls back to the system
    // path.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // `found` and its strings point into `entry` and `buffer`, so the directory is copied into the
    // returned string before both go away. An entry too large for the buffer counts as no home.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

// A DWORD's decimal text; the default when it is not one.
std::uint32_t ParseMilliseconds(const std::wstring& text)
{
    // The length test also keeps std::stoull from throwing on a huge number. Ten digits can still
    // be too many: "4294967296" passes here and gets the default from the range test below, while
    // "4294967295" is kept.
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return kDefaultBusyTimeoutMs;
    const unsigned long long value = std::stoull(text);
    return value > 0xFFFFFFFFull ? kDefaultBusyTimeoutMs : static_cast<std::uint32_t>(value);
}

// The id of a group by name; false when there is none.
bool GroupId(const std::string& name, gid_t& out)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    out = found->gr_gid;
    return true;
}

std::unique_ptr<IVlanBackend> MakeStateBackend(const AgentConfig& config, std::string& why)
{
    StateOptions options{config.stateFile, config.busyTimeoutMs, std::nullopt};
    if (!config.adminGroup.empty())
    {
        // An unknown group refuses the backend instead of opening the store without the group.
        gid_t gid = 0;
        if (!GroupId(config.adminGroup, gid))
        {
            why = "the admin group \"" + config.adminGroup + "\" is unknown";
            return nullptr;
        }
        options.adminGroup = gid;
    }
    return std::make_unique<StateBackend>(std::move(options));
}

struct DlCloser
{
    // unique_ptr skips its deleter for a null pointer, so a failed dlopen never reaches dlclose.
    void operator()(void* handle) const { ::dlclose(handle); }
};
using ModuleHandle = std::unique_ptr<void, DlCloser>;

// The entry of the module at `path`, loaded once per path and kept until the
// process ends (the backends it makes run its code); null with `why`.
LinuxModuleEntry LinuxEntry(const std::string& path, std::string& why)
{
    static std::mutex mutex;
    static std::map<std::string, ModuleHandle> loaded;
    // Held across dlopen, so two threads asking first for the same path do not both load it.
    std::lock_guard lock(mutex);
    auto it = loaded.find(path);
    if (it == loaded.end())
    {
        // RTLD_NOW makes unresolved functions fail here, where `why` can report them, and not at a
        // later call. A failed load is not stored, so the next request tries again.
        ModuleHandle handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle)
        {
            const char* error = ::dlerror();
            why = "cannot load the linux backend's module " + path + ": " +
                  (error != nullptr ? error : "unknown");
            return nullptr;
        }
        it = loaded.emplace(path, std::move(handle)).first;
    }
    auto* entry = reinterpret_cast<LinuxModuleEntry>(::dlsym(it->second.get(), kLinuxEntry));
    if (entry == nullptr)
        why = "the linux backend's module " + path + " has no " + kLinuxEntry;
    return entry;
}

#if VYN_LINUX_BACKEND
std::unique_ptr<IVlanBackend> MakeLinuxBackend(const AgentConfig& config, std::string& why)
{
    return LoadLinuxBackend(LinuxModulePath(), config, why);
}
#else
// A null under the function's name lets the table compile either way; MakeBackend takes it as left
// out and reports the row's `needs`.
constexpr BackendFactory MakeLinuxBackend = nullptr;
#endif

constexpr BackendRow kBackends[] = {
    {"state", MakeStateBackend, "SQLite 3"},
    {"linux", MakeLinuxBackend, "libnl-3 and libnl-route-3, and configuring with -DVYN_LINUX_BACKEND=ON"},
};
} // namespace

std::span<const BackendRow> Backends()
{
    return kBackends;
}

const BackendRow* FindBackend(std::wstring_view name)
{
    // Both sides are upper-cased, so "Linux" finds the row "linux". The returned pointer is into
    // the static table and stays valid.
    std::wstring wanted(name);
    VynMakeUpper(wanted);
    for (const BackendRow& row : kBackends)
    {
        std::wstring rowName = VynFromUtf8(row.name);
        VynMakeUpper(rowName);
        if (rowName == wanted)
            return &row;
    }
    return nullptr;
}

std::string LinuxModulePath()
{
    // Beside this module: the build's lib/, the installed lib/vyn2/.
    return VynPathBesideModule(reinterpret_cast<const void*>(&LinuxModulePath), kLinuxModule);
}

std::unique_ptr<IVlanBackend> LoadLinuxBackend(const std::string& modulePath, const AgentConfig& config,
                                               std::string& why)
{
    const LinuxModuleEntry entry = LinuxEntry(modulePath, why);
    if (entry == nullptr)
        return nullptr;
    // The request lives only for the entry call, so the module must copy the kinds and the log
    // function if it needs them later.
    const LinuxModuleRequest request{config.parentKinds, [](const std::wstring& line)
                                     { g_Debug.Print(L"VlanCore: %s", line.c_str()); }};
    return std::unique_ptr<IVlanBackend>(entry(&request, &why));
}

std::string DefaultStateFile()
{
    return DefaultStateFile(::geteuid() == 0);
}

std::string DefaultStateFile(bool forRoot)
{
    if (forRoot)
        return "/var/lib/vyn2/vlans.db";
    // Relative values are ignored, as the base directory rules say.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::string(state) + "/vyn2/vlans.db";
    const std::string home = HomeDirectory();
    if (home.empty())
        return "/var/lib/vyn2/vlans.db";
    return home + "/.local/state/vyn2/vlans.db";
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
            const BackendRow* row = FindBackend(value);
            // Storing the row's own spelling makes "STATE" and "state" equal configurations, which
            // then share one agent in AgentFor. An unknown name is kept as given so that
            // MakeBackend can quote it.
            config.backend = row != nullptr ? row->name : VynToUtf8(value);
        }
        // Cleared before each read so that the text of one value cannot pass for the next.
        value.clear();
        if (key.GetValue(L"StateFile", value) && !value.empty())
            config.stateFile = VynToUtf8(value);
        value.clear();
        if (key.GetValue(L"ParentKinds", value))
            config.parentKinds = value;
        value.clear();
        if (key.GetValue(L"BusyTimeout", value))
            config.busyTimeoutMs = ParseMilliseconds(value);
        value.clear();
        if (key.GetValue(L"AdminGroup", value))
            config.adminGroup = VynToUtf8(value);
    }
    // Resolved last, so a registry that names the default path and one that names none give equal
    // configurations.
    if (config.stateFile.empty())
        config.stateFile = DefaultStateFile();
    return config;
}

std::unique_ptr<IVlanBackend> MakeBackend(const AgentConfig& config, std::string& why)
{
    const BackendRow* row = FindBackend(VynFromUtf8(config.backend));
    if (row == nullptr)
    {
        why = "the backend \"" + config.backend + "\" is not available in this build";
        return nullptr;
    }
    if (row->make == nullptr)
    {
        why = "the " + std::string(row->name) + " backend was left out of this build: it needs " + row->needs;
        return nullptr;
    }
    return row->make(config, why);
}

CVynVlanAgentIntf* AgentFor(const AgentConfig& config)
{
    static std::mutex mutex;
    // Never freed: the provider keeps the pointer until the process ends.
    static auto* agents = new std::map<AgentConfig, CVynVlanAgent*>();
    // Held while the backend is made, so simultaneous first callers get the same agent; callers
    // for other configurations wait too.
    std::lock_guard lock(mutex);
    // The whole configuration is the key: the same state file with timeouts of 10000 and 5000
    // gives two agents, each with its own backend.
    if (const auto it = agents->find(config); it != agents->end())
        return it->second;
    std::string why;
    std::unique_ptr<IVlanBackend> backend = MakeBackend(config, why);
    if (!backend)
    {
        // The failure is not remembered, so the next call with this configuration tries again.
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
