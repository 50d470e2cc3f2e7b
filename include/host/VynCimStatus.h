#pragma once
// The CIM status code (DSP0200 numbering) that a WBEM_E_* / E_* code maps
// to: shared by the command line's exit status and the server's answers.
#include <platform/vynexport.h>
#include <platform/vyntypes.h>

// 0 for success; otherwise the CIM status code (1 for anything unmapped).
VYN_EXPORT int VynCimStatusForWbem(HRESULT hr);
