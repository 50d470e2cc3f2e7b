/*
 * Answers the wide-character Windows environment query from the POSIX environment. The name is
 * turned into UTF-8, Lookup hands back a copy of the value, and that copy is widened into the
 * caller's buffer. TEMP and TMP fall back to TMPDIR and then to /tmp.
 */
#include <platform/vynenv.h>
#include <platform/vynsys.h>
#include <platform/vyntext.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

extern char** environ;

namespace
{
std::optional<std::string> Lookup(const std::string& name)
{
    if (const char* v = std::getenv(name.c_str()))
        return std::string(v);
    // With no exact match, the first entry in environ order that differs only in case is taken.
    const std::wstring wanted = VynFromUtf8(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr)
            continue;
        if (VynEqualsNoCase(VynFromUtf8(std::string_view(*e, eq - *e)), wanted))
            return std::string(eq + 1);
    }
    return std::nullopt;
}
} // namespace

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    if (lpName == nullptr || *lpName == 0 || std::wcschr(lpName, L'=') != nullptr)
    {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::string name = VynToUtf8(lpName);
    std::optional<std::string> value = Lookup(name);
    if (!value && (VynEqualsNoCase(lpName, L"TEMP") || VynEqualsNoCase(lpName, L"TMP")))
    {
        value = Lookup("TMPDIR");
        if (!value || value->empty())
            value = std::string("/tmp");
    }
    if (!value)
    {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::wstring wide = VynFromUtf8(*value);
    // The size returned here counts the terminating zero: "abc" with nSize 3 gives 4, while with
    // nSize 4 it is copied and gives 3.
    if (lpBuffer == nullptr || nSize <= wide.size())
        return static_cast<DWORD>(wide.size() + 1);
    std::wmemcpy(lpBuffer, wide.c_str(), wide.size() + 1);
    // An empty value returns 0 as well, so the cleared error is what tells it from a missing one.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}
