#pragma once
// Class manager of Ruva_Device802dot1QVLANServiceImplementation: links each
// VLAN-capable adapter or team to its VLAN service.
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

class CRuva_Device802dot1QVLANServiceImplementationMgr : public CWomClassManagerRoot
{
public:
    explicit CRuva_Device802dot1QVLANServiceImplementationMgr(CVynVlanAgentIntf* agent);
    ~CRuva_Device802dot1QVLANServiceImplementationMgr() override;

    const wchar_t* GetClassName() override;
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;
    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;

    // type: the parent record's type (0 physical, 1 team, anything else other).
    HRESULT SendInstance(CWomClassObject& classObject, const wchar_t* parentId, std::uint32_t type,
                         CWomContext* context, CComPtr<IWbemObjectSink>& sink);
    void GetInstanceTypeFromPath(CWomContext* context, const wchar_t* pathText, EthernetInstanceType& type);

private:
    CVynVlanAgentIntf* m_agent;
};
