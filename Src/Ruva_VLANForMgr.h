#pragma once
// Class manager of Ruva_VLANFor: links each VLAN to the VLAN service of the
// adapter or team that carries it.
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

class CRuva_VLANForMgr : public CWomClassManagerRoot
{
public:
    explicit CRuva_VLANForMgr(CVynVlanAgentIntf* agent);
    ~CRuva_VLANForMgr() override;

    const wchar_t* GetClassName() override;
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;
    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;

    HRESULT SendInstance(CWomClassObject& classObject, const wchar_t* parentId, const wchar_t* vlanKey,
                         CWomContext* context, CComPtr<IWbemObjectSink>& sink);

private:
    CVynVlanAgentIntf* m_agent;
};
