#pragma once
// Test fixtures shared by the test folders: a temporary directory, a scoped
// environment variable and a temporary registry file.
#include "TempDir.h"

#include <platform/vynregistry.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vyntest
{
// Sets (or, with nullopt, unsets) a variable; puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline void WriteFile(const std::string& path, const std::string& text)
{
    // Written beside and renamed, so a reader sees the old or the new file.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot rename " + tmp);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A path (or any text) as the inside of a quoted .reg string.
inline std::string RegQuote(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// A registry file of its own, named by VYN_REGISTRY while the object lives.
// Set() takes the body after the header line.
class TempRegistry
{
public:
    explicit TempRegistry(const std::string& body = "") : m_env("VYN_REGISTRY", m_dir / "registry.reg")
    {
        Set(body);
    }
    ~TempRegistry() { VynRegistryReload(); }

    void Set(const std::string& body)
    {
        WriteFile(path(), "Windows Registry Editor Version 5.00\n\n" + body);
        VynRegistryReload();
    }
    void SetRaw(const std::string& text)
    {
        WriteFile(path(), text);
        VynRegistryReload();
    }
    std::string path() const { return m_dir / "registry.reg"; }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};
} // namespace vyntest
