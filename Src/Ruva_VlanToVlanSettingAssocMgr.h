#pragma once
// Class manager of Ruva_VlanToVlanSettingAssoc: one instance per setting of
// every VLAN, linking the VLAN to the setting's instance.
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

#include <string>

class CRuva_VlanToVlanSettingAssocMgr : public CWomClassManagerRoot
{
public:
    explicit CRuva_VlanToVlanSettingAssocMgr(CVynVlanAgentIntf* agent);
    ~CRuva_VlanToVlanSettingAssocMgr() override;

    const wchar_t* GetClassName() override;
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;
    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;

    HRESULT SendInstance(CWomClassObject& classObject, const CVynString& vlanKey, VYN_SETTING* setting,
                         CWomContext* context, CComPtr<IWbemObjectSink>& sink);

private:
    // What every link of one VLAN shares: its path ("Element") and its key
    // as a setting's path quotes it.
    struct VlanPaths
    {
        CComBSTR element;
        std::wstring quotedKey;
    };
    static VlanPaths PathsOf(CWomContext* context, const CVynString& vlanKey);

    // SendInstance with the VLAN's paths already made.
    HRESULT SendLink(CWomClassObject& classObject, const VlanPaths& paths, VYN_SETTING* setting,
                     CWomContext* context, CComPtr<IWbemObjectSink>& sink);
    void SendSettings(CWomClassObject& classObject, const CVynString& vlanKey,
                      CVynPointerArray<VYN_SETTING*>& settings, CWomContext* context,
                      CComPtr<IWbemObjectSink>& sink);

    CVynVlanAgentIntf* m_agent;
};
