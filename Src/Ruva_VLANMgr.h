#pragma once
// Class manager of Ruva_VLAN: one instance per 802.1Q VLAN. Reads (get,
// enumerate, query by parent), deletes, updates, and validates changes.
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

#include <cstdint>
#include <optional>

namespace vlanprov
{
struct VlanProperties;
}

class CRuva_VLANMgr : public CWomClassManagerRoot
{
public:
    explicit CRuva_VLANMgr(CVynVlanAgentIntf* agent);
    ~CRuva_VLANMgr() override;

    const wchar_t* GetClassName() override;
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;
    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override;
    HRESULT UpdateInstanceAsync(CWomClassObject* instance, CWomContext* context, CComBSTR& path,
                                CComPtr<IWbemObjectSink> sink) override;
    HRESULT DeleteInstanceAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                                CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                            CWomClassObject* inParams, CWomClassObject* outParams,
                            CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;

    // Builds one instance (keys, and unless keys-only, the VLAN's data) and
    // indicates it; properties are those of classObject's class.
    HRESULT SendInstance(CWomClassObject& classObject, const vlanprov::VlanProperties& properties,
                         CVynString& vlanKey, CWomContext* context, CComPtr<IWbemObjectSink>& sink);
    HRESULT PutDataIntoCimObject(CWomClassObject* instance, const vlanprov::VlanProperties& properties,
                                 const VYN_VLAN_INFO& info);
    // 0 when the path may name a Ruva_VLAN; throws not-found otherwise.
    HRESULT CheckPath(CVynWmiAutoParsedObjectPath* path, CWomContext* context);

private:
    HRESULT ValidateSetting(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                            CWomClassObject* inParams, CWomClassObject* outParams,
                            CComPtr<IWbemObjectSink> sink);
    HRESULT ValidateSettingEx(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                              CWomClassObject* inParams, CWomClassObject* outParams,
                              CComPtr<IWbemObjectSink> sink);
    HRESULT ValidateUpdate(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                           CWomClassObject* inParams, CWomClassObject* outParams,
                           CComPtr<IWbemObjectSink> sink);
    // The VLAN key of a method's path, after CheckPath; throws not-found.
    const wchar_t* MethodVlanKey(CVynWmiAutoParsedObjectPath* path, CWomContext* context);

    // An update is two agent writes: the number and the name.
    enum class VlanPart
    {
        Number,
        Name,
    };
    struct VlanChange
    {
        CVynString key;
        std::uint32_t number = 0;
        CVynString name;
    };
    // The VLAN as it is, to put back a part already written; throws.
    VYN_VLAN_INFO ReadVlanBeforeChange(CWomContext* context, const CVynString& vlanKey);
    // The part the agent's validation of the whole change refuses first, if any; throws.
    std::optional<VlanPart> RefusedPart(CWomContext* context, const VlanChange& change);
    CResult WritePart(CWomContext* context, VlanPart part, const VlanChange& change);
    void PutBack(CWomContext* context, VlanPart part, const CVynString& vlanKey, const VYN_VLAN_INFO& before);

    CVynVlanAgentIntf* m_agent;
};
