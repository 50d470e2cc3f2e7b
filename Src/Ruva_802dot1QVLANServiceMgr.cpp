/*
 * Answers WMI requests for the VLAN service objects and runs their methods. A single get and the
 * enumeration both load the class definition and end in SendInstance, which spawns, keys and
 * delivers one object. ExecMethodAsync picks one of three handlers by name; each takes the
 * parent's key from the object path, reads its in-parameters, calls the agent and fills the
 * out-parameters. Most failures leave through the Throw helpers, while a path without a key comes
 * back as a plain return code. The agent pointer is the only state kept between calls.
 */
#include "Ruva_802dot1QVLANServiceMgr.h"

#include "VlanInstanceBuilders.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>

using namespace vlanprov;

namespace
{
constexpr char kSource[] = "Src\\Ruva_802dot1QVLANServiceMgr";
constexpr wchar_t kClassName[] = L"Ruva_802dot1QVLANService";

// A string in-parameter; null when the parameters or the value are absent.
bool ReadStringParameter(CWomClassObject* inParams, const wchar_t* name, CComBSTR& value)
{
    // No parameter object counts the same as a null value, so callers need only one check for a
    // missing parameter. Otherwise the null flag alone decides the answer.
    if (inParams == nullptr)
        return false;
    bool isNull = false;
    inParams->GetProperty(name, value, &isNull);
    return !isNull;
}
} // namespace

CRuva_802dot1QVLANServiceMgr::CRuva_802dot1QVLANServiceMgr(CVynVlanAgentIntf* agent) : m_agent(agent) {}

CRuva_802dot1QVLANServiceMgr::~CRuva_802dot1QVLANServiceMgr() = default;

const wchar_t* CRuva_802dot1QVLANServiceMgr::GetClassName()
{
    return kClassName;
}

// Resolves the path to a parent id, asks the agent whether that parent can carry VLANs, and only
// then loads the class and sends the object. The code after each Throw helper relies on it not
// returning: parentId, for one, is not tested again.
HRESULT CRuva_802dot1QVLANServiceMgr::GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                                     CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::GetObjectAsync Entering");
    CWomClassObject classObject(context);

    const wchar_t* parentId = CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(path);
    if (parentId == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    VYN_CLIENT_IDS ids = MakeClientIds(context);
    // There are two ways to fail here: an agent error throws inside the helper, while a plain "no"
    // comes back as false and is turned into a not-found error below.
    const bool supports = ParentSupportsVlansOrThrow(
        m_agent, context, CVynString(parentId), ids,
        L"CRuva_Device802dot1QVLANServiceMgr::GetObjectAsync CVynVlanAgent->DoesParentSupportVlans Ret FAIL!",
        kSource);
    if (!supports)
    {
        g_Debug.Print(L"CRuva_Device802dot1QVLANServiceMgr::GetObjectAsync "
                      L"CVynVlanAgent->DoesParentSupportVlans Ret FALSE");
        ThrowNotFound(context, L"This object does not support VLAN", kSource);
    }

    classObject = LoadClass(context, GetClassName());
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::GetObjectAsync Calling SendInstance & Returning!");
    return SendInstance(classObject, parentId, context, sink);
}

// Sends one service object for each non-null parent the agent lists. With no parents nothing is
// sent and the call still returns 0. An agent failure throws before the first object goes out.
HRESULT CRuva_802dot1QVLANServiceMgr::CreateInstanceEnumAsync(CWomContext* context,
                                                              CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateInstanceEnumAsync Entering");

    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    EnumerateParentsOrThrow(m_agent, context, ids, parents,
                            L"CRuva_802dot1QVLANServiceMgr::CreateInstanceEnumAsync "
                            L"CVynVlanAgent->EnumerateVlanSupportingParents Ret FAIL!",
                            kSource);

    // Loaded once, outside the loop, because every instance is spawned from the same definition.
    CWomClassObject classObject = LoadClass(context, GetClassName());
    for (const VYN_VLAN_PARENT_INFO* parent : parents)
    {
        if (parent == nullptr)
            continue;
        // CComBSTR takes its own copy of the id, which lives until SendInstance has returned.
        CComBSTR parentId(parent->id);
        SendInstance(classObject, parentId, context, sink);
    }

    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateInstanceEnumAsync Exiting");
    return 0;
}

// Spawns an empty instance from the class, sets its keys from the class name and parent id, and
// hands it to the sink. The keys must be in place before Indicate, which delivers the object. The
// only return value is 0, so the enumeration loses nothing by ignoring it.
HRESULT CRuva_802dot1QVLANServiceMgr::SendInstance(CWomClassObject& classObject, const wchar_t* parentId,
                                                   CWomContext* context, CComPtr<IWbemObjectSink>& sink)
{
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::SendInstance Entering");
    CWomClassObject instance(context);
    classObject.SpawnInstanceFromClass(instance);
    PutCimKeys(instance, GetClassName(), parentId);
    instance.Indicate(sink);
    return 0;
}

// Compares the method name with the three known ones and forwards the arguments unchanged. A name
// that matches none gives WBEM_E_METHOD_NOT_IMPLEMENTED, so a new method needs a branch here as
// well as a handler.
HRESULT CRuva_802dot1QVLANServiceMgr::ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                                      CWomContext* context, CWomClassObject* inParams,
                                                      CWomClassObject* outParams,
                                                      CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::ExecMethodAsync");
    if (EqualsNoCase(methodName, L"CreateVLAN"))
        return CreateVLAN(path, methodName, context, inParams, outParams, sink);
    if (EqualsNoCase(methodName, L"CreateMultipleVLANs"))
        return CreateMultipleVLANs(path, methodName, context, inParams, outParams, sink);
    if (EqualsNoCase(methodName, L"ValidateCreateVLAN"))
        return ValidateCreateVLAN(path, methodName, context, inParams, outParams, sink);
    return WBEM_E_METHOD_NOT_IMPLEMENTED;
}

// Creates one VLAN on the parent named by the path and returns the path of the new object. Inputs
// are checked in the order path key, VLANNumber, Name, and the first one missing decides the
// error. The agent is not called until all three are present.
HRESULT CRuva_802dot1QVLANServiceMgr::CreateVLAN(CVynWmiAutoParsedObjectPath* path, wchar_t* /*methodName*/,
                                                 CWomContext* context, CWomClassObject* inParams,
                                                 CWomClassObject* outParams,
                                                 CComPtr<IWbemObjectSink> /*sink*/)
{
    constexpr wchar_t kEntering[] = L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Entering";
    g_Debug.Print(kEntering);

    // A service object's Name key holds the parent's id, so it tells the agent where to create the
    // VLAN.
    const wchar_t* parentKey = KeyText(path->GetKeyRef(L"Name", false));
    if (parentKey == nullptr)
        return kResultNoPathKey;
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Got bstrParentKey <%s>", parentKey);
    g_Debug.Print(kEntering);

    // A number that cannot be read, without being null, goes to the agent as is.
    std::uint32_t vlanNumber = 0xFFFFFFFFu;
    // Starting at true without a parameter object sends that case into the same missing-parameter
    // error as a null number.
    bool numberIsNull = inParams == nullptr;
    if (inParams != nullptr)
        inParams->GetProperty(L"VLANNumber", &vlanNumber, &numberIsNull);
    if (numberIsNull)
        ThrowMissingParameter(context, L"CreateVLAN", L"VLANNumber", kSource);
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Got ulVlanNumber <%u>", vlanNumber);
    g_Debug.Print(kEntering);

    CComBSTR vlanName;
    if (!ReadStringParameter(inParams, L"Name", vlanName))
        ThrowMissingParameter(context, L"CreateVLAN", L"Name", kSource);
    const wchar_t* nameText = Text(vlanName);
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Got bstrVlanName <%s>", nameText);
    g_Debug.Print(kEntering);
    g_Debug.Print(L"%s", nameText);

    CVynString newKey;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    // newKey is filled by the agent and is the only link to the new VLAN; the returned path is
    // built from it.
    const CResult result =
        m_agent->CreateVlan(CVynString(nameText), vlanNumber, CVynString(parentKey), newKey, ids);
    ThrowIfAgentFailed(context, result,
                       {L"VynVlanAgent::CreateVlan",
                        L"CRuva_802dot1QVLANServiceMgr::CreateVLAN CVynVlanAgent->CreateVlan Ret FAIL!"},
                       kSource);
    // Success without a key is treated as a failure, because no object path can be built from an
    // empty key.
    if (newKey.IsEmpty())
        ThrowAgentFailure(context, result, L"VynVlanAgent::CreateVlan : Null Vlan Key", kSource);

    const CComBSTR vlanPath = VlanPath(context, newKey);
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Vlan Reference <%s>", Text(vlanPath));
    // The VLAN has been created by this point. Without an out-parameter object its path is only
    // logged, and the call still returns 0.
    if (outParams != nullptr)
        outParams->SetProperty(L"VLANpath", Text(vlanPath));

    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateVLAN Exiting");
    return 0;
}

// Creates several VLANs with one agent call. The numbers arrive as a single string that is passed
// on unparsed, so its format is a matter for the agent. Unlike CreateVLAN this method takes no
// Name parameter.
HRESULT CRuva_802dot1QVLANServiceMgr::CreateMultipleVLANs(CVynWmiAutoParsedObjectPath* path,
                                                          wchar_t* /*methodName*/, CWomContext* context,
                                                          CWomClassObject* inParams,
                                                          CWomClassObject* outParams,
                                                          CComPtr<IWbemObjectSink> /*sink*/)
{
    constexpr wchar_t kEntering[] = L"CRuva_802dot1QVLANServiceMgr::CreateMultipleVLANs Entering";
    g_Debug.Print(kEntering);
    const wchar_t* parentKey = KeyText(path->GetKeyRef(L"Name", false));
    if (parentKey == nullptr)
        return kResultNoPathKey;
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateMultipleVLANs Got bstrParentKey <%s>", parentKey);
    g_Debug.Print(kEntering);

    CComBSTR numbers;
    if (!ReadStringParameter(inParams, L"VLANNumbers", numbers))
        ThrowMissingParameter(context, L"CreateMultipleVLANs", L"VLANNumbers", kSource);
    const wchar_t* numbersText = Text(numbers);
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateMultipleVLANs Got ulVlanNumber <%s>", numbersText);
    g_Debug.Print(kEntering);

    std::vector<CVynString> newKeys;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult result = m_agent->CreateVlans(CVynString(numbersText), CVynString(parentKey), newKeys, ids);
    ThrowIfAgentFailed(
        context, result,
        {L"VynVlanAgent::CreateVlans",
         L"CRuva_802dot1QVLANServiceMgr::CreateMultipleVLANs CVynVlanAgent->CreateVlan Ret FAIL!"},
        kSource);
    // An empty list after a successful call is reported as a failure, since there would be no path
    // to return.
    if (newKeys.empty())
        ThrowAgentFailure(context, result, L"VynVlanAgent::CreateMultipleVlan : Null Vlan Key", kSource);

    std::vector<CComBSTR> paths;
    paths.reserve(newKeys.size());
    // Builds one path per key in the agent's order: three keys give three paths, the first
    // belonging to the first key.
    for (const CVynString& key : newKeys)
    {
        paths.push_back(VlanPath(context, key));
        g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateMultipleVLANs Vlan Reference <%s>",
                      Text(paths.back()));
    }
    // VLANpath receives the whole vector here, whereas CreateVLAN puts a single string under the
    // same property name.
    if (outParams != nullptr)
        outParams->SetProperty(L"VLANpath", paths);

    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::CreateMultipleVlan Exiting");
    return 0;
}

// Asks the agent to check a planned creation and returns its warnings. It takes the numbers as one
// string, as CreateMultipleVLANs does, and a name as well, as CreateVLAN does. Warnings are
// output, not errors: a call that yields some still succeeds.
HRESULT CRuva_802dot1QVLANServiceMgr::ValidateCreateVLAN(CVynWmiAutoParsedObjectPath* path,
                                                         wchar_t* /*methodName*/, CWomContext* context,
                                                         CWomClassObject* inParams,
                                                         CWomClassObject* outParams,
                                                         CComPtr<IWbemObjectSink> /*sink*/)
{
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::ValidateCreateVLAN Entering");
    const wchar_t* parentKey = KeyText(path->GetKeyRef(L"Name", false));
    if (parentKey == nullptr)
        return kResultNoPathKey;

    CComBSTR numbers;
    if (!ReadStringParameter(inParams, L"VLANNumbers", numbers))
        ThrowMissingParameter(context, L"ValidateCreateVLAN", L"VLANNumbers", kSource);
    const wchar_t* numbersText = Text(numbers);
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::ValidateCreateVLAN Got VlanNumbers <%s>", numbersText);

    CComBSTR vlanName;
    if (!ReadStringParameter(inParams, L"Name", vlanName))
        ThrowMissingParameter(context, L"ValidateCreateVLAN", L"Name", kSource);
    const wchar_t* nameText = Text(vlanName);
    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::ValidateCreateVLAN Got bstrVlanName <%s>", nameText);

    std::vector<WarningMessageObj> warnings;
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    const CResult result = m_agent->ValidateCreateVLAN(CVynString(nameText), CVynString(numbersText),
                                                       CVynString(parentKey), warnings, ids);
    ThrowIfAgentFailed(
        context, result,
        {L"VynVlanAgent::ValidateCreateVLAN",
         L"CRuva_802dot1QVLANServiceMgr::ValidateCreateVLAN CVynVlanAgent->ValidateCreateVLAN Ret FAIL!"},
        kSource);

    // The warnings are the whole point of this call, so a missing out-parameter object counts as a
    // failure here, unlike in the two create methods. It sets hr to WBEM_E_INVALID_PARAMETER,
    // which FAILED recognises, and the throw below follows.
    const HRESULT hr = outParams != nullptr ? outParams->SetProperty(L"WarningMessages", warnings)
                                            : WBEM_E_INVALID_PARAMETER;
    if (FAILED(hr))
        ThrowAgentFailure(context, result, L"VynVlanAgent::ValidateCreateVlan : unable to put messages",
                          kSource);

    g_Debug.Print(L"CRuva_802dot1QVLANServiceMgr::ValidateCreateVlan Exiting");
    return hr;
}
