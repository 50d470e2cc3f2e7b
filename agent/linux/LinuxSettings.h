#pragma once
// The settings of a VLAN on the Linux backend, one row each: what the agent
// shows of it (name, kind, limits, texts), how it is read from a vlan link,
// how it goes into a change of one, what follows from the parent, and
// whether the kernel takes it only when a link is made. A row's position is
// the setting's index: a new setting is a new last row.
#include "VynNetlink.h"

#include "VlanSettings.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vlancore
{

struct LinuxSettingRow
{
    SettingDef def;
    // The kernel's value on a vlan link; `parent` is its parent's link.
    SettingValue (*read)(const vynlinux::Link& vlan, const vynlinux::Link* parent) = nullptr;
    // Puts a value into a change of a link; false when the value is not of
    // the setting's form. `parent`: the parent of a link that exists; null
    // for a link being made, which takes the parent's defaults by itself.
    bool (*write)(const SettingValue& value, const vynlinux::Link* parent,
                  vynlinux::LinkChange& change) = nullptr;
    // The limits and default of the setting on a VLAN over `parent`; null
    // when they are the row's own whatever the parent.
    void (*limitByParent)(SettingDef& def, const vynlinux::Link& parent) = nullptr;
    // Checks of a value beyond the kind's own rules; null: none.
    void (*check)(const SettingDef& def, const SettingValue& value, Findings& findings) = nullptr;
    // The kernel sets it only when the link is made: a change would need the
    // link recreated, which only a renumber does.
    bool recreates = false;
};

// The rows, in setting-index order.
std::span<const LinuxSettingRow> LinuxSettingRows();
// The rows' definitions, the catalogue the agent reads.
const std::vector<SettingDef>& LinuxSettingCatalogue();

// The index of the rows that code names (the table's test checks each
// against its row's name).
enum LinuxSetting : std::uint16_t
{
    kSetMtu = 0,
    kSetVlanFlags,
    kSetProtocol,
    kSetAdminState,
    kSetIngressQos,
    kSetEgressQos,
    kSetAlias,
    kSetTxQueueLength,
    kSetNetworkAddress,
};

// Decimal digits only, at most 2^32 - 1.
bool ParseU32(std::wstring_view text, std::uint32_t& out);

} // namespace vlancore
