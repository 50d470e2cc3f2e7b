#pragma once
// The process environment with Windows' case-insensitive names.
#include <platform/vyntypes.h>

// Exact name first, then any case. "TEMP" and "TMP" (any case) fall back to
// TMPDIR and then "/tmp", as a Linux process expects. Returns the length
// without the terminator; when nSize is too small, the size needed including
// the terminator; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is unset.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
