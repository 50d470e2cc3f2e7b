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

HRESULT CAvoSettingStringMgr::PutDataIntoCimObject(CWomClassObject* instance, VYN_SETTING* setting)
{
    CVynTraceScope scope(L"CAvoSettingStringMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_STR>(setting);
    if (record == nullptr)
        return S_OK;
    instance->SetProperty(L"CurrentValue", static_cast<const wchar_t*>(record->currentValue));
    instance->SetProperty(L"RegistryValue", static_cast<const wchar_t*>(record->currentValue));
    instance->SetProperty(L"DisplayValue", static_cast<const wchar_t*>(record->displayValue));
    instance->SetProperty(L"DefaultValue", static_cast<const wchar_t*>(record->defaultValue));
    instance->SetPropertyUint32(L"MaxLength", record->maxLength);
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
        if (strCurrent == nullptr || !avoprov::SameText(text, strCurrent->currentValue))
        {
            if (changes > 0 && !avoprov::SameText(text, record->value))
                conflict = true;
            record->value = text;
            ++changes;
        }
    }

    const HRESULT result = avoprov::ReadOutcome(conflict || noneFound);
    if (changes == 0)
    {
        record->value = text;
        record->displayValue = text;
    }
    return avoprov::HandOut(std::move(record), value, result);
}
