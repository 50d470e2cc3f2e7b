// WQL from arbitrary text: parse, look up restrictions, and evaluate the
// condition against a VLAN instance.
#include <host/Vyn2InstUtility.h>
#include <host/VynSchema.h>
#include <platform/vyntext.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Builds the one VLAN instance that each input's condition is matched against: load the schema,
// hand it to the context, create the class from it, then spawn and fill. The context is static
// because the instance keeps a pointer to it.
CWomClassObject* Instance()
{
    static CWomContext ctx;
    static CWomClassObject* inst = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        if (FAILED(s->LoadFile(VYN_FUZZ_SCHEMA_PATH)))
            std::abort();
        ctx.SetSchema(s);
        CWomClassObject cls(&ctx);
        auto* i = new CWomClassObject(&ctx);
        CComBSTR name(L"Ruva_VLAN");
        cls.CreateClass(name);
        cls.SpawnInstanceFromClass(*i);
        i->SetProperty(L"Name", L"vlan-7");
        // Holds %, [ and ], which are special in a LIKE pattern, as plain data.
        i->SetProperty(L"VLANName", L"Blue%[x]");
        i->SetPropertyUint32(L"VLANNumber", 7);
        i->SetPropertyUint16(L"ParentType", 1);
        return i;
    }();
    return inst;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring text = VynFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    CWomWQLParser q;
    if (FAILED(q.Parse(text.c_str())))
    {
        // A refusal has to carry an error code and a position within the text.
        if (q.GetError() == 0 || q.GetErrorPosition() > text.size() || q.IsTooComplex())
            std::abort();
        return 0;
    }
    for (const auto& name : q.GetConditionProperties())
    {
        // A condition marked as too complex must give no restriction.
        __structWomWqlOpVal* r = q.GetAttributeRestriction(name.c_str());
        if (r != nullptr && q.IsTooComplex())
            std::abort();
    }
    q.Matches(*Instance());
    return 0;
}
