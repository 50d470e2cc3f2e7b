// Registration of the eleven class managers, run on the hooked variant of the
// provider module (which can make one row's allocation fail).
#include "ProviderHarness.h"

#include <platform/vynmodule.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{
using namespace vyntest;

// The order matters: the tests expect managers to register in this order, and row n of the failure
// hook stands for entry n - 1 here, so row 3 is Ruva_VlanSettingEnum.
const std::vector<std::wstring> kClasses = {
    L"Ruva_VLAN",
    L"Ruva_802dot1QVLANService",
    L"Ruva_VlanSettingEnum",
    L"Ruva_VlanSettingInt",
    L"Ruva_VlanSettingMultiSelection",
    L"Ruva_VlanSettingSlider",
    L"Ruva_VlanSettingString",
    L"Ruva_VlanSettingMultiString",
    L"Ruva_VlanToVlanSettingAssoc",
    L"Ruva_Device802dot1QVLANServiceImplementation",
    L"Ruva_VLANFor",
};

// Entry points looked up in the hooked module. Hooked() fills both before handing the struct out,
// so tests call them without a null check.
struct HookedProvider
{
    PFN_RegisterCimImplementors registerCim = nullptr;
    // Takes a row number counted from 1, or 0 to let every allocation succeed again. The setting
    // stays until it is changed.
    void (*failRow)(int) = nullptr;
};

// Loads the module on the first call and returns the same entry points afterwards. If loading
// throws, the static stays uninitialised and the next call tries again.
HookedProvider& Hooked()
{
    static HookedProvider* hooked = []
    {
        // The trace log is configured from the registry current at load.
        WriteRegistry(TraceKey());
        // The handle is never released, because the function pointers kept below are valid only
        // while the module stays loaded.
        HMODULE module = LoadLibraryW(HookedProviderModulePath().c_str());
        if (module == nullptr)
            throw std::runtime_error(VynLastLoadError());
        auto* h = new HookedProvider;
        h->registerCim =
            reinterpret_cast<PFN_RegisterCimImplementors>(GetProcAddress(module, "RegisterCimImplementors"));
        h->failRow = reinterpret_cast<void (*)(int)>(GetProcAddress(module, "VynTestFailManagerAllocation"));
        if (h->registerCim == nullptr || h->failRow == nullptr)
            throw std::runtime_error("hooked provider lacks its exports");
        return h;
    }();
    return *hooked;
}

// What one registration call left behind: its result codes, its trace lines in the order written,
// and the class names found in the map.
struct Outcome
{
    CResult result;
    std::vector<std::wstring> lines; // registration's own lines
    std::vector<std::wstring> classes;
};

// Registration's own lines; the module locator and the managers' own scopes
// write lines of their own in between.
bool IsRegistrationLine(const std::wstring& line)
{
    // A line counts only if it starts with one of these. An expected line with a new beginning
    // needs its prefix added here, or Register() drops it before the comparison.
    static const wchar_t* const kPrefixes[] = {L"ENTRY:  RegisterCimImplementors",
                                               L"EXIT:  RegisterCimImplementors",
                                               L"VlanProv: ",
                                               L"LoadLibrary {",
                                               L"GetProcAddress {",
                                               L"GetVlanAgent ",
                                               L"VYN2InstVlan::",
                                               L"VlanProvider::"};
    // rfind with position 0 can match only at the start of the line, so a prefix that turns up
    // later in a message does not count.
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const wchar_t* p) { return line.rfind(p, 0) == 0; });
}

// Runs one registration with the given agent key and a fresh map, so class names from an earlier
// call cannot show up in the outcome.
Outcome Register(const std::string& agentKey, void* reserved = nullptr)
{
    HookedProvider& hooked = Hooked();
    // Must follow Hooked(), whose first call writes the registry with the trace key alone. Writing
    // here puts this call's agent key in place before registerCim runs.
    WriteRegistry(TraceKey() + agentKey);
    // The trace is shared by all calls in the process. The mark is taken just before registration
    // so that only lines written from here on are collected.
    const size_t mark = ProviderTrace().Mark();
    ImplementorMap map;
    Outcome outcome;
    hooked.registerCim(reserved, &map, &outcome.result);
    for (auto& line : ProviderTrace().MessagesSince(mark))
        if (IsRegistrationLine(line))
            outcome.lines.push_back(line);
    outcome.classes = map.ClassNames();
    return outcome;
}

FakeVlanAgent& Agent()
{
    // Static because the managers are handed its address at registration; it has to outlive the
    // test that registered them.
    static FakeVlanAgent agent;
    return agent;
}

TEST(Registration, InitializeFailuresRegisterNothing)
{
    // One way for initialization to fail: where the agent module is looked for, what agent that
    // module returns, and the one trace line that tells this failure from the others.
    struct Row
    {
        const char* name;
        std::string agentKey;
        CVynVlanAgentIntf* agent;
        std::wstring line;
    };
    // The first two rows fail before an agent is requested, so their agent pointer plays no part.
    // Only the last row gets as far as receiving the null.
    const Row rows[] = {
        {"module absent", AgentKey(TempDir() + "/absent/VlanCore"), &Agent(),
         L"LoadLibrary {VlanCore.dll} Failed!"},
        {"no GetVlanAgent", AgentKey(LibraryDir() + "/NoAgentVlanCore"), &Agent(),
         L"GetProcAddress {GetVlanAgent} Failed!"},
        {"null agent", AgentKey(FakeAgentModuleBase()), nullptr, L"GetVlanAgent Failed! Returned NULL"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SetFakeAgent(row.agent);
        const Outcome outcome = Register(row.agentKey);
        EXPECT_EQ(outcome.result.ulErrCode, 0xFFFFFFFFu);
        EXPECT_EQ(outcome.result.ulSysCode, 0xFFFFFFFFu);
        EXPECT_TRUE(outcome.classes.empty());
        // The whole sequence is compared, so an "Inserted" line after the failure would fail the
        // test, and so would a missing EXIT line.
        const std::vector<std::wstring> expected = {
            L"ENTRY:  RegisterCimImplementors",
            L"VlanProv: initialize Enter",
            row.line,
            L"VYN2InstVlan::RegisterCimImplementors Initialize() Failed!",
            L"EXIT:  RegisterCimImplementors",
        };
        EXPECT_EQ(outcome.lines, expected);
    }
}

TEST(Registration, RegistersElevenManagersInOrder)
{
    SetFakeAgent(&Agent());
    // Only the address is used, as a first argument that is not null.
    int anything = 0;
    // Both passes must give the same outcome, which shows that the first argument has no influence
    // and that registering twice in one process works.
    for (void* reserved : {static_cast<void*>(nullptr), static_cast<void*>(&anything)})
    {
        SCOPED_TRACE(reserved == nullptr ? "null first argument" : "some first argument");
        const Outcome outcome = Register(AgentKey(FakeAgentModuleBase()), reserved);
        EXPECT_EQ(outcome.result.ulErrCode, 0u);
        EXPECT_EQ(outcome.classes, kClasses);

        std::vector<std::wstring> expected = {L"ENTRY:  RegisterCimImplementors",
                                              L"VlanProv: initialize Enter"};
        for (const auto& name : kClasses)
            expected.push_back(L"VlanProvider::CreateAndInsertToMap Inserted <" + name + L"> Succesfully");
        expected.push_back(L"EXIT:  RegisterCimImplementors");
        EXPECT_EQ(outcome.lines, expected);
    }
    // The agent is only handed to the managers at registration.
    EXPECT_TRUE(Agent().Calls().empty());
}

TEST(Registration, FailedRowIsReportedAndTheRestStillRegister)
{
    SetFakeAgent(&Agent());
    // The first row, one in the middle and the last, so the failure is tried with no row before
    // it, with rows on both sides and with none after it.
    for (int row : {1, 3, 11})
    {
        SCOPED_TRACE("row " + std::to_string(row));
        Hooked().failRow(row);
        const Outcome outcome = Register(AgentKey(FakeAgentModuleBase()));
        // Switched off straight after the call; otherwise the failure would carry over into later
        // registrations, including the final one below.
        Hooked().failRow(0);

        // A failed row leaves the outcome failed, whichever rows follow it.
        EXPECT_EQ(outcome.result.ulErrCode, 0xFFFFFFFFu);
        std::vector<std::wstring> expectedClasses = kClasses;
        // Rows count from 1 and the vector from 0: row 3 erases index 2, and row 11 erases index
        // 10, Ruva_VLANFor.
        expectedClasses.erase(expectedClasses.begin() + (row - 1));
        EXPECT_EQ(outcome.classes, expectedClasses);

        std::vector<std::wstring> expected = {L"ENTRY:  RegisterCimImplementors",
                                              L"VlanProv: initialize Enter"};
        for (size_t i = 0; i < kClasses.size(); ++i)
        {
            // The failed row writes two lines in the place where its "Inserted" line would stand,
            // so the position in the trace is checked as well.
            if (static_cast<int>(i) == row - 1)
            {
                expected.push_back(L"VlanProvider::CreateAndInsertToMap Memory Exhausted! new Ret NULL!");
                expected.push_back(L"VlanProvider::CreateAndInsertToMap Ret Fail!");
            }
            else
            {
                expected.push_back(L"VlanProvider::CreateAndInsertToMap Inserted <" + kClasses[i] +
                                   L"> Succesfully");
            }
        }
        expected.push_back(L"EXIT:  RegisterCimImplementors");
        EXPECT_EQ(outcome.lines, expected);
    }
    // Without the hook, registration succeeds again.
    EXPECT_EQ(Register(AgentKey(FakeAgentModuleBase())).result.ulErrCode, 0u);
}

// The members the provider exports from its own copy: found in the module
// itself, not taken from the framework library it links.
TEST(ProviderExports, TheModuleCarriesItsOwnStringAndTraceMembers)
{
    const std::wstring wide = ProviderModulePath();
    const std::string path(wide.begin(), wide.end());
    // RTLD_NOW resolves undefined functions at once, so a missing one fails here with a dlerror
    // text. RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // Mangled names, since dlsym knows nothing of C++ signatures. A changed parameter type or a
    // dropped const gives another name and makes the lookup fail.
    const char* const members[] = {
        "_ZNK9CVynDebug18GetCurrentLogLevelEv", // CVynDebug::GetCurrentLogLevel() const
        "_ZNK9CVynDebug12IsConfiguredEv",       // CVynDebug::IsConfigured() const
        "_ZN10CVynStringC1Ev",                  // default constructor
        "_ZN10CVynStringC1ERKi",                // from const int&
        "_ZN10CVynStringC1ERKS_",               // copy constructor
        "_ZN10CVynStringD1Ev",                  // destructor
        "_ZN10CVynStringaSERKi",                // = const int&
        "_ZN10CVynStringaSERKS_",               // = const CVynString&
        "_ZN10CVynStringaSERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE", // = std::wstring
        "_ZN10CVynStringaSEPKw",                                                    // = const wchar_t*
        "_ZN10CVynString11ClearStringEv",
        "_ZNK10CVynString4CopyEv",
        "_ZNK10CVynString7IsEmptyEv",
        "_ZNK10CVynString6LengthEv",
        "_ZNK10CVynStringcvPKwEv", // operator const wchar_t*
    };
    for (const char* member : members)
    {
        SCOPED_TRACE(member);
        // A lookup through a handle also searches the libraries the module depends on, so finding
        // the name does not yet prove that the module defines it.
        void* address = dlsym(module, member);
        ASSERT_NE(address, nullptr) << "not exported";
        Dl_info info{};
        // dladdr names the loaded object that contains the address, which settles where the
        // definition really lives.
        ASSERT_NE(dladdr(address, &info), 0);
        // Compares the files themselves rather than the spelling of their paths, so a symbolic
        // link or a relative path does not cause a false failure.
        EXPECT_TRUE(std::filesystem::equivalent(info.dli_fname, path)) << "defined in " << info.dli_fname;
    }
    dlclose(module);
}

} // namespace
