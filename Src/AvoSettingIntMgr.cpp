/*
 * Writes integer settings, with their range, step, base and scale, into instance properties, and
 * reads a requested new value back from a class object. PutDataIntoCimObject picks its properties
 * by their positions in the list that KindProperties returns. GetDataFromCimObject lets
 * CAvoIntegerRead compare the numbers at construction, adds the display text step and closes with
 * Finish, whose result goes back together with the record.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <Common/VynDebug.h>

CAvoSettingIntMgr::CAvoSettingIntMgr(CVynVlanAgentIntf* agent) : CAvoSettingMgrRoot(agent) {}

CAvoSettingIntMgr::~CAvoSettingIntMgr()
{
    CVynTraceScope scope(L"CAvoSettingIntMgr::~CAvoSettingIntMgr");
}

const wchar_t* CAvoSettingIntMgr::GetClassName()
{
    return avoprov::KindOf<CAvoSettingIntMgr>().className;
}

bool CAvoSettingIntMgr::IsSettingOfThisClass(VYN_SETTING* setting)
{
    return avoprov::IsOfKind<CAvoSettingIntMgr>(setting);
}

namespace
{
enum IntProperty
{
    // These positions index the writer's handles, so an entry added here needs its name at the
    // same place in kIntProperties.
    kCurrentValue,
    kRegistryValue,
    kDisplayValue,
    kMin,
    kMax,
    kStep,
    kBase,
    kDefaultValue,
    kScale
};
constexpr const wchar_t* kIntProperties[] = {L"CurrentValue", L"RegistryValue", L"DisplayValue",
                                             L"min",          L"max",           L"step",
                                             L"base",         L"DefaultValue",  L"Scale"};
} // namespace

std::span<const wchar_t* const> CAvoSettingIntMgr::KindProperties() const
{
    return kIntProperties;
}

HRESULT CAvoSettingIntMgr::PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                                avoprov::SettingWriter& writer)
{
    CVynTraceScope scope(L"CAvoSettingIntMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_INT>(setting);
    // The kind's properties then stay untouched, and the caller sees success.
    if (record == nullptr)
        return S_OK;
    writer.PutIntegerValue(instance, kCurrentValue, kRegistryValue, record->currentValue);
    instance.SetProperty(writer.Kind(kDisplayValue), record->displayValue);
    instance.SetPropertySint64(writer.Kind(kMin), record->minValue);
    instance.SetPropertySint64(writer.Kind(kMax), record->maxValue);
    instance.SetPropertySint64(writer.Kind(kStep), record->step);
    // Sign-extended, then taken as unsigned: a base of -1 is all 64 bits set.
    instance.SetPropertyUint64(writer.Kind(kBase),
                               static_cast<std::uint64_t>(static_cast<std::int64_t>(record->base)));
    instance.SetPropertySint64(writer.Kind(kDefaultValue), record->defaultValue);
    instance.SetPropertySint64(writer.Kind(kScale), record->scale);
    return S_OK;
}

HRESULT CAvoSettingIntMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingIntMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_INT>();
    auto* intCurrent = avoprov::AsKind<VYN_SETTING_INT>(current);
    avoprov::CAvoIntegerRead read(object, *record,
                                  intCurrent != nullptr ? &intCurrent->currentValue : nullptr);

    // The number's decimal text, unless a display text is given.
    CVynString text(read.NewValue());
    // The read stands first in the condition because it must run even without a current record: it
    // marks the display text as found, and Finish fails when nothing was. Text made from the
    // number is not compared, so with a current value of 5 a CurrentValue of 5 alone is no change,
    // and the record ends with 5 and its text.
    if (read.ReadDisplayValue(object, text) && intCurrent != nullptr &&
        !avoprov::SameText(intCurrent->displayValue, text))
        read.DisplayChanged(intCurrent, text);
    // When value is not null the record is handed out even if Finish reports a failure, so the
    // caller has to free it in that case too.
    return avoprov::HandOut(std::move(record), value, read.Finish(&text));
}
