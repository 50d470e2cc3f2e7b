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

HRESULT CAvoSettingMultiSelectionMgr::PutDataIntoCimObject(CWomClassObject* instance, VYN_SETTING* setting)
{
    CVynTraceScope scope(L"CAvoSettingMultiSelectionMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_MULTI_SEL>(setting);
    if (record == nullptr)
        return S_OK;
    avoprov::PutIntegerValue(instance, record->currentValue);
    instance->SetPropertySint64(L"DefaultValue", static_cast<long long>(record->defaultValue));
    instance->SetPropertySint64(L"PossibleValues", record->possibleValues);
    instance->SetProperty(L"DescriptionMap", record->descriptionMap);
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
    return avoprov::HandOut(std::move(record), value, read.Finish(nullptr));
}
