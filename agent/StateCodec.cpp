/*
 * Turns an inventory into JSON text and back, and does the same for single lists of strings.
 * Decoding goes from the root to the parents and then to the VLANs, because each VLAN is checked
 * against the parents and VLANs already added. The helpers report a problem by throwing Bad with
 * its place, such as "vlans[3].number", and DecodeInventory turns that into its error text. The
 * caller's inventory is replaced only after everything has passed. The string-list functions stand
 * apart and answer just true or false.
 */
#include "StateCodec.h"

#include "VlanRules.h"
#include "VlanSettings.h"

#include <platform/vyntext.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace vlancore
{

namespace
{
// Written by EncodeInventory and the only value DecodeInventory accepts, so raising it makes
// existing files unreadable unless the decoder learns both.
constexpr int kVersion = 1;

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Thrown inside DecodeInventory only, with the place and the problem.
struct Bad : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string Utf8(const std::wstring& text)
{
    return VynToUtf8(text);
}

std::wstring Wide(const Json& value, const std::string& where)
{
    if (!value.is_string())
        throw Bad(where + ": a string is expected");
    bool ok = true;
    std::wstring text = VynFromUtf8(value.get_ref<const std::string&>(), &ok);
    if (!ok)
        throw Bad(where + ": the text is not valid UTF-8");
    return text;
}

// The reference points into the object, which must outlive it. A member that is present but null
// counts as found and is left to the caller's type check.
const Json& Member(const Json& object, const char* name, const std::string& where)
{
    const auto it = object.find(name);
    if (it == object.end())
        throw Bad(where + ": \"" + name + "\" is missing");
    return *it;
}

// The fallback stands in only for an absent member; null, 0 or "true" is refused rather than read
// as a boolean.
bool OptionalBool(const Json& object, const char* name, bool fallback, const std::string& where)
{
    const auto it = object.find(name);
    if (it == object.end())
        return fallback;
    if (!it->is_boolean())
        throw Bad(where + "." + name + ": true or false is expected");
    return it->get<bool>();
}

// The parser stores whole numbers without a minus sign as unsigned, so -1 and 5.0 both fail the
// first test, and 4294967296 fails the second.
std::uint32_t Unsigned(const Json& value, const std::string& where)
{
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFFFFFFFFull)
        throw Bad(where + ": a whole number from 0 to 4294967295 is expected");
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Findings of other types are passed over, since they do not explain a refusal; "invalid" covers a
// list without an error.
std::string FirstProblem(const Findings& findings)
{
    for (const Finding& f : findings.List())
        if (f.type == VYN_MESSAGE_ERROR)
            return Utf8(f.text);
    return "invalid";
}

// The setting's kind, not the JSON type, picks the alternative, so a number given for a String
// setting is an error. Kinds other than String and MultiStr are held as 32-bit integers.
SettingValue DecodeValue(const SettingDef& def, const Json& value, const std::string& where)
{
    switch (def.kind)
    {
    case SettingKind::String:
        return Wide(value, where);
    case SettingKind::MultiStr:
    {
        if (!value.is_array())
            throw Bad(where + ": a list of strings is expected");
        std::vector<std::wstring> list;
        for (size_t i = 0; i < value.size(); ++i)
            list.push_back(Wide(value[i], where + "[" + std::to_string(i) + "]"));
        return list;
    }
    default:
        if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
            value.get<std::int64_t>() > INT32_MAX)
            throw Bad(where + ": a whole number is expected");
        return static_cast<std::int32_t>(value.get<std::int64_t>());
    }
}

OrderedJson EncodeValue(const SettingValue& value)
{
    if (const auto* n = std::get_if<std::int32_t>(&value))
        return *n;
    if (const auto* text = std::get_if<std::wstring>(&value))
        return Utf8(*text);
    // Made an array explicitly: an empty list must come out as [], as a default JSON value would
    // be null and DecodeValue would refuse it.
    OrderedJson list = OrderedJson::array();
    for (const auto& entry : std::get<std::vector<std::wstring>>(value))
        list.push_back(Utf8(entry));
    return list;
}

// Only the id is required. A parent given as just {"id": "p0"} is named "p0", is physical,
// supports VLANs and has its link up.
void DecodeParents(const Json& parents, Inventory& out)
{
    if (!parents.is_array())
        throw Bad("parents: a list is expected");
    for (size_t i = 0; i < parents.size(); ++i)
    {
        const std::string where = "parents[" + std::to_string(i) + "]";
        const Json& p = parents[i];
        if (!p.is_object())
            throw Bad(where + ": an object is expected");
        Parent parent;
        parent.id = Wide(Member(p, "id", where), where + ".id");
        if (parent.id.empty())
            throw Bad(where + ".id: the id is empty");
        // The contains test must come first: operator[] on a const JSON object requires the member
        // to exist.
        parent.name = p.contains("name") ? Wide(p["name"], where + ".name") : parent.id;
        parent.type = p.contains("type") ? Unsigned(p["type"], where + ".type") : kParentPhysical;
        parent.supportsVlans = OptionalBool(p, "supportsVlans", true, where);
        parent.linkUp = OptionalBool(p, "linkUp", true, where);
        // AddParent answers false for an id already taken. The message gives the position in the
        // list, since the parent has been moved from by then.
        if (!out.AddParent(std::move(parent)))
            throw Bad(where + ".id: another parent has the same id");
    }
}

// The order of the steps matters: the parent is resolved first, because the number and the name
// must be unique within it. If vlans[0] and vlans[2] both have parent "p0" and number 10, the
// second fails with "vlans[2].number: the parent has another VLAN 10"; under different parents
// both are accepted.
void DecodeVlans(const Json& vlans, Inventory& out)
{
    if (!vlans.is_array())
        throw Bad("vlans: a list is expected");
    // Names are checked against the default limits, as no backend is at hand here.
    const BackendLimits limits;
    const auto& catalogue = SettingCatalogue();
    for (size_t i = 0; i < vlans.size(); ++i)
    {
        const std::string where = "vlans[" + std::to_string(i) + "]";
        const Json& v = vlans[i];
        if (!v.is_object())
            throw Bad(where + ": an object is expected");
        Vlan vlan;
        vlan.key = Wide(Member(v, "key", where), where + ".key");
        if (vlan.key.empty())
            throw Bad(where + ".key: the key is empty");
        vlan.parentId = Wide(Member(v, "parent", where), where + ".parent");
        const Parent* parent = out.FindParent(vlan.parentId);
        if (parent == nullptr)
            throw Bad(where + ".parent: no parent has the id \"" + Utf8(vlan.parentId) + "\"");
        if (!parent->supportsVlans)
            throw Bad(where + ".parent: \"" + Utf8(vlan.parentId) + "\" does not support VLANs");
        vlan.number = Unsigned(Member(v, "number", where), where + ".number");
        // Shared by this VLAN's checks; a failed check throws at once, so its errors are not
        // carried into the next one.
        Findings findings;
        if (!CheckNumber(vlan.number, findings))
            throw Bad(where + ".number: " + FirstProblem(findings));
        if (out.FindByNumber(vlan.parentId, vlan.number) != nullptr)
            throw Bad(where + ".number: the parent has another VLAN " + std::to_string(vlan.number));
        vlan.name = Wide(Member(v, "name", where), where + ".name");
        if (!CheckName(vlan.name, limits, findings))
            throw Bad(where + ".name: " + FirstProblem(findings));
        if (out.FindByName(vlan.parentId, vlan.name) != nullptr)
            throw Bad(where + ".name: another VLAN of the parent has this name");
        vlan.enabled = OptionalBool(v, "enabled", true, where);
        if (const auto it = v.find("settings"); it != v.end())
        {
            if (!it->is_object())
                throw Bad(where + ".settings: an object is expected");
            for (const auto& [caption, value] : it->items())
            {
                const std::string at = where + ".settings." + caption;
                // The file names settings by caption, while memory holds their index in the
                // catalogue. An unknown caption is refused rather than dropped, so no setting is
                // lost silently.
                const int index = FindSettingIndex(VynFromUtf8(caption));
                if (index < 0)
                    throw Bad(at + ": no setting has this name");
                const SettingDef& def = catalogue[static_cast<size_t>(index)];
                SettingValue decoded = DecodeValue(def, value, at);
                if (!CheckValue(def, decoded, findings))
                    throw Bad(at + ": " + FirstProblem(findings));
                vlan.settings.emplace_back(static_cast<std::uint16_t>(index), std::move(decoded));
            }
            // The parsed object yields its members sorted by caption, which need not be catalogue
            // order. The duplicate test below compares neighbours only and depends on this sort.
            std::sort(vlan.settings.begin(), vlan.settings.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            // The parser has already merged equal captions, so this meets different captions that
            // lead to the same index: indexes 4, 7, 4 are sorted to 4, 4, 7 and the first pair is
            // found.
            for (size_t s = 1; s < vlan.settings.size(); ++s)
                if (vlan.settings[s].first == vlan.settings[s - 1].first)
                    throw Bad(where + ".settings: a setting appears twice");
        }
        // Comes last because it moves the VLAN away. Key uniqueness over all parents is left to
        // AddVlan's answer.
        if (!out.AddVlan(std::move(vlan)))
            throw Bad(where + ".key: another VLAN has the same key");
    }
}

} // namespace

// Members appear in the order they are assigned here, because OrderedJson keeps insertion order;
// plain Json would sort them by name. Parents and VLANs keep the inventory's order.
std::string EncodeInventory(const Inventory& inventory)
{
    const auto& catalogue = SettingCatalogue();
    OrderedJson root = OrderedJson::object();
    root["version"] = kVersion;
    OrderedJson parents = OrderedJson::array();
    for (const Parent& p : inventory.Parents())
    {
        OrderedJson entry = OrderedJson::object();
        entry["id"] = Utf8(p.id);
        entry["name"] = Utf8(p.name);
        entry["type"] = p.type;
        entry["supportsVlans"] = p.supportsVlans;
        entry["linkUp"] = p.linkUp;
        parents.push_back(std::move(entry));
    }
    root["parents"] = std::move(parents);
    OrderedJson vlans = OrderedJson::array();
    for (const Vlan& v : inventory.Vlans())
    {
        OrderedJson entry = OrderedJson::object();
        entry["key"] = Utf8(v.key);
        entry["parent"] = Utf8(v.parentId);
        entry["number"] = v.number;
        entry["name"] = Utf8(v.name);
        entry["enabled"] = v.enabled;
        OrderedJson settings = OrderedJson::object();
        // The index is used unchecked, so each stored setting must have a valid catalogue index.
        // Writing the caption keeps the text readable after catalogue entries are reordered, but
        // not after one is renamed.
        for (const auto& [index, value] : v.settings)
            settings[Utf8(catalogue[index].caption)] = EncodeValue(value);
        entry["settings"] = std::move(settings);
        vlans.push_back(std::move(entry));
    }
    root["vlans"] = std::move(vlans);
    // Indents by one space per level and ends the text with a newline.
    return root.dump(1) + "\n";
}

// On failure the caller's inventory is untouched and the error says why; on success the error is
// not written, so only the return value tells the two apart.
bool DecodeInventory(const std::string& text, Inventory& out, std::string& error)
{
    try
    {
        const Json root = Json::parse(text);
        if (!root.is_object())
            throw Bad("the file does not hold a JSON object");
        // Checked before the rest, so a file with another layout is reported by its version and
        // not by some member it lacks.
        const Json& version = Member(root, "version", "the file");
        if (!version.is_number_integer() || version.get<std::int64_t>() != kVersion)
            throw Bad("version: only version 1 is known");
        Inventory inventory;
        DecodeParents(Member(root, "parents", "the file"), inventory);
        // A file without "vlans" is valid and gives parents only, whereas "parents" must be
        // present, even if empty.
        if (const auto it = root.find("vlans"); it != root.end())
            DecodeVlans(*it, inventory);
        // Follows the last addition, so a freshly decoded inventory does not count as changed.
        inventory.ClearModified();
        out = std::move(inventory);
        return true;
    }
    catch (const Bad& bad)
    {
        error = bad.what();
    }
    catch (const nlohmann::json::exception& e)
    {
        // Json::parse reports malformed text by its own exception type, which is not a Bad and
        // needs this second handler.
        error = e.what();
    }
    return false;
}

// Gives one line without spaces, such as ["a","b"]. Starting from an array makes an empty list
// "[]"; a default value would give "null", which DecodeStringList refuses.
std::string EncodeStringList(const std::vector<std::wstring>& list)
{
    Json array = Json::array();
    for (const auto& entry : list)
        array.push_back(Utf8(entry));
    return array.dump();
}

// Malformed text does not throw here: the parser returns a discarded value, which is not an array,
// and the output stays as it was. A bad entry found later leaves the output partly filled, so use
// it only when the answer is true.
bool DecodeStringList(std::string_view text, std::vector<std::wstring>& out)
{
    const Json array = Json::parse(text, nullptr, false);
    if (!array.is_array())
        return false;
    out.clear();
    for (const Json& entry : array)
    {
        // The flag serves twice: first for the type, then for the converter's verdict on the
        // UTF-8.
        bool ok = entry.is_string();
        if (ok)
            out.push_back(VynFromUtf8(entry.get_ref<const std::string&>(), &ok));
        if (!ok)
            return false;
    }
    return true;
}

} // namespace vlancore
