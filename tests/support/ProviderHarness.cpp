/*
 * Builds registry text, loads the provider module into a dispatcher, and turns what comes back
 * (objects, paths, trace lines) into plain strings that tests can compare. Both provider classes
 * follow one order: WriteRegistry sets VYN_REGISTRY, then the schema is loaded, then the provider,
 * so the module finds its settings in place when it loads. They differ in the agent key: one names
 * the scripted agent's module, the other the real module plus a state file. Setup failures throw
 * std::runtime_error, while the trace and property readers answer empty values instead.
 */
#include "ProviderHarness.h"
#include "TempDir.h"

#include <platform/vynmodule.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace vyntest
{

namespace
{
std::wstring Wide(const std::string& s)
{
    return VynFromUtf8(s);
}

// .reg strings escape backslashes and quotes.
std::string RegString(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
} // namespace

// The directory object is a function-local static: the first call creates it, and later calls
// return the same path until the process exits.
const std::string& TempDir()
{
    // The class, which this function's name hides here.
    static const class TempDir dir("vyn2vlan-test");
    return dir.path();
}

std::wstring ProviderModulePath()
{
    return Wide(VYN_TEST_PROVIDER_MODULE);
}

std::wstring HookedProviderModulePath()
{
    return Wide(VYN_TEST_HOOKED_PROVIDER_MODULE);
}

std::string LibraryDir()
{
    return VYN_TEST_LIBRARY_DIR;
}

std::string FakeAgentModuleBase()
{
    // The base has no extension. AgentKey stores it as it is, while SetFakeAgent adds ".DLL"
    // itself, so both must start from this same base to reach the same module.
    return LibraryDir() + "/FakeVlanCore";
}

std::string RealAgentModuleBase()
{
    return LibraryDir() + "/VlanCore";
}

std::string SchemaPath()
{
    return VYN_TEST_SCHEMA_PATH;
}

std::string RegKey(const std::string& path, const std::vector<RegValue>& values)
{
    std::ostringstream out;
    // The path goes in unescaped, because backslashes in a key line separate levels; only value
    // names and texts pass through RegString.
    out << "[HKEY_LOCAL_MACHINE\\" << path << "]\n";
    for (const RegValue& v : values)
    {
        out << '"' << RegString(v.name) << "\"=";
        // A set dword wins and text is then ignored. The number is written as eight hex digits, so
        // 10 becomes dword:0000000a.
        if (v.dword)
        {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%08x", *v.dword);
            out << "dword:" << buffer << '\n';
        }
        else
        {
            out << '"' << RegString(v.text) << "\"\n";
        }
    }
    // The blank line closes the key, which lets callers join several results with + before handing
    // them to WriteRegistry.
    out << '\n';
    return out.str();
}

std::string TraceKey(std::optional<std::uint32_t> traceLevel)
{
    // TRACE is left out entirely when no level is given, so "no value" and "level 0" stay
    // different cases in the registry.
    std::vector<RegValue> values{{"InstalledDir", TempDir(), std::nullopt}};
    if (traceLevel)
        values.push_back({"TRACE", {}, *traceLevel});
    return RegKey("SOFTWARE\\ZUBARO\\Network_Services\\VYN2", values);
}

std::string AgentKey(const std::string& moduleBase, const std::string& stateFile)
{
    std::vector<RegValue> values{{"InstalledDir", moduleBase, std::nullopt}};
    if (!stateFile.empty())
        values.push_back({"StateFile", stateFile, std::nullopt});
    return RegKey("SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore", values);
}

std::string WriteRegistry(const std::string& keys)
{
    static std::atomic<int> counter{0};
    // The counter gives each call its own file (registry-1.reg, registry-2.reg), so a later call
    // leaves earlier files as they were.
    const std::string path = TempDir() + "/registry-" + std::to_string(++counter) + ".reg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "Windows Registry Editor Version 5.00\n\n" << keys;
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    // By now the block above has closed the stream, so the text is written out before the variable
    // names the file. The variable holds for the whole process until the next call replaces it.
    setenv("VYN_REGISTRY", path.c_str(), 1);
    return path;
}

// ---------------------------------------------------------------------------

bool TraceLog::Exists() const
{
    std::error_code ec;
    return std::filesystem::exists(m_path, ec);
}

size_t TraceLog::Mark() const
{
    // The error_code overload keeps a missing file from throwing. The mark is then 0, so a later
    // LinesSince reads a file created in between from its start.
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_path, ec);
    return ec ? 0 : static_cast<size_t>(size);
}

std::vector<TraceLine> TraceLog::LinesSince(size_t mark) const
{
    std::ifstream in(m_path, std::ios::binary);
    std::vector<TraceLine> lines;
    if (!in)
        return lines;
    // The mark is a byte offset, hence the binary mode. A mark taken in the middle of a line
    // yields the rest of that line as the first entry.
    in.seekg(static_cast<std::streamoff>(mark));
    std::string raw;
    while (std::getline(in, raw))
    {
        // tag PID TID time (counter) TIER n <tab><tab> message
        const std::wstring line = VynFromUtf8(raw);
        TraceLine parsed;
        const auto split = line.find(L"\t\t");
        parsed.message = split == std::wstring::npos ? line : line.substr(split + 2);
        // TIER counts only ahead of the two tabs, so the same word inside a message is ignored. In
        // "x TIER 2<tab><tab>done" it is found at 2, the number is read from 7, and the message is
        // "done". Without the tabs split is npos: the whole line is the message, and a tier is
        // still picked up.
        const auto tier = line.find(L"TIER ");
        if (tier != std::wstring::npos && tier < split)
            parsed.tier = static_cast<unsigned>(std::wcstoul(line.c_str() + tier + 5, nullptr, 10));
        lines.push_back(std::move(parsed));
    }
    return lines;
}

std::vector<std::wstring> TraceLog::MessagesSince(size_t mark) const
{
    std::vector<std::wstring> messages;
    for (auto& line : LinesSince(mark))
        messages.push_back(std::move(line.message));
    return messages;
}

TraceLog& ProviderTrace()
{
    // Only the path is stored, so the log can be asked for before the provider has written
    // anything.
    static TraceLog log(TempDir() + "/./VlanProv.txt");
    return log;
}

// ---------------------------------------------------------------------------

void SetFakeAgent(CVynVlanAgentIntf* agent)
{
    // The handle is never released here, so the module stays loaded and keeps the pointer. It
    // stores the bare pointer without owning it, so the agent must outlive its use or be replaced
    // by another call.
    const std::wstring path = Wide(FakeAgentModuleBase() + ".DLL");
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        throw std::runtime_error(std::string("cannot load the fake agent module: ") + VynLastLoadError());
    using SetAgent = void (*)(CVynVlanAgentIntf*);
    auto set = reinterpret_cast<SetAgent>(GetProcAddress(module, "VynTestSetVlanAgent"));
    if (set == nullptr)
        throw std::runtime_error("the fake agent module lacks VynTestSetVlanAgent");
    set(agent);
}

FakeProvider::FakeProvider() : m_dispatcher(std::make_unique<CVynDispatcher>())
{
    WriteRegistry(TraceKey() + AgentKey(FakeAgentModuleBase()));
    // The agent is handed over before the provider loads, so GetVlanAgent already has something to
    // answer.
    SetFakeAgent(&m_agent);
    if (FAILED(m_dispatcher->LoadSchema(SchemaPath())))
        throw std::runtime_error("cannot load the schema: " + VynToUtf8(m_dispatcher->GetLastError()));
    if (FAILED(m_dispatcher->LoadProvider(ProviderModulePath())))
        throw std::runtime_error("cannot load the provider: " + VynToUtf8(m_dispatcher->GetLastError()));
}

FakeProvider& FakeProvider::Get()
{
    // Never destroyed: the provider's managers and the agent live until exit.
    static FakeProvider* provider = new FakeProvider();
    // If the constructor throws, the static stays uninitialised and the next call to Get tries
    // again.
    return *provider;
}

RealProvider::RealProvider(std::optional<std::uint32_t> traceLevel, const std::string& stateName)
{
    WriteRegistry(TraceKey(traceLevel) + AgentKey(RealAgentModuleBase(), TempDir() + "/" + stateName));
    if (FAILED(m_dispatcher.LoadSchema(SchemaPath())))
        throw std::runtime_error("cannot load the schema: " + VynToUtf8(m_dispatcher.GetLastError()));
    if (FAILED(m_dispatcher.LoadProvider(ProviderModulePath())))
        throw std::runtime_error("cannot load the provider: " + VynToUtf8(m_dispatcher.GetLastError()));
    const VynRequestResult services = m_dispatcher.EnumerateInstances(L"Ruva_802dot1QVLANService");
    if (!services.Succeeded() || services.instances.empty())
        throw std::runtime_error("no VLAN service: " + VynToUtf8(services.errorText));
    // The path of the first service is kept because EnsureVlans runs its method on that object.
    m_service = VynGetRelPath(services.instances.front());
}

void RealProvider::RemoveAllVlans()
{
    const VynRequestResult vlans = m_dispatcher.EnumerateInstances(L"Ruva_VLAN");
    for (const CWomClassObject& vlan : vlans.instances)
        m_dispatcher.DeleteInstance(VynGetRelPath(vlan).c_str());
    // Back to 0, so the next EnsureVlans numbers from VLAN 1 again.
    m_created = 0;
}

void RealProvider::EnsureVlans(int count)
{
    // The count covers what this object created since it was built or last emptied. A smaller
    // count removes nothing.
    if (count <= m_created)
        return;
    // Only the missing range is requested: with 3 created and a count of 5 this is "4-5".
    // m_created moves on only after success, so a failed call leaves the range to be requested
    // again.
    const std::wstring numbers = std::to_wstring(m_created + 1) + L"-" + std::to_wstring(count);
    const CWomClassObject in = InParams(m_dispatcher, L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs",
                                        {{L"VLANNumbers", numbers}});
    const VynRequestResult r = m_dispatcher.ExecMethod(m_service.c_str(), L"CreateMultipleVLANs", &in);
    if (!r.Succeeded())
        throw std::runtime_error("cannot create VLANs: " + VynToUtf8(r.errorText));
    m_created = count;
}

// ---------------------------------------------------------------------------

std::optional<std::wstring> PropText(const CWomClassObject& object, const wchar_t* name)
{
    for (const VynPropertyView& p : VynGetProperties(object))
    {
        if (!VynEqualsNoCase(p.def->name, name))
            continue;
        if (p.IsNull())
            return std::nullopt;
        return VynValueToText(*p.def, *p.value);
    }
    return std::nullopt;
}

std::vector<std::wstring> PropStrings(const CWomClassObject& object, const wchar_t* name)
{
    std::vector<CComBSTR> values;
    bool isNull = true;
    std::vector<std::wstring> out;
    // A failed read gives the same empty list as a null property.
    if (FAILED(object.GetProperty(name, values, &isNull)) || isNull)
        return out;
    // A null element becomes an empty string, which keeps positions intact; building a wstring
    // from a null pointer is undefined.
    for (const CComBSTR& v : values)
        out.emplace_back(v.m_str != nullptr ? v.m_str : L"");
    return out;
}

std::vector<std::wstring> Column(const VynRequestResult& result, const wchar_t* name)
{
    std::vector<std::wstring> out;
    for (const CWomClassObject& instance : result.instances)
        out.push_back(PropText(instance, name).value_or(L"<null>"));
    return out;
}

std::vector<std::wstring> SetProperties(const CWomClassObject& object)
{
    std::vector<std::wstring> out;
    for (const VynPropertyView& p : VynGetProperties(object))
        if (!p.IsNull())
            out.push_back(p.def->name);
    return out;
}

std::wstring VlanPath(const std::wstring& key)
{
    CComBSTR path;
    CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(0, key.c_str(), path);
    return path.m_str != nullptr ? path.m_str : L"";
}

std::wstring ServicePath(const std::wstring& parentId)
{
    CComBSTR path;
    CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(0, parentId.c_str(), path);
    return path.m_str != nullptr ? path.m_str : L"";
}

std::wstring AdapterPath(const std::wstring& className, const std::wstring& deviceId)
{
    // Class names are compared exactly, case included; any name other than these two gives
    // EthernetOther.
    EthernetInstanceType type = EthernetOther;
    if (className == L"Ruva_PhysicalEthernetAdapter")
        type = EthernetPhysical;
    else if (className == L"Ruva_LogicalEthernetAdapter")
        type = EthernetLogical;
    CWomContext context;
    CComBSTR path;
    CRuva_EthernetAdapterMgrHelper::MakePathFromAdapterId(&context, deviceId.c_str(), path, type);
    return path.m_str != nullptr ? path.m_str : L"";
}

CWomClassObject InParams(CVynDispatcher& dispatcher, const wchar_t* className, const wchar_t* method,
                         const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    // The object keeps its context: one that outlives it.
    static CWomContext context;
    // All returned objects share this context, so each call's schema also applies to the objects
    // returned earlier.
    context.SetSchema(dispatcher.GetSchema());
    CWomClassObject params(&context);
    if (FAILED(dispatcher.SpawnMethodParameters(className, method, true, params)))
        throw std::runtime_error("no such method");
    for (const auto& [name, text] : values)
    {
        std::wstring error;
        if (FAILED(VynSetPropertyFromText(params, name.c_str(), text, &error)))
            throw std::runtime_error("cannot set a parameter: " + VynToUtf8(error));
    }
    return params;
}

} // namespace vyntest
