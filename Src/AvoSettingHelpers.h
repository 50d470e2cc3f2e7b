#pragma once
// What the six setting managers and the VLAN-to-setting association share
// besides the root: walking every VLAN's settings, reading a new value from a
// class object, turning setting records into instance properties.
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace avoprov
{

// Which settings of a VLAN a caller lists: every one, or those of one type
// code (the agent then builds no record of another kind).
struct SettingsWanted
{
    const SettingKind* kind = nullptr; // null: every setting

    static SettingsWanted Every() { return {}; }
    // Those a class shows: its kind's, or every one for a class of no kind.
    static SettingsWanted OfClass(const wchar_t* className) { return {FindSettingKindOfClass(className)}; }
};

// EnumerateSettings, or EnumerateSettingsOfType for one kind.
inline CResult ListSettings(CVynVlanAgentIntf* agent, CWomContext* context, const CVynString& vlanKey,
                            SettingsWanted wanted, CVynPointerArray<VYN_SETTING*>& settings)
{
    VYN_CLIENT_IDS ids = vlanprov::MakeClientIds(context);
    if (wanted.kind == nullptr)
        return agent->EnumerateSettings(vlanKey, settings, ids);
    return agent->EnumerateSettingsOfType(vlanKey, wanted.kind->typeCode, settings, ids);
}

// Calls visit(vlanKey, settings) for every VLAN of the machine, in the
// agent's order, with the settings `wanted`. A failed EnumerateVlans is
// traced with failLine and thrown naming the caller's position; for a VLAN
// whose settings cannot be read, settingsFailed(vlanKey, result) decides (it
// may throw).
template <class Visit, class SettingsFailed>
void ForEachVlanSettings(CVynVlanAgentIntf* agent, CWomContext* context, SettingsWanted wanted,
                         const wchar_t* failLine, const char* source, Visit visit,
                         SettingsFailed settingsFailed, vlanprov::Site site = {})
{
    CVynPointerArray<CVynString*> vlanKeys;
    const CResult result = agent->EnumerateVlans(CVynString(), vlanKeys);
    vlanprov::ThrowIfAgentFailed(context, result, {L"VynVlanAgent::EnumerateVlans", failLine}, source, site);
    for (const CVynString* key : vlanKeys)
    {
        if (key == nullptr)
            continue;
        CVynPointerArray<VYN_SETTING*> settings;
        const CResult listed = ListSettings(agent, context, *key, wanted, settings);
        if (listed.ulErrCode != 0)
            settingsFailed(*key, listed);
        else
            visit(*key, settings);
    }
}

// Calls visit(vlanKey, setting) for every setting of the kind of every VLAN
// of the machine, in the agent's order, as ForEachVlanSettings does; a
// setting lives for its visit only (the agent may fill its record again).
template <class Visit, class SettingsFailed>
void ForEachVlanSetting(CVynVlanAgentIntf* agent, CWomContext* context, const SettingKind& kind,
                        const wchar_t* failLine, const char* source, Visit visit,
                        SettingsFailed settingsFailed, vlanprov::Site site = {})
{
    CVynPointerArray<CVynString*> vlanKeys;
    const CResult result = agent->EnumerateVlans(CVynString(), vlanKeys);
    vlanprov::ThrowIfAgentFailed(context, result, {L"VynVlanAgent::EnumerateVlans", failLine}, source, site);
    const CVynString* key = nullptr;
    const std::function<void(const VYN_SETTING&)> each = [&](const VYN_SETTING& setting)
    { visit(*key, setting); };
    for (const CVynString* vlanKey : vlanKeys)
    {
        if ((key = vlanKey) == nullptr)
            continue;
        VYN_CLIENT_IDS ids = vlanprov::MakeClientIds(context);
        const CResult listed = agent->VisitSettingsOfType(*key, kind.typeCode, each, ids);
        if (listed.ulErrCode != 0)
            settingsFailed(*key, listed);
    }
}

// The settings `wanted` of one VLAN; a failure is thrown as the agent's
// EnumerateSettings, naming the caller's position.
inline void EnumerateSettingsOrThrow(CVynVlanAgentIntf* agent, CWomContext* context,
                                     const CVynString& vlanKey, SettingsWanted wanted,
                                     CVynPointerArray<VYN_SETTING*>& settings, const char* source,
                                     vlanprov::Site site = {})
{
    const CResult result = ListSettings(agent, context, vlanKey, wanted, settings);
    vlanprov::ThrowIfAgentFailed(context, result, {L"VynVlanAgent::EnumerateSettings"}, source, site);
}

// One setting of a VLAN, owned by the caller; null when the agent gives none.
inline std::unique_ptr<VYN_SETTING> FetchSetting(CVynVlanAgentIntf* agent, CWomContext* context,
                                                 const CVynString& vlanKey, const CVynString& caption,
                                                 CResult& result)
{
    VYN_SETTING* found = nullptr;
    VYN_CLIENT_IDS ids = vlanprov::MakeClientIds(context);
    result = agent->GetSetting(vlanKey, caption, found, ids);
    return std::unique_ptr<VYN_SETTING>(found);
}

// The current record as its concrete kind; null when there is none or it is
// of another kind (a record is never read as a kind it is not).
template <class T> T* AsKind(VYN_SETTING* setting)
{
    return setting != nullptr && setting->GetSettingType() == T::kType ? static_cast<T*>(setting) : nullptr;
}
template <class T> const T* AsKind(const VYN_SETTING& setting)
{
    return setting.GetSettingType() == T::kType ? static_cast<const T*>(&setting) : nullptr;
}

// An exact comparison of two texts.
inline bool SameText(const CVynString& a, const CVynString& b)
{
    return std::wstring_view(a) == std::wstring_view(b);
}

// Property readers: true when the getter succeeded and the value is not null.
bool ReadInteger(CWomClassObject* object, const wchar_t* name, std::int32_t& value); // low 32 bits
bool ReadText(CWomClassObject* object, const wchar_t* name, CVynString& text);
// Only the elements that are neither null nor empty, in order.
bool ReadTextList(CWomClassObject* object, const wchar_t* name, std::vector<CVynString>& texts);

// The outcome of a value read: traces a failed one and gives WBEM_E_FAILED.
HRESULT ReadOutcome(bool failed);

// The integer read of the enumerated, integer, slider and multi-selection
// managers. Construction reads CurrentValue and RegistryValue; a kind's
// display step runs between construction and Finish.
class CAvoIntegerRead
{
public:
    CAvoIntegerRead(CWomClassObject* object, VYN_SETTING_VAL_INT& record, const std::int32_t* currentValue);

    // Reads "DisplayValue" into text; true (and something was found) when given.
    bool ReadDisplayValue(CWomClassObject* object, CVynString& text);
    // A changed display text: stored in the record, told to the current record.
    void DisplayChanged(VYN_SETTING* current, const CVynString& text);
    void CountChange() { ++m_changes; }
    std::int32_t NewValue() const { return m_newValue; }

    // Without a change the record takes the last value read and, when given,
    // the display text. Returns 0 or WBEM_E_FAILED.
    HRESULT Finish(const CVynString* displayText);

private:
    VYN_SETTING_VAL_INT& m_record;
    const std::int32_t* m_current;
    std::int32_t m_newValue;
    int m_changes = 0;
    bool m_conflict = false;
    bool m_noneFound = true;
};

// Hands a finished value record to the caller, who owns it from then on.
template <class T> HRESULT HandOut(std::unique_ptr<T> record, VYN_SETTING_VAL** value, HRESULT result)
{
    if (value != nullptr)
        *value = record.release();
    return result;
}

// What the agent says about a VLAN that all its settings' instances show,
// fetched once per VLAN; haveInfo/haveParent false when it could not say.
struct VlanFacts
{
    VYN_VLAN_INFO info;
    bool haveInfo = false;
    CVynString vlanId; // info.vlanNumber as VLANID shows it, when haveInfo
    VYN_VLAN_PARENT_INFO parent;
    bool haveParent = false;
};
// Fills `facts` for the VLAN as a fresh record would be filled, in the
// storage its texts have: an enumeration uses one for all its VLANs.
void FetchVlanFacts(CVynVlanAgentIntf* agent, CWomContext* context, const CVynString& vlanKey,
                    VlanFacts& facts);

// An array value of the texts.
CVynWmiValue TextArray(const std::vector<CVynString>& texts);

// Fills the instances of one setting class for one request: the class's
// property handles are found once, and the arrays a setting's choices give
// are built once per setting and shared by its instances.
class SettingWriter
{
public:
    // kindNames: the kind's own properties, in the order of the kind's indexes.
    SettingWriter(const CWomClassObject& classObject, std::span<const wchar_t* const> kindNames);

    // The properties every setting instance carries, from the VLAN's records
    // and the setting.
    void PutCommon(CWomClassObject& instance, const CVynString& vlanKey, const VlanFacts& facts,
                   const VYN_SETTING& setting) const;
    // The kind's property kindNames[index].
    const CWomPropertyHandle& Kind(size_t index) const { return m_kind[index]; }
    // CurrentValue and RegistryValue of the integer kinds (the same number),
    // at these kind indexes.
    void PutIntegerValue(CWomClassObject& instance, size_t current, size_t registry,
                         std::int32_t value) const;
    // The array property kindNames[index] from a setting's choices.
    void PutIntegers(CWomClassObject& instance, size_t index, const std::vector<int>& values);
    void PutTexts(CWomClassObject& instance, size_t index, const std::vector<CVynString>& texts);

private:
    // Values put before, with what they were made from.
    template <class Source> struct Kept
    {
        size_t index;
        Source source;
        CVynWmiValue value;
    };
    template <class Source, class Make>
    void PutKept(std::vector<Kept<Source>>& kept, CWomClassObject& instance, size_t index,
                 const Source& source, Make&& make);

    enum Common
    {
        kVlanId,
        kVlanName,
        kParentName,
        kParentType,
        kParentId,
        kCaption,
        kRegistryKeyword,
        kName,
        kDescription,
        kDisplayName,
        kExposeLevel,
        kWritable,
        kMiniHelp,
        kGroupId,
        kGrouped,
        kDetailId,
        kCommonCount
    };
    CWomPropertyHandle m_common[kCommonCount];
    std::vector<CWomPropertyHandle> m_kind;
    std::vector<Kept<std::vector<int>>> m_integers;
    std::vector<Kept<std::vector<CVynString>>> m_texts;
};

} // namespace avoprov
