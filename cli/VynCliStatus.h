#pragma once
// The CIM status code (DSP0200 numbering) a failed
// request maps to, for messages and the exit status.
#include <platform/vyntypes.h>

#include <optional>
#include <string>

class CWomClassObject;
struct VynExtendedStatus;
struct VynRequestResult;

namespace vyncli
{

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // CIM_ERR_FAILED
constexpr int kExitUsage = 64; // EX_USAGE

// "WBEM_E_NOT_FOUND (0x80041002)"; codes without a WBEM name give just the hex.
std::string DescribeStatus(HRESULT hr);
// 0 for success; otherwise the CIM status code (1 for anything unmapped).
int CimStatusForWbem(HRESULT hr);
// "0x8004100A": eight upper-case hex digits.
std::string Hex32(std::uint32_t value);

// The exit status of a failed request: the CIM status of its WBEM status,
// except that the agent's refusal of a value it was given (a VLAN number,
// name, list or setting value outside the rules) is an invalid parameter.
int ExitStatusForFailure(const VynRequestResult& result);

// What a provider's code means, in words, where its text alone is terse (a
// missing method parameter); empty for every other code.
std::string ExplainProviderCode(const VynExtendedStatus& error);

// ValidateAndSetSetting answers 0 whatever became of the value; its warnings
// tell. A refused value (an error among them) is an invalid parameter; a
// value that SetValuesOnNoError kept from being applied is a failure.
struct MethodOutcome
{
    int status;
    std::string note;
};
std::optional<MethodOutcome> SettingNotApplied(const std::wstring& method, const CWomClassObject* in,
                                               const CWomClassObject& out);

} // namespace vyncli
