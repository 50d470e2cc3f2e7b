#include "AvoSettingHelpers.h"

#include <Common/VynDebug.h>

#include <iterator>

namespace avoprov
{

bool ReadInteger(CWomClassObject* object, const wchar_t* name, std::int32_t& value)
{
    long long read = 0;
    bool isNull = true;
    if (FAILED(object->GetPropertySint64(name, &read, &isNull, nullptr)) || isNull)
        return false;
    value = static_cast<std::int32_t>(read); // modular: the low 32 bits
    return true;
}

bool ReadText(CWomClassObject* object, const wchar_t* name, CVynString& text)
{
    CComBSTR read;
    bool isNull = true;
    if (FAILED(object->GetProperty(name, read, &isNull, nullptr)) || isNull)
        return false;
    text = static_cast<const wchar_t*>(read.m_str != nullptr ? read.m_str : L"");
    return true;
}

bool ReadTextList(CWomClassObject* object, const wchar_t* name, std::vector<CVynString>& texts)
{
    std::vector<CComBSTR> read;
    bool isNull = true;
    if (FAILED(object->GetProperty(name, read, &isNull, nullptr)) || isNull)
        return false;
    texts.clear();
    for (const CComBSTR& element : read)
    {
        if (element.m_str != nullptr && element.Length() != 0)
            texts.emplace_back(static_cast<const wchar_t*>(element.m_str));
    }
    return true;
}

HRESULT ReadOutcome(bool failed)
{
    if (!failed)
        return S_OK;
    g_Debug.Print(L"ERROR:  Detected multiple changed fields - unable to continue.");
    return WBEM_E_FAILED;
}

CAvoIntegerRead::CAvoIntegerRead(CWomClassObject* object, VYN_SETTING_VAL_INT& record,
                                 const std::int32_t* currentValue)
    : m_record(record), m_current(currentValue), m_newValue(currentValue != nullptr ? *currentValue : 0)
{
    for (const wchar_t* name : {L"CurrentValue", L"RegistryValue"})
    {
        if (!ReadInteger(object, name, m_newValue))
            continue;
        m_noneFound = false;
        if (m_current == nullptr || m_newValue == *m_current)
            continue;
        // Two properties that both change the value must agree.
        if (m_changes > 0 && m_newValue != m_record.value)
            m_conflict = true;
        m_record.value = m_newValue;
        ++m_changes;
    }
}

bool CAvoIntegerRead::ReadDisplayValue(CWomClassObject* object, CVynString& text)
{
    if (!ReadText(object, L"DisplayValue", text))
        return false;
    m_noneFound = false;
    return true;
}

void CAvoIntegerRead::DisplayChanged(VYN_SETTING* current, const CVynString& text)
{
    m_record.displayValue = text;
    current->OnDisplayValueChanged(&m_record);
    ++m_changes;
}

HRESULT CAvoIntegerRead::Finish(const CVynString* displayText)
{
    const HRESULT result = ReadOutcome(m_conflict || m_noneFound);
    if (m_changes == 0)
    {
        m_record.value = m_newValue;
        if (displayText != nullptr)
            m_record.displayValue = *displayText;
    }
    return result;
}

void PutIntegerValue(CWomClassObject* instance, std::int32_t currentValue)
{
    instance->SetPropertySint64(L"CurrentValue", static_cast<long long>(currentValue));
    instance->SetPropertySint64(L"RegistryValue", static_cast<long long>(currentValue));
}

namespace
{

// The decimal text of a number in place (a VLAN number's is longer than a
// short text's room, so a new one would be allocated for each VLAN).
void AssignDecimal(CVynString& out, int value)
{
    wchar_t digits[12];
    wchar_t* first = std::end(digits);
    long long rest = value;
    const bool negative = rest < 0;
    if (negative)
        rest = -rest;
    do
        *--first = static_cast<wchar_t>(L'0' + rest % 10);
    while ((rest /= 10) != 0);
    if (negative)
        *--first = L'-';
    out.assign(first, std::end(digits));
}

} // namespace

void FetchVlanFacts(CVynVlanAgentIntf* agent, CWomContext* context, const CVynString& vlanKey,
                    VlanFacts& facts)
{
    // Emptied, not replaced: what the agent leaves unset reads as in a fresh
    // record, and the texts keep their storage.
    for (CVynString* text :
         {&facts.info.caption, &facts.info.description, &facts.info.parentId, &facts.info.parentName,
          &facts.info.vlanName, &facts.parent.id, &facts.parent.name})
        text->clear();
    facts.haveInfo = agent->GetVlanInfo(vlanKey, facts.info).ulErrCode == 0;
    if (facts.haveInfo)
        AssignDecimal(facts.vlanId, static_cast<int>(facts.info.vlanNumber));
    VYN_CLIENT_IDS ids = vlanprov::MakeClientIds(context);
    facts.haveParent = agent->GetVlanParent(ids, vlanKey, facts.parent).ulErrCode == 0;
}

void PutCommonProperties(CWomClassObject& instance, const CVynString& vlanKey, const VlanFacts& facts,
                         const VYN_SETTING& setting)
{
    // The number is nobody's when the agent failed: left unset, with the name.
    if (facts.haveInfo)
    {
        instance.SetProperty(L"VLANID", static_cast<const wchar_t*>(facts.vlanId));
        instance.SetProperty(L"VLANName", static_cast<const wchar_t*>(facts.info.vlanName));
    }
    if (facts.haveParent)
        instance.SetProperty(L"ParentName", static_cast<const wchar_t*>(facts.parent.name));
    instance.SetProperty(L"ParentType", L"Vlan");
    instance.SetProperty(L"ParentId", static_cast<const wchar_t*>(vlanKey));
    instance.SetProperty(L"Caption", static_cast<const wchar_t*>(setting.caption));
    instance.SetProperty(L"RegistryKeyword", static_cast<const wchar_t*>(setting.registryKeyword));
    // Name is the VLAN's caption, not the setting's: the record's, empty when
    // the agent could not fill it.
    instance.SetProperty(L"Name", static_cast<const wchar_t*>(facts.info.caption));
    instance.SetProperty(L"Description", static_cast<const wchar_t*>(setting.description));
    instance.SetProperty(L"DisplayName", static_cast<const wchar_t*>(setting.displayName));
    instance.SetPropertyUint32(L"ExposeLevel", setting.exposeLevel);
    instance.SetPropertyBool(L"Writable", setting.writable != 0);
    instance.SetProperty(L"MiniHelp", static_cast<const wchar_t*>(setting.miniHelp));
    if (setting.grouped != 0)
        instance.SetPropertyUint16(L"GroupId", setting.groupId);
    instance.SetPropertyBool(L"Grouped", setting.grouped != 0);
    instance.SetPropertyUint64(L"DetailId", setting.detailId);
}

} // namespace avoprov
