/*
 * Converts text settings between the agent's records and CIM objects. Writing copies the fields of
 * a VYN_SETTING_STR into the instance. Reading is the harder direction: up to three properties may
 * carry the new text, so each is compared with the current setting to find which one was changed
 * and whether two of them disagree.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <Common/VynDebug.h>

CAvoSettingStringMgr::CAvoSettingStringMgr(CVynVlanAgentIntf* agent) : CAvoSettingMgrRoot(agent) {}

CAvoSettingStringMgr::~CAvoSettingStringMgr() = default;

const wchar_t* CAvoSettingStringMgr::GetClassName()
{
    return avoprov::KindOf<CAvoSettingStringMgr>().className;
}

bool CAvoSettingStringMgr::IsSettingOfThisClass(VYN_SETTING* setting)
{
    return avoprov::IsOfKind<CAvoSettingStringMgr>(setting);
}

namespace
{
// The values index kStringProperties, so both lists must keep the same order: kMaxLength is 4, and
// element 4 is "MaxLength".
enum StringProperty
{
    kCurrentValue,
    kRegistryValue,
    kDisplayValue,
    kDefaultValue,
    kMaxLength
};
constexpr const wchar_t* kStringProperties[] = {L"CurrentValue", L"RegistryValue", L"DisplayValue",
                                                L"DefaultValue", L"MaxLength"};
} // namespace

std::span<const wchar_t* const> CAvoSettingStringMgr::KindProperties() const
{
    return kStringProperties;
}

HRESULT CAvoSettingStringMgr::PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                                   avoprov::SettingWriter& writer)
{
    CVynTraceScope scope(L"CAvoSettingStringMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_STR>(setting);
    if (record == nullptr)
        return S_OK;
    instance.SetProperty(writer.Kind(kCurrentValue), record->currentValue);
    // CurrentValue and RegistryValue both carry currentValue, so an object read back unaltered
    // counts no change for either.
    instance.SetProperty(writer.Kind(kRegistryValue), record->currentValue);
    instance.SetProperty(writer.Kind(kDisplayValue), record->displayValue);
    instance.SetProperty(writer.Kind(kDefaultValue), record->defaultValue);
    instance.SetPropertyUint64(writer.Kind(kMaxLength), record->maxLength);
    return S_OK;
}

HRESULT CAvoSettingStringMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                   VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingStringMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_STR>();
    auto* strCurrent = avoprov::AsKind<VYN_SETTING_STR>(current);
    CVynString text = strCurrent != nullptr ? strCurrent->currentValue : CVynString();
    int changes = 0;
    bool conflict = false;
    bool noneFound = true;

    // The order matters: DisplayValue is handled before RegistryValue, so a changed RegistryValue
    // is checked against what record->value holds after the display step.
    for (const wchar_t* name : {L"CurrentValue", L"DisplayValue", L"RegistryValue"})
    {
        if (!avoprov::ReadText(object, name, text))
            continue;
        noneFound = false;
        if (std::wstring_view(name) == L"DisplayValue")
        {
            // A changed display text counts as a change of its own.
            if (strCurrent != nullptr && !avoprov::SameText(text, strCurrent->displayValue))
            {
                ++changes;
                record->displayValue = text;
                strCurrent->OnDisplayValueChanged(record.get());
            }
            continue;
        }
        // With the setting at "A", CurrentValue "B" and RegistryValue "A" count one change and
        // give "B", since the untouched property is ignored. CurrentValue "B" with RegistryValue
        // "C" raises the conflict. Without a current setting, both properties count as changes
        // whenever they are found.
        if (strCurrent == nullptr || !avoprov::SameText(text, strCurrent->currentValue))
        {
            if (changes > 0 && !avoprov::SameText(text, record->value))
                conflict = true;
            record->value = text;
            ++changes;
        }
    }

    // A conflict and an object with none of the three properties share one flag, so the result
    // does not tell them apart.
    const HRESULT result = avoprov::ReadOutcome(conflict || noneFound);
    if (changes == 0)
    {
        record->value = text;
        record->displayValue = text;
    }
    return avoprov::HandOut(std::move(record), value, result);
}
