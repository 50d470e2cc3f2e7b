#pragma once
// The VLAN agent's interface, as the provider calls it. The agent module
// implements it; the provider only declares and calls it.
#include <agent/VynAgentTypes.h>
#include <agent/VynSettingRecords.h>
#include <agent/VynVlanRecords.h>
#include <host/WarningMessageObj.h>
#include <platform/vynexport.h>

#include <functional>
#include <vector>

class VYN_EXPORT CVynNetworkAgentIntf
{
public:
    CVynNetworkAgentIntf() = default;
    CVynNetworkAgentIntf(const CVynNetworkAgentIntf&) = default;
    CVynNetworkAgentIntf& operator=(const CVynNetworkAgentIntf&) = default;

    virtual CResult EnumerateSettings(const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings,
                                      VYN_CLIENT_IDS& ids) = 0;
    virtual CResult GetSetting(const CVynString& vlanKey, const CVynString& settingName,
                               VYN_SETTING*& setting, VYN_CLIENT_IDS& ids) = 0;
    virtual CResult SetSetting(const CVynString& vlanKey, const CVynString& settingName,
                               VYN_SETTING_VAL* value, VYN_CLIENT_IDS& ids) = 0;
    virtual CResult SetSettingToDefault(const CVynString& vlanKey, const CVynString& settingName,
                                        VYN_CLIENT_IDS& ids) = 0;
    virtual CResult Reserved4() { return CResult{}; } // not called

protected:
    ~CVynNetworkAgentIntf() = default;
};

class VYN_EXPORT CVynVlanAgentIntf : public CVynNetworkAgentIntf
{
public:
    CVynVlanAgentIntf() = default;
    CVynVlanAgentIntf(const CVynVlanAgentIntf&) = default;
    CVynVlanAgentIntf& operator=(const CVynVlanAgentIntf&) = default;
    virtual ~CVynVlanAgentIntf() {}

    virtual CResult Reserved6() { return CResult{}; } // not called
    virtual CResult EnumerateVlans(const CVynString& parentKey, CVynPointerArray<CVynString*>& vlanKeys) = 0;
    virtual CResult EnumerateVlanSupportingParents(CVynPointerArray<VYN_VLAN_PARENT_INFO*>& parents,
                                                   VYN_CLIENT_IDS& ids) = 0;
    virtual CResult DoesParentSupportVlans(const CVynString& parentKey, bool& supports,
                                           VYN_CLIENT_IDS& ids) = 0;
    virtual CResult CreateVlan(const CVynString& vlanName, std::uint32_t vlanNumber,
                               const CVynString& parentKey, CVynString& newKey, VYN_CLIENT_IDS& ids) = 0;
    virtual CResult CreateVlans(const CVynString& vlanNumbers, const CVynString& parentKey,
                                std::vector<CVynString>& newKeys, VYN_CLIENT_IDS& ids) = 0;
    virtual CResult ValidateCreateVLAN(const CVynString& vlanName, const CVynString& vlanNumbers,
                                       const CVynString& parentKey, std::vector<WarningMessageObj>& warnings,
                                       VYN_CLIENT_IDS& ids) = 0;
    virtual CResult RemoveVlan(VYN_CLIENT_IDS& ids, const CVynString& vlanKey) = 0;
    virtual CResult Reserved14() { return CResult{}; } // not called
    virtual CResult SetVLANName(VYN_CLIENT_IDS& ids, const CVynString& vlanKey,
                                const CVynString& newName) = 0;
    virtual CResult SetVLANId(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, std::uint32_t vlanNumber) = 0;
    virtual CResult GetVlanParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey,
                                  VYN_VLAN_PARENT_INFO& parent) = 0;
    virtual CResult GetVlanInfo(const CVynString& vlanKey, VYN_VLAN_INFO& info) = 0;
    virtual CResult GetVlanStatus(const CVynString& vlanKey, bool& enabled, bool& secondFlag,
                                  VYN_CLIENT_IDS& ids) = 0;
    virtual CResult ValidateSettingModification(const CVynString& vlanKey, const CVynString& settingName,
                                                VYN_SETTING_VAL* value,
                                                std::vector<WarningMessageObj>& warnings,
                                                VYN_CLIENT_IDS& ids) = 0;
    virtual CResult ValidateUpdate(const CVynString& vlanKey, const CVynString& vlanName,
                                   std::uint32_t vlanNumber, std::vector<WarningMessageObj>& warnings,
                                   VYN_CLIENT_IDS& ids) = 0;

    // EnumerateSettings keeping only the settings whose GetSettingType() is
    // settingType, in the same order, with the same result. A setting class
    // lists one kind; an agent overrides this to build no record of another.
    virtual CResult EnumerateSettingsOfType(const CVynString& vlanKey, VYN_SETTING_TYPE settingType,
                                            CVynPointerArray<VYN_SETTING*>& settings, VYN_CLIENT_IDS& ids)
    {
        CVynPointerArray<VYN_SETTING*> all;
        const CResult result = EnumerateSettings(vlanKey, all, ids);
        for (VYN_SETTING*& setting : all)
        {
            if (setting != nullptr && setting->GetSettingType() == settingType)
            {
                settings.push_back(setting);
                setting = nullptr; // the caller's list owns it now
            }
        }
        return result;
    }

    // GetVlanInfo, then GetVlanParent, of one VLAN, each answering into its
    // result; an agent overrides this to read the VLAN once.
    virtual void GetVlanInfoAndParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, VYN_VLAN_INFO& info,
                                      CResult& infoResult, VYN_VLAN_PARENT_INFO& parent,
                                      CResult& parentResult)
    {
        infoResult = GetVlanInfo(vlanKey, info);
        parentResult = GetVlanParent(ids, vlanKey, parent);
    }

    // Calls visit(setting) for each setting EnumerateSettingsOfType lists, in
    // its order, when it answers 0; answers what it answers. A record lives
    // for its visit only: an agent may fill the same one again for the next.
    virtual CResult VisitSettingsOfType(const CVynString& vlanKey, VYN_SETTING_TYPE settingType,
                                        const std::function<void(const VYN_SETTING&)>& visit,
                                        VYN_CLIENT_IDS& ids)
    {
        CVynPointerArray<VYN_SETTING*> settings;
        const CResult result = EnumerateSettingsOfType(vlanKey, settingType, settings, ids);
        if (result.ulErrCode == 0)
            for (VYN_SETTING* setting : settings)
                if (setting != nullptr)
                    visit(*setting);
        return result;
    }
};

// The agent module's export "GetVlanAgent".
using PFN_GetVlanAgent = CVynVlanAgentIntf* (*)();

// The status RemoveVlan answers when removal succeeded and changed the
// parent's state as well (its last VLAN went; the parent is untagged again).
constexpr std::uint32_t VYN_VLAN_STATUS_PARENT_UNTAGGED = 0x8FFF1050u;
