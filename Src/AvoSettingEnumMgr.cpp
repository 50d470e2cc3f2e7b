/*
 * Turns enumerated VLAN settings into instance properties and reads a requested new value back out
 * of a class object. On the way out, the positions in EnumProperty pick the writer's handles,
 * which follow the list from KindProperties. On the way in, CAvoIntegerRead takes the numbers
 * first, then the display text is tried as a performance profile name and otherwise compared with
 * the current text, and Finish settles the result before the record is handed out.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <Common/VynDebug.h>

#include <iterator>

namespace
{

struct PerformanceProfileEntry
{
    const wchar_t* text;
    std::int32_t value;
};

constexpr PerformanceProfileEntry kPerformanceProfiles[] = {
    {L"StandardServer", 2},       {L"WebServer", 3},  {L"StorageServer", 4},
    {L"VirtualizationServer", 5}, {L"LowLatency", 6}, {L"Storage+VirtualizationServer", 7},
};

} // namespace

CAvoSettingEnumMgr::CAvoSettingEnumMgr(CVynVlanAgentIntf* agent) : CAvoSettingMgrRoot(agent) {}

CAvoSettingEnumMgr::~CAvoSettingEnumMgr() = default;

const wchar_t* CAvoSettingEnumMgr::GetClassName()
{
    return avoprov::KindOf<CAvoSettingEnumMgr>().className;
}

bool CAvoSettingEnumMgr::IsSettingOfThisClass(VYN_SETTING* setting)
{
    return avoprov::IsOfKind<CAvoSettingEnumMgr>(setting);
}

namespace
{
enum EnumProperty
{
    // Must stay in step with kEnumProperties: a name moved there alone would send a value to
    // another property.
    kCurrentValue,
    kRegistryValue,
    kDisplayValue,
    kDefaultValue,
    kPossibleValues,
    kDescriptionMap
};
constexpr const wchar_t* kEnumProperties[] = {L"CurrentValue", L"RegistryValue",  L"DisplayValue",
                                              L"DefaultValue", L"PossibleValues", L"DescriptionMap"};
} // namespace

std::span<const wchar_t* const> CAvoSettingEnumMgr::KindProperties() const
{
    return kEnumProperties;
}

HRESULT CAvoSettingEnumMgr::PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                                 avoprov::SettingWriter& writer)
{
    CVynTraceScope scope(L"CAvoSettingEnumMgr::PutDataIntoCimObject");
    const auto* record = avoprov::AsKind<VYN_SETTING_ENUM>(setting);
    // A record of another kind leaves the instance as it is and still counts as success.
    if (record == nullptr)
        return S_OK;
    writer.PutIntegerValue(instance, kCurrentValue, kRegistryValue, record->currentValue);
    instance.SetProperty(writer.Kind(kDisplayValue), record->displayValue);
    instance.SetPropertySint64(writer.Kind(kDefaultValue), record->defaultValue);
    writer.PutIntegers(instance, kPossibleValues, record->possibleValues);
    writer.PutTexts(instance, kDescriptionMap, record->descriptionMap);
    return S_OK;
}

bool CAvoSettingEnumMgr::MapPerformanceProfile(VYN_SETTING* current, VYN_SETTING_VAL_INT* value,
                                               const CVynString& text)
{
    // The setting's name is matched without regard to case, the profile text below exactly, so
    // webserver maps to nothing.
    if (current == nullptr || !current->name.CompareI(L"PerformanceProfile"))
        return false;
    for (const PerformanceProfileEntry& entry : kPerformanceProfiles)
    {
        if (text == entry.text)
        {
            value->value = entry.value;
            return true;
        }
    }
    return false;
}

HRESULT CAvoSettingEnumMgr::GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                                 VYN_SETTING* current)
{
    CVynTraceScope scope(L"CAvoSettingEnumMgr::GetDataFromCimObject");
    auto record = std::make_unique<VYN_SETTING_VAL_INT>();
    auto* enumCurrent = avoprov::AsKind<VYN_SETTING_ENUM>(current);
    avoprov::CAvoIntegerRead read(object, *record,
                                  enumCurrent != nullptr ? &enumCurrent->currentValue : nullptr);

    CVynString text;
    const bool given = read.ReadDisplayValue(object, text);
    // Saved because a matching profile name overwrites record->value, even when it turns out to be
    // no change.
    const std::int32_t numberRead = record->value;
    if (MapPerformanceProfile(enumCurrent, record.get(), text))
    {
        // With a current value of 2, WebServer gives 3 and counts as a change, so Finish keeps the
        // 3. StandardServer gives 2, so a CurrentValue of 3 read earlier is put back.
        if (record->value != enumCurrent->currentValue)
            read.CountChange();
        else
            record->value = numberRead; // the current name is no change: a new number given stays
    }
    else if (given && enumCurrent != nullptr && !avoprov::SameText(enumCurrent->displayValue, text))
    {
        read.DisplayChanged(enumCurrent, text);
    }
    // read refers to the record itself, not to the pointer, so Finish works even if the move into
    // the parameter comes first.
    return avoprov::HandOut(std::move(record), value, read.Finish(&text));
}
