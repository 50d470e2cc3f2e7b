// Strict mode, as the provider harness switches it on for every test that
// links it: a set of a property the class lacks, or of a value of the wrong
// type, fails the running test; the instance builders trace such a set.
#include "VlanInstanceBuilders.h"

#include <ProviderHarness.h>

#include <host/VynSchema.h>
#include <platform/vyntext.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{

CWomContext& Context()
{
    static CWomContext context = []
    {
        auto schema = std::make_shared<CVynWmiSchema>();
        EXPECT_EQ(schema->LoadFile(vyntest::SchemaPath().c_str()), S_OK);
        CWomContext c;
        c.SetSchema(schema);
        return c;
    }();
    return context;
}

CWomClassObject Spawn(const wchar_t* className)
{
    CWomClassObject cls(&Context()), instance(&Context());
    CComBSTR name(className);
    EXPECT_EQ(cls.CreateClass(name), S_OK);
    EXPECT_EQ(cls.SpawnInstanceFromClass(instance), S_OK);
    return instance;
}

// The statements the failure checks run (they may use no locals).
void SetUnknownProperty()
{
    CWomClassObject vlan = Spawn(L"Ruva_VLAN");
    EXPECT_EQ(vlan.SetProperty(L"Colour", L"red"), WBEM_E_NOT_FOUND);
}

void SetWrongType()
{
    CWomClassObject vlan = Spawn(L"Ruva_VLAN");
    EXPECT_EQ(vlan.SetProperty(L"VLANNumber", L"5"), WBEM_E_TYPE_MISMATCH);
}

TEST(StrictProperties, MistakesFailTheTestNamingClassAndProperty)
{
    EXPECT_NONFATAL_FAILURE(SetUnknownProperty(), "property mistake: Ruva_VLAN.Colour not set (0x80041002)");
    EXPECT_NONFATAL_FAILURE(SetWrongType(), "property mistake: Ruva_VLAN.VLANNumber not set (0x80041005)");
}

TEST(StrictProperties, RightSetsAndOtherRefusalsAreNoMistake)
{
    CWomClassObject vlan = Spawn(L"Ruva_VLAN");
    EXPECT_EQ(vlan.SetProperty(L"vlanname", L"blue"), S_OK);
    EXPECT_EQ(vlan.SetPropertyUint32(L"VLANNumber", 4094), S_OK);
    // A refused value of the right type is the caller's input, not a mistake.
    EXPECT_EQ(VynPutValue(vlan, L"VLANName", CVynWmiValue::FromString(std::wstring(L"Off\0ice", 7))),
              WBEM_E_INVALID_PARAMETER);
    // Parsed client text is checked before it is set.
    EXPECT_EQ(VynSetPropertyFromText(vlan, L"Colour", L"red"), WBEM_E_NOT_FOUND);
    EXPECT_EQ(VynSetPropertyFromText(vlan, L"VLANNumber", L"five"), WBEM_E_TYPE_MISMATCH);
}

TEST(StrictProperties, BuildersTraceWhatTheClassRefusesAtLevelTwo)
{
    vyntest::WriteRegistry(vyntest::TraceKey(2));
    ASSERT_EQ(g_Debug.Configure(L"STRICT_", L".\\Strict.txt", 2, 0, 0), 0);
    // An association has none of the status properties: three mistakes.
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        CWomClassObject association = Spawn(L"Ruva_VLANFor");
        vlanprov::PutVlanStatus(association, vlanprov::MapVlanStatus(true, true));
    }
    EXPECT_EQ(failures.size(), 3);
    g_Debug.Configure(L"x", L"x", 0, 0, 0);

    const auto messages = vyntest::TraceLog(vyntest::TempDir() + "/Strict.txt").MessagesSince(0);
    for (const char* property : {"StatusInfo", "DeviceStatus", "DeviceStatusString"})
    {
        SCOPED_TRACE(property);
        const std::wstring line =
            L"VlanInstanceBuilders: Ruva_VLANFor." + VynFromUtf8(property) + L" not set, 0x80041002";
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::wstring& m) { return m.find(line) != std::wstring::npos; }))
            << messages.size() << " lines";
    }
}

} // namespace
