// The Linux backend's module, libVlanCoreLinux.so: the agent loads it only
// when the "linux" backend is chosen, so that nothing else pays for libnl.
#include "LinuxBackend.h"
#include "VlanCoreConfig.h"
#include "VlanRecordStore.h"

#include <platform/vynexport.h>
#include <platform/vyntext.h>

#include <exception>

extern "C" VYN_EXPORT vlancore::IVlanBackend* VynOpenLinuxBackend(const vlancore::LinuxModuleRequest* request,
                                                                  std::string* why)
{
    try
    {
        vlancore::LinuxBackendConfig config;
        config.parentKinds = vlancore::ParseParentKinds(request->parentKinds);
        config.recordFile = vlancore::ConfiguredRecordFile(); // "RecordFile": VlanRecordStore.h
        config.log = request->log;
        CResult error;
        std::unique_ptr<vlancore::LinuxBackend> backend =
            vlancore::LinuxBackend::Open(std::move(config), error);
        if (!backend)
            *why = "the linux backend cannot reach rtnetlink: " +
                   VynToUtf8(vlancore::LinuxBackend::LastKernelMessage());
        return backend.release();
    }
    catch (const std::exception& e)
    {
        *why = std::string("the linux backend cannot start: ") + e.what();
        return nullptr;
    }
}
