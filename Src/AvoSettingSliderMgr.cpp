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

HRESULT CAvoSettingSliderMgr::PutDataIntoCimObject(CWomClassObject* instance, VYN_SETTING* setting)
{
    CVynTraceScope scope(L"CAvoSettingSliderMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_SLIDER>(setting);
    if (record == nullptr)
        return S_OK;
    avoprov::PutIntegerValue(instance, record->currentValue);
    instance->SetPropertySint64(L"DefaultValue", static_cast<long long>(record->defaultValue));
    instance->SetPropertySint64(L"PossibleValues", record->possibleValues);
    instance->SetProperty(L"FirstLabel", static_cast<const wchar_t*>(record->firstLabel));
    instance->SetProperty(L"LastLabel", static_cast<const wchar_t*>(record->lastLabel));
    return S_OK;
}

HRESULT CAvoSettingSliderMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                   VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingSliderMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_INT>();
    auto* sliderCurrent = avoprov::AsKind<VYN_SETTING_SLIDER>(current);
    // No display step: a DisplayValue in the object is not read.
    avoprov::CAvoIntegerRead read(object, *record,
                                  sliderCurrent != nullptr ? &sliderCurrent->currentValue : nullptr);
    return avoprov::HandOut(std::move(record), value, read.Finish(nullptr));
}
