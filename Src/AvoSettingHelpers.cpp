/*
 * Carries values between class objects, the agent and setting records for the setting managers.
 * For reading, CAvoIntegerRead counts changes against the current value while it is constructed,
 * lets the manager add a display step, and decides the outcome in Finish, which must therefore
 * come last. For writing, FetchVlanFacts gathers one VLAN's facts, PutCommon copies them with the
 * setting's shared fields, and the managers add their own properties through handles that
 * SettingWriter looked up at construction. PutKept remembers arrays from one instance to the next.
 */
#include "AvoSettingHelpers.h"

#include <Common/VynDebug.h>

#include <algorithm>
#include <iterator>

namespace avoprov
{

// On failure or a null property, value keeps what it held; CAvoIntegerRead relies on this when one
// of its two properties is absent.
bool ReadInteger(CWomClassObject* object, const wchar_t* name, std::int32_t& value)
{
    long long read = 0;
    bool isNull = true;
    if (FAILED(object->GetPropertySint64(name, &read, &isNull, nullptr)) || isNull)
        return false;
    // For example, 4294967298 becomes 2 without an error.
    value = static_cast<std::int32_t>(read); // modular: the low 32 bits
    return true;
}

bool ReadText(CWomClassObject* object, const wchar_t* name, CVynString& text)
{
    CComBSTR read;
    bool isNull = true;
    if (FAILED(object->GetProperty(name, read, &isNull, nullptr)) || isNull)
        return false;
    // A null BSTR is a valid empty string, so it reads as empty text and still counts as given.
    text = static_cast<const wchar_t*>(read.m_str != nullptr ? read.m_str : L"");
    return true;
}

bool ReadTextList(CWomClassObject* object, const wchar_t* name, std::vector<CVynString>& texts)
{
    std::vector<CComBSTR> read;
    bool isNull = true;
    if (FAILED(object->GetProperty(name, read, &isNull, nullptr)) || isNull)
        return false;
    // Emptied only after a successful read, so a failed one leaves the caller's list alone; an
    // array of nothing but empty elements gives true and no texts.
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
    // With a current value of 5, reading 7 and then 5 is one change and the record keeps 7, while
    // 7 and then 9 is a conflict that Finish reports as a failure. Without a current value nothing
    // here counts as a change, and the last number read wins.
    for (const wchar_t* name : {L"CurrentValue", L"RegistryValue"})
    {
        if (!ReadInteger(object, name, m_newValue))
            continue;
        // Set before the comparison, so that a property repeating the current value still counts
        // as found.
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
    // The text must be in the record before the current record is handed it.
    m_record.displayValue = text;
    current->OnDisplayValueChanged(&m_record);
    ++m_changes;
}

HRESULT CAvoIntegerRead::Finish(const CVynString* displayText)
{
    // Fails on conflicting numbers, and also when no property read gave a value.
    const HRESULT result = ReadOutcome(m_conflict || m_noneFound);
    // A counted change has already put its value or text in the record, and m_newValue may by now
    // hold the unchanged one of the two numbers, so it must not overwrite the record then.
    if (m_changes == 0)
    {
        m_record.value = m_newValue;
        if (displayText != nullptr)
            m_record.displayValue = *displayText;
    }
    return result;
}

namespace
{

// The decimal text of a number in place (a VLAN number's is longer than a
// short text's room, so a new one would be allocated for each VLAN).
void AssignDecimal(CVynString& out, int value)
{
    // Room for the longest result, -2147483648, which takes 11 characters.
    wchar_t digits[12];
    wchar_t* first = std::end(digits);
    // Wider than int, because -2147483648 has no positive int counterpart.
    long long rest = value;
    const bool negative = rest < 0;
    if (negative)
        rest = -rest;
    // Digits are written from the end backwards, and the loop runs at least once so that 0 gives a
    // digit.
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
    VYN_CLIENT_IDS ids = vlanprov::MakeClientIds(context);
    CResult infoResult, parentResult;
    agent->GetVlanInfoAndParent(ids, vlanKey, facts.info, infoResult, facts.parent, parentResult);
    // The two results are judged apart, so a VLAN can have its info without its parent. vlanId is
    // not emptied above and may still hold the previous VLAN's number, so it counts only while
    // haveInfo is true.
    facts.haveInfo = infoResult.ulErrCode == 0;
    if (facts.haveInfo)
        AssignDecimal(facts.vlanId, static_cast<int>(facts.info.vlanNumber));
    facts.haveParent = parentResult.ulErrCode == 0;
}

namespace
{

// In the order of SettingWriter's Common enum, which indexes the handles; the assertion in the
// constructor checks the count but not the order.
constexpr const wchar_t* kCommonNames[] = {
    L"VLANID",          L"VLANName", L"ParentName",  L"ParentType",  L"ParentId",    L"Caption",
    L"RegistryKeyword", L"Name",     L"Description", L"DisplayName", L"ExposeLevel", L"Writable",
    L"MiniHelp",        L"GroupId",  L"Grouped",     L"DetailId",
};

CWomPropertyHandle HandleOf(const CWomClassObject& classObject, const wchar_t* name)
{
    CWomPropertyHandle handle;
    classObject.GetPropertyHandle(name, handle);
    return handle;
}

// Overloaded for numbers and texts so that PutKept can compare either kind of source.
bool Same(int a, int b)
{
    return a == b;
}

bool Same(const CVynString& a, const CVynString& b)
{
    return SameText(a, b);
}

} // namespace

SettingWriter::SettingWriter(const CWomClassObject& classObject, std::span<const wchar_t* const> kindNames)
{
    static_assert(std::size(kCommonNames) == kCommonCount);
    for (size_t i = 0; i < kCommonCount; ++i)
        m_common[i] = HandleOf(classObject, kCommonNames[i]);
    m_kind.reserve(kindNames.size());
    for (const wchar_t* name : kindNames)
        m_kind.push_back(HandleOf(classObject, name));
}

void SettingWriter::PutCommon(CWomClassObject& instance, const CVynString& vlanKey, const VlanFacts& facts,
                              const VYN_SETTING& setting) const
{
    // The number is nobody's when the agent failed: left unset, with the name.
    if (facts.haveInfo)
    {
        instance.SetProperty(m_common[kVlanId], facts.vlanId);
        instance.SetProperty(m_common[kVlanName], facts.info.vlanName);
    }
    if (facts.haveParent)
        instance.SetProperty(m_common[kParentName], facts.parent.name);
    instance.SetProperty(m_common[kParentType], L"Vlan");
    instance.SetProperty(m_common[kParentId], vlanKey);
    instance.SetProperty(m_common[kCaption], setting.caption);
    instance.SetProperty(m_common[kRegistryKeyword], setting.registryKeyword);
    // Name is the VLAN's caption, not the setting's: the record's, empty when
    // the agent could not fill it.
    instance.SetProperty(m_common[kName], facts.info.caption);
    instance.SetProperty(m_common[kDescription], setting.description);
    instance.SetProperty(m_common[kDisplayName], setting.displayName);
    instance.SetPropertyUint64(m_common[kExposeLevel], setting.exposeLevel);
    instance.SetPropertyBool(m_common[kWritable], setting.writable != 0);
    instance.SetProperty(m_common[kMiniHelp], setting.miniHelp);
    if (setting.grouped != 0)
        instance.SetPropertyUint64(m_common[kGroupId], setting.groupId);
    // Written for ungrouped settings too, while GroupId is not set for them.
    instance.SetPropertyBool(m_common[kGrouped], setting.grouped != 0);
    instance.SetPropertyUint64(m_common[kDetailId], setting.detailId);
}

void SettingWriter::PutIntegerValue(CWomClassObject& instance, size_t current, size_t registry,
                                    std::int32_t value) const
{
    instance.SetPropertySint64(m_kind[current], value);
    instance.SetPropertySint64(m_kind[registry], value);
}

template <class Source, class Make>
void SettingWriter::PutKept(std::vector<Kept<Source>>& kept, CWomClassObject& instance, size_t index,
                            const Source& source, Make&& make)
{
    // A kept value is reused only for the same property and an equal source in the same order; one
    // made from 1, 2 does not serve 2, 1.
    for (const Kept<Source>& entry : kept)
        if (entry.index == index && entry.source.size() == source.size() &&
            std::equal(source.begin(), source.end(), entry.source.begin(),
                       [](const auto& a, const auto& b) { return Same(a, b); }))
        {
            instance.PutValue(m_kind[index], entry.value);
            return;
        }
    if (FAILED(instance.PutValue(m_kind[index], make())))
        return;
    // Kept as the instance holds it (checked and converted), for the next one.
    constexpr size_t kMaxKept = 64; // settings of a class
    const CVynWmiValue* put = instance.GetValue(m_kind[index]);
    // Once 64 entries are kept none is replaced; further arrays are still put, but built anew each
    // time, which bounds the search above.
    if (put != nullptr && kept.size() < kMaxKept)
        kept.push_back({index, source, *put});
}

void SettingWriter::PutIntegers(CWomClassObject& instance, size_t index, const std::vector<int>& values)
{
    // The lambda runs only when no kept value fits, so a repeated list that was kept costs no new
    // array.
    PutKept(m_integers, instance, index, values,
            [&]
            {
                CVynWmiValue::Array array;
                array.reserve(values.size());
                for (int v : values)
                    array.push_back(CVynWmiValue::FromInt(v));
                return CVynWmiValue::FromArray(std::move(array));
            });
}

void SettingWriter::PutTexts(CWomClassObject& instance, size_t index, const std::vector<CVynString>& texts)
{
    PutKept(m_texts, instance, index, texts, [&] { return TextArray(texts); });
}

CVynWmiValue TextArray(const std::vector<CVynString>& texts)
{
    CVynWmiValue::Array array;
    array.reserve(texts.size());
    for (const CVynString& text : texts)
        array.push_back(CVynWmiValue::FromString(text));
    return CVynWmiValue::FromArray(std::move(array));
}

} // namespace avoprov
