/*
 * Supplies the fallbacks a backend inherits when it implements little beyond Snapshot and Update.
 * The scoped calls widen to the whole inventory, while settings, keys and names come from the
 * shared rule helpers. ReadVlan goes through the virtual View, so a backend that overrides View
 * alone also changes what the default ReadVlan reads.
 */
#include "VlanBackend.h"

#include "VlanRules.h"
#include "VlanSettings.h"

namespace vlancore
{

// A backend that holds the whole inventory serves every scope by all of it.
CResult IVlanBackend::View(const ChangeScope& scope, std::shared_ptr<const Inventory>& out)
{
    return Snapshot(out);
}

// `scope` is dropped here, so a `change` that looks up a row outside its scope still finds it with
// this default, but may miss it on a backend that overrides the call.
CResult IVlanBackend::UpdateScoped(const ChangeScope& scope, const std::function<CResult(Inventory&)>& change)
{
    return Update(change);
}

CResult IVlanBackend::ForEachKey(const std::wstring& parentId,
                                 const std::function<void(const std::wstring&)>& each)
{
    // Holding the pointer keeps this snapshot alive through the loop; `each` gets references into
    // it and must copy a key it wants to keep.
    std::shared_ptr<const Inventory> inventory;
    if (CResult r = Snapshot(inventory); !Succeeded(r))
        return r;
    const auto& vlans = inventory->Vlans();
    if (parentId.empty())
        for (const Vlan& vlan : vlans)
            each(vlan.key);
    else
        for (size_t i : inventory->VlansOf(parentId))
            each(vlans[i].key);
    return Ok();
}

CResult IVlanBackend::ReadVlan(const std::wstring& key, const std::function<void(const VlanFacts&)>& use)
{
    thread_local ChangeScope scope; // its text reused from call to call
    // Only vlanKey is ever written, so the other scope fields keep their defaults from call to
    // call.
    scope.vlanKey.assign(key);
    std::shared_ptr<const Inventory> inventory;
    if (CResult r = View(scope, inventory); !Succeeded(r))
        return r;
    return ReadVlanOf(*inventory, key, use);
}

CResult ReadVlanOf(const Inventory& inventory, const std::wstring& key,
                   const std::function<void(const VlanFacts&)>& use)
{
    const Vlan* vlan = inventory.FindVlan(key);
    if (vlan == nullptr)
        return Fail(VYN_AGENT_E_VLAN_NOT_FOUND);
    use(VlanFacts{vlan->key, vlan->name, vlan->number, vlan->enabled, vlan->parentId,
                  inventory.FindParent(vlan->parentId), &vlan->settings});
    return Ok();
}

const std::vector<SettingDef>& IVlanBackend::Settings() const
{
    return SettingCatalogue();
}

SettingDefRef IVlanBackend::SettingFor(const Inventory&, const Vlan&, size_t index) const
{
    // Settings() is virtual, so a backend with its own catalogue gets its own row; at() throws
    // std::out_of_range for an index past the end.
    return CatalogueRow(Settings().at(index));
}

std::wstring IVlanBackend::NewKey(const Inventory& inventory)
{
    return NewVlanKey(inventory);
}

std::wstring IVlanBackend::NameFor(const Inventory& inventory, const std::wstring& parentId,
                                   std::uint32_t number)
{
    return NameForNumber(inventory, parentId, number);
}

} // namespace vlancore
