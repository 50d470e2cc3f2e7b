#pragma once
// Module loading over the dynamic loader.
#include <platform/vynexport.h>
#include <platform/vyntypes.h>

#include <string>

// Backslashes become slashes. A name ending in ".DLL" (any case) tries
// <dir>/<base>.so, <dir>/lib<base>.so, then the name as given; a name
// without a directory goes through the loader's own search. Null on failure
// (GetLastError() is ERROR_MOD_NOT_FOUND; VynLastLoadError() has the text).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
BOOL FreeLibrary(HMODULE hModule);

// `name` in the folder of the module (program or shared library) holding
// `address`; the bare name when that cannot be told. A module that loads one
// beside it names it so: neither a search path nor a sanitizer's dlopen, which
// searches as its own caller, decides.
std::string VynPathBesideModule(const void* address, const char* name);

// The loader's message for this thread's last failed LoadLibraryW or
// GetProcAddress ("" when none).
const char* VynLastLoadError();

// The registry value "SystemDirectory" under
// HKEY_LOCAL_MACHINE\SOFTWARE\ZUBARO\Network_Services, else "/usr/lib".
// Returns the length without the terminator; when uSize is too small, the
// size needed including the terminator (and the buffer is left alone).
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
