// A provider module for the server's late-failure test: its enumeration of
// Ruva_VLAN hands out many instances, then fails the way a provider whose
// store breaks midway does. Its adapters never end unless the caller stops
// them; how many went out is written beside the registry file.
#include <agent/VynAgentTypes.h>
#include <host/Vyn2InstUtility.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int kBeforeFailing = 3000; // well past what the server holds back

class FailingVlanMgr : public CWomClassManagerRoot
{
public:
    const wchar_t* GetClassName() override { return L"Ruva_VLAN"; }

    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath*, CWomContext*, CComPtr<IWbemObjectSink>) override
    {
        return WBEM_E_NOT_FOUND;
    }

    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override
    {
        for (int i = 1; i <= kBeforeFailing; ++i)
        {
            CWomClassObject cls(context), inst(context);
            CComBSTR name(GetClassName());
            cls.CreateClass(name);
            cls.SpawnInstanceFromClass(inst);
            const std::wstring n = std::to_wstring(i);
            inst.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
            inst.SetProperty(L"SystemName", L"failing");
            inst.SetProperty(L"CreationClassName", GetClassName());
            inst.SetProperty(L"Name", (L"{vlan-" + n + L"}").c_str());
            inst.SetProperty(L"VLANName",
                             (L"vlan " + n + L" with a name long enough to fill the answer").c_str());
            inst.Indicate(sink);
        }
        CComBSTR text(L"the VLAN store failed while it was being read");
        std::vector<CComBSTR> none;
        throw CWomProviderException(context, 0x8FFF10FF, text, WBEM_E_FAILED, __FILE__, __LINE__,
                                    CVynString(), none);
    }
};

constexpr int kEndless = 1000000; // bounded all the same

class EndlessAdapterMgr : public CWomClassManagerRoot
{
public:
    const wchar_t* GetClassName() override { return L"Ruva_EthernetAdapter"; }

    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath*, CWomContext*, CComPtr<IWbemObjectSink>) override
    {
        return WBEM_E_NOT_FOUND;
    }

    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override
    {
        int sent = 0;
        HRESULT hr = S_OK;
        while (sent < kEndless && SUCCEEDED(hr))
        {
            CWomClassObject cls(context), inst(context);
            CComBSTR name(GetClassName());
            cls.CreateClass(name);
            cls.SpawnInstanceFromClass(inst);
            inst.SetProperty(L"CreationClassName", GetClassName());
            inst.SetProperty(L"DeviceID", (L"adapter " + std::to_wstring(++sent)).c_str());
            inst.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
            inst.SetProperty(L"SystemName", L"endless");
            hr = inst.Indicate(sink);
        }
        if (const char* reg = std::getenv("VYN_REGISTRY"))
            std::ofstream(std::filesystem::path(reg).parent_path() / "adapters-sent") << sent << "\n";
        return hr;
    }
};

} // namespace

extern "C" VYN_EXPORT void RegisterCimImplementors(void*, ImplementorMap* map, CResult* result)
{
    auto* m = new FailingVlanMgr;
    map->Insert(CComBSTR(m->GetClassName()), m);
    auto* a = new EndlessAdapterMgr;
    map->Insert(CComBSTR(a->GetClassName()), a);
    result->ulErrCode = 0;
}
