/*
 * Turns the outcome of a request into an exit status and wording for the user. A failed request
 * goes through ExitStatusForFailure, which looks at the agent's own code before falling back to
 * the CIM status of the HRESULT. SettingNotApplied covers the opposite case, a call that succeeded
 * although its output object's warnings show that the value did not take effect.
 */
#include "VynCliStatus.h"

#include <agent/VynAgentErrors.h>
#include <host/VynCimStatus.h>
#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <cstdio>
#include <vector>

namespace vyncli
{
namespace
{

// The agent's codes for a value it was given that breaks its rules.
constexpr std::uint32_t kAgentValueCodes[] = {
    VYN_AGENT_E_NUMBER_RANGE,       VYN_AGENT_E_NUMBER_LIST,     VYN_AGENT_E_NUMBER_REPEATED,
    VYN_AGENT_E_NAME_LENGTH,        VYN_AGENT_E_NAME_CHARACTERS, VYN_AGENT_E_SETTING_NO_VALUE,
    VYN_AGENT_E_SETTING_VALUE_KIND, VYN_AGENT_E_SETTING_RANGE,   VYN_AGENT_E_SETTING_STEP,
    VYN_AGENT_E_SETTING_CHOICE,     VYN_AGENT_E_SETTING_LENGTH,  VYN_AGENT_E_SETTING_FORMAT,
    VYN_AGENT_E_SETTING_ENTRIES,
};
// CIM_ERR_INVALID_PARAMETER in the DSP0200 numbering.
constexpr int kExitInvalidParameter = 4;
constexpr std::uint32_t kProviderMissingParameter = 0x80040911u;

struct Warning
{
    std::uint32_t type = 0;
    std::string message;
};

// A missing, null or non-array WarningMessages gives an empty list. An entry whose properties
// can't be read still counts, with type 0 or an empty message.
std::vector<Warning> Warnings(const CWomClassObject& out)
{
    std::vector<Warning> list;
    const CVynWmiValue* value = out.GetValue(L"WarningMessages");
    if (value == nullptr || value->GetKind() != CVynWmiValue::Kind::Array)
        return list;
    for (const CVynWmiValue& item : value->AsArray())
    {
        const CWomClassObject message = VynObjectFromValue(item);
        Warning w;
        CComBSTR text;
        message.GetProperty(L"MessageType", &w.type, nullptr);
        if (SUCCEEDED(message.GetProperty(L"Message", text, nullptr)) && text.m_str != nullptr)
            w.message = VynToUtf8(text.m_str);
        list.push_back(std::move(w));
    }
    return list;
}
} // namespace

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
    // The lookup may yield no name or just a number; the hex then stands alone instead of
    // appearing twice.
    return name.empty() || name == hex || name.rfind("0x", 0) == 0 ? hex : name + " (" + hex + ")";
}

// The table is the host's, shared with the server.
int CimStatusForWbem(HRESULT hr)
{
    return VynCimStatusForWbem(hr);
}

} // namespace vyncli

namespace vyncli
{

int ExitStatusForFailure(const VynRequestResult& result)
{
    // statusCode means something only when the extended error is present.
    if (result.error.present)
        for (std::uint32_t code : kAgentValueCodes)
            if (result.error.statusCode == code)
                return kExitInvalidParameter;
    const int status = CimStatusForWbem(result.hr);
    // A failed request must not exit with 0, even if its HRESULT maps to success.
    return status != kExitOk ? status : kExitFailed;
}

std::string ExplainProviderCode(const VynExtendedStatus& error)
{
    if (!error.present || error.statusCode != kProviderMissingParameter)
        return {};
    // The text is "<method>.<parameter>".
    const std::string text = VynToUtf8(error.description);
    // Splits at the first dot: "Create.Name" gives method "Create" and parameter "Name".
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return "a parameter of the method is missing";
    return "the in-parameter " + text.substr(dot + 1) + " of " + text.substr(0, dot) +
           " is missing: give it as " + text.substr(dot + 1) + "=VALUE";
}

std::optional<MethodOutcome> SettingNotApplied(const std::wstring& method, const CWomClassObject* in,
                                               const CWomClassObject& out)
{
    if (!VynEqualsNoCase(method, L"ValidateAndSetSetting"))
        return std::nullopt;
    const std::vector<Warning> warnings = Warnings(out);
    // An error entry decides before the mode is looked at, so a refusal is reported whatever
    // SetValuesOnNoError was.
    for (const Warning& w : warnings)
        if (w.type == VYN_MESSAGE_ERROR)
            return MethodOutcome{kExitInvalidParameter, "the value was refused: " + w.message};
    long long setValues = 0;
    bool isNull = true;
    // No in-parameters, a failed read and a null all count as mode 0.
    if (in == nullptr || FAILED(in->GetPropertySint64(L"SetValuesOnNoError", &setValues, &isNull)) || isNull)
        setValues = 0;
    // Keeps the low 32 bits as signed, so 4294967295 and -1 both become -1.
    const auto mode = static_cast<std::int32_t>(static_cast<std::uint32_t>(setValues));
    // Nothing to report when no setting was asked for (0), when warnings don't prevent it (2), or
    // when there were none.
    if (mode == 0 || mode == 2 || warnings.empty())
        return std::nullopt;
    return MethodOutcome{kExitFailed,
                         "the value was not applied: SetValuesOnNoError=" + std::to_string(mode) +
                             " applies it only when the validation gives no message at all (2 "
                             "applies it despite warnings)"};
}

} // namespace vyncli
