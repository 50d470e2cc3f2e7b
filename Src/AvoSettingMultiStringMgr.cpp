/*
 * Translates settings that hold a list of strings between the agent's records and CIM properties,
 * as overrides called by CAvoSettingMgrRoot. Outgoing, the current texts appear under two property
 * names and the display texts under a third. Incoming, the same three are compared with the
 * current setting to find the one the client changed.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <Common/VynDebug.h>

CAvoSettingMultiStringMgr::CAvoSettingMultiStringMgr(CVynVlanAgentIntf* agent) : CAvoSettingMgrRoot(agent) {}

CAvoSettingMultiStringMgr::~CAvoSettingMultiStringMgr() = default;

const wchar_t* CAvoSettingMultiStringMgr::GetClassName()
{
    return avoprov::KindOf<CAvoSettingMultiStringMgr>().className;
}

bool CAvoSettingMultiStringMgr::IsSettingOfThisClass(VYN_SETTING* setting)
{
    return avoprov::IsOfKind<CAvoSettingMultiStringMgr>(setting);
}

namespace
{
// Positions in kMultiStringProperties; a new entry must go to the same place in both lists.
enum MultiStringProperty
{
    kCurrentValues,
    kRegistryValue,
    kDisplayValue,
    kDefaultValue,
    kMaxLength
};
constexpr const wchar_t* kMultiStringProperties[] = {L"CurrentValues", L"RegistryValue", L"DisplayValue",
                                                     L"DefaultValue", L"MaxLength"};
} // namespace

std::span<const wchar_t* const> CAvoSettingMultiStringMgr::KindProperties() const
{
    return kMultiStringProperties;
}

HRESULT CAvoSettingMultiStringMgr::PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                                        avoprov::SettingWriter& writer)
{
    CVynTraceScope scope(L"CAvoSettingMultiStringMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_MULTI_STR>(setting);
    if (record == nullptr)
        return S_OK;
    // The texts are the VLAN's own, not kept; the two properties of the
    // current texts share one array.
    const CVynWmiValue current = avoprov::TextArray(record->currentValues);
    instance.PutValue(writer.Kind(kCurrentValues), current);
    instance.PutValue(writer.Kind(kRegistryValue), current);
    instance.PutValue(writer.Kind(kDisplayValue), avoprov::TextArray(record->displayValues));
    instance.SetProperty(writer.Kind(kDefaultValue), record->defaultValue);
    instance.SetPropertyUint64(writer.Kind(kMaxLength), record->maxLength);
    return S_OK;
}

HRESULT CAvoSettingMultiStringMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                        VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingMultiStringMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_MULTI_STR>();
    auto* listCurrent = avoprov::AsKind<VYN_SETTING_MULTI_STR>(current);
    int changes = 0;
    bool conflict = false;
    bool noneFound = true;

    // Clients may send back all three properties with one edited, so those equal to the current
    // record are skipped. With current texts {a}, CurrentValues {b} and RegistryValue {a} make one
    // change; {b} in both makes two and is a conflict. Without a current record each list found
    // counts as a change, so just one may be given.
    for (const wchar_t* name : {L"CurrentValues", L"DisplayValue", L"RegistryValue"})
    {
        std::vector<CVynString> texts;
        if (!avoprov::ReadTextList(object, name, texts))
            continue;
        noneFound = false;
        const bool display = std::wstring_view(name) == L"DisplayValue";
        if (listCurrent != nullptr &&
            CVynString::CompareVectors(
                texts, display ? listCurrent->displayValues : listCurrent->currentValues, false))
            continue;
        // At most one of the three may differ from the current record.
        if (++changes > 1)
        {
            conflict = true;
            break;
        }
        // Display texts are kept apart from real values; with a current record,
        // OnDisplayValueChanged is then called on the new one.
        std::vector<CVynString>& target = display ? record->displayValues : record->values;
        target.insert(target.end(), texts.begin(), texts.end());
        if (display && listCurrent != nullptr)
            listCurrent->OnDisplayValueChanged(record.get());
    }

    const HRESULT result = avoprov::ReadOutcome(conflict || noneFound);
    // Everything sent matched the current setting, so the current texts become the new value
    // instead of an empty list.
    if (result == S_OK && listCurrent != nullptr && changes == 0 && record->values.empty())
        record->values = listCurrent->currentValues;
    return avoprov::HandOut(std::move(record), value, result);
}
