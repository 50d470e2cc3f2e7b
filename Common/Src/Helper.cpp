/*
 * Turns a library name into a full path and loads it, and reads paths, languages and installation
 * flags from the registry. The loader strips the name to its base, looks it up in fixed tables of
 * known modules, and lets the group found choose the directory. A name in no group, or one whose
 * directory cannot be read, is loaded as the caller gave it, with .DLL added if absent. Nothing is
 * cached, so each call reads the registry again.
 */
#include <Common/Helper.h>
#include <Common/VynDebug.h>
#include <Common/VynRegKey.h>
#include <platform/vynmodule.h>
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

namespace
{
constexpr const wchar_t* kHelperFile = L"..\\..\\Common\\Src\\Helper";
constexpr const wchar_t* kVyn2Key = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2";
constexpr const wchar_t* kAgentsKey = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents";
constexpr const wchar_t* kKolvKey = L"SOFTWARE\\ZUBARO\\Network_Services\\KOLV";
constexpr const wchar_t* kKolvFlagsKey = L"SOFTWARE\\ZUBARO\\Network_Services\\KOLV\\";

// The known modules. Groups 1 to 3 and 5 match the base name, group 4 the
// resource name (without the language suffix).
constexpr const wchar_t* kAgentModules[] = {L"VlanCore", L"TeamCore",  L"AdapterCore", L"DiagCore",
                                            L"BootCore", L"PowerCore", L"QosCore"};
// Agents kept below the product directory; "TeamCore" also has an agent key.
constexpr const wchar_t* kProductAgentModules[] = {L"TeamCore", L"LinkAgent", L"StatsAgent", L"EventAgent",
                                                   L"NvmAgent"};
constexpr const wchar_t* kServiceModules[] = {L"KolvSvc", L"KolvDcbSvc", L"KolvFcoeSvc", L"KolvIscsiSvc"};
constexpr const wchar_t* kResourceModules[] = {L"VynRes",  L"VlanRes", L"TeamRes", L"DiagRes",
                                               L"KolvRes", L"DcbRes",  L"FcoeRes"};
constexpr const wchar_t* kSystemModules[] = {L"VynShared", L"VynUi",    L"VynUtil",
                                             L"devmgr",    L"riched32", L"NetShell"};

template <size_t N> bool InGroup(const wchar_t* const (&rows)[N], const CVynString& name)
{
    for (const wchar_t* row : rows)
        if (name.CompareI(row))
            return true;
    return false;
}

// The first group from `first` on whose rows hold the name; 0 for none.
int FindGroup(const CVynString& baseName, const CVynString& resourceName, int first)
{
    // The tables are tried in ascending order and `first` skips the earlier ones, so a failed
    // lookup can go on to a later group: "TeamCore" gives 1 from 1 and 2 from 2, while "VlanCore"
    // gives 0 from 2.
    if (first <= 1 && InGroup(kAgentModules, baseName))
        return 1;
    if (first <= 2 && InGroup(kProductAgentModules, baseName))
        return 2;
    if (first <= 3 && InGroup(kServiceModules, baseName))
        return 3;
    if (first <= 4 && InGroup(kResourceModules, resourceName))
        return 4;
    if (first <= 5 && InGroup(kSystemModules, baseName))
        return 5;
    return 0;
}

// An empty string gets a backslash too and so becomes the root; a caller that wants a bare file
// name must test for empty first.
void AddBackslash(CVynString& dir)
{
    if (dir.empty() || dir.back() != L'\\')
        dir += L'\\';
}

// The value's text, or false when the key or the value cannot be read.
bool ReadValue(const wchar_t* keyPath, const wchar_t* valueName, CVynString& out)
{
    CVynRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, keyPath, false))
        return false;
    const bool ok = key.GetValue(valueName, out);
    key.Close();
    return ok;
}

// One installation check: its flag and the line for each way it can fail
// (null: no line).
struct InstallCheck
{
    const wchar_t* scope;
    const wchar_t* flag;
    const wchar_t* noKey;
    const wchar_t* noValue;
    const wchar_t* notSet;
};

constexpr InstallCheck kDcbCheck = {
    L"CHelper::IsDcbInstalled", L"InstalledKOLV_DCB",
    L"IsDcbInstalled() - Unable to open the KOLV registry key - exiting",
    L"IsDcbInstalled() - Unable to open the DCB installation status registry value - exiting",
    L"IsDcbInstalled() - DCB was not installed - exiting"};
constexpr InstallCheck kFcoeCheck = {
    L"CHelper::IsFcoeInstalled", L"InstalledKOLV_FCOE",
    L"IsFcoeInstalled() - Unable to open the KOLV registry key - exiting",
    L"IsFcoeInstalled() - Unable to open the Fcoe installation status registry value - exiting",
    L"IsFcoeInstalled() - fcoe was not installed - exiting"};
constexpr InstallCheck kIscsiCheck = {L"CHelper::IsIscsiInstalled", L"InstalledKOLV_ISCSI",
                                      L"IsIscsiInstalled() - Unable to open the KOLV registry key - exiting",
                                      nullptr, nullptr};

void TraceLine(const wchar_t* line)
{
    if (line != nullptr)
        g_Debug.Print(L"%s", line);
}

bool RunInstallCheck(const InstallCheck& check)
{
    // The scope keeps this variable's address and prints its value on exit, so it must be declared
    // before the scope and hold the result before each return.
    bool bReturn = false;
    CVynTraceScope scope(check.scope, &bReturn);
    CVynRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kKolvFlagsKey, false))
    {
        TraceLine(check.noKey);
        return bReturn;
    }
    CVynString value;
    if (!key.GetValue(check.flag, value))
    {
        TraceLine(check.noValue);
        return bReturn;
    }
    // GetValue turns numbers into decimal text, so a REG_SZ "1" and a REG_DWORD of 1 both pass,
    // while a single binary byte 01 becomes "01" and fails.
    if (!(value == L"1"))
    {
        TraceLine(check.notSet);
        return bReturn;
    }
    bReturn = true;
    return bReturn;
}
} // namespace

HMODULE CHelper::KvLoadLibrary(CVynString name)
{
    CVynTraceScope scope(L"CHelper::KvLoadLibrary");
    CVynString baseName;
    CVynString resourceName;
    StripLibraryName(name, baseName, resourceName);

    CVynString path;
    CVynString dir;
    bool haveDir = false;
    bool havePath = false;
    int group = FindGroup(baseName, resourceName, 1);
    if (group == 1)
    {
        // The agent's registry value is used as the path itself, with no base name added. If it
        // cannot be read, the search goes on from group 2, where "TeamCore" is found again; the
        // other agent modules end with group 0.
        CHelper helper;
        if (helper.GetAgentPath(baseName, path))
            havePath = true;
        else
            group = FindGroup(baseName, resourceName, 2);
    }
    switch (havePath ? 0 : group)
    {
    case 2:
        if (GetPathFromRegistry(kVyn2Key, L"InstalledDir", dir))
        {
            AddBackslash(dir);
            dir += L"Agent";
            haveDir = true;
        }
        break;
    case 3:
        if (GetPathFromRegistry(kKolvKey, L"InstallDir", dir))
        {
            AddBackslash(dir);
            dir += L"KOLV";
            haveDir = true;
        }
        break;
    case 4:
        // The base name added below still has its language suffix; the resource name only selects
        // the group.
        haveDir = GetPathFromRegistry(kVyn2Key, L"ResourcePath", dir);
        break;
    case 5:
    {
        wchar_t system[MAX_PATH] = {};
        // The call returns 0 on failure and the needed size when the buffer is too small, so only
        // a length between the two limits means that the buffer holds the path.
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n != 0 && n < MAX_PATH)
        {
            dir = system;
            haveDir = true;
        }
        break;
    }
    default:
        break;
    }

    if (!havePath)
    {
        if (haveDir)
        {
            path = dir;
            // An empty ResourcePath leaves the base name alone instead of a path at the root.
            if (!dir.empty())
                AddBackslash(path);
            path += baseName;
        }
        else
        {
            path = name;
            g_Debug.Error(kHelperFile, __LINE__,
                          L"ERROR:  Unable to find path to library!  Defaulting to no path %s", name.c_str());
        }
    }
    // The caller's name or the agent's value may already carry the extension; adding it again
    // would give "x.dll.DLL".
    if (!VynEndsWithNoCase(path, L".DLL"))
        path += L".DLL";
    return LoadLibraryW(path.c_str());
}

// With the language "ENU", "C:\bin\VynResENU.dll" gives the base name "VynResENU" and the resource
// name "VynRes". The result is 1 on every path, so it tells the caller nothing about a failed
// language read.
int CHelper::StripLibraryName(CVynString fullName, CVynString& baseName, CVynString& resourceName)
{
    CVynTraceScope scope(L"CHelper::StripLibraryName");
    baseName = fullName;
    if (VynEndsWithNoCase(baseName, L".DLL"))
        baseName.resize(baseName.size() - 4);
    const size_t slash = baseName.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        baseName.erase(0, slash + 1);

    resourceName = baseName;
    CVynString language;
    CHelper helper;
    // These getters return 0 for success, so the local language is read only if the installed one
    // fails. If both fail, the resource name stays equal to the base name.
    if (helper.GetInstalledLanguage(language) != 0 && GetLocalLanguage(language) != 0)
        return 1;
    if (!language.empty() && VynEndsWithNoCase(baseName, language))
        resourceName.resize(resourceName.size() - language.size());
    return 1;
}

// Does the same read as ReadValue, but traces the call and logs which step failed; `out` is
// untouched unless it returns true.
bool CHelper::GetPathFromRegistry(CVynString keyPath, CVynString valueName, CVynString& out)
{
    bool bReturn = false;
    CVynTraceScope scope(L"CHelper::GetPathFromRegistry", &bReturn);
    CVynRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, keyPath, false))
    {
        g_Debug.Print(L"GetPathFromRegistry() - Unable to open the registry key - exiting");
        return bReturn;
    }
    CVynString value;
    if (!key.GetValue(valueName, value))
    {
        g_Debug.Print(L"GetPathFromRegistry() - Unable to open the registry value - exiting");
        return bReturn;
    }
    out = value;
    bReturn = true;
    return bReturn;
}

bool CHelper::GetAgentPath(const CVynString& baseName, CVynString& out)
{
    CVynString keyPath = kAgentsKey;
    keyPath += L'\\';
    keyPath += baseName;
    return ReadValue(keyPath.c_str(), L"InstalledDir", out);
}

// Here 0 means success and -1 failure, the reverse of a bool test.
int CHelper::GetInstalledLanguage(CVynString& out)
{
    return ReadValue(kVyn2Key, L"InstalledLangShortString", out) ? 0 : -1;
}

int CHelper::GetLocalLanguage(CVynString& out)
{
    return ReadValue(kKolvKey, L"LocalLanguage", out) ? 0 : -1;
}

bool CHelper::IsDcbInstalled()
{
    return RunInstallCheck(kDcbCheck);
}

bool CHelper::IsFcoeInstalled()
{
    return RunInstallCheck(kFcoeCheck);
}

bool CHelper::IsIscsiInstalled()
{
    return RunInstallCheck(kIscsiCheck);
}
