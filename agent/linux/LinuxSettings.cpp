/*
 * Holds the table of settings a VLAN link offers and the code that moves each one between the
 * kernel's form and the agent's. A row joins a setting's description to a reader, which turns a
 * Link into a SettingValue, and a writer, which puts a SettingValue into a LinkChange; some rows
 * add a text check or a limit taken from the parent. Nothing here talks to the kernel: the
 * functions only fill values the caller passes in. The table and the catalogue drawn from it are
 * built once, on first use, and stay constant afterwards.
 */
#include "LinuxSettings.h"

#include <platform/vynmac.h>
#include <platform/vyntext.h>

#include <net/if.h>

#include <algorithm>
#include <cwctype>
#include <unordered_set>

namespace vlancore
{
namespace
{
using vynlinux::Link;
using vynlinux::LinkChange;
using vynlinux::QosMap;

// Serves twice: as the lowest MTU the row allows and as the floor for the maximum in MtuOfParent,
// so the two limits cannot cross.
constexpr unsigned kMinMtu = 68;
constexpr unsigned kDefaultTxQueue = 1000;
// Eight is all an ingress map can use: its "from" runs from 0 to 7 and may appear once.
constexpr std::uint32_t kMaxQosEntries = 8;
// An egress "from" can be any 32-bit number, so uniqueness alone does not bound that map. ParseQos
// counts no entries; this limit reaches callers only through the row's maxEntries.
constexpr std::uint32_t kMaxEgressEntries = 64;

// std::get throws std::bad_variant_access when the value holds another type, so a writer built on
// this must get a value of its row's kind.
std::int32_t IntOf(const SettingValue& value)
{
    return std::get<std::int32_t>(value);
}

// A number the kernel keeps in a field of the link, the same in a change.
template <auto LinkField> SettingValue ReadNumber(const Link& vlan, const Link*)
{
    return static_cast<std::int32_t>(vlan.*LinkField);
}
// The template argument picks the field, so one body serves both the MTU and the queue length. The
// number is stored without a range check; the limits stand in the row's definition and have to be
// applied before this call.
template <auto ChangeField> bool WriteNumber(const SettingValue& value, const Link*, LinkChange& change)
{
    change.*ChangeField = static_cast<unsigned>(IntOf(value));
    return true;
}

SettingValue ReadVlanFlags(const Link& vlan, const Link*)
{
    // Bits outside the known mask are dropped here, so they neither show in the value nor come
    // back through WriteVlanFlags.
    return static_cast<std::int32_t>(vlan.vlanFlags & vynlinux::kKnownVlanFlags);
}
bool WriteVlanFlags(const SettingValue& value, const Link*, LinkChange& change)
{
    // The value is the whole set of flags, not a difference: a flag missing from it is written as
    // off.
    change.vlanFlags = static_cast<std::uint32_t>(IntOf(value));
    return true;
}

SettingValue ReadProtocol(const Link& vlan, const Link*)
{
    // Any protocol other than 802.1ad reads as 0, which the row shows as 802.1Q.
    return static_cast<std::int32_t>(vlan.protocol == vynlinux::kProto8021AD ? 1 : 0);
}
bool WriteProtocol(const SettingValue& value, const Link*, LinkChange& change)
{
    change.protocol = IntOf(value) == 1 ? vynlinux::kProto8021AD : vynlinux::kProto8021Q;
    return true;
}

SettingValue ReadAdminState(const Link& vlan, const Link*)
{
    // IFF_UP is the administrative flag. It says nothing of the carrier, so an enabled link
    // without one still reads as 1.
    return static_cast<std::int32_t>((vlan.flags & IFF_UP) ? 1 : 0);
}
bool WriteAdminState(const SettingValue& value, const Link*, LinkChange& change)
{
    change.up = IntOf(value) != 0;
    return true;
}

// Writes each pair without blanks, so {3, 5} becomes "3:5", a form ParseQos reads back to the same
// pair.
std::vector<std::wstring> QosTexts(const QosMap& map)
{
    std::vector<std::wstring> out;
    for (const auto& [from, to] : map)
        out.push_back(std::to_wstring(from) + L":" + std::to_wstring(to));
    return out;
}

// "from:to" entries (blanks around each part allowed). `priorityFrom`: from is
// an 802.1p priority (ingress), else to is (egress).
bool ParseQos(const std::vector<std::wstring>& texts, bool priorityFrom, QosMap& map, std::wstring& bad)
{
    // On failure the map keeps the entries read before the bad one, so callers may use it only
    // after a true result.
    map.clear();
    std::unordered_set<std::uint32_t> seen;
    for (const std::wstring& t : texts)
    {
        // Blanks go wherever they stand, also between digits: " 3 : 5" becomes "3:5".
        std::wstring s;
        for (wchar_t c : t)
            if (!std::iswspace(c))
                s += c;
        // Only the first colon splits the entry. In "3:5:1" the second part is "5:1", which
        // ParseU32 refuses because of the colon.
        auto colon = s.find(L':');
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        // The order matters: the colon is tested before its position is used, and "from" is
        // recorded as seen only once the entry has passed the other tests. With priorityFrom,
        // "8:0" is refused and "7:100" passes; without it, "8:0" passes and "7:100" is refused.
        if (colon == std::wstring::npos || !ParseU32(std::wstring_view(s).substr(0, colon), from) ||
            !ParseU32(std::wstring_view(s).substr(colon + 1), to) || (priorityFrom ? from > 7 : to > 7) ||
            !seen.insert(from).second)
        {
            // Reports the first bad entry as the user typed it, blanks included.
            bad = t;
            return false;
        }
        map.emplace_back(from, to);
    }
    // Sorting makes the result independent of the order of entry: "5:1", "0:2" and "0:2", "5:1"
    // both give {0,2}, {5,1}.
    std::sort(map.begin(), map.end());
    return true;
}

template <QosMap Link::*LinkMap> SettingValue ReadQos(const Link& vlan, const Link*)
{
    return QosTexts(vlan.*LinkMap);
}
// Parses into a local map first, so a refused text leaves the change untouched. An empty list is
// valid and gives an empty map.
template <bool Ingress> bool WriteQos(const SettingValue& value, const Link*, LinkChange& change)
{
    QosMap map;
    std::wstring bad;
    if (!ParseQos(std::get<std::vector<std::wstring>>(value), Ingress, map, bad))
        return false;
    (Ingress ? change.ingress : change.egress) = std::move(map);
    return true;
}
// Uses the same parser as WriteQos with the same direction, so a list that passes here is also one
// the writer accepts. A value of another type is passed over without a finding.
template <bool Ingress> void CheckQos(const SettingDef& def, const SettingValue& value, Findings& findings)
{
    const auto* texts = std::get_if<std::vector<std::wstring>>(&value);
    if (texts == nullptr)
        return;
    QosMap map;
    std::wstring bad;
    if (!ParseQos(*texts, Ingress, map, bad))
        findings.Error(VYN_AGENT_E_SETTING_FORMAT, kAboutSetting,
                       L"\"" + bad + L"\" is not a " + (Ingress ? L"ingress" : L"egress") +
                           L" mapping: write from:to with " +
                           (Ingress ? L"from an 802.1p priority 0 to 7" : L"to an 802.1p priority 0 to 7") +
                           L", each from once.",
                       {def.caption}, {bad});
}

SettingValue ReadAlias(const Link& vlan, const Link*)
{
    return VynFromUtf8(vlan.alias);
}
// The link and the change hold the alias as UTF-8, the setting as wide text; this is the reverse
// of ReadAlias.
bool WriteAlias(const SettingValue& value, const Link*, LinkChange& change)
{
    change.alias = VynToUtf8(std::get<std::wstring>(value));
    return true;
}

// 12 hex digits, '-' or ':' between octets allowed; empty -> empty.
bool ParseMac(const std::wstring& text, std::string& raw)
{
    // The result is six raw bytes, not text. After a false return it may hold the octets read so
    // far.
    raw.clear();
    std::wstring digits;
    for (wchar_t c : text)
        if (c != L'-' && c != L':')
            digits += c;
    // Separators are already gone, so a text made only of them also counts as empty.
    if (digits.empty())
        return true;
    // The exact length is what lets the loop below read digits[i + 1] without a bounds test.
    if (digits.size() != 12)
        return false;
    for (size_t i = 0; i < 12; i += 2)
    {
        // Gives the value of one hex digit of either case, or -1 for any other character.
        auto nib = [](wchar_t c) -> int
        {
            if (c >= L'0' && c <= L'9')
                return c - L'0';
            c = VynToUpper(c);
            return c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
        };
        int hi = nib(digits[i]);
        int lo = nib(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // Joins two digits into one octet: "1A" gives 1 * 16 + 10 = 26.
        raw += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The parent's MAC is the default, shown as none.
SettingValue ReadMac(const Link& vlan, const Link* parent)
{
    // An address set by hand to the parent's own cannot be told from the default, so it reads as
    // empty too. Without a parent the VLAN's address is shown as it is.
    if (parent != nullptr && vlan.mac == parent->mac)
        return std::wstring();
    return VynFromUtf8(VynMacText(vlan.mac, VynMacForm::Digits));
}
bool WriteMac(const SettingValue& value, const Link* parent, LinkChange& change)
{
    std::string raw;
    if (!ParseMac(std::get<std::wstring>(value), raw))
        return false;
    // Clearing the setting writes the parent's present address into the change, which ReadMac then
    // shows as empty again. With no parent given, the address in the change stays empty.
    if (raw.empty() && parent != nullptr)
        raw = parent->mac;
    change.mac = raw;
    return true;
}

// At most the parent's MTU, which is also the default.
void MtuOfParent(SettingDef& def, const Link& parent)
{
    // A parent at 9000 gives a maximum and default of 9000; one below 68 gives 68, so the maximum
    // never falls under the row's minimum. The table's own definitions are const and shared, so
    // `def` has to be a copy the caller owns.
    def.maxValue = static_cast<std::int32_t>(std::max(parent.mtu, kMinMtu));
    def.defaultInt = def.maxValue;
}

// One entry per setting; a member left out keeps its struct's default. The MTU row's 1500 and
// 65535 hold only until MtuOfParent replaces them. The maxLength of 21 for a priority entry fits
// two ten-digit numbers and a colon, and 17 for the MAC address fits twelve digits and five
// separators. Protocol is marked as not writable and as recreating the link, since its tag is
// fixed when the VLAN is made.
std::vector<LinuxSettingRow> BuildRows()
{
    return {
        {
            .def =
                {
                    .kind = SettingKind::Int,
                    .name = L"MTU",
                    .caption = L"MTU",
                    .displayName = L"MTU",
                    .description =
                        L"Largest packet, in bytes, that the VLAN sends; at most the parent's MTU.",
                    .miniHelp = L"The parent's MTU by default; raise the parent's first for jumbo frames.",
                    .registryKeyword = L"mtu",
                    .detailId = 0x0101,
                    .defaultInt = 1500,
                    .minValue = static_cast<std::int32_t>(kMinMtu),
                    .maxValue = 65535,
                    .step = 1,
                    .choices = {},
                    .warnAbove = 1500,
                },
            .read = &ReadNumber<&Link::mtu>,
            .write = &WriteNumber<&LinkChange::mtu>,
            .limitByParent = &MtuOfParent,
        },
        {
            .def =
                {
                    .kind = SettingKind::MultiSel,
                    .name = L"VlanFlags",
                    .caption = L"VlanFlags",
                    .displayName = L"VLAN Flags",
                    .description = L"The kernel's flags of the VLAN link.",
                    .miniHelp = L"Header reordering is on by default; GVRP and MVRP register the VLAN with "
                                L"the switch.",
                    .registryKeyword = L"flags",
                    .detailId = 0x0102,
                    .defaultInt = static_cast<std::int32_t>(vynlinux::kFlagReorderHdr),
                    .choices = {{static_cast<std::int32_t>(vynlinux::kFlagReorderHdr), L"Reorder header"},
                                {static_cast<std::int32_t>(vynlinux::kFlagGvrp), L"GVRP"},
                                {static_cast<std::int32_t>(vynlinux::kFlagLooseBinding), L"Loose binding"},
                                {static_cast<std::int32_t>(vynlinux::kFlagMvrp), L"MVRP"},
                                {static_cast<std::int32_t>(vynlinux::kFlagBridgeBinding), L"Bridge binding"}},
                },
            .read = &ReadVlanFlags,
            .write = &WriteVlanFlags,
        },
        {
            .def =
                {
                    .kind = SettingKind::Enum,
                    .name = L"Protocol",
                    .caption = L"Protocol",
                    .displayName = L"Tag Protocol",
                    .description = L"The tag the VLAN writes: 802.1Q, or 802.1ad for a service VLAN.",
                    .miniHelp = L"Fixed when the VLAN is made.",
                    .registryKeyword = L"protocol",
                    .detailId = 0x0103,
                    .writable = false,
                    .defaultInt = 0,
                    .choices = {{0, L"802.1Q"}, {1, L"802.1ad"}},
                },
            .read = &ReadProtocol,
            .write = &WriteProtocol,
            .recreates = true,
        },
        {
            .def =
                {
                    .kind = SettingKind::Enum,
                    .name = L"AdminState",
                    .caption = L"AdminState",
                    .displayName = L"Administrative State",
                    .description = L"Whether the VLAN link is up.",
                    .miniHelp = L"Down stops all traffic of the VLAN.",
                    .registryKeyword = L"state",
                    .detailId = 0x0104,
                    .defaultInt = 1,
                    .choices = {{0, L"Down"}, {1, L"Up"}},
                },
            .read = &ReadAdminState,
            .write = &WriteAdminState,
        },
        {
            .def =
                {
                    .kind = SettingKind::MultiStr,
                    .name = L"IngressQosMap",
                    .caption = L"IngressQosMap",
                    .displayName = L"Ingress Priority Map",
                    .description = L"Maps the 802.1p priority of received frames to the packet priority, as "
                                   L"\"from:to\".",
                    .miniHelp = L"from is 0 to 7; to is any packet priority.",
                    .registryKeyword = L"ingress-qos-map",
                    .detailId = 0x0105,
                    .choices = {},
                    .maxLength = 21,
                    .maxEntries = kMaxQosEntries,
                },
            .read = &ReadQos<&Link::ingress>,
            .write = &WriteQos<true>,
            .check = &CheckQos<true>,
        },
        {
            .def =
                {
                    .kind = SettingKind::MultiStr,
                    .name = L"EgressQosMap",
                    .caption = L"EgressQosMap",
                    .displayName = L"Egress Priority Map",
                    .description =
                        L"Maps the packet priority of sent frames to their 802.1p priority, as \"from:to\".",
                    .miniHelp = L"from is any packet priority; to is 0 to 7.",
                    .registryKeyword = L"egress-qos-map",
                    .detailId = 0x0106,
                    .choices = {},
                    .maxLength = 21,
                    .maxEntries = kMaxEgressEntries,
                },
            .read = &ReadQos<&Link::egress>,
            .write = &WriteQos<false>,
            .check = &CheckQos<false>,
        },
        {
            .def =
                {
                    .kind = SettingKind::String,
                    .name = L"Alias",
                    .caption = L"Alias",
                    .displayName = L"Alias",
                    .description = L"A free text about the VLAN, kept by the kernel with the link.",
                    .registryKeyword = L"alias",
                    .detailId = 0x0107,
                    .choices = {},
                    .maxLength = 255,
                },
            .read = &ReadAlias,
            .write = &WriteAlias,
        },
        {
            .def =
                {
                    .kind = SettingKind::Slider,
                    .name = L"TxQueueLength",
                    .caption = L"TxQueueLength",
                    .displayName = L"Transmit Queue Length",
                    .description = L"Packets a queueing discipline on the VLAN may hold.",
                    .registryKeyword = L"txqueuelen",
                    .detailId = 0x0108,
                    .defaultInt = static_cast<std::int32_t>(kDefaultTxQueue),
                    .choices = {{0, L"0"},
                                {100, L"100"},
                                {500, L"500"},
                                {1000, L"1000"},
                                {2000, L"2000"},
                                {5000, L"5000"},
                                {10000, L"10000"}},
                    .firstLabel = L"Short",
                    .lastLabel = L"Long",
                },
            .read = &ReadNumber<&Link::txqlen>,
            .write = &WriteNumber<&LinkChange::txqlen>,
        },
        {
            .def =
                {
                    .kind = SettingKind::String,
                    .name = L"NetworkAddress",
                    .caption = L"NetworkAddress",
                    .displayName = L"MAC Address",
                    .description = L"The VLAN's own MAC address; the parent's by default.",
                    .registryKeyword = L"address",
                    .detailId = 0x0109,
                    .choices = {},
                    .maxLength = 17,
                    .format = TextFormat::UnicastMac,
                },
            .read = &ReadMac,
            .write = &WriteMac,
        },
    };
}
} // namespace

// The vector is a local static, built on the first call and, by the language's rules, only once
// even with several threads. It is never changed, so the returned span stays valid while the
// program runs.
std::span<const LinuxSettingRow> LinuxSettingRows()
{
    static const std::vector<LinuxSettingRow> rows = BuildRows();
    return rows;
}

// Copies the definitions in row order, so one index names the same setting here and in
// LinuxSettingRows. They carry the general limits, without those that follow a parent.
const std::vector<SettingDef>& LinuxSettingCatalogue()
{
    static const std::vector<SettingDef> catalogue = []
    {
        std::vector<SettingDef> defs;
        for (const LinuxSettingRow& row : LinuxSettingRows())
            defs.push_back(row.def);
        return defs;
    }();
    return catalogue;
}

bool ParseU32(std::wstring_view s, std::uint32_t& out)
{
    // Ten digits are enough for 4294967295 and keep the sum below far inside 64 bits. Leading
    // zeros count towards the ten.
    if (s.empty() || s.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (wchar_t c : s)
    {
        // Only plain digits pass: a sign, a blank or a second colon ends the parse.
        if (c < L'0' || c > L'9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - L'0');
    }
    // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 does not.
    if (v > 0xFFFFFFFFull)
        return false;
    // Written only on success, so a caller's earlier value survives a refusal.
    out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace vlancore
