#pragma once
// What the restore tests make through the Linux backend and read back with
// iproute2.
#include "IpLink.h"
#include "LinuxBackend.h"

#include <string>
#include <utility>
#include <vector>

namespace vyn_vm
{
// The fields of `ip -d -j link show` a restore must bring back.
inline nlohmann::json Essence(const std::string& name)
{
    const nlohmann::json l = Link(name);
    if (l.is_null())
        return l;
    const nlohmann::json& d = VlanData(l);
    nlohmann::json out = {{"ifindex", l.at("ifindex")},
                          {"ifname", l.at("ifname")},
                          {"link", l.at("link")},
                          {"mtu", l.at("mtu")},
                          {"txqlen", l.value("txqlen", 0)},
                          {"address", l.at("address")},
                          {"ifalias", l.value("ifalias", "")},
                          {"up", HasFlag(l, "UP")}};
    for (const char* k : {"id", "protocol", "flags", "ingress_qos", "egress_qos"})
        out[k] = d.value(k, nlohmann::json());
    return out;
}

// One VLAN made through the backend, its new key in `key`.
inline CResult AddVlan(vlancore::LinuxBackend& backend, const std::wstring& parent, std::uint32_t number,
                       const std::wstring& name,
                       std::vector<std::pair<std::uint16_t, vlancore::SettingValue>> settings,
                       std::wstring* key = nullptr)
{
    return backend.Update(
        [&](vlancore::Inventory& inv)
        {
            vlancore::Vlan v;
            v.key = backend.NewKey(inv);
            if (key != nullptr)
                *key = v.key;
            v.parentId = parent;
            v.number = number;
            v.name = name;
            v.settings = std::move(settings);
            inv.AddVlan(v);
            return vlancore::Ok();
        });
}

// A rename and a setting change of one VLAN in one change.
inline CResult RenameAndSetMtu(vlancore::LinuxBackend& backend, const std::wstring& key,
                               const std::wstring& name, std::int32_t mtu)
{
    return backend.Update(
        [&](vlancore::Inventory& inv)
        {
            inv.SetName(key, name);
            const vlancore::SettingValue value = mtu;
            inv.SetSetting(key, vlancore::kSetMtu, &value);
            return vlancore::Ok();
        });
}
} // namespace vyn_vm
