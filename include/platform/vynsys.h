#pragma once
// Small system services: debugger output, last error, recursive critical
// sections, clocks and ids.
#include <platform/vyntypes.h>

#include <pthread.h>

// Writes the text (UTF-8) to standard error, unchanged.
void OutputDebugStringW(LPCWSTR lpOutputString);
void OutputDebugStringA(const char* lpOutputString);

// Per-thread last error, as the Windows calls set it.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Recursive lock: the owning thread may enter again.
struct CRITICAL_SECTION
{
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

struct SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek; // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime); // UTC

union LARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
// Monotonic counter in nanoseconds; the frequency is 1e9.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId(); // the kernel's thread id
void Sleep(DWORD dwMilliseconds);
