/*
 * Serves VLAN instances to WMI clients from what the VLAN agent reports. Enumeration, query by
 * parent and get all end in SendInstance, which sets the keys and, for a full call, asks the agent
 * for the VLAN's data, its parent and its status. An update reads the VLAN as it stands, has the
 * whole change validated, then makes two agent writes and undoes the first if the second fails.
 * The validation methods hand a proposed change to the agent and return its warnings in the
 * out-parameters. What the methods share is the agent pointer; the instance data lives in records
 * kept per thread.
 */
#include "Ruva_VLANMgr.h"

#include "AvoSettingMgr.h"
#include "VlanInstanceBuilders.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>

#include <array>
#include <cwchar>
#include <memory>
#include <utility>

using namespace vlanprov;

namespace
{
constexpr char kSource[] = "Src\\Ruva_VLANMgr";
constexpr wchar_t kClassName[] = L"Ruva_VLAN";

// Hands the agent's warnings to the out-parameters; a failure to do so is the
// method's failure, named after the method.
void PublishWarnings(CWomContext* context, CWomClassObject* outParams,
                     const std::vector<WarningMessageObj>& warnings, const wchar_t* method)
{
    // A missing out-parameter object is turned into an HRESULT, so that it and a refused
    // SetProperty leave through the same throw.
    const HRESULT hr = outParams != nullptr ? outParams->SetProperty(L"WarningMessages", warnings)
                                            : WBEM_E_INVALID_PARAMETER;
    if (FAILED(hr))
        ThrowWithStatus(context, kCodeValidationFailure, method, hr, kSource);
}

// A property of an updated instance; a failed read ends the update.
template <class T>
void ReadUpdateProperty(CWomContext* context, CWomClassObject* instance, const wchar_t* name, T& value)
{
    // A null instance counts as a failed read, so UpdateInstanceAsync needs no null check of its
    // own. FAILED is true for negative codes, so a positive success code passes and the value
    // stays as GetProperty left it.
    const HRESULT hr =
        instance != nullptr ? instance->GetProperty(name, value, nullptr) : WBEM_E_INVALID_PARAMETER;
    if (FAILED(hr))
        ThrowWithStatus(context, kCodeReadFailure, L"CRuva_VLANMgr::UpdateInstanceAsync", hr, kSource);
}
} // namespace

// The pointer is kept as given, and the defaulted destructor does not free it: the agent has to
// outlive this manager.
CRuva_VLANMgr::CRuva_VLANMgr(CVynVlanAgentIntf* agent) : m_agent(agent) {}

CRuva_VLANMgr::~CRuva_VLANMgr() = default;

const wchar_t* CRuva_VLANMgr::GetClassName()
{
    return kClassName;
}

HRESULT CRuva_VLANMgr::CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_VLANMgr::CreateInstanceEnumAsync Entering");

    CVynPointerArray<CVynString*> vlanKeys;
    // The default key names no parent; ExecQueryAsync makes the same call with the parent key
    // taken from the query.
    const CResult result = m_agent->EnumerateVlans(CVynString(), vlanKeys);
    ThrowIfAgentFailed(context, result,
                       {L"VynVlanAgent::EnumerateVlans",
                        L"CRuva_VLANMgr::CreateInstanceEnumAsync CVynVlanAgent->EnumerateVlans (with Empty "
                        L"ParentKey) Returned FAIL!"},
                       kSource);

    CWomClassObject classObject = LoadClass(context, GetClassName());
    // Made once from the class and reused for each key, since every instance sent by the loop is
    // of that same class.
    const VlanProperties properties(classObject);
    for (CVynString* key : vlanKeys)
    {
        if (key == nullptr)
            continue;
        // One VLAN that cannot be built costs only its own instance.
        try
        {
            // Failure is seen here as an exception, not through the return value. For example, a
            // VLAN removed after EnumerateVlans makes the agent calls inside throw; the catch
            // traces its key, the loop goes on, and the enumeration still returns 0.
            SendInstance(classObject, properties, *key, context, sink);
        }
        catch (...)
        {
            g_Debug.Print(L"SendInstance failed for %s", static_cast<const wchar_t*>(*key));
        }
    }

    g_Debug.Print(L"CRuva_VLANMgr::CreateInstanceEnumAsync Exiting");
    return 0;
}

HRESULT CRuva_VLANMgr::GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                      CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_VLANMgr::GetObjectAsync Entering");
    CWomClassObject classObject(context);

    // The key is looked for before the class is loaded, so a path that names no VLAN is refused
    // without that work.
    const wchar_t* key = CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(path);
    if (key == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    classObject = LoadClass(context, GetClassName());
    g_Debug.Print(L"CRuva_VLANMgr::GetObjectAsync Calling SendInstance & Exiting");
    // SendInstance takes the key by non-const reference, so it needs a named object; a temporary
    // would not bind.
    CVynString vlanKey(key);
    return SendInstance(classObject, VlanProperties(classObject), vlanKey, context, sink);
}

HRESULT CRuva_VLANMgr::ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                                      CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::ExecQueryAsync");

    // A query that cannot be narrowed to one parent falls back to the full enumeration, whose
    // instances include the ones asked for. The same holds for the two tests below.
    if (query->IsTooComplex() || query->GetError() != 0)
    {
        g_Debug.Print(L"Bad WQL - sending everything");
        return CreateInstanceEnumAsync(context, sink);
    }
    // A condition on another property does not help: WHERE VLANNumber = 5 gives no ParentID
    // restriction, so every VLAN is enumerated.
    const __structWomWqlOpVal* restriction = query->GetAttributeRestriction(L"ParentID");
    if (restriction == nullptr)
    {
        g_Debug.Print(L"Must have ParentId for query to work type");
        return CreateInstanceEnumAsync(context, sink);
    }
    // The restriction may carry another operator. With ParentID <> "A" the value is the parent not
    // wanted, so it must not reach EnumerateVlans as the parent key.
    if (std::wcscmp(Text(restriction->m_operator), L"=") != 0)
        return CreateInstanceEnumAsync(context, sink);

    const CVynString parentKey(Text(restriction->m_value));
    CWomClassObject classObject = LoadClass(context, GetClassName());
    const VlanProperties properties(classObject);
    g_Debug.Print(L"Calling EnumerateVlans For strParentId %s", static_cast<const wchar_t*>(parentKey));

    CVynPointerArray<CVynString*> vlanKeys;
    const CResult result = m_agent->EnumerateVlans(parentKey, vlanKeys);
    ThrowIfAgentFailed(context, result, {L"VynVlanAgent::EnumerateVlans"}, kSource);

    // Unlike the enumeration, a VLAN that cannot be built ends the query.
    for (CVynString* key : vlanKeys)
    {
        // There is no catch here, so the exception passes to the caller; VLANs earlier in the list
        // have been indicated by then.
        if (key != nullptr)
            SendInstance(classObject, properties, *key, context, sink);
    }
    return 0;
}

// Works in a fixed order: spawn, keys, data, indicate. The data come from three agent calls, and a
// failure in one of them throws before the instance is indicated.
HRESULT CRuva_VLANMgr::SendInstance(CWomClassObject& classObject, const VlanProperties& properties,
                                    CVynString& vlanKey, CWomContext* context, CComPtr<IWbemObjectSink>& sink)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::SendInstance");
    HRESULT hr = 0;

    CWomClassObject instance(context);
    classObject.SpawnInstanceFromClass(instance);
    const DWORD filter = context->GetFilter();
    const int keysOnly = context->IsKeysOnlyCall();
    VYN_CLIENT_IDS ids = MakeClientIds(context);

    // The keys are set outside the test below because a keys-only call needs them as well.
    PutCimKeys(instance, properties, kClassName, vlanKey);

    if (!keysOnly)
    {
        g_Debug.Print(L"(!bKeysOnly)");
        g_Debug.Print(L" Non - Keys also");
        // A full call whose filter lacks this bit also gets an instance with nothing but its keys.
        if ((filter & VYN_WMI_FILTER_BASIC) != 0)
        {
            g_Debug.Print(L"VYN_WMI_FILTER_BASIC");

            // Records of this thread's, their texts emptied for each VLAN:
            // their storage serves one instance after another.
            thread_local VlanRecords records;
            // These names refer to the members of the thread's records, not to copies, so whatever
            // the agent fills in stays there until the next VLAN on this thread.
            auto& [info, parent] = records;
            // Without this, a text the agent leaves unset would still be that of the VLAN built
            // before on this thread. The parent record is cleared for the same reason.
            ClearRecord(info);
            CResult result = m_agent->GetVlanInfo(vlanKey, info);
            ThrowIfAgentFailed(context, result,
                               {L"VynVlanAgent::GetVlanInfo",
                                L"CRuva_VLANMgr::SendInstance CVynVlanAgent->GetVlanInfo Ret FAIL!"},
                               kSource);
            PutDataIntoCimObject(&instance, properties, info);

            ClearRecord(parent);
            result = m_agent->GetVlanParent(ids, vlanKey, parent);
            ThrowIfAgentFailed(context, result,
                               {L"VynVlanAgent::GetVlanParent",
                                L"CRuva_VLANMgr::SendInstance CVynVlanAgent->GetVlanParent Ret FAIL!"},
                               kSource);
            // A team's name is shown without its prefix; any other as it is.
            CVynString teamName;
            // Points at either parent.name or teamName. teamName is declared outside the branch so
            // that the pointer is still valid when PutVlanParent uses it.
            const CVynString* shownName = &parent.name;
            if (parent.type == 1)
            {
                teamName = parent.name;
                CComBSTR prefix;
                // A prefix that cannot be had is not fatal: teamName then keeps the full name, the
                // instance is still indicated, and this result becomes the return value unless a
                // later step throws.
                hr = instance.GetTeamPrefixValue(context, prefix);
                if (hr == 0)
                    teamName = RemoveTeamPrefix(teamName, Text(prefix));
                shownName = &teamName;
            }
            PutVlanParent(instance, properties, parent, *shownName);

            bool enabled = false;
            bool secondFlag = false;
            result = m_agent->GetVlanStatus(vlanKey, enabled, secondFlag, ids);
            ThrowIfAgentFailed(context, result, {L"VynVlanAgent::GetVlanStatus"}, kSource);
            PutVlanStatus(instance, properties, MapVlanStatus(enabled, secondFlag));
        }
    }

    g_Debug.Print(L"About to indicate");
    // Comes after the last step that can throw for want of data, so a client gets a complete
    // instance or none, never a half-filled one.
    instance.Indicate(sink);
    g_Debug.Print(L"CRuva_VLANMgr::SendInstance Exiting");
    // This is 0 unless the team prefix lookup above gave something else; agent failures do not
    // come back this way.
    return hr;
}

// The instance is dereferenced without a test, so callers must pass a real one. The result is 0
// whenever the call returns.
HRESULT CRuva_VLANMgr::PutDataIntoCimObject(CWomClassObject* instance, const VlanProperties& properties,
                                            const VYN_VLAN_INFO& info)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::PutDataIntoCimObject");
    PutVlanInfo(*instance, properties, info);
    return 0;
}

namespace
{
// The key of that name as the path writes it; null when the path names it
// not (a short path, or Class="value" with its one key unnamed).
KeyRef* NamedKey(CVynWmiAutoParsedObjectPath* path, const wchar_t* name)
{
    // The first match wins. WMI property names are not case-sensitive, so the comparison ignores
    // case; a key without a name is passed over rather than compared.
    for (size_t i = 0; i < path->GetKeyCount(); ++i)
    {
        KeyRef* key = path->GetKeyAt(i);
        if (key != nullptr && key->m_pName.m_str != nullptr && EqualsNoCase(key->m_pName.m_str, name))
            return key;
    }
    return nullptr;
}
} // namespace

HRESULT CRuva_VLANMgr::CheckPath(CVynWmiAutoParsedObjectPath* path, CWomContext* context)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::CheckPath");
    // With short keys in use, the path is accepted here without looking at its keys.
    if (context->IsUsingMicrosoftShortKeys() != 0)
        return 0;
    // A short path (no CreationClassName) names a VLAN as it does for get,
    // set and delete; a CreationClassName must name this class.
    KeyRef* creationKey = NamedKey(path, L"CreationClassName");
    if (creationKey == nullptr)
        return 0;
    // A key that is present but has no text is refused, unlike one that is absent. So
    // CreationClassName="ruva_vlan" passes, as case is ignored, while "Ruva_VLANFor" is not found.
    const wchar_t* creationClass = KeyText(creationKey);
    if (creationClass != nullptr && EqualsNoCase(creationClass, kClassName))
        return 0;
    // ThrowNotFound does not come back, which is why no return follows.
    ThrowNotFound(context, path->GetOriginalPath(), kSource);
}

// ---------------------------------------------------------------------------
// Changes.

HRESULT CRuva_VLANMgr::DeleteInstanceAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                           CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::DeleteInstanceAsync");
    const wchar_t* key = KeyText(path->GetKeyRef(L"Name", false));
    if (key == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult result = m_agent->RemoveVlan(ids, CVynString(key));
    const AgentFailure failure = {L"VynVlanAgent::RemoveVlan",
                                  L"CRuva_VLANMgr::DeleteInstanceAsync CVynVlanAgent->RemoveVlan Ret FAIL!"};
    // The VLAN is gone and the parent changed too: a status, not a failure.
    if (result.ulErrCode == VYN_VLAN_STATUS_PARENT_UNTAGGED)
    {
        g_Debug.Print(L"%s", failure.failureLine);
        context->SetStatus(sink, WBEM_STATUS_COMPLETE, static_cast<HRESULT>(VYN_VLAN_STATUS_PARENT_UNTAGGED),
                           nullptr);
        return 0;
    }
    ThrowIfAgentFailed(context, result, failure, kSource);
    return 0;
}

namespace
{
// The operation and trace line of a part's failed write.
AgentFailure PartFailure(bool number)
{
    // The operation named here must match the call WritePart makes for the same part; change the
    // two together.
    if (number)
        return {L"VynVlanAgent::SetVLANId",
                L"CRuva_VLANMgr::UpdateInstanceAsync CVynVlanAgent->SetVLANId Ret FAIL!"};
    return {L"VynVlanAgent::SetVLANName",
            L"CRuva_VLANMgr::UpdateInstanceAsync CVynVlanAgent->SetVLANName Ret FAIL!"};
}
} // namespace

HRESULT CRuva_VLANMgr::UpdateInstanceAsync(CWomClassObject* instance, CWomContext* context, CComBSTR& path,
                                           CComPtr<IWbemObjectSink> /*sink*/)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::UpdateInstanceAsync");

    CComBSTR key;
    ReadUpdateProperty(context, instance, L"Name", key);
    std::uint32_t vlanNumber = 0xFFFFFFFFu;
    // GetProperty takes the number through a pointer, and ReadUpdateProperty takes its value by
    // non-const reference, so the pointer itself has to be a named variable.
    std::uint32_t* numberOut = &vlanNumber;
    ReadUpdateProperty(context, instance, L"VLANNumber", numberOut);
    CComBSTR vlanName;
    ReadUpdateProperty(context, instance, L"VLANName", vlanName);

    VlanChange change;
    change.key = CVynString(Text(key));
    change.number = vlanNumber;
    change.name = CVynString(Text(vlanName));
    // Must come before any write, or PutBack would restore the new values. It also ends the update
    // early when the agent cannot read the VLAN.
    const VYN_VLAN_INFO before = ReadVlanBeforeChange(context, change.key);

    // The whole change is validated before the first write; the part the
    // validation refuses is written first, so that its refusal changes nothing.
    std::array<VlanPart, 2> order = {VlanPart::Number, VlanPart::Name};
    // A refusal does not end the update here; the refused write is left to fail and supply the
    // error. If the name is refused, the order becomes name, number, and SetVLANName fails with
    // nothing written yet. If the number or nothing is refused, number, name stands: an empty
    // optional never equals VlanPart::Name.
    if (RefusedPart(context, change) == VlanPart::Name)
        std::swap(order[0], order[1]);

    for (size_t i = 0; i < order.size(); ++i)
    {
        const CResult result = WritePart(context, order[i], change);
        if (result.ulErrCode == 0)
            continue;
        // The failure is traced before the put-back, which traces its own.
        const AgentFailure failure = PartFailure(order[i] == VlanPart::Number);
        g_Debug.Print(L"%s", failure.failureLine);
        // At i = 1 the part in order[0] has been written. Say the number goes from 10 to 20 and
        // the name write then fails: the number is set back to 10. At i = 0 there is nothing to
        // undo.
        if (i > 0)
            PutBack(context, order[0], change.key, before);
        // Reports the write that failed, whether or not the put-back worked.
        ThrowAgentFailure(context, result, failure.operation, kSource);
    }

    // The updated VLAN keeps its key; its path is made from that.
    path = VlanPath(context, change.key);
    return 0;
}

VYN_VLAN_INFO CRuva_VLANMgr::ReadVlanBeforeChange(CWomContext* context, const CVynString& vlanKey)
{
    VYN_VLAN_INFO info;
    // Given a value here so that the number is defined whatever the agent fills in.
    info.vlanNumber = 0;
    const CResult result = m_agent->GetVlanInfo(vlanKey, info);
    ThrowIfAgentFailed(context, result,
                       {L"VynVlanAgent::GetVlanInfo",
                        L"CRuva_VLANMgr::UpdateInstanceAsync CVynVlanAgent->GetVlanInfo Ret FAIL!"},
                       kSource);
    return info;
}

std::optional<CRuva_VLANMgr::VlanPart> CRuva_VLANMgr::RefusedPart(CWomContext* context,
                                                                  const VlanChange& change)
{
    std::vector<WarningMessageObj> warnings;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult result = m_agent->ValidateUpdate(change.key, change.name, change.number, warnings, ids);
    ThrowIfAgentFailed(context, result,
                       {L"VynVlanAgent::ValidateUpdate",
                        L"CRuva_VLANMgr::UpdateInstanceAsync CVynVlanAgent->ValidateUpdate Ret FAIL!"},
                       kSource);
    // The first message of error type decides, and messages of other types are passed over. An
    // error that lists VLANName among its affected settings gives Name, even if it lists others
    // too. Any other error gives Number, including one that lists no settings.
    for (const WarningMessageObj& warning : warnings)
    {
        if (warning.messageType != VYN_MESSAGE_ERROR)
            continue;
        for (const CVynString& affected : warning.affectedSettings)
            if (EqualsNoCase(affected, L"VLANName"))
                return VlanPart::Name;
        return VlanPart::Number;
    }
    return std::nullopt;
}

// Returns the agent's result instead of throwing, because its callers must act on a failure first:
// the update undoes the earlier part, and PutBack just traces.
CResult CRuva_VLANMgr::WritePart(CWomContext* context, VlanPart part, const VlanChange& change)
{
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    return part == VlanPart::Number ? m_agent->SetVLANId(ids, change.key, change.number)
                                    : m_agent->SetVLANName(ids, change.key, change.name);
}

// Goes through WritePart with the old values; both are filled in, but the part selects the one
// that is sent. A failure is traced and not thrown, so that the caller can still throw the failure
// that led here.
void CRuva_VLANMgr::PutBack(CWomContext* context, VlanPart part, const CVynString& vlanKey,
                            const VYN_VLAN_INFO& before)
{
    VlanChange undo;
    undo.key = vlanKey;
    undo.number = before.vlanNumber;
    undo.name = before.vlanName;
    if (WritePart(context, part, undo).ulErrCode != 0)
        g_Debug.Print(part == VlanPart::Number
                          ? L"CRuva_VLANMgr::UpdateInstanceAsync putting back the VLAN number Ret FAIL!"
                          : L"CRuva_VLANMgr::UpdateInstanceAsync putting back the VLAN name Ret FAIL!");
}

// Method names are matched without regard to case. An unknown name is answered with a return code
// rather than an exception.
HRESULT CRuva_VLANMgr::ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                       CWomContext* context, CWomClassObject* inParams,
                                       CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_VLANMgr::ExecMethodAsync");
    if (EqualsNoCase(methodName, L"ValidateSetting"))
        return ValidateSetting(path, methodName, context, inParams, outParams, sink);
    if (EqualsNoCase(methodName, L"ValidateSettingEx"))
        return ValidateSettingEx(path, methodName, context, inParams, outParams, sink);
    if (EqualsNoCase(methodName, L"ValidateUpdate"))
        return ValidateUpdate(path, methodName, context, inParams, outParams, sink);
    return WBEM_E_METHOD_NOT_IMPLEMENTED;
}

// CheckPath comes first, so a path that names another class is refused before its key is used. The
// callers copy the returned text into a CVynString at once and so do not depend on how long the
// path keeps it.
const wchar_t* CRuva_VLANMgr::MethodVlanKey(CVynWmiAutoParsedObjectPath* path, CWomContext* context)
{
    CheckPath(path, context);
    const wchar_t* key = CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(path);
    if (key == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);
    return key;
}

HRESULT CRuva_VLANMgr::ValidateSetting(CVynWmiAutoParsedObjectPath* path, wchar_t* /*methodName*/,
                                       CWomContext* context, CWomClassObject* inParams,
                                       CWomClassObject* outParams, CComPtr<IWbemObjectSink> /*sink*/)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::ValidateSetting");
    const CVynString vlanKey(MethodVlanKey(path, context));

    auto value = std::make_unique<VYN_SETTING_VAL_INT>();
    CComBSTR settingName;
    long long newValue = 0;
    // The results of the two reads are not examined: with no in-parameters the name stays empty
    // and the value 0, and the agent is asked about those.
    if (inParams != nullptr)
        inParams->GetProperty(L"SettingName", settingName, nullptr);
    g_Debug.Print(L"Setting Name = %s", Text(settingName));
    if (inParams != nullptr)
        inParams->GetPropertySint64(L"Value", &newValue, nullptr);
    // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1, and 4294967301
    // becomes 5.
    value->value = static_cast<std::int32_t>(static_cast<std::uint32_t>(newValue));

    std::vector<WarningMessageObj> warnings;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult result = m_agent->ValidateSettingModification(vlanKey, CVynString(Text(settingName)),
                                                                value.get(), warnings, ids);
    // An agent failure is traced and the method still returns 0; the sign for the client is that
    // WarningMessages is not set here. A failure to set the warnings does throw.
    if (result.ulErrCode != 0)
        g_Debug.Print(L"Not able to ValidateSetting for %s", static_cast<const wchar_t*>(vlanKey));
    else
        PublishWarnings(context, outParams, warnings, L"CRuva_VLANMgr::ValidateSetting");
    return 0;
}

HRESULT CRuva_VLANMgr::ValidateSettingEx(CVynWmiAutoParsedObjectPath* path, wchar_t* /*methodName*/,
                                         CWomContext* context, CWomClassObject* inParams,
                                         CWomClassObject* outParams, CComPtr<IWbemObjectSink> /*sink*/)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::ValidateSettingEx");
    const CVynString vlanKey(MethodVlanKey(path, context));

    CComBSTR settingName;
    const HRESULT readHr = inParams != nullptr ? inParams->GetProperty(L"SettingName", settingName, nullptr)
                                               : WBEM_E_INVALID_PARAMETER;
    // Unlike ValidateSetting, a name that cannot be read ends the call here with 0, before the
    // agent is asked anything.
    if (FAILED(readHr))
    {
        g_Debug.Print(L"ValidateSettingEx() - VYN_WMI_SETTING_NAME failed");
        return 0;
    }
    g_Debug.Print(L"Setting Name = %s", Text(settingName));
    const CVynString name(Text(settingName));

    VYN_SETTING* rawSetting = nullptr;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult getResult = m_agent->GetSetting(vlanKey, name, rawSetting, ids);
    // Takes ownership straight after the call, before the result is examined, so the setting is
    // freed on every way out, including the throws below.
    const std::unique_ptr<VYN_SETTING> setting(rawSetting);

    // The new value is read by the class of the setting's own kind; a setting
    // the agent does not know is validated without one.
    std::unique_ptr<VYN_SETTING_VAL> value;
    if (getResult.ulErrCode == 0 && setting != nullptr)
    {
        HRESULT hr = S_OK;
        // If no manager is made for this type, hr stays S_OK and the value stays null, and the
        // validation below runs without a value.
        if (auto manager = CAvoSettingMgrRoot::MakeSettingMgr(setting->GetSettingType(), m_agent))
        {
            VYN_SETTING_VAL* rawValue = nullptr;
            hr = manager->GetDataFromCimObject(inParams, &rawValue, setting.get());
            // Taken over before hr is tested, so that a value handed out along with a failure is
            // freed when the throw below leaves.
            value.reset(rawValue);
        }
        if (FAILED(hr))
            ThrowWithStatus(context, kCodeValidationFailure, L"CRuva_VLANMgr::ValidateSettingEx", hr,
                            kSource);
    }

    std::vector<WarningMessageObj> warnings;
    ids = MakeClientIds(context);
    const CResult result = m_agent->ValidateSettingModification(vlanKey, name, value.get(), warnings, ids);
    if (result.ulErrCode != 0)
        g_Debug.Print(L"Not able to ValidateSettingEx for %s", static_cast<const wchar_t*>(vlanKey));
    else
        PublishWarnings(context, outParams, warnings, L"CRuva_VLANMgr::ValidateSettingEx");
    return 0;
}

// Puts the same question to the agent as RefusedPart does for an update, but returns the warnings
// to the client and writes nothing.
HRESULT CRuva_VLANMgr::ValidateUpdate(CVynWmiAutoParsedObjectPath* path, wchar_t* /*methodName*/,
                                      CWomContext* context, CWomClassObject* inParams,
                                      CWomClassObject* outParams, CComPtr<IWbemObjectSink> /*sink*/)
{
    CVynTraceScope scope(L"CRuva_VLANMgr::ValidateUpdate");
    const CVynString vlanKey(MethodVlanKey(path, context));

    CComBSTR vlanName;
    long long vlanNumber = 0;
    if (inParams != nullptr)
    {
        // Parameters that are not supplied are not an error: the agent is then asked about an
        // empty name and the number 0.
        inParams->GetProperty(L"VLANName", vlanName, nullptr);
        inParams->GetPropertySint64(L"VLANNumber", &vlanNumber, nullptr);
    }

    std::vector<WarningMessageObj> warnings;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    // The number is read as 64 bits and cut to the agent's 32, so 4294967297 would be validated as
    // 1.
    const CResult result = m_agent->ValidateUpdate(vlanKey, CVynString(Text(vlanName)),
                                                   static_cast<std::uint32_t>(vlanNumber), warnings, ids);
    if (result.ulErrCode != 0)
        g_Debug.Print(L"Not able to ValidateUpdate for %s", static_cast<const wchar_t*>(vlanKey));
    else
        PublishWarnings(context, outParams, warnings, L"CRuva_VLANMgr::ValidateUpdate");
    return 0;
}
