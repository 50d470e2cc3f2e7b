#pragma once
// The settings every VLAN has: one catalogue shared by all VLANs (a VLAN
// stores only the values set explicitly), the setting records handed to the
// provider, and the rules of each kind: limits, steps, choices, lengths,
// formats, and the mapping of a display text to its value.
#include "VlanBackend.h"
#include "VlanModel.h"
#include "VlanRules.h"

#include <agent/VynSettingRecords.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vlancore
{

enum class SettingKind : int
{
    Enum = VYN_SETTING_TYPE_ENUM,
    String = VYN_SETTING_TYPE_STRING,
    Int = VYN_SETTING_TYPE_INT,
    MultiSel = VYN_SETTING_TYPE_MULTI_SEL,
    Slider = VYN_SETTING_TYPE_SLIDER,
    MultiStr = VYN_SETTING_TYPE_MULTI_STR,
};

enum class TextFormat
{
    Free,
    UnicastMac,   // empty, or 12 hex digits of an individual address ('-' or ':' between octets allowed)
    MulticastMac, // 12 hex digits of a group address
};

struct Choice
{
    std::int32_t value;
    const wchar_t* text;
};

struct SettingDef
{
    SettingKind kind = SettingKind::Int;
    const wchar_t* name = L"";    // internal name
    const wchar_t* caption = L""; // the key within a VLAN
    const wchar_t* displayName = L"";
    const wchar_t* description = L"";
    const wchar_t* miniHelp = L"";
    const wchar_t* registryKeyword = L"";
    std::uint16_t groupId = 0; // 0: not grouped
    std::uint64_t detailId = 0;
    bool writable = true;
    std::uint32_t exposeLevel = 1;
    // Integer kinds.
    std::int32_t defaultInt = 0;
    std::int32_t minValue = 0;
    std::int32_t maxValue = 0;
    std::int32_t step = 1;
    std::int32_t base = 10;
    std::int32_t scale = 1;
    std::vector<Choice> choices; // enum, multi-selection (bits), slider (positions)
    const wchar_t* firstLabel = L"";
    const wchar_t* lastLabel = L"";
    // Text kinds.
    const wchar_t* defaultText = L"";
    std::uint32_t maxLength = 0;
    std::uint32_t maxEntries = 0;
    TextFormat format = TextFormat::Free;
    // Validation notes.
    bool restartsLink = false;
    std::int32_t warnAbove = 0; // a warning for values above this (0: none)
};

const std::vector<SettingDef>& SettingCatalogue();

// A catalogue row handed out as a SettingDefRef: catalogues live as long as
// the process, so the reference shares the row without counting or copying.
inline SettingDefRef CatalogueRow(const SettingDef& def)
{
    return SettingDefRef(SettingDefRef(), &def);
}
// The catalogue index of a caption (any letter case), or -1.
int FindSettingIndex(const std::wstring& caption);

SettingValue DefaultValue(const SettingDef& def);
// The VLAN's value of setting `index`: the explicit one, else the default.
SettingValue CurrentValue(const Vlan& vlan, size_t index);

// The display text of an integer or text value (enumerated: the choice's
// text; integer: the number in the setting's base; MAC addresses with '-').
std::wstring DisplayText(const SettingDef& def, const SettingValue& value);
// DisplayText into `out`, in its storage.
void AssignDisplayText(std::wstring& out, const SettingDef& def, const SettingValue& value);
std::vector<std::wstring> DisplayTexts(const SettingDef& def, const std::vector<std::wstring>& values);

// A new record describing the setting with this current value; the caller
// owns it. The record keeps `def` for OnDisplayValueChanged.
std::unique_ptr<VYN_SETTING> MakeSettingRecord(SettingDefRef def, const SettingValue& current);
// The same record in `record`: the one there, filled again when it is of the
// setting's kind (its texts keep their storage), else a new one.
void RefillSettingRecord(std::unique_ptr<VYN_SETTING>& record, SettingDefRef def,
                         const SettingValue& current);

// Maps the display text(s) of `value` to its value field(s): an enumerated
// choice's text (any letter case), an integer's digits, a normalised text. False
// when the text maps to nothing; the record is then unchanged.
bool ApplyDisplayText(const SettingDef& def, VYN_SETTING_VAL& value);

// The value a record asks for. Display texts win when given (the provider sets
// them only when they changed, after OnDisplayValueChanged). Reports a null
// record, a record of the wrong kind and a display text that maps to nothing.
bool ValueFromRecord(const SettingDef& def, const VYN_SETTING_VAL* record, SettingValue& out,
                     Findings& findings);

// The setting's limits, step, choices, lengths and formats. True when no error.
bool CheckValue(const SettingDef& def, const SettingValue& value, Findings& findings);

// Warnings and notes about changing `current` to `next`.
void NoteChange(const SettingDef& def, const SettingValue& current, const SettingValue& next,
                Findings& findings);

} // namespace vlancore
