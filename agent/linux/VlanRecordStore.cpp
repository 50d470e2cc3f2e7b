/*
 * Keeps a SQLite record of the agent's VLAN links, so that they can be restored, and translates
 * between the stable key of a VLAN and the index its link has now. VlanRecordStore owns the
 * connection and guards it with its own lock, while KeyMap is an immutable snapshot of the key_map
 * table. A change calls OpenRecords first, since a refused store must stop it, and KeepRecords
 * once the kernel has it; RecordChange then compares the inventories, reads the links back and
 * writes the differences in one transaction. RefreshKeys afterwards reloads the key map and drops
 * the built VLANs that carry old keys. m_keysLock guards the store pointer and the map that
 * readers share.
 */
#include "VlanRecordStore.h"

#include "LinuxBackend.h"
#include "StateBackendFiles.h"
#include "StateBackendSql.h"
#include "VlanCoreConfig.h"
#include "VynSqliteFile.h"

#include <Common/VynRegKey.h>
#include <platform/vynmac.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlancore
{

namespace
{
// Marks the file as ours: another database at the path is refused.
constexpr std::int64_t kApplicationId = 0x56594E52; // "VYNR"

// The application_id here is kApplicationId in decimal (0x56594E52 is 1448693330). Change both
// together, or Open refuses the store it has just made.
constexpr const char* kSchema = R"(
PRAGMA application_id = 1448693330;
CREATE TABLE vlan_records(
  ifindex INTEGER PRIMARY KEY,
  parent_id TEXT NOT NULL, parent_name TEXT NOT NULL,
  vlan_id INTEGER NOT NULL, protocol INTEGER NOT NULL, name TEXT NOT NULL,
  mtu INTEGER NOT NULL, txqlen INTEGER NOT NULL, flags INTEGER NOT NULL, up INTEGER NOT NULL,
  ingress TEXT NOT NULL, egress TEXT NOT NULL, alias TEXT NOT NULL, mac TEXT NOT NULL);
)";

// The keys of VLANs made with another index than their key names (the index
// was taken at a restore). A store made before it has no such table; the
// first mapping makes it.
constexpr const char* kKeyMapTable =
    "CREATE TABLE IF NOT EXISTS key_map(key_index INTEGER PRIMARY KEY, ifindex INTEGER NOT NULL UNIQUE)";

// The order is that of the parameters ?1 to ?14 which WriteStatements::Put binds; a new column
// goes into both places and into kRecordColumns.
constexpr const char* kColumns =
    "ifindex, parent_id, parent_name, vlan_id, protocol, name, mtu, txqlen, flags, up, "
    "ingress, egress, alias, mac";
// The same columns for reading, in the order Select takes them by number. The prefix is needed
// because key_map has an ifindex column too.
constexpr const char* kRecordColumns =
    "r.ifindex, r.parent_id, r.parent_name, r.vlan_id, r.protocol, r.name, r.mtu, r.txqlen, r.flags, r.up, "
    "r.ingress, r.egress, r.alias, r.mac";

// What the store wrote; a pair that is not "from:to" is left out.
vynlinux::QosMap QosOf(std::string_view text)
{
    // Reads back what QosText writes: "0:1 3:5" gives (0,1) and (3,5), and an empty text an empty
    // map.
    vynlinux::QosMap map;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair)
    {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        const char* end = pair.data() + pair.size();
        const auto a = std::from_chars(pair.data(), end, from);
        // The end is tested before the character is read: "3" stops at the end and is skipped, as
        // is "3-5", which has no colon after its number.
        if (a.ec != std::errc() || a.ptr == end || *a.ptr != ':')
            continue;
        const auto b = std::from_chars(a.ptr + 1, end, to);
        // The second number must reach the end of the pair, so "1:2x" is dropped and not read as
        // 1:2.
        if (b.ec == std::errc() && b.ptr == end)
            map.emplace_back(from, to);
    }
    return map;
}

// With a connection the text is that of its latest error, whatever `rc` is, so call this before
// anything else uses the connection. Without one, only the code is left to describe.
std::string SqlWhy(sqlite3* db, int rc, const std::string& what)
{
    return what + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Whether the open file is a record store (not another database).
bool IsRecordStore(sqlite3* db, std::string& why)
{
    SqlStmtPtr stmt;
    int rc = SqlPrepare(db, "PRAGMA application_id", stmt);
    SqlUse use(stmt.get());
    rc = use.Step();
    if (rc != SQLITE_ROW)
    {
        why = SqlWhy(db, rc, "reading it");
        return false;
    }
    // SQLite reports 0 for a database that never set the id, so one made by another program
    // without an id is refused as well.
    if (use.Int(0) != kApplicationId)
    {
        why = "it is not a VLAN record database";
        return false;
    }
    return true;
}

// Returns an empty text when the path can be used, else the reason it cannot. The directory is
// made before it is checked, and the file is looked at only after its directory has passed.
std::string FileProblem(const std::string& path, bool create)
{
    const std::string dir = DirectoryOf(path);
    if (create)
        if (const int err = MakeDirectories(dir, FileModes{}); err != 0)
            return "its directory " + dir + " cannot be made: " + std::strerror(err);
    // Whoever can write to the directory can swap the file, whatever the file's own mode is.
    if (const int err = CheckDirectory(dir); err != 0)
        return "its directory " + dir + " may be changed by others than its owner";
    const PathCheck check = CheckPath(path);
    if (check.kind == PathKind::Unsafe)
        return check.why;
    // A file that is merely absent is fine when it may be created; an error while looking at it is
    // refused in either case.
    if (check.kind == PathKind::Missing && (check.error != 0 || !create))
        return std::string("it cannot be read: ") + std::strerror(check.error != 0 ? check.error : ENOENT);
    if (static_cast<std::size_t>(check.size) > kMaxStateBytes)
        return "it is larger than the agent reads";
    // SQLite applies a leftover journal or write-ahead log to the database when it opens it, so
    // these files decide its content as much as the main one does.
    for (const char* side : {"-wal", "-journal"})
        if (const PathCheck c = CheckPath(path + side); c.kind == PathKind::Unsafe)
            return "its file " + path + side + " is refused: " + c.why;
    return {};
}

// A new, empty store at `path` (0600).
bool MakeStore(const std::string& path, SqlDb& db, std::string& why)
{
    // The file is made before SQLite opens it, so that its mode is the private one and not what
    // SQLite would give it. One that exists already is no error: an unfinished, empty store comes
    // through here too.
    const int fd = CreatePrivateFile(path, FileModes{});
    if (fd < 0 && fd != -EEXIST)
    {
        why = std::string("it cannot be made: ") + std::strerror(-fd);
        return false;
    }
    if (fd >= 0)
        ::close(fd);
    int rc = OpenSqliteFile(path, kDefaultBusyTimeoutMs, db);
    // The size is read again because another process may have filled the file meanwhile; kSchema
    // has no IF NOT EXISTS and would fail on a store that has its tables.
    if (rc == SQLITE_OK && CheckPath(path).size == 0)
        rc = SqlExec(db.get(), kSchema);
    if (rc == SQLITE_OK)
        rc = SqlExec(db.get(), kKeyMapTable);
    if (rc != SQLITE_OK)
        why = SqlWhy(db.get(), rc, "making it");
    return rc == SQLITE_OK;
}
} // namespace

// Pairs are joined by spaces, the form QosOf splits: (0,1) and (3,5) become "0:1 3:5".
std::string QosText(const vynlinux::QosMap& map)
{
    std::string out;
    for (const auto& [from, to] : map)
    {
        if (!out.empty())
            out += ' ';
        out += std::to_string(from);
        out += ':';
        out += std::to_string(to);
    }
    return out;
}

struct VlanRecordStore::Impl
{
    std::mutex lock; // the backend's readers and its change share the connection
    SqlDb db;
    // Set at opening and after a committed Write. Statements that name key_map cannot be prepared
    // on a store without it, so Select and LoadKeys ask this first.
    bool keyMap = false; // the store has the key_map table
};

namespace
{
// A query that fails counts as no table, just as one that finds no row.
bool HasKeyMap(sqlite3* db)
{
    SqlStmtPtr stmt;
    SqlPrepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'key_map'", stmt);
    return SqlUse(stmt.get()).Step() == SQLITE_ROW;
}
} // namespace

VlanRecordStore::VlanRecordStore(std::string path, std::unique_ptr<Impl> impl)
    : m_path(std::move(path)), m_impl(std::move(impl))
{
}

// Defined here, where Impl is complete: its unique_ptr cannot delete an incomplete type.
VlanRecordStore::~VlanRecordStore() = default;

// Returns null with `why` filled on any failure. `create` decides whether a missing directory or
// file is made; an existing empty file gets its tables either way.
std::unique_ptr<VlanRecordStore> VlanRecordStore::Open(const std::string& path, bool create, std::string& why)
{
    why = FileProblem(path, create);
    if (!why.empty())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    // An empty file is one whose making was cut short.
    if (const PathCheck c = CheckPath(path); c.kind == PathKind::Missing || c.size == 0)
    {
        if (!MakeStore(path, impl->db, why))
            return nullptr;
    }
    else if (const int rc = OpenSqliteFile(path, kDefaultBusyTimeoutMs, impl->db); rc != SQLITE_OK)
    {
        why = SqlWhy(impl->db.get(), rc, "opening it");
        return nullptr;
    }
    // Asked of a store just made as well, which passes through the id that kSchema sets.
    if (!IsRecordStore(impl->db.get(), why))
        return nullptr;
    impl->keyMap = HasKeyMap(impl->db.get());
    return std::unique_ptr<VlanRecordStore>(new VlanRecordStore(path, std::move(impl)));
}

// Appends to `out`, by ascending ifindex. On an error, rows read before it stay in `out`.
int VlanRecordStore::Load(std::vector<VlanRecord>& out, std::string& why)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return Select("", {}, out, why);
}

// An index without a record gives no row and no error, so the result may be shorter than the list;
// it comes in ifindex order, not in that of the list.
int VlanRecordStore::LoadIndexes(const std::vector<int>& indexes, std::vector<VlanRecord>& out,
                                 std::string& why)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // No indexes means no rows; without this return an empty list would still cost a query.
    if (indexes.empty())
        return SQLITE_OK;
    // The numbers are written into the text, which integers allow without quoting: 4 and 7 give "
    // WHERE r.ifindex IN (4, 7)".
    std::string where = " WHERE r.ifindex IN (";
    for (std::size_t k = 0; k < indexes.size(); ++k)
        where += (k == 0 ? "" : ", ") + std::to_string(indexes[k]);
    return Select(where + ")", {}, out, why);
}

// A store without the table succeeds with no pairs, which means that each key is its link's own
// index.
int VlanRecordStore::LoadKeys(std::vector<std::pair<int, int>>& out, std::string& why)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    if (!m_impl->keyMap)
        return SQLITE_OK;
    SqlStmtPtr stmt;
    int rc = SqlPrepare(m_impl->db.get(), "SELECT key_index, ifindex FROM key_map", stmt);
    SqlUse use(stmt.get());
    while ((rc = use.Step()) == SQLITE_ROW)
        out.emplace_back(static_cast<int>(use.Int(0)), static_cast<int>(use.Int(1)));
    if (rc != SQLITE_DONE)
        why = SqlWhy(m_impl->db.get(), rc, "reading " + m_path);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// SQLite changes this number when another connection commits, not for commits of this one. That is
// why RefreshKeys needs to be told of the agent's own writes. A failed read gives -1.
std::int64_t VlanRecordStore::DataVersion()
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    SqlStmtPtr stmt;
    SqlPrepare(m_impl->db.get(), "PRAGMA data_version", stmt);
    SqlUse use(stmt.get());
    return use.Step() == SQLITE_ROW ? use.Int(0) : -1;
}

// The caller holds the lock; taking it here again would deadlock, as the mutex is not recursive.
// `where` goes into the statement as it is, with `args` bound from ?1 on.
int VlanRecordStore::Select(const std::string& where, const std::vector<std::string>& args,
                            std::vector<VlanRecord>& out, std::string& why)
{
    // The left join keeps records that have no mapping, with a NULL key_index. Without the table a
    // literal NULL takes its place, so that column 14 exists in both forms.
    const std::string sql = std::string("SELECT ") + kRecordColumns +
                            (m_impl->keyMap ? ", k.key_index FROM vlan_records r LEFT JOIN key_map k "
                                              "ON k.ifindex = r.ifindex"
                                            : ", NULL FROM vlan_records r") +
                            where + " ORDER BY r.ifindex";
    SqlStmtPtr stmt;
    int rc = SqlPrepare(m_impl->db.get(), sql.c_str(), stmt);
    SqlUse use(stmt.get());
    for (std::size_t k = 0; k < args.size(); ++k)
        use.Bind(static_cast<int>(k + 1), args[k]);
    while ((rc = use.Step()) == SQLITE_ROW)
    {
        VlanRecord r;
        r.ifindex = static_cast<int>(use.Int(0));
        r.parentId = use.Text(1);
        r.parentName = use.Text(2);
        r.vlanId = static_cast<std::uint16_t>(use.Int(3));
        r.protocol = static_cast<std::uint16_t>(use.Int(4));
        r.name = use.Text(5);
        r.mtu = static_cast<unsigned>(use.Int(6));
        r.txqlen = static_cast<unsigned>(use.Int(7));
        r.flags = static_cast<std::uint32_t>(use.Int(8));
        r.up = use.Int(9) != 0;
        r.ingress = QosOf(use.Text(10));
        r.egress = QosOf(use.Text(11));
        r.alias = use.Text(12);
        r.mac = use.Text(13);
        // 0, which SQLite gives for a NULL read as an integer, means that the key is the link's
        // own index.
        r.keyIndex = static_cast<int>(use.Int(14));
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE)
        why = SqlWhy(m_impl->db.get(), rc, "reading " + m_path);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

namespace
{
// SQLITE_OK, or the error, of one statement with integer arguments.
int RunWith(sqlite3* db, sqlite3_stmt* stmt, std::initializer_list<std::int64_t> args)
{
    // The arguments go to ?1, ?2 and on in list order. A DELETE that matches no row also ends in
    // SQLITE_DONE and so succeeds.
    SqlUse use(stmt);
    int k = 0;
    for (std::int64_t a : args)
        use.Bind(++k, a);
    return use.Run() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
}

// Prepared once for a Write and run for each of its records. `unmap` and `map` stay null when the
// store has no key_map and no record needs one.
struct WriteStatements
{
    SqlStmtPtr del, ins, unmap, map;
    int Prepare(sqlite3* db, bool keyMap)
    {
        const std::string insert = std::string("INSERT OR REPLACE INTO vlan_records(") + kColumns +
                                   ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
        int rc = SqlPrepare(db, "DELETE FROM vlan_records WHERE ifindex = ?1", del);
        if (rc == SQLITE_OK)
            rc = SqlPrepare(db, insert.c_str(), ins);
        // Both columns of key_map are unique, so an old row with either the same link or the same
        // key would make the INSERT fail; the OR clears both.
        if (rc == SQLITE_OK && keyMap)
            rc = SqlPrepare(db, "DELETE FROM key_map WHERE ifindex = ?1 OR key_index = ?2", unmap);
        if (rc == SQLITE_OK && keyMap)
            rc = SqlPrepare(db, "INSERT INTO key_map(key_index, ifindex) VALUES(?1, ?2)", map);
        return rc;
    }
    // The order matters: the record, then the old mappings, then the new one. A record with
    // ifindex 12 and keyIndex 5 leaves the mapping 5 to 12; with keyIndex 0 it leaves none for
    // link 12.
    int Put(sqlite3* db, const VlanRecord& r)
    {
        SqlUse use(ins.get());
        use.Bind(1, std::int64_t{r.ifindex}).Bind(2, r.parentId).Bind(3, r.parentName);
        use.Bind(4, std::int64_t{r.vlanId}).Bind(5, std::int64_t{r.protocol}).Bind(6, r.name);
        use.Bind(7, std::int64_t{r.mtu}).Bind(8, std::int64_t{r.txqlen}).Bind(9, std::int64_t{r.flags});
        use.Bind(10, std::int64_t{r.up}).Bind(11, QosText(r.ingress)).Bind(12, QosText(r.egress));
        use.Bind(13, r.alias).Bind(14, r.mac);
        int rc = use.Run() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        if (rc == SQLITE_OK && unmap)
            rc = RunWith(db, unmap.get(), {r.ifindex, r.KeyIndex()});
        // `map` is prepared whenever this holds, because Write counts a nonzero keyIndex in `put`
        // as a need for the table.
        if (rc == SQLITE_OK && r.keyIndex != 0 && r.keyIndex != r.ifindex)
            rc = RunWith(db, map.get(), {r.keyIndex, r.ifindex});
        return rc;
    }
};
} // namespace

// Records and mappings change in one transaction. Removals run before puts, so an index found in
// both lists ends with its new record.
int VlanRecordStore::Write(const std::vector<VlanRecord>& put, const std::vector<int>& removed,
                           std::string& why)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    sqlite3* db = m_impl->db.get();
    SqlTransaction tx(db);
    // IMMEDIATE takes the write lock at the start, so a store busy with another writer shows here
    // and not after part of the work.
    int rc = tx.Begin("BEGIN IMMEDIATE");
    const bool mapping =
        std::any_of(put.begin(), put.end(), [](const VlanRecord& r) { return r.keyIndex != 0; });
    // The table has to exist before Prepare, whose statements name it.
    if (rc == SQLITE_OK && mapping && !m_impl->keyMap)
        rc = SqlExec(db, kKeyMapTable);
    const bool keyMap = m_impl->keyMap || mapping;
    WriteStatements st;
    if (rc == SQLITE_OK)
        rc = st.Prepare(db, keyMap);
    for (std::size_t k = 0; rc == SQLITE_OK && k < removed.size(); ++k)
    {
        rc = RunWith(db, st.del.get(), {removed[k]});
        // Interface indexes are positive, so -1 matches no key and the row is chosen by ifindex
        // alone.
        if (rc == SQLITE_OK && keyMap)
            rc = RunWith(db, st.unmap.get(), {removed[k], -1});
    }
    for (std::size_t k = 0; rc == SQLITE_OK && k < put.size(); ++k)
        rc = st.Put(db, put[k]);
    if (rc == SQLITE_OK)
        rc = tx.Commit();
    // The flag follows the commit and not the CREATE TABLE, which is part of the same transaction
    // and does not last if that fails.
    if (rc != SQLITE_OK)
        why = SqlWhy(db, rc, "writing " + m_path);
    else
        m_impl->keyMap = keyMap;
    return rc;
}

KeyMap::KeyMap(const std::vector<std::pair<int, int>>& pairs)
{
    // A pair of equal numbers says nothing and is left out. Of several pairs for one index the
    // first counts, and the reverse entry is added only along with it, so a rejected pair leaves
    // no trace.
    for (const auto& [key, index] : pairs)
        if (key != index && m_keyOfIndex.emplace(index, key).second)
            m_indexOfKey.emplace(key, index);
}

namespace
{
// Where `from` leads along the map's links (to a value that is no key of it).
int Follow(const std::unordered_map<int, int>& map, int from)
{
    // With the keys 5 to 9 and 9 to 12 in the map, 5 leads over 9 to 12, which is no key and is
    // the result. At most size() + 1 lookups are made, so links that form a loop end with `from`
    // returned.
    int at = from;
    for (std::size_t k = 0; k <= map.size(); ++k)
    {
        auto it = map.find(at);
        if (it == map.end())
            return at;
        at = it->second;
    }
    return from;
}
} // namespace

// If key 5 belongs to the link at 9, a link now at index 5 cannot have key 5 too; it gets 9, the
// number left free, and keys stay distinct.
int KeyMap::KeyIndexOf(int index) const
{
    if (auto it = m_keyOfIndex.find(index); it != m_keyOfIndex.end())
        return it->second;
    // Its own key is another's: the key of the link that other one is at.
    return Follow(m_indexOfKey, index);
}

// The inverse of KeyIndexOf, walking the other map: with key 5 at link 9, key 9 leads back to the
// link at 5.
int KeyMap::IndexOfKey(int keyIndex) const
{
    if (auto it = m_indexOfKey.find(keyIndex); it != m_indexOfKey.end())
        return it->second;
    return Follow(m_keyOfIndex, keyIndex);
}

std::string ConfiguredRecordFile()
{
    CVynRegKey key;
    CVynString value;
    if (key.Open(HKEY_LOCAL_MACHINE, kAgentKey) && key.GetValue(L"RecordFile", value) && !value.empty())
        return VynToUtf8(value);
    // Beside the state file's default (VlanCoreConfig.h), without its
    // link-time dependencies: the restore links only this.
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // Relative paths in either variable are ignored. After this test HOME is known to be absolute
    // whenever XDG_STATE_HOME is not, so the last return can use it unchecked.
    if (::geteuid() == 0 || ((state == nullptr || *state != '/') && (home == nullptr || *home != '/')))
        return "/var/lib/vyn2/linux-vlans.db";
    if (state != nullptr && *state == '/')
        return std::string(state) + "/vyn2/linux-vlans.db";
    return std::string(home) + "/.local/state/vyn2/linux-vlans.db";
}

std::string PermanentMac(const std::string& name)
{
    // The kernel writes the address right behind the header, so the buffer has room for both,
    // aligned for the header.
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + 32]{};
    auto* perm = reinterpret_cast<ethtool_perm_addr*>(buffer);
    perm->cmd = ETHTOOL_GPERMADDR;
    // On the way in this is the room for the address; on the way out the kernel has put the
    // address length here.
    perm->size = 32;
    ifreq req{};
    // `req` is zeroed and one byte is left over, so the name stays terminated even when it is cut.
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    req.ifr_data = reinterpret_cast<char*>(buffer);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool asked = fd >= 0 && ::ioctl(fd, SIOCETHTOOL, &req) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!asked)
        return {};
    const std::string raw(reinterpret_cast<const char*>(buffer + sizeof(ethtool_perm_addr)),
                          std::min<unsigned>(perm->size, 32));
    // A device without a permanent address may answer with zeros, which would make different
    // parents look alike; that counts as no address.
    if (raw.empty() || std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; }))
        return {};
    return VynMacText(raw, VynMacForm::Colons);
}

// The permanent address outlasts a rename or a changed MAC, so it is preferred. A parent without
// one is known by its current MAC, and by an empty text if it has none.
std::string ParentIdentity(const vynlinux::Link& parent)
{
    std::string perm = PermanentMac(parent.name);
    if (!perm.empty())
        return perm;
    return parent.mac.empty() ? std::string() : VynMacText(parent.mac, VynMacForm::Colons);
}

// keyIndex is left to the caller, since a link does not know its key. Each call also asks the
// driver for the parent's permanent address.
VlanRecord RecordOf(const vynlinux::Link& vlan, const vynlinux::Link& parent)
{
    VlanRecord r;
    r.ifindex = vlan.index;
    r.parentId = ParentIdentity(parent);
    r.parentName = parent.name;
    r.vlanId = vlan.vlanId;
    r.protocol = vlan.protocol;
    r.name = vlan.name;
    r.mtu = vlan.mtu;
    r.txqlen = vlan.txqlen;
    r.flags = vlan.vlanFlags;
    // The administrative state, not whether there is a carrier: a VLAN set up over an unplugged
    // parent is still recorded as up.
    r.up = (vlan.flags & IFF_UP) != 0;
    r.ingress = vlan.ingress;
    r.egress = vlan.egress;
    r.alias = vlan.alias;
    r.mac = vlan.mac.empty() ? std::string() : VynMacText(vlan.mac, VynMacForm::Colons);
    return r;
}

namespace
{
// The kernel's view now of the vlans at these indexes, as records with
// their keys, in one read of the table; one that is gone or no longer a
// vlan is left out.
std::unordered_map<int, VlanRecord> KernelVlans(vynlinux::Netlink& nl, const KeyMap& keys,
                                                const std::set<int>& indexes)
{
    return nl.Read(
        [&](const vynlinux::TableView& view)
        {
            std::unordered_map<int, VlanRecord> out;
            for (int index : indexes)
            {
                const vynlinux::Link* v = view.Find(index);
                // Null for a link that is gone, is no vlan, or whose parent is not in the table; a
                // record cannot be formed without the parent.
                const vynlinux::Link* p = v != nullptr && v->vlan ? view.Find(v->parent) : nullptr;
                if (p == nullptr)
                    continue;
                VlanRecord r = RecordOf(*v, *p);
                const int key = keys.KeyIndexOf(index);
                // 0 for a key equal to the index, the form Select returns; otherwise the
                // comparison in RecordChange would find a difference in unchanged links.
                r.keyIndex = key != index ? key : 0;
                out.emplace(index, std::move(r));
            }
            return out;
        });
}
} // namespace

// Writes what a finished change did to the VLANs. Their values are taken from the kernel, not from
// `after`, which serves to tell which links to read. On failure `followed` stays, so the next call
// looks at the same links again.
CResult RecordChange(VlanRecordStore& store, vynlinux::Netlink& nl, const KeyMap& keys,
                     const Inventory& before, const Inventory& after, std::uint64_t& followed,
                     std::string& why)
{
    // A Vlan's key holds the key index, which must be mapped to the link's present index before
    // the kernel or the store is asked.
    auto indexOf = [&](const Vlan& v) { return keys.IndexOfKey(LinuxBackend::IndexOfKey(v.key)); };
    std::vector<int> removed;
    std::set<int> touched;
    for (const Vlan& v : before.Vlans())
        if (after.FindVlan(v.key) == nullptr)
            removed.push_back(indexOf(v));
    for (const Vlan& v : after.Vlans())
    {
        const Vlan* was = before.FindVlan(v.key);
        if (was == nullptr || was->number != v.number || was->name != v.name || was->enabled != v.enabled ||
            was->settings != v.settings)
            touched.insert(indexOf(v));
    }
    // Besides its own, the records of the vlans whose links changed since
    // the last change looked: those changed by hand are followed; one removed
    // by hand keeps its record for the restore. The rest are not read.
    std::vector<int> wanted(removed.begin(), removed.end());
    wanted.insert(wanted.end(), touched.begin(), touched.end());
    const std::uint64_t seen = nl.Read(
        [&](const vynlinux::TableView& view)
        {
            // With `followed` at 40, a vlan link of version 43 is looked up and one of version 38
            // is not. The generation is returned from this same view, so that later changes are
            // left for the next call.
            for (const auto& [index, l] : view.links)
                if (l.vlan && l.version > followed && touched.count(index) == 0)
                    wanted.push_back(index);
            return view.generation;
        });
    std::vector<VlanRecord> recorded;
    if (store.LoadIndexes(wanted, recorded, why) != SQLITE_OK)
        return Fail(VYN_AGENT_E_STATE_IO);
    // Links changed by hand are read only if the store has a record of them; a VLAN made by hand
    // does not enter it this way.
    std::set<int> asked(touched);
    for (const VlanRecord& r : recorded)
        asked.insert(r.ifindex);
    const std::unordered_map<int, VlanRecord> kernel = KernelVlans(nl, keys, asked);
    std::vector<VlanRecord> put;
    for (const VlanRecord& r : recorded)
    {
        // Touched ones are added below, and a removed one put here would come back, since Write
        // runs its puts last.
        if (touched.count(r.ifindex) != 0 ||
            std::find(removed.begin(), removed.end(), r.ifindex) != removed.end())
            continue;
        auto it = kernel.find(r.ifindex);
        // Another VLAN number at the same index may be a different link that took the index, so
        // the old record is kept. An equal record is not written again.
        if (it != kernel.end() && it->second.vlanId == r.vlanId && !(it->second == r))
            put.push_back(it->second);
    }
    // A link that vanished before it was read back has nothing to record and is passed over.
    for (int index : touched)
        if (auto it = kernel.find(index); it != kernel.end())
            put.push_back(it->second);
    if (!put.empty() || !removed.empty())
        if (store.Write(put, removed, why) != SQLITE_OK)
            return Fail(VYN_AGENT_E_STATE_IO);
    followed = seen;
    return Ok();
}

namespace
{
// Who the file is, to try a store that was refused again only once it changed.
std::string FileIdentity(const std::string& path)
{
    struct stat st
    {
    };
    // lstat describes a symbolic link itself, not its target. An empty result means the file could
    // not be looked at, which RefreshKeys treats as no store.
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
           ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}
} // namespace

CResult LinuxBackend::OpenRecords()
{
    // Without a configured file no records are kept and changes go ahead. With one, a store that
    // cannot be opened is an error here, before the kernel is touched.
    std::lock_guard<std::mutex> guard(m_keysLock);
    if (m_config.recordFile.empty() || m_records)
        return Ok();
    std::string why;
    m_records = VlanRecordStore::Open(m_config.recordFile, true, why);
    if (m_records)
        return Ok();
    if (m_config.log)
        m_config.log(L"linux backend: the VLAN records " + VynFromUtf8(m_config.recordFile) +
                     L" are refused, nothing is changed: " + VynFromUtf8(why));
    return vlancore::Fail(VYN_AGENT_E_STATE_UNSAFE);
}

CResult LinuxBackend::KeepRecords(const Inventory& before, const Inventory& after)
{
    VlanRecordStore* store = nullptr;
    std::shared_ptr<const KeyMap> keys;
    {
        // The lock covers just the two copies, so readers of the keys do not wait for the kernel
        // and the database. The plain pointer stays good because m_records is assigned here only
        // while it is null.
        std::lock_guard<std::mutex> guard(m_keysLock);
        store = m_records.get();
        keys = m_keyMap;
    }
    if (store == nullptr)
        return Ok();
    std::string why;
    const CResult kept =
        RecordChange(*store, *m_nl, keys ? *keys : KeyMap(), before, after, m_followedGeneration, why);
    // The kernel already has the change by now, so a failure is logged and returned but nothing is
    // undone.
    if (!Succeeded(kept) && m_config.log)
        m_config.log(L"linux backend: the change is made but not recorded: " + VynFromUtf8(why));
    // Must say that it wrote: this connection's own commit leaves DataVersion unchanged, and the
    // new mappings would be missed.
    RefreshKeys(true);
    return kept;
}

void LinuxBackend::RefreshKeys(bool written)
{
    if (m_config.recordFile.empty())
        return;
    std::shared_ptr<const KeyMap> fresh;
    {
        std::lock_guard<std::mutex> guard(m_keysLock);
        if (!m_records)
        {
            // Reads need no store: one that is missing, refused or not ours
            // to read leaves the keys as the indexes are, and is asked again
            // only once the file changed.
            const std::string seen = FileIdentity(m_config.recordFile);
            if (seen.empty() || seen == m_refusedRecords)
                return;
            std::string why;
            m_records = VlanRecordStore::Open(m_config.recordFile, false, why);
            if (!m_records)
            {
                m_refusedRecords = seen;
                return;
            }
        }
        // Read before the keys: if another process commits in between, the older number is kept
        // and the next call loads again.
        const std::int64_t version = m_records->DataVersion();
        if (!written && m_keyMap && version == m_keyVersion)
            return;
        std::vector<std::pair<int, int>> pairs;
        std::string why;
        // The old map and version stay in use, so the next call tries again.
        if (m_records->LoadKeys(pairs, why) != SQLITE_OK)
            return;
        m_keyVersion = version;
        fresh = std::make_shared<const KeyMap>(pairs);
        // An unchanged map leaves the built VLANs as they are; clearing them at each outside
        // commit would be wasted work.
        if (m_keyMap && *m_keyMap == *fresh)
            return;
        m_keyMap = fresh;
    }
    // The VLANs' records carry their keys: made again.
    std::lock_guard<std::mutex> guard(m_buildLock);
    // m_keysLock is released by now, so the two locks are not held together here and no order
    // between them arises.
    m_vlanCache.clear();
    // The largest value stands for no generation, so the next comparison with the link table's
    // finds the build out of date.
    m_built.generation = ~0ull;
}

// The caller shares ownership of the map, so it stays valid while RefreshKeys puts a new one in
// place. Null until keys were first loaded.
std::shared_ptr<const KeyMap> LinuxBackend::Keys() const
{
    std::lock_guard<std::mutex> guard(m_keysLock);
    return m_keyMap;
}

std::wstring LinuxBackend::KeyFor(int index) const
{
    const auto keys = Keys();
    return KeyOf(keys ? keys->KeyIndexOf(index) : index);
}

// The inverse of KeyFor. A 0 from IndexOfKey is passed on as it is and not looked up in the map.
int LinuxBackend::IndexFor(const std::wstring& key) const
{
    const int index = IndexOfKey(key);
    const auto keys = Keys();
    return keys && index != 0 ? keys->IndexOfKey(index) : index;
}

} // namespace vlancore
