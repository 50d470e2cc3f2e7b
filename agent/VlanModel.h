#pragma once
// The agent's inventory: parents (adapters, teams) that can carry VLANs, the
// VLANs on them and each VLAN's explicitly set setting values. Plain data with
// hash indexes, so that a lookup by key, by (parent, number) or by
// (parent, name) costs the same for 10 VLANs as for 30,000; an inventory of a
// few VLANs and parents (the view of one request) has none and is searched
// through, so that it costs no more to build than its contents. Every backend
// holds its state in this form; the rules above the backends read and change
// it only through these members, which keep the indexes right.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vlancore
{

constexpr std::uint32_t kMinVlanNumber = 1;
constexpr std::uint32_t kMaxVlanNumber = 4094;

enum ParentKind : std::uint32_t
{
    kParentPhysical = 0,
    kParentTeam = 1,
};

struct Parent
{
    std::wstring id;   // opaque key; the adapter object's and VLAN service's Name
    std::wstring name; // display name; a team's begins with kTeamPrefix
    std::uint32_t type = kParentPhysical;
    bool supportsVlans = true;
    bool linkUp = true;
};

// An integer (enumerated, integer, multi-selection, slider), a text, or a list
// of texts (multi-string).
using SettingValue = std::variant<std::int32_t, std::wstring, std::vector<std::wstring>>;

struct Vlan
{
    std::wstring key; // opaque, stable for the VLAN's life
    std::wstring parentId;
    std::uint32_t number = 0;
    std::wstring name;
    bool enabled = true;
    // Values set explicitly, by catalogue index, sorted; absent = default.
    std::vector<std::pair<std::uint16_t, SettingValue>> settings;
};

constexpr const wchar_t* kTeamPrefix = L"TEAM : ";

class Inventory
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    const std::vector<Parent>& Parents() const { return m_parents; }
    const std::vector<Vlan>& Vlans() const { return m_vlans; }

    size_t ParentIndex(const std::wstring& id) const;
    const Parent* FindParent(const std::wstring& id) const;
    const Vlan* FindVlan(const std::wstring& key) const;
    // The VLAN with this number on the parent, or null.
    const Vlan* FindByNumber(const std::wstring& parentId, std::uint32_t number) const;
    // The VLAN with this name (any letter case) on the parent, or null.
    const Vlan* FindByName(const std::wstring& parentId, const std::wstring& name) const;
    // Indexes into Vlans() of the parent's VLANs, in creation order.
    const std::vector<size_t>& VlansOf(const std::wstring& parentId) const;

    // Changes. Each marks the inventory modified only when something differs.
    // Callers check the rules first; these only refuse a duplicate key/id.
    bool AddParent(Parent parent);
    bool AddVlan(Vlan vlan);
    bool RemoveVlan(const std::wstring& key);
    bool SetNumber(const std::wstring& key, std::uint32_t number);
    bool SetName(const std::wstring& key, const std::wstring& name);
    // nullptr restores the default (drops the explicit value).
    bool SetSetting(const std::wstring& key, std::uint16_t index, const SettingValue* value);

    bool Modified() const { return m_modified; }
    void ClearModified() { m_modified = false; }

    // Parents or VLANs from which the hash indexes are kept.
    static constexpr size_t kIndexedFrom = 16;

private:
    static std::uint64_t NumberKey(size_t parentIndex, std::uint32_t number)
    {
        return (static_cast<std::uint64_t>(parentIndex) << 16) | number;
    }
    static std::wstring NameKey(size_t parentIndex, const std::wstring& name);
    void IndexVlan(size_t index);
    // Builds the indexes once the inventory is no longer small.
    void IndexIfLarge();
    size_t VlanIndex(const std::wstring& key) const;
    // Drops the VLAN at `index` from the indexes; those after it move down one.
    void Unindex(size_t index);
    Vlan* MutableVlan(const std::wstring& key);

    std::vector<Parent> m_parents;
    std::vector<Vlan> m_vlans;
    std::unordered_map<std::wstring, size_t> m_parentById;
    std::unordered_map<std::wstring, size_t> m_vlanByKey;
    std::unordered_map<std::uint64_t, size_t> m_vlanByNumber;
    std::unordered_map<std::wstring, size_t> m_vlanByName;
    std::vector<std::vector<size_t>> m_vlansOfParent; // parallel to m_parents
    bool m_indexed = false;                           // the hash maps are kept
    bool m_modified = false;
};

// The first run's inventory: two physical adapters and one team, no VLANs.
Inventory DemoInventory();

} // namespace vlancore
