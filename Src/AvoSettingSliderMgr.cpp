/*
 * Converts slider settings between the agent's records and CIM objects. PutDataIntoCimObject
 * writes a VYN_SETTING_SLIDER into an instance through the writer, and GetDataFromCimObject builds
 * a VYN_SETTING_VAL_INT from an object that came in. Both narrow the setting with AsKind first,
 * and the methods here keep nothing between calls.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <Common/VynDebug.h>

CAvoSettingSliderMgr::CAvoSettingSliderMgr(CVynVlanAgentIntf* agent) : CAvoSettingMgrRoot(agent) {}

CAvoSettingSliderMgr::~CAvoSettingSliderMgr() = default;

const wchar_t* CAvoSettingSliderMgr::GetClassName()
{
    return avoprov::KindOf<CAvoSettingSliderMgr>().className;
}

bool CAvoSettingSliderMgr::IsSettingOfThisClass(VYN_SETTING* setting)
{
    return avoprov::IsOfKind<CAvoSettingSliderMgr>(setting);
}

namespace
{
// Each enumerator is the position of its name in kSliderProperties: kPossibleValues is 3, and
// element 3 is "PossibleValues". A new or moved property has to change in both places together.
enum SliderProperty
{
    kCurrentValue,
    kRegistryValue,
    kDefaultValue,
    kPossibleValues,
    kFirstLabel,
    kLastLabel
};
constexpr const wchar_t* kSliderProperties[] = {L"CurrentValue",   L"RegistryValue", L"DefaultValue",
                                                L"PossibleValues", L"FirstLabel",    L"LastLabel"};
} // namespace

std::span<const wchar_t* const> CAvoSettingSliderMgr::KindProperties() const
{
    return kSliderProperties;
}

HRESULT CAvoSettingSliderMgr::PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                                   avoprov::SettingWriter& writer)
{
    CVynTraceScope scope(L"CAvoSettingSliderMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_SLIDER>(setting);
    // When AsKind yields null the instance is left untouched and the call still reports success.
    if (record == nullptr)
        return S_OK;
    writer.PutIntegerValue(instance, kCurrentValue, kRegistryValue, record->currentValue);
    instance.SetPropertySint64(writer.Kind(kDefaultValue), record->defaultValue);
    writer.PutIntegers(instance, kPossibleValues, record->possibleValues);
    instance.SetProperty(writer.Kind(kFirstLabel), record->firstLabel);
    instance.SetProperty(writer.Kind(kLastLabel), record->lastLabel);
    return S_OK;
}

HRESULT CAvoSettingSliderMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                   VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingSliderMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_INT>();
    // Null is accepted here: the reader then gets a null pointer in place of the current value.
    auto* sliderCurrent = avoprov::AsKind<VYN_SETTING_SLIDER>(current);
    // No display step: a DisplayValue in the object is not read.
    avoprov::CAvoIntegerRead read(object, *record,
                                  sliderCurrent != nullptr ? &sliderCurrent->currentValue : nullptr);
    // Moving the unique_ptr does not move the record itself, so read can still finish with it
    // whichever argument is evaluated first.
    return avoprov::HandOut(std::move(record), value, read.Finish(nullptr));
}
