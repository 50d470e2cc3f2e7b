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
        EXPECT_TRUE(seen.insert(Upper(name)).second) << "a second row of this name";
        EXPECT_NE(row.needs, nullptr);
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

TEST(BackendTable, UnknownNamesAreRefusedByName)
{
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
