#include "VynCliStatus.h"

#include <host/VynCimStatus.h>
#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <cstdio>

namespace vyncli
{

std::string Hex32(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

std::string DescribeStatus(HRESULT hr)
{
    std::string hex = Hex32(static_cast<std::uint32_t>(hr));
    std::string name = VynToUtf8(VynWbemErrorName(hr));
    return name.empty() || name == hex || name.rfind("0x", 0) == 0 ? hex : name + " (" + hex + ")";
}

// The table is the host's, shared with the server.
int CimStatusForWbem(HRESULT hr)
{
    return VynCimStatusForWbem(hr);
}

} // namespace vyncli
