#pragma once
// The CIM-XML client is a module of its own (libvyncim_remote.so): it needs
// libcurl and its thirty-odd libraries, whose loading would otherwise be most
// of a local request's start-up. vyncim loads it for --url only.
#include "VynCliTransport.h"

namespace vyncli
{

constexpr const char kRemoteModule[] = "libvyncim_remote.so";
constexpr const char kRemoteEntry[] = "vyncim_connect_remote";

// The module's entry: ConnectRemote; the caller owns the transport and keeps
// the module loaded while it lives.
using RemoteEntry = Transport* (*)(const RemoteOptions* options, VynRequestResult* failure);

} // namespace vyncli
