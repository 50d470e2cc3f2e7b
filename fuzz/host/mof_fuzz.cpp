// MOF text from arbitrary bytes: loaded, or refused with
// "<source>:<line>:<column>: <what>" and the schema left as it was; a
// loaded schema finds every class and property it lists.
#include <host/VynSchema.h>
#include <platform/vyntext.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void CheckClass(const CVynWmiSchema& schema, const CVynWmiClassDef& cls)
{
    if (schema.FindClass(cls.GetName()) == nullptr)
        std::abort();
    const auto& properties = cls.GetProperties();
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].index != i || cls.FindProperty(properties[i].name) == nullptr)
            std::abort();
    for (const size_t key : cls.GetKeysSorted())
        if (key >= properties.size() || !properties[key].isKey)
            std::abort();
    for (const CVynWmiMethodDef& method : cls.GetMethods())
        if (cls.FindMethod(method.name) == nullptr)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = VynFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    CVynWmiSchema schema;
    if (FAILED(schema.LoadText(text, L"fuzz")))
    {
        if (schema.GetError().rfind(L"fuzz:", 0) != 0 || !schema.GetClasses().empty())
            std::abort();
        return 0;
    }
    for (const auto& cls : schema.GetClasses())
        CheckClass(schema, *cls);
    return 0;
}
