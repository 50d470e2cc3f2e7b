// The provider's front door: the trace log, the entry routine and the
// registration of the eleven class managers with the host.
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"
#include "Ruva_802dot1QVLANServiceMgr.h"
#include "Ruva_Device802dot1QVLANServiceImplementationMgr.h"
#include "Ruva_VLANForMgr.h"
#include "Ruva_VLANMgr.h"
#include "Ruva_VlanToVlanSettingAssocMgr.h"
#include "VlanProvCommon.h"
#include "VlanProvHooks.h"

#include <Common/Helper.h>
#include <Common/VynDebug.h>
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>
#include <platform/vynmodule.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// The module's trace log, configured while the module loads.
VYN_DEFINE_DEBUG_CONFIGURED(L"VLAN_PROV_", L".\\VlanProv.txt", 1)

namespace
{
// The agent, obtained once at registration and never released.
CVynVlanAgentIntf* g_pVlanAgent = nullptr;

// Allocations made by registration so far, for the test hook below.
std::atomic<int> g_allocationCount{0};
std::atomic<int> g_failAllocation{0};

bool AllocationShallFail()
{
    const int count = g_allocationCount.fetch_add(1) + 1;
    const int target = g_failAllocation.load();
    return target != 0 && count == target;
}
} // namespace

namespace
{
// The throws of this thread since the test hook last looked, and the last one's position.
thread_local unsigned t_throwCount = 0;
thread_local vlanprov::Site t_lastThrow{nullptr, 0};
} // namespace

namespace vlanprov
{
void FailManagerAllocation(int row)
{
    g_failAllocation.store(row);
}

void NoteThrowSite(const Site& site)
{
    ++t_throwCount;
    t_lastThrow = site;
}

unsigned TakeThrowSites(const char*& file, int& line)
{
    const unsigned count = t_throwCount;
    file = t_lastThrow.file;
    line = t_lastThrow.line;
    t_throwCount = 0;
    t_lastThrow = Site{nullptr, 0};
    return count;
}
} // namespace vlanprov

// The module's entry routine: accepts every notification and does no work.
// Everything it might set up is made by static initialisation instead.
extern "C" BOOL DllMain(HINSTANCE /*module*/, DWORD /*reason*/, void* /*reserved*/)
{
    return TRUE;
}

namespace VlanProvider
{
// A manager of that class; null when it cannot be allocated.
template <class Manager> CWomClassManagerRoot* NewManager(CVynVlanAgentIntf* agent)
{
    return new (std::nothrow) Manager(agent);
}

using NewManagerFn = std::function<CWomClassManagerRoot*(CVynVlanAgentIntf*)>;

CResult CreateAndInsertToMap(const NewManagerFn& newManager, CVynVlanAgentIntf* agent, ImplementorMap* map)
{
    CResult result;
    std::unique_ptr<CWomClassManagerRoot> manager(AllocationShallFail() ? nullptr : newManager(agent));
    if (manager == nullptr)
    {
        g_Debug.Print(L"VlanProvider::CreateAndInsertToMap Memory Exhausted! new Ret NULL!");
        return result;
    }
    CComBSTR className(manager->GetClassName());
    CWomClassManagerRoot* inserted = manager.get();
    map->Insert(std::move(className), manager.release());
    g_Debug.Print(L"VlanProvider::CreateAndInsertToMap Inserted <%s> Succesfully", inserted->GetClassName());
    result.ulErrCode = 0;
    return result;
}

// The managers in registration order: the VLAN and service classes, the
// setting kinds in the order of their table, then the associations.
std::vector<NewManagerFn> RegistrationRows()
{
    std::vector<NewManagerFn> rows = {&NewManager<CRuva_VLANMgr>, &NewManager<CRuva_802dot1QVLANServiceMgr>};
    for (const avoprov::SettingKind& kind : avoprov::SettingKinds())
        rows.push_back(kind.newManager);
    rows.push_back(&NewManager<CRuva_VlanToVlanSettingAssocMgr>);
    rows.push_back(&NewManager<CRuva_Device802dot1QVLANServiceImplementationMgr>);
    rows.push_back(&NewManager<CRuva_VLANForMgr>);
    return rows;
}
} // namespace VlanProvider

static CResult Initialize()
{
    CResult result;
    g_Debug.Print(L"VlanProv: initialize Enter");

    HMODULE module = CHelper::KvLoadLibrary(CVynString(L"VlanCore"));
    if (module == nullptr)
    {
        g_Debug.Print(L"LoadLibrary {VlanCore.dll} Failed!");
        return result;
    }
    auto getVlanAgent = reinterpret_cast<PFN_GetVlanAgent>(GetProcAddress(module, "GetVlanAgent"));
    if (getVlanAgent == nullptr)
    {
        g_Debug.Print(L"GetProcAddress {GetVlanAgent} Failed!");
        return result;
    }
    g_pVlanAgent = getVlanAgent();
    if (g_pVlanAgent == nullptr)
    {
        g_Debug.Print(L"GetVlanAgent Failed! Returned NULL");
        return result;
    }
    result.ulErrCode = 0;
    return result;
}

extern "C" VYN_EXPORT void RegisterCimImplementors(void* /*reserved*/, ImplementorMap* map, CResult* result)
{
    CVynTraceScope scope(L"RegisterCimImplementors");
    g_allocationCount.store(0);

    *result = Initialize();
    if (result->ulErrCode != 0)
    {
        g_Debug.Print(L"VYN2InstVlan::RegisterCimImplementors Initialize() Failed!");
        return;
    }

    // Every row is attempted; one that failed leaves the outcome failed even
    // when later rows succeed.
    CResult firstFailure;
    bool failed = false;
    for (const VlanProvider::NewManagerFn& row : VlanProvider::RegistrationRows())
    {
        const CResult rowResult = VlanProvider::CreateAndInsertToMap(row, g_pVlanAgent, map);
        if (rowResult.ulErrCode != 0)
        {
            g_Debug.Print(L"VlanProvider::CreateAndInsertToMap Ret Fail!");
            if (!failed)
                firstFailure = rowResult;
            failed = true;
        }
        *result = rowResult;
    }
    if (failed)
        *result = firstFailure;
}
