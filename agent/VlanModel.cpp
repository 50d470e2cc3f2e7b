/*
 * Keeps parents and VLANs in two vectors and finds them by position, through hash maps or, while
 * both vectors are short, by scanning. Number and name lookups first find the parent's position
 * and combine it with the value sought. After each addition IndexIfLarge decides whether to build
 * the maps; once built they stay, so a change made while m_indexed is set must update them along
 * with the vectors. The per-parent position lists are kept in both modes. Removing a VLAN shifts
 * the positions behind it, so Unindex corrects lists and maps before the element goes.
 */
#include "VlanModel.h"

#include <platform/vyntext.h>

#include <algorithm>

namespace vlancore
{

namespace
{
// VlansOf returns a reference, and this gives it something to refer to when the parent is unknown.
const std::vector<size_t> kNoVlans;
}

// The separator keeps position and name apart: parent 1 with name "2A" and parent 12 with name "A"
// would otherwise both give "12A". Upper-casing makes names that differ in letter case share one
// key.
std::wstring Inventory::NameKey(size_t parentIndex, const std::wstring& name)
{
    std::wstring key = std::to_wstring(parentIndex);
    key += L'\x1F';
    key += name;
    VynMakeUpper(key);
    return key;
}

size_t Inventory::ParentIndex(const std::wstring& id) const
{
    if (!m_indexed)
    {
        for (size_t i = 0; i < m_parents.size(); ++i)
            if (m_parents[i].id == id)
                return i;
        return npos;
    }
    const auto it = m_parentById.find(id);
    return it == m_parentById.end() ? npos : it->second;
}

const Parent* Inventory::FindParent(const std::wstring& id) const
{
    const size_t index = ParentIndex(id);
    return index == npos ? nullptr : &m_parents[index];
}

size_t Inventory::VlanIndex(const std::wstring& key) const
{
    if (!m_indexed)
    {
        for (size_t i = 0; i < m_vlans.size(); ++i)
            if (m_vlans[i].key == key)
                return i;
        return npos;
    }
    const auto it = m_vlanByKey.find(key);
    return it == m_vlanByKey.end() ? npos : it->second;
}

const Vlan* Inventory::FindVlan(const std::wstring& key) const
{
    const size_t index = VlanIndex(key);
    return index == npos ? nullptr : &m_vlans[index];
}

const Vlan* Inventory::FindByNumber(const std::wstring& parentId, std::uint32_t number) const
{
    const size_t parent = ParentIndex(parentId);
    if (parent == npos)
        return nullptr;
    if (!m_indexed)
    {
        const auto& own = m_vlansOfParent[parent];
        // Runs from the newest VLAN back, so that the last one added wins if two match, as in the
        // map, where a later entry overwrites an earlier one.
        for (auto i = own.rbegin(); i != own.rend(); ++i)
            if (m_vlans[*i].number == number)
                return &m_vlans[*i];
        return nullptr;
    }
    const auto it = m_vlanByNumber.find(NumberKey(parent, number));
    return it == m_vlanByNumber.end() ? nullptr : &m_vlans[it->second];
}

const Vlan* Inventory::FindByName(const std::wstring& parentId, const std::wstring& name) const
{
    const size_t parent = ParentIndex(parentId);
    if (parent == npos)
        return nullptr;
    const std::wstring wanted = NameKey(parent, name);
    if (!m_indexed)
    {
        const auto& own = m_vlansOfParent[parent];
        for (auto i = own.rbegin(); i != own.rend(); ++i)
            if (NameKey(parent, m_vlans[*i].name) == wanted)
                return &m_vlans[*i];
        return nullptr;
    }
    const auto it = m_vlanByName.find(wanted);
    return it == m_vlanByName.end() ? nullptr : &m_vlans[it->second];
}

// The reference points into the inventory's own lists. Adding a parent may move them and adding or
// removing a VLAN changes them, so take a copy before changing the inventory inside a loop over
// it.
const std::vector<size_t>& Inventory::VlansOf(const std::wstring& parentId) const
{
    const size_t parent = ParentIndex(parentId);
    return parent == npos ? kNoVlans : m_vlansOfParent[parent];
}

bool Inventory::AddParent(Parent parent)
{
    if (ParentIndex(parent.id) != npos)
        return false;
    // The size before push_back is the new parent's position, and the id must be read before the
    // parent is moved from.
    if (m_indexed)
        m_parentById.emplace(parent.id, m_parents.size());
    m_parents.push_back(std::move(parent));
    m_vlansOfParent.emplace_back();
    m_modified = true;
    IndexIfLarge();
    return true;
}

// Expects the VLAN to be in m_vlans already and its parent to exist, as AddVlan has checked; the
// parent's position is used below without a test for npos. While there are no maps, only the
// parent's list grows, and IndexIfLarge catches up later.
void Inventory::IndexVlan(size_t index)
{
    const Vlan& vlan = m_vlans[index];
    const size_t parent = ParentIndex(vlan.parentId);
    if (m_indexed)
    {
        m_vlanByKey[vlan.key] = index;
        m_vlanByNumber[NumberKey(parent, vlan.number)] = index;
        m_vlanByName[NameKey(parent, vlan.name)] = index;
    }
    m_vlansOfParent[parent].push_back(index);
}

void Inventory::IndexIfLarge()
{
    // Either count is enough: with 2 parents, the 16th VLAN builds the maps. Nothing clears
    // m_indexed again, so removals do not bring the scanning back.
    if (m_indexed || (m_parents.size() < kIndexedFrom && m_vlans.size() < kIndexedFrom))
        return;
    // From here on ParentIndex looks in m_parentById, so that map must be filled before the loop
    // over the VLANs asks for their parents. m_vlansOfParent needs no rebuilding, as IndexVlan has
    // filled it all along.
    m_indexed = true;
    m_parentById.reserve(m_parents.size());
    for (size_t i = 0; i < m_parents.size(); ++i)
        m_parentById.emplace(m_parents[i].id, i);
    m_vlanByKey.reserve(m_vlans.size());
    m_vlanByNumber.reserve(m_vlans.size());
    m_vlanByName.reserve(m_vlans.size());
    for (size_t i = 0; i < m_vlans.size(); ++i)
    {
        const Vlan& vlan = m_vlans[i];
        const size_t parent = ParentIndex(vlan.parentId);
        m_vlanByKey[vlan.key] = i;
        m_vlanByNumber[NumberKey(parent, vlan.number)] = i;
        m_vlanByName[NameKey(parent, vlan.name)] = i;
    }
}

bool Inventory::AddVlan(Vlan vlan)
{
    if (VlanIndex(vlan.key) != npos || ParentIndex(vlan.parentId) == npos)
        return false;
    m_vlans.push_back(std::move(vlan));
    IndexVlan(m_vlans.size() - 1);
    m_modified = true;
    IndexIfLarge();
    return true;
}

// The pointer holds until m_vlans next grows or shrinks. Whoever changes a number or name through
// it must also move the map entries, as SetNumber and SetName do.
Vlan* Inventory::MutableVlan(const std::wstring& key)
{
    const size_t index = VlanIndex(key);
    return index == npos ? nullptr : &m_vlans[index];
}

// Must run while the VLAN is still in m_vlans, because its key, number, name and parent are read
// from there. With index 2 and positions 0 to 4 stored, the entry for 2 goes, and 3 and 4 become 2
// and 3.
void Inventory::Unindex(size_t index)
{
    const Vlan& vlan = m_vlans[index];
    const size_t parent = ParentIndex(vlan.parentId);
    auto& own = m_vlansOfParent[parent];
    own.erase(std::find(own.begin(), own.end(), index));
    const auto moveDown = [index](size_t& i)
    {
        if (i > index)
            --i;
    };
    for (auto& list : m_vlansOfParent)
        for (size_t& i : list)
            moveDown(i);
    if (!m_indexed)
        return;
    m_vlanByKey.erase(vlan.key);
    m_vlanByNumber.erase(NumberKey(parent, vlan.number));
    // Another VLAN of the parent may have taken over this name's entry; then it belongs to that
    // one and stays.
    if (const auto it = m_vlanByName.find(NameKey(parent, vlan.name));
        it != m_vlanByName.end() && it->second == index)
        m_vlanByName.erase(it);
    for (auto* map : {&m_vlanByKey, &m_vlanByName})
        for (auto& entry : *map)
            moveDown(entry.second);
    for (auto& entry : m_vlanByNumber)
        moveDown(entry.second);
}

bool Inventory::RemoveVlan(const std::wstring& key)
{
    const size_t index = VlanIndex(key);
    if (index == npos)
        return false;
    // The indexes lose the VLAN's entries and move those after it down; no
    // entry is hashed or built again.
    Unindex(index);
    m_vlans.erase(m_vlans.begin() + static_cast<std::ptrdiff_t>(index));
    m_modified = true;
    return true;
}

bool Inventory::SetNumber(const std::wstring& key, std::uint32_t number)
{
    Vlan* vlan = MutableVlan(key);
    if (vlan == nullptr)
        return false;
    if (vlan->number == number)
        return true;
    const size_t parent = ParentIndex(vlan->parentId);
    // The distance from the start of the vector is the position, which saves a second lookup.
    const size_t index = static_cast<size_t>(vlan - m_vlans.data());
    if (m_indexed)
    {
        m_vlanByNumber.erase(NumberKey(parent, vlan->number));
        m_vlanByNumber[NumberKey(parent, number)] = index;
    }
    // Changed last, since the old number was needed to find the old map entry.
    vlan->number = number;
    m_modified = true;
    return true;
}

bool Inventory::SetName(const std::wstring& key, const std::wstring& name)
{
    Vlan* vlan = MutableVlan(key);
    if (vlan == nullptr)
        return false;
    if (vlan->name == name)
        return true;
    const size_t parent = ParentIndex(vlan->parentId);
    const size_t index = static_cast<size_t>(vlan - m_vlans.data());
    if (m_indexed)
    {
        // When just the letter case changes, old and new key are equal: the entry is erased here
        // and put back below.
        const auto old = m_vlanByName.find(NameKey(parent, vlan->name));
        if (old != m_vlanByName.end() && old->second == index)
            m_vlanByName.erase(old);
        m_vlanByName[NameKey(parent, name)] = index;
    }
    vlan->name = name;
    m_modified = true;
    return true;
}

// Binary search gives the place of the index in the sorted list. With entries 3 and 7, index 5
// lands on 7, is not present and is inserted before it, so the order holds. The result is false
// for an unknown key; dropping a value that is not set succeeds and leaves the modified mark
// alone.
bool Inventory::SetSetting(const std::wstring& key, std::uint16_t index, const SettingValue* value)
{
    Vlan* vlan = MutableVlan(key);
    if (vlan == nullptr)
        return false;
    auto& list = vlan->settings;
    auto it = std::lower_bound(list.begin(), list.end(), index,
                               [](const auto& entry, std::uint16_t i) { return entry.first < i; });
    const bool present = it != list.end() && it->first == index;
    if (value == nullptr)
    {
        if (present)
        {
            list.erase(it);
            m_modified = true;
        }
        return true;
    }
    if (present)
    {
        if (it->second != *value)
        {
            it->second = *value;
            m_modified = true;
        }
        return true;
    }
    list.insert(it, {index, *value});
    m_modified = true;
    return true;
}

Inventory DemoInventory()
{
    Inventory inventory;
    inventory.AddParent({L"eth0", L"Gigabit Server Adapter #1", kParentPhysical, true, true});
    inventory.AddParent({L"eth1", L"Gigabit Server Adapter #2", kParentPhysical, true, true});
    inventory.AddParent({L"team0", std::wstring(kTeamPrefix) + L"Uplink Team", kParentTeam, true, true});
    // Each AddParent has set the modified mark, but a starting inventory does not count as
    // changed.
    inventory.ClearModified();
    return inventory;
}

} // namespace vlancore
