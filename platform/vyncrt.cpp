/*
 * Provides bounds-checked wide string copying and file opening with Windows-style modes and
 * sharing, on POSIX calls. The string functions check their arguments, then share one placing
 * step; each failure goes to a process-wide handler, if set, before an error code is returned.
 * File opening translates the mode into open flags, takes a lock where sharing is denied,
 * truncates only after that, and finally wraps the descriptor in a stream. Failures there return
 * null with errno set.
 */
#include <platform/vyncrt.h>
#include <platform/vyntext.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// Atomic because one thread may replace the handler while another is reporting an error.
std::atomic<_invalid_parameter_handler> g_handler{nullptr};

void Invalid(const wchar_t* expression, const wchar_t* function)
{
    // Loaded once, so the null test and the call see the same handler. If the handler returns, the
    // caller goes on to return its error code.
    if (_invalid_parameter_handler h = g_handler.load())
        h(expression, function, L"vyncrt", 0, 0);
}
} // namespace

extern "C" _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler)
{
    return g_handler.exchange(handler);
}

extern "C" _invalid_parameter_handler _get_invalid_parameter_handler()
{
    return g_handler.load();
}

namespace
{
// The checks both functions share; 0 when the arguments can be used.
errno_t CheckArguments(wchar_t* dest, std::size_t destsz, const wchar_t* src, const wchar_t* function)
{
    if (dest == nullptr)
    {
        Invalid(L"dest != nullptr", function);
        return EINVAL;
    }
    if (destsz == 0)
    {
        Invalid(L"destsz != 0", function);
        return ERANGE;
    }
    if (src == nullptr)
    {
        // Reached only once dest is known to have room for at least one character, so the order of
        // these checks matters.
        dest[0] = 0;
        Invalid(L"src != nullptr", function);
        return EINVAL;
    }
    return 0;
}

// Appends src at dest + have when it fits with its terminator.
errno_t Place(wchar_t* dest, std::size_t destsz, std::size_t have, const wchar_t* src,
              const wchar_t* function)
{
    const std::size_t len = std::wcslen(src);
    // Needs have < destsz, or the subtraction would wrap. With destsz 8 and have 5, two characters
    // fit with their terminator and three are refused.
    if (len >= destsz - have)
    {
        // Leaves an empty string rather than a truncated one; in wcscat_s this also drops the text
        // that was there.
        dest[0] = 0;
        Invalid(L"buffer too small", function);
        return ERANGE;
    }
    std::wmemmove(dest + have, src, len + 1);
    return 0;
}
} // namespace

extern "C" errno_t wcscpy_s(wchar_t* dest, std::size_t destsz, const wchar_t* src)
{
    if (const errno_t e = CheckArguments(dest, destsz, src, L"wcscpy_s"))
        return e;
    return Place(dest, destsz, 0, src, L"wcscpy_s");
}

extern "C" errno_t wcscat_s(wchar_t* dest, std::size_t destsz, const wchar_t* src)
{
    if (const errno_t e = CheckArguments(dest, destsz, src, L"wcscat_s"))
        return e;
    // The search stops at destsz, so an unterminated buffer is not read past its end. A hit lies
    // below destsz, as Place requires.
    const wchar_t* end = std::wmemchr(dest, 0, destsz);
    if (end == nullptr)
    {
        dest[0] = 0;
        Invalid(L"dest is not terminated", L"wcscat_s");
        return EINVAL;
    }
    return Place(dest, destsz, static_cast<std::size_t>(end - dest), src, L"wcscat_s");
}

std::string VynPosixPath(const wchar_t* path)
{
    std::string p = VynToUtf8(path != nullptr ? path : L"");
    // Working on bytes is sound: in UTF-8 a backslash byte never occurs inside a longer sequence.
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

std::FILE* VynWfsopen(const wchar_t* path, const wchar_t* mode, int shflag, unsigned flags)
{
    if (path == nullptr || mode == nullptr || *path == 0)
    {
        errno = EINVAL;
        return nullptr;
    }
    int oflags = 0;
    bool plus = false;
    wchar_t kind = mode[0];
    for (const wchar_t* m = mode + 1; *m != 0; ++m)
    {
        if (*m == L'+')
            plus = true;
        else if (*m == L',')
            break; // ",ccs=..." encodings: files are UTF-8 here
        else if (*m != L't' && *m != L'b' && *m != L'x')
        {
            errno = EINVAL;
            return nullptr;
        }
    }
    const char* cmode = nullptr;
    switch (kind)
    {
    case L'r':
        oflags = plus ? O_RDWR : O_RDONLY;
        cmode = plus ? "r+" : "r";
        break;
    case L'w':
        oflags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        cmode = plus ? "w+" : "w";
        break;
    case L'a':
        oflags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        cmode = plus ? "a+" : "a";
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    // Keeps the descriptor from being inherited by programs started through exec.
    oflags |= O_CLOEXEC;
    // Makes the open fail when the last path component is a symbolic link; links in earlier
    // directories are still followed.
    if (flags & VYN_OPEN_NOFOLLOW)
        oflags |= O_NOFOLLOW;
    const bool writes = kind != L'r' || plus;
    // _SH_DENYWR locks only opens that can write: "r" takes no lock, "r+" does. The lock is
    // advisory, so it conflicts only with opens that also take one.
    const bool deny = (shflag == _SH_DENYRW) || (shflag == _SH_DENYWR && writes) || (shflag == _SH_DENYRD);

    // Truncation waits until the sharing check has passed, so a refused
    // open leaves another writer's file alone.
    const bool truncate = (oflags & O_TRUNC) != 0;
    const int fd = ::open(VynPosixPath(path).c_str(), oflags & ~O_TRUNC, 0666);
    if (fd < 0)
        return nullptr;
    // LOCK_NB makes a conflict fail at once instead of waiting. The lock stays with the open file
    // and goes when its last descriptor is closed.
    if (deny && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved because close may overwrite errno, and the caller should see why the open failed.
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (truncate && ::ftruncate(fd, 0) != 0)
    {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    // From here the stream owns the descriptor, so it is closed by hand only when this fails.
    // Unlike fopen, fdopen does not truncate for "w".
    std::FILE* f = ::fdopen(fd, cmode);
    if (f == nullptr)
    {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

std::FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int shflag)
{
    return VynWfsopen(path, mode, shflag, 0);
}

std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    return VynWfsopen(path, mode, _SH_DENYNO, 0);
}
