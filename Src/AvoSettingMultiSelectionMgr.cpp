/*
 * Translates multi-selection settings between the agent's records and CIM properties for
 * CAvoSettingMgrRoot, which calls these overrides while sending instances and reading new values.
 * The current selection is a single integer, so a new value travels in the integer value record.
 * Class name and type test both come from the kind registered for this manager.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <Common/VynDebug.h>

CAvoSettingMultiSelectionMgr::CAvoSettingMultiSelectionMgr(CVynVlanAgentIntf* agent)
    : CAvoSettingMgrRoot(agent)
{
}

CAvoSettingMultiSelectionMgr::~CAvoSettingMultiSelectionMgr() = default;

const wchar_t* CAvoSettingMultiSelectionMgr::GetClassName()
{
    return avoprov::KindOf<CAvoSettingMultiSelectionMgr>().className;
}

bool CAvoSettingMultiSelectionMgr::IsSettingOfThisClass(VYN_SETTING* setting)
{
    return avoprov::IsOfKind<CAvoSettingMultiSelectionMgr>(setting);
}

namespace
{
// Indexes into kMultiSelectionProperties: the writer looks names up by these numbers, so both
// lists must keep the same order.
enum MultiSelectionProperty
{
    kCurrentValue,
    kRegistryValue,
    kDefaultValue,
    kPossibleValues,
    kDescriptionMap
};
constexpr const wchar_t* kMultiSelectionProperties[] = {L"CurrentValue", L"RegistryValue", L"DefaultValue",
                                                        L"PossibleValues", L"DescriptionMap"};
} // namespace

std::span<const wchar_t* const> CAvoSettingMultiSelectionMgr::KindProperties() const
{
    return kMultiSelectionProperties;
}

HRESULT CAvoSettingMultiSelectionMgr::PutDataIntoCimObject(CWomClassObject& instance,
                                                           const VYN_SETTING& setting,
                                                           avoprov::SettingWriter& writer)
{
    CVynTraceScope scope(L"CAvoSettingMultiSelectionMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_MULTI_SEL>(setting);
    // For a record of another type nothing is set and the result is still S_OK; the instance then
    // has only its common properties.
    if (record == nullptr)
        return S_OK;
    writer.PutIntegerValue(instance, kCurrentValue, kRegistryValue, record->currentValue);
    instance.SetPropertySint64(writer.Kind(kDefaultValue), record->defaultValue);
    writer.PutIntegers(instance, kPossibleValues, record->possibleValues);
    writer.PutTexts(instance, kDescriptionMap, record->descriptionMap);
    return S_OK;
}

HRESULT CAvoSettingMultiSelectionMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                           VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingMultiSelectionMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_INT>();
    auto* selCurrent = avoprov::AsKind<VYN_SETTING_MULTI_SEL>(current);
    // Without a current record the value read is taken, as the numeric kinds do.
    avoprov::CAvoIntegerRead read(object, *record,
                                  selCurrent != nullptr ? &selCurrent->currentValue : nullptr);
    // The record goes out through value whatever Finish returns, so the caller has to take
    // ownership even on failure.
    return avoprov::HandOut(std::move(record), value, read.Finish(nullptr));
}
