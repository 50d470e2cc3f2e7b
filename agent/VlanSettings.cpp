/*
 * Holds the table of settings a VLAN can have and does the work around them: it makes records that
 * show a setting, turns a holder's value record back into a SettingValue, and judges that value. A
 * change runs in order: ValueFromRecord takes the number, text or list out of the record,
 * CheckValue tests it against the definition, and NoteChange adds what the user should know about
 * it. Texts are brought to one normalized form in the first step, and the later steps rely on
 * that. A setting is identified by its position in the catalogue, which FindSettingIndex finds and
 * CurrentValue uses.
 */
#include "VlanSettings.h"

#include <platform/vynmac.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace vlancore
{

namespace
{

// Group numbers start at 1 because FillCommon reads a groupId of 0 as "not grouped".
enum : std::uint16_t
{
    kGroupPerformance = 1,
    kGroupAddressing = 2,
};

// Members a designated initializer leaves out take their defaults, which is
// the point here; g++ 12 warns about the vector among them anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<SettingDef> BuildCatalogue()
{
    // The order of the entries carries meaning: the position in this list is the index that
    // FindSettingIndex returns and that the entries of Vlan::settings are keyed by. Inserting or
    // reordering entries shifts those indexes.
    std::vector<SettingDef> list;
    // The choice values start at 2, so a value is not a position among the choices: the default 2
    // is the first choice, "StandardServer".
    list.push_back({
        .kind = SettingKind::Enum,
        .name = L"PerformanceProfile",
        .caption = L"PerformanceProfile",
        .displayName = L"Performance Profile",
        .description = L"Tunes buffers, interrupt moderation and queues of the VLAN for a kind of workload.",
        .miniHelp = L"Choose the profile that matches the server's main workload.",
        .registryKeyword = L"PerformanceProfile",
        .groupId = kGroupPerformance,
        .detailId = 0x0001,
        .exposeLevel = 1,
        .defaultInt = 2,
        .choices = {{2, L"StandardServer"},
                    {3, L"WebServer"},
                    {4, L"StorageServer"},
                    {5, L"VirtualizationServer"},
                    {6, L"LowLatency"},
                    {7, L"Storage+VirtualizationServer"}},
    });
    // No groupId is given, so the record is shown ungrouped. With restartsLink set, NoteChange
    // announces a link restart for a real change of this setting.
    list.push_back({
        .kind = SettingKind::Enum,
        .name = L"VlanRegistration",
        .caption = L"VlanRegistration",
        .displayName = L"VLAN Registration",
        .description =
            L"Announces the VLAN to the switch with a registration protocol, so that the switch port "
            L"joins it without manual configuration.",
        .miniHelp = L"Off unless the switch runs GVRP or MVRP.",
        .registryKeyword = L"VlanRegistration",
        .detailId = 0x0002,
        .exposeLevel = 2,
        .defaultInt = 0,
        .choices = {{0, L"Off"}, {1, L"GVRP"}, {2, L"MVRP"}},
        .restartsLink = true,
    });
    // The priority field of an 802.1Q tag is three bits wide, hence the limits 0 to 7.
    list.push_back({
        .kind = SettingKind::Int,
        .name = L"VlanPriority",
        .caption = L"VlanPriority",
        .displayName = L"802.1p Priority",
        .description = L"Priority code point written into the tag of every frame the VLAN sends.",
        .miniHelp = L"0 is best effort; 7 is the highest priority.",
        .registryKeyword = L"VlanPriority",
        .detailId = 0x0003,
        .exposeLevel = 1,
        .defaultInt = 0,
        .minValue = 0,
        .maxValue = 7,
        .step = 1,
    });
    // The default equals warnAbove, and the warning needs a value strictly above it: 1500 passes
    // silently, 1501 brings the jumbo frame warning.
    list.push_back({
        .kind = SettingKind::Int,
        .name = L"MTU",
        .caption = L"MTU",
        .displayName = L"MTU",
        .description = L"Largest IP packet, in bytes, that the VLAN sends without fragmenting it.",
        .miniHelp = L"1500 for standard Ethernet; up to 9000 for jumbo frames.",
        .registryKeyword = L"MTU",
        .detailId = 0x0004,
        .exposeLevel = 1,
        .defaultInt = 1500,
        .minValue = 576,
        .maxValue = 9000,
        .step = 1,
        .restartsLink = true,
        .warnAbove = 1500,
    });
    // Steps are counted from minValue, not from zero, so limits and default have to fit together:
    // 256 - 80 = 176 is 22 steps of 8, and 2048 - 80 = 1968 is 246 steps.
    list.push_back({
        .kind = SettingKind::Int,
        .name = L"ReceiveBuffers",
        .caption = L"ReceiveBuffers",
        .displayName = L"Receive Buffers",
        .description = L"Number of receive descriptors the VLAN keeps ready, in steps of 8.",
        .miniHelp = L"More buffers absorb bursts at the cost of memory.",
        .registryKeyword = L"ReceiveBuffers",
        .groupId = kGroupPerformance,
        .detailId = 0x0005,
        .exposeLevel = 2,
        .defaultInt = 256,
        .minValue = 80,
        .maxValue = 2048,
        .step = 8,
    });
    // The value is checked against the choices as for an Enum, but the record carries only the
    // numbers and the two end labels. The choice texts show up in the error message that lists the
    // choices.
    list.push_back({
        .kind = SettingKind::Slider,
        .name = L"InterruptModeration",
        .caption = L"InterruptModeration",
        .displayName = L"Interrupt Moderation",
        .description = L"Trades latency against processor load by grouping receive interrupts.",
        .miniHelp = L"Move towards the right to lower the processor load.",
        .registryKeyword = L"InterruptModeration",
        .groupId = kGroupPerformance,
        .detailId = 0x0006,
        .exposeLevel = 2,
        .defaultInt = 2,
        .choices = {{0, L"Off"}, {1, L"Minimal"}, {2, L"Moderate"}, {3, L"High"}, {4, L"Extreme"}},
        .firstLabel = L"Lowest latency",
        .lastLabel = L"Lowest processor load",
    });
    // The maximum of 12 counts the normalized text: "02-1A-2B-3C-4D-5E" has 17 characters as typed
    // and 12 once Normalize has dropped the dashes.
    list.push_back({
        .kind = SettingKind::String,
        .name = L"NetworkAddress",
        .caption = L"NetworkAddress",
        .displayName = L"Locally Administered Address",
        .description = L"MAC address the VLAN uses instead of its parent's; empty uses the parent's address.",
        .miniHelp = L"Twelve hex digits, as 02-1A-2B-3C-4D-5E; leave empty for the parent's address.",
        .registryKeyword = L"NetworkAddress",
        .groupId = kGroupAddressing,
        .detailId = 0x0007,
        .exposeLevel = 2,
        .defaultText = L"",
        .maxLength = 12,
        .format = TextFormat::UnicastMac,
        .restartsLink = true,
    });
    // maxLength applies to one entry and maxEntries to the list. The default value of this kind is
    // an empty list; defaultText only fills the record's default field.
    list.push_back({
        .kind = SettingKind::MultiStr,
        .name = L"MulticastAddresses",
        .caption = L"MulticastAddresses",
        .displayName = L"Static Multicast Groups",
        .description = L"Multicast MAC addresses the VLAN always receives, up to 32.",
        .miniHelp = L"One group address per entry, as 01-00-5E-00-00-FB.",
        .registryKeyword = L"MulticastAddresses",
        .groupId = kGroupAddressing,
        .detailId = 0x0008,
        .exposeLevel = 2,
        .defaultText = L"",
        .maxLength = 12,
        .maxEntries = 32,
        .format = TextFormat::MulticastMac,
    });
    // The choices must be distinct powers of two, since a value is their sum and is checked as a
    // bit mask. The default 31 = 1 + 2 + 4 + 8 + 16 turns all five on.
    list.push_back({
        .kind = SettingKind::MultiSel,
        .name = L"Offloads",
        .caption = L"Offloads",
        .displayName = L"Offloads",
        .description =
            L"Work the VLAN leaves to the adapter's hardware; the value adds the chosen features' numbers.",
        .miniHelp = L"Turn a feature off only to diagnose a problem.",
        .registryKeyword = L"Offloads",
        .detailId = 0x0009,
        .exposeLevel = 2,
        .defaultInt = 31,
        .choices = {{1, L"Receive checksum"},
                    {2, L"Transmit checksum"},
                    {4, L"Scatter-gather"},
                    {8, L"TCP segmentation"},
                    {16, L"Generic receive"}},
        .restartsLink = true,
    });
    return list;
}
#pragma GCC diagnostic pop

// Decimal digits built in place: every integer record's display text is one,
// and std::to_wstring goes through a formatted print.
std::wstring Str(std::int64_t n)
{
    // The largest magnitude, 9223372036854775808, has 19 digits, so 20 places are enough; the sign
    // is added later and takes none of them. The buffer is filled from its end because the lowest
    // digit comes out first.
    wchar_t digits[20];
    wchar_t* first = std::end(digits);
    // The negation is done unsigned because the smallest 64-bit number has no positive counterpart
    // and negating it as signed would overflow.
    std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    // The test comes after the digit, so that zero still yields "0".
    do
        *--first = static_cast<wchar_t>(L'0' + u % 10);
    while ((u /= 10) != 0);
    std::wstring out;
    out.reserve(static_cast<size_t>(std::end(digits) - first) + 1);
    if (n < 0)
        out.push_back(L'-');
    out.append(first, std::end(digits));
    return out;
}

// Base 16 gives upper-case digits without a prefix or leading zeros, taken from the value's bit
// pattern: 255 becomes "FF" and -1 becomes "FFFFFFFF". Any other base is written as decimal with a
// sign.
std::wstring FormatInt(std::int32_t value, std::int32_t base)
{
    if (base != 16)
        return Str(value);
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::uint32_t u = static_cast<std::uint32_t>(value);
    std::wstring digits;
    do
    {
        digits.insert(digits.begin(), kHex[u & 0xF]);
        u >>= 4;
    } while (u != 0);
    return digits;
}

// Reads a whole number with optional blanks around it, one sign and, in base 16, an optional "0x".
// The whole text must be used up, so "12a" fails in base 10. `out` is written only on success.
bool ParseInt(const std::wstring& text, std::int32_t base, std::int32_t& out)
{
    size_t pos = 0;
    size_t end = text.size();
    while (pos < end && (text[pos] == L' ' || text[pos] == L'\t'))
        ++pos;
    while (end > pos && (text[end - 1] == L' ' || text[end - 1] == L'\t'))
        --end;
    bool negative = false;
    if (pos < end && (text[pos] == L'-' || text[pos] == L'+'))
        negative = text[pos++] == L'-';
    // The prefix is skipped only when something follows it: "0x1F" gives 31, while a bare "0x"
    // stays as it is and fails at the "x".
    if (base == 16 && end - pos > 2 && text[pos] == L'0' && (text[pos + 1] == L'x' || text[pos + 1] == L'X'))
        pos += 2;
    // Empty text, blanks alone and a sign without digits end here rather than being read as 0.
    if (pos == end)
        return false;
    std::int64_t n = 0;
    for (; pos < end; ++pos)
    {
        const wchar_t c = text[pos];
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return false;
        n = n * (base == 16 ? 16 : 10) + digit;
        // The limit is the magnitude of the smallest 32-bit number, 2147483648. Stopping as soon
        // as it is passed keeps the 64-bit sum from overflowing, however many digits the text has.
        if (n > 0x80000000ll)
            return false;
    }
    if (negative)
        n = -n;
    // The loop lets 2147483648 through for the sake of "-2147483648"; without the minus sign it is
    // one too large and is refused here.
    if (n < INT32_MIN || n > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(n);
    return true;
}

// Every format other than Free counts as a MAC format, so a format added to TextFormat would get
// the MAC treatment in Normalize, FormatProblem and the display texts.
bool IsMac(const SettingDef& def)
{
    return def.format != TextFormat::Free;
}

// Upper-case hex digits without separators, for the MAC formats.
std::wstring Normalize(const SettingDef& def, const std::wstring& text)
{
    // Free text is passed on untouched. For a MAC only dashes and colons are dropped, so
    // "02:1a-2b-3c-4d-5e" becomes "021A2B3C4D5E"; blanks and other stray characters stay, for
    // FormatProblem to refuse.
    if (!IsMac(def))
        return text;
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'-' && c != L':')
            out += VynToUpper(c);
    return out;
}

// Empty when the text is in the setting's format, else what is wrong.
std::wstring FormatProblem(const SettingDef& def, const std::wstring& value)
{
    // Expects text that Normalize has been over: separators and lower-case digits are refused
    // below. An empty unicast address is fine, as it selects the parent's address, but an empty
    // multicast entry is not.
    if (!IsMac(def) || (value.empty() && def.format == TextFormat::UnicastMac))
        return {};
    if (value.size() != 12 ||
        !std::all_of(value.begin(), value.end(),
                     [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }))
        return L"a MAC address has twelve hex digits";
    // Two hex digits are certain at this point, so the conversion cannot throw. The lowest bit of
    // the first octet marks a group address: 01 is odd and names a group, 02 is even and names a
    // single station.
    const int firstOctet = std::stoi(value.substr(0, 2), nullptr, 16);
    if (def.format == TextFormat::UnicastMac)
    {
        if ((firstOctet & 1) != 0)
            return L"a group (multicast) address cannot be the VLAN's own";
        // Zero is even and so passes the group test above; it needs a test of its own.
        if (value == L"000000000000")
            return L"the all-zero address is not usable";
    }
    else
    {
        if ((firstOctet & 1) == 0)
            return L"an individual address is not a multicast group";
        // FF is odd, so broadcast would otherwise count as an ordinary group.
        if (value == L"FFFFFFFFFFFF")
            return L"the broadcast address is always received";
    }
    return {};
}

// Builds the list that error messages quote, such as "0 (Off), 1 (GVRP), 2 (MVRP)".
std::wstring ChoiceList(const SettingDef& def)
{
    std::wstring out;
    for (const Choice& c : def.choices)
    {
        if (!out.empty())
            out += L", ";
        out += Str(c.value) + L" (" + c.text + L")";
    }
    return out;
}

// The union of the choices' bits, 31 for Offloads. CheckValue refuses a value with a bit outside
// it.
std::int32_t ChoiceMask(const SettingDef& def)
{
    std::int32_t mask = 0;
    for (const Choice& c : def.choices)
        mask |= c.value;
    return mask;
}

// The code a value record must report from GetValueType for this kind. Enum, Int, Slider and
// MultiSel share the integer record, so the code alone does not tell those four apart.
int ExpectedValueType(const SettingDef& def)
{
    switch (def.kind)
    {
    case SettingKind::String:
        return 1;
    case SettingKind::MultiStr:
        return 5;
    default:
        return 2;
    }
}

// Sets the fields that records of every kind have. A reused record may come from another setting,
// so each field is written even when the definition leaves it at its default.
void FillCommon(VYN_SETTING& record, const SettingDef& def)
{
    record.name = def.name;
    record.caption = def.caption;
    record.description = def.description;
    record.grouped = def.groupId != 0 ? 1 : 0;
    record.groupId = def.groupId;
    record.detailId = def.detailId;
    record.miniHelp = def.miniHelp;
    record.displayName = def.displayName;
    record.registryKeyword = def.registryKeyword;
    record.writable = def.writable ? 1 : 0;
    record.exposeLevel = def.exposeLevel;
}

// The agent's records answer OnDisplayValueChanged from the definition they
// were made from (a backend may hand out one made for this VLAN), which they
// share rather than copy.
template <class Base> class AgentRecord final : public Base
{
public:
    // Returns 0 when the text was turned into a value and 1 for a null record or a text that does
    // not fit. The record must have been filled before, since m_def is dereferenced here.
    int OnDisplayValueChanged(VYN_SETTING_VAL* value) override
    {
        return value != nullptr && ApplyDisplayText(*m_def, *value) ? 0 : 1;
    }
    // Every field from the definition and the value, in the storage the
    // record's texts have. A record handed out for reuse is not changed by
    // its holder (VisitSettingsOfType hands it out const).
    void Fill(SettingDefRef def, const SettingValue& current);

private:
    // Holding the reference keeps the definition alive for as long as the record, and lets Fill
    // recognize a definition it has already written out.
    SettingDefRef m_def;
};

// Gives the record when its type code matches and null otherwise, also for a null record.
// Constness follows the argument, so a const record cannot be changed through the result.
template <class V> auto* AsKind(V* value, int code)
{
    using Out = std::conditional_t<std::is_const_v<V>, const VYN_SETTING_VAL, VYN_SETTING_VAL>;
    Out* base = value;
    return base != nullptr && base->GetValueType() == code ? base : nullptr;
}
// The static_cast here and in the two helpers below rests on the code that AsKind has just
// compared; a null passes through as null.
template <class V> auto* AsInt(V* value)
{
    using T = std::conditional_t<std::is_const_v<V>, const VYN_SETTING_VAL_INT, VYN_SETTING_VAL_INT>;
    return static_cast<T*>(AsKind(value, VYN_SETTING_VAL_INT::kType));
}
template <class V> auto* AsStr(V* value)
{
    using T = std::conditional_t<std::is_const_v<V>, const VYN_SETTING_VAL_STR, VYN_SETTING_VAL_STR>;
    return static_cast<T*>(AsKind(value, VYN_SETTING_VAL_STR::kType));
}
template <class V> auto* AsMultiStr(V* value)
{
    using T =
        std::conditional_t<std::is_const_v<V>, const VYN_SETTING_VAL_MULTI_STR, VYN_SETTING_VAL_MULTI_STR>;
    return static_cast<T*>(AsKind(value, VYN_SETTING_VAL_MULTI_STR::kType));
}

// Clearing keeps the vector's capacity, so refilling a record for a setting with no more choices
// than before needs no new memory.
void AssignChoiceValues(std::vector<int>& out, const SettingDef& def)
{
    out.clear();
    for (const Choice& c : def.choices)
        out.push_back(c.value);
}

// The texts stand in the same order as the numbers of AssignChoiceValues, so text i belongs to
// value i. Resizing instead of clearing keeps the existing strings and their storage.
void AssignChoiceTexts(std::vector<CVynString>& out, const SettingDef& def)
{
    out.resize(def.choices.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i].assign(def.choices[i].text);
}

// Normalizes the entries and drops those with nothing left, such as an empty row or, for a MAC
// format, "--". Order and repeated entries are kept; CheckValue reports the repeats.
std::vector<std::wstring> UsableEntries(const SettingDef& def, const std::vector<CVynString>& list)
{
    std::vector<std::wstring> out;
    for (const CVynString& entry : list)
    {
        std::wstring value = Normalize(def, entry);
        if (!value.empty())
            out.push_back(std::move(value));
    }
    return out;
}

} // namespace

// Built on the first call and not changed afterwards, so references into it stay valid for the
// life of the program's statics. Initialization of a local static is thread-safe.
const std::vector<SettingDef>& SettingCatalogue()
{
    static const std::vector<SettingDef> catalogue = BuildCatalogue();
    return catalogue;
}

// Upper or lower case does not matter, because the map's keys and the caption looked up are both
// upper-cased. Returns -1 for an unknown caption, which callers must rule out before using the
// result as an index.
int FindSettingIndex(const std::wstring& caption)
{
    static const std::unordered_map<std::wstring, int> byCaption = []
    {
        std::unordered_map<std::wstring, int> map;
        const auto& list = SettingCatalogue();
        for (size_t i = 0; i < list.size(); ++i)
        {
            std::wstring key = list[i].caption;
            VynMakeUpper(key);
            map.emplace(std::move(key), static_cast<int>(i));
        }
        return map;
    }();
    std::wstring key = caption;
    VynMakeUpper(key);
    const auto it = byCaption.find(key);
    return it == byCaption.end() ? -1 : it->second;
}

// Chooses the alternative of SettingValue that belongs to the kind: text, list or number.
// CheckValue and the record filling look for that same alternative.
SettingValue DefaultValue(const SettingDef& def)
{
    switch (def.kind)
    {
    case SettingKind::String:
        return std::wstring(def.defaultText);
    case SettingKind::MultiStr:
        return std::vector<std::wstring>{};
    default:
        return def.defaultInt;
    }
}

// A VLAN stores values per setting, and a setting without an entry has its default. Requires
// vlan.settings to be sorted by index, for the binary search, and `index` to lie within the
// catalogue.
SettingValue CurrentValue(const Vlan& vlan, size_t index)
{
    const auto it = std::lower_bound(vlan.settings.begin(), vlan.settings.end(), index,
                                     [](const auto& entry, size_t i) { return entry.first < i; });
    // lower_bound stops at the first entry not below the index, which may be a later setting. With
    // entries for 0 and 3, looking for 2 lands on 3, and the default is returned.
    if (it != vlan.settings.end() && it->first == index)
        return it->second;
    return DefaultValue(SettingCatalogue()[index]);
}

std::wstring DisplayText(const SettingDef& def, const SettingValue& value)
{
    std::wstring out;
    AssignDisplayText(out, def, value);
    return out;
}

// Writes into `out` so that a refilled record can reuse its text's storage. MAC addresses are
// shown with dashes, an Enum by its choice text, other numbers in the setting's base.
void AssignDisplayText(std::wstring& out, const SettingDef& def, const SettingValue& value)
{
    if (const auto* text = std::get_if<std::wstring>(&value))
    {
        if (IsMac(def))
            out = VynMacText(*text, VynMacForm::Dashes);
        else
            out.assign(*text);
        return;
    }
    const auto* n = std::get_if<std::int32_t>(&value);
    // A list has no single text; DisplayTexts gives one per entry instead.
    if (n == nullptr)
        return out.clear();
    // A number that matches none of the choices falls through and is shown as digits, so an
    // unexpected stored value remains visible.
    if (def.kind == SettingKind::Enum)
        for (const Choice& c : def.choices)
            if (c.value == *n)
                return static_cast<void>(out.assign(c.text));
    if (def.base == 16)
        return static_cast<void>(out = FormatInt(*n, def.base));
    // Decimal digits in place: every integer record shows one.
    wchar_t digits[12];
    // The longest text, "-2147483648", has 11 characters, so the 12 places hold the digits and the
    // sign.
    wchar_t* first = std::end(digits);
    // Negated as unsigned for the same reason as in Str: the smallest number has no positive
    // counterpart.
    std::uint32_t u = *n < 0 ? 0u - static_cast<std::uint32_t>(*n) : static_cast<std::uint32_t>(*n);
    do
        *--first = static_cast<wchar_t>(L'0' + u % 10);
    while ((u /= 10) != 0);
    if (*n < 0)
        *--first = L'-';
    out.assign(first, std::end(digits));
}

// One text per value in the same order, so the two lists of a record can be matched by position.
std::vector<std::wstring> DisplayTexts(const SettingDef& def, const std::vector<std::wstring>& values)
{
    std::vector<std::wstring> out;
    out.reserve(values.size());
    for (const auto& v : values)
        out.push_back(IsMac(def) ? VynMacText(v, VynMacForm::Dashes) : v);
    return out;
}

namespace
{
// Falls back to the default when the value holds a text or a list, so a numeric record still gets
// a number.
std::int32_t CurrentNumber(const SettingDef& def, const SettingValue& current)
{
    const auto* n = std::get_if<std::int32_t>(&current);
    return n != nullptr ? *n : def.defaultInt;
}

// The kind's own fields of a record, one pair of overloads per record type:
// those of the definition, and those of the current value. Every field is
// set, so a record can be filled again for another setting.
void FillDefinition(VYN_SETTING_ENUM& r, const SettingDef& def)
{
    r.defaultValue = def.defaultInt;
    AssignChoiceValues(r.possibleValues, def);
    AssignChoiceTexts(r.descriptionMap, def);
}

// For current value 3 of PerformanceProfile the record holds 3 and shows "WebServer".
void FillValue(VYN_SETTING_ENUM& r, const SettingDef& def, const SettingValue& current)
{
    r.currentValue = CurrentNumber(def, current);
    AssignDisplayText(r.displayValue, def, current);
}

void FillDefinition(VYN_SETTING_STR& r, const SettingDef& def)
{
    r.defaultValue = def.defaultText;
    r.maxLength = def.maxLength;
}

void FillValue(VYN_SETTING_STR& r, const SettingDef& def, const SettingValue& current)
{
    // A value of another kind clears the field; otherwise a reused record would go on showing the
    // text of the VLAN it was filled for before.
    const auto* text = std::get_if<std::wstring>(&current);
    if (text != nullptr)
        r.currentValue.assign(*text);
    else
        r.currentValue.clear();
    AssignDisplayText(r.displayValue, def, current);
}

void FillDefinition(VYN_SETTING_INT& r, const SettingDef& def)
{
    r.base = def.base;
    r.maxValue = def.maxValue;
    r.minValue = def.minValue;
    r.step = def.step;
    r.defaultValue = def.defaultInt;
    r.scale = def.scale;
}

void FillValue(VYN_SETTING_INT& r, const SettingDef& def, const SettingValue& current)
{
    r.currentValue = CurrentNumber(def, current);
    AssignDisplayText(r.displayValue, def, current);
}

void FillDefinition(VYN_SETTING_MULTI_SEL& r, const SettingDef& def)
{
    r.defaultValue = def.defaultInt;
    AssignChoiceValues(r.possibleValues, def);
    AssignChoiceTexts(r.descriptionMap, def);
}

void FillValue(VYN_SETTING_MULTI_SEL& r, const SettingDef& def, const SettingValue& current)
{
    // This record gets the number alone; its holder can work out the chosen features from
    // possibleValues and descriptionMap.
    r.currentValue = CurrentNumber(def, current);
}

void FillDefinition(VYN_SETTING_SLIDER& r, const SettingDef& def)
{
    r.defaultValue = def.defaultInt;
    AssignChoiceValues(r.possibleValues, def);
    r.firstLabel = def.firstLabel;
    r.lastLabel = def.lastLabel;
}

void FillValue(VYN_SETTING_SLIDER& r, const SettingDef& def, const SettingValue& current)
{
    r.currentValue = CurrentNumber(def, current);
}

void FillDefinition(VYN_SETTING_MULTI_STR& r, const SettingDef& def)
{
    r.defaultValue = def.defaultText;
    r.maxLength = def.maxLength;
}

void FillValue(VYN_SETTING_MULTI_STR& r, const SettingDef& def, const SettingValue& current)
{
    if (const auto* list = std::get_if<std::vector<std::wstring>>(&current))
    {
        // Stored and shown entries are set together and cleared together, so they stay equal in
        // number even when the record is reused.
        r.currentValues.assign(list->begin(), list->end());
        const auto shown = DisplayTexts(def, *list);
        r.displayValues.assign(shown.begin(), shown.end());
    }
    else
    {
        r.currentValues.clear();
        r.displayValues.clear();
    }
}

template <class Base> void AgentRecord<Base>::Fill(SettingDefRef def, const SettingValue& current)
{
    // The definition's fields stay when the record was filled from the same
    // definition last (it is held, so no other can have its address): the
    // next VLAN's record of a setting differs only in its value.
    if (m_def.get() != def.get())
    {
        // The definition is stored first because the calls after it read through m_def; the
        // parameter is empty after the move.
        m_def = std::move(def);
        FillCommon(*this, *m_def);
        FillDefinition(*this, *m_def);
    }
    // Runs on every fill, since the value can differ even when the definition is the same.
    FillValue(*this, *m_def, current);
}
} // namespace

// Starts from an empty pointer, which makes RefillSettingRecord create a new record.
std::unique_ptr<VYN_SETTING> MakeSettingRecord(SettingDefRef def, const SettingValue& current)
{
    std::unique_ptr<VYN_SETTING> out;
    RefillSettingRecord(out, std::move(def), current);
    return out;
}

// Reuses the record when it is already of the type this kind needs, and otherwise replaces it,
// destroying the old one. Pointers a caller kept to the old record are then no longer valid. `def`
// must not be null.
void RefillSettingRecord(std::unique_ptr<VYN_SETTING>& record, SettingDefRef def, const SettingValue& current)
{
    // The record type of the kind comes from the one list of records.
    const SettingDef& row = *def;
    // The cast relies on SettingKind having the same numbers as VYN_SETTING_TYPE.
    VynSettingRecords::Visit(static_cast<VYN_SETTING_TYPE>(row.kind),
                             [&](auto kind)
                             {
                                 using Record = AgentRecord<typename decltype(kind)::type>;
                                 // An empty pointer also gives null here, so a first fill and a
                                 // change of record type take the same path.
                                 auto* reused = dynamic_cast<Record*>(record.get());
                                 if (reused == nullptr)
                                 {
                                     // Moving the unique_ptr hands over ownership but does not
                                     // move the object, so `reused` still points to the record
                                     // afterwards.
                                     auto fresh = std::make_unique<Record>();
                                     reused = fresh.get();
                                     record = std::move(fresh);
                                 }
                                 reused->Fill(std::move(def), current);
                             });
}

// Derives the record's value from its display text. On failure the value is left as it was.
// Limits, steps and formats are not tested here; that is left to CheckValue, so an MTU text of
// "99999" succeeds.
bool ApplyDisplayText(const SettingDef& def, VYN_SETTING_VAL& value)
{
    // Value records are told apart by their code only: they are made in
    // another module, where RTTI of these header-only types is not shared.
    if (auto* v = AsInt(&value))
    {
        if (def.kind == SettingKind::Enum)
        {
            // Only the choice text counts, in any case: "webserver" gives 3, while the text "3"
            // matches nothing.
            for (const Choice& c : def.choices)
                if (VynEqualsNoCase(v->displayValue, c.text))
                {
                    v->value = c.value;
                    return true;
                }
            return false;
        }
        if (def.kind == SettingKind::Int)
        {
            std::int32_t n = 0;
            if (!ParseInt(v->displayValue, def.base, n))
                return false;
            v->value = n;
            return true;
        }
        // Slider and MultiSel share the integer record but have no text that could be read back.
        return false;
    }
    if (auto* v = AsStr(&value))
    {
        if (def.kind != SettingKind::String)
            return false;
        v->value = Normalize(def, v->displayValue);
        return true;
    }
    if (auto* v = AsMultiStr(&value))
    {
        if (def.kind != SettingKind::MultiStr)
            return false;
        const auto entries = UsableEntries(def, v->displayValues);
        v->values.assign(entries.begin(), entries.end());
        return true;
    }
    return false;
}

// Takes the new value out of a holder's record. A display text that is present wins over the raw
// value, as it is what the user typed. False means one error was added and `out` is unchanged;
// true says nothing about limits or format, which CheckValue tests next.
bool ValueFromRecord(const SettingDef& def, const VYN_SETTING_VAL* record, SettingValue& out,
                     Findings& findings)
{
    const std::wstring caption = def.caption;
    if (record == nullptr)
    {
        findings.Error(VYN_AGENT_E_SETTING_NO_VALUE, kAboutSetting,
                       std::wstring(L"No new value was given for ") + def.displayName + L".", {caption});
        return false;
    }
    if (record->GetValueType() != ExpectedValueType(def))
    {
        findings.Error(VYN_AGENT_E_SETTING_VALUE_KIND, kAboutSetting,
                       std::wstring(L"The new value of ") + def.displayName +
                           L" is of the wrong kind (value type " + Str(record->GetValueType()) +
                           L", expected " + Str(ExpectedValueType(def)) + L").",
                       {caption});
        return false;
    }
    if (const auto* v = AsInt(record))
    {
        // The raw number is used when there is no display text, and for Slider and MultiSel even
        // when there is one, since ApplyDisplayText cannot read theirs.
        if (v->displayValue.empty() || (def.kind != SettingKind::Enum && def.kind != SettingKind::Int))
        {
            out = v->value;
            return true;
        }
        // The mapping is done in a record of its own because the one passed in is const.
        VYN_SETTING_VAL_INT mapped;
        mapped.displayValue = v->displayValue;
        if (!ApplyDisplayText(def, mapped))
        {
            if (def.kind == SettingKind::Enum)
                findings.Error(VYN_AGENT_E_SETTING_CHOICE, kAboutSetting,
                               L"\"" + v->displayValue + L"\" is not one of the choices of " +
                                   def.displayName + L": " + ChoiceList(def) + L".",
                               {caption}, {v->displayValue});
            else
                findings.Error(VYN_AGENT_E_SETTING_FORMAT, kAboutSetting,
                               L"\"" + v->displayValue + L"\" is not a number; " + def.displayName +
                                   L" takes a whole number.",
                               {caption}, {v->displayValue});
            return false;
        }
        out = mapped.value;
        return true;
    }
    if (const auto* v = AsStr(record))
    {
        // With both texts empty the result is an empty text, which for NetworkAddress means going
        // back to the parent's address.
        out = Normalize(def, v->displayValue.empty() ? v->value : v->displayValue);
        return true;
    }
    if (const auto* v = AsMultiStr(record))
    {
        out = UsableEntries(def, v->displayValues.empty() ? v->values : v->displayValues);
        return true;
    }
    findings.Error(VYN_AGENT_E_SETTING_VALUE_KIND, kAboutSetting,
                   std::wstring(L"The new value of ") + def.displayName + L" is of an unknown kind.",
                   {caption});
    return false;
}

// Tests a value against its definition and stops at the first problem, so a refused value adds
// exactly one error. Texts are expected as ValueFromRecord leaves them, without separators and in
// upper case.
bool CheckValue(const SettingDef& def, const SettingValue& value, Findings& findings)
{
    const std::wstring caption = def.caption;
    const std::wstring label = def.displayName;
    const auto wrongKind = [&]
    {
        findings.Error(VYN_AGENT_E_SETTING_VALUE_KIND, kAboutSetting,
                       L"The value of " + label + L" is of the wrong kind.", {caption});
        return false;
    };
    switch (def.kind)
    {
    case SettingKind::Enum:
    case SettingKind::Slider:
    {
        const auto* n = std::get_if<std::int32_t>(&value);
        if (n == nullptr)
            return wrongKind();
        const bool known = std::any_of(def.choices.begin(), def.choices.end(),
                                       [&](const Choice& c) { return c.value == *n; });
        if (!known)
        {
            findings.Error(VYN_AGENT_E_SETTING_CHOICE, kAboutSetting,
                           Str(*n) + L" is not one of the choices of " + label + L": " + ChoiceList(def) +
                               L".",
                           {caption}, {Str(*n)});
            return false;
        }
        return true;
    }
    case SettingKind::MultiSel:
    {
        const auto* n = std::get_if<std::int32_t>(&value);
        if (n == nullptr)
            return wrongKind();
        // For Offloads, 5 = 1 + 4 passes, 0 passes as everything turned off, and 32 is refused
        // because its bit lies outside the mask 31.
        if (*n < 0 || (*n & ~ChoiceMask(def)) != 0)
        {
            findings.Error(VYN_AGENT_E_SETTING_CHOICE, kAboutSetting,
                           Str(*n) + L" is not a sum of the choices of " + label + L": " + ChoiceList(def) +
                               L".",
                           {caption}, {Str(*n)});
            return false;
        }
        return true;
    }
    case SettingKind::Int:
    {
        const auto* n = std::get_if<std::int32_t>(&value);
        if (n == nullptr)
            return wrongKind();
        // Both limits are themselves allowed: an MTU of 576 or 9000 passes.
        if (*n < def.minValue || *n > def.maxValue)
        {
            findings.Error(VYN_AGENT_E_SETTING_RANGE, kAboutSetting,
                           Str(*n) + L" lies outside the limits of " + label + L", " + Str(def.minValue) +
                               L" to " + Str(def.maxValue) + L".",
                           {caption}, {Str(*n), Str(def.minValue), Str(def.maxValue)});
            return false;
        }
        // For ReceiveBuffers, 264 - 80 = 184 divides by 8 and passes; 260 - 80 = 180 leaves 4 and
        // is refused. The subtraction is done in 64 bits so that wide limits cannot overflow it,
        // and the test for a step above 1 keeps a step of 0 out of the division.
        if (def.step > 1 && (static_cast<std::int64_t>(*n) - def.minValue) % def.step != 0)
        {
            findings.Error(VYN_AGENT_E_SETTING_STEP, kAboutSetting,
                           Str(*n) + L" is not on the step of " + label + L": values go from " +
                               Str(def.minValue) + L" in steps of " + Str(def.step) + L".",
                           {caption}, {Str(*n), Str(def.step)});
            return false;
        }
        return true;
    }
    case SettingKind::String:
    {
        const auto* text = std::get_if<std::wstring>(&value);
        if (text == nullptr)
            return wrongKind();
        // A maxLength of 0 means no limit. As length is tested before format, a MAC with 13 digits
        // is reported as too long and one with 11 as badly formatted.
        if (def.maxLength != 0 && text->size() > def.maxLength)
        {
            findings.Error(VYN_AGENT_E_SETTING_LENGTH, kAboutSetting,
                           label + L" takes at most " + Str(def.maxLength) +
                               L" characters; the new text has " +
                               Str(static_cast<std::int64_t>(text->size())) + L".",
                           {caption}, {*text});
            return false;
        }
        const std::wstring problem = FormatProblem(def, *text);
        if (!problem.empty())
        {
            findings.Error(VYN_AGENT_E_SETTING_FORMAT, kAboutSetting,
                           L"\"" + *text + L"\" is not usable for " + label + L": " + problem + L".",
                           {caption}, {*text});
            return false;
        }
        return true;
    }
    case SettingKind::MultiStr:
    {
        const auto* list = std::get_if<std::vector<std::wstring>>(&value);
        if (list == nullptr)
            return wrongKind();
        // The count is tested before the entries, so a list that is too long is refused without a
        // look at its contents. A maxEntries of 0 means no limit.
        if (def.maxEntries != 0 && list->size() > def.maxEntries)
        {
            findings.Error(VYN_AGENT_E_SETTING_ENTRIES, kAboutSetting,
                           label + L" takes at most " + Str(def.maxEntries) + L" entries; the new list has " +
                               Str(static_cast<std::int64_t>(list->size())) + L".",
                           {caption});
            return false;
        }
        // Repeats are found by comparing normalized texts, so "01-00-5e-00-00-fb" and
        // "01:00:5E:00:00:FB" count as the same entry, both being "01005E0000FB".
        std::unordered_set<std::wstring> seen;
        for (const std::wstring& entry : *list)
        {
            if (def.maxLength != 0 && entry.size() > def.maxLength)
            {
                findings.Error(VYN_AGENT_E_SETTING_LENGTH, kAboutSetting,
                               L"The entry \"" + entry + L"\" is longer than the " + Str(def.maxLength) +
                                   L" characters an entry of " + label + L" may have.",
                               {caption}, {entry});
                return false;
            }
            const std::wstring problem = FormatProblem(def, entry);
            if (!problem.empty())
            {
                findings.Error(VYN_AGENT_E_SETTING_FORMAT, kAboutSetting,
                               L"The entry \"" + entry + L"\" is not usable for " + label + L": " + problem +
                                   L".",
                               {caption}, {entry});
                return false;
            }
            if (!seen.insert(entry).second)
            {
                findings.Error(VYN_AGENT_E_SETTING_ENTRIES, kAboutSetting,
                               L"The entry \"" + entry + L"\" appears more than once in " + label + L".",
                               {caption}, {entry});
                return false;
            }
        }
        return true;
    }
    }
    // The cases above all return, so only a kind without a case of its own gets here.
    return wrongKind();
}

// Adds notes and warnings but no errors, so it does not make a change fail. Lists are compared in
// order: the same groups in another order count as a change.
void NoteChange(const SettingDef& def, const SettingValue& current, const SettingValue& next,
                Findings& findings)
{
    const std::wstring caption = def.caption;
    if (current == next)
    {
        findings.Note(VYN_AGENT_N_NO_CHANGE, kAboutSetting,
                      std::wstring(def.displayName) + L" already has this value; nothing changes.",
                      {caption});
        return;
    }
    // Applies to numbers only, and a warnAbove of 0 turns it off. Raising the MTU from 1500 to
    // 9000 gives this warning and the restart note below; lowering it from 9000 to 1400 gives the
    // note alone.
    if (const auto* n = std::get_if<std::int32_t>(&next);
        n != nullptr && def.warnAbove != 0 && *n > def.warnAbove)
        findings.Warning(
            VYN_AGENT_W_JUMBO_FRAMES, kAboutSetting,
            std::wstring(def.displayName) + L" " + Str(*n) + L" is above " + Str(def.warnAbove) +
                L": frames that large need jumbo frame support on every switch port of the VLAN.",
            {caption}, {Str(*n)});
    // The flag passes the restart on in a form that code can test, without reading the message
    // text.
    if (def.restartsLink)
        findings.Note(VYN_AGENT_N_LINK_RESTART, kAboutSetting,
                      L"Changing " + std::wstring(def.displayName) +
                          L" restarts the VLAN's link for a moment.",
                      {caption}, {}, kFlagLinkRestart);
}

} // namespace vlancore
