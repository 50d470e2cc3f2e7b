/*
 * Holds the table that ties each setting type code to its CIM class name and manager factory, and
 * searches it by code or by name. Lookups return pointers into this constant table, which stay
 * valid for the whole run and are not the caller's to free.
 */
#include "AvoSettingKinds.h"

#include <agent/VynSettingRecords.h>

#include <cwchar>

namespace avoprov
{
namespace
{

// KindOf finds a manager's row by its factory and falls back to the first row, so a manager
// without a row would pass for the enumerated kind.
constexpr SettingKind kSettingKinds[] = {
    {VYN_SETTING_TYPE_ENUM, L"Ruva_VlanSettingEnum", &NewSettingMgr<CAvoSettingEnumMgr>},
    {VYN_SETTING_TYPE_INT, L"Ruva_VlanSettingInt", &NewSettingMgr<CAvoSettingIntMgr>},
    {VYN_SETTING_TYPE_MULTI_SEL, L"Ruva_VlanSettingMultiSelection",
     &NewSettingMgr<CAvoSettingMultiSelectionMgr>},
    {VYN_SETTING_TYPE_SLIDER, L"Ruva_VlanSettingSlider", &NewSettingMgr<CAvoSettingSliderMgr>},
    {VYN_SETTING_TYPE_STRING, L"Ruva_VlanSettingString", &NewSettingMgr<CAvoSettingStringMgr>},
    {VYN_SETTING_TYPE_MULTI_STR, L"Ruva_VlanSettingMultiString", &NewSettingMgr<CAvoSettingMultiStringMgr>},
};

} // namespace

std::span<const SettingKind> SettingKinds()
{
    return kSettingKinds;
}

const SettingKind* FindSettingKind(int typeCode)
{
    for (const SettingKind& row : kSettingKinds)
        if (row.typeCode == typeCode)
            return &row;
    return nullptr;
}

const SettingKind* FindSettingKindOfClass(const wchar_t* className)
{
    if (className == nullptr)
        return nullptr;
    // The comparison is case-sensitive; a null result makes SettingsWanted::OfClass list every
    // setting.
    for (const SettingKind& row : kSettingKinds)
        if (std::wcscmp(row.className, className) == 0)
            return &row;
    return nullptr;
}

} // namespace avoprov
