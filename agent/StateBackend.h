#pragma once
// The state backend: the inventory in one SQLite database in WAL mode.
//
// - Where: the configured state file with ".json" replaced by ".db" (or the
//   name as it is when it does not end in ".json"). A JSON state file of an
//   earlier version (the ".json" name beside it) is imported once, when the
//   database is made, and left as it was; with none, the database starts with
//   the demonstration inventory. The new database is built under a private
//   temporary name and linked into place, so other processes see all of it
//   or none; a process that loses that race uses the winner's.
// - Reads: one statement (one read transaction) on the rows they need: a get
//   reads one VLAN's rows, an enumeration walks the keys in creation order.
//   VLANs read are kept (at most 4096, their texts in one buffer whose
//   storage is reused when the cache starts afresh) while the database is
//   unchanged; the check is a comparison of the wal-index header in the
//   shared memory beside the database, which every commit changes, so it
//   costs no system call. A get that follows others in creation order reads
//   the VLANs after it too (up to 256, one range of rows), as an enumeration
//   asks for them next. Listing every key into an empty (or full) cache
//   reads the VLANs' rows on the way, as many as it holds, so an
//   enumeration reads those rows once. The VLAN calls read a cached VLAN in
//   place (ReadVlan); an inventory of it is made only for a View.
// - Not to be used across fork: a child opens a backend of its own.
// - Changes: each first checks that the path still names the open file (a
//   database removed or replaced is opened again); one IMMEDIATE transaction each, waiting at most the
//   configured time for another writer (then VYN_AGENT_E_STATE_BUSY). UpdateScoped loads only the rows its
//   scope names, runs the change on them and writes the rows that differ, so a change costs the same at 10
//   VLANs and at 30,000.
// - Refused, never written: a file that is not such a database, or a row that
//   breaks the rules (VYN_AGENT_E_STATE_CORRUPT, for the requests that meet
//   it); a path that is a symbolic link, not a regular file, someone else's
//   or in a directory others can change (VYN_AGENT_E_STATE_UNSAFE); a file
//   past kMaxStateBytes (VYN_AGENT_E_STATE_TOO_LARGE).
// - New files are the owner's alone (0600), or 0640 for an admin group;
//   SQLite gives its side files (-wal, -shm) the database's mode and owner.
// - A directory that cannot be written serves the demonstration inventory
//   from memory; the first change then fails with VYN_AGENT_E_STATE_IO.
#include "StateBackendFiles.h"
#include "VlanBackend.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vlancore
{

struct CachedRow; // of the read cache
struct ReadCache;

struct StateOptions
{
    std::string path; // the configured state file
    std::uint32_t busyTimeoutMs = 10000;
    std::optional<gid_t> adminGroup;
};

// The database and the JSON file of a configured state file.
std::string StateDatabasePath(const std::string& configured);
std::string LegacyJsonPath(const std::string& database);

class StateBackend final : public IVlanBackend
{
public:
    explicit StateBackend(std::string path);
    explicit StateBackend(StateOptions options);
    ~StateBackend() override;
    StateBackend(const StateBackend&) = delete;
    StateBackend& operator=(const StateBackend&) = delete;

    const char* Kind() const override { return "state"; }
    CResult Snapshot(std::shared_ptr<const Inventory>& out) override;
    CResult Update(const std::function<CResult(Inventory&)>& change) override;
    CResult View(const ChangeScope& scope, std::shared_ptr<const Inventory>& out) override;
    CResult UpdateScoped(const ChangeScope& scope, const std::function<CResult(Inventory&)>& change) override;
    CResult ForEachKey(const std::wstring& parentId,
                       const std::function<void(const std::wstring&)>& each) override;
    CResult ReadVlan(const std::wstring& key, const std::function<void(const VlanFacts&)>& use) override;

    const std::string& Path() const { return m_dbPath; }
    const std::string& JsonPath() const { return m_jsonPath; }
    // What was wrong with the store last time it was refused, for traces.
    std::string LastProblem() const;

    struct Store; // the open database: connections and statements

private:
    // Opens the store (making it on first use) unless it is open; under
    // m_state held exclusively.
    CResult OpenLocked();
    CResult MakeStore();
    int CreateLockedTemp(const std::string& stem, std::string& temp) const;
    CResult OpenStore();
    // The connection changes use, opened by the first; under m_writer.
    CResult OpenWriter(Store& store);
    // One VLAN from the cache, read into it when missing (null: no such VLAN);
    // under the store's read mutex.
    CResult CachedVlan(Store& store, const std::wstring& key, CachedRow*& out);
    // Runs use(cache, row) on the VLAN under the read mutex; (null, null)
    // when the in-memory inventory serves.
    template <class Use> CResult WithCachedVlan(const std::wstring& key, Use&& use);
    template <class Load> CResult Read(bool oneStatement, Load&& load, std::shared_ptr<const Inventory>& out);
    CResult Refuse(const CResult& result, std::string problem);
    // Runs `body` with the store open (or the in-memory inventory), m_state shared.
    template <class Body> CResult WithStore(Body&& body);
    CResult Change(const ChangeScope* scope, const std::function<CResult(Inventory&)>& change);
    // Whether the open database's file is no longer the one at the path.
    bool StoreMoved() const;

    const StateOptions m_options;
    const FileModes m_modes;
    const std::string m_dbPath;
    const std::string m_jsonPath;

    std::mutex m_writer; // one change at a time within the process
    mutable std::shared_mutex m_state;
    std::unique_ptr<Store> m_store;
    std::shared_ptr<const Inventory> m_memory; // served when the store cannot be made
    CResult m_memoryError;
    mutable std::mutex m_problemMutex;
    std::string m_problem;
};

} // namespace vlancore
