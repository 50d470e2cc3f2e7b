#pragma once
// The CIM status code (DSP0200 numbering) a failed
// request maps to, for messages and the exit status.
#include <platform/vyntypes.h>

#include <string>

namespace vyncli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // CIM_ERR_FAILED
constexpr int kExitUsage = 64; // EX_USAGE

// "WBEM_E_NOT_FOUND (0x80041002)"; codes without a WBEM name give just the hex.
std::string DescribeStatus(HRESULT hr);
// 0 for success; otherwise the CIM status code (1 for anything unmapped).
int CimStatusForWbem(HRESULT hr);
// "0x8004100A": eight upper-case hex digits.
std::string Hex32(std::uint32_t value);

} // namespace vyncli
