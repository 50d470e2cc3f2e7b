#include "VlanRecordStore.h"

#include "LinuxBackend.h"
#include "StateBackendFiles.h"
#include "StateBackendSql.h"
#include "VlanCoreConfig.h"

#include <Common/VynRegKey.h>
#include <platform/vynmac.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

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

constexpr const char* kSchema = R"(
PRAGMA application_id = 1448693330;
CREATE TABLE vlan_records(
  ifindex INTEGER PRIMARY KEY,
  parent_id TEXT NOT NULL, parent_name TEXT NOT NULL,
  vlan_id INTEGER NOT NULL, protocol INTEGER NOT NULL, name TEXT NOT NULL,
  mtu INTEGER NOT NULL, txqlen INTEGER NOT NULL, flags INTEGER NOT NULL, up INTEGER NOT NULL,
  ingress TEXT NOT NULL, egress TEXT NOT NULL, alias TEXT NOT NULL, mac TEXT NOT NULL);
)";

constexpr const char* kColumns =
    "ifindex, parent_id, parent_name, vlan_id, protocol, name, mtu, txqlen, flags, up, "
    "ingress, egress, alias, mac";

// What the store wrote; a pair that is not "from:to" is left out.
vynlinux::QosMap QosOf(std::string_view text)
{
    vynlinux::QosMap map;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair)
    {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        const char* end = pair.data() + pair.size();
        const auto a = std::from_chars(pair.data(), end, from);
        if (a.ec != std::errc() || a.ptr == end || *a.ptr != ':')
            continue;
        const auto b = std::from_chars(a.ptr + 1, end, to);
        if (b.ec == std::errc() && b.ptr == end)
            map.emplace_back(from, to);
    }
    return map;
}

// As the state store opens its connections: no links, no SQL outside the
// file's own tables, a bounded wait for another writer.
int OpenSql(const std::string& path, SqlDb& out)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    out.reset(raw);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(kDefaultBusyTimeoutMs));
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return SQLITE_OK;
}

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
    if (use.Int(0) != kApplicationId)
    {
        why = "it is not a VLAN record database";
        return false;
    }
    return true;
}

std::string FileProblem(const std::string& path, bool create)
{
    const std::string dir = DirectoryOf(path);
    if (create)
        if (const int err = MakeDirectories(dir, FileModes{}); err != 0)
            return "its directory " + dir + " cannot be made: " + std::strerror(err);
    if (const int err = CheckDirectory(dir); err != 0)
        return "its directory " + dir + " may be changed by others than its owner";
    const PathCheck check = CheckPath(path);
    if (check.kind == PathKind::Unsafe)
        return check.why;
    if (check.kind == PathKind::Missing && (check.error != 0 || !create))
        return std::string("it cannot be read: ") + std::strerror(check.error != 0 ? check.error : ENOENT);
    if (static_cast<std::size_t>(check.size) > kMaxStateBytes)
        return "it is larger than the agent reads";
    for (const char* side : {"-wal", "-journal"})
        if (const PathCheck c = CheckPath(path + side); c.kind == PathKind::Unsafe)
            return "its file " + path + side + " is refused: " + c.why;
    return {};
}

// A new, empty store at `path` (0600).
bool MakeStore(const std::string& path, SqlDb& db, std::string& why)
{
    const int fd = CreatePrivateFile(path, FileModes{});
    if (fd < 0 && fd != -EEXIST)
    {
        why = std::string("it cannot be made: ") + std::strerror(-fd);
        return false;
    }
    if (fd >= 0)
        ::close(fd);
    int rc = OpenSql(path, db);
    if (rc == SQLITE_OK && CheckPath(path).size == 0)
        rc = SqlExec(db.get(), kSchema);
    if (rc != SQLITE_OK)
        why = SqlWhy(db.get(), rc, "making it");
    return rc == SQLITE_OK;
}
} // namespace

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
    SqlDb db;
};

VlanRecordStore::VlanRecordStore(std::string path, std::unique_ptr<Impl> impl)
    : m_path(std::move(path)), m_impl(std::move(impl))
{
}

VlanRecordStore::~VlanRecordStore() = default;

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
    else if (const int rc = OpenSql(path, impl->db); rc != SQLITE_OK)
    {
        why = SqlWhy(impl->db.get(), rc, "opening it");
        return nullptr;
    }
    if (!IsRecordStore(impl->db.get(), why))
        return nullptr;
    return std::unique_ptr<VlanRecordStore>(new VlanRecordStore(path, std::move(impl)));
}

int VlanRecordStore::Load(std::vector<VlanRecord>& out, std::string& why)
{
    SqlStmtPtr stmt;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM vlan_records ORDER BY ifindex";
    int rc = SqlPrepare(m_impl->db.get(), sql.c_str(), stmt);
    SqlUse use(stmt.get());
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
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE)
        why = SqlWhy(m_impl->db.get(), rc, "reading " + m_path);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int VlanRecordStore::Write(const std::vector<VlanRecord>& put, const std::vector<int>& removed,
                           std::string& why)
{
    sqlite3* db = m_impl->db.get();
    SqlTransaction tx(db);
    int rc = tx.Begin("BEGIN IMMEDIATE");
    SqlStmtPtr del;
    SqlStmtPtr ins;
    const std::string insert = std::string("INSERT OR REPLACE INTO vlan_records(") + kColumns +
                               ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
    if (rc == SQLITE_OK)
        rc = SqlPrepare(db, "DELETE FROM vlan_records WHERE ifindex = ?1", del);
    if (rc == SQLITE_OK)
        rc = SqlPrepare(db, insert.c_str(), ins);
    for (std::size_t k = 0; rc == SQLITE_OK && k < removed.size(); ++k)
        rc = SqlUse(del.get()).Bind(1, std::int64_t{removed[k]}).Run() == SQLITE_DONE ? SQLITE_OK
                                                                                      : sqlite3_errcode(db);
    for (std::size_t k = 0; rc == SQLITE_OK && k < put.size(); ++k)
    {
        const VlanRecord& r = put[k];
        SqlUse use(ins.get());
        use.Bind(1, std::int64_t{r.ifindex}).Bind(2, r.parentId).Bind(3, r.parentName);
        use.Bind(4, std::int64_t{r.vlanId}).Bind(5, std::int64_t{r.protocol}).Bind(6, r.name);
        use.Bind(7, std::int64_t{r.mtu}).Bind(8, std::int64_t{r.txqlen}).Bind(9, std::int64_t{r.flags});
        use.Bind(10, std::int64_t{r.up}).Bind(11, QosText(r.ingress)).Bind(12, QosText(r.egress));
        use.Bind(13, r.alias).Bind(14, r.mac);
        rc = use.Run() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    if (rc == SQLITE_OK)
        rc = tx.Commit();
    if (rc != SQLITE_OK)
        why = SqlWhy(db, rc, "writing " + m_path);
    return rc;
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
    if (::geteuid() == 0 || ((state == nullptr || *state != '/') && (home == nullptr || *home != '/')))
        return "/var/lib/vyn2/linux-vlans.db";
    if (state != nullptr && *state == '/')
        return std::string(state) + "/vyn2/linux-vlans.db";
    return std::string(home) + "/.local/state/vyn2/linux-vlans.db";
}

std::string PermanentMac(const std::string& name)
{
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + 32]{};
    auto* perm = reinterpret_cast<ethtool_perm_addr*>(buffer);
    perm->cmd = ETHTOOL_GPERMADDR;
    perm->size = 32;
    ifreq req{};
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
    if (raw.empty() || std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; }))
        return {};
    return VynMacText(raw, VynMacForm::Colons);
}

std::string ParentIdentity(const vynlinux::Link& parent)
{
    std::string perm = PermanentMac(parent.name);
    if (!perm.empty())
        return perm;
    return parent.mac.empty() ? std::string() : VynMacText(parent.mac, VynMacForm::Colons);
}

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
    r.up = (vlan.flags & IFF_UP) != 0;
    r.ingress = vlan.ingress;
    r.egress = vlan.egress;
    r.alias = vlan.alias;
    r.mac = vlan.mac.empty() ? std::string() : VynMacText(vlan.mac, VynMacForm::Colons);
    return r;
}

namespace
{
// The kernel's view of the vlan at `index` now; nothing when it is gone or
// no longer a vlan.
std::optional<std::pair<vynlinux::Link, vynlinux::Link>> KernelVlan(vynlinux::Netlink& nl, int index)
{
    return nl.Read(
        [&](const vynlinux::TableView& view) -> std::optional<std::pair<vynlinux::Link, vynlinux::Link>>
        {
            const vynlinux::Link* v = view.Find(index);
            const vynlinux::Link* p = v != nullptr && v->vlan ? view.Find(v->parent) : nullptr;
            if (p == nullptr)
                return std::nullopt;
            return std::pair{*v, *p};
        });
}
} // namespace

CResult RecordChange(VlanRecordStore& store, vynlinux::Netlink& nl, const Inventory& before,
                     const Inventory& after, std::string& why)
{
    std::vector<int> removed;
    std::set<int> touched;
    for (const Vlan& v : before.Vlans())
        if (after.FindVlan(v.key) == nullptr)
            removed.push_back(LinuxBackend::IndexOfKey(v.key));
    for (const Vlan& v : after.Vlans())
    {
        const Vlan* was = before.FindVlan(v.key);
        if (was == nullptr || was->number != v.number || was->name != v.name || was->enabled != v.enabled ||
            was->settings != v.settings)
            touched.insert(LinuxBackend::IndexOfKey(v.key));
    }
    // Recorded VLANs changed by hand are followed too; one removed by hand
    // keeps its record for the restore.
    std::vector<VlanRecord> recorded;
    if (store.Load(recorded, why) != SQLITE_OK)
        return Fail(VYN_AGENT_E_STATE_IO);
    std::vector<VlanRecord> put;
    for (const VlanRecord& r : recorded)
    {
        if (touched.count(r.ifindex) != 0 ||
            std::find(removed.begin(), removed.end(), r.ifindex) != removed.end())
            continue;
        const auto now = KernelVlan(nl, r.ifindex);
        if (now && now->first.vlanId == r.vlanId && !(RecordOf(now->first, now->second) == r))
            put.push_back(RecordOf(now->first, now->second));
    }
    for (int index : touched)
        if (const auto now = KernelVlan(nl, index))
            put.push_back(RecordOf(now->first, now->second));
    if (put.empty() && removed.empty())
        return Ok();
    return store.Write(put, removed, why) == SQLITE_OK ? Ok() : Fail(VYN_AGENT_E_STATE_IO);
}

CResult LinuxBackend::OpenRecords()
{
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
    if (!m_records)
        return Ok();
    std::string why;
    const CResult kept = RecordChange(*m_records, *m_nl, before, after, why);
    if (!Succeeded(kept) && m_config.log)
        m_config.log(L"linux backend: the change is made but not recorded: " + VynFromUtf8(why));
    return kept;
}

} // namespace vlancore
