#pragma once
// Test helpers that ask iproute2 what the kernel has, so tests check our code
// against a tool we did not write.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/wait.h>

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
} // namespace vyn_vm
