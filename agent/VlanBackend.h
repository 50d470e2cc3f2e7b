#pragma once
// Where the agent's inventory lives. The rules (numbers 1-4094, one number
// once per parent, name limits, setting limits and choices, validations,
// all-or-nothing bulk creation) live once above this interface, in
// CVynVlanAgent; a backend only serves the inventory and commits a changed one.
//
// The backends are the rows of kBackends (VlanCoreConfig.cpp), chosen by the
// registry value "Backend" under
// SOFTWARE\ZUBARO\Network_Services\VYN2\Agents\VlanCore (see VlanCoreConfig.h).
// The defaults of this interface are in VlanBackend.cpp.
//
// Contract for an implementation:
// - Safe to call from many threads at once; Snapshot and Update may run
//   concurrently with each other.
// - Snapshot hands out an immutable inventory. It must be cheap: served from
//   memory, with an O(1) check whether the source changed (a stat, a netlink
//   sequence number, ...). Never a re-read per call.
// - Update runs `change` exactly once, on a private copy of the latest
//   inventory, taken under the backend's cross-process lock (re-read first when
//   another process changed it). When `change` answers a failure, or leaves the
//   copy unmodified (Inventory::Modified), nothing is committed. Otherwise the
//   whole copy is committed as one step (for the state file: one write), and
//   later Snapshots see it. Update answers what `change` answered, unless the
//   commit failed.
// - The agent's own error codes (include/agent/VynAgentErrors.h) are the only
//   codes a backend answers; system errors are mapped once, here, with the
//   errno in ulSysCode.
// - A Linux backend compares the committed copy with the one it started from
//   (keys are stable; number, name and settings may differ; VLANs are added and
//   removed) and applies the difference to the kernel.
// - The scoped paths (View, UpdateScoped, ForEachKey) let a backend whose
//   inventory is not all in memory serve one request by the rows it names;
//   their defaults use Snapshot and Update, so a backend that holds the whole
//   inventory needs nothing more.
#include "VlanModel.h"

#include <agent/VynAgentErrors.h>
#include <agent/VynAgentTypes.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlancore
{

inline CResult Ok(std::uint32_t code = VYN_AGENT_OK)
{
    CResult result;
    result.ulErrCode = code;
    result.ulSysCode = 0;
    return result;
}

inline CResult Fail(std::uint32_t code, std::uint32_t sysCode = 0)
{
    CResult result;
    result.ulErrCode = code;
    result.ulSysCode = sysCode;
    return result;
}

// Success, or a status that reports success (the parent-untagged status).
inline bool Succeeded(const CResult& result)
{
    return result.ulErrCode == VYN_AGENT_OK || result.ulErrCode == VYN_AGENT_S_PARENT_UNTAGGED;
}

// What a backend allows beyond the common rules.
struct BackendLimits
{
    size_t maxNameLength = 64; // characters of a VLAN name
    bool blanksAllowed = true; // blanks inside a name (never at either end)
};

struct SettingDef;
class Findings;

// A setting's definition as it applies to one VLAN. Mostly a row of the
// backend's catalogue itself (shared, never copied: see CatalogueRow); a
// backend whose limits follow the VLAN's parent hands out a copy of its own.
using SettingDefRef = std::shared_ptr<const SettingDef>;

// The rows one request reads: a VLAN, a parent, and the parent's VLANs that
// have one of the numbers or names. A view of a scope is an inventory that
// holds at least these (and the parents they belong to); the rules run on it
// unchanged, since they look nothing else up.
struct ChangeScope
{
    std::wstring vlanKey;               // the VLAN (empty: none)
    std::wstring parentId;              // the parent (empty: the VLAN's)
    std::vector<std::uint32_t> numbers; // the parent's VLANs with these numbers
    std::vector<std::wstring> names;    // the parent's VLANs with these names (any letter case)
    bool numberNames = false;           // and those named "VLAN<n>" or "VLAN<n> (k)" for each number
    bool siblings = false;              // and up to two more of the parent's, so VlansOf tells
                                        // whether it has VLANs besides vlanKey
    bool allParents = false;            // every parent (and no VLAN beyond the above)
};

// One VLAN and its parent as a read found them, lent for the length of the
// call that hands them over (the texts are the backend's).
struct VlanFacts
{
    std::wstring_view key;
    std::wstring_view name;
    std::uint32_t number = 0;
    bool enabled = true;
    std::wstring_view parentId;
    const Parent* parent = nullptr; // null when the read has no such parent
    // The values set explicitly (as Vlan::settings); null when the read
    // does not carry them.
    const std::vector<std::pair<std::uint16_t, SettingValue>>* settings = nullptr;
};

// ReadVlan on an inventory at hand.
CResult ReadVlanOf(const Inventory& inventory, const std::wstring& key,
                   const std::function<void(const VlanFacts&)>& use);

class IVlanBackend
{
public:
    virtual ~IVlanBackend() = default;

    virtual const char* Kind() const = 0;
    virtual BackendLimits Limits() const { return {}; }

    // The current inventory; on success `out` is not null.
    virtual CResult Snapshot(std::shared_ptr<const Inventory>& out) = 0;

    // Applies `change` to the latest inventory and commits it (see above).
    virtual CResult Update(const std::function<CResult(Inventory&)>& change) = 0;

    // An inventory holding at least what `scope` names (see ChangeScope).
    virtual CResult View(const ChangeScope& scope, std::shared_ptr<const Inventory>& out);
    // Update, with `change` run on a view of `scope` taken under the lock: the
    // commit then costs what the change touched, not the inventory's size.
    // `change` must look up only what `scope` names.
    virtual CResult UpdateScoped(const ChangeScope& scope, const std::function<CResult(Inventory&)>& change);
    // Runs `use` on the VLAN `key` (VYN_AGENT_E_VLAN_NOT_FOUND when there is
    // none): the VLAN calls that read one VLAN's own facts, which need no
    // inventory of it. The default reads the View of the key.
    virtual CResult ReadVlan(const std::wstring& key, const std::function<void(const VlanFacts&)>& use);
    // The VLAN keys of a parent (every VLAN when `parentId` is empty), in the
    // backend's order; an unknown parent has none.
    virtual CResult ForEachKey(const std::wstring& parentId,
                               const std::function<void(const std::wstring&)>& each);

    // The parts of the rules that differ by backend; the defaults are the
    // state backend's (SettingCatalogue, NewVlanKey, NameForNumber).
    // The settings every VLAN has, by catalogue index.
    virtual const std::vector<SettingDef>& Settings() const;
    // Setting `index` as it applies to this VLAN (limits that follow its
    // parent); the default is the catalogue's row, shared.
    virtual SettingDefRef SettingFor(const Inventory& inventory, const Vlan& vlan, size_t index) const;
    // Whether SettingFor can differ from the catalogue's row; when it cannot,
    // a VLAN's setting records are made from ReadVlan alone.
    virtual bool SettingsFollowParent() const { return false; }
    // Formats of the backend's own, checked after CheckValue.
    virtual void CheckSettingValue(const SettingDef& def, const SettingValue& value, Findings& findings) const
    {
    }
    // The key of a VLAN about to be added to `inventory`.
    virtual std::wstring NewKey(const Inventory& inventory);
    // The name CreateVlans gives VLAN `number` on the parent.
    virtual std::wstring NameFor(const Inventory& inventory, const std::wstring& parentId,
                                 std::uint32_t number);
};

} // namespace vlancore
