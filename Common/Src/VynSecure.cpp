/*
 * Copies and appends wide strings within a given capacity, logs failures and returns the runtime's
 * error code. The first call installs an invalid parameter handler that returns, because the
 * runtime's default one ends the process instead of letting the error code come back.
 */
#include <Common/VynSecure.h>
#include <platform/vyncrt.h>

#include <atomic>
#include <cerrno>

namespace
{
constexpr const wchar_t* kSecureFile = L"..\\..\\Common\\Src\\VynSecure";

// This module's record of the handler it installed, and of the one that was
// there before (kept, never put back).
std::atomic<_invalid_parameter_handler> g_installedHandler{nullptr};
std::atomic<_invalid_parameter_handler> g_previousHandler{nullptr};

void InstallHandler()
{
    // The test looks only at this module's record, so a handler that other code sets later is not
    // replaced.
    if (g_installedHandler.load() == &VynSecureInvalidParameterHandler)
        return;
    g_Debug.Error(kSecureFile, __LINE__,
                  L"Setting invalid parameter handler to: VynSecureInvalidParameterHandler");
    g_installedHandler.store(&VynSecureInvalidParameterHandler);
    g_previousHandler.store(_set_invalid_parameter_handler(&VynSecureInvalidParameterHandler));
}

int Report(const wchar_t* sourceFile, int line, const wchar_t* dest, int result)
{
    if (result == EINVAL && dest == nullptr)
        g_Debug.Error(kSecureFile, __LINE__, L"VynSafeCopy ERROR: NULL == strDestination");
    else if (result == EINVAL)
        g_Debug.Error(sourceFile, line, L"VynSafeCopy ERROR: NULL == strSource");
    else if (result == ERANGE)
        g_Debug.Error(sourceFile, line, L"VynSafeCopy ERROR: strDestination size 0, or too small");
    return result;
}
} // namespace

int VynSafeCopy(const wchar_t* sourceFile, int line, wchar_t* dest, std::size_t capacity, const wchar_t* src)
{
    InstallHandler();
    // The terminator counts: "abc" fits a capacity of 4, while "abcd" gives ERANGE.
    return Report(sourceFile, line, dest, wcscpy_s(dest, capacity, src));
}

int VynSafeCat(const wchar_t* sourceFile, int line, wchar_t* dest, std::size_t capacity, const wchar_t* src)
{
    InstallHandler();
    // The capacity is that of the whole buffer, not of the room left: appending "cd" to "ab" needs
    // 5.
    return Report(sourceFile, line, dest, wcscat_s(dest, capacity, src));
}

void VynSecureInvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                      std::uintptr_t)
{
    g_Debug.Print(L"VynSecureInvalidParameterHandler : ERROR");
}
