// A tiny provider module for the dispatcher's end-to-end test: one class
// manager for Ruva_802dot1QVLANService that serves two parents.
#include <agent/VynAgentTypes.h>
#include <host/Vyn2InstUtility.h>

#include <cstdlib>

namespace
{
// Answers get and enumerate requests for two fixed parent ids, eth0 and team1.
// RegisterCimImplementors puts a manager into the caller's map under its class name. From there
// GetObjectAsync checks the id in the path, while CreateInstanceEnumAsync takes both ids in turn;
// both deliver through Send, which builds an instance and hands it to the sink.
class TinyServiceMgr : public CWomClassManagerRoot
{
public:
    const wchar_t* GetClassName() override { return L"Ruva_802dot1QVLANService"; }

    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override
    {
        const wchar_t* id = CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(path);
        // Null is tested first because wcscmp needs a real string. The comparison is
        // case-sensitive, so ETH0 is not found.
        if (id == nullptr || (std::wcscmp(id, L"eth0") != 0 && std::wcscmp(id, L"team1") != 0))
        {
            std::vector<CComBSTR> none;
            throw CWomProviderException(context, 0x8004090F, path->GetOriginalPath(), WBEM_E_NOT_FOUND,
                                        __FILE__, __LINE__, CVynString(), none);
        }
        return Send(id, context, sink);
    }

    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override
    {
        Send(L"eth0", context, sink);
        return Send(L"team1", context, sink);
    }

private:
    HRESULT Send(const wchar_t* id, CWomContext* context, CComPtr<IWbemObjectSink>& sink)
    {
        CWomClassObject cls(context), inst(context);
        CComBSTR name(GetClassName());
        cls.CreateClass(name);
        cls.SpawnInstanceFromClass(inst);
        // The four properties set here are the class's keys, which together identify the instance.
        inst.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
        inst.SetProperty(L"SystemName", VynWmiGetComputerName());
        inst.SetProperty(L"CreationClassName", GetClassName());
        inst.SetProperty(L"Name", id);
        inst.Indicate(sink);
        return S_OK;
    }
};
} // namespace

extern "C" VYN_EXPORT void RegisterCimImplementors(void*, ImplementorMap* map, CResult* result)
{
    auto* m = new TinyServiceMgr;
    map->Insert(CComBSTR(m->GetClassName()), m);
    // Presence alone counts: even an empty value reports failure, after the manager is already in
    // the map.
    result->ulErrCode = std::getenv("VYN_TEST_PROVIDER_FAIL") ? 0xFFFFFFFFu : 0u;
}
