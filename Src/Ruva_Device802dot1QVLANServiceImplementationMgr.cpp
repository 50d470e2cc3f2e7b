/*
 * Serves the association between an adapter or team, the Antecedent, and its VLAN service, the
 * Dependent. Enumeration takes the parents and their types from the agent. A get or a restricted
 * query instead works from path text: it extracts the adapter id, confirms VLAN support with the
 * agent and derives the type from the path. All three routes end in SendInstance, which writes
 * both references and delivers the object.
 */
#include "Ruva_Device802dot1QVLANServiceImplementationMgr.h"

#include "VlanInstanceBuilders.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>

#include <cwchar>

using namespace vlanprov;

namespace
{
constexpr char kSource[] = "Src\\Ruva_Device802dot1QVLANServiceImplementationMgr";
constexpr wchar_t kClassName[] = L"Ruva_Device802dot1QVLANServiceImplementation";

// All three texts announce the same fallback, which ExecQueryAsync carries out when
// RestrictionToServe returns null.
constexpr RestrictionLines kQueryLines{
    L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync:  Bad WQL - sending everything",
    L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync:  Not restricted on adapter - sending "
    L"everything",
    L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync:  Operator is not ==, so we will send "
    L"everything",
};
} // namespace

CRuva_Device802dot1QVLANServiceImplementationMgr::CRuva_Device802dot1QVLANServiceImplementationMgr(
    CVynVlanAgentIntf* agent)
    : m_agent(agent)
{
}

CRuva_Device802dot1QVLANServiceImplementationMgr::~CRuva_Device802dot1QVLANServiceImplementationMgr() =
    default;

const wchar_t* CRuva_Device802dot1QVLANServiceImplementationMgr::GetClassName()
{
    return kClassName;
}

// Hands back the type through the reference and judges it from the path text alone; the context is
// not used and the agent is not asked.
void CRuva_Device802dot1QVLANServiceImplementationMgr::GetInstanceTypeFromPath(CWomContext* /*context*/,
                                                                               const wchar_t* pathText,
                                                                               EthernetInstanceType& type)
{
    type = InstanceTypeFromPathText(pathText);
}

// Builds one association object. The type passes through MapParentType before the references are
// written, so callers supply the number in the form the parent record uses.
HRESULT CRuva_Device802dot1QVLANServiceImplementationMgr::SendInstance(CWomClassObject& classObject,
                                                                       const wchar_t* parentId,
                                                                       std::uint32_t type,
                                                                       CWomContext* context,
                                                                       CComPtr<IWbemObjectSink>& sink)
{
    g_Debug.Print(L"CRuva_Device802dot1QVLANServiceImplementationMgr::SendInstance Entering");
    CWomClassObject instance(context);
    classObject.SpawnInstanceFromClass(instance);
    PutServiceImplementationRefs(instance, context, parentId, MapParentType(type));
    // The temporary CComPtr holds a reference of its own for the length of the call, leaving the
    // caller's sink as it was.
    instance.Indicate(CComPtr<IWbemObjectSink>(sink));
    g_Debug.Print(L"CRuva_Device802dot1QVLANServiceImplementationMgr::SendInstance Exiting");
    return 0;
}

HRESULT
CRuva_Device802dot1QVLANServiceImplementationMgr::CreateInstanceEnumAsync(CWomContext* context,
                                                                          CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_Device802dot1QVLANServiceImplementationMgr::CreateInstanceEnumAsync");
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    g_Debug.Print(L"CRuva_Device802dot1QVLANServiceImplementationMgr-ClientIDs : User : %u", ids.ulUser);

    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    // An agent failure throws here, before any association has been sent.
    EnumerateParentsOrThrow(m_agent, context, ids, parents,
                            L"CRuva_Device802dot1QVLANServiceImplementationMgr::CreateInstanceEnumAsync "
                            L"CVynVlanAgent->EnumerateVlanSupportingParents Ret FAIL!",
                            kSource);

    CWomClassObject classObject = LoadClass(context, GetClassName());
    for (const VYN_VLAN_PARENT_INFO* parent : parents)
    {
        // Null entries are skipped, so they cost one object and not the whole enumeration.
        if (parent == nullptr)
            continue;
        CComBSTR parentId(parent->id);
        SendInstance(classObject, parentId, parent->type, context, sink);
    }

    g_Debug.Print(L"CRuva_Device802dot1QVLANServiceImplementationMgr::CreateInstanceEnumAsync Exiting!");
    return 0;
}

// Returns the association only if both references are usable and name the same parent. Each failed
// check, from a missing reference to ids that differ, ends in the same not-found error for the
// original path. The ids are compared with wcscmp, so two that differ only in letter case do not
// match.
HRESULT CRuva_Device802dot1QVLANServiceImplementationMgr::GetObjectAsync(CVynWmiAutoParsedObjectPath* path,
                                                                         CWomContext* context,
                                                                         CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_Device802dot1QVLANServiceImplementationMgr::GetObjectAsync");
    CWomClassObject classObject(context);

    const wchar_t* dependent = KeyText(path->GetKeyRef(L"Dependent", false));
    const wchar_t* antecedent = KeyText(path->GetKeyRef(L"Antecedent", false));
    VYN_CLIENT_IDS ids = MakeClientIds(context);

    if (antecedent == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);
    // The reference is itself an object path held as text, so it has to be parsed before an id can
    // be taken from it.
    CVynWmiAutoParsedObjectPath adapterPath;
    adapterPath.Parse(antecedent);
    const CVynString adapterId = CRuva_EthernetAdapterMgrHelper::GetAdapterIdFromPath(&adapterPath, context);
    if (adapterId.IsEmpty())
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    if (dependent == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);
    CVynWmiAutoParsedObjectPath servicePath;
    servicePath.Parse(dependent);
    // parentId is a raw pointer obtained from servicePath, so that object stays in scope until the
    // comparison is done.
    const wchar_t* parentId =
        CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(&servicePath);
    if (parentId == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    // Both references must name the same parent, exactly.
    if (std::wcscmp(adapterId.c_str(), parentId) != 0)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    // The agent is asked only once both references agree, so a mismatched path costs no agent
    // call.
    const bool supports =
        ParentSupportsVlansOrThrow(m_agent, context, adapterId, ids,
                                   L"CRuva_Device802dot1QVLANServiceImplementationMgr::GetObjectAsync "
                                   L"CVynVlanAgent->DoesParentSupportVlans Ret FAIL!",
                                   kSource);
    if (!supports)
        ThrowNotFound(context, L"This object does not support VLAN", kSource);

    classObject = LoadClass(context, GetClassName());
    EthernetInstanceType type = EthernetOther;
    // The type is read from the Antecedent, the reference that names the adapter; the Dependent
    // names the service.
    GetInstanceTypeFromPath(context, antecedent, type);
    g_Debug.Print(
        L"CRuva_Device802dot1QVLANServiceImplementationMgr::GetObjectAsync Calling SendInstance & Returning");
    // The cast feeds an EthernetInstanceType into the parameter that enumeration fills from
    // parent->type. The enumeration values and the record's type numbers must therefore stay the
    // same.
    return SendInstance(classObject, adapterId, static_cast<std::uint32_t>(type), context, sink);
}

// Takes a short cut for queries that fix the Antecedent: one agent check replaces the full
// enumeration. Any query for which RestrictionToServe finds nothing to use is answered by
// CreateInstanceEnumAsync.
HRESULT CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync(CWomWQLParser* query,
                                                                         CWomContext* context,
                                                                         CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync Entering");
    VYN_CLIENT_IDS ids = MakeClientIds(context);

    const __structWomWqlOpVal* restriction = RestrictionToServe(query, L"Antecedent", kQueryLines);
    if (restriction == nullptr)
        return CreateInstanceEnumAsync(context, CComPtr<IWbemObjectSink>(sink));

    const wchar_t* valueText = Text(restriction->m_value);
    CVynWmiAutoParsedObjectPath adapterPath;
    adapterPath.Parse(valueText);
    // The id is held in a CVynString of its own and is used for both the agent check and the
    // object sent. An empty id means the value did not lead to an adapter, and that is a not-found
    // error, not an empty answer.
    const CVynString adapterId = CRuva_EthernetAdapterMgrHelper::GetAdapterIdFromPath(&adapterPath, context);
    if (adapterId.IsEmpty())
        ThrowNotFound(context, adapterPath.GetOriginalPath(), kSource);

    const bool supports =
        ParentSupportsVlansOrThrow(m_agent, context, adapterId, ids,
                                   L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync "
                                   L"CVynVlanAgent->DoesParentSupportVlans Ret FAIL!",
                                   kSource);
    // A parent that carries no VLANs has no association: an empty answer.
    if (supports)
    {
        // The class is loaded only when there is an object to send.
        CWomClassObject classObject = LoadClass(context, GetClassName());
        EthernetInstanceType type = EthernetOther;
        GetInstanceTypeFromPath(context, valueText, type);
        SendInstance(classObject, adapterId, static_cast<std::uint32_t>(type), context, sink);
    }

    g_Debug.Print(L"CRuva_Device802dot1QVLANServiceImplementationMgr::ExecQueryAsync Exiting");
    return 0;
}
