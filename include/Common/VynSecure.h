#pragma once
// Bounded copies and concatenations that report failures to the trace log.
#include <Common/VynDebug.h>

#include <cstddef>
#include <cstdint>

// 0 on success, else the runtime's error number (22 EINVAL, 34 ERANGE).
// sourceFile and line name the caller's position for the error lines.
int VynSafeCopy(const wchar_t* sourceFile, int line, wchar_t* dest, std::size_t capacity, const wchar_t* src);
int VynSafeCat(const wchar_t* sourceFile, int line, wchar_t* dest, std::size_t capacity, const wchar_t* src);

// Array forms: the capacity is the array's length; each call is traced.
template <std::size_t N>
int VynSafeCopy(const wchar_t* sourceFile, int line, wchar_t (&dest)[N], const wchar_t* src)
{
    int nReturn = 0;
    CVynTraceScope scope(L"VynSafeCopy", &nReturn);
    nReturn = VynSafeCopy(sourceFile, line, static_cast<wchar_t*>(dest), N, src);
    return nReturn;
}
template <std::size_t N>
int VynSafeCat(const wchar_t* sourceFile, int line, wchar_t (&dest)[N], const wchar_t* src)
{
    int nReturn = 0;
    CVynTraceScope scope(L"VynSafeCat", &nReturn);
    nReturn = VynSafeCat(sourceFile, line, static_cast<wchar_t*>(dest), N, src);
    return nReturn;
}

// The module's invalid-parameter handler: writes one trace line and
// returns, so the runtime function returns its error number.
void VynSecureInvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                      unsigned int line, std::uintptr_t reserved);
