// The request decoder on arbitrary bytes, then what the server reads from a
// decoded request: paths, instances, values and flags.
#include <wbem/VynCimXml.h>

#include <cstddef>
#include <cstdint>

using namespace vynwbem;

namespace
{
// Loads the schema on the first call and shares it with later inputs. It is handed out as a shared
// pointer because InstanceFromXml takes one, while PathFromXml is given the plain pointer.
std::shared_ptr<const CVynWmiSchema> Schema()
{
    static std::shared_ptr<const CVynWmiSchema> schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        s->LoadFile(VYN_FUZZ_SCHEMA_PATH);
        return std::shared_ptr<const CVynWmiSchema>(s);
    }();
    return schema;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Limits limits;
    limits.maxBytes = 1u << 20;
    limits.maxDepth = 32;
    limits.maxElements = 20000;
    limits.maxAttributeLength = 4096;
    Request r;
    if (DecodeRequest(std::string_view(reinterpret_cast<const char*>(data), size), limits, r, nullptr) !=
        Request::Fault::None)
        return 0;
    std::string why;
    (void)BoolParam(r, "DeepInheritance", &why);
    (void)PropertyListParam(r);
    if (r.target)
        (void)PathFromXml(*r.target, Schema().get(), &why);
    // Each child is tried as a path and as a class name whatever its element is called, so both
    // readers also meet elements meant for something else.
    for (const Element* p : r.params)
        for (const auto& c : p->children)
        {
            (void)PathFromXml(*c, Schema().get(), &why);
            (void)ClassNameOf(*c);
            if (c->name == "INSTANCE")
            {
                CWomClassObject o(nullptr);
                std::wstring err;
                if (SUCCEEDED(InstanceFromXml(*c, Schema(), o, &err, limits)))
                {
                    // An instance that was read is written out again, so the writer runs on values
                    // that came from the input.
                    StringOutput out;
                    XmlWriter w(out);
                    WriteInstance(w, o);
                    w.Flush();
                }
            }
        }
    return 0;
}
