/*
 * Exports ConnectRemote under an unmangled name, passing ownership out as a raw pointer.
 */
#include "VynCliRemoteModule.h"

extern "C" __attribute__((visibility("default"))) vyncli::Transport*
vyncim_connect_remote(const vyncli::RemoteOptions* options, VynRequestResult* failure)
{
    return vyncli::ConnectRemote(*options, failure).release();
}
