#pragma once
// The state-file backend: the whole inventory in one JSON file (StateCodec.h).
//
// - Reads are served from memory. Each call stats the file and compares
//   device, inode, size, modification and change times with the file it
//   loaded; only a difference reloads it. The loaded file stays open, so its
//   inode cannot be reused by a later file while it is the one compared with.
// - A change takes the in-process writer mutex and an exclusive flock on
//   "<file>.lock", re-reads the file if another process changed it, applies
//   the change to a copy, and writes the copy once: a temporary file in the
//   same directory, fsync, rename over the file, fsync of the directory.
// - A file that does not parse, or breaks the rules, is an error
//   (VYN_AGENT_E_STATE_CORRUPT) for every call until it changes; it is never
//   written over.
// - No file: the demonstration inventory is written on first use. When the
//   directory cannot be written, it is served from memory and the first
//   change reports the failure.
#include "VlanBackend.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace vlancore
{

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release();

private:
    int m_fd = -1;
};

class StateBackend final : public IVlanBackend
{
public:
    explicit StateBackend(std::string path);

    const char* Kind() const override { return "state"; }
    CResult Snapshot(std::shared_ptr<const Inventory>& out) override;
    CResult Update(const std::function<CResult(Inventory&)>& change) override;

    const std::string& Path() const { return m_path; }
    // What was wrong with the file last time it was refused, for traces.
    std::string LastProblem() const;
    // How often the file was read and parsed (tests check reads stay in memory).
    std::uint64_t LoadCount() const { return m_loads.load(); }

private:
    struct FileId
    {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        timespec ctime{};
        bool operator==(const FileId& other) const;
    };

    // 0, or the errno of a failed stat other than a missing file.
    int StatPath(FileId& id) const;
    // Under m_mutex held exclusively.
    CResult LoadLocked();
    // The inventory of the file seen as `now`, loaded first when it is not the one held.
    CResult CurrentLocked(const FileId& now, std::shared_ptr<const Inventory>& out);
    CResult CreateDemo(std::shared_ptr<const Inventory>& out);
    CResult Write(const Inventory& inventory, FileId& id, UniqueFd& pin);
    void Install(std::shared_ptr<const Inventory> inventory, const FileId& id, UniqueFd pin);

    const std::string m_path;
    const std::string m_lockPath;

    std::mutex m_writer; // one change at a time within the process
    mutable std::shared_mutex m_mutex;
    bool m_loaded = false;
    FileId m_id;
    CResult m_status;
    std::shared_ptr<const Inventory> m_inventory;
    UniqueFd m_pin;
    std::string m_problem;
    std::atomic<std::uint64_t> m_loads{0};
};

} // namespace vlancore
