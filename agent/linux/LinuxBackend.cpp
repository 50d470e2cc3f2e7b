/*
 * Serves the kernel's VLAN links as inventories and turns an edited inventory back into link
 * requests over netlink. Reads go through View, Snapshot or ForEachKey, which share the parents,
 * the cached VLANs and the last whole inventory under m_buildLock. Writes go through Commit: it
 * takes the locks, reads a view, runs the caller's change on a copy, works out the difference as a
 * Plan, checks it, and only then lets ApplyPlan remove, change and create links. Kernel errors
 * pass through LinuxBackend::Fail, which keeps their text for the thread and picks the agent's
 * code.
 */
#include "LinuxBackend.h"

#include <platform/vyntext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <net/if_arp.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#ifndef IFF_UP
#define IFF_UP 0x1
#endif

namespace vlancore
{
namespace
{
using vynlinux::Link;
using vynlinux::TableView;

// One text per thread, so LastKernelMessage must be called on the thread whose change failed;
// another thread's failure does not overwrite it.
thread_local std::wstring t_lastKernelMessage;

// One change at a time on a network namespace, across processes: two
// creates would otherwise pick the same free interface index. flock on a
// file private to root in a folder only root may write, so no other user can
// hold it; the wait is bounded.
class NamespaceLock
{
public:
    NamespaceLock() = default;
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    ~NamespaceLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the flock
    }
    // False only when another process held it all the wait; a lock that
    // cannot be made is skipped (reported through `note`).
    bool Take(const std::string& dir, int waitMs, std::wstring& note)
    {
        struct stat ns
        {
        };
        if (dir.empty() || ::stat("/proc/self/ns/net", &ns) != 0)
            return true;
        (void)::mkdir(dir.c_str(), 0700);
        struct stat d
        {
        };
        // mkdir's result is ignored because the folder usually exists already; what counts is what
        // is found here. lstat looks at the name itself, so a symbolic link fails the S_ISDIR test
        // even when it points to a good folder.
        if (::lstat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode) || d.st_uid != ::geteuid() ||
            (d.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        {
            note = L"no change lock: " + VynFromUtf8(dir) + L" is not a folder private to this user";
            return true;
        }
        // The inode number of the network namespace names the file, so only processes in the same
        // namespace wait for each other: inode 4026531992 gives linux-4026531992.lock.
        const std::string path = dir + "/linux-" + std::to_string(ns.st_ino) + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat f
        {
        };
        // fstat looks at the file that was really opened, not at whatever the name stands for by
        // now. A descriptor refused here stays in m_fd and is closed by the destructor.
        if (m_fd < 0 || ::fstat(m_fd, &f) != 0 || !S_ISREG(f.st_mode) || f.st_uid != ::geteuid())
        {
            note = L"no change lock: " + VynFromUtf8(path) + L" cannot be used";
            return true;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // A blocking flock has no time limit, so the lock is tried without blocking, 2 ms apart.
        // The deadline is looked at after a failed try, so a wait of 0 ms still tries once.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    int m_fd = -1;
};

// The kernel's rule for an interface name (dev_valid_name), and no '%',
// which the kernel would replace by a number of its choice.
bool KernelAcceptsName(const std::string& name)
{
    // The kernel's 16 bytes include the closing zero, so 15 are left for the name. They are bytes
    // of UTF-8, not characters: a name of eight two-byte letters is already too long.
    if (name.empty() || name.size() >= 16 || name == "." || name == "..")
        return false;
    // The range from '\t' to '\r' is codes 9 to 13, which with the blank makes up the ASCII white
    // space.
    return std::none_of(name.begin(), name.end(),
                        [](char c)
                        { return c == '/' || c == ':' || c == '%' || c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::wstring W(const std::string& s)
{
    return VynFromUtf8(s);
}
std::string U(const std::wstring& s)
{
    return VynToUtf8(s);
}

std::wstring KindText(const Link& l)
{
    if (l.vlan)
        return L"the VLAN";
    if (l.kind.empty())
        return L"the interface";
    return L"the " + W(l.kind);
}

// The kernel's part of a change: errno, text.
CResult MapErrno(int errnum, std::uint32_t fallback)
{
    // An errno with a meaning of its own wins over `fallback`, and the errno goes along as the
    // detail. EPERM becomes access denied whatever the caller proposed, while EEXIST (17) has no
    // case here and comes out as `fallback` with detail 17.
    switch (errnum)
    {
    case 0:
        return Ok();
    case EPERM:
    case EACCES:
        return Fail(VYN_AGENT_E_ACCESS_DENIED, static_cast<std::uint32_t>(errnum));
    case ENOMEM:
    case ENOBUFS:
        return Fail(VYN_AGENT_E_INTERNAL, static_cast<std::uint32_t>(errnum));
    case ENODEV:
        return Fail(VYN_AGENT_E_VLAN_NOT_FOUND, static_cast<std::uint32_t>(errnum));
    case EOPNOTSUPP:
        return Fail(VYN_AGENT_E_PARENT_NO_VLANS, static_cast<std::uint32_t>(errnum));
    case ERANGE:
        return Fail(VYN_AGENT_E_SETTING_RANGE, static_cast<std::uint32_t>(errnum));
    default:
        return Fail(fallback, static_cast<std::uint32_t>(errnum));
    }
}

// A setting's default on a VLAN over `parent`.
SettingValue DefaultOnParent(const LinuxSettingRow& row, const Link* parent)
{
    if (row.limitByParent == nullptr || parent == nullptr)
        return DefaultValue(row.def);
    // limitByParent writes into the definition, so it gets a copy; the row's own one is shared by
    // all VLANs.
    SettingDef def = row.def;
    row.limitByParent(def, *parent);
    return DefaultValue(def);
}

// The request for a new VLAN, with the settings the rows wrote for it.
vynlinux::VlanCreate CreateOf(const Vlan& v, int index, const Link& parent,
                              const vynlinux::LinkChange& settings)
{
    vynlinux::VlanCreate s;
    s.name = U(v.name);
    s.parent = parent.index;
    s.id = static_cast<std::uint16_t>(v.number);
    s.index = index;
    // Taken over first, so that the state worked out below has the last word on `up`.
    vynlinux::TakeSettings(settings, s);
    // A link comes up only over a parent that is up; over one that is down
    // it is made down (the kernel would refuse it whole).
    s.up = v.enabled && settings.up.value_or(true) && (parent.flags & IFF_UP);
    return s;
}
} // namespace

// Splits a configured list into lower-case kinds, in the order they first appear. "Bond,
// physical;bond" gives bond and physical: the blank after the comma ends an empty word, which is
// dropped, and the second bond is a duplicate.
std::vector<std::string> ParseParentKinds(const std::wstring& text)
{
    std::vector<std::string> kinds;
    std::string current;
    auto flush = [&]
    {
        if (!current.empty() && std::find(kinds.begin(), kinds.end(), current) == kinds.end())
            kinds.push_back(current);
        current.clear();
    };
    for (wchar_t c : text)
    {
        if (c == L',' || c == L';' || c == L'\0' || std::iswspace(c))
            flush();
        else
            current += static_cast<char>(VynToLower(c) & 0x7F);
    }
    // The last word has no separator after it, so it is still in `current`.
    flush();
    // A list that is empty or holds nothing but separators means the default kinds, not that no
    // parent is admitted.
    if (kinds.empty())
        kinds = {"physical", "bond"};
    return kinds;
}

std::unique_ptr<LinuxBackend> LinuxBackend::Open(LinuxBackendConfig config, CResult& error)
{
    std::unique_ptr<LinuxBackend> backend(new LinuxBackend(std::move(config)));
    vynlinux::Error e;
    backend->m_nl = vynlinux::Netlink::Open(e);
    if (!backend->m_nl)
    {
        // Fail is called on the backend about to be dropped, so the reason is still kept for this
        // thread and written to its log.
        error = backend->Fail(e, VYN_AGENT_E_BACKEND);
        return nullptr;
    }
    error = Ok();
    return backend;
}

std::wstring LinuxBackend::LastKernelMessage()
{
    return t_lastKernelMessage;
}

std::wstring LinuxBackend::KeyOf(int index)
{
    return L"if" + std::to_wstring(index);
}

int LinuxBackend::IndexOfKey(const std::wstring& key)
{
    // The reverse of KeyOf: "if7" gives 7. Anything else gives 0, which is no link's index, as the
    // kernel counts from 1. Values above 0x7FFFFFFF are refused because they would turn negative
    // as an int.
    std::uint32_t v = 0;
    if (key.size() < 3 || key.compare(0, 2, L"if") != 0 || !ParseU32(std::wstring_view(key).substr(2), v) ||
        v == 0 || v > 0x7FFFFFFF)
        return 0;
    return static_cast<int>(v);
}

CResult LinuxBackend::Fail(const vynlinux::Error& e, std::uint32_t code, std::uint32_t detail)
{
    t_lastKernelMessage = W(e.message);
    if (m_config.log)
        m_config.log(L"linux backend: " + t_lastKernelMessage + L" (errno " + std::to_wstring(e.errnum) +
                     L")");
    // A caller that passes a detail has settled the code, and it is kept as it is. Without one the
    // errno may replace it: VYN_AGENT_E_SYSTEM with EPERM is reported as access denied. An errnum
    // of 0 without a detail would come out as Ok, so only real errors belong here.
    if (detail != 0)
        return vlancore::Fail(code, detail);
    return MapErrno(e.errnum, code);
}

BackendLimits LinuxBackend::Limits() const
{
    BackendLimits limits;
    limits.maxNameLength = 15; // IFNAMSIZ - 1
    limits.blanksAllowed = false;
    return limits;
}

const std::vector<SettingDef>& LinuxBackend::Settings() const
{
    return LinuxSettingCatalogue();
}

SettingDefRef LinuxBackend::SettingFor(const Inventory&, const Vlan& vlan, size_t index) const
{
    // at() checks the index for the unchecked access to the rows below, which relies on catalogue
    // and rows having the same length and order.
    const SettingDef& shared = Settings().at(index);
    const LinuxSettingRow& row = LinuxSettingRows()[index];
    if (row.limitByParent == nullptr)
        return CatalogueRow(shared);
    // Limits that depend on the parent go into a copy for this one VLAN. A parent that is not in
    // m_built.parents leaves the shared limits in place. The lock taken here means that no caller
    // may hold m_buildLock already.
    auto def = std::make_shared<SettingDef>(shared);
    std::lock_guard<std::mutex> guard(m_buildLock);
    if (m_built.parents)
        if (auto it = m_built.parents->find(vlan.parentId); it != m_built.parents->end())
            row.limitByParent(*def, it->second);
    return def;
}

void LinuxBackend::CheckSettingValue(const SettingDef& def, const SettingValue& value,
                                     Findings& findings) const
{
    // Rows are matched by name, not by address, because `def` may be a copy that SettingFor made
    // for one parent.
    for (const LinuxSettingRow& row : LinuxSettingRows())
        if (row.check != nullptr && std::wcscmp(row.def.name, def.name) == 0)
            row.check(def, value, findings);
}

bool LinuxBackend::Admitted(const Link& l) const
{
    if (l.arptype != ARPHRD_ETHER)
        return false;
    // A link without a kind goes by the word "physical", the same word ParseParentKinds puts in
    // its default list.
    const std::string kind = l.kind.empty() ? "physical" : l.kind;
    return std::find(m_config.parentKinds.begin(), m_config.parentKinds.end(), kind) !=
           m_config.parentKinds.end();
}

void LinuxBackend::AddParentsLocked(const TableView& view, Inventory& inventory, ParentIds& parentIds)
{
    // The caller holds m_buildLock. A new map is filled and then swapped in, so whoever still
    // holds the old one, as BuildChanges may, keeps reading it unchanged. m_built.generation is
    // left alone: new parents alone do not make the stored inventory current.
    auto parents = std::make_shared<ParentLinks>();
    for (int index : view.others)
    {
        const Link& l = view.links.at(index);
        if (!Admitted(l))
            continue;
        // A VLAN on a bond's slave would bypass the bond.
        if (const Link* master = l.master != 0 ? view.Find(l.master) : nullptr)
            if (master->kind == "bond" || master->kind == "team")
                continue;
        Parent p;
        p.id = W(l.name);
        const bool team = l.kind == "bond" || l.kind == "team";
        p.type = team ? kParentTeam : (l.kind.empty() ? kParentPhysical : 2u);
        // The prefix goes into the shown name only. The id stays the bare interface name, which
        // lookups such as view.Find(U(parentId)) depend on.
        p.name = team ? std::wstring(kTeamPrefix) + p.id : p.id;
        p.linkUp = (l.flags & IFF_UP) && l.carrier;
        // Only admitted parents get an entry, and VlanLocked leaves out a VLAN whose parent has
        // none.
        parentIds[index] = p.id;
        (*parents)[p.id] = l;
        inventory.AddParent(std::move(p));
    }
    m_built.parents = std::move(parents);
}

// Gives the VLAN at `index` from the cache, rebuilt when needed, or null when it is no VLAN or its
// parent is not admitted. The pointer leads into m_vlanCache, so it is to be used while
// m_buildLock is held. A `build` of 0 means a partial view, which leaves the `seen` mark alone.
const Vlan* LinuxBackend::VlanLocked(const TableView& view, const ParentIds& parentIds, int index,
                                     std::uint64_t build)
{
    const Link* l = view.Find(index);
    if (l == nullptr || !l->vlan)
        return nullptr;
    auto parent = parentIds.find(l->parent);
    if (parent == parentIds.end())
        return nullptr;
    const Link* parentLink = view.Find(l->parent);
    const std::uint64_t parentVersion = parentLink ? parentLink->version : 0;
    CachedVlan& cached = m_vlanCache[index];
    if (build != 0)
        cached.seen = build;
    // The parent's version counts too, because the rows read the parent and the defaults depend on
    // it: a change of the parent alone can alter this VLAN. The empty key tells an entry just made
    // by the lookup above, which must not pass for a hit.
    if (cached.version == l->version && cached.parentVersion == parentVersion && !cached.vlan.key.empty())
        return &cached.vlan;
    Vlan v;
    v.key = KeyFor(index);
    v.parentId = parent->second;
    v.number = l->vlanId;
    v.name = W(l->name);
    v.enabled = (l->flags & IFF_UP) != 0;
    const auto rows = LinuxSettingRows();
    for (size_t k = 0; k < rows.size(); ++k)
    {
        SettingValue value = rows[k].read(*l, parentLink);
        // Only values that differ from the default over this very parent are stored as explicit,
        // so a VLAN with nothing set has an empty list.
        if (!(value == DefaultOnParent(rows[k], parentLink)))
            v.settings.emplace_back(static_cast<std::uint16_t>(k), std::move(value));
    }
    cached.version = l->version;
    cached.parentVersion = parentVersion;
    cached.vlan = std::move(v);
    return &cached.vlan;
}

void LinuxBackend::BuildLocked(const TableView& view)
{
    auto inventory = std::make_shared<Inventory>();
    ParentIds parentIds;
    AddParentsLocked(view, *inventory, parentIds);
    // Each whole build has its own number, with which VlanLocked marks the entries it touches. It
    // must not be 0, the value that stands for a partial view.
    const std::uint64_t build = ++m_buildCount;
    for (const auto& [index, l] : view.links)
        if (const Vlan* v = l.vlan ? VlanLocked(view, parentIds, index, build) : nullptr)
            inventory->AddVlan(*v);
    // Entries without this build's mark belong to VLANs that are gone or whose parent is no longer
    // admitted. Dropping them keeps the cache from growing and an index used again from meeting an
    // old entry.
    for (auto it = m_vlanCache.begin(); it != m_vlanCache.end();)
        it = it->second.seen == build ? std::next(it) : m_vlanCache.erase(it);
    inventory->ClearModified();
    m_built.inventory = std::move(inventory);
    // View and Snapshot hand out the stored inventory only while this equals the table's
    // generation, so the two must be set together.
    m_built.generation = view.generation;
}

// The links a scope names, from the table's indexes: as many lookups as the
// scope has entries, whatever the number of VLANs.
std::set<int> LinuxBackend::ScopeLinks(const TableView& view, const ChangeScope& scope)
{
    std::set<int> picked;
    int parent = 0;
    if (!scope.vlanKey.empty())
        if (const Link* l = view.Find(IndexFor(scope.vlanKey)); l != nullptr && l->vlan)
        {
            picked.insert(l->index);
            parent = l->parent;
        }
    if (!scope.parentId.empty())
    {
        // A parent named in the scope replaces the one found through the VLAN's key, even when no
        // such link exists: `parent` is then 0 and only the VLAN itself is returned.
        const Link* p = view.Find(U(scope.parentId));
        parent = p != nullptr ? p->index : 0;
    }
    if (parent == 0)
        return picked;
    auto pick = [&](const vynlinux::IndexSet* set)
    {
        // byFolded holds links by name whatever their parent, so each hit is checked again to be a
        // VLAN over this parent.
        if (set != nullptr)
            for (int index : *set)
                if (view.links.at(index).vlan && view.links.at(index).parent == parent)
                    picked.insert(index);
    };
    auto find = [](const auto& map, const auto& key) -> const vynlinux::IndexSet*
    {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };
    for (std::uint32_t number : scope.numbers)
    {
        // The key below holds 16 bits. Without this check 65541 would be cut to 5 and pick the
        // wrong VLAN.
        if (number > 0xFFFF)
            continue;
        pick(find(view.vlansById, vynlinux::VlanIdKey(parent, static_cast<std::uint16_t>(number))));
        if (scope.numberNames) // the agent's default name; a name with a blank is no interface's
            pick(find(view.byFolded, "vlan" + std::to_string(number)));
    }
    for (const std::wstring& name : scope.names)
        pick(find(view.byFolded, vynlinux::FoldName(U(name))));
    if (scope.siblings)
        if (const vynlinux::IndexSet* all = find(view.vlansOf, parent))
        {
            auto it = all->begin();
            for (int k = 0; k < 3 && it != all->end(); ++k, ++it)
                picked.insert(*it);
        }
    return picked;
}

// Gives an inventory with all parents but only the VLANs the scope names, unless the whole one is
// current and can be shared. The partial one is never stored in m_built, where Snapshot would hand
// it out as complete.
CResult LinuxBackend::View(const ChangeScope& scope, std::shared_ptr<const Inventory>& out)
{
    RefreshKeys();
    m_nl->Read(
        [&](const TableView& view)
        {
            // m_buildLock is taken inside Read, as in Snapshot and ForEachKey; keep that order
            // when adding code that needs both.
            std::lock_guard<std::mutex> guard(m_buildLock);
            if (m_built.generation == view.generation && m_built.inventory)
            {
                out = m_built.inventory; // the whole one is current
                return;
            }
            auto inventory = std::make_shared<Inventory>();
            ParentIds parentIds;
            AddParentsLocked(view, *inventory, parentIds);
            for (int index : ScopeLinks(view, scope))
                if (const Vlan* v = VlanLocked(view, parentIds, index, 0))
                    inventory->AddVlan(*v);
            inventory->ClearModified();
            out = std::move(inventory);
        });
    return Ok();
}

CResult LinuxBackend::ForEachKey(const std::wstring& parentId,
                                 const std::function<void(const std::wstring&)>& each)
{
    // Every VLAN: the whole inventory, which the views of each that follow
    // then share.
    if (parentId.empty())
        return IVlanBackend::ForEachKey(parentId, each);
    RefreshKeys();
    // Collected first: `each` may call back into the backend.
    std::vector<int> indexes = m_nl->Read(
        [&](const TableView& view)
        {
            std::lock_guard<std::mutex> guard(m_buildLock);
            // Filled only because AddParentsLocked needs a target. What matters is parentIds,
            // which tells whether the parent asked for is admitted; one that is unknown or not
            // admitted yields no keys and still Ok.
            Inventory parents;
            ParentIds parentIds;
            AddParentsLocked(view, parents, parentIds);
            const Link* p = view.Find(U(parentId));
            auto it = p != nullptr && parentIds.count(p->index) != 0 ? view.vlansOf.find(p->index)
                                                                     : view.vlansOf.end();
            return it == view.vlansOf.end() ? std::vector<int>()
                                            : std::vector<int>(it->second.begin(), it->second.end());
        });
    for (int index : indexes)
        each(KeyFor(index));
    return Ok();
}

CResult LinuxBackend::Snapshot(std::shared_ptr<const Inventory>& out)
{
    RefreshKeys();
    m_nl->Read(
        [&](const TableView& view)
        {
            std::lock_guard<std::mutex> guard(m_buildLock);
            // A rebuild makes a new object instead of altering the old one, so an inventory
            // already handed out stays as it was for its holder.
            if (m_built.generation != view.generation || !m_built.inventory)
                BuildLocked(view);
            out = m_built.inventory;
        });
    return Ok();
}

std::wstring LinuxBackend::NewKey(const Inventory& inventory)
{
    // An index that no link and no VLAN of this change uses yet; the search
    // goes on from the last one handed out, so a bulk create stays linear.
    // The kernel has the last word (the table may lack a link just made):
    // it is asked for a batch at once, twice as many each time in one change,
    // so a bulk create asks in a few round trips and a single one in one.
    std::lock_guard<std::mutex> guard(m_keyLock);
    for (;;)
    {
        // Candidates from an earlier batch are checked again when their turn comes: the table may
        // have gained such a link since, or this change may have used the key.
        while (!m_freeIndexes.empty())
        {
            const int c = m_freeIndexes.front();
            m_freeIndexes.pop_front();
            const bool inTable = m_nl->Read([&](const TableView& view) { return view.Find(c) != nullptr; });
            if (!inTable && inventory.FindVlan(KeyFor(c)) == nullptr)
            {
                m_nextIndex = c + 1;
                return KeyFor(c);
            }
        }
        const int from = m_nl->Read(
            [&](const TableView& view)
            {
                // Starts above the highest index in the table and not below the last one handed
                // out. With links up to 12 and m_nextIndex at 9 it starts at 13, or at 14 when
                // this change already has a VLAN with the key for 13.
                int c = view.links.empty() ? 1 : view.links.rbegin()->first + 1;
                c = std::max(c, m_nextIndex);
                while (c <= 0 || inventory.FindVlan(KeyFor(c)) != nullptr)
                    c = c <= 0 ? 1 : c + 1;
                return c;
            });
        const std::vector<int> found = m_nl->FreeIndexes(from, m_keyBatch);
        // Commit sets the batch back to 1, so ten creates ask for 1, 2, 4 and 8 indexes: four
        // round trips as long as no candidate is turned down.
        m_keyBatch = std::min<std::size_t>(m_keyBatch * 2, kMaxKeyBatch);
        m_freeIndexes.assign(found.begin(), found.end());
        // Nothing free in this batch: the start moves on by at least one, or the loop would ask
        // the same question for ever.
        if (found.empty())
            m_nextIndex = std::max(m_nextIndex, from + 1);
    }
}

std::wstring LinuxBackend::NameFor(const Inventory& inventory, const std::wstring& parentId,
                                   std::uint32_t number)
{
    const std::wstring suffix = L"." + std::to_wstring(number);
    const std::wstring plain = L"vlan" + std::to_wstring(number);
    // Candidates for number 100 over eth0 are eth0.100, vlan100, vlan100-2 and so on. The parent's
    // part is cut so that the whole fits in 15 characters: enx001122334455 gives enx00112233.100.
    auto candidate = [&](int i)
    {
        if (i == 0)
            return parentId.substr(0, 15 - suffix.size()) + suffix;
        return i == 1 ? plain : plain + L"-" + std::to_wstring(i);
    };
    return m_nl->Read(
        [&](const TableView& view)
        {
            for (int i = 0; i < 100; ++i)
            {
                const std::wstring c = candidate(i);
                if (view.Find(U(c)) != nullptr)
                    continue;
                bool taken = false;
                // An interface name is unique on the whole machine, while FindByName looks under
                // one parent, so every parent is asked. This also finds names that only exist in
                // the change so far.
                for (const Parent& p : inventory.Parents())
                    if (inventory.FindByName(p.id, c) != nullptr)
                    {
                        taken = true;
                        break;
                    }
                if (!taken)
                    return c;
            }
            // Some name has to be returned, so after 100 taken candidates the last one is,
            // although it is taken too. CheckNames asks the kernel about names before links are
            // changed.
            return candidate(99);
        });
}

CResult LinuxBackend::Update(const std::function<CResult(Inventory&)>& change)
{
    return Commit(nullptr, change);
}

CResult LinuxBackend::UpdateScoped(const ChangeScope& scope, const std::function<CResult(Inventory&)>& change)
{
    return Commit(&scope, change);
}

CResult LinuxBackend::Commit(const ChangeScope* scope, const std::function<CResult(Inventory&)>& change)
{
    // Held from before the view is read until the records are kept, so no other Commit of this
    // process can change the links between reading them and applying the difference. The lock
    // between processes comes second, so threads of one process do not compete for it.
    std::lock_guard<std::mutex> guard(m_updateLock);
    NamespaceLock turn;
    std::wstring note;
    if (!turn.Take(m_config.lockDir, m_config.lockWaitMs, note))
    {
        vynlinux::Error busy{EWOULDBLOCK, "another process's change of the links did not end within " +
                                              std::to_string(m_config.lockWaitMs) + " ms"};
        return Fail(busy, VYN_AGENT_E_STATE_LOCK, static_cast<std::uint32_t>(EWOULDBLOCK));
    }
    if (!note.empty() && m_config.log)
        m_config.log(L"linux backend: " + note);
    {
        // Free indexes are asked afresh in each change.
        std::lock_guard<std::mutex> keys(m_keyLock);
        m_freeIndexes.clear();
        m_keyBatch = 1;
    }
    std::shared_ptr<const Inventory> before;
    CResult r = scope != nullptr ? View(*scope, before) : Snapshot(before);
    if (!Succeeded(r))
        return r;
    // The change edits a copy; `before` stays as it was read, because the plan is the difference
    // between the two.
    Inventory after = *before;
    after.ClearModified();
    r = change(after);
    // A change that failed or altered nothing ends here, before the records are opened or a link
    // is touched.
    if (!Succeeded(r) || !after.Modified())
        return r;
    // Opened before Apply, so that records which cannot be opened stop the change while the links
    // are still as they were.
    if (CResult ready = OpenRecords(); !Succeeded(ready))
        return ready;
    CResult applied = Apply(*before, after);
    if (!Succeeded(applied))
        return applied;
    if (CResult kept = KeepRecords(*before, after); !Succeeded(kept))
        return kept;
    // The result of the caller's change is returned, not Apply's, so whatever it says beyond
    // success is not lost.
    return r;
}

// Names are the kernel's, one per link on the whole machine, whatever its
// kind: asked of the kernel, not of the table.
CResult LinuxBackend::CheckNames(const Plan& plan)
{
    // Each new name with the index of the VLAN that wants it, by which a VLAN that holds the name
    // itself is told from another link. `named`, `names` and `taken` run in step: entry k is the
    // same VLAN in all three.
    std::vector<std::pair<const Vlan*, int>> named;
    for (const Plan::Existing& c : plan.changed)
        if (c.now->name != c.was->name)
            named.emplace_back(c.now, c.index);
    for (const Vlan* v : plan.added)
        named.emplace_back(v, IndexFor(v->key));
    std::vector<std::string> names;
    names.reserve(named.size());
    for (const auto& [v, self] : named)
    {
        names.push_back(U(v->name));
        if (!KernelAcceptsName(names.back()))
        {
            vynlinux::Error e{
                EINVAL, "the name \"" + names.back() +
                            "\" is not an interface name: 1 to 15 characters, no blanks, none of / : %, "
                            "not . or .."};
            return Fail(e, VYN_AGENT_E_NAME_SYSTEM_RULE, static_cast<std::uint32_t>(EINVAL));
        }
    }
    // One batch of questions; only a name that is taken is looked at closer.
    const std::vector<bool> taken = m_nl->NamesTaken(names);
    for (std::size_t k = 0; k < named.size(); ++k)
    {
        if (!taken[k])
            continue;
        std::optional<Link> holder = m_nl->KernelLink(names[k]);
        // The holder may have gone since the batch was asked; then there is nothing to refuse.
        if (holder && holder->index != named[k].second)
        {
            vynlinux::Error e{EEXIST, "name " + names[k] + " in use, by " + U(KindText(*holder)) + " " +
                                          holder->name + " (index " + std::to_string(holder->index) + ")"};
            return Fail(e, VYN_AGENT_E_NAME_TAKEN, static_cast<std::uint32_t>(holder->index));
        }
    }
    return Ok();
}

CResult LinuxBackend::Apply(const Inventory& before, const Inventory& after)
{
    // Cleared first, so that after a change without a kernel error LastKernelMessage does not
    // repeat an older one.
    t_lastKernelMessage.clear();
    if (!vynlinux::Netlink::MayChange())
    {
        vynlinux::Error e{EPERM, "changing links needs CAP_NET_ADMIN"};
        return Fail(e, VYN_AGENT_E_ACCESS_DENIED);
    }
    // The whole plan is worked out and checked before ApplyPlan sends anything, so a taken name or
    // a value that cannot be written leaves all links untouched.
    Plan plan = Differences(before, after);
    if (CResult r = CheckNames(plan); !Succeeded(r))
        return r;
    if (CResult r = BuildChanges(before, after, plan); !Succeeded(r))
        return r;
    if (CResult r = BuildCreates(after, plan); !Succeeded(r))
        return r;
    return ApplyPlan(plan);
}

LinuxBackend::Plan LinuxBackend::Differences(const Inventory& before, const Inventory& after) const
{
    // VLANs are matched by key. The plan keeps pointers into both inventories, so `before` and
    // `after` must outlive it and must not be edited meanwhile; Commit holds both until the end.
    Plan plan;
    for (const Vlan& v : before.Vlans())
    {
        const Vlan* now = after.FindVlan(v.key);
        if (now == nullptr)
            plan.removed.push_back(IndexFor(v.key));
        else if (now->number != v.number || now->name != v.name || now->enabled != v.enabled ||
                 now->settings != v.settings)
            plan.changed.push_back({IndexFor(v.key), &v, now, {}});
    }
    for (const Vlan& v : after.Vlans())
        if (before.FindVlan(v.key) == nullptr)
            plan.added.push_back(&v);
    return plan;
}

SettingValue LinuxBackend::ValueOf(const Inventory& inventory, const Vlan& vlan, std::size_t index) const
{
    for (const auto& [k, value] : vlan.settings)
        if (k == index)
            return value;
    // The default is the one over the VLAN's own parent. SettingFor takes m_buildLock for it, so
    // this must not be called with that lock held.
    return DefaultValue(*SettingFor(inventory, vlan, index));
}

// A VLAN that stays: its name, state and each setting that differs.
CResult LinuxBackend::BuildChanges(const Inventory& before, const Inventory& after, Plan& plan) const
{
    // Only the pointer is copied under the lock. The lock has to be free again before the loop,
    // because ValueOf takes it through SettingFor.
    std::shared_ptr<const ParentLinks> parents;
    {
        std::lock_guard<std::mutex> guard(m_buildLock);
        parents = m_built.parents;
    }
    const auto rows = LinuxSettingRows();
    for (Plan::Existing& c : plan.changed)
    {
        vynlinux::LinkChange& lc = c.change;
        if (c.now->name != c.was->name)
            lc.name = U(c.now->name);
        if (c.now->enabled != c.was->enabled)
            lc.up = c.now->enabled;
        const Link* parent = nullptr;
        if (parents)
            if (auto it = parents->find(c.now->parentId); it != parents->end())
                parent = &it->second;
        for (size_t k = 0; k < rows.size(); ++k)
        {
            const SettingValue now = ValueOf(after, *c.now, k);
            // Effective values are compared, not the stored lists: setting a value explicitly that
            // equals the default sends nothing to the kernel.
            if (ValueOf(before, *c.was, k) == now)
                continue;
            // Such a setting cannot be changed on a link that exists. The refusal comes while the
            // plan is still being built, so no other change of the plan has been made yet.
            if (rows[k].recreates)
                return vlancore::Fail(VYN_AGENT_E_SETTING_READ_ONLY);
            if (!rows[k].write(now, parent, lc))
                return vlancore::Fail(VYN_AGENT_E_SETTING_FORMAT);
        }
    }
    return Ok();
}

// A new VLAN: every setting, over its parent as the kernel has it now.
CResult LinuxBackend::BuildCreates(const Inventory& after, Plan& plan)
{
    if (plan.added.empty())
        return Ok();
    const auto rows = LinuxSettingRows();
    return m_nl->Read(
        [&](const TableView& view)
        {
            for (const Vlan* v : plan.added)
            {
                const Link* parent = view.Find(U(v->parentId));
                if (parent == nullptr)
                    return vlancore::Fail(VYN_AGENT_E_PARENT_NOT_FOUND);
                vynlinux::LinkChange settings;
                // Settings left at their default are written too, as a new link has no earlier
                // value to compare with.
                for (size_t k = 0; k < rows.size(); ++k)
                    if (!rows[k].write(ValueOf(after, *v, k), nullptr, settings))
                        return vlancore::Fail(VYN_AGENT_E_SETTING_FORMAT);
                plan.creates.push_back(CreateOf(*v, IndexFor(v->key), *parent, settings));
                // A text for the alias goes into a second request after the create. The position
                // in plan.creates is kept with it, as CreateNew needs it to find the new link: for
                // the third create it is 2.
                if (settings.alias && !settings.alias->empty())
                {
                    vynlinux::LinkChange lc;
                    lc.alias = settings.alias;
                    plan.afterCreate.emplace_back(plan.creates.size() - 1, std::move(lc));
                }
            }
            return Ok();
        });
}

CResult LinuxBackend::ApplyPlan(const Plan& plan)
{
    // Removals come first, so a VLAN number they free can be used by a renumbering or a create in
    // the same change. The first step that fails ends the run, and the steps before it stay done.
    if (!plan.removed.empty())
    {
        vynlinux::Error e = m_nl->Delete(plan.removed);
        if (!e.ok())
            return Fail(e, VYN_AGENT_E_SYSTEM);
    }
    for (const Plan::Existing& c : plan.changed)
        if (CResult r = ChangeExisting(c); !Succeeded(r))
            return r;
    return CreateNew(plan);
}

CResult LinuxBackend::ChangeExisting(const Plan::Existing& c)
{
    if (c.now->number != c.was->number)
    {
        vynlinux::Error e = m_nl->Renumber(c.index, static_cast<std::uint16_t>(c.now->number));
        // For EEXIST the VLAN number is passed as the detail, which makes Fail keep "number in
        // use". For other errors the detail is 0 and the errno may choose the code.
        if (!e.ok())
            return Fail(e, e.errnum == EEXIST ? VYN_AGENT_E_NUMBER_IN_USE : VYN_AGENT_E_SYSTEM,
                        e.errnum == EEXIST ? c.now->number : 0);
    }
    if (c.change.Empty())
        return Ok();
    vynlinux::Error e = m_nl->Change(c.index, c.change);
    return e.ok() ? Ok() : ChangeFailure(std::move(e), c);
}

CResult LinuxBackend::CreateNew(const Plan& plan)
{
    if (plan.creates.empty())
        return Ok();
    std::vector<int> made;
    vynlinux::Error e = m_nl->CreateVlans(plan.creates, made);
    if (!e.ok())
        return CreateFailure(e, plan.creates);
    for (const auto& [k, lc] : plan.afterCreate)
    {
        // made[k] is taken as the index of the link made for creates[k], which is how an alias
        // reaches its VLAN.
        vynlinux::Error ce = m_nl->Change(made.at(k), lc);
        if (!ce.ok())
            return Fail(ce, VYN_AGENT_E_SYSTEM);
    }
    return Ok();
}

// An MTU out of range is said with the limit and whose it is: the parent's
// MTU now, from the kernel.
CResult LinuxBackend::ChangeFailure(vynlinux::Error e, const Plan::Existing& c)
{
    if (e.errnum == ERANGE && c.change.mtu)
    {
        // The parent is copied out of the table, because pointers into the view are not to be used
        // after Read returns.
        const auto limit = m_nl->Read(
            [&](const TableView& view) -> std::optional<Link>
            {
                const Link* self = view.Find(c.index);
                const Link* parent = self ? view.Find(self->parent) : nullptr;
                return parent ? std::optional<Link>(*parent) : std::nullopt;
            });
        // MTU 9000 over a parent with 1500 is reported as above the parent, with 1500 as the
        // detail. When the parent is not the limit, the Fail at the end maps ERANGE to the general
        // range error.
        if (limit && *c.change.mtu > limit->mtu)
        {
            e.message = "MTU " + std::to_string(*c.change.mtu) + " of " + U(c.now->name) + ": at most " +
                        std::to_string(limit->mtu) + ", the MTU of " + limit->name + " (" + e.message + ")";
            return Fail(e, VYN_AGENT_E_MTU_ABOVE_PARENT, limit->mtu);
        }
    }
    return Fail(e, VYN_AGENT_E_SYSTEM);
}

// A create the kernel refused: what it means here, asked of the kernel again
// rather than guessed from the errno.
CResult LinuxBackend::CreateFailure(const vynlinux::Error& e,
                                    const std::vector<vynlinux::VlanCreate>& creates)
{
    // EOPNOTSUPP alone would be mapped to a parent that takes no VLANs, so the kernel's text is
    // needed to tell that the VLAN type itself is unknown.
    if (e.errnum == EOPNOTSUPP && e.message.find("Unknown device type") != std::string::npos)
    {
        vynlinux::Error plain{e.errnum, "this kernel has no 802.1Q VLANs (no 8021q module): " + e.message};
        return Fail(plain, VYN_AGENT_E_NO_KERNEL_VLANS, static_cast<std::uint32_t>(e.errnum));
    }
    // EEXIST can mean a taken number or a taken name, so each create of the batch is looked at:
    // first its number over its parent, then its name. The protocol is compared too, as the same
    // number under another protocol is a different VLAN.
    if (e.errnum == EEXIST)
        for (const vynlinux::VlanCreate& s : creates)
        {
            const bool numberTaken = m_nl->Read(
                [&](const TableView& view)
                {
                    for (const auto& [index, l] : view.links)
                        if (l.vlan && l.parent == s.parent && l.vlanId == s.id && l.protocol == s.protocol)
                            return true;
                    return false;
                });
            if (numberTaken)
                return Fail(e, VYN_AGENT_E_NUMBER_IN_USE, s.id);
            std::optional<Link> holder = m_nl->KernelLink(s.name);
            if (holder)
            {
                vynlinux::Error taken{EEXIST, "name " + s.name + " in use, by " + U(KindText(*holder)) + " " +
                                                  holder->name + " (index " + std::to_string(holder->index) +
                                                  ")"};
                return Fail(taken, VYN_AGENT_E_NAME_TAKEN, static_cast<std::uint32_t>(holder->index));
            }
        }
    // Also reached when EEXIST finds no holder any more, for instance because the link has gone
    // meanwhile; the errno is then the detail.
    return Fail(e, VYN_AGENT_E_SYSTEM);
}

} // namespace vlancore
