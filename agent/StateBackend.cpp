#include "StateBackend.h"

#include "StateBackendSql.h"
#include "StateCodec.h"
#include "VlanRules.h"
#include "VlanSettings.h"
#include "VynSqliteFile.h"

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vlancore
{

namespace
{

// "VYN2" in the database header, so another program's database is refused.
constexpr std::int64_t kApplicationId = 0x56594E32;
constexpr std::int64_t kSchemaVersion = 1;

constexpr const char* kSchema = R"(
CREATE TABLE parents(
  id INTEGER PRIMARY KEY,
  ident TEXT NOT NULL UNIQUE CHECK(length(ident) > 0),
  name TEXT NOT NULL,
  type INTEGER NOT NULL CHECK(type BETWEEN 0 AND 4294967295),
  supports_vlans INTEGER NOT NULL CHECK(supports_vlans IN (0, 1)),
  link_up INTEGER NOT NULL CHECK(link_up IN (0, 1)));
CREATE TABLE vlans(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE CHECK(length(key) > 0),
  parent INTEGER NOT NULL REFERENCES parents(id),
  number INTEGER NOT NULL CHECK(number BETWEEN 1 AND 4094),
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  UNIQUE(parent, number),
  UNIQUE(parent, name_key));
CREATE INDEX vlans_of_parent ON vlans(parent);
CREATE TABLE settings(
  vlan INTEGER NOT NULL REFERENCES vlans(id),
  caption TEXT NOT NULL,
  value NOT NULL,
  PRIMARY KEY(vlan, caption)) WITHOUT ROWID;
PRAGMA application_id = 1448693298;
PRAGMA user_version = 1;
)";

// A VLAN with its parent and settings, one row per setting.
#define VLAN_ROWS                                                                                            \
    "SELECT v.id, v.key, v.number, v.name, v.enabled, p.id, p.ident, p.name, p.type, p.supports_vlans, "     \
    "p.link_up, "                                                                                            \
    "s.caption, s.value FROM vlans v JOIN parents p ON p.id = v.parent LEFT JOIN settings s ON s.vlan = "    \
    "v.id "
#define PARENT_ROWS "SELECT id, ident, name, type, supports_vlans, link_up FROM parents "

// Keys, ids and most names are ASCII: widened in one pass, without the
// general decoder's per-character appends.
std::wstring W(std::string_view text, bool* ok = nullptr)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    return ascii ? std::wstring(text.begin(), text.end()) : VynFromUtf8(text, ok);
}
std::string U(const std::wstring& text)
{
    return VynToUtf8(text);
}

std::string NameKey(const std::wstring& name)
{
    std::wstring upper = name;
    VynMakeUpper(upper);
    return U(upper);
}

// An inventory read from the database with the row ids of what it holds.
struct Loaded
{
    Inventory inventory;
    std::unordered_map<std::wstring, std::int64_t> vlanRow;
    std::unordered_map<std::wstring, std::int64_t> parentRow;
    // The parent of the row read last, so its texts are decoded once.
    std::int64_t lastParentRow = -1;
    std::wstring lastParentId;
};

// Content that breaks the rules; the reads refuse it.
struct Bad
{
    std::string problem;
};

// Problems of the VLANs a lenient read skipped, by key.
using Problems = std::unordered_map<std::wstring, std::string>;

} // namespace

// One VLAN of the read cache; its key and name are in the cache's text, its
// parent in the cache's parents.
struct CachedRow
{
    std::int64_t row = 0;
    std::uint32_t keyAt = 0;
    std::uint32_t keyLength = 0;
    std::uint32_t nameAt = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t number = 0;
    std::uint32_t parent = 0;
    size_t hash = 0; // of the key, for the index
    bool enabled = true;
    std::vector<std::pair<std::uint16_t, SettingValue>> settings;
    std::shared_ptr<const Inventory> view; // made when first asked for
};

// Positions in the cache's rows by key: open addressing over a table twice
// the cache's size, so a VLAN read costs no node of its own; a slot of an
// older generation is free, so forgetting everything is one increment.
class KeyIndex
{
public:
    explicit KeyIndex(size_t capacity)
    {
        size_t size = 1;
        while (size < 2 * capacity)
            size *= 2;
        m_slots.resize(size);
    }
    void Clear()
    {
        if (++m_generation == 0)
        {
            std::fill(m_slots.begin(), m_slots.end(), Slot{});
            m_generation = 1;
        }
    }
    // Eight bytes a step with a multiply, then a final mix for the low bits
    // the table uses: a key of 38 characters takes a fraction of what the
    // library's byte-wise hash does.
    static size_t Hash(std::wstring_view key)
    {
        constexpr std::uint64_t kMul = 0xff51afd7ed558ccdull;
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        size_t n = key.size() * sizeof(wchar_t);
        std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
        for (; n >= 8; p += 8, n -= 8)
        {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * kMul;
            h ^= h >> 29;
        }
        if (n != 0)
        {
            std::uint64_t word = 0;
            std::memcpy(&word, p, n);
            h = (h ^ word) * kMul;
        }
        h ^= h >> 32;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
        return static_cast<size_t>(h);
    }
    // The position of `key` (whose Hash is `hash`), or npos; keyAt(position)
    // gives a position's key.
    template <class KeyAt> size_t Find(std::wstring_view key, size_t hash, KeyAt&& keyAt) const
    {
        for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1))
        {
            const Slot& slot = m_slots[i];
            if (slot.generation != m_generation)
                return npos;
            if (keyAt(slot.position) == key)
                return slot.position;
        }
    }
    // Adds `key` at `position` unless it is there (false then).
    template <class KeyAt>
    bool Insert(std::wstring_view key, size_t hash, std::uint32_t position, KeyAt&& keyAt)
    {
        for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1))
        {
            Slot& slot = m_slots[i];
            if (slot.generation != m_generation)
            {
                slot = Slot{m_generation, position};
                return true;
            }
            if (keyAt(slot.position) == key)
                return false;
        }
    }
    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    struct Slot
    {
        std::uint32_t generation = 0;
        std::uint32_t position = 0;
    };
    std::vector<Slot> m_slots;
    std::uint32_t m_generation = 1;
};

// VLANs read since the database last changed. A commit by any connection,
// in any process, changes the wal-index header in the shared memory beside
// the database; comparing it costs a few loads, where a read transaction
// (or PRAGMA data_version, which takes one) costs system calls. Forgetting
// keeps the storage, so the VLANs read next take no allocation of their own.
struct ReadCache
{
    static constexpr size_t kHeaderBytes = 48;
    static constexpr size_t kMaxViews = 4096; // VLANs held; then it starts afresh
    static constexpr std::int64_t kMaxBatch = 256;

    bool wal = false; // the database is in WAL mode, so the header tells
    const volatile unsigned char* shm = nullptr;
    bool known = false;
    using Header = std::array<std::uint64_t, kHeaderBytes / sizeof(std::uint64_t)>;
    Header header{};
    // In the order read; an enumeration asks for each VLAN a few times, then
    // for the next one, so the one after the last hit is tried before the index.
    std::vector<CachedRow> rows;
    std::wstring text; // the rows' keys and names
    std::vector<Parent> parents;
    std::vector<std::int64_t> parentRows; // parallel to parents
    KeyIndex index{kMaxViews};
    size_t cursor = 0;
    Problems problems;
    // VLANs read at a miss: grows while the misses walk on in creation order
    // (an enumeration), back to one when they jump (single gets).
    std::int64_t batch = 1;
    std::int64_t lastRow = -1; // the last VLAN the previous miss read

    std::wstring_view Key(const CachedRow& row) const { return {text.data() + row.keyAt, row.keyLength}; }
    std::wstring_view Name(const CachedRow& row) const { return {text.data() + row.nameAt, row.nameLength}; }
    void Clear()
    {
        rows.clear();
        text.clear();
        parents.clear();
        parentRows.clear();
        index.Clear();
        cursor = 0;
        problems.clear();
    }
    // Keys made in order differ in their last characters: those are
    // compared first, so passing over the row before costs little.
    static bool SameKey(std::wstring_view a, std::wstring_view b)
    {
        return a.size() == b.size() && (a.empty() || a.back() == b.back()) &&
               (a.size() < 2 || a[a.size() - 2] == b[b.size() - 2]) && a == b;
    }
    CachedRow* Find(std::wstring_view key)
    {
        for (size_t i = cursor; i < rows.size() && i < cursor + 2; ++i)
            if (SameKey(Key(rows[i]), key))
                return &rows[cursor = i];
        const size_t at = Indexed(key, KeyIndex::Hash(key));
        return at == KeyIndex::npos ? nullptr : &rows[cursor = at];
    }
    // The position of `key` in the index (whose Hash is `hash`), or npos.
    size_t Indexed(std::wstring_view key, size_t hash) const
    {
        return index.Find(key, hash, [this](size_t i) { return Key(rows[i]); });
    }
    // How many of `count` more rows there is room for (at least one: a full
    // cache starts afresh), so that an inventory that fits is held whole.
    std::int64_t Room(std::int64_t count)
    {
        if (rows.size() >= kMaxViews)
            Clear();
        return std::min(count, static_cast<std::int64_t>(kMaxViews - rows.size()));
    }
    void Walked(std::int64_t firstRow, std::int64_t lastRowRead)
    {
        const bool onward = lastRow >= 0 && firstRow > lastRow && firstRow - lastRow <= 8;
        batch = onward ? std::min(batch * 4, kMaxBatch) : 1;
        lastRow = lastRowRead;
    }
};

struct StateBackend::Store
{
    struct Statements
    {
        SqlLazyStmt vlanByKey, vlanRange, vlansByNumber, vlansByName, vlansByNameRange, siblings, allVlans;
        SqlLazyStmt parentByIdent, allParents, keys, keysOfParent, settingsRange, parentById, begin, commit;
        SqlLazyStmt allVlanRows, keysAfter;
        SqlLazyStmt insertParent, updateParent, insertVlan, updateVlan, deleteVlan, deleteSettings,
            insertSetting;
        int Prepare(sqlite3* db);
    };
    SqlDb reader;
    SqlDb writer;
    Statements r;
    Statements w;
    std::mutex readMutex;
    ReadCache cache; // under readMutex
};

int StateBackend::Store::Statements::Prepare(sqlite3* db)
{
    const std::pair<SqlLazyStmt*, const char*> list[] = {
        {&vlanByKey, VLAN_ROWS "WHERE v.key = ?1 ORDER BY s.caption"},
        // The cache's reads: a range of VLANs from one on, read as far as
        // the caller steps, the settings of a range, a parent by its row.
        {&vlanRange, "SELECT id, key, number, name, enabled, parent FROM vlans WHERE id >= (SELECT id FROM "
                     "vlans WHERE key = ?1) ORDER BY id"},
        {&settingsRange,
         "SELECT vlan, caption, value FROM settings WHERE vlan BETWEEN ?1 AND ?2 ORDER BY vlan, caption"},
        {&parentById, PARENT_ROWS "WHERE id = ?1"},
        {&allVlanRows, "SELECT id, key, number, name, enabled, parent FROM vlans ORDER BY id"},
        {&keysAfter, "SELECT key FROM vlans WHERE id > ?1 ORDER BY id"},
        {&begin, "BEGIN"},
        {&commit, "COMMIT"},
        {&vlansByNumber, VLAN_ROWS "WHERE v.parent = ?1 AND v.number = ?2 ORDER BY v.id, s.caption"},
        {&vlansByName, VLAN_ROWS "WHERE v.parent = ?1 AND v.name_key = ?2 ORDER BY v.id, s.caption"},
        {&vlansByNameRange,
         VLAN_ROWS "WHERE v.parent = ?1 AND v.name_key >= ?2 AND v.name_key < ?3 ORDER BY v.id, s.caption"},
        {&siblings, VLAN_ROWS "WHERE v.id IN (SELECT id FROM vlans WHERE parent = ?1 ORDER BY id LIMIT 3) "
                              "ORDER BY v.id, s.caption"},
        {&allVlans, VLAN_ROWS "ORDER BY v.id, s.caption"},
        {&parentByIdent, PARENT_ROWS "WHERE ident = ?1"},
        {&allParents, PARENT_ROWS "ORDER BY id"},
        {&keys, "SELECT key FROM vlans ORDER BY id"},
        {&keysOfParent, "SELECT v.key FROM vlans v JOIN parents p ON p.id = v.parent WHERE p.ident = ?1 "
                        "ORDER BY v.id"},
        {&insertParent,
         "INSERT INTO parents(ident, name, type, supports_vlans, link_up) VALUES(?1, ?2, ?3, ?4, ?5)"},
        {&updateParent,
         "UPDATE parents SET name = ?2, type = ?3, supports_vlans = ?4, link_up = ?5 WHERE id = ?1"},
        {&insertVlan,
         "INSERT INTO vlans(key, parent, number, name, name_key, enabled) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
        {&updateVlan,
         "UPDATE vlans SET parent = ?2, number = ?3, name = ?4, name_key = ?5, enabled = ?6 WHERE id = ?1"},
        {&deleteVlan, "DELETE FROM vlans WHERE id = ?1"},
        {&deleteSettings, "DELETE FROM settings WHERE vlan = ?1"},
        {&insertSetting, "INSERT INTO settings(vlan, caption, value) VALUES(?1, ?2, ?3)"},
    };
    for (const auto& [stmt, sql] : list)
        stmt->Set(db, sql);
    // The one that names every table and column a read uses checks the schema.
    return vlanByKey.get() != nullptr ? SQLITE_OK : vlanByKey.Error();
}

namespace
{

using Statements = StateBackend::Store::Statements;

// SQLite's outcome as the agent's code, traced with what was being done.
CResult FromSql(sqlite3* db, int rc, const char* what, const std::string& path)
{
    const int sys = db != nullptr ? sqlite3_system_errno(db) : 0;
    std::uint32_t code = VYN_AGENT_E_STATE_IO;
    std::uint32_t detail = static_cast<std::uint32_t>(sys);
    switch (rc & 0xFF)
    {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        code = VYN_AGENT_E_STATE_BUSY;
        detail = 0;
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        code = VYN_AGENT_E_STATE_CORRUPT;
        detail = 0;
        break;
    case SQLITE_FULL:
        code = sys == ENOSPC || sys == EDQUOT ? VYN_AGENT_E_STATE_IO : VYN_AGENT_E_STATE_TOO_LARGE;
        break;
    case SQLITE_NOMEM:
        code = VYN_AGENT_E_INTERNAL;
        detail = ENOMEM;
        break;
    case SQLITE_CONSTRAINT:
        // The rules ran on the rows a change read; a conflict they missed.
        code = VYN_AGENT_E_INTERNAL;
        detail = 0;
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        if (detail == 0)
            detail = EACCES;
        break;
    default:
        break;
    }
    if (g_Debug.WouldPrint())
        g_Debug.Print(L"VlanCore: the state store %s: %s failed: %s (SQLite %d, errno %d)", W(path).c_str(),
                      W(what).c_str(), W(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)).c_str(), rc,
                      sys);
    return Fail(code, detail);
}

SettingValue DecodeSettingValue(const SettingDef& def, const SqlUse& row, int column)
{
    switch (def.kind)
    {
    case SettingKind::String:
    {
        bool ok = row.Type(column) == SQLITE_TEXT;
        std::wstring text = W(row.Text(column), &ok);
        if (!ok || row.Type(column) != SQLITE_TEXT)
            throw Bad{"a text is expected"};
        return text;
    }
    case SettingKind::MultiStr:
    {
        std::vector<std::wstring> list;
        if (row.Type(column) != SQLITE_TEXT || !DecodeStringList(row.Text(column), list))
            throw Bad{"a list of texts is expected"};
        return list;
    }
    default:
        if (row.Type(column) != SQLITE_INTEGER || row.Int(column) < INT32_MIN || row.Int(column) > INT32_MAX)
            throw Bad{"a whole number is expected"};
        return static_cast<std::int32_t>(row.Int(column));
    }
}

std::wstring Text(const SqlUse& row, int column, const char* what)
{
    bool ok = true;
    std::wstring text = W(row.Text(column), &ok);
    if (!ok)
        throw Bad{std::string(what) + ": the text is not valid UTF-8"};
    return text;
}

std::string FirstProblem(const Findings& findings)
{
    for (const Finding& f : findings.List())
        if (f.type == VYN_MESSAGE_ERROR)
            return U(f.text);
    return "invalid";
}

// The parent of a row, its columns from `column` on: row id, ident, name,
// type, supports, link.
Parent ParentFrom(const SqlUse& row, int column)
{
    Parent parent;
    parent.id = Text(row, column + 1, "parent id");
    parent.name = Text(row, column + 2, "parent name");
    parent.type = static_cast<std::uint32_t>(row.Int(column + 3));
    parent.supportsVlans = row.Int(column + 4) != 0;
    parent.linkUp = row.Int(column + 5) != 0;
    return parent;
}

// The parent of the row at `column` into `into`.
void AddParentRow(const SqlUse& row, int column, Loaded& into)
{
    if (row.Int(column) == into.lastParentRow)
        return;
    Parent parent = ParentFrom(row, column);
    into.lastParentRow = row.Int(column);
    into.lastParentId = parent.id;
    if (into.parentRow.count(parent.id) != 0)
        return;
    into.parentRow.emplace(parent.id, row.Int(column));
    into.inventory.AddParent(std::move(parent));
}

// Checks a VLAN read back as the JSON import checks one (its settings are
// sorted on the way).
void CheckVlan(std::uint32_t number, const std::wstring& name,
               std::vector<std::pair<std::uint16_t, SettingValue>>& settings)
{
    Findings findings;
    if (!CheckNumber(number, findings))
        throw Bad{"number: " + FirstProblem(findings)};
    if (!CheckName(name, BackendLimits{}, findings))
        throw Bad{"name: " + FirstProblem(findings)};
    std::sort(settings.begin(), settings.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t s = 1; s < settings.size(); ++s)
        if (settings[s].first == settings[s - 1].first)
            throw Bad{"settings: a setting appears twice"};
}

// Starts the VLAN of a row (its first, with the parent's columns); nothing
// when `into` has it already.
std::optional<Vlan> StartVlan(const SqlUse& row, const std::wstring& key, Loaded& into)
{
    if (into.vlanRow.count(key) != 0)
        return std::nullopt;
    AddParentRow(row, 5, into);
    Vlan vlan;
    vlan.key = key;
    vlan.parentId = into.lastParentId;
    vlan.number = static_cast<std::uint32_t>(row.Int(2));
    vlan.name = Text(row, 3, "name");
    vlan.enabled = row.Int(4) != 0;
    return vlan;
}

// The setting of a row (its caption at `column`, then its value), checked,
// into `settings`.
void AddSetting(const SqlUse& row, int column, std::vector<std::pair<std::uint16_t, SettingValue>>& settings)
{
    const std::wstring caption = Text(row, column, "setting");
    const int index = FindSettingIndex(caption);
    if (index < 0)
        throw Bad{"settings." + U(caption) + ": no setting has this name"};
    const SettingDef& def = SettingCatalogue()[static_cast<size_t>(index)];
    SettingValue value = DecodeSettingValue(def, row, column + 1);
    if (Findings findings; !CheckValue(def, value, findings))
        throw Bad{"settings." + U(caption) + ": " + FirstProblem(findings)};
    settings.emplace_back(static_cast<std::uint16_t>(index), std::move(value));
}

// ASCII `text` widened into `to` (as long as it); false at a byte above ASCII.
bool WidenAscii(std::string_view text, wchar_t* to)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: keys are 38 characters.
    static_assert(sizeof(wchar_t) == 4);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (_mm_movemask_epi8(bytes) != 0)
            return false;
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        auto* out = reinterpret_cast<__m128i*>(to + i);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high, zero));
    }
#endif
    for (; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0x80) != 0)
            return false;
        to[i] = static_cast<wchar_t>(c);
    }
    return true;
}

// `text` widened into `out`, whose storage is reused; false when it is not
// valid UTF-8 (what is not becomes U+FFFD).
bool AssignW(std::wstring& out, std::string_view text)
{
    out.resize(text.size());
    if (WidenAscii(text, out.data()))
        return true;
    bool ok = true;
    out = VynFromUtf8(text, &ok);
    return ok;
}

// Walks the rows of a use of a VLAN_ROWS statement (a VLAN's first row, then
// one per setting): `reader.Start(row, key)` begins a VLAN (false: its rows are passed over),
// `reader.Setting(row)` adds a setting to it and `reader.Finish(rowId)`
// takes it, checked. A VLAN that breaks the rules (a Bad thrown by any of
// them) goes to `reader.Fail(key, bad)`, which drops what it began and may
// throw. SQLITE_DONE or the error.
template <class Reader> int WalkVlanRows(SqlUse& row, Reader& reader)
{
    std::int64_t current = 0;
    bool started = false;
    bool open = false;
    std::wstring key; // of the VLAN being read, decoded once
    const auto fail = [&](const Bad& bad)
    {
        open = false;
        reader.Fail(key, bad);
    };
    const auto finish = [&]
    {
        if (!open)
            return;
        open = false;
        try
        {
            reader.Finish(current);
        }
        catch (const Bad& bad)
        {
            fail(bad);
        }
    };
    int rc;
    while ((rc = row.Step()) == SQLITE_ROW)
    {
        const bool starts = !started || row.Int(0) != current;
        if (!starts && !open)
            continue; // a VLAN held already, or skipped
        try
        {
            if (starts)
            {
                finish();
                started = true;
                current = row.Int(0);
                if (!AssignW(key, row.Text(1)))
                    throw Bad{"key: the text is not valid UTF-8"};
                open = reader.Start(row, key);
            }
            if (open && !row.IsNull(11))
                reader.Setting(row);
        }
        catch (const Bad& bad)
        {
            fail(bad);
        }
    }
    if (rc == SQLITE_DONE)
        finish();
    return rc;
}

// Reads the VLAN rows of a use of a VLAN_ROWS statement into `into`; VLANs
// already there are skipped. SQLITE_DONE or the error. A VLAN that breaks
// the rules throws Bad.
int ReadVlanRows(SqlUse& row, Loaded& into)
{
    struct Reader
    {
        Loaded& into;
        std::optional<Vlan> vlan;
        bool Start(const SqlUse& r, const std::wstring& key)
        {
            vlan = StartVlan(r, key, into);
            return vlan.has_value();
        }
        void Setting(const SqlUse& r) { AddSetting(r, 11, vlan->settings); }
        void Finish(std::int64_t rowId)
        {
            CheckVlan(vlan->number, vlan->name, vlan->settings);
            into.vlanRow.emplace(vlan->key, rowId);
            into.inventory.AddVlan(std::move(*vlan));
            vlan.reset();
        }
        void Fail(const std::wstring& key, const Bad& bad)
        {
            vlan.reset();
            throw Bad{"VLAN " + U(key) + ": " + bad.problem};
        }
    } reader{into, std::nullopt};
    return WalkVlanRows(row, reader);
}

// The parent of row id `id` in the cache (read when it is not held); npos
// when there is none, as there is none for a VLAN a join would not find.
int CachedParent(Statements& s, std::int64_t id, ReadCache& cache, size_t& out)
{
    for (out = cache.parentRows.size(); out-- > 0;)
        if (cache.parentRows[out] == id)
            return SQLITE_DONE;
    out = KeyIndex::npos;
    SqlUse use(s.parentById.get());
    const int rc = use.Bind(1, id).Step();
    if (rc != SQLITE_ROW)
        return rc;
    cache.parents.push_back(ParentFrom(use, 0));
    cache.parentRows.push_back(id);
    out = cache.parents.size() - 1;
    return SQLITE_DONE;
}

// A read transaction over several statements; a read's COMMIT ends it, as
// one left open would keep its snapshot.
class CacheRead
{
public:
    CacheRead(sqlite3* db, Statements& s) : m_db(db), m_s(s) {}
    CacheRead(const CacheRead&) = delete;
    CacheRead& operator=(const CacheRead&) = delete;
    ~CacheRead()
    {
        if (m_open && SqlUse(m_s.commit.get()).Run() != SQLITE_DONE)
            SqlExec(m_db, "ROLLBACK");
    }
    int Begin()
    {
        const int rc = SqlUse(m_s.begin.get()).Run();
        m_open = rc == SQLITE_DONE;
        return rc;
    }

private:
    sqlite3* m_db;
    Statements& m_s;
    bool m_open = false;
};

// VLAN rows (id, key, number, name, enabled, parent) taken into the cache,
// in row order, each key and name widened once into the cache's text; then
// Finish() adds their settings (one range of rows) and checks and indexes
// them. VLANs the cache holds are passed over; one that breaks the rules is
// left out and its problem noted.
class CacheFill
{
public:
    CacheFill(Statements& s, ReadCache& cache) : m_s(s), m_cache(cache), m_first(cache.rows.size()) {}
    CacheFill(const CacheFill&) = delete;
    CacheFill& operator=(const CacheFill&) = delete;
    // Rows taken but not finished (a failed read) are not held: they are
    // neither indexed nor complete.
    ~CacheFill()
    {
        if (!m_finished)
            m_cache.rows.resize(m_first);
    }

    // The key of the row, widened (U+FFFD for what is not UTF-8).
    const std::wstring& Key(const SqlUse& use)
    {
        m_keyOk = AssignW(m_key, use.Text(1));
        return m_key;
    }
    // Takes the row whose Key() was read last; SQLITE_DONE or the error.
    int Add(const SqlUse& use)
    {
        const size_t hash = KeyIndex::Hash(m_key);
        if (m_cache.Indexed(m_key, hash) != KeyIndex::npos)
            return SQLITE_DONE; // read before, and held
        size_t parent = KeyIndex::npos;
        try
        {
            if (!m_keyOk)
                throw Bad{"key: the text is not valid UTF-8"};
            if (const int prc = CachedParent(m_s, use.Int(5), m_cache, parent); prc != SQLITE_DONE)
                return prc;
            if (!AssignW(m_name, use.Text(3)))
                throw Bad{"name: the text is not valid UTF-8"};
        }
        catch (const Bad& bad)
        {
            m_cache.problems.emplace(m_key, "VLAN " + U(m_key) + ": " + bad.problem);
            return SQLITE_DONE;
        }
        if (parent == KeyIndex::npos)
            return SQLITE_DONE; // no parent row: no such VLAN
        CachedRow row;
        row.row = use.Int(0);
        row.hash = hash;
        row.parent = static_cast<std::uint32_t>(parent);
        row.keyAt = static_cast<std::uint32_t>(m_cache.text.size());
        row.keyLength = static_cast<std::uint32_t>(m_key.size());
        row.nameAt = row.keyAt + row.keyLength;
        row.nameLength = static_cast<std::uint32_t>(m_name.size());
        row.number = static_cast<std::uint32_t>(use.Int(2));
        row.enabled = use.Int(4) != 0;
        m_cache.text.append(m_key).append(m_name);
        m_cache.rows.push_back(std::move(row));
        m_problems.emplace_back();
        return SQLITE_DONE;
    }
    int Finish()
    {
        if (const int rc = AddSettings(); rc != SQLITE_DONE)
            return rc;
        Keep();
        m_finished = true;
        return SQLITE_DONE;
    }

private:
    // The settings of the rows taken, in the same order.
    int AddSettings()
    {
        if (m_cache.rows.size() == m_first)
            return SQLITE_DONE;
        SqlUse use(m_s.settingsRange.get());
        use.Bind(1, m_cache.rows[m_first].row).Bind(2, m_cache.rows.back().row);
        size_t at = m_first;
        int rc;
        while ((rc = use.Step()) == SQLITE_ROW)
        {
            const std::int64_t vlan = use.Int(0);
            while (at < m_cache.rows.size() && m_cache.rows[at].row < vlan)
                ++at;
            if (at == m_cache.rows.size() || m_cache.rows[at].row != vlan ||
                !m_problems[at - m_first].empty())
                continue; // a VLAN passed over, or refused already
            try
            {
                AddSetting(use, 1, m_cache.rows[at].settings);
            }
            catch (const Bad& bad)
            {
                m_problems[at - m_first] = bad.problem;
            }
        }
        return rc;
    }
    // Checked, then held (indexed); the refused go, their problems noted.
    void Keep()
    {
        ReadCache& cache = m_cache;
        size_t kept = m_first;
        for (size_t i = m_first; i < cache.rows.size(); ++i)
        {
            CachedRow& row = cache.rows[i];
            std::string& problem = m_problems[i - m_first];
            if (problem.empty())
                try
                {
                    m_name.assign(cache.Name(row));
                    CheckVlan(row.number, m_name, row.settings);
                }
                catch (const Bad& bad)
                {
                    problem = bad.problem;
                }
            if (!problem.empty())
            {
                const std::wstring bad(cache.Key(row));
                cache.problems.emplace(bad, "VLAN " + U(bad) + ": " + problem);
                continue;
            }
            if (kept != i)
                cache.rows[kept] = std::move(row);
            cache.index.Insert(cache.Key(cache.rows[kept]), cache.rows[kept].hash,
                               static_cast<std::uint32_t>(kept),
                               [&cache](size_t k) { return cache.Key(cache.rows[k]); });
            ++kept;
        }
        cache.rows.resize(kept);
    }

    Statements& m_s;
    ReadCache& m_cache;
    const size_t m_first;
    std::vector<std::string> m_problems; // of the rows taken, "" when none
    std::wstring m_key, m_name;
    bool m_keyOk = true;
    bool m_finished = false;
};

// Reads up to `limit` VLANs from the VLAN `key` on into the cache, in one
// read transaction: one range of VLAN rows, then one range of their
// settings, and the parents the cache does not hold. SQLITE_DONE or the error.
int ReadIntoCache(sqlite3* db, Statements& s, const std::string& key, std::int64_t limit, ReadCache& cache)
{
    CacheRead txn(db, s);
    if (const int rc = txn.Begin(); rc != SQLITE_DONE)
        return rc;
    CacheFill fill(s, cache);
    {
        SqlUse use(s.vlanRange.get());
        use.Bind(1, key);
        int rc = SQLITE_ROW;
        for (std::int64_t n = 0; n < limit && (rc = use.Step()) == SQLITE_ROW; ++n)
        {
            fill.Key(use);
            if (const int arc = fill.Add(use); arc != SQLITE_DONE)
                return arc;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return rc;
    }
    return fill.Finish();
}

// Every VLAN key in row order to `each`; the VLANs read on the way fill an
// empty cache as far as it has room (an enumeration asks for them next), the
// rest are read as keys alone. One read transaction. SQLITE_DONE or the error.
int WalkAllKeys(sqlite3* db, Statements& s, ReadCache& cache,
                const std::function<void(const std::wstring&)>& each)
{
    CacheRead txn(db, s);
    if (const int rc = txn.Begin(); rc != SQLITE_DONE)
        return rc;
    // Room for a full cache at once, so that growing copies nothing (what
    // is reserved and not written takes no memory).
    cache.rows.reserve(ReadCache::kMaxViews);
    cache.text.reserve(ReadCache::kMaxViews * 48);
    CacheFill fill(s, cache);
    std::int64_t last = -1; // the last row read whole
    {
        SqlUse use(s.allVlanRows.get());
        int rc = SQLITE_ROW;
        while (cache.rows.size() < ReadCache::kMaxViews && (rc = use.Step()) == SQLITE_ROW)
        {
            each(fill.Key(use));
            if (const int arc = fill.Add(use); arc != SQLITE_DONE)
                return arc;
            last = use.Int(0);
        }
        if (rc == SQLITE_DONE)
            return fill.Finish();
        if (rc != SQLITE_ROW)
            return rc;
    }
    // The VLANs after the cache's asked for next: read them in whole batches.
    cache.batch = ReadCache::kMaxBatch;
    cache.lastRow = last;
    SqlUse use(s.keysAfter.get());
    use.Bind(1, last);
    std::wstring key;
    int rc;
    while ((rc = use.Step()) == SQLITE_ROW)
    {
        AssignW(key, use.Text(0));
        each(key);
    }
    return rc == SQLITE_DONE ? fill.Finish() : rc;
}

// The view of a cached VLAN (the VLAN and its parent, in an inventory too
// small to index), made when first asked for and kept with the row.
const std::shared_ptr<const Inventory>& ViewOf(const ReadCache& cache, CachedRow& row)
{
    if (row.view)
        return row.view;
    auto view = std::make_shared<Inventory>();
    const Parent& parent = cache.parents[row.parent];
    view->AddParent(parent);
    Vlan vlan;
    vlan.key = cache.Key(row);
    vlan.parentId = parent.id;
    vlan.number = row.number;
    vlan.name = cache.Name(row);
    vlan.enabled = row.enabled;
    vlan.settings = row.settings;
    view->AddVlan(std::move(vlan));
    view->ClearModified();
    row.view = std::move(view);
    return row.view;
}

int ReadParentRows(SqlUse& row, Loaded& into)
{
    int rc;
    while ((rc = row.Step()) == SQLITE_ROW)
        AddParentRow(row, 0, into);
    return rc;
}

// The parent `id` into `into` (nothing when unknown); its row id, or 0.
int LoadParent(Statements& s, const std::wstring& id, Loaded& into, std::int64_t& row)
{
    row = 0;
    if (const auto it = into.parentRow.find(id); it != into.parentRow.end())
    {
        row = it->second;
        return SQLITE_DONE;
    }
    SqlUse use(s.parentByIdent.get());
    const int rc = use.Bind(1, U(id)).Step();
    if (rc != SQLITE_ROW)
        return rc;
    AddParentRow(use, 0, into);
    row = use.Int(0);
    return SQLITE_DONE;
}

int LoadAll(Statements& s, Loaded& into)
{
    {
        SqlUse parents(s.allParents.get());
        if (const int rc = ReadParentRows(parents, into); rc != SQLITE_DONE)
            return rc;
    }
    SqlUse vlans(s.allVlans.get());
    return ReadVlanRows(vlans, into);
}

// The parent's VLANs named `name` (any letter case) and, with `variants`,
// "name (2)", "name (3)", ...
int LoadByName(Statements& s, std::int64_t parent, const std::wstring& name, bool variants, Loaded& into)
{
    const std::string key = NameKey(name);
    {
        SqlUse use(s.vlansByName.get());
        if (const int rc = ReadVlanRows(use.Bind(1, parent).Bind(2, key), into); rc != SQLITE_DONE)
            return rc;
    }
    if (!variants)
        return SQLITE_DONE;
    SqlUse use(s.vlansByNameRange.get());
    return ReadVlanRows(use.Bind(1, parent).Bind(2, key + " (").Bind(3, key + " )"), into);
}

int LoadParentRows(Statements& s, const ChangeScope& scope, const std::wstring& parentId, Loaded& into)
{
    std::int64_t parent = 0;
    if (const int rc = LoadParent(s, parentId, into, parent); rc != SQLITE_DONE || parent == 0)
        return rc;
    for (std::uint32_t number : scope.numbers)
    {
        SqlUse use(s.vlansByNumber.get());
        if (const int rc = ReadVlanRows(use.Bind(1, parent).Bind(2, number), into); rc != SQLITE_DONE)
            return rc;
        if (scope.numberNames)
            if (const int rc = LoadByName(s, parent, L"VLAN" + std::to_wstring(number), true, into);
                rc != SQLITE_DONE)
                return rc;
    }
    for (const std::wstring& name : scope.names)
        if (const int rc = LoadByName(s, parent, name, false, into); rc != SQLITE_DONE)
            return rc;
    if (!scope.siblings)
        return SQLITE_DONE;
    SqlUse use(s.siblings.get());
    return ReadVlanRows(use.Bind(1, parent), into);
}

int LoadScope(Statements& s, const ChangeScope& scope, Loaded& into)
{
    if (scope.allParents)
    {
        SqlUse parents(s.allParents.get());
        if (const int rc = ReadParentRows(parents, into); rc != SQLITE_DONE)
            return rc;
    }
    std::wstring parentId = scope.parentId;
    if (!scope.vlanKey.empty())
    {
        SqlUse use(s.vlanByKey.get());
        if (const int rc = ReadVlanRows(use.Bind(1, U(scope.vlanKey)), into); rc != SQLITE_DONE)
            return rc;
        if (const Vlan* vlan = into.inventory.FindVlan(scope.vlanKey); vlan != nullptr && parentId.empty())
            parentId = vlan->parentId;
    }
    if (parentId.empty())
        return SQLITE_DONE;
    return LoadParentRows(s, scope, parentId, into);
}

// Binds a setting's value as the database holds it.
void BindValue(SqlUse& use, int index, const SettingValue& value)
{
    if (const auto* n = std::get_if<std::int32_t>(&value))
        use.Bind(index, std::int64_t{*n});
    else if (const auto* text = std::get_if<std::wstring>(&value))
        use.Bind(index, U(*text));
    else
        use.Bind(index, EncodeStringList(std::get<std::vector<std::wstring>>(value)));
}

int WriteSettings(Statements& s, std::int64_t row, const Vlan& vlan)
{
    const auto& catalogue = SettingCatalogue();
    for (const auto& [index, value] : vlan.settings)
    {
        SqlUse use(s.insertSetting.get());
        use.Bind(1, row).Bind(2, U(catalogue[index].caption));
        BindValue(use, 3, value);
        if (const int rc = use.Run(); rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_DONE;
}

int WriteParents(Statements& s, sqlite3* db, const Inventory& after, Loaded& before)
{
    for (const Parent& p : after.Parents())
    {
        const auto it = before.parentRow.find(p.id);
        const Parent* old = before.inventory.FindParent(p.id);
        if (it != before.parentRow.end() && old != nullptr && old->name == p.name && old->type == p.type &&
            old->supportsVlans == p.supportsVlans && old->linkUp == p.linkUp)
            continue;
        const bool insert = it == before.parentRow.end();
        SqlUse use(insert ? s.insertParent.get() : s.updateParent.get());
        if (insert)
            use.Bind(1, U(p.id));
        else
            use.Bind(1, it->second);
        use.Bind(2, U(p.name)).Bind(3, std::int64_t{p.type}).Bind(4, p.supportsVlans).Bind(5, p.linkUp);
        if (const int rc = use.Run(); rc != SQLITE_DONE)
            return rc;
        if (insert)
            before.parentRow.emplace(p.id, sqlite3_last_insert_rowid(db));
    }
    return SQLITE_DONE;
}

int BindVlan(SqlUse& use, const Vlan& v, const Loaded& before)
{
    const auto parent = before.parentRow.find(v.parentId);
    if (parent == before.parentRow.end())
        return SQLITE_CONSTRAINT;
    use.Bind(2, parent->second).Bind(3, std::int64_t{v.number}).Bind(4, U(v.name)).Bind(5, NameKey(v.name));
    use.Bind(6, v.enabled);
    return SQLITE_OK;
}

int DeleteVlan(Statements& s, std::int64_t row)
{
    SqlUse settings(s.deleteSettings.get());
    if (const int rc = settings.Bind(1, row).Run(); rc != SQLITE_DONE)
        return rc;
    SqlUse vlan(s.deleteVlan.get());
    return vlan.Bind(1, row).Run();
}

int UpdateVlan(Statements& s, const Vlan& v, const Vlan& old, std::int64_t row, const Loaded& before)
{
    if (old.parentId != v.parentId || old.number != v.number || old.name != v.name ||
        old.enabled != v.enabled)
    {
        SqlUse use(s.updateVlan.get());
        use.Bind(1, row);
        if (const int rc = BindVlan(use, v, before); rc != SQLITE_OK)
            return rc;
        if (const int rc = use.Run(); rc != SQLITE_DONE)
            return rc;
    }
    if (old.settings == v.settings)
        return SQLITE_DONE;
    SqlUse clear(s.deleteSettings.get());
    if (const int rc = clear.Bind(1, row).Run(); rc != SQLITE_DONE)
        return rc;
    return WriteSettings(s, row, v);
}

int InsertVlan(Statements& s, sqlite3* db, const Vlan& v, const Loaded& before)
{
    SqlUse use(s.insertVlan.get());
    use.Bind(1, U(v.key));
    if (const int rc = BindVlan(use, v, before); rc != SQLITE_OK)
        return rc;
    if (const int rc = use.Run(); rc != SQLITE_DONE)
        return rc;
    return WriteSettings(s, sqlite3_last_insert_rowid(db), v);
}

// Writes the rows in which `after` differs from `before`: parents added or
// changed, VLANs removed, changed, added (in that order, so a number or name
// given up in the same change can be taken again).
int WriteDifference(Statements& s, sqlite3* db, Loaded& before, const Inventory& after)
{
    if (const int rc = WriteParents(s, db, after, before); rc != SQLITE_DONE)
        return rc;
    for (const Vlan& v : before.inventory.Vlans())
        if (after.FindVlan(v.key) == nullptr)
            if (const int rc = DeleteVlan(s, before.vlanRow.at(v.key)); rc != SQLITE_DONE)
                return rc;
    for (const Vlan& v : after.Vlans())
        if (const Vlan* old = before.inventory.FindVlan(v.key); old != nullptr)
            if (const int rc = UpdateVlan(s, v, *old, before.vlanRow.at(v.key), before); rc != SQLITE_DONE)
                return rc;
    for (const Vlan& v : after.Vlans())
        if (before.inventory.FindVlan(v.key) == nullptr)
            if (const int rc = InsertVlan(s, db, v, before); rc != SQLITE_DONE)
                return rc;
    return SQLITE_DONE;
}

struct Pragma
{
    int rc = SQLITE_OK;
    std::int64_t value = 0;
    std::string text;
};

Pragma Query(sqlite3* db, const char* sql)
{
    Pragma out;
    SqlStmtPtr stmt;
    if ((out.rc = SqlPrepare(db, sql, stmt)) != SQLITE_OK)
        return out;
    SqlUse use(stmt.get());
    out.rc = use.Step();
    if (out.rc == SQLITE_ROW)
    {
        out.value = use.Int(0);
        out.text = std::string(use.Text(0));
        out.rc = SQLITE_OK;
    }
    return out;
}

int OpenConnection(const std::string& path, std::uint32_t busyTimeoutMs, SqlDb& out)
{
    return OpenSqliteFile(path, busyTimeoutMs, out);
}

// Random letters for a temporary name.
std::string RandomSuffix()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(12, 'x');
    for (char& c : out)
        c = kLetters[engine() % (sizeof kLetters - 1)];
    return out;
}

} // namespace

std::string StateDatabasePath(const std::string& configured)
{
    constexpr std::string_view kJson = ".json";
    if (configured.size() > kJson.size() &&
        configured.compare(configured.size() - kJson.size(), kJson.size(), kJson) == 0)
        return configured.substr(0, configured.size() - kJson.size()) + ".db";
    return configured;
}

std::string LegacyJsonPath(const std::string& database)
{
    constexpr std::string_view kDb = ".db";
    if (database.size() > kDb.size() && database.compare(database.size() - kDb.size(), kDb.size(), kDb) == 0)
        return database.substr(0, database.size() - kDb.size()) + ".json";
    return database + ".json";
}

StateBackend::StateBackend(std::string path)
    : StateBackend(StateOptions{std::move(path), 10000, std::nullopt})
{
}

StateBackend::StateBackend(StateOptions options)
    : m_options(std::move(options)), m_modes{m_options.adminGroup},
      m_dbPath(StateDatabasePath(m_options.path)), m_jsonPath(LegacyJsonPath(m_dbPath))
{
}

StateBackend::~StateBackend() = default;

std::string StateBackend::LastProblem() const
{
    std::lock_guard lock(m_problemMutex);
    return m_problem;
}

CResult StateBackend::Refuse(const CResult& result, std::string problem)
{
    g_Debug.Print(L"VlanCore: the state store %s is refused and left as it is: %s", W(m_dbPath).c_str(),
                  W(problem).c_str());
    std::lock_guard lock(m_problemMutex);
    m_problem = std::move(problem);
    return result;
}

namespace
{

// Checks the header and prepares the statements of a new connection.
int Prepare(sqlite3* db, Statements& statements, std::string& problem)
{
    const Pragma id = Query(db, "PRAGMA application_id");
    if (id.rc != SQLITE_OK)
        return id.rc;
    const Pragma version = Query(db, "PRAGMA user_version");
    if (version.rc != SQLITE_OK)
        return version.rc;
    if (id.value != kApplicationId || version.value != kSchemaVersion)
    {
        problem = "the file is not a VLAN state database of a version this agent knows";
        return SQLITE_NOTADB;
    }
    const Pragma page = Query(db, "PRAGMA page_size");
    if (page.rc != SQLITE_OK)
        return page.rc;
    // Pages read through a mapping of the file, not a read() each.
    const std::string limits =
        "PRAGMA synchronous = FULL; PRAGMA mmap_size = " + std::to_string(kMaxStateBytes) +
        "; PRAGMA max_page_count = " +
        std::to_string(kMaxStateBytes / static_cast<std::size_t>(std::max<std::int64_t>(page.value, 512)));
    if (const int rc = SqlExec(db, limits.c_str()); rc != SQLITE_OK)
        return rc;
    const int rc = statements.Prepare(db);
    if (rc != SQLITE_OK && (rc & 0xFF) == SQLITE_ERROR)
    {
        problem = std::string("the tables are not the agent's: ") + sqlite3_errmsg(db);
        return SQLITE_NOTADB;
    }
    return rc;
}

} // namespace

// A private temporary file, created and flocked. Another process clearing
// abandoned ones may take it between the two steps (it is not locked yet): then
// its name is gone or names another file, and a new one is made.
int StateBackend::CreateLockedTemp(const std::string& stem, std::string& temp) const
{
    int fd = -EEXIST;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        temp = stem + RandomSuffix();
        fd = CreatePrivateFile(temp, m_modes);
        if (fd < 0)
            return fd;
        ::flock(fd, LOCK_EX);
        struct stat mine
        {
        }, named{};
        if (::fstat(fd, &mine) == 0 && ::stat(temp.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        fd = -ENOENT;
    }
    return fd;
}

CResult StateBackend::MakeStore()
{
    // The inventory to start with: the earlier JSON file's, else the demonstration.
    Inventory initial = DemoInventory();
    bool imported = false;
    const PathCheck json = CheckPath(m_jsonPath);
    if (json.kind == PathKind::Unsafe)
        return Refuse(Fail(VYN_AGENT_E_STATE_UNSAFE, static_cast<std::uint32_t>(json.error)),
                      "the JSON state file " + m_jsonPath + " is not imported: " + json.why);
    if (json.kind == PathKind::Regular)
    {
        std::string text;
        if (const int err = ReadBoundedFile(m_jsonPath, kMaxStateBytes, text); err != 0)
            return err == EFBIG
                       ? Refuse(Fail(VYN_AGENT_E_STATE_TOO_LARGE),
                                "the JSON state file " + m_jsonPath + " is larger than the agent reads")
                       : Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
        std::string problem;
        if (!DecodeInventory(text, initial, problem))
            return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), problem);
        imported = true;
    }

    // Built under a private name, flocked while it is made, then linked into
    // place whole. Names left by a process killed meanwhile go first.
    const std::string prefix = "." + BaseOf(m_dbPath) + ".new.";
    RemoveAbandoned(DirectoryOf(m_dbPath), prefix);
    std::string temp;
    const int fd = CreateLockedTemp(DirectoryOf(m_dbPath) + "/" + prefix, temp);
    if (fd < 0)
    {
        m_memory = std::make_shared<const Inventory>(std::move(initial));
        m_memoryError = Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(-fd));
        g_Debug.Print(L"VlanCore: the inventory is served from memory; %s cannot be created (errno %d)",
                      W(m_dbPath).c_str(), -fd);
        return Ok();
    }
    // Held open until SQLite has closed the file, so that closing it drops
    // none of SQLite's locks.
    struct Temp
    {
        int fd;
        const std::string& path;
        ~Temp()
        {
            ::unlink(path.c_str());
            for (const char* side : {"-journal", "-wal", "-shm"})
                ::unlink((path + side).c_str());
            ::close(fd);
        }
    } hold{fd, temp};
    int rc;
    {
        SqlDb db;
        rc = OpenConnection(temp, m_options.busyTimeoutMs, db);
        if (rc == SQLITE_OK)
            rc = SqlExec(db.get(), kSchema);
        Statements statements;
        if (rc == SQLITE_OK)
            rc = statements.Prepare(db.get());
        Loaded empty;
        SqlTransaction txn(db.get());
        if (rc == SQLITE_OK)
            rc = txn.Begin("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = WriteDifference(statements, db.get(), empty, initial) == SQLITE_DONE ? txn.Commit()
                                                                                      : SQLITE_ERROR;
        if (rc == SQLITE_OK)
            rc = SqlExec(db.get(), "PRAGMA journal_mode = WAL");
        if (rc != SQLITE_OK)
            return FromSql(db.get(), rc, "creating the database", m_dbPath);
    }
    if (::link(temp.c_str(), m_dbPath.c_str()) != 0)
    {
        if (errno == EEXIST)
            return Ok(); // another process made it first; its inventory holds
        const int err = errno;
        g_Debug.Print(L"VlanCore: cannot create the state store %s (errno %d)", W(m_dbPath).c_str(), err);
        return Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
    }
    if (imported)
        g_Debug.Print(L"VlanCore: %s imported into %s; the JSON file is left as it was",
                      W(m_jsonPath).c_str(), W(m_dbPath).c_str());
    return Ok();
}

CResult StateBackend::OpenLocked()
{
    if (m_store)
        return Ok();
    m_memory.reset();
    const std::string dir = DirectoryOf(m_dbPath);
    if (const int err = MakeDirectories(dir, m_modes); err != 0)
    {
        m_memory = std::make_shared<const Inventory>(DemoInventory());
        m_memoryError = Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(err));
        g_Debug.Print(
            L"VlanCore: the demonstration inventory is served from memory; %s cannot be created (errno %d)",
            W(m_dbPath).c_str(), err);
        return Ok();
    }
    if (const int err = CheckDirectory(dir); err != 0)
        return Refuse(Fail(VYN_AGENT_E_STATE_UNSAFE, static_cast<std::uint32_t>(err)),
                      "its directory " + dir + " may be changed by others than its owner");
    PathCheck check = CheckPath(m_dbPath);
    if (check.kind == PathKind::Missing && check.error == 0)
    {
        if (CResult made = MakeStore(); !Succeeded(made) || m_memory)
            return made;
        check = CheckPath(m_dbPath);
    }
    if (check.kind != PathKind::Regular)
        return check.kind == PathKind::Unsafe
                   ? Refuse(Fail(VYN_AGENT_E_STATE_UNSAFE, static_cast<std::uint32_t>(check.error)),
                            check.why)
                   : Fail(VYN_AGENT_E_STATE_IO, static_cast<std::uint32_t>(check.error));
    if (static_cast<std::size_t>(check.size) > kMaxStateBytes)
        return Refuse(Fail(VYN_AGENT_E_STATE_TOO_LARGE), "the database is larger than the agent reads");
    for (const char* side : {"-wal", "-shm"})
        if (const PathCheck c = CheckPath(m_dbPath + side); c.kind == PathKind::Unsafe)
            return Refuse(Fail(VYN_AGENT_E_STATE_UNSAFE, static_cast<std::uint32_t>(c.error)),
                          "its file " + m_dbPath + side + " is refused: " + c.why);
    return OpenStore();
}

CResult StateBackend::OpenStore()
{
    auto store = std::make_unique<Store>();
    std::string problem;
    // The writer's connection is opened by the first change: a process that
    // only reads makes one connection.
    for (auto [db, statements] : {std::pair{&store->reader, &store->r}})
    {
        int rc = OpenConnection(m_dbPath, m_options.busyTimeoutMs, *db);
        if (rc == SQLITE_OK)
            rc = Prepare(db->get(), *statements, problem);
        if (rc == SQLITE_OK)
            continue;
        const CResult failed = FromSql(db->get(), rc, "opening", m_dbPath);
        if (failed.ulErrCode != VYN_AGENT_E_STATE_CORRUPT)
            return failed;
        return Refuse(failed, problem.empty() ? sqlite3_errmsg(db->get()) : problem);
    }
    // Our files are in WAL mode; one switched out of it by hand goes back,
    // and only in WAL mode does the read cache know when to forget.
    const Pragma mode = Query(store->reader.get(), "PRAGMA journal_mode = WAL");
    store->cache.wal = mode.rc == SQLITE_OK && mode.text == "wal";
    m_store = std::move(store);
    std::lock_guard lock(m_problemMutex);
    m_problem.clear();
    return Ok();
}

CResult StateBackend::OpenWriter(Store& store)
{
    std::string problem;
    int rc = OpenConnection(m_dbPath, m_options.busyTimeoutMs, store.writer);
    if (rc == SQLITE_OK)
        rc = Prepare(store.writer.get(), store.w, problem);
    if (rc == SQLITE_OK)
        return Ok();
    const CResult failed = FromSql(store.writer.get(), rc, "opening for a change", m_dbPath);
    store.writer.reset();
    return failed;
}

template <class Body> CResult StateBackend::WithStore(Body&& body)
{
    {
        std::shared_lock lock(m_state);
        if (m_store)
            return body(m_store.get());
    }
    std::unique_lock lock(m_state);
    if (const CResult opened = OpenLocked(); !Succeeded(opened))
        return opened;
    // Once open, the store stays until the backend goes.
    return body(m_store.get());
}

namespace
{

// A read (or change) outcome of loading rows.
CResult LoadOutcome(sqlite3* db, int rc, const std::string& path)
{
    return rc == SQLITE_DONE ? Ok() : FromSql(db, rc, "reading", path);
}

} // namespace

template <class Load>
CResult StateBackend::Read(bool oneStatement, Load&& load, std::shared_ptr<const Inventory>& out)
{
    return WithStore(
        [&](Store* store) -> CResult
        {
            if (store == nullptr)
            {
                out = m_memory;
                return Ok();
            }
            std::lock_guard lock(store->readMutex);
            Loaded loaded;
            try
            {
                // Several statements read one state of the database.
                SqlTransaction txn(store->reader.get());
                int rc = oneStatement ? SQLITE_OK : txn.Begin("BEGIN");
                if (rc == SQLITE_OK)
                    rc = load(store->r, loaded);
                if (rc == SQLITE_DONE && !oneStatement)
                    rc = txn.Commit() == SQLITE_OK ? SQLITE_DONE : SQLITE_ERROR;
                if (rc != SQLITE_DONE)
                    return LoadOutcome(store->reader.get(), rc, m_dbPath);
            }
            catch (const Bad& bad)
            {
                return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), bad.problem);
            }
            loaded.inventory.ClearModified();
            out = std::make_shared<const Inventory>(std::move(loaded.inventory));
            return Ok();
        });
}

namespace
{

constexpr size_t kHeaderWords = ReadCache::kHeaderBytes / sizeof(std::uint64_t);

// The header's words, one load each (the region is page-aligned), and
// whether two copies are alike: unrolled, a check costs a few dozen
// instructions, and an enumeration makes three for each VLAN.
template <size_t... I>
void CopyWords(const volatile std::uint64_t* from, ReadCache::Header& to, std::index_sequence<I...>)
{
    ((to[I] = from[I]), ...);
}
template <size_t... I>
bool SameWords(const ReadCache::Header& a, const ReadCache::Header& b, std::index_sequence<I...>)
{
    return ((a[I] ^ b[I]) | ...) == 0;
}
bool SameWords(const ReadCache::Header& a, const ReadCache::Header& b)
{
    return SameWords(a, b, std::make_index_sequence<kHeaderWords>());
}

// The wal-index header, read as SQLite reads it before a transaction: two
// copies that a writer changes one after the other, so a read that finds
// them equal and initialised saw a whole header. False when it cannot tell.
bool ReadWalHeader(sqlite3* db, ReadCache& cache, ReadCache::Header& out)
{
    if (!cache.wal)
        return false;
    if (cache.shm == nullptr)
    {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
            file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2)
            return false;
        volatile void* region = nullptr;
        if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr)
            return false;
        cache.shm = static_cast<const volatile unsigned char*>(region);
    }
    const auto* words = reinterpret_cast<const volatile std::uint64_t*>(cache.shm);
    ReadCache::Header second;
    std::atomic_thread_fence(std::memory_order_acquire);
    CopyWords(words, out, std::make_index_sequence<kHeaderWords>());
    std::atomic_thread_fence(std::memory_order_acquire);
    CopyWords(words + kHeaderWords, second, std::make_index_sequence<kHeaderWords>());
    constexpr size_t kIsInit = 12;
    unsigned char isInit = 0;
    std::memcpy(&isInit, reinterpret_cast<const unsigned char*>(out.data()) + kIsInit, 1);
    return SameWords(out, second) && isInit != 0;
}

// Forgets what the cache holds unless the database is unchanged since; true
// when what it reads next may be kept.
bool Revalidate(sqlite3* db, ReadCache& cache)
{
    ReadCache::Header now{};
    const bool known = ReadWalHeader(db, cache, now);
    if (!known || !cache.known || !SameWords(now, cache.header))
        cache.Clear();
    cache.known = known;
    cache.header = now;
    return known;
}

} // namespace

CResult StateBackend::CachedVlan(Store& store, const std::wstring& key, CachedRow*& out)
{
    out = nullptr;
    ReadCache& cache = store.cache;
    const bool keep = Revalidate(store.reader.get(), cache);
    if ((out = cache.Find(key)) != nullptr)
        return Ok();
    if (const auto it = cache.problems.find(key); it != cache.problems.end())
        return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), it->second);
    // The VLAN and the ones after it: an enumeration asks for them next. A
    // cache that cannot tell a change keeps nothing, so it reads one.
    const std::int64_t batch = cache.Room(keep ? cache.batch : 1);
    const size_t first = cache.rows.size();
    if (const int rc = ReadIntoCache(store.reader.get(), store.r, U(key), batch, cache); rc != SQLITE_DONE)
        return LoadOutcome(store.reader.get(), rc, m_dbPath);
    if (cache.rows.size() > first && cache.Key(cache.rows[first]) == key)
        cache.Walked(cache.rows[first].row, cache.rows.back().row);
    if (const auto it = cache.problems.find(key); it != cache.problems.end())
        return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), it->second);
    // Not there: no row, and none made.
    out = cache.Find(key);
    return Ok();
}

template <class Use> CResult StateBackend::WithCachedVlan(const std::wstring& key, Use&& use)
{
    return WithStore(
        [&](Store* store) -> CResult
        {
            if (store == nullptr)
                return use(nullptr, nullptr);
            std::lock_guard lock(store->readMutex);
            CachedRow* row = nullptr;
            try
            {
                if (CResult r = CachedVlan(*store, key, row); !Succeeded(r))
                    return r;
            }
            catch (const Bad& bad)
            {
                return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), bad.problem);
            }
            return use(&store->cache, row);
        });
}

CResult StateBackend::Snapshot(std::shared_ptr<const Inventory>& out)
{
    return Read(
        false, [](Statements& s, Loaded& into) { return LoadAll(s, into); }, out);
}

CResult StateBackend::View(const ChangeScope& scope, std::shared_ptr<const Inventory>& out)
{
    // A VLAN by its key alone comes from the cache, or one statement: the
    // VLAN, its parent, its settings (and the VLANs after it).
    const bool one = !scope.vlanKey.empty() && scope.parentId.empty() && scope.numbers.empty() &&
                     scope.names.empty() && !scope.siblings && !scope.allParents;
    if (one)
        return WithCachedVlan(scope.vlanKey,
                              [&](ReadCache* cache, CachedRow* row) -> CResult
                              {
                                  if (cache == nullptr)
                                      out = m_memory;
                                  else if (row == nullptr)
                                      out = std::make_shared<const Inventory>(); // none such
                                  else
                                      out = ViewOf(*cache, *row);
                                  return Ok();
                              });
    return Read(
        one, [&](Statements& s, Loaded& into) { return LoadScope(s, scope, into); }, out);
}

CResult StateBackend::ReadVlan(const std::wstring& key, const std::function<void(const VlanFacts&)>& use)
{
    return WithCachedVlan(key,
                          [&](ReadCache* cache, CachedRow* row) -> CResult
                          {
                              if (cache == nullptr)
                                  return ReadVlanOf(*m_memory, key, use);
                              if (row == nullptr)
                                  return Fail(VYN_AGENT_E_VLAN_NOT_FOUND);
                              const Parent& parent = cache->parents[row->parent];
                              use(VlanFacts{cache->Key(*row), cache->Name(*row), row->number, row->enabled,
                                            parent.id, &parent, &row->settings});
                              return Ok();
                          });
}

CResult StateBackend::ForEachKey(const std::wstring& parentId,
                                 const std::function<void(const std::wstring&)>& each)
{
    return WithStore(
        [&](Store* store) -> CResult
        {
            if (store == nullptr)
            {
                std::shared_ptr<const Inventory> memory = m_memory;
                for (const Vlan& vlan : memory->Vlans())
                    if (parentId.empty() || vlan.parentId == parentId)
                        each(vlan.key);
                return Ok();
            }
            std::lock_guard lock(store->readMutex);
            // A cache that starts empty is filled on the way; so is a full
            // one, which holds the VLANs an enumeration in order reads last
            // and evicts before it comes to them.
            ReadCache& cache = store->cache;
            if (parentId.empty() && Revalidate(store->reader.get(), cache) &&
                (cache.rows.empty() || cache.rows.size() >= ReadCache::kMaxViews))
            {
                cache.Clear();
                try
                {
                    return LoadOutcome(store->reader.get(),
                                       WalkAllKeys(store->reader.get(), store->r, store->cache, each),
                                       m_dbPath);
                }
                catch (const Bad& bad)
                {
                    store->cache.Clear();
                    return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), bad.problem);
                }
            }
            SqlUse use(parentId.empty() ? store->r.keys.get() : store->r.keysOfParent.get());
            if (!parentId.empty())
                use.Bind(1, U(parentId));
            std::wstring key; // one text for every key
            int rc;
            while ((rc = use.Step()) == SQLITE_ROW)
            {
                AssignW(key, use.Text(0)); // lenient, as before: U+FFFD for what is not UTF-8
                each(key);
            }
            return LoadOutcome(store->reader.get(), rc, m_dbPath);
        });
}

bool StateBackend::StoreMoved() const
{
    std::shared_lock lock(m_state);
    int moved = 0;
    if (m_store == nullptr ||
        sqlite3_file_control(m_store->reader.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        return false;
    return moved != 0;
}

CResult StateBackend::Change(const ChangeScope* scope, const std::function<CResult(Inventory&)>& change)
{
    std::lock_guard writer(m_writer);
    // A database removed or replaced while open would take changes nobody
    // reads: the change goes to what the path names now (one stat per change).
    if (StoreMoved())
    {
        g_Debug.Print(L"VlanCore: the state store %s was removed or replaced; it is opened again",
                      W(m_dbPath).c_str());
        std::unique_lock lock(m_state);
        m_store.reset();
    }
    return WithStore(
        [&](Store* store) -> CResult
        {
            if (store == nullptr)
                return m_memoryError;
            if (!store->writer)
                if (const CResult opened = OpenWriter(*store); !Succeeded(opened))
                    return opened;
            sqlite3* db = store->writer.get();
            SqlTransaction txn(db);
            if (const int rc = txn.Begin("BEGIN IMMEDIATE"); rc != SQLITE_OK)
                return FromSql(db, rc, "starting a change", m_dbPath);
            Loaded before;
            try
            {
                const int rc =
                    scope != nullptr ? LoadScope(store->w, *scope, before) : LoadAll(store->w, before);
                if (rc != SQLITE_DONE)
                    return LoadOutcome(db, rc, m_dbPath);
            }
            catch (const Bad& bad)
            {
                return Refuse(Fail(VYN_AGENT_E_STATE_CORRUPT), bad.problem);
            }
            before.inventory.ClearModified();
            Inventory work = before.inventory;
            const CResult result = change(work);
            if (!Succeeded(result) || !work.Modified())
                return result;
            if (const int rc = WriteDifference(store->w, db, before, work); rc != SQLITE_DONE)
                return FromSql(db, rc, "writing a change", m_dbPath);
            if (const int rc = txn.Commit(); rc != SQLITE_OK)
                return FromSql(db, rc, "committing a change", m_dbPath);
            return result;
        });
}

CResult StateBackend::Update(const std::function<CResult(Inventory&)>& change)
{
    return Change(nullptr, change);
}

CResult StateBackend::UpdateScoped(const ChangeScope& scope, const std::function<CResult(Inventory&)>& change)
{
    return Change(&scope, change);
}

} // namespace vlancore
