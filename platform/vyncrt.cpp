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
std::atomic<_invalid_parameter_handler> g_handler{nullptr};

void Invalid(const wchar_t* expression, const wchar_t* function)
{
    if (_invalid_parameter_handler h = g_handler.load())
        h(expression, function, L"vyncrt", 0, 0);
}
} // namespace

extern "C" _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler)
{
    return g_handler.exchange(handler);
}

extern "C" _invalid_parameter_handler _get_invalid_parameter_handler() { return g_handler.load(); }

extern "C" errno_t wcscpy_s(wchar_t* dest, std::size_t destsz, const wchar_t* src)
{
    if (dest == nullptr)
    {
        Invalid(L"dest != nullptr", L"wcscpy_s");
        return EINVAL;
    }
    if (destsz == 0)
    {
        Invalid(L"destsz != 0", L"wcscpy_s");
        return ERANGE;
    }
    if (src == nullptr)
    {
        dest[0] = 0;
        Invalid(L"src != nullptr", L"wcscpy_s");
        return EINVAL;
    }
    const std::size_t len = std::wcslen(src);
    if (len >= destsz)
    {
        dest[0] = 0;
        Invalid(L"buffer too small", L"wcscpy_s");
        return ERANGE;
    }
    std::wmemmove(dest, src, len + 1);
    return 0;
}

extern "C" errno_t wcscat_s(wchar_t* dest, std::size_t destsz, const wchar_t* src)
{
    if (dest == nullptr)
    {
        Invalid(L"dest != nullptr", L"wcscat_s");
        return EINVAL;
    }
    if (destsz == 0)
    {
        Invalid(L"destsz != 0", L"wcscat_s");
        return ERANGE;
    }
    if (src == nullptr)
    {
        dest[0] = 0;
        Invalid(L"src != nullptr", L"wcscat_s");
        return EINVAL;
    }
    const wchar_t* end = std::wmemchr(dest, 0, destsz);
    if (end == nullptr)
    {
        dest[0] = 0;
        Invalid(L"dest is not terminated", L"wcscat_s");
        return EINVAL;
    }
    const std::size_t have = static_cast<std::size_t>(end - dest);
    const std::size_t len = std::wcslen(src);
    if (len >= destsz - have)
    {
        dest[0] = 0;
        Invalid(L"buffer too small", L"wcscat_s");
        return ERANGE;
    }
    std::wmemmove(dest + have, src, len + 1);
    return 0;
}

std::string VynPosixPath(const wchar_t* path)
{
    std::string p = VynToUtf8(path != nullptr ? path : L"");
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
    oflags |= O_CLOEXEC;
    if (flags & VYN_OPEN_NOFOLLOW)
        oflags |= O_NOFOLLOW;
    const bool writes = kind != L'r' || plus;
    const bool deny = (shflag == _SH_DENYRW) || (shflag == _SH_DENYWR && writes) || (shflag == _SH_DENYRD);

    // Truncation waits until the sharing check has passed, so a refused
    // open leaves another writer's file alone.
    const bool truncate = (oflags & O_TRUNC) != 0;
    const int fd = ::open(VynPosixPath(path).c_str(), oflags & ~O_TRUNC, 0666);
    if (fd < 0)
        return nullptr;
    if (deny && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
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

std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode) { return VynWfsopen(path, mode, _SH_DENYNO, 0); }
