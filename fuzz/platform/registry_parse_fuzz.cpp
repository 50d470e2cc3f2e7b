// Any bytes as a registry file: parsed or refused with a line number, never a crash.
#include <platform/vynregistry.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string withHeader = "Windows Registry Editor Version 5.00\n" + text;
    for (const std::string* t : {&text, &withHeader})
    {
        const std::string err = VynRegistryCheckText(*t);
        if (!err.empty() && err.rfind("line ", 0) != 0)
            std::abort();
    }
    return 0;
}
