#pragma once
// What the VLAN class managers share: their exceptions (each carries the
// manager's source name and the line of the throw, taken from the call site
// by a defaulted Site, which both compilers fill in with the caller's
// position), the client ids of an agent call, and small readers.
#include <agent/VynAgentTypes.h>
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <cwchar>
#include <vector>

namespace vlanprov
{

// Error codes the host's error reporting knows.
constexpr long kCodeNotFound = static_cast<long>(0x8004090F);
constexpr long kCodeMissingParameter = static_cast<long>(0x80040911);
constexpr long kCodeReadFailure = static_cast<long>(0x80040908);
constexpr long kCodeValidationFailure = static_cast<long>(0x80040901);
// Result of a method call on a path without the "Name" key.
constexpr HRESULT kResultNoPathKey = 87;

// Where a throw helper was called from. As a defaulted parameter it is the
// caller's position; a helper that throws for its caller passes its own Site on.
struct Site
{
    Site(const char* callerFile = __builtin_FILE(), int callerLine = __builtin_LINE())
        : file(callerFile), line(callerLine)
    {
    }
    const char* file; // the compiler's name of the calling source file
    int line;
};

// Notes the position of each throw of the provider, for the test that checks
// the positions the exceptions report (VlanProvHooks.h).
void NoteThrowSite(const Site& site);

// The texts of a failed agent call: the operation as the exception names it,
// and the manager's trace line before the throw (none when null).
struct AgentFailure
{
    const wchar_t* operation;
    const wchar_t* failureLine = nullptr;
};

// Form (a): an agent operation failed, or succeeded with an unusable answer.
[[noreturn]] inline void ThrowAgentFailure(CWomContext* context, const CResult& result,
                                           const wchar_t* operation, const char* source, Site site = {})
{
    NoteThrowSite(site);
    CComBSTR text(operation);
    throw CWomProviderException(context, result, text, source, site.line);
}

// An agent call failed: the manager's failure line is traced, then the
// failure thrown as form (a) with the operation's text.
[[noreturn]] inline void ThrowAgentCallFailed(CWomContext* context, const CResult& result,
                                              const AgentFailure& failure, const char* source, Site site = {})
{
    if (failure.failureLine != nullptr)
        g_Debug.Print(L"%s", failure.failureLine);
    ThrowAgentFailure(context, result, failure.operation, source, site);
}

// The same, when the agent's result says the call failed.
inline void ThrowIfAgentFailed(CWomContext* context, const CResult& result, const AgentFailure& failure,
                               const char* source, Site site = {})
{
    if (result.ulErrCode != 0)
        ThrowAgentCallFailed(context, result, failure, source, site);
}

// Form (b) with WBEM_E_NOT_FOUND: a path that names nothing.
[[noreturn]] inline void ThrowNotFound(CWomContext* context, const wchar_t* text, const char* source,
                                       Site site = {})
{
    NoteThrowSite(site);
    CComBSTR message(text);
    std::vector<CComBSTR> arguments;
    throw CWomProviderException(context, kCodeNotFound, message, WBEM_E_NOT_FOUND, source, site.line,
                                CVynString(), arguments);
}

// Form (b) with WBEM_E_FAILED: a method's in-parameter is null. The text is
// "<method>.<parameter>".
[[noreturn]] inline void ThrowMissingParameter(CWomContext* context, const wchar_t* method,
                                               const wchar_t* parameter, const char* source, Site site = {})
{
    NoteThrowSite(site);
    CComBSTR message(method);
    message.Append(L".");
    message.Append(parameter);
    std::vector<CComBSTR> arguments;
    throw CWomProviderException(context, kCodeMissingParameter, message, WBEM_E_FAILED, source, site.line,
                                CVynString(), arguments);
}

// Form (c): a code, a text and the failing HRESULT as the status.
[[noreturn]] inline void ThrowWithStatus(CWomContext* context, long code, const wchar_t* text, HRESULT status,
                                         const char* source, Site site = {})
{
    NoteThrowSite(site);
    CComBSTR message(text);
    throw CWomProviderException(context, code, message, status, source, site.line,
                                static_cast<IVynEalExtendedInfo*>(nullptr));
}

// A class object of the context with the class definition loaded.
inline CWomClassObject LoadClass(CWomContext* context, const wchar_t* className)
{
    CWomClassObject classObject(context);
    CComBSTR name(className);
    classObject.CreateClass(name);
    return classObject;
}

// The client-ids record for one agent call.
inline VYN_CLIENT_IDS MakeClientIds(CWomContext* context)
{
    VYN_CLIENT_IDS ids{};
    ids.ulUser = context->GetClientSetId();
    return ids;
}

// The string value of a path key, or null when the key is absent or its
// value is not a string. A null BSTR is the empty string.
inline const wchar_t* KeyText(KeyRef* key)
{
    if (key == nullptr || key->m_vValue.vt != VT_BSTR)
        return nullptr;
    return key->m_vValue.bstrVal != nullptr ? key->m_vValue.bstrVal : L"";
}

// The text of a COM string; a null BSTR is the empty string.
inline const wchar_t* Text(const CComBSTR& value)
{
    return value.m_str != nullptr ? value.m_str : L"";
}

// The VLAN-capable parents; when the agent cannot list them, the manager's
// failure line is traced and the agent exception names the caller's position.
inline void EnumerateParentsOrThrow(CVynVlanAgentIntf* agent, CWomContext* context, VYN_CLIENT_IDS& ids,
                                    CVynPointerArray<VYN_VLAN_PARENT_INFO*>& parents,
                                    const wchar_t* failureLine, const char* source, Site site = {})
{
    const CResult result = agent->EnumerateVlanSupportingParents(parents, ids);
    ThrowIfAgentFailed(context, result, {L"VynVlanAgent::EnumerateVlanSupportingParents", failureLine},
                       source, site);
}

// Whether the parent can carry VLANs; when the agent cannot tell, the
// manager's failure line is traced and the agent exception names the caller's position.
inline bool ParentSupportsVlansOrThrow(CVynVlanAgentIntf* agent, CWomContext* context,
                                       const CVynString& parentId, VYN_CLIENT_IDS& ids,
                                       const wchar_t* failureLine, const char* source, Site site = {})
{
    bool supports = false;
    const CResult result = agent->DoesParentSupportVlans(parentId, supports, ids);
    ThrowIfAgentFailed(context, result, {L"VynVlanAgent::DoesParentSupportVlans", failureLine}, source, site);
    return supports;
}

// Method names are compared without regard to case, by the one rule of the
// whole system (the platform's), so that a name matches here as it does in
// the host's schema and queries.
inline bool EqualsNoCase(const wchar_t* a, const wchar_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return VynEqualsNoCase(a, b);
}

// The trace lines of an association's query when it cannot be served for one
// object. operatorLine may be null (no line of its own).
struct RestrictionLines
{
    const wchar_t* badQuery;
    const wchar_t* notRestricted;
    const wchar_t* operatorLine;
};

// The restriction of attribute with the operator "=" that lets a query be
// served for one object; null after writing the reason's line, when the caller
// falls back to the enumeration.
inline const __structWomWqlOpVal* RestrictionToServe(CWomWQLParser* query, const wchar_t* attribute,
                                                     const RestrictionLines& lines)
{
    if (query->IsTooComplex() || query->GetError() != 0)
    {
        g_Debug.Print(lines.badQuery);
        return nullptr;
    }
    const __structWomWqlOpVal* restriction = query->GetAttributeRestriction(attribute);
    if (restriction == nullptr)
    {
        g_Debug.Print(lines.notRestricted);
        return nullptr;
    }
    if (std::wcscmp(Text(restriction->m_operator), L"=") != 0)
    {
        if (lines.operatorLine != nullptr)
            g_Debug.Print(lines.operatorLine);
        return nullptr;
    }
    return restriction;
}

} // namespace vlanprov
