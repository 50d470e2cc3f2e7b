#pragma once
// What the six setting managers share besides the root: reading a new value
// from a class object, turning setting records into instance properties.
// No agent calls here.
#include "AvoSettingMgr.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace avoprov
{

// The current record as its concrete kind; null when there is none or it is
// of another kind (a record is never read as a kind it is not).
template <class T> T* AsKind(VYN_SETTING* setting, int typeCode)
{
    return setting != nullptr && setting->GetSettingType() == typeCode ? static_cast<T*>(setting) : nullptr;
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

// CurrentValue and RegistryValue of the integer kinds: the same number.
void PutIntegerValue(CWomClassObject* instance, std::int32_t currentValue);

// The properties every setting instance carries, from the VLAN's records and
// the setting; info or parent null when the agent could not say.
void PutCommonProperties(CWomClassObject& instance, const CVynString& vlanKey, const VYN_VLAN_INFO* info,
                         const VYN_VLAN_PARENT_INFO* parent, const VYN_SETTING& setting);

} // namespace avoprov
