/*
 * Serves the association between a VLAN and its settings: each instance holds two object paths,
 * Element for the VLAN and Setting for one setting. Enumeration and query fetch a VLAN's settings
 * from the agent and pass them to SendSettings, which makes the VLAN's paths once and calls
 * SendLink for each setting. A get takes both paths apart, checks that they agree on the VLAN,
 * fetches the one setting and reaches SendLink through SendInstance. A query that cannot be
 * narrowed to one VLAN becomes an enumeration.
 */
#include "Ruva_VlanToVlanSettingAssocMgr.h"

#include "AvoSettingHelpers.h"
#include "AvoSettingMgr.h"
#include "VlanProvCommon.h"

#include <Common/VynDebug.h>

#include <cwchar>
#include <memory>

using vlanprov::KeyText;
using vlanprov::MakeClientIds;
using vlanprov::ThrowAgentFailure;
using vlanprov::ThrowNotFound;

namespace
{

constexpr char kSource[] = "Src\\Ruva_VlanToVlanSettingAssocMgr";
constexpr vlanprov::RestrictionLines kQueryLines{L"Bad WQL - sending everything",
                                                 L"Must have ParentId for query to work type", nullptr};

} // namespace

void CRuva_VlanToVlanSettingAssocMgr::SendSettings(CWomClassObject& classObject, const CVynString& vlanKey,
                                                   CVynPointerArray<VYN_SETTING*>& settings,
                                                   CWomContext* context, CComPtr<IWbemObjectSink>& sink)
{
    // The VLAN's paths are the same for each of its settings: made once.
    const VlanPaths paths = PathsOf(context, vlanKey);
    for (VYN_SETTING* setting : settings)
    {
        // SendLink dereferences the setting, so empty entries are left out here.
        if (setting != nullptr)
            SendLink(classObject, paths, setting, context, sink);
    }
}

CRuva_VlanToVlanSettingAssocMgr::VlanPaths CRuva_VlanToVlanSettingAssocMgr::PathsOf(CWomContext* context,
                                                                                    const CVynString& vlanKey)
{
    VlanPaths paths;
    const CComBSTR key(static_cast<const wchar_t*>(vlanKey));
    // The form of the Element path depends on whether the client uses short keys.
    CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(context->IsUsingMicrosoftShortKeys(), key,
                                                             paths.element);
    // The quoted key is the VLAN's part of each setting path. A CComBSTR made from a null pointer
    // holds null, and the empty text is then quoted in its place.
    paths.quotedKey = VynQuotePathValue(key.m_str != nullptr ? key.m_str : L"");
    return paths;
}

CRuva_VlanToVlanSettingAssocMgr::CRuva_VlanToVlanSettingAssocMgr(CVynVlanAgentIntf* agent) : m_agent(nullptr)
{
    g_Debug.Print(L"CRuva_VlanToVlanSettingAssocMgr::CRuva_VlanToVlanSettingAssocMgr");
    // The agent is not owned: the destructor leaves it alone, so it must outlive this manager.
    m_agent = agent;
}

CRuva_VlanToVlanSettingAssocMgr::~CRuva_VlanToVlanSettingAssocMgr() = default;

const wchar_t* CRuva_VlanToVlanSettingAssocMgr::GetClassName()
{
    return L"Ruva_VlanToVlanSettingAssoc";
}

HRESULT CRuva_VlanToVlanSettingAssocMgr::SendInstance(CWomClassObject& classObject, const CVynString& vlanKey,
                                                      VYN_SETTING* setting, CWomContext* context,
                                                      CComPtr<IWbemObjectSink>& sink)
{
    // Makes the VLAN's paths anew on each call, which suits a single link; for a list,
    // SendSettings makes them once.
    return SendLink(classObject, PathsOf(context, vlanKey), setting, context, sink);
}

HRESULT CRuva_VlanToVlanSettingAssocMgr::SendLink(CWomClassObject& classObject, const VlanPaths& paths,
                                                  VYN_SETTING* setting, CWomContext* context,
                                                  CComPtr<IWbemObjectSink>& sink)
{
    g_Debug.Print(L"CRuva_VlanToVlanSettingAssocMgr::SendInstance");
    CWomClassObject instance(context);
    classObject.SpawnInstanceFromClass(instance);
    instance.SetProperty(L"Element", static_cast<const wchar_t*>(paths.element));

    // The setting's type selects the class named in its path. A type without a class throws, which
    // also ends the SendSettings loop, so the settings after it get no link.
    const wchar_t* settingClass = CAvoSettingMgrRoot::SettingClassName(setting->GetSettingType());
    if (settingClass == nullptr)
        ThrowNotFound(context, L"", kSource);
    // The setting's path in this thread's text, whose storage serves link
    // after link.
    static const std::wstring quotedType = VynQuotePathValue(L"Vlan");
    thread_local std::wstring settingPath;
    CAvoSettingMgrRoot::PutSettingPath(settingPath, settingClass,
                                       VynQuotePathValue(static_cast<const wchar_t*>(setting->caption)),
                                       paths.quotedKey, quotedType);
    instance.SetProperty(L"Setting", settingPath.c_str());

    // Passes a copy of the smart pointer, which holds its own reference, so the caller's sink
    // stays usable for the next link.
    instance.Indicate(CComPtr<IWbemObjectSink>(sink));
    return S_OK;
}

HRESULT CRuva_VlanToVlanSettingAssocMgr::CreateInstanceEnumAsync(CWomContext* context,
                                                                 CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_VlanToVlanSettingAssocMgr::CreateInstanceEnumAsync");
    CWomClassObject classObject = vlanprov::LoadClass(context, GetClassName());

    // The first callback sends the links of one VLAN. The second gets a VLAN whose settings could
    // not be read and throws, so here one bad VLAN ends the enumeration, unlike that of Ruva_VLAN,
    // which skips it.
    avoprov::ForEachVlanSettings(
        m_agent, context, avoprov::SettingsWanted::Every(),
        L"CRuva_VlanToVlanSettingAssocMgr::CreateInstanceEnumAsync: CVynVlanAgent->EnumerateVlans (with "
        L"Empty "
        L"ParentKey) Ret FAIL!",
        kSource,
        [&](const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings)
        { SendSettings(classObject, vlanKey, settings, context, sink); },
        // The remaining VLANs are not visited.
        [&](const CVynString&, const CResult& result)
        { ThrowAgentFailure(context, result, L"VynVlanAgent::EnumerateSettings", kSource); });
    return S_OK;
}

HRESULT CRuva_VlanToVlanSettingAssocMgr::ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                                                        CComPtr<IWbemObjectSink> sink)
{
    g_Debug.Print(L"Entered CRuva_VlanToVlanSettingAssocMgr::ExecQueryAsync");
    // Null means there is no restriction on Element to serve. A query on Setting alone, for
    // instance, is answered with all links.
    const __structWomWqlOpVal* restriction = vlanprov::RestrictionToServe(query, L"Element", kQueryLines);
    if (restriction == nullptr)
        return CreateInstanceEnumAsync(context, sink);

    // A value that names no VLAN is not an error: the agent is asked for the
    // settings of the empty key.
    CVynWmiAutoParsedObjectPath elementPath;
    elementPath.Parse(restriction->m_value.m_str != nullptr ? restriction->m_value.m_str : L"");
    const wchar_t* vlanId = CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&elementPath);

    CWomClassObject classObject = vlanprov::LoadClass(context, GetClassName());
    CVynString vlanKey;
    if (vlanId != nullptr)
    {
        // Copies the id into a key of its own, which the agent call and SendSettings then use.
        vlanKey = vlanId;
        g_Debug.Print(L"Calling EnumerateSettings For strVlankey %s", static_cast<const wchar_t*>(vlanKey));
    }

    CVynPointerArray<VYN_SETTING*> settings;
    avoprov::EnumerateSettingsOrThrow(m_agent, context, vlanKey, avoprov::SettingsWanted::Every(), settings,
                                      kSource);
    SendSettings(classObject, vlanKey, settings, context, sink);
    g_Debug.Print(L"Exited CRuva_VlanToVlanSettingAssocMgr::ExecQueryAsync");
    return S_OK;
}

HRESULT CRuva_VlanToVlanSettingAssocMgr::GetObjectAsync(CVynWmiAutoParsedObjectPath* path,
                                                        CWomContext* context, CComPtr<IWbemObjectSink> sink)
{
    CVynTraceScope scope(L"CRuva_VlanToVlanSettingAssocMgr::GetObjectAsync");
    // Both keys of an association are object paths in text form, so each is parsed again below to
    // reach the VLAN and the setting it names.
    const wchar_t* elementText = KeyText(path->GetKeyRef(L"Element", false));
    const wchar_t* settingText = KeyText(path->GetKeyRef(L"Setting", false));
    if (elementText == nullptr || settingText == nullptr)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    CVynWmiAutoParsedObjectPath settingPath;
    settingPath.Parse(settingText);
    // The parent id and the caption together identify a setting to the agent, so the path must
    // give both.
    const wchar_t* parentId = CAvoSettingMgrRoot::GetParentIdFromSettingPath(&settingPath);
    const wchar_t* caption = CAvoSettingMgrRoot::GetCaptionFromSettingPath(&settingPath);
    if (parentId == nullptr || caption == nullptr)
        ThrowNotFound(context, L"VynVlanAgent::GetSetting", kSource);

    // The association asked for links the setting to its own VLAN only.
    CVynWmiAutoParsedObjectPath elementPath;
    elementPath.Parse(elementText);
    const wchar_t* elementVlan = CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&elementPath);
    // The null test must come first, as wcscmp needs two real strings. The comparison is exact,
    // case included: an Element naming VLAN "A" with a Setting whose parent is "B" is not found,
    // and the agent is not asked.
    if (elementVlan == nullptr || std::wcscmp(elementVlan, parentId) != 0)
        ThrowNotFound(context, path->GetOriginalPath(), kSource);

    const CVynString vlanKey(parentId);
    CResult result;
    std::unique_ptr<VYN_SETTING> setting =
        avoprov::FetchSetting(m_agent, context, vlanKey, CVynString(caption), result);
    // A result without a setting is treated as a failure even if its code is 0, because SendLink
    // would dereference the null pointer.
    if (result.ulErrCode != 0 || setting == nullptr)
        ThrowAgentFailure(context, result, L"VynVlanAgent::GetSetting", kSource);

    CWomClassObject classObject = vlanprov::LoadClass(context, GetClassName());
    // The unique_ptr keeps ownership, so the setting lives until the link has been sent and is
    // freed on return or throw.
    return SendInstance(classObject, vlanKey, setting.get(), context, sink);
}
