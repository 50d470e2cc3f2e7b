#pragma once
// The agent's Linux backend: the machine's real 802.1Q links.
//
// Inventory
//   Parents: Ethernet links of the admitted kinds ("ParentKinds"; default
//   physical and bond). A parent's id is its interface name; a bond or team is
//   type 1 and shows with the team prefix, a physical device type 0, any other
//   admitted kind (dummy, veth, ...) type 2. A bond's or team's slave is no
//   parent while it is one.
//   VLANs: the kernel's vlan links on those parents. VLANName is the interface
//   name; the number is the vlan id.
// Keys
//   "if<ifindex>". A rename keeps the index; a renumber recreates the link
//   with the same index (the kernel takes an index for a new link), so a key
//   stays the VLAN's for its life without any table beside the kernel's. A key
//   for a new VLAN is an index no link uses, asked of the kernel, not only of
//   the table; CreateVlans asks for exactly it.
// Settings (from the kernel, none stored elsewhere)
//   One row each in the table of LinuxSettings.cpp.
// Changes
//   Update runs the agent's change on a copy of the inventory and applies the
//   difference: removals in one kernel batch, renumbers (recreate in place),
//   renames and setting changes, then creations in one batch, all-or-nothing.
//   Names and values are checked, and every request worked out, before the
//   first of them goes to the kernel.
//   A rename or renumber puts back the addresses and routes the kernel drops
//   with the link, or is undone. Changes of all processes on one network
//   namespace take turns (a lock file under "lockDir"), so two creates never
//   pick the same index; new names are checked against every link of the
//   kernel. Kernel errors become agent codes here, once; the kernel's text
//   (naming the link, the limit) goes to the log callback and
//   LastKernelMessage().
#include "LinuxSettings.h"
#include "VlanRecordStore.h"
#include "VynNetlink.h"

#include "VlanBackend.h"
#include "VlanSettings.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vlancore
{

struct LinuxBackendConfig
{
    // Link kinds that may carry VLANs: "physical" (a device without a kind,
    // i.e. hardware), or a kernel kind such as "bond", "team", "dummy", "veth".
    std::vector<std::string> parentKinds{"physical", "bond"};
    // Where the kernel's own words about a failure go (the agent's trace).
    std::function<void(const std::wstring&)> log;
    // Where changes of all processes on one network namespace take turns
    // (a lock file per namespace). A folder this process cannot make or that
    // others may write is not used; the kernel's own checks remain.
    std::string lockDir = "/run/vyn2";
    // How long a change waits for another process's change.
    int lockWaitMs = 10000;
    // The VLAN records for the restore at boot (VlanRecordStore.h); empty: none.
    std::string recordFile;
};

// "physical, bond" or one kind per line; empty gives the default.
std::vector<std::string> ParseParentKinds(const std::wstring& text);

class LinuxBackend : public IVlanBackend
{
public:
    // Null, with the reason in `error`, when rtnetlink cannot be opened.
    static std::unique_ptr<LinuxBackend> Open(LinuxBackendConfig config, CResult& error);

    const char* Kind() const override { return "linux"; }
    BackendLimits Limits() const override;
    CResult Snapshot(std::shared_ptr<const Inventory>& out) override;
    CResult Update(const std::function<CResult(Inventory&)>& change) override;
    // Served from the table's indexes: the parents and the VLANs the scope
    // names, so one change costs the same at any number of VLANs.
    CResult View(const ChangeScope& scope, std::shared_ptr<const Inventory>& out) override;
    CResult UpdateScoped(const ChangeScope& scope, const std::function<CResult(Inventory&)>& change) override;
    CResult ForEachKey(const std::wstring& parentId,
                       const std::function<void(const std::wstring&)>& each) override;

    const std::vector<SettingDef>& Settings() const override;
    SettingDefRef SettingFor(const Inventory& inventory, const Vlan& vlan, size_t index) const override;
    bool SettingsFollowParent() const override { return true; }
    void CheckSettingValue(const SettingDef& def, const SettingValue& value,
                           Findings& findings) const override;
    std::wstring NewKey(const Inventory& inventory) override;
    std::wstring NameFor(const Inventory& inventory, const std::wstring& parentId,
                         std::uint32_t number) override;

    // The kernel's text of this thread's last failed change, if any.
    static std::wstring LastKernelMessage();

    // Key <-> interface index.
    static std::wstring KeyOf(int index);
    static int IndexOfKey(const std::wstring& key);

private:
    explicit LinuxBackend(LinuxBackendConfig config) : m_config(std::move(config)) {}

    // The admitted parents' links by parent id.
    using ParentLinks = std::unordered_map<std::wstring, vynlinux::Link>;
    struct Built
    {
        std::shared_ptr<const Inventory> inventory;
        std::uint64_t generation = ~0ull;
        // For the settings' limits and defaults that follow the parent.
        std::shared_ptr<const ParentLinks> parents;
    };
    // What one change asks of the kernel.
    struct Plan
    {
        struct Existing
        {
            int index;
            const Vlan* was;
            const Vlan* now;
            vynlinux::LinkChange change; // all but the number
        };
        std::vector<int> removed;
        std::vector<Existing> changed;
        std::vector<const Vlan*> added;
        std::vector<vynlinux::VlanCreate> creates; // of `added`, in order
        // What a create does not carry (the alias), by the index of its request.
        std::vector<std::pair<std::size_t, vynlinux::LinkChange>> afterCreate;
    };
    using ParentIds = std::unordered_map<int, std::wstring>; // parent link index -> id
    void BuildLocked(const vynlinux::TableView& view);
    // Adds the admitted parents and makes their MTUs and MACs current.
    void AddParentsLocked(const vynlinux::TableView& view, Inventory& inventory, ParentIds& parentIds);
    // The record of a vlan link on an admitted parent (null otherwise), made
    // again only when the link or its parent changed; `build` marks it seen.
    const Vlan* VlanLocked(const vynlinux::TableView& view, const ParentIds& parentIds, int index,
                           std::uint64_t build);
    std::set<int> ScopeLinks(const vynlinux::TableView& view, const ChangeScope& scope);
    CResult Commit(const ChangeScope* scope, const std::function<CResult(Inventory&)>& change);
    bool Admitted(const vynlinux::Link& link) const;
    // Validates, builds the requests, applies them.
    CResult Apply(const Inventory& before, const Inventory& after);
    Plan Differences(const Inventory& before, const Inventory& after) const;
    CResult CheckNames(const Plan& plan);
    CResult BuildChanges(const Inventory& before, const Inventory& after, Plan& plan) const;
    CResult BuildCreates(const Inventory& after, Plan& plan);
    CResult ApplyPlan(const Plan& plan);
    CResult ChangeExisting(const Plan::Existing& c);
    CResult CreateNew(const Plan& plan);
    // The explicit value of setting `index`, else its default for the VLAN.
    SettingValue ValueOf(const Inventory& inventory, const Vlan& vlan, std::size_t index) const;
    CResult Fail(const vynlinux::Error& e, std::uint32_t code, std::uint32_t detail = 0);
    // What a refusal of the kernel means here, asked of the kernel again.
    CResult ChangeFailure(vynlinux::Error e, const Plan::Existing& c);
    CResult CreateFailure(const vynlinux::Error& e, const std::vector<vynlinux::VlanCreate>& creates);

    // In VlanRecordStore.cpp: open the records before a change, keep them
    // after; keys through the records' key map (VlanRecordStore.h), read
    // again when the store changed (`written`: by this backend).
    CResult OpenRecords();
    CResult KeepRecords(const Inventory& before, const Inventory& after);
    void RefreshKeys(bool written = false);
    std::shared_ptr<const KeyMap> Keys() const;
    std::wstring KeyFor(int index) const;
    int IndexFor(const std::wstring& key) const;
    mutable std::mutex m_keysLock;
    std::unique_ptr<VlanRecordStore> m_records;
    std::shared_ptr<const KeyMap> m_keyMap;
    std::int64_t m_keyVersion = -1;
    std::string m_refusedRecords;           // the file a read found refused
    std::uint64_t m_followedGeneration = 0; // links changed after it are followed at the next change

    LinuxBackendConfig m_config;
    std::unique_ptr<vynlinux::Netlink> m_nl;
    mutable std::mutex m_buildLock;
    Built m_built;
    std::mutex m_updateLock;
    // The inventory's record of each vlan link, kept while neither the link
    // nor its parent changes, so a change costs one conversion, not n.
    struct CachedVlan
    {
        std::uint64_t version = 0;
        std::uint64_t parentVersion = 0;
        std::uint64_t seen = 0; // the last build that found the link
        Vlan vlan;
    };
    std::unordered_map<int, CachedVlan> m_vlanCache; // under m_buildLock
    std::uint64_t m_buildCount = 0;
    std::mutex m_keyLock;
    int m_nextIndex = 0; // the next index NewKey tries first
    static constexpr std::size_t kMaxKeyBatch = 512;
    std::deque<int> m_freeIndexes; // free in the kernel when asked, this change
    std::size_t m_keyBatch = 1;    // how many NewKey asks the kernel for next
};

} // namespace vlancore
