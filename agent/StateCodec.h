#pragma once
// The state file's JSON form:
//
// {
//   "version": 1,
//   "parents": [ {"id": "eth0", "name": "Gigabit Server Adapter #1", "type": 0,
//                 "supportsVlans": true, "linkUp": true}, ... ],
//   "vlans":   [ {"key": "{...}", "parent": "eth0", "number": 10, "name": "VLAN10",
//                 "enabled": true, "settings": {"MTU": 9000, "NetworkAddress": "021A2B3C4D5E"}}, ... ]
// }
//
// "settings" holds only the values set explicitly; every other setting has
// its default. Parents and VLANs keep their order (the agent's order).
#include "VlanModel.h"

#include <string>
#include <string_view>
#include <vector>

namespace vlancore
{

std::string EncodeInventory(const Inventory& inventory);

// False, with what is wrong and where in `error`, when the text does not
// parse or breaks the rules (unknown parent, number outside 1-4094 or twice
// on a parent, bad name, unknown setting, value outside its limits, ...).
bool DecodeInventory(const std::string& text, Inventory& out, std::string& error);

// A multi-string setting's value as the database holds it: a JSON array of
// strings. False when `text` is not one (or not valid UTF-8).
std::string EncodeStringList(const std::vector<std::wstring>& list);
bool DecodeStringList(std::string_view text, std::vector<std::wstring>& out);

} // namespace vlancore
