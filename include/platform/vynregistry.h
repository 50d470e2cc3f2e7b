#pragma once
// Read-only registry backed by a .reg text file: the file named by the
// environment variable VYN_REGISTRY, else /etc/vyn2/registry.reg. Key and
// value names are case-insensitive. A missing file is an empty registry; a
// malformed one is reported once on standard error (file and line) and reads
// as empty, as does one that cannot be read (not a regular file, larger than
// 16 MiB, no permission). The file is re-read when VYN_REGISTRY or the file
// itself changes.
#include <platform/vynexport.h>
#include <platform/vyntypes.h>

#include <cstdint>
#include <string>

// Predefined roots. Macros, so they are usable during static initialisation.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005u)))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights (accepted; the registry is read-only whatever is asked).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Opens lpSubKey below hKey (a root or an open key). Null or empty opens the
// key itself again; a trailing backslash is ignored. Write access is refused
// with ERROR_ACCESS_DENIED. ERROR_FILE_NOT_FOUND when the key does not exist.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);

// Windows byte semantics: *lpcbData is in bytes; REG_SZ data are wchar_t
// characters with the terminator, (len+1)*sizeof(wchar_t) bytes. With lpData
// null only the size (and type) is reported; a buffer too small gives
// ERROR_MORE_DATA with the needed size. Null or empty name: the default value.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);

LSTATUS RegCloseKey(HKEY hKey);

// Test hook: forget what was read and read the file named by VYN_REGISTRY
// (now) again. Affects the calling module's copy of the registry; every other
// module notices the change by itself on its next RegOpenKeyExW.
void VynRegistryReload();

// "<file> cannot be read: <why>" when the registry file exists but could not
// be read; empty when it was read, or is missing.
std::string VynRegistryReadProblem();

// Parses .reg text without installing it: empty string when the text is
// well-formed, else "line N: what is wrong". For the fuzzer and the tests.
std::string VynRegistryCheckText(const std::string& text);
