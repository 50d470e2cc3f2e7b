// The table of backends: names, lookup by the registry's "Backend" value, and
// what a name that the build cannot serve answers.
#include <VlanCoreConfig.h>
#include <VynTestEnv.h>

#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

// Checks that looking up, making and loading a backend all agree with the rows that Backends()
// returns. FindBackend must answer the address of a row in that table or null, and MakeBackend an
// object or null with the reason in its string. A backend that this build or machine cannot
// provide is accepted as long as the reason names the cause, so the tests hold with and without
// Linux support. The helper upper-cases its own copy of a text, leaving the caller's string as it
// was.
std::wstring Upper(std::wstring text)
{
    VynMakeUpper(text);
    return text;
}

TEST(BackendTable, NamesAreUniqueAndFoundInAnyLetterCase)
{
    std::set<std::wstring> seen;
    for (const vlancore::BackendRow& row : vlancore::Backends())
    {
        SCOPED_TRACE(row.name);
        const std::wstring name = VynFromUtf8(row.name);
        // Keyed by the upper-cased name, so rows called "state" and "State" would collide here,
        // just as they would in a lookup that ignores case.
        EXPECT_TRUE(seen.insert(Upper(name)).second) << "a second row of this name";
        EXPECT_NE(row.needs, nullptr);
        // For "linux" this looks up "linux", "LINUX" and "Linux". Addresses are compared, so the
        // loop must hold each row by reference; a copy would never match.
        for (const std::wstring& spelling : {name, Upper(name), Upper(name.substr(0, 1)) + name.substr(1)})
            EXPECT_EQ(vlancore::FindBackend(spelling), &row) << VynToUtf8(spelling);
    }
    EXPECT_TRUE(seen.count(L"STATE") && seen.count(L"LINUX"));
}

TEST(BackendTable, EveryRowMakesItsKindOrSaysWhy)
{
    vyntest::TempDir files;
    for (const vlancore::BackendRow& row : vlancore::Backends())
    {
        SCOPED_TRACE(row.name);
        vlancore::AgentConfig config;
        config.backend = row.name;
        config.stateFile = files / "vlans.db";
        std::string why;
        const std::unique_ptr<vlancore::IVlanBackend> backend = vlancore::MakeBackend(config, why);
        if (backend)
        {
            EXPECT_STREQ(backend->Kind(), row.name);
        }
        else
        {
            EXPECT_FALSE(why.empty());
        }
        // A row without a make function must put its needs text into the reason. A row that has
        // one may still fail here, and then any non-empty reason will do.
        if (row.make == nullptr)
        {
            EXPECT_NE(why.find(row.needs), std::string::npos) << why;
        }
    }
    // The state backend is in every build.
    ASSERT_NE(vlancore::FindBackend(L"state"), nullptr);
    EXPECT_NE(vlancore::FindBackend(L"state")->make, nullptr);
}

TEST(BackendTable, LeftOutLinuxBackendNamesTheOption)
{
    const vlancore::BackendRow* row = vlancore::FindBackend(L"Linux");
    // The row stays in the table when the backend is left out; only its make pointer is null,
    // which is what the skip below tests at run time.
    ASSERT_NE(row, nullptr);
    if (row->make != nullptr)
        GTEST_SKIP() << "this build has the Linux backend";
    vlancore::AgentConfig config;
    config.backend = "linux";
    std::string why;
    EXPECT_EQ(vlancore::MakeBackend(config, why), nullptr);
    EXPECT_NE(why.find("linux backend was left out of this build"), std::string::npos) << why;
    EXPECT_NE(why.find("-DVYN_LINUX_BACKEND=ON"), std::string::npos) << why;
}

// The Linux backend's module is loaded only when chosen; one that is missing
// or is not that module is refused naming the file.
TEST(LinuxModule, UnloadableModulesAreNamed)
{
    struct Row
    {
        const char* path;
        const char* says;
    };
    // The first path fails at loading, the second at finding the entry function, and each step has
    // its own message.
    const Row rows[] = {
        {"/nonexistent/vyn2/libVlanCoreLinux.so", "cannot load the linux backend's module"},
        {VYN_VLANCORE_MODULE_PATH, "has no VynOpenLinuxBackend"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        std::string why;
        EXPECT_EQ(vlancore::LoadLinuxBackend(row.path, vlancore::AgentConfig{}, why), nullptr);
        EXPECT_NE(why.find(row.says), std::string::npos) << why;
        EXPECT_NE(why.find(row.path), std::string::npos) << why;
    }
}

#ifdef VYN_LINUX_MODULE_PATH
TEST(LinuxModule, BuiltModuleMakesTheLinuxBackend)
{
    vlancore::AgentConfig config;
    config.backend = "linux";
    config.parentKinds = L"physical, veth";
    std::string why;
    const std::unique_ptr<vlancore::IVlanBackend> backend =
        vlancore::LoadLinuxBackend(VYN_LINUX_MODULE_PATH, config, why);
    if (!backend)
    {
        // Loaded, but this sandbox may keep rtnetlink away.
        EXPECT_NE(why.find("the linux backend cannot reach rtnetlink"), std::string::npos) << why;
        return;
    }
    EXPECT_STREQ(backend->Kind(), "linux");
}
#endif

TEST(BackendTable, UnknownNamesAreRefusedByName)
{
    // "state " and "linu" show that a name is neither trimmed nor matched by its beginning.
    for (const char* name : {"carrier-pigeon", "", "state ", "linu"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(vlancore::FindBackend(VynFromUtf8(name)), nullptr);
        vlancore::AgentConfig config;
        config.backend = name;
        std::string why;
        EXPECT_EQ(vlancore::MakeBackend(config, why), nullptr);
        EXPECT_EQ(why, std::string("the backend \"") + name + "\" is not available in this build");
    }
}

} // namespace
