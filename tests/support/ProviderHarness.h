#pragma once
// Test harness around the real provider module: a private temporary
// directory, registry files written there (VYN_REGISTRY), the provider's
// trace file read back, and a dispatcher with the provider loaded on the
// scripted agent (FakeVlanAgent, served by the FakeVlanCore module).
//
// The provider configures its trace log once, when it loads, from the
// registry that is current then; so one process has one trace file, and the
// first registry written decides it. Later registry files (a new file each
// time) change what registration finds, not the trace.
#include "FakeVlanAgent.h"

#include <host/VynDispatcher.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyntest
{

// This process's temporary directory (a TempDir of TempDir.h, whose class
// name this function hides where both are seen), removed at exit.
const std::string& TempDir();

// Module and schema paths of this build.
std::wstring ProviderModulePath();       // libVYN2VLAN.so
std::wstring HookedProviderModulePath(); // the same objects, exporting the test hooks
std::string FakeAgentModuleBase();       // <dir>/FakeVlanCore (the loader adds the rest)
std::string RealAgentModuleBase();       // <dir>/VlanCore
std::string SchemaPath();
std::string LibraryDir();

// One registry key in .reg text: [HKEY_LOCAL_MACHINE\<path>] and its values;
// a value that is a number becomes a dword.
struct RegValue
{
    std::string name;
    std::string text;
    std::optional<std::uint32_t> dword;
};
std::string RegKey(const std::string& path, const std::vector<RegValue>& values);

// The key the trace log reads: SOFTWARE\ZUBARO\Network_Services\VYN2 with
// "InstalledDir" = TempDir() and, when given, "TRACE".
std::string TraceKey(std::optional<std::uint32_t> traceLevel = std::nullopt);
// The agent key: "InstalledDir" = moduleBase, plus "StateFile" when given.
std::string AgentKey(const std::string& moduleBase, const std::string& stateFile = {});

// Writes a new registry file with this text (after the header) and points
// VYN_REGISTRY at it; returns its path.
std::string WriteRegistry(const std::string& keys);

// One line of the trace file.
struct TraceLine
{
    unsigned tier = 0;
    std::wstring message;
};

class TraceLog
{
public:
    explicit TraceLog(std::string path) : m_path(std::move(path)) {}
    const std::string& Path() const { return m_path; }
    bool Exists() const;
    // The file's size now: lines written later are "since" it.
    size_t Mark() const;
    std::vector<TraceLine> LinesSince(size_t mark) const;
    std::vector<std::wstring> MessagesSince(size_t mark) const;

private:
    std::string m_path;
};

// The provider's trace file in TempDir().
TraceLog& ProviderTrace();

// The provider loaded once per process on the scripted agent. Tests reset
// the agent and script it; the provider keeps the same agent pointer.
class FakeProvider
{
public:
    static FakeProvider& Get();
    FakeVlanAgent& Agent() { return m_agent; }
    CVynDispatcher& Dispatcher() { return *m_dispatcher; }
    TraceLog& Trace() { return ProviderTrace(); }

private:
    FakeProvider();
    FakeVlanAgent m_agent;
    std::unique_ptr<CVynDispatcher> m_dispatcher;
};

// The provider loaded on the real agent module, with a state file of its own
// in TempDir() and the given trace level; for end-to-end tests and benchmarks.
class RealProvider
{
public:
    explicit RealProvider(std::optional<std::uint32_t> traceLevel = std::nullopt,
                          const std::string& stateName = "vlans.json");
    CVynDispatcher& Dispatcher() { return m_dispatcher; }
    // The path of the first VLAN service of the inventory.
    const std::wstring& FirstService() const { return m_service; }
    // Removes every VLAN.
    void RemoveAllVlans();
    // Makes sure VLANs 1 to count exist on the first service (one bulk create).
    void EnsureVlans(int count);

private:
    CVynDispatcher m_dispatcher;
    std::wstring m_service;
    int m_created = 0;
};

// Hands the agent to the FakeVlanCore module (loaded here if need be);
// null makes its GetVlanAgent return null.
void SetFakeAgent(CVynVlanAgentIntf* agent);

// A property of an object as text (VynValueToText); nullopt when null or
// when the class has no such property.
std::optional<std::wstring> PropText(const CWomClassObject& object, const wchar_t* name);
// A string array property; empty when null.
std::vector<std::wstring> PropStrings(const CWomClassObject& object, const wchar_t* name);
// The values of one property over a result's instances.
std::vector<std::wstring> Column(const VynRequestResult& result, const wchar_t* name);
// The names of the properties that are not null, in class order.
std::vector<std::wstring> SetProperties(const CWomClassObject& object);

// Object paths of the VLAN classes as the host writes them.
std::wstring VlanPath(const std::wstring& key);
std::wstring ServicePath(const std::wstring& parentId);
std::wstring AdapterPath(const std::wstring& className, const std::wstring& deviceId);

// A method's in-parameters object of the schema, with string/number values.
CWomClassObject InParams(CVynDispatcher& dispatcher, const wchar_t* className, const wchar_t* method,
                         const std::vector<std::pair<std::wstring, std::wstring>>& values);

} // namespace vyntest
