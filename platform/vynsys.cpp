/*
 * Provides a set of Win32-style calls on top of POSIX: debug text goes to stderr, critical
 * sections are pthread mutexes, and time and sleeping rest on clock_gettime and nanosleep. The two
 * wall-clock calls read the same clock and differ only in the breakdown to local time or UTC
 * before a shared helper fills the result. A critical section has to be initialised before it is
 * entered, and left by its holder before it is deleted.
 */
#include <platform/vynsys.h>
#include <platform/vyntext.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// One value per thread, so a code set on one thread is not seen on another.
thread_local DWORD t_lastError = 0;

void FillSystemTime(const std::tm& tm, long nanoseconds, SYSTEMTIME* st)
{
    // std::tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes 2024 and
    // 1.
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    // A leap second can arrive as 60; it is folded into 59 to keep the field within 0 to 59.
    st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}
} // namespace

void OutputDebugStringW(LPCWSTR text)
{
    if (text == nullptr)
        return;
    const std::string utf8 = VynToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

void OutputDebugStringA(const char* text)
{
    if (text == nullptr)
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

DWORD GetLastError()
{
    return t_lastError;
}
void SetLastError(DWORD code)
{
    t_lastError = code;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so the thread that holds the section may enter it again; each enter then needs
    // its own leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD)
{
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_lock(&cs->mutex);
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    return pthread_mutex_trylock(&cs->mutex) == 0;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_unlock(&cs->mutex);
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_destroy(&cs->mutex);
}

void GetLocalTime(LPSYSTEMTIME st)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    FillSystemTime(tm, ts.tv_nsec, st);
}

void GetSystemTime(LPSYSTEMTIME st)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    FillSystemTime(tm, ts.tv_nsec, st);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr)
        return FALSE;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts nanoseconds, matching the frequency reported below: 2 s and 5 ns give 2000000005.
    count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr)
        return FALSE;
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}
DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}

void Sleep(DWORD ms)
{
    // tv_nsec has to stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends nanosleep early with the remaining time written back to ts, so the loop sleeps
    // the rest and does not start over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}
