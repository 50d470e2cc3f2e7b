#pragma once
// Turning agent records into instances, property values and paths. No agent
// calls here, so tests can call these directly; the only trace is of a set
// the class refuses.
#include <Common/VynDebug.h>
#include <agent/VynVlanRecords.h>
#include <host/Vyn2InstUtility.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlanprov
{

// Every set below is checked: a property the class lacks or a value of the
// wrong type is a mistake here, traced (level 2) with class and property.
// The caller's line comes from __builtin_LINE(): clang 14 has no
// std::source_location with this standard library.
inline void CheckSet(const CWomClassObject& instance, const wchar_t* name, HRESULT hr, int line)
{
    if (FAILED(hr))
        g_Debug.Error(L"..\\..\\Src\\VlanInstanceBuilders", line,
                      L"VlanInstanceBuilders: %s.%s not set, 0x%08X", instance.GetClassName(), name,
                      static_cast<unsigned>(hr));
}

inline void SetText(CWomClassObject& instance, const wchar_t* name, const wchar_t* value,
                    int line = __builtin_LINE())
{
    CheckSet(instance, name, instance.SetProperty(name, value), line);
}

inline void SetUint16(CWomClassObject& instance, const wchar_t* name, std::uint16_t value,
                      int line = __builtin_LINE())
{
    CheckSet(instance, name, instance.SetPropertyUint16(name, value), line);
}

// A property found by name once, for the instances of one request.
struct PropertyRef
{
    const wchar_t* name;
    CWomPropertyHandle handle;
};

inline PropertyRef FindProperty(const CWomClassObject& classObject, const wchar_t* name)
{
    PropertyRef property{name, {}};
    classObject.GetPropertyHandle(name, property.handle);
    return property;
}

inline void SetText(CWomClassObject& instance, const PropertyRef& property, std::wstring_view value,
                    int line = __builtin_LINE())
{
    CheckSet(instance, property.name, instance.SetProperty(property.handle, value), line);
}

inline void SetUnsigned(CWomClassObject& instance, const PropertyRef& property, std::uint64_t value,
                        int line = __builtin_LINE())
{
    CheckSet(instance, property.name, instance.SetPropertyUint64(property.handle, value), line);
}

// Ruva_VLAN's properties, found on its class once per request.
struct VlanProperties
{
    explicit VlanProperties(const CWomClassObject& classObject)
        : systemCreationClassName(FindProperty(classObject, L"SystemCreationClassName")),
          systemName(FindProperty(classObject, L"SystemName")),
          creationClassName(FindProperty(classObject, L"CreationClassName")),
          name(FindProperty(classObject, L"Name")), vlanName(FindProperty(classObject, L"VLANName")),
          description(FindProperty(classObject, L"Description")),
          caption(FindProperty(classObject, L"Caption")),
          vlanNumber(FindProperty(classObject, L"VLANNumber")), vlanId(FindProperty(classObject, L"VLANID")),
          parentName(FindProperty(classObject, L"ParentName")), parent(FindProperty(classObject, L"Parent")),
          parentId(FindProperty(classObject, L"ParentID")),
          parentType(FindProperty(classObject, L"ParentType")),
          statusInfo(FindProperty(classObject, L"StatusInfo")),
          deviceStatus(FindProperty(classObject, L"DeviceStatus")),
          deviceStatusString(FindProperty(classObject, L"DeviceStatusString"))
    {
    }
    PropertyRef systemCreationClassName, systemName, creationClassName, name;
    PropertyRef vlanName, description, caption, vlanNumber, vlanId;
    PropertyRef parentName, parent, parentId, parentType;
    PropertyRef statusInfo, deviceStatus, deviceStatusString;
};

inline constexpr wchar_t kComputerSystemClass[] = L"Win32_ComputerSystem";

// The host settles the name once per process; no copy per instance.
inline const CVynString& ComputerName()
{
    static const CVynString computer = VynWmiGetComputerName();
    return computer;
}

// The four CIM keys every VLAN-side instance carries.
inline void PutCimKeys(CWomClassObject& instance, const wchar_t* className, const wchar_t* name)
{
    SetText(instance, L"SystemCreationClassName", kComputerSystemClass);
    SetText(instance, L"SystemName", static_cast<const wchar_t*>(ComputerName()));
    SetText(instance, L"CreationClassName", className);
    SetText(instance, L"Name", name);
}

inline void PutCimKeys(CWomClassObject& instance, const VlanProperties& properties,
                       std::wstring_view className, std::wstring_view name)
{
    SetText(instance, properties.systemCreationClassName, kComputerSystemClass);
    SetText(instance, properties.systemName, ComputerName());
    SetText(instance, properties.creationClassName, className);
    SetText(instance, properties.name, name);
}

// value as "%d" prints it, into buffer (16 characters); returns buffer.
// Cheaper than the wide formatter, which an enumeration calls per instance.
inline const wchar_t* DecimalText(int value, wchar_t (&buffer)[16])
{
    wchar_t* p = buffer + 15;
    *p = L'\0';
    long long v = value;
    const bool negative = v < 0;
    if (negative)
        v = -v;
    do
    {
        *--p = static_cast<wchar_t>(L'0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = L'-';
    return p;
}

// The five properties that come from the VLAN record, in their order.
inline void PutVlanInfo(CWomClassObject& instance, const VlanProperties& properties,
                        const VYN_VLAN_INFO& info)
{
    SetText(instance, properties.vlanName, info.vlanName);
    SetText(instance, properties.description, info.description);
    SetText(instance, properties.caption, info.caption);
    SetUnsigned(instance, properties.vlanNumber, info.vlanNumber);
    // VLANID is the number as "%d" prints it.
    wchar_t id[16];
    SetText(instance, properties.vlanId, DecimalText(static_cast<int>(info.vlanNumber), id));
}

// The records an instance of a VLAN is built from, kept together so that a
// thread's own pair is one thread variable (one look-up per VLAN).
struct VlanRecords
{
    VYN_VLAN_INFO info;
    VYN_VLAN_PARENT_INFO parent;
};

// Empties a record's texts (keeping their storage) and zeroes its numbers.
inline void ClearRecord(VYN_VLAN_INFO& info)
{
    for (CVynString* text :
         {&info.caption, &info.description, &info.parentId, &info.parentName, &info.vlanName})
        text->clear();
    info.vlanNumber = 0;
}

inline void ClearRecord(VYN_VLAN_PARENT_INFO& parent)
{
    parent.id.clear();
    parent.name.clear();
    parent.type = 0;
}

// A team's display name without its prefix: the first occurrence is removed;
// an empty prefix removes nothing.
inline CVynString RemoveTeamPrefix(const CVynString& name, const wchar_t* prefix)
{
    CVynString result(name);
    const std::wstring p = prefix != nullptr ? prefix : L"";
    if (p.empty())
        return result;
    const auto at = result.find(p);
    if (at != std::wstring::npos)
        result.erase(at, p.size());
    return result;
}

// ParentName, Parent (the display name, already without a team prefix),
// ParentID and ParentType, in that order.
inline void PutVlanParent(CWomClassObject& instance, const VlanProperties& properties,
                          const VYN_VLAN_PARENT_INFO& parent, const CVynString& shownName)
{
    SetText(instance, properties.parentName, parent.name);
    SetText(instance, properties.parent, shownName);
    SetText(instance, properties.parentId, parent.id);
    SetUnsigned(instance, properties.parentType, parent.type & 0xFFFFu);
}

// How the agent's two status flags are published.
struct VlanStatusView
{
    std::uint16_t statusInfo;   // 3 enabled, 4 disabled
    std::uint16_t deviceStatus; // 0 not present, 1 operating, 2 not operating
    unsigned resourceId;        // common resource string of the device status
};

inline VlanStatusView MapVlanStatus(bool enabled, bool secondFlag)
{
    if (!enabled)
        return {4, 0, 2023};
    return secondFlag ? VlanStatusView{3, 1, 2024} : VlanStatusView{3, 2, 2025};
}

// The text of a device status's resource, looked up once per process for
// the three statuses (an enumeration shows one per VLAN).
inline const wchar_t* DeviceStatusText(unsigned resourceId)
{
    static const auto texts = []
    {
        std::array<CVynString, 3> loaded;
        for (unsigned i = 0; i < loaded.size(); ++i)
            loaded[i].LoadCommonResString(2023 + i);
        return loaded;
    }();
    if (resourceId >= 2023 && resourceId < 2023 + texts.size())
        return static_cast<const wchar_t*>(texts[resourceId - 2023]);
    thread_local CVynString other;
    other.LoadCommonResString(resourceId);
    return static_cast<const wchar_t*>(other);
}

inline void PutVlanStatus(CWomClassObject& instance, const VlanStatusView& status)
{
    SetUint16(instance, L"StatusInfo", status.statusInfo);
    SetUint16(instance, L"DeviceStatus", status.deviceStatus);
    SetText(instance, L"DeviceStatusString", DeviceStatusText(status.resourceId));
}

inline void PutVlanStatus(CWomClassObject& instance, const VlanProperties& properties,
                          const VlanStatusView& status)
{
    SetUnsigned(instance, properties.statusInfo, status.statusInfo);
    SetUnsigned(instance, properties.deviceStatus, status.deviceStatus);
    SetText(instance, properties.deviceStatusString, DeviceStatusText(status.resourceId));
}

// The adapter class of a parent record's type: 0 physical, 1 a team, else other.
inline EthernetInstanceType MapParentType(std::uint32_t type)
{
    switch (type)
    {
    case 0:
        return EthernetPhysical;
    case 1:
        return EthernetLogical;
    default:
        return EthernetOther;
    }
}

// The adapter class an adapter path names, found as a case-sensitive
// substring anywhere in the text (key values included).
inline EthernetInstanceType InstanceTypeFromPathText(const wchar_t* pathText)
{
    const std::wstring text = pathText != nullptr ? pathText : L"";
    if (text.find(L"Ruva_PhysicalEthernetAdapter") != std::wstring::npos)
        return EthernetPhysical;
    if (text.find(L"Ruva_LogicalEthernetAdapter") != std::wstring::npos)
        return EthernetLogical;
    return EthernetOther;
}

// Ruva_Device802dot1QVLANServiceImplementation: the adapter and its service.
inline void PutServiceImplementationRefs(CWomClassObject& instance, CWomContext* context,
                                         const wchar_t* parentId, EthernetInstanceType type)
{
    CComBSTR antecedent;
    CRuva_EthernetAdapterMgrHelper::MakePathFromAdapterId(context, parentId, antecedent, type);
    SetText(instance, L"Antecedent", static_cast<const wchar_t*>(antecedent));
    CComBSTR dependent;
    CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(
        context->IsUsingMicrosoftShortKeys(), parentId, dependent);
    SetText(instance, L"Dependent", static_cast<const wchar_t*>(dependent));
}

// Ruva_VLANFor: the VLAN and its parent's service.
inline void PutVlanForRefs(CWomClassObject& instance, CWomContext* context, const wchar_t* parentId,
                           const wchar_t* vlanKey)
{
    CComBSTR antecedent;
    CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(context->IsUsingMicrosoftShortKeys(), vlanKey,
                                                             antecedent);
    SetText(instance, L"Antecedent", static_cast<const wchar_t*>(antecedent));
    CComBSTR dependent;
    CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(
        context->IsUsingMicrosoftShortKeys(), parentId, dependent);
    SetText(instance, L"Dependent", static_cast<const wchar_t*>(dependent));
}

// The path of a VLAN key, as the VLAN's methods and the service return it.
inline CComBSTR VlanPath(CWomContext* context, const wchar_t* vlanKey)
{
    CComBSTR path;
    CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(context->IsUsingMicrosoftShortKeys(), vlanKey,
                                                             path);
    return path;
}

} // namespace vlanprov
