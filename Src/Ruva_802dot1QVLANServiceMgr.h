/*
 * Declares the provider class whose overrides receive get, enumerate and method calls from the
 * host framework. The private methods do the work behind them: SendInstance serves the first two,
 * and the other three are reached through ExecMethodAsync.
 */
#pragma once
// Class manager of Ruva_802dot1QVLANService: one instance per adapter or team
// that can carry VLANs; its methods create VLANs there.
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

class CRuva_802dot1QVLANServiceMgr : public CWomClassManagerRoot
{
public:
    explicit CRuva_802dot1QVLANServiceMgr(CVynVlanAgentIntf* agent);
    ~CRuva_802dot1QVLANServiceMgr() override;

    const wchar_t* GetClassName() override;
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;
    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                            CWomClassObject* inParams, CWomClassObject* outParams,
                            CComPtr<IWbemObjectSink> sink) override;

private:
    // Expects an already loaded class definition, so that an enumeration can reuse one for all its
    // objects.
    HRESULT SendInstance(CWomClassObject& classObject, const wchar_t* parentId, CWomContext* context,
                         CComPtr<IWbemObjectSink>& sink);
    // The three method handlers share one signature, which lets ExecMethodAsync forward its
    // arguments as they are.
    HRESULT CreateVLAN(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                       CWomClassObject* inParams, CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink);
    HRESULT CreateMultipleVLANs(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                                CWomClassObject* inParams, CWomClassObject* outParams,
                                CComPtr<IWbemObjectSink> sink);
    HRESULT ValidateCreateVLAN(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                               CWomClassObject* inParams, CWomClassObject* outParams,
                               CComPtr<IWbemObjectSink> sink);

    // Set once by the constructor and not released by the defaulted destructor, so the agent must
    // outlive this object.
    CVynVlanAgentIntf* m_agent;
};
