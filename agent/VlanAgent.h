#pragma once
// The VLAN agent: CVynVlanAgentIntf over a backend, with the rules applied
// here once for every backend. Reads take the backend's snapshot; changes run
// their checks inside IVlanBackend::Update, against the latest inventory under
// the backend's lock, so a check and its change cannot be split by another
// process. Every operation answers a CResult with the agent's codes
// (include/agent/VynAgentErrors.h); nothing throws out of it.
#include "VlanBackend.h"

#include <agent/VynVlanAgentIntf.h>

#include <memory>
#include <optional>

namespace vlancore
{

class CVynVlanAgent final : public CVynVlanAgentIntf
{
public:
    explicit CVynVlanAgent(std::unique_ptr<IVlanBackend> backend);
    ~CVynVlanAgent() override;
    CVynVlanAgent(const CVynVlanAgent&) = delete;
    CVynVlanAgent& operator=(const CVynVlanAgent&) = delete;

    IVlanBackend& Backend() { return *m_backend; }

    CResult EnumerateSettings(const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings,
                              VYN_CLIENT_IDS& ids) override;
    CResult GetSetting(const CVynString& vlanKey, const CVynString& settingName, VYN_SETTING*& setting,
                       VYN_CLIENT_IDS& ids) override;
    CResult SetSetting(const CVynString& vlanKey, const CVynString& settingName, VYN_SETTING_VAL* value,
                       VYN_CLIENT_IDS& ids) override;
    CResult SetSettingToDefault(const CVynString& vlanKey, const CVynString& settingName,
                                VYN_CLIENT_IDS& ids) override;

    CResult EnumerateVlans(const CVynString& parentKey, CVynPointerArray<CVynString*>& vlanKeys) override;
    CResult EnumerateVlanSupportingParents(CVynPointerArray<VYN_VLAN_PARENT_INFO*>& parents,
                                           VYN_CLIENT_IDS& ids) override;
    CResult DoesParentSupportVlans(const CVynString& parentKey, bool& supports, VYN_CLIENT_IDS& ids) override;
    CResult CreateVlan(const CVynString& vlanName, std::uint32_t vlanNumber, const CVynString& parentKey,
                       CVynString& newKey, VYN_CLIENT_IDS& ids) override;
    CResult CreateVlans(const CVynString& vlanNumbers, const CVynString& parentKey,
                        std::vector<CVynString>& newKeys, VYN_CLIENT_IDS& ids) override;
    CResult ValidateCreateVLAN(const CVynString& vlanName, const CVynString& vlanNumbers,
                               const CVynString& parentKey, std::vector<WarningMessageObj>& warnings,
                               VYN_CLIENT_IDS& ids) override;
    CResult RemoveVlan(VYN_CLIENT_IDS& ids, const CVynString& vlanKey) override;
    CResult SetVLANName(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, const CVynString& newName) override;
    CResult SetVLANId(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, std::uint32_t vlanNumber) override;
    CResult GetVlanParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey,
                          VYN_VLAN_PARENT_INFO& parent) override;
    CResult GetVlanInfo(const CVynString& vlanKey, VYN_VLAN_INFO& info) override;
    void GetVlanInfoAndParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, VYN_VLAN_INFO& info,
                              CResult& infoResult, VYN_VLAN_PARENT_INFO& parent,
                              CResult& parentResult) override;
    CResult GetVlanStatus(const CVynString& vlanKey, bool& enabled, bool& secondFlag,
                          VYN_CLIENT_IDS& ids) override;
    CResult ValidateSettingModification(const CVynString& vlanKey, const CVynString& settingName,
                                        VYN_SETTING_VAL* value, std::vector<WarningMessageObj>& warnings,
                                        VYN_CLIENT_IDS& ids) override;
    CResult ValidateUpdate(const CVynString& vlanKey, const CVynString& vlanName, std::uint32_t vlanNumber,
                           std::vector<WarningMessageObj>& warnings, VYN_CLIENT_IDS& ids) override;
    CResult EnumerateSettingsOfType(const CVynString& vlanKey, VYN_SETTING_TYPE settingType,
                                    CVynPointerArray<VYN_SETTING*>& settings, VYN_CLIENT_IDS& ids) override;
    // The records are this thread's, filled again for each VLAN.
    CResult VisitSettingsOfType(const CVynString& vlanKey, VYN_SETTING_TYPE settingType,
                                const std::function<void(const VYN_SETTING&)>& visit,
                                VYN_CLIENT_IDS& ids) override;

private:
    // The current inventory and the VLAN with this key in it.
    CResult SnapshotVlan(const CVynString& vlanKey, std::shared_ptr<const Inventory>& inventory,
                         const Vlan*& vlan);
    // The VLAN's setting records, of one kind when `kind` is given: each
    // made by place(def, current), which answers the record it put there.
    CResult ListSettings(const CVynString& vlanKey, std::optional<VYN_SETTING_TYPE> kind,
                         const std::function<void(SettingDefRef, const SettingValue&)>& place);
    // A new number or a new name for one VLAN, checked as an update.
    CResult ChangeNumberOrName(const wchar_t* operation, const CVynString& vlanKey,
                               std::optional<std::uint32_t> number, std::optional<std::wstring> name);

    std::unique_ptr<IVlanBackend> m_backend;
    BackendLimits m_limits;
};

} // namespace vlancore
