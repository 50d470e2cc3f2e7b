#pragma once
// Test helpers that ask iproute2 what the kernel has, so tests check our code
// against a tool we did not write.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyn_vm
{
struct CommandResult
{
    int status = -1;
    std::string output;
};

// Runs a shell command; standard error joins the output.
inline CommandResult Run(const std::string& command)
{
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe)
        throw std::runtime_error("popen failed: " + command);
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        result.output.append(buffer.data(), n);
    int raw = ::pclose(pipe.release());
    result.status = (raw >= 0 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    return result;
}

// Runs a command that must succeed.
inline std::string Must(const std::string& command)
{
    CommandResult r = Run(command);
    if (r.status != 0)
        throw std::runtime_error("'" + command + "' failed (" + std::to_string(r.status) + "): " + r.output);
    return r.output;
}

// `ip -d -j link show [args]` as JSON (an array of links).
inline nlohmann::json Links(const std::string& args = "")
{
    return nlohmann::json::parse(Must("ip -d -j link show " + args));
}

// One link by name, or null when the kernel has none.
inline nlohmann::json Link(const std::string& name)
{
    CommandResult r = Run("ip -d -j link show dev '" + name + "'");
    if (r.status != 0)
        return nullptr;
    nlohmann::json all = nlohmann::json::parse(r.output);
    return all.empty() ? nlohmann::json() : all.at(0);
}

// The vlan part of a link's details (id, protocol, flags, maps).
inline const nlohmann::json& VlanData(const nlohmann::json& link)
{
    return link.at("linkinfo").at("info_data");
}

inline bool HasFlag(const nlohmann::json& link, const std::string& flag)
{
    for (const auto& f : link.value("flags", nlohmann::json::array()))
        if (f == flag)
            return true;
    return false;
}
// Drops CAP_NET_ADMIN from this process's effective set (for a child that
// checks what works without it). False when the kernel refused.
inline bool DropNetAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}
} // namespace vyn_vm
