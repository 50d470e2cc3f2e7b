// An agent module without "GetVlanAgent".
#include <platform/vynexport.h>

extern "C" VYN_EXPORT int VynNotTheAgent()
{
    return 0;
}
