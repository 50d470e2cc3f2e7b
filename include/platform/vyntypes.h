/*
 * Maps Windows type names onto fixed-width standard integers and supplies the result values that
 * other code returns and tests. Results come in two families: LONG error codes, where 0 is success
 * and failures are small positive numbers, and HRESULTs, where the sign bit marks failure.
 * SUCCEEDED and FAILED read that sign bit, so they fit HRESULTs only: ERROR_ACCESS_DENIED (5)
 * would count as success there.
 */
#pragma once
// Basic Windows-style types and result codes the provider code is written
// against. Sizes follow the Windows ABI where callers depend on them
// (DWORD/LONG/HRESULT are 32 bits); wchar_t is 32 bits on Linux.
#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using HRESULT = std::int32_t;
using LSTATUS = LONG;
using REGSAM = DWORD;
using LCID = DWORD;
using errno_t = int;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

// Left incomplete here, so an HKEY can be passed around but not dereferenced. As a pointer to its
// own type it does not mix silently with other handles, while HMODULE and HINSTANCE are both plain
// void*.
struct VynRegKeyHandle;
using HKEY = VynRegKeyHandle*;
using HMODULE = void*;
using HINSTANCE = void*;
using FARPROC = void (*)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr DWORD MAX_PATH = 260;

// Win32 error codes (registry and loader results).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_PROC_NOT_FOUND = 127;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;

// Failure codes are written as unsigned hex above the int32 range; the cast keeps their bits and
// makes them negative. 0x80004005 becomes -2147467259, which is what lets FAILED test for less
// than 0.
constexpr HRESULT MAKE_HR(std::uint32_t v)
{
    return static_cast<HRESULT>(v);
}
// Accepts non-negative codes, so S_FALSE (1) passes as well; comparing with S_OK is the stricter
// test.
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MAKE_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = MAKE_HR(0x80004002);
constexpr HRESULT E_POINTER = MAKE_HR(0x80004003);
constexpr HRESULT E_FAIL = MAKE_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = MAKE_HR(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MAKE_HR(0x8007000E);
// The low 16 bits carry a Win32 error number: 0x57 is 87, the value of ERROR_INVALID_PARAMETER.
constexpr HRESULT E_INVALIDARG = MAKE_HR(0x80070057);

// WBEM status codes used by the host and the provider.
constexpr HRESULT WBEM_S_NO_ERROR = 0;
// Same value as S_FALSE, so it passes SUCCEEDED and must be compared for explicitly where it
// matters.
constexpr HRESULT WBEM_S_FALSE = 1;
// The WBEM failures start with 0x8004 and never equal the general E_ codes above: a test for
// E_FAIL does not catch this one.
constexpr HRESULT WBEM_E_FAILED = MAKE_HR(0x80041001);
constexpr HRESULT WBEM_E_NOT_FOUND = MAKE_HR(0x80041002);
constexpr HRESULT WBEM_E_ACCESS_DENIED = MAKE_HR(0x80041003);
constexpr HRESULT WBEM_E_PROVIDER_FAILURE = MAKE_HR(0x80041004);
constexpr HRESULT WBEM_E_TYPE_MISMATCH = MAKE_HR(0x80041005);
constexpr HRESULT WBEM_E_OUT_OF_MEMORY = MAKE_HR(0x80041006);
constexpr HRESULT WBEM_E_INVALID_CONTEXT = MAKE_HR(0x80041007);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = MAKE_HR(0x80041008);
constexpr HRESULT WBEM_E_NOT_AVAILABLE = MAKE_HR(0x80041009);
constexpr HRESULT WBEM_E_CRITICAL_ERROR = MAKE_HR(0x8004100A);
constexpr HRESULT WBEM_E_NOT_SUPPORTED = MAKE_HR(0x8004100C);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = MAKE_HR(0x8004100E);
constexpr HRESULT WBEM_E_INVALID_OBJECT = MAKE_HR(0x8004100F);
constexpr HRESULT WBEM_E_INVALID_CLASS = MAKE_HR(0x80041010);
constexpr HRESULT WBEM_E_PROVIDER_NOT_FOUND = MAKE_HR(0x80041011);
constexpr HRESULT WBEM_E_PROVIDER_LOAD_FAILURE = MAKE_HR(0x80041013);
constexpr HRESULT WBEM_E_INVALID_OPERATION = MAKE_HR(0x80041016);
constexpr HRESULT WBEM_E_INVALID_QUERY = MAKE_HR(0x80041017);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = MAKE_HR(0x80041018);
constexpr HRESULT WBEM_E_ALREADY_EXISTS = MAKE_HR(0x80041019);
constexpr HRESULT WBEM_E_PROVIDER_NOT_CAPABLE = MAKE_HR(0x80041024);
constexpr HRESULT WBEM_E_ILLEGAL_NULL = MAKE_HR(0x80041028);
constexpr HRESULT WBEM_E_INVALID_PROPERTY_TYPE = MAKE_HR(0x8004102A);
constexpr HRESULT WBEM_E_INVALID_METHOD = MAKE_HR(0x8004102E);
constexpr HRESULT WBEM_E_INVALID_METHOD_PARAMETERS = MAKE_HR(0x8004102F);
constexpr HRESULT WBEM_E_INVALID_PROPERTY = MAKE_HR(0x80041031);
constexpr HRESULT WBEM_E_CALL_CANCELLED = MAKE_HR(0x80041032);
constexpr HRESULT WBEM_E_INVALID_SYNTAX = MAKE_HR(0x80041021);
constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = MAKE_HR(0x8004103A);
constexpr HRESULT WBEM_E_METHOD_NOT_IMPLEMENTED = MAKE_HR(0x80041055);
constexpr HRESULT WBEM_E_METHOD_DISABLED = MAKE_HR(0x80041056);
