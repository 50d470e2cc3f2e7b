// Any format with a fixed set of arguments: a result or -1, never a read
// past the arguments.
#include <platform/vynformat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring fmt;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        fmt += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    std::wstring out;
    const int n1 = VynFormat(out, fmt.c_str());
    if (n1 >= 0 && static_cast<std::size_t>(n1) != out.size())
        std::abort();
    const int n2 =
        VynFormat(out, fmt.c_str(), 42, L"wide", "narrow", 3.5, -7LL, static_cast<const void*>(&out));
    if (n2 >= 0 && static_cast<std::size_t>(n2) != out.size())
        std::abort();
    return 0;
}
