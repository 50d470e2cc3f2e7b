/*
 * Publishes the agent's VLAN settings as CIM instances and carries changes back, for whichever
 * kind a derived manager stands for. Get, query and enumeration fetch records, drop those of
 * another kind, look up the VLAN's facts and end in SendInstance, where the derived class fills in
 * its own properties. Updates and ValidateAndSetSetting run the other way: they fetch the current
 * setting, have the derived GetDataFromCimObject read a new value against it, and pass that value
 * to the agent. Between calls the manager keeps only the agent pointer.
 */
#include "AvoSettingHelpers.h"
#include "AvoSettingMgr.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>
#include <platform/vyncrt.h>

#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using vlanprov::KeyText;
using vlanprov::MakeClientIds;
using vlanprov::ThrowAgentFailure;
using vlanprov::ThrowIfAgentFailed;
using vlanprov::ThrowNotFound;
using vlanprov::ThrowWithStatus;

namespace
{

constexpr char kSource[] = "Src\\AvoSettingMgrRoot";
// The longest path that passes is 4999 characters; one of 5000 comes out empty.
constexpr size_t kSettingPathLimit = 5000; // wide characters, terminator included
constexpr vlanprov::RestrictionLines kQueryLines{L"Bad WQL - sending everything",
                                                 L"Must have ParentId for query to work type", nullptr};

// A wstring_view must not be built from a null pointer, so MakeSettingPath passes its arguments
// through here first.
const wchar_t* OrEmpty(const wchar_t* text)
{
    return text != nullptr ? text : L"";
}

// A property of an updated instance as text; absent or null is empty.
CVynString PropertyText(CWomClassObject* instance, const wchar_t* name)
{
    CComBSTR value;
    instance->GetProperty(name, value, nullptr, nullptr);
    return CVynString(static_cast<const wchar_t*>(value.m_str));
}

// The setting a method's path names: its VLAN key and caption.
struct SettingKeys
{
    CVynString vlanKey;
    CVynString caption;
};

SettingKeys KeysOfPath(CVynWmiAutoParsedObjectPath* path)
{
    CAvoSettingMgrRoot::GetParentTypeFromSettingPath(path); // not used further
    // Both members have the same type, so the order must stay that of SettingKeys: swapped keys
    // would still compile and address the wrong setting.
    return {CVynString(CAvoSettingMgrRoot::GetParentIdFromSettingPath(path)),
            CVynString(CAvoSettingMgrRoot::GetCaptionFromSettingPath(path))};
}

// Whether ValidateAndSetSetting applies a value after validating it.
bool ShouldApply(std::int32_t setValuesOnNoError, const std::vector<WarningMessageObj>& messages)
{
    // 0 means validate only. With one message that is not an error, 1 gives false and 2 gives
    // true; with no messages both give true, and an error message stops both. Other non-zero
    // values act like 1.
    if (setValuesOnNoError == 0)
        return false;
    if (setValuesOnNoError != 2)
        return messages.empty();
    for (const WarningMessageObj& message : messages)
    {
        if (message.messageType == VYN_MESSAGE_ERROR)
            return false;
    }
    return true;
}

} // namespace

// Borrows the agent: nothing here frees it, so it must outlive the manager.
CAvoSettingMgrRoot::CAvoSettingMgrRoot(CVynVlanAgentIntf* agent) : m_agent(agent)
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::CAvoSettingMgrRoot");
}

CAvoSettingMgrRoot::~CAvoSettingMgrRoot()
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::~CAvoSettingMgrRoot");
}

// Walks the VLANs in one of two ways, chosen by whether SettingsWanted::OfClass finds a kind for
// the class name. Without one, each VLAN's settings arrive as an array and go through
// SendSettingsOfThisClass; with one, they arrive singly and are sent from the callback. VLANs that
// fail show up only in the debug output, and the result is still S_OK.
HRESULT CAvoSettingMgrRoot::CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CAvoSettingMgrRoot::CreateInstanceEnumAsync");
    CWomClassObject classObject = vlanprov::LoadClass(context, GetClassName());
    avoprov::SettingWriter writer(classObject, KindProperties());

    avoprov::VlanFacts facts; // one for all VLANs
    constexpr const wchar_t* kFailLine =
        L"CAvoSettingMgrRoot::CreateInstanceEnumAsync: CVynVlanAgent->EnumerateVlans (with Empty ParentKey) "
        L"Ret "
        L"FAIL!";
    // A VLAN whose settings cannot be read contributes nothing.
    const auto failed = [](const CVynString& vlanKey, const CResult&)
    { g_Debug.Print(L"EnumerateSettings failed for %s", static_cast<const wchar_t*>(vlanKey)); };
    const avoprov::SettingsWanted wanted = avoprov::SettingsWanted::OfClass(GetClassName());
    if (wanted.kind == nullptr)
    {
        avoprov::ForEachVlanSettings(
            m_agent, context, wanted, kFailLine, kSource,
            [&](const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings)
            { SendSettingsOfThisClass(context, classObject, writer, vlanKey, settings, facts, sink); },
            failed);
        return S_OK;
    }
    // The records are the agent's, filled again for each VLAN.
    const CVynString* factsOf = nullptr;
    // factsOf holds the address of the key whose facts were fetched last, and exchange returns the
    // previous one. For three matching settings of one VLAN the first sees another address and
    // fetches; the other two see their own and reuse facts. This needs each VLAN's key to be a
    // distinct object that stays put during the walk.
    avoprov::ForEachVlanSetting(
        m_agent, context, *wanted.kind, kFailLine, kSource,
        [&](const CVynString& vlanKey, const VYN_SETTING& setting)
        {
            // Has to come before the exchange, so that a VLAN without a setting of this kind costs
            // no facts lookup.
            if (setting.GetSettingType() != wanted.kind->typeCode)
                return;
            // Asked once per VLAN, when it has a setting of this class.
            if (std::exchange(factsOf, &vlanKey) != &vlanKey)
                avoprov::FetchVlanFacts(m_agent, context, vlanKey, facts);
            SendInstance(context, &classObject, writer, vlanKey, facts, setting, sink);
        },
        failed);
    return S_OK;
}

HRESULT CAvoSettingMgrRoot::GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                           CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::GetObjectAsync");
    // ParentType must be present, but its value is not compared with anything; ParentId and
    // Caption alone select the setting.
    const wchar_t* parentType = KeyText(path->GetKeyRef(L"ParentType", false));
    const wchar_t* parentId = KeyText(path->GetKeyRef(L"ParentId", false));
    const wchar_t* caption = KeyText(path->GetKeyRef(L"Caption", false));
    if (parentType == nullptr || parentId == nullptr || caption == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    CWomClassObject classObject = vlanprov::LoadClass(context, GetClassName());

    const CVynString vlanKey(parentId);
    CResult result;
    std::unique_ptr<VYN_SETTING> setting =
        avoprov::FetchSetting(m_agent, context, vlanKey, CVynString(caption), result);
    // A null record counts as a failure even with error code 0, because the code below
    // dereferences it.
    if (result.ulErrCode != 0 || setting == nullptr)
        ThrowAgentFailure(context, result, L"VynVlanAgent::GetSetting", kSource);
    // A caption that names a setting of another kind.
    if (!IsSettingOfThisClass(setting.get()))
        ThrowNotFound(context, L"", kSource);
    avoprov::VlanFacts facts;
    avoprov::FetchVlanFacts(m_agent, context, vlanKey, facts);
    avoprov::SettingWriter writer(classObject, KindProperties());
    return SendInstance(context, &classObject, writer, vlanKey, facts, *setting, sink);
}

HRESULT CAvoSettingMgrRoot::ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                                           CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::ExecQueryAsync");
    // Every class answers a ParentId restriction with "=" for that VLAN
    // alone, else with the enumeration; the host filters the rest.
    const __structWomWqlOpVal* restriction = vlanprov::RestrictionToServe(query, L"ParentId", kQueryLines);
    if (restriction == nullptr)
        return CreateInstanceEnumAsync(context, sink);

    const CVynString vlanKey(static_cast<const wchar_t*>(restriction->m_value.m_str));
    CWomClassObject classObject = vlanprov::LoadClass(context, GetClassName());
    g_Debug.Print(L"Calling EnumerateSettings For strVlankey %s", static_cast<const wchar_t*>(vlanKey));

    CVynPointerArray<VYN_SETTING*> settings;
    // Unlike the enumeration, which logs an unreadable VLAN and goes on, a failure for the one
    // VLAN asked for ends the query.
    avoprov::EnumerateSettingsOrThrow(m_agent, context, vlanKey,
                                      avoprov::SettingsWanted::OfClass(GetClassName()), settings, kSource);
    avoprov::VlanFacts facts;
    avoprov::SettingWriter writer(classObject, KindProperties());
    SendSettingsOfThisClass(context, classObject, writer, vlanKey, settings, facts, sink);
    g_Debug.Print(L"Exited CAvoSettingMgrRoot::ExecQueryAsync");
    return S_OK;
}

// Shared by the query and the enumeration's array route. facts may come in still filled for
// another VLAN: the fetched flag starts false on each call, so the first matching setting has them
// fetched anew before they are used.
void CAvoSettingMgrRoot::SendSettingsOfThisClass(CWomContext* context, CWomClassObject& classObject,
                                                 avoprov::SettingWriter& writer, const CVynString& vlanKey,
                                                 CVynPointerArray<VYN_SETTING*>& settings,
                                                 avoprov::VlanFacts& facts, CComPtr<IWbemObjectSink>& sink)
{
    // The VLAN's number, name and parent are the same for all its settings:
    // asked once, when the VLAN has a setting of this class.
    bool fetched = false;
    for (VYN_SETTING* setting : settings)
    {
        if (!IsSettingOfThisClass(setting))
            continue;
        // exchange returns the old flag, false for the first match and true afterwards: ten
        // settings with three of this kind make one fetch.
        if (!std::exchange(fetched, true))
            avoprov::FetchVlanFacts(m_agent, context, vlanKey, facts);
        SendInstance(context, &classObject, writer, vlanKey, facts, *setting, sink);
    }
}

// Last step of get, query and enumeration alike. It checks nothing itself: facts must already
// belong to vlanKey, and setting must be of this manager's kind.
HRESULT CAvoSettingMgrRoot::SendInstance(CWomContext* context, CWomClassObject* classObject,
                                         avoprov::SettingWriter& writer, const CVynString& vlanKey,
                                         const avoprov::VlanFacts& facts, const VYN_SETTING& setting,
                                         CComPtr<IWbemObjectSink>& sink)
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::SendInstance");
    CWomClassObject instance(context);
    classObject->SpawnInstanceFromClass(instance);

    // What the agent cannot say about the VLAN stays unset.
    writer.PutCommon(instance, vlanKey, facts, setting);
    PutDataIntoCimObject(instance, setting, writer);
    // Hands the instance to the client's sink, so all properties have to be set before it.
    instance.Indicate(sink);
    return S_OK;
}

// Takes the setting's keys from the instance, leaves path untouched and sends nothing to sink. The
// current setting is fetched, its kind checked and the new value read against it before SetSetting
// makes the only change, so an earlier throw leaves the setting as it was.
HRESULT CAvoSettingMgrRoot::UpdateInstanceAsync(CWomClassObject* instance, CWomContext* context,
                                                CComBSTR& path, CComPtr<IWbemObjectSink> sink)
{
    PropertyText(instance, L"ParentType"); // not used further
    const CVynString vlanKey = PropertyText(instance, L"ParentId");
    const CVynString caption = PropertyText(instance, L"Caption");

    CResult result;
    std::unique_ptr<VYN_SETTING> current = avoprov::FetchSetting(m_agent, context, vlanKey, caption, result);
    ThrowIfAgentFailed(context, result, {L"VynVlanAgent::GetSetting"}, kSource);
    // A null record without an agent error is let through: GetDataFromCimObject accepts a null
    // current and then has nothing to compare the new value with.
    if (current != nullptr && !IsSettingOfThisClass(current.get()))
        ThrowNotFound(context, L"", kSource);

    VYN_SETTING_VAL* read = nullptr;
    const HRESULT readResult = GetDataFromCimObject(instance, &read, current.get());
    // Taken over before the result is looked at: a record is handed out on failure too, and this
    // frees it on the throw below as well as on return.
    std::unique_ptr<VYN_SETTING_VAL> value(read);
    if (FAILED(readResult))
    {
        CComBSTR text(L"No single new value for setting ");
        text.Append(caption);
        std::vector<CComBSTR> arguments;
        throw CWomProviderException(context, readResult, text, WBEM_E_INVALID_PARAMETER, kSource, __LINE__,
                                    CVynString(), arguments);
    }

    g_Debug.Print(L"Calling SetSetting");
    g_Debug.Print(L"%s", static_cast<const wchar_t*>(caption));
    g_Debug.Print(L"%s", static_cast<const wchar_t*>(vlanKey));
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    result = m_agent->SetSetting(vlanKey, caption, value.get(), ids);
    ThrowIfAgentFailed(context, result, {L"VynVlanAgent::SetSetting"}, kSource);
    return S_OK;
}

HRESULT CAvoSettingMgrRoot::ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                            CWomContext* context, CWomClassObject* inParams,
                                            CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CAvoSettingMgrRoot::ExecMethodAsync");
    if (vlanprov::EqualsNoCase(methodName, L"SetDefault"))
        return SetDefault(path, methodName, context, inParams, outParams, sink);
    if (vlanprov::EqualsNoCase(methodName, L"ValidateAndSetSetting"))
        return ValidateAndSetSetting(path, methodName, context, inParams, outParams, sink);
    // Names are matched without regard to case; one that is neither of the two reaches no agent
    // call.
    return WBEM_E_METHOD_NOT_IMPLEMENTED;
}

HRESULT CAvoSettingMgrRoot::SetDefault(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                       CWomContext* context, CWomClassObject* inParams,
                                       CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::SetDefault");
    const SettingKeys keys = KeysOfPath(path);
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult result = m_agent->SetSettingToDefault(keys.vlanKey, keys.caption, ids);
    ThrowIfAgentFailed(
        context, result,
        {L"VynVlanAgent::SetSettingToDefault", L"SetToDefault() - call to SetSettingToDefault() failed."},
        kSource);
    // Reached only when the agent reported no failure. If writing the value fails, the caller gets
    // that error although the setting has already been reset.
    const HRESULT hr = outParams->SetPropertyUint32(L"ReturnValue", 0);
    if (FAILED(hr))
        g_Debug.Print(L"SetToDefault() - failed to set the return value.");
    return hr;
}

// Validates a new value and applies it if SetValuesOnNoError permits. The order matters: the
// current setting is needed to read the value, the validation messages decide through ShouldApply
// whether SetSetting runs, and the out-parameters come last. A failed fetch or validation returns
// S_OK with neither out-parameter set; a setting of the wrong kind, an unreadable value or a
// failed SetSetting throws.
HRESULT CAvoSettingMgrRoot::ValidateAndSetSetting(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                                  CWomContext* context, CWomClassObject* inParams,
                                                  CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CAvoSettingMgrRoot::ValidateAndSetSetting");
    const SettingKeys keys = KeysOfPath(path);

    CResult result;
    std::unique_ptr<VYN_SETTING> current =
        avoprov::FetchSetting(m_agent, context, keys.vlanKey, keys.caption, result);
    if (result.ulErrCode != 0)
    {
        g_Debug.Print(L"ValidateSettingEx() - call to GetSetting() failed");
        return S_OK;
    }
    if (current != nullptr && !IsSettingOfThisClass(current.get()))
        ThrowNotFound(context, L"", kSource);

    VYN_SETTING_VAL* read = nullptr;
    const HRESULT readResult = GetDataFromCimObject(inParams, &read, current.get());
    std::unique_ptr<VYN_SETTING_VAL> value(read);
    if (FAILED(readResult))
    {
        g_Debug.Print(L"GetDataFromCimObject failed");
        ThrowWithStatus(context, vlanprov::kCodeReadFailure, L"CAvoSettingMgrRoot::ValidateAndSetSetting",
                        readResult, kSource);
    }

    long long setValues = 0;
    bool isNull = true;
    // Missing, null or unreadable counts as 0, so a caller that leaves the parameter out gets
    // validation without any change.
    if (FAILED(inParams->GetPropertySint64(L"SetValuesOnNoError", &setValues, &isNull, nullptr)) || isNull)
        setValues = 0;

    std::vector<WarningMessageObj> messages;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    // The messages serve twice: ShouldApply judges by them, and the caller gets them back as
    // WarningMessages.
    result = m_agent->ValidateSettingModification(keys.vlanKey, keys.caption, value.get(), messages, ids);
    if (result.ulErrCode != 0)
    {
        g_Debug.Print(L"ValidateAndSetSetting() - call to ValidateSettingModification() failed.");
        return S_OK;
    }

    if (ShouldApply(static_cast<std::int32_t>(setValues), messages))
    {
        ids = MakeClientIds(context);
        result = m_agent->SetSetting(keys.vlanKey, keys.caption, value.get(), ids);
        // A value that was not applied is not reported as done.
        ThrowIfAgentFailed(context, result, {L"VynVlanAgent::SetSetting"}, kSource);
    }

    HRESULT hr = outParams->SetProperty(L"WarningMessages", messages);
    if (FAILED(hr))
        ThrowWithStatus(context, vlanprov::kCodeValidationFailure,
                        L"CAvoSettingMgrRoot::ValidateAndSetSetting", hr, kSource);
    // 0 does not say that the value was set: with SetValuesOnNoError 1 and one warning nothing is
    // applied, yet ReturnValue is 0.
    hr = outParams->SetPropertyUint32(L"ReturnValue", 0);
    if (FAILED(hr))
        g_Debug.Print(L"ValidateSettingModificationEx() - failed to set the return value.");
    return hr;
}

// Null arguments count as empty. Class C, key k, caption a"b and type t give
// C.Caption="a\"b",ParentId="k",ParentType="t".
void CAvoSettingMgrRoot::MakeSettingPath(const wchar_t* className, const wchar_t* vlanKey,
                                         const wchar_t* caption, const wchar_t* parentType, CComBSTR& path)
{
    // Key values are quoted with " and \ escaped, so any caption or key
    // names exactly its own setting. Put together piece by piece: the
    // association makes one path per setting of every VLAN.
    std::wstring text;
    // PutSettingPath takes the caption before the key, the reverse of this method's own
    // parameters; a mix-up would compile and swap the two values.
    PutSettingPath(text, OrEmpty(className), VynQuotePathValue(OrEmpty(caption)),
                   VynQuotePathValue(OrEmpty(vlanKey)), VynQuotePathValue(OrEmpty(parentType)));
    CComBSTR fresh(text.c_str());
    if (!(fresh == path))
        path = std::move(fresh);
}

// Escapes nothing, so values must come in quoted. No view may point into text, which the first
// assign overwrites.
void CAvoSettingMgrRoot::PutSettingPath(std::wstring& text, std::wstring_view className,
                                        std::wstring_view quotedCaption, std::wstring_view quotedKey,
                                        std::wstring_view quotedType)
{
    static constexpr std::wstring_view kCaption = L".Caption=";
    static constexpr std::wstring_view kParentId = L",ParentId=";
    static constexpr std::wstring_view kParentType = L",ParentType=";
    text.assign(className).append(kCaption).append(quotedCaption);
    text.append(kParentId).append(quotedKey).append(kParentType).append(quotedType);
    if (text.size() + 1 > kSettingPathLimit)
    {
        // The bounded formatter's overflow: reported to the runtime's
        // handler, and the path comes out empty.
        if (_invalid_parameter_handler handler = _get_invalid_parameter_handler())
            handler(L"buffer too small", L"CAvoSettingMgrRoot::MakeSettingPath", L"Src\\AvoSettingMgrRoot",
                    __LINE__, 0);
        // Empty rather than cut off, since a shortened path would be malformed. With no handler
        // installed the report is skipped and only this happens.
        text.clear();
    }
}

const wchar_t* CAvoSettingMgrRoot::GetParentIdFromSettingPath(CVynWmiAutoParsedObjectPath* path)
{
    return KeyText(path->GetKeyRef(L"ParentId", false));
}

const wchar_t* CAvoSettingMgrRoot::GetParentTypeFromSettingPath(CVynWmiAutoParsedObjectPath* path)
{
    return KeyText(path->GetKeyRef(L"ParentType", false));
}

const wchar_t* CAvoSettingMgrRoot::GetCaptionFromSettingPath(CVynWmiAutoParsedObjectPath* path)
{
    return KeyText(path->GetKeyRef(L"Caption", false));
}

const wchar_t* CAvoSettingMgrRoot::SettingClassName(int settingType)
{
    const avoprov::SettingKind* kind = avoprov::FindSettingKind(settingType);
    return kind != nullptr ? kind->className : nullptr;
}

// The kind record found for the code supplies the factory, so no derived class is named here. The
// caller owns the new manager, which in turn only borrows the agent.
std::unique_ptr<CAvoSettingMgrRoot> CAvoSettingMgrRoot::MakeSettingMgr(int settingType,
                                                                       CVynVlanAgentIntf* agent)
{
    const avoprov::SettingKind* kind = avoprov::FindSettingKind(settingType);
    return std::unique_ptr<CAvoSettingMgrRoot>(kind != nullptr ? kind->newManager(agent) : nullptr);
}
