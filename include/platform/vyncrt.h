#pragma once
// The C runtime's bounded wide-string functions with the Windows rules, and
// its invalid-parameter handler. The handler is process-wide: these three are
// exported, so every module binds to one copy.
#include <platform/vynexport.h>
#include <platform/vyntypes.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using _invalid_parameter_handler = void (*)(const wchar_t* expression, const wchar_t* function,
                                            const wchar_t* file, unsigned int line, std::uintptr_t reserved);

extern "C"
{
    // Installs a handler (null restores the default, which does nothing) and
    // returns the previous one.
    VYN_EXPORT _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
    VYN_EXPORT _invalid_parameter_handler _get_invalid_parameter_handler();

    // Null destination: EINVAL. Null source: EINVAL, destination emptied.
    // Capacity 0 or too small: ERANGE, destination emptied (when it has room).
    // Every failure calls the handler first. 0 on success.
    VYN_EXPORT errno_t wcscpy_s(wchar_t* dest, std::size_t destsz, const wchar_t* src);
    // As wcscpy_s; also EINVAL (destination emptied) when dest holds no
    // terminator within destsz.
    VYN_EXPORT errno_t wcscat_s(wchar_t* dest, std::size_t destsz, const wchar_t* src);
}

template <std::size_t N> errno_t wcscpy_s(wchar_t (&dest)[N], const wchar_t* src)
{
    return wcscpy_s(dest, N, src);
}
template <std::size_t N> errno_t wcscat_s(wchar_t (&dest)[N], const wchar_t* src)
{
    return wcscat_s(dest, N, src);
}

// Windows-style file opening. Backslashes become slashes; the mode is the C
// mode ("r", "w", "a", "+", "t", "b"; text and binary are the same here).
constexpr int _SH_DENYRW = 0x10; // exclusive
constexpr int _SH_DENYWR = 0x20; // others may read, not write
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;
// Extra flags of VynWfsopen.
constexpr unsigned VYN_OPEN_NOFOLLOW = 0x1; // a symbolic link at the last component fails the open

// Sharing is an advisory lock held while the stream is open (flock): with
// _SH_DENYWR/_SH_DENYRW a writer fails (errno EWOULDBLOCK) when another
// writer holds the file. Null on failure, errno set.
std::FILE* VynWfsopen(const wchar_t* path, const wchar_t* mode, int shflag, unsigned flags);
std::FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int shflag);
std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

// A Windows-style path as a Linux path (UTF-8, '\' to '/').
std::string VynPosixPath(const wchar_t* path);
