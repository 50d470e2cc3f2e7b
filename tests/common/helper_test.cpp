/*
 * Checks how CHelper turns names and registry values into library paths, languages and
 * installation flags. Small builder functions put together the registry text, the fixture loads
 * it, and a trace file records what the helper does. Tests compare both the result of a call and
 * the trace lines it leaves, so the wording and order of those lines are part of what is fixed
 * here. The trace has to be started after the registry is set and before the call, because
 * starting it empties the file.
 */
#include "TraceFile.h"
#include "VynTestEnv.h"

#include <Common/Helper.h>
#include <Common/VynDebug.h>
#include <platform/vynmodule.h>
#include <platform/vyntext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using testing::ElementsAre;
using testing::HasSubstr;

namespace
{
const std::string kMods = VYN_TEST_MODULE_DIR;

// Slashes are changed before quoting, so that RegQuote sees the backslashes that will stand in the
// registry text.
std::string Win(std::string s)
{
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return vyntest::RegQuote(s);
}

// The closing bracket is left out so that callers can add a subkey or close the key as it is.
const std::string kBase = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services";

// The values must end in a newline, because callers append further keys to the result and a key
// has to begin on its own line.
std::string Vyn2(const std::string& values)
{
    return kBase + "\\VYN2]\n" + values;
}

// The path is inserted as it comes, so the caller must have quoted it for the registry already,
// through Win or by hand.
std::string AgentKey(const std::string& agent, const std::string& path)
{
    return kBase + "\\VYN2\\Agents\\" + agent + "]\n\"InstalledDir\"=\"" + path + "\"\n";
}

// Every directory the table knows, with the language "ENU".
std::string FullRegistry()
{
    // The directory for VYN2 ends in a separator while the others do not, so the lookups have to
    // join paths correctly in both cases. SystemDirectory keeps its forward slashes, as it is
    // quoted without Win.
    return Vyn2("\"InstalledDir\"=\"" + Win(kMods + "/vyn2/") + "\"\n\"ResourcePath\"=\"" +
                Win(kMods + "/res") + "\"\n\"InstalledLangShortString\"=\"ENU\"\n") +
           kBase + "\\KOLV]\n\"InstallDir\"=\"" + Win(kMods + "/kolv") + "\"\n" + kBase +
           "]\n\"SystemDirectory\"=\"" + vyntest::RegQuote(kMods + "/sys") + "\"\n";
}

// Asks the loaded module for its own id, which tells what file was really loaded, such as
// agents/VlanCore or search/VlanCore. The two texts in angle brackets keep a failed load apart
// from a module without the function.
std::string IdOf(HMODULE h)
{
    if (h == nullptr)
        return "<not loaded>";
    using Fn = const char* (*)();
    auto fn = reinterpret_cast<Fn>(GetProcAddress(h, "vyn_test_module_id"));
    return fn != nullptr ? fn() : "<no id>";
}

class HelperTest : public testing::Test
{
protected:
    vyntest::TempDir dir;
    vyntest::TempRegistry reg;
    // StartTrace opens this file at level 3, which Configure accepts without a VYN2 key, so rows
    // with an empty registry are traced as well. It passes 0 for append, which leaves the file
    // with the lines of the current row.
    std::string log = dir / "trace.txt";

    // Configured through the setup tag so the file is exactly where asked.
    void StartTrace() { ASSERT_EQ(g_Debug.Configure(L"KvSetup", VynFromUtf8(log).c_str(), 3, 0, 0), 0); }
    void TearDown() override { g_Debug.Configure(L"x", L"x", 0, 0, 0); }
    std::vector<std::string> Lines() { return vyntest::Messages(log); }
};

const char* const kNoPath = "ERROR:  Unable to find path to library!  Defaulting to no path ";
} // namespace

TEST_F(HelperTest, KvLoadLibraryFindsEachGroup)
{
    struct Row
    {
        const char* name;
        std::string registry;
        const wchar_t* module;
        std::string loaded;
        bool noPathLine;
    };
    // Where no directory is found the bare name goes to the loader, which finds it under search,
    // and the trace gets the no path line. Without an agent key TeamCore still resolves through
    // InstalledDir to vyn2/Agent/TeamCore, while VlanCore ends as a bare name. Case, extension and
    // a passed directory do not matter for a known name: C:\Other\Place\riched32.dll loads
    // sys/riched32.
    const Row rows[] = {
        {"agent path with .dll", FullRegistry() + AgentKey("VlanCore", Win(kMods + "/agents/VlanCore.dll")),
         L"VlanCore", "agents/VlanCore", false},
        {"agent path without extension",
         FullRegistry() + AgentKey("VlanCore", Win(kMods + "/agents/VlanCore")), L"VlanCore",
         "agents/VlanCore", false},
        {"VlanCore without its agent key: bare name", FullRegistry(), L"VlanCore", "search/VlanCore", true},
        {"group 1 row without agent key falls to group 2", FullRegistry(), L"TeamCore", "vyn2/Agent/TeamCore",
         false},
        {"group 1 row not in group 2: bare name", FullRegistry(), L"DiagCore.dll", "search/DiagCore", true},
        {"group 2 directory ending in a backslash", FullRegistry(), L"LinkAgent", "vyn2/Agent/LinkAgent",
         false},
        {"group 2 without InstalledDir", Vyn2(""), L"LinkAgent", "<not loaded>", true},
        {"group 3", FullRegistry(), L"kolvsvc", "kolv/KOLV/KolvSvc", false},
        {"group 4 with the language suffix", FullRegistry(), L"VlanResENU", "res/VlanResENU", false},
        {"group 5 bare", FullRegistry(), L"riched32", "sys/riched32", false},
        {"group 5 capitals with extension", FullRegistry(), L"RICHED32.DLL", "sys/riched32", false},
        {"group 5 with another directory", FullRegistry(), L"C:\\Other\\Place\\riched32.dll", "sys/riched32",
         false},
        {"unknown name", FullRegistry(), L"LooseModule", "search/LooseModule", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        reg.Set(row.registry);
        StartTrace();
        HMODULE h = CHelper::KvLoadLibrary(row.module);
        // The id is copied into a string, so the comparison does not depend on memory of the
        // module, which is released next.
        EXPECT_EQ(IdOf(h), row.loaded) << VynLastLoadError();
        // Several rows load modules of the same name from different directories, so each is
        // released before the next row asks for its own.
        if (h != nullptr)
            FreeLibrary(h);
        const auto lines = Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "ENTRY:  CHelper::KvLoadLibrary");
        EXPECT_EQ(lines.back(), "EXIT:  CHelper::KvLoadLibrary");
        // The prefix stops at the parenthesis and the check below resumes behind the closing one,
        // so the source line number between them may change freely.
        const std::string noPath = "..\\..\\Common\\Src\\Helper (";
        int found = 0;
        for (const auto& l : lines)
            if (l.rfind(noPath, 0) == 0)
            {
                ++found;
                EXPECT_THAT(l, HasSubstr(std::string("): ") + kNoPath + VynToUtf8(row.module)));
            }
        // Counting the lines also catches a message written twice, or one written although a path
        // was found.
        EXPECT_EQ(found, row.noPathLine ? 1 : 0);
    }
}

TEST_F(HelperTest, StripLibraryName)
{
    struct Row
    {
        const char* name;
        std::string registry;
        const wchar_t* full;
        const wchar_t* base;
        const wchar_t* resource;
    };
    const std::string enu = Vyn2("\"InstalledLangShortString\"=\"ENU\"\n");
    const std::string local = kBase + "\\KOLV]\n\"LocalLanguage\"=\"deu\"\n";
    // The base name loses its directory and the extension, and the resource name also loses the
    // language suffix: C:\dir\sub\VlanResENU.DLL gives VlanResENU and VlanRes. The installed
    // language wins over the local one, so with ENU installed and deu local, TeamResDEU keeps its
    // suffix.
    const Row rows[] = {
        {"bare", enu, L"VlanCore", L"VlanCore", L"VlanCore"},
        {"directory and extension", enu, L"C:\\dir\\sub\\VlanResENU.DLL", L"VlanResENU", L"VlanRes"},
        {"case of extension and suffix", enu, L"vlanresenu.dll", L"vlanresenu", L"vlanres"},
        {"no language at all", "", L"VlanResENU.Dll", L"VlanResENU", L"VlanResENU"},
        {"local language as fallback", local, L"TeamResDEU", L"TeamResDEU", L"TeamRes"},
        {"installed language first", enu + local, L"TeamResDEU", L"TeamResDEU", L"TeamResDEU"},
        {"a name that is only .DLL", enu, L".DLL", L"", L""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        reg.Set(row.registry);
        // Both outputs start with text, so a call that left one alone would be noticed, even in
        // the row where empty strings are expected.
        CVynString base = L"x", resource = L"y";
        EXPECT_EQ(CHelper::StripLibraryName(row.full, base, resource), 1);
        EXPECT_EQ(base, row.base);
        EXPECT_EQ(resource, row.resource);
    }
}

TEST_F(HelperTest, RegistryReadersAndTheirLines)
{
    reg.Set(Vyn2("\"InstalledDir\"=\"C:\\\\VYN2\\\\\"\n\"InstalledLangShortString\"=\"ENU\"\n") +
            AgentKey("VlanCore", "C:\\\\x\\\\VlanCore.dll"));
    StartTrace();
    CVynString out;
    EXPECT_TRUE(
        CHelper::GetPathFromRegistry(L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2", L"InstalledDir", out));
    EXPECT_EQ(out, L"C:\\VYN2\\");
    // Both failing calls must leave the caller's string as it was, whether the value or the whole
    // key is missing.
    out = L"kept";
    EXPECT_FALSE(CHelper::GetPathFromRegistry(L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2", L"Missing", out));
    EXPECT_FALSE(CHelper::GetPathFromRegistry(L"SOFTWARE\\Nowhere", L"InstalledDir", out));
    EXPECT_EQ(out, L"kept");
    // The lines are compared before the calls below are made, so whatever those write does not
    // count.
    EXPECT_THAT(Lines(), ElementsAre("ENTRY:  CHelper::GetPathFromRegistry",
                                     "EXIT:  CHelper::GetPathFromRegistry, bReturn=true",
                                     "ENTRY:  CHelper::GetPathFromRegistry",
                                     "GetPathFromRegistry() - Unable to open the registry value - exiting",
                                     "EXIT:  CHelper::GetPathFromRegistry, bReturn=false",
                                     "ENTRY:  CHelper::GetPathFromRegistry",
                                     "GetPathFromRegistry() - Unable to open the registry key - exiting",
                                     "EXIT:  CHelper::GetPathFromRegistry, bReturn=false"));

    CHelper helper;
    // The key was written as VlanCore, so finding it as vlancore shows that case does not matter.
    // The path comes back with its extension.
    EXPECT_TRUE(helper.GetAgentPath(L"vlancore", out));
    EXPECT_EQ(out, L"C:\\x\\VlanCore.dll");
    EXPECT_FALSE(helper.GetAgentPath(L"TeamCore", out));
    // The language readers report 0 for success and -1 for a missing value, unlike the readers
    // above, which return a bool. There is no KOLV key here, so the local language fails.
    EXPECT_EQ(helper.GetInstalledLanguage(out), 0);
    EXPECT_EQ(out, L"ENU");
    EXPECT_EQ(CHelper::GetLocalLanguage(out), -1);
}

TEST_F(HelperTest, InstallationChecks)
{
    struct Row
    {
        const char* name;
        std::string registry;
        std::function<bool(CHelper&)> check;
        bool result;
        std::vector<std::string> lines;
    };
    const std::string kolv = kBase + "\\KOLV]\n";
    // The lambdas give the three checks one common type, so that a single table can hold them.
    auto dcb = [](CHelper& h) { return h.IsDcbInstalled(); };
    auto fcoe = [](CHelper& h) { return h.IsFcoeInstalled(); };
    auto iscsi = [](CHelper& h) { return h.IsIscsiInstalled(); };
    // Only the value 1 counts as installed, as text or as a number; 0, 2 and yes do not. DCB and
    // FCoE explain a wrong value in a line of its own, while iSCSI goes straight from entry to
    // exit.
    const Row rows[] = {
        {"dcb set",
         kolv + "\"InstalledKOLV_DCB\"=\"1\"\n",
         dcb,
         true,
         {"ENTRY:  CHelper::IsDcbInstalled", "EXIT:  CHelper::IsDcbInstalled, bReturn=true"}},
        {"dcb no key",
         "",
         dcb,
         false,
         {"ENTRY:  CHelper::IsDcbInstalled",
          "IsDcbInstalled() - Unable to open the KOLV registry key - exiting",
          "EXIT:  CHelper::IsDcbInstalled, bReturn=false"}},
        {"dcb no value",
         kolv,
         dcb,
         false,
         {"ENTRY:  CHelper::IsDcbInstalled",
          "IsDcbInstalled() - Unable to open the DCB installation status registry value - exiting",
          "EXIT:  CHelper::IsDcbInstalled, bReturn=false"}},
        {"dcb not 1",
         kolv + "\"InstalledKOLV_DCB\"=\"0\"\n",
         dcb,
         false,
         {"ENTRY:  CHelper::IsDcbInstalled", "IsDcbInstalled() - DCB was not installed - exiting",
          "EXIT:  CHelper::IsDcbInstalled, bReturn=false"}},
        {"fcoe dword 1 reads as text 1",
         kolv + "\"InstalledKOLV_FCOE\"=dword:00000001\n",
         fcoe,
         true,
         {"ENTRY:  CHelper::IsFcoeInstalled", "EXIT:  CHelper::IsFcoeInstalled, bReturn=true"}},
        {"fcoe no key",
         "",
         fcoe,
         false,
         {"ENTRY:  CHelper::IsFcoeInstalled",
          "IsFcoeInstalled() - Unable to open the KOLV registry key - exiting",
          "EXIT:  CHelper::IsFcoeInstalled, bReturn=false"}},
        {"fcoe no value",
         kolv,
         fcoe,
         false,
         {"ENTRY:  CHelper::IsFcoeInstalled",
          "IsFcoeInstalled() - Unable to open the Fcoe installation status registry value - exiting",
          "EXIT:  CHelper::IsFcoeInstalled, bReturn=false"}},
        {"fcoe not 1",
         kolv + "\"InstalledKOLV_FCOE\"=\"yes\"\n",
         fcoe,
         false,
         {"ENTRY:  CHelper::IsFcoeInstalled", "IsFcoeInstalled() - fcoe was not installed - exiting",
          "EXIT:  CHelper::IsFcoeInstalled, bReturn=false"}},
        {"iscsi set",
         kolv + "\"InstalledKOLV_ISCSI\"=\"1\"\n",
         iscsi,
         true,
         {"ENTRY:  CHelper::IsIscsiInstalled", "EXIT:  CHelper::IsIscsiInstalled, bReturn=true"}},
        {"iscsi no key",
         "",
         iscsi,
         false,
         {"ENTRY:  CHelper::IsIscsiInstalled",
          "IsIscsiInstalled() - Unable to open the KOLV registry key - exiting",
          "EXIT:  CHelper::IsIscsiInstalled, bReturn=false"}},
        {"iscsi not 1: no line",
         kolv + "\"InstalledKOLV_ISCSI\"=\"2\"\n",
         iscsi,
         false,
         {"ENTRY:  CHelper::IsIscsiInstalled", "EXIT:  CHelper::IsIscsiInstalled, bReturn=false"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        reg.Set(row.registry);
        StartTrace();
        // The helper is created after the trace has started, so its constructor must not write a
        // line or the exact comparison below would fail.
        CHelper helper;
        EXPECT_EQ(row.check(helper), row.result);
        EXPECT_EQ(Lines(), row.lines);
    }
}
