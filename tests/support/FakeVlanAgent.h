#pragma once
// A scripted VLAN agent for tests: an in-memory inventory of parents, VLANs
// and settings that every slot reads and changes, failures scripted per
// operation (and per key), and a log of every call with its arguments.
#include <agent/VynVlanAgentIntf.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vyntest
{

struct FakeParent
{
    std::wstring id;
    std::wstring name;
    std::uint32_t type = 0; // 0 physical, 1 team
    bool supportsVlans = true;
};

struct FakeVlan
{
    std::wstring key;
    std::wstring parentId;
    std::uint32_t number = 0;
    std::wstring name;
    std::wstring caption;
    std::wstring description;
    bool enabled = true;
    bool secondFlag = true;
    std::vector<std::shared_ptr<VYN_SETTING>> settings; // agent order
};

// A copy of a value record as the agent received it.
struct FakeValue
{
    int valueType = 0; // GetValueType(): 1 string, 2 integer, 5 multi-string
    std::int32_t intValue = 0;
    std::vector<std::wstring> values; // string value(s)
    std::vector<std::wstring> displayValues;
};

struct FakeCall
{
    std::string op;                    // "GetVlanInfo", ...
    std::wstring subject;              // the VLAN or parent key the call is about ("" for none)
    std::vector<std::wstring> args;    // further arguments as text, in interface order
    std::optional<std::uint32_t> user; // the client-set id, when the slot takes client ids
    std::optional<FakeValue> value;    // SetSetting / ValidateSettingModification (nullopt: a null record)
};

// A setting of a kind the provider does not know (a type code outside 0 to 5).
struct FakeUnknownKindSetting : VYN_SETTING
{
    int typeCode = 6;
    VYN_SETTING_TYPE GetSettingType() const override { return typeCode; }
};

class FakeVlanAgent : public CVynVlanAgentIntf
{
public:
    // The agent's error codes.
    static constexpr std::uint32_t kErrNotFound = 0xE0000002u;
    static constexpr std::uint32_t kErrScripted = 0xE00000FFu;
    static constexpr std::uint32_t kErrInvalid = 0xE0000057u;

    FakeVlanAgent() = default;
    ~FakeVlanAgent() override = default;

    // Inventory. Order of insertion is the agent's order.
    FakeParent& AddParent(std::wstring id, std::wstring name, std::uint32_t type = 0,
                          bool supportsVlans = true);
    FakeVlan& AddVlan(std::wstring key, std::wstring parentId, std::uint32_t number, std::wstring name);
    // Takes the record; GetSetting/EnumerateSettings hand out copies. Matched by caption.
    void AddSetting(const std::wstring& vlanKey, VYN_SETTING* setting);
    FakeVlan* FindVlan(const std::wstring& key);
    FakeParent* FindParent(const std::wstring& id);
    VYN_SETTING* FindSetting(const std::wstring& vlanKey, const std::wstring& caption);

    // Script: the operation fails with code (for calls about subject only,
    // when given), the next `times` calls or always (-1).
    void Fail(std::string op, std::uint32_t code = kErrScripted, std::wstring subject = L"", int times = -1);
    // The warnings every validation answers with.
    std::vector<WarningMessageObj> warnings;
    // When set, CreateVlan answers success with this key and changes nothing.
    std::optional<std::wstring> createVlanKey;
    // When set, CreateVlans answers success with these keys and changes nothing.
    std::optional<std::vector<std::wstring>> createVlansKeys;
    // RemoveVlan removes the VLAN and then answers this code (e.g. 0x8FFF1050).
    std::uint32_t removeVlanAnswer = 0;

    // The log.
    std::vector<FakeCall> Calls() const;
    std::vector<std::string> CallNames() const;
    size_t CountCalls(const std::string& op) const;
    void ClearCalls();
    // Back to an empty inventory, no scripts, no calls.
    void Reset();

    // A deep copy of a setting record of any kind.
    static VYN_SETTING* Clone(const VYN_SETTING& setting);

    // The interface.
    CResult EnumerateSettings(const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings,
                              VYN_CLIENT_IDS& ids) override;
    CResult GetSetting(const CVynString& vlanKey, const CVynString& settingName, VYN_SETTING*& setting,
                       VYN_CLIENT_IDS& ids) override;
    CResult SetSetting(const CVynString& vlanKey, const CVynString& settingName, VYN_SETTING_VAL* value,
                       VYN_CLIENT_IDS& ids) override;
    CResult SetSettingToDefault(const CVynString& vlanKey, const CVynString& settingName,
                                VYN_CLIENT_IDS& ids) override;
    CResult Reserved4() override;
    CResult Reserved6() override;
    CResult EnumerateVlans(const CVynString& parentKey, CVynPointerArray<CVynString*>& vlanKeys) override;
    CResult EnumerateVlanSupportingParents(CVynPointerArray<VYN_VLAN_PARENT_INFO*>& parents,
                                           VYN_CLIENT_IDS& ids) override;
    CResult DoesParentSupportVlans(const CVynString& parentKey, bool& supports, VYN_CLIENT_IDS& ids) override;
    CResult CreateVlan(const CVynString& vlanName, std::uint32_t vlanNumber, const CVynString& parentKey,
                       CVynString& newKey, VYN_CLIENT_IDS& ids) override;
    CResult CreateVlans(const CVynString& vlanNumbers, const CVynString& parentKey,
                        std::vector<CVynString>& newKeys, VYN_CLIENT_IDS& ids) override;
    CResult ValidateCreateVLAN(const CVynString& vlanName, const CVynString& vlanNumbers,
                               const CVynString& parentKey, std::vector<WarningMessageObj>& warningsOut,
                               VYN_CLIENT_IDS& ids) override;
    CResult RemoveVlan(VYN_CLIENT_IDS& ids, const CVynString& vlanKey) override;
    CResult Reserved14() override;
    CResult SetVLANName(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, const CVynString& newName) override;
    CResult SetVLANId(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, std::uint32_t vlanNumber) override;
    CResult GetVlanParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey,
                          VYN_VLAN_PARENT_INFO& parent) override;
    CResult GetVlanInfo(const CVynString& vlanKey, VYN_VLAN_INFO& info) override;
    CResult GetVlanStatus(const CVynString& vlanKey, bool& enabled, bool& secondFlag,
                          VYN_CLIENT_IDS& ids) override;
    CResult ValidateSettingModification(const CVynString& vlanKey, const CVynString& settingName,
                                        VYN_SETTING_VAL* value, std::vector<WarningMessageObj>& warningsOut,
                                        VYN_CLIENT_IDS& ids) override;
    CResult ValidateUpdate(const CVynString& vlanKey, const CVynString& vlanName, std::uint32_t vlanNumber,
                           std::vector<WarningMessageObj>& warningsOut, VYN_CLIENT_IDS& ids) override;

private:
    struct Fault
    {
        std::string op;
        std::wstring subject;
        std::uint32_t code;
        int times;
    };
    // Logs the call; the scripted failure for it, if any (0 = none).
    std::uint32_t Enter(FakeCall call);
    FakeVlan* FindVlanLocked(const std::wstring& key);
    FakeParent* FindParentLocked(const std::wstring& id);
    VYN_SETTING* FindSettingLocked(const std::wstring& vlanKey, const std::wstring& caption);
    std::wstring NewKey(const std::wstring& parentId, std::uint32_t number) const;

    mutable std::recursive_mutex m_lock;
    std::vector<FakeParent> m_parents;
    std::vector<FakeVlan> m_vlans;
    std::vector<Fault> m_faults;
    std::vector<FakeCall> m_calls;
};

// Result helpers.
inline CResult FakeOk()
{
    CResult r;
    r.ulErrCode = 0;
    r.ulSysCode = 0;
    return r;
}
inline CResult FakeError(std::uint32_t code)
{
    CResult r;
    r.ulErrCode = code;
    r.ulSysCode = 0;
    return r;
}

// Setting records with their common fields filled, for tests to adjust.
VYN_SETTING_ENUM* MakeEnumSetting(const std::wstring& caption, std::int32_t current, std::vector<int> values,
                                  std::vector<CVynString> texts);
VYN_SETTING_INT* MakeIntSetting(const std::wstring& caption, std::int32_t current, std::int32_t minValue,
                                std::int32_t maxValue, std::int32_t step = 1);
VYN_SETTING_STR* MakeStringSetting(const std::wstring& caption, const std::wstring& current);
VYN_SETTING_MULTI_SEL* MakeMultiSelSetting(const std::wstring& caption, std::int32_t current,
                                           std::vector<int> values, std::vector<CVynString> texts);
VYN_SETTING_SLIDER* MakeSliderSetting(const std::wstring& caption, std::int32_t current,
                                      std::vector<int> values);
VYN_SETTING_MULTI_STR* MakeMultiStringSetting(const std::wstring& caption, std::vector<CVynString> current);

} // namespace vyntest
