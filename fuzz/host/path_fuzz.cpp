// Object paths from arbitrary text: parse, read the keys, and check that a
// path rebuilt from what was read parses to the same keys.
#include <host/Vyn2InstUtility.h>
#include <platform/vyntext.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring text = VynFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    CVynWmiAutoParsedObjectPath p;
    if (FAILED(p.Parse(text.c_str())))
    {
        if (p.GetErrorPosition() > text.size())
            std::abort();
        return 0;
    }
    CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(&p);
    CRuva_EthernetAdapterMgrHelper::GetParentObjectIdFromVlanServicePath(&p);
    CRuva_EthernetAdapterMgrHelper::GetAdapterIdFromPath(&p, nullptr);
    if (p.IsSingleton() || p.GetKeyCount() == 0)
        return 0;
    // Rebuild with every key named (an unnamed key gets a name) and compare.
    std::wstring rebuilt = std::wstring(p.GetClassName()) + L".";
    for (size_t i = 0; i < p.GetKeyCount(); ++i)
    {
        KeyRef* k = p.GetKeyAt(i);
        if (i)
            rebuilt += L",";
        rebuilt += (k->m_pName.m_str ? std::wstring(k->m_pName.m_str) : L"K") + L"=";
        if (k->m_vValue.vt == VT_BSTR)
            rebuilt += VynQuotePathValue(k->m_vValue.bstrVal);
        else if (k->m_vValue.vt == VT_I8)
            rebuilt += std::to_wstring(k->m_vValue.llVal);
        else
            rebuilt += k->m_vValue.boolVal ? L"TRUE" : L"FALSE";
    }
    CVynWmiAutoParsedObjectPath again(rebuilt.c_str());
    if (!again.IsValid() || again.GetKeyCount() != p.GetKeyCount())
        std::abort();
    for (size_t i = 0; i < p.GetKeyCount(); ++i)
    {
        const VARIANT& a = p.GetKeyAt(i)->m_vValue;
        const VARIANT& b = again.GetKeyAt(i)->m_vValue;
        if (a.vt != b.vt || (a.vt == VT_BSTR && std::wstring(a.bstrVal) != std::wstring(b.bstrVal)) ||
            (a.vt == VT_I8 && a.llVal != b.llVal))
            std::abort();
    }
    return 0;
}
