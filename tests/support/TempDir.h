#pragma once
// The one temporary directory of the tests and benchmarks: made fresh
// (mkdtemp in TMPDIR, else /tmp) and removed with its contents when the
// object goes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vyntest
{
class TempDir
{
public:
    // The directory's name is <prefix>-XXXXXX, so that one left by a killed
    // run says which program made it; it is made in `parent` when one is
    // given.
    explicit TempDir(const std::string& prefix = "vyn-test", const std::string& parent = {})
    {
        // TMPDIR alone: a test may point TEMP or TMP somewhere that is not
        // there yet (the trace log's fallback is read from them).
        const char* base = std::getenv("TMPDIR");
        std::string root = !parent.empty() ? parent : base != nullptr && *base != 0 ? base : "/tmp";
        std::string pattern = root + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        m_path = pattern;
    }
    ~TempDir()
    {
        // A test may have taken its own rights away to check a refusal.
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
} // namespace vyntest
