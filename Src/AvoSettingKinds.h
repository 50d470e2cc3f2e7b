#pragma once
// The setting kinds: one row per kind, read by the registration, the root's
// lookups by type code and each manager's class name and type test.
#include "AvoSettingMgr.h"

#include <new>
#include <span>

namespace avoprov
{

struct SettingKind
{
    int typeCode;
    const wchar_t* className;
    // A new manager of the kind; null when it cannot be allocated.
    CAvoSettingMgrRoot* (*newManager)(CVynVlanAgentIntf* agent);
};

template <class Manager> CAvoSettingMgrRoot* NewSettingMgr(CVynVlanAgentIntf* agent)
{
    return new (std::nothrow) Manager(agent);
}

// Every kind, in the order in which the managers are registered.
std::span<const SettingKind> SettingKinds();

// The row of a type code; null for a code no kind has.
const SettingKind* FindSettingKind(int typeCode);
// The row of a CIM class name (exact); null for a class of no kind.
const SettingKind* FindSettingKindOfClass(const wchar_t* className);

// The row whose factory makes that manager class.
template <class Manager> const SettingKind& KindOf()
{
    static const SettingKind& kind = []
    {
        for (const SettingKind& row : SettingKinds())
            if (row.newManager == &NewSettingMgr<Manager>)
                return row;
        return SettingKinds().front(); // unreachable: every manager has its row
    }();
    return kind;
}

// The type test of a manager class: the setting is of the manager's row.
template <class Manager> bool IsOfKind(const VYN_SETTING* setting)
{
    return setting != nullptr && setting->GetSettingType() == KindOf<Manager>().typeCode;
}

} // namespace avoprov
