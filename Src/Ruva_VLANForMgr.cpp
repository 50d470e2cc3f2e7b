/*
 * Serves the association between a VLAN, the Antecedent, and the VLAN service of the parent it
 * sits on, the Dependent. Enumeration walks the parents and then the VLANs of each; a query
 * restricted on the Dependent lists the VLANs of that one parent. A get goes the other way, asking
 * the agent for the VLAN's parent and comparing it with the one the service names. SendInstance
 * builds and delivers the object in every case.
 */
#include "Ruva_VLANForMgr.h"

#include "VlanInstanceBuilders.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>

#include <cwchar>

using namespace vlanprov;

namespace
{
constexpr char kSource[] = "Src\\Ruva_VLANForMgr";
constexpr wchar_t kClassName[] = L"Ruva_VLANFor";

constexpr RestrictionLines kQueryLines{
    L"CRuva_VLANForMgr::ExecQueryAsync:  Bad WQL - sending everything",
    L"CRuva_VLANForMgr::ExecQueryAsync:  Not restricted on adapter - sending everything",
    L"CRuva_VLANForMgr::ExecQueryAsync:  Operator is not ==, so we will send everything",
};
} // namespace

CRuva_VLANForMgr::CRuva_VLANForMgr(CVynVlanAgentIntf* agent) : m_agent(agent) {}

CRuva_VLANForMgr::~CRuva_VLANForMgr() = default;

const wchar_t* CRuva_VLANForMgr::GetClassName()
{
    return kClassName;
}

// Needs both ids: the parent's for the service reference and the VLAN's key for the other. It
// neither asks the agent nor checks that the two belong together; the callers establish that
// first.
HRESULT CRuva_VLANForMgr::SendInstance(CWomClassObject& classObject, const wchar_t* parentId,
                                       const wchar_t* vlanKey, CWomContext* context,
                                       CComPtr<IWbemObjectSink>& sink)
{
    g_Debug.Print(L"CRuva_VLANForMgr::SendInstance Entering");
    CWomClassObject instance(context);
    classObject.SpawnInstanceFromClass(instance);
    PutVlanForRefs(instance, context, parentId, vlanKey);
    instance.Indicate(CComPtr<IWbemObjectSink>(sink));
    return 0;
}

// Sends one association per VLAN, not per parent: two parents with three VLANs and one VLAN give
// four objects. A parent without VLANs adds none.
HRESULT CRuva_VLANForMgr::CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_VLANForMgr::CreateInstanceEnumAsync Entering");

    VYN_CLIENT_IDS ids = MakeClientIds(context);
    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    EnumerateParentsOrThrow(
        m_agent, context, ids, parents,
        L"CRuva_VLANForMgr::CreateInstanceEnumAsync CVynVlanAgent->EnumerateVlanSupportingParents Ret FAIL!",
        kSource);

    CWomClassObject classObject = LoadClass(context, GetClassName());
    for (const VYN_VLAN_PARENT_INFO* parent : parents)
    {
        if (parent == nullptr)
            continue;
        g_Debug.Print(L"Calling EnumerateVlans For %s", static_cast<const wchar_t*>(parent->id));
        // Declared inside the loop so that each parent starts with an empty list and no key is
        // sent under the wrong parent.
        CVynPointerArray<CVynString*> vlanKeys;
        const CResult vlans = m_agent->EnumerateVlans(parent->id, vlanKeys);
        // A failure for one parent ends the whole enumeration by exception, after the objects of
        // earlier parents have already gone to the sink.
        ThrowIfAgentFailed(
            context, vlans,
            {L"VynVlanAgent::EnumerateVlans",
             L"CRuva_VLANForMgr::CreateInstanceEnumAsync CVynVlanAgent->EnumerateVlans Ret FAIL!"},
            kSource);
        for (const CVynString* key : vlanKeys)
        {
            if (key == nullptr)
                continue;
            g_Debug.Print(L"Calling Vlan Object Id  %s", static_cast<const wchar_t*>(*key));
            CComBSTR parentId(parent->id);
            CComBSTR vlanKey(*key);
            SendInstance(classObject, parentId, vlanKey, context, sink);
        }
    }

    g_Debug.Print(L"CRuva_VLANForMgr::CreateInstanceEnumAsync Exiting");
    return 0;
}

// Checks the Antecedent before the Dependent, and reports every failure as not found with the
// original path. The agent is asked last, when both ids are known.
HRESULT CRuva_VLANForMgr::GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                         CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_VLANForMgr::GetObjectAsync");

    const wchar_t* dependent = KeyText(path->GetKeyRef(L"Dependent", false));
    const wchar_t* antecedent = KeyText(path->GetKeyRef(L"Antecedent", false));

    if (antecedent == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);
    CVynWmiAutoParsedObjectPath vlanPath;
    vlanPath.Parse(antecedent);
    const wchar_t* vlanKey = CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&vlanPath);
    if (vlanKey == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    if (dependent == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);
    CVynWmiAutoParsedObjectPath servicePath;
    servicePath.Parse(dependent);
    const wchar_t* parentId =
        CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(&servicePath);
    if (parentId == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    // Only an association that exists is answered: the VLAN must be known
    // and sit on the parent the service names.
    VYN_CLIENT_IDS ids = MakeClientIds(context);
    VYN_VLAN_PARENT_INFO parent;
    // Gives the field a defined value before the agent receives the structure; only parent.id is
    // read afterwards.
    parent.type = 0;
    const CResult result = m_agent->GetVlanParent(ids, CVynString(vlanKey), parent);
    // The error code is tested first, so parent.id is compared only after a successful call. An
    // agent error and a VLAN on another parent both end as not found, unlike in the enumeration,
    // where an agent error is reported as such.
    if (result.ulErrCode != 0 || std::wcscmp(parent.id.c_str(), parentId) != 0)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    CWomClassObject classObject = LoadClass(context, GetClassName());
    g_Debug.Print(L"CRuva_VLANForMgr::GetObjectAsync Calling SendInstance & Returning!");
    return SendInstance(classObject, parentId, vlanKey, context, sink);
}

// Restricts on the Dependent because a service path yields the parent id, the one input
// EnumerateVlans needs. Without a usable restriction the full enumeration answers.
HRESULT CRuva_VLANForMgr::ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                                         CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"CRuva_VLANForMgr::ExecQueryAsync Entering");

    const __structWomWqlOpVal* restriction = RestrictionToServe(query, L"Dependent", kQueryLines);
    if (restriction == nullptr)
        return CreateInstanceEnumAsync(context, CComPtr<IWbemObjectSink>(sink));

    // servicePath must stay in scope to the end of the method, since parentId is a raw pointer
    // obtained from it and is used in the loop below.
    CVynWmiAutoParsedObjectPath servicePath;
    servicePath.Parse(Text(restriction->m_value));
    const wchar_t* parentId =
        CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(&servicePath);
    if (parentId == nullptr)
        ThrowNotFound(context, servicePath.GetOriginalPath(), kSource);

    CVynPointerArray<CVynString*> vlanKeys;
    // A parent with no VLANs leaves the list empty; the loop then sends nothing and the query
    // still succeeds with 0.
    const CResult result = m_agent->EnumerateVlans(CVynString(parentId), vlanKeys);
    ThrowIfAgentFailed(context, result,
                       {L"VynVlanAgent::EnumerateVlans",
                        L"CRuva_VLANForMgr::ExecQueryAsync CVynVlanAgent->EnumerateVlans Ret FAIL!"},
                       kSource);

    CWomClassObject classObject = LoadClass(context, GetClassName());
    for (const CVynString* key : vlanKeys)
    {
        if (key == nullptr)
            continue;
        CComBSTR vlanKey(*key);
        SendInstance(classObject, parentId, vlanKey, context, sink);
    }
    return 0;
}
