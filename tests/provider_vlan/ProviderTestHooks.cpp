// Exported only by the hooked variant of the provider module.
#include "VlanProvHooks.h"

#include <platform/vynexport.h>

extern "C" VYN_EXPORT void VynTestFailManagerAllocation(int row)
{
    vlanprov::FailManagerAllocation(row);
}

extern "C" VYN_EXPORT unsigned VynTestTakeThrowSites(const char** file, int* line)
{
    return vlanprov::TakeThrowSites(*file, *line);
}
