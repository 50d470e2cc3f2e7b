#pragma once
// Records about parents (adapters, teams) and VLANs that cross the agent
// interface.
#include <Common/VynString.h>

#include <cstdint>

struct VYN_VLAN_PARENT_INFO
{
    CVynString id;      // the parent key; first member on purpose
    CVynString name;    // display name (a team's begins with the team prefix)
    std::uint32_t type; // 0 physical adapter, 1 team; set by the agent
    VYN_VLAN_PARENT_INFO() {}
};

struct VYN_VLAN_INFO
{
    CVynString caption;
    CVynString description;
    CVynString parentId;   // the agent's own use
    CVynString parentName; // the agent's own use
    std::uint32_t vlanNumber;
    CVynString vlanName;
    VYN_VLAN_INFO() {}
};
