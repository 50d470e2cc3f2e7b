// The six setting classes through the dispatcher: enumeration, get, query,
// the instance's properties, updates and the two methods.
#include "SettingsFixture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settingstest
{
namespace
{

using vyntest::Column;
using vyntest::PropStrings;
using vyntest::PropText;
using Texts = std::vector<std::wstring>;

constexpr HRESULT kMethodNotImplemented = static_cast<HRESULT>(0x80041055);
// The failure tests compare this with the file named in the error. It is the same for the
// different setting classes, so these errors must be raised in the common root.
constexpr const char* kRootSource = "Src\\AvoSettingMgrRoot";

// The text is the same for each message because only the type decides whether a value is applied.
WarningMessageObj Message(std::uint32_t type)
{
    WarningMessageObj m;
    m.messageType = type;
    m.message = L"message";
    return m;
}

// ---------------------------------------------------------------------------
// Enumeration and the instance.

TEST_F(SettingsTest, EachSettingIsPublishedInTheClassOfItsKind)
{
    // Captions are compared as ordered lists. Buffers stands twice because two VLANs have a
    // setting of that name, and each is published as its own instance.
    const struct
    {
        const wchar_t* className;
        Texts captions;
    } rows[] = {
        {L"Ruva_VlanSettingEnum", {L"Speed", L"PerformanceProfile"}},
        {L"Ruva_VlanSettingString", {L"Alias"}},
        {L"Ruva_VlanSettingInt", {L"Buffers", L"Buffers"}},
        {L"Ruva_VlanSettingMultiSelection", {L"Offloads"}},
        {L"Ruva_VlanSettingSlider", {L"Moderation"}},
        {L"Ruva_VlanSettingMultiString", {L"Filters"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.className));
        VynRequestResult r = Host().EnumerateInstances(row.className);
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_EQ(Column(r, L"Caption"), row.captions);
    }
}

// What the setting classes ask an agent that lists no kind of its own.
TEST_F(SettingsTest, AnAgentsListOfOneKindIsByDefaultItsFullListKeepingThatKind)
{
    CVynVlanAgentIntf& agent = Agent();
    VYN_CLIENT_IDS ids;
    CVynPointerArray<VYN_SETTING*> all;
    ASSERT_EQ(agent.EnumerateSettings(kVlanA, all, ids).ulErrCode, 0u);
    // Code 6 belongs to no kind, so for it both lists must come out empty and the call must still
    // succeed.
    for (int kind : {0, 1, 2, 3, 4, 5, 6})
    {
        SCOPED_TRACE(kind);
        // The expected list is filtered from the full one in its own order, so the one-kind list
        // must keep that order too.
        Texts expected;
        for (const VYN_SETTING* s : all)
            if (s->GetSettingType() == kind)
                expected.emplace_back(s->caption);
        CVynPointerArray<VYN_SETTING*> some;
        ASSERT_EQ(agent.EnumerateSettingsOfType(kVlanA, kind, some, ids).ulErrCode, 0u);
        Texts listed;
        for (const VYN_SETTING* s : some)
            listed.emplace_back(s->caption);
        EXPECT_EQ(listed, expected);
    }

    // An error of the full listing has to pass through unchanged and leave the caller's list
    // empty.
    Agent().Fail("EnumerateSettings", FakeVlanAgent::kErrScripted, kVlanB);
    CVynPointerArray<VYN_SETTING*> failed;
    EXPECT_EQ(agent.EnumerateSettingsOfType(kVlanB, VYN_SETTING_TYPE_INT, failed, ids).ulErrCode,
              FakeVlanAgent::kErrScripted);
    EXPECT_TRUE(failed.empty());
}

TEST_F(SettingsTest, CommonPropertiesNameTheVlanAndTheSetting)
{
    // The pointer leads to the agent's own record, so the changes below are seen by the Get that
    // follows.
    VYN_SETTING* buffers = Agent().FindSetting(kVlanA, L"Buffers");
    buffers->grouped = 1;
    buffers->groupId = 7;
    // The number needs more than 32 bits: it is 4886718345, and cut to 32 bits it would read
    // 591751049.
    buffers->detailId = 0x123456789ULL;
    CWomClassObject grouped = Get(L"Ruva_VlanSettingInt", kVlanA, L"Buffers");
    EXPECT_EQ(PropText(grouped, L"VLANID"), L"10");
    EXPECT_EQ(PropText(grouped, L"VLANName"), L"Ten");
    EXPECT_EQ(PropText(grouped, L"ParentName"), L"Ethernet 0");
    EXPECT_EQ(PropText(grouped, L"ParentType"), L"Vlan");
    EXPECT_EQ(PropText(grouped, L"ParentId"), kVlanA);
    EXPECT_EQ(PropText(grouped, L"Caption"), L"Buffers");
    // Name is the VLAN's caption, not the setting's.
    EXPECT_EQ(PropText(grouped, L"Name"), L"VLAN Ten");
    EXPECT_EQ(PropText(grouped, L"Description"), L"Buffers description");
    EXPECT_EQ(PropText(grouped, L"GroupId"), L"7");
    EXPECT_EQ(PropText(grouped, L"Grouped"), L"TRUE");
    EXPECT_EQ(PropText(grouped, L"DetailId"), std::to_wstring(0x123456789ULL));
    EXPECT_EQ(PropText(grouped, L"Writable"), L"TRUE");

    CWomClassObject ungrouped = Get(L"Ruva_VlanSettingString", kVlanA, L"Alias");
    // A setting outside a group leaves GroupId unset, not 0, so clients can tell no group from a
    // group numbered 0.
    EXPECT_EQ(PropText(ungrouped, L"GroupId"), std::nullopt);
    EXPECT_EQ(PropText(ungrouped, L"Grouped"), L"FALSE");
}

TEST_F(SettingsTest, EachKindSetsItsOwnProperties)
{
    // GroupId is left out because it is set only for grouped settings, and the settings read here
    // are not grouped.
    const Texts common = {L"VLANID",      L"VLANName",        L"ParentName", L"ParentType",  L"ParentId",
                          L"Caption",     L"RegistryKeyword", L"Name",       L"Description", L"DisplayName",
                          L"ExposeLevel", L"Writable",        L"MiniHelp",   L"Grouped",     L"DetailId"};
    const struct
    {
        const wchar_t* className;
        const wchar_t* caption;
        Texts own;
    } rows[] = {
        {L"Ruva_VlanSettingEnum",
         L"Speed",
         {L"CurrentValue", L"RegistryValue", L"DisplayValue", L"DefaultValue", L"PossibleValues",
          L"DescriptionMap"}},
        {L"Ruva_VlanSettingInt",
         L"Buffers",
         {L"CurrentValue", L"RegistryValue", L"DisplayValue", L"min", L"max", L"step", L"base",
          L"DefaultValue", L"Scale"}},
        {L"Ruva_VlanSettingSlider",
         L"Moderation",
         {L"CurrentValue", L"RegistryValue", L"DefaultValue", L"PossibleValues", L"FirstLabel",
          L"LastLabel"}},
        {L"Ruva_VlanSettingString",
         L"Alias",
         {L"CurrentValue", L"RegistryValue", L"DisplayValue", L"DefaultValue", L"MaxLength"}},
        {L"Ruva_VlanSettingMultiString",
         L"Filters",
         {L"CurrentValues", L"RegistryValue", L"DisplayValue", L"DefaultValue", L"MaxLength"}},
        {L"Ruva_VlanSettingMultiSelection",
         L"Offloads",
         {L"CurrentValue", L"RegistryValue", L"DefaultValue", L"PossibleValues", L"DescriptionMap"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.className));
        Texts expected = common;
        expected.insert(expected.end(), row.own.begin(), row.own.end());
        // Both lists are sorted because the order of properties does not matter here. Comparing
        // whole lists reports a property that is missing as well as one that should not be set.
        std::sort(expected.begin(), expected.end());
        Texts set = vyntest::SetProperties(Get(row.className, kVlanA, row.caption));
        std::sort(set.begin(), set.end());
        EXPECT_EQ(set, expected);
    }
}

TEST_F(SettingsTest, NumbersAreWidenedAndBaseIsUnsigned)
{
    auto* buffers = static_cast<VYN_SETTING_INT*>(Agent().FindSetting(kVlanA, L"Buffers"));
    // As base, -1 is read as 2^64 - 1, so its sign must be extended to 64 bits before it is taken
    // as unsigned. The same step keeps the signs of min and CurrentValue, which stay -5 and -3.
    buffers->base = -1;
    buffers->minValue = -5;
    buffers->currentValue = -3;
    CWomClassObject instance = Get(L"Ruva_VlanSettingInt", kVlanA, L"Buffers");
    EXPECT_EQ(PropText(instance, L"base"), L"18446744073709551615");
    EXPECT_EQ(PropText(instance, L"min"), L"-5");
    EXPECT_EQ(PropText(instance, L"CurrentValue"), L"-3");
    EXPECT_EQ(PropText(instance, L"RegistryValue"), L"-3");

    // For a list of strings the registry value is an array as well, not one joined text.
    CWomClassObject list = Get(L"Ruva_VlanSettingMultiString", kVlanA, L"Filters");
    EXPECT_EQ(PropStrings(list, L"CurrentValues"), (Texts{L"A", L"B"}));
    EXPECT_EQ(PropStrings(list, L"RegistryValue"), (Texts{L"A", L"B"}));
}

TEST_F(SettingsTest, WhatTheAgentCannotSayAboutTheVlanStaysUnset)
{
    // No VLAN is named, so the failure applies to the VLAN read here. Losing these details must
    // not cost the client the setting itself, so the enumeration still succeeds.
    Agent().Fail("GetVlanInfo");
    Agent().Fail("GetVlanParent");
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanSettingString");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    ASSERT_EQ(r.instances.size(), 1u);
    for (const wchar_t* name : {L"VLANID", L"VLANName", L"ParentName"})
        EXPECT_EQ(PropText(r.instances[0], name), std::nullopt) << VynToUtf8(name);
    // Name comes from the VLAN's record all the same, empty then.
    EXPECT_EQ(PropText(r.instances[0], L"Name"), L"");
    EXPECT_EQ(PropText(r.instances[0], L"Caption"), L"Alias");
}

TEST_F(SettingsTest, AVlanTheAgentCannotDescribeShowsNothingOfTheVlanBeforeIt)
{
    // The VLAN that fails has to come after VLANs that succeed; otherwise there would be no
    // earlier values that could wrongly show up in its instance.
    Agent().AddSetting(L"eth1/vlan30", vyntest::MakeIntSetting(L"Buffers", 2, 1, 64));
    Agent().Fail("GetVlanInfo", FakeVlanAgent::kErrScripted, L"eth1/vlan30");
    Agent().Fail("GetVlanParent", FakeVlanAgent::kErrScripted, L"eth1/vlan30");
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanSettingInt");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    // The order is asserted because the checks below rely on it: index 1 is kVlanB, which can be
    // described, and index 2 is the VLAN that cannot.
    ASSERT_EQ(Column(r, L"ParentId"), (Texts{kVlanA, kVlanB, L"eth1/vlan30"}));
    for (const wchar_t* name : {L"VLANID", L"VLANName", L"ParentName"})
    {
        EXPECT_NE(PropText(r.instances[1], name), std::nullopt) << VynToUtf8(name);
        EXPECT_EQ(PropText(r.instances[2], name), std::nullopt) << VynToUtf8(name);
    }
    EXPECT_NE(PropText(r.instances[1], L"Name"), L"");
    EXPECT_EQ(PropText(r.instances[2], L"Name"), L"");
}

TEST_F(SettingsTest, EnumerationSkipsAVlanWhoseSettingsCannotBeRead)
{
    Agent().AddSetting(L"eth1/vlan30", vyntest::MakeIntSetting(L"Buffers", 2, 1, 64));
    // The failing VLAN is the middle one of three, so the result shows that the walk continues
    // after a failure and does not merely keep what it had.
    Agent().Fail("EnumerateSettings", FakeVlanAgent::kErrScripted, kVlanB);
    // The mark limits the later check to lines traced by this request, leaving out what the setup
    // wrote.
    const size_t mark = Trace().Mark();
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanSettingInt");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(Column(r, L"ParentId"), (Texts{kVlanA, L"eth1/vlan30"}));
    const Texts lines = Trace().MessagesSince(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"EnumerateSettings failed for " + kVlanB), 1);
}

TEST_F(SettingsTest, EnumerationWithoutVlansIsEmpty)
{
    // This empties the agent itself. The fixture's own Reset, used by later tests, brings the
    // standard VLANs and settings back instead.
    Agent().Reset();
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanSettingEnum");
    EXPECT_TRUE(r.Succeeded());
    EXPECT_TRUE(r.instances.empty());
}

TEST_F(SettingsTest, EnumerationFailsWhenTheVlansCannotBeListed)
{
    // A single VLAN that fails is skipped, but without the list of VLANs there is nothing to walk,
    // so the whole request fails and the agent's code reaches the client unchanged.
    Agent().Fail("EnumerateVlans", 0xE0000042u);
    const size_t mark = Trace().Mark();
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanSettingEnum");
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.error.description, L"VynVlanAgent::EnumerateVlans");
    EXPECT_EQ(r.error.statusCode, 0xE0000042u);
    EXPECT_EQ(r.error.file, kRootSource);
    EXPECT_TRUE(
        Contains(Trace().MessagesSince(mark),
                 L"CAvoSettingMgrRoot::CreateInstanceEnumAsync: CVynVlanAgent->EnumerateVlans (with Empty "
                 L"ParentKey) Ret FAIL!"));
    // That the line is the root's call of the shared walk, not a line of the
    // helper's header, is checked by throw_sites_test.cpp.
}

// ---------------------------------------------------------------------------
// Get.

TEST_F(SettingsTest, GetFailures)
{
    // With Caption left out the path does not name one setting. The error then carries the path
    // itself as its description, as the first row expects.
    const std::wstring noCaption = L"Ruva_VlanSettingInt.ParentId=\"" + kVlanA + L"\",ParentType=\"Vlan\"";
    // Two misses are told apart. Alias exists but is a string setting, so asking for it as an
    // integer is "not found" with no text. Nope is refused by the agent, so the error names the
    // agent's call.
    const struct
    {
        const char* name;
        std::wstring path;
        HRESULT hr;
        std::wstring text;
    } rows[] = {
        {"a key missing", noCaption, WBEM_E_NOT_FOUND, noCaption},
        {"a setting of another kind", SettingPath(L"Ruva_VlanSettingInt", kVlanA, L"Alias"), WBEM_E_NOT_FOUND,
         L""},
        {"a caption the agent does not know", SettingPath(L"Ruva_VlanSettingInt", kVlanA, L"Nope"),
         WBEM_E_FAILED, L"VynVlanAgent::GetSetting"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VynRequestResult r = Host().GetObject(row.path.c_str());
        EXPECT_EQ(r.hr, row.hr);
        EXPECT_TRUE(r.instances.empty());
        EXPECT_EQ(r.error.description, row.text);
        EXPECT_EQ(r.error.file, kRootSource);
    }
}

// ---------------------------------------------------------------------------
// Queries: every class serves ParentId = K for K alone.

TEST_F(SettingsTest, QueryByParentIdAsksForThatVlanOnly)
{
    // Ruva_VlanSettingInt counts 1 here and 2 in a full enumeration, since the Buffers setting of
    // kVlanB must not be returned.
    const struct
    {
        const wchar_t* className;
        size_t count;
    } rows[] = {
        {L"Ruva_VlanSettingEnum", 1},           {L"Ruva_VlanSettingInt", 1},
        {L"Ruva_VlanSettingString", 1},         {L"Ruva_VlanSettingSlider", 1},
        {L"Ruva_VlanSettingMultiSelection", 1}, {L"Ruva_VlanSettingMultiString", 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.className));
        // The calls are cleared for each row, so the counts below belong to a single query.
        Agent().ClearCalls();
        const std::wstring wql =
            std::wstring(L"SELECT * FROM ") + row.className + L" WHERE ParentId = '" + kVlanA + L"'";
        VynRequestResult r = Host().ExecQuery(wql.c_str());
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_EQ(r.instances.size(), row.count);
        EXPECT_EQ(Column(r, L"ParentId"), Texts(row.count, kVlanA));
        // A count of instances alone would not show how they were found. These two counts prove
        // that the VLAN was taken from the query and no other VLAN was read.
        EXPECT_EQ(Agent().CountCalls("EnumerateVlans"), 0u);
        EXPECT_EQ(Agent().CountCalls("EnumerateSettings"), 1u);
    }
}

TEST_F(SettingsTest, OtherQueriesAreAnsweredWithTheEnumeration)
{
    // A query that cannot be narrowed to one VLAN is not an error: the provider walks the VLANs as
    // for an enumeration. A null line means that the row makes no claim about the trace.
    const struct
    {
        const char* name;
        const wchar_t* wql;
        const wchar_t* line;
        size_t count;
    } rows[] = {
        {"another operator", L"SELECT * FROM Ruva_VlanSettingString WHERE ParentId <> 'x'", nullptr, 1},
        {"no ParentId condition", L"SELECT * FROM Ruva_VlanSettingInt WHERE Caption = 'Buffers'",
         L"Must have ParentId for query to work type", 2},
        {"not a plain conjunction",
         L"SELECT * FROM Ruva_VlanSettingInt WHERE ParentId = 'x' OR Caption = 'Buffers'",
         L"Bad WQL - sending everything", 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Agent().ClearCalls();
        const size_t mark = Trace().Mark();
        VynRequestResult r = Host().ExecQuery(row.wql);
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_EQ(r.instances.size(), row.count);
        EXPECT_EQ(Agent().CountCalls("EnumerateVlans"), 1u);
        if (row.line != nullptr)
        {
            EXPECT_TRUE(Contains(Trace().MessagesSince(mark), row.line));
        }
    }
}

TEST_F(SettingsTest, QueryFailsWhenTheVlansSettingsCannotBeRead)
{
    // An enumeration passes over a VLAN whose settings cannot be read. Here the client asked for
    // that one VLAN, so an empty answer would mislead and the request fails.
    Agent().Fail("EnumerateSettings");
    VynRequestResult r =
        Host().ExecQuery((L"SELECT * FROM Ruva_VlanSettingEnum WHERE ParentId = '" + kVlanA + L"'").c_str());
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.error.description, L"VynVlanAgent::EnumerateSettings");
    EXPECT_EQ(r.error.file, kRootSource);
}

// ---------------------------------------------------------------------------
// Updates.

TEST_F(SettingsTest, UpdateOfEachKindHandsTheNewValueToTheAgent)
{
    // The rows switch between the current value and RegistryValue because a change in either must
    // reach the agent. Buffers starts at 4 in both; setting only RegistryValue to 9 must hand over
    // 9, although CurrentValue still says 4.
    const struct
    {
        const wchar_t* className;
        const wchar_t* caption;
        const wchar_t* property;
        Texts texts;
        int valueType;
        std::int32_t intValue;
        Texts values;
    } rows[] = {
        {L"Ruva_VlanSettingEnum", L"Speed", L"CurrentValue", {L"2"}, 2, 2, {}},
        {L"Ruva_VlanSettingInt", L"Buffers", L"RegistryValue", {L"9"}, 2, 9, {}},
        {L"Ruva_VlanSettingSlider", L"Moderation", L"CurrentValue", {L"3"}, 2, 3, {}},
        {L"Ruva_VlanSettingMultiSelection", L"Offloads", L"RegistryValue", {L"1"}, 2, 1, {}},
        {L"Ruva_VlanSettingString", L"Alias", L"CurrentValue", {L"back"}, 1, 0, {L"back"}},
        {L"Ruva_VlanSettingMultiString", L"Filters", L"CurrentValues", {L"C", L"D"}, 5, 0, {L"C", L"D"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.className));
        CWomClassObject instance = Get(row.className, kVlanA, row.caption);
        ASSERT_EQ(VynSetPropertyFromTexts(instance, row.property, row.texts), S_OK);
        // Get has already called the agent, so its calls are dropped to leave only those of the
        // update.
        Agent().ClearCalls();
        VynRequestResult r = Host().UpdateInstance(instance);
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        // The whole sequence is compared: the update first reads the setting, then writes it once,
        // and asks the agent for nothing else.
        EXPECT_EQ(Agent().CallNames(), (std::vector<std::string>{"GetSetting", "SetSetting"}));
        const vyntest::FakeCall set = Agent().Calls().back();
        EXPECT_EQ(set.subject, kVlanA);
        EXPECT_EQ(set.args, Texts{row.caption});
        // The value is dereferenced below, so the test must stop here if the call carried none.
        ASSERT_TRUE(set.value.has_value());
        EXPECT_EQ(set.value->valueType, row.valueType);
        // Value type 2 carries its number in intValue; the other types in the table carry their
        // texts in values, a single string being a list of one.
        if (row.valueType == 2)
        {
            EXPECT_EQ(set.value->intValue, row.intValue);
        }
        else
        {
            EXPECT_EQ(set.value->values, row.values);
        }
    }
}

TEST_F(SettingsTest, UpdateWithTheCurrentValueStillSetsIt)
{
    // The instance goes back unchanged. An update with no difference still writes, so the agent
    // must receive the 4 that was read.
    CWomClassObject instance = Get(L"Ruva_VlanSettingInt", kVlanA, L"Buffers");
    const size_t mark = Trace().Mark();
    VynRequestResult r = Host().UpdateInstance(instance);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    ASSERT_EQ(Agent().CountCalls("SetSetting"), 1u);
    EXPECT_EQ(Agent().Calls().back().value->intValue, 4);
    // The trace names the setting, then its VLAN.
    const Texts lines = Trace().MessagesSince(mark);
    const auto at = std::find(lines.begin(), lines.end(), L"Calling SetSetting");
    ASSERT_NE(at, lines.end());
    // The two lines after the found one are read by index, so at least three must remain, counting
    // that one.
    ASSERT_GE(lines.end() - at, 3);
    EXPECT_EQ(at[1], L"Buffers");
    EXPECT_EQ(at[2], kVlanA);
}

TEST_F(SettingsTest, UpdateWithConflictingValuesChangesNothing)
{
    CWomClassObject instance = Get(L"Ruva_VlanSettingInt", kVlanA, L"Buffers");
    // Both values differ from the stored 4 and from each other, so the provider cannot tell which
    // one is meant. Had only one changed, it would be taken as the new value.
    instance.SetPropertySint64(L"CurrentValue", 5);
    instance.SetPropertySint64(L"RegistryValue", 6);
    const size_t mark = Trace().Mark();
    VynRequestResult r = Host().UpdateInstance(instance);
    // The request's result and the status code inside the error object are different here: the
    // first says invalid parameter, the second the general failure.
    EXPECT_EQ(r.hr, WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(r.error.statusCode, static_cast<std::uint32_t>(WBEM_E_FAILED));
    EXPECT_NE(r.error.description.find(L"Buffers"), std::wstring::npos);
    EXPECT_EQ(r.error.file, kRootSource);
    EXPECT_EQ(Agent().CountCalls("SetSetting"), 0u);
    EXPECT_TRUE(Contains(Trace().MessagesSince(mark),
                         L"ERROR:  Detected multiple changed fields - unable to continue."));
}

TEST_F(SettingsTest, UpdateFailures)
{
    const struct
    {
        const char* name;
        const char* failing;    // the agent operation scripted to fail
        const wchar_t* caption; // of a Ruva_VlanSettingInt instance
        HRESULT hr;
        std::wstring text;
        // A write that the agent refuses still counts as a call, hence 1 in the second row. The
        // other rows must stop before writing.
        size_t setCalls;
    } rows[] = {
        {"GetSetting fails", "GetSetting", L"Buffers", WBEM_E_FAILED, L"VynVlanAgent::GetSetting", 0},
        {"SetSetting fails", "SetSetting", L"Buffers", WBEM_E_FAILED, L"VynVlanAgent::SetSetting", 1},
        {"a setting of another kind", "", L"Alias", WBEM_E_NOT_FOUND, L"", 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Scripted failures and recorded calls outlast a row, so each row starts from the standard
        // agent.
        Reset();
        CWomClassObject instance = Get(L"Ruva_VlanSettingInt", kVlanA, L"Buffers");
        // Alias cannot be read through the integer class, so an instance of Buffers is fetched and
        // renamed to get an update that names a setting of another kind.
        instance.SetProperty(L"Caption", row.caption);
        instance.SetPropertySint64(L"CurrentValue", 5);
        // The failure is scripted only after Get, which needs a working agent to supply the
        // instance.
        if (*row.failing != '\0')
            Agent().Fail(row.failing);
        VynRequestResult r = Host().UpdateInstance(instance);
        EXPECT_EQ(r.hr, row.hr);
        EXPECT_EQ(r.error.description, row.text);
        EXPECT_EQ(r.error.file, kRootSource);
        EXPECT_EQ(Agent().CountCalls("SetSetting"), row.setCalls);
    }
}

// ---------------------------------------------------------------------------
// Methods.

TEST_F(SettingsTest, MethodNamesMatchInAnyCase)
{
    const std::wstring path = SettingPath(L"Ruva_VlanSettingSlider", kVlanA, L"Moderation");
    // SetDefault takes no input, so no parameter object is passed. Success shows as a ReturnValue
    // of 0 and exactly one call to the agent.
    VynRequestResult r = Host().ExecMethod(path.c_str(), L"setdefault", nullptr);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    ASSERT_TRUE(r.outParameters.has_value());
    EXPECT_EQ(PropText(*r.outParameters, L"ReturnValue"), L"0");
    EXPECT_EQ(Agent().CountCalls("SetSettingToDefault"), 1u);

    CWomClassObject in = vyntest::InParams(Host(), L"Ruva_VlanSettingSlider", L"ValidateAndSetSetting",
                                           {{L"CurrentValue", L"3"}});
    // The input has no SetValuesOnNoError, so this validates only, and the validation call is the
    // one to count.
    r = Host().ExecMethod(path.c_str(), L"VALIDATEANDSETSETTING", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(Agent().CountCalls("ValidateSettingModification"), 1u);

    const size_t mark = Trace().Mark();
    r = Host().ExecMethod(path.c_str(), L"Reset", nullptr);
    EXPECT_EQ(r.hr, kMethodNotImplemented);
    // The whole trace is compared: an unknown method name leaves the line of the entry point and
    // nothing more.
    EXPECT_EQ(Trace().MessagesSince(mark), Texts{L"CAvoSettingMgrRoot::ExecMethodAsync"});
}

TEST_F(SettingsTest, SetDefaultFailureIsReported)
{
    // The code is chosen to differ from the agent's default error, so finding it in the status
    // shows that it was passed on and not replaced.
    Agent().Fail("SetSettingToDefault", 0xE0000077u);
    const size_t mark = Trace().Mark();
    VynRequestResult r = Host().ExecMethod(SettingPath(L"Ruva_VlanSettingEnum", kVlanA, L"Speed").c_str(),
                                           L"SetDefault", nullptr);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.error.description, L"VynVlanAgent::SetSettingToDefault");
    EXPECT_EQ(r.error.statusCode, 0xE0000077u);
    EXPECT_TRUE(
        Contains(Trace().MessagesSince(mark), L"SetToDefault() - call to SetSettingToDefault() failed."));
}

TEST_F(SettingsTest, ValidateAndSetSettingAppliesAsSetValuesOnNoErrorSays)
{
    const std::vector<WarningMessageObj> none;
    const std::vector<WarningMessageObj> oneWarning = {Message(VYN_MESSAGE_WARNING)};
    // The error stands between two milder messages, so a check of only the first or the last
    // message would miss it.
    const std::vector<WarningMessageObj> withError = {
        Message(VYN_MESSAGE_WARNING), Message(VYN_MESSAGE_ERROR), Message(VYN_MESSAGE_INFORMATION)};
    // With SetValuesOnNoError absent or 0 nothing is applied. With 1 a mere warning is enough to
    // hold the value back; with 2 only an error does. Another number, such as 7, also applies when
    // there are no messages.
    const struct
    {
        const char* name;
        std::optional<std::wstring> setValues;
        const std::vector<WarningMessageObj>* messages;
        bool applied;
    } rows[] = {
        {"absent: validate only", {}, &none, false},
        {"0: validate only", L"0", &none, false},
        {"1 with a warning", L"1", &oneWarning, false},
        {"1 without messages", L"1", &none, true},
        {"2 with a warning", L"2", &oneWarning, true},
        {"2 with an error among others", L"2", &withError, false},
        {"7 without messages", L"7", &none, true},
        {"low 32 bits of 2^32+2 are 2", L"4294967298", &oneWarning, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Reset();
        Agent().warnings = *row.messages;
        // 7 is both the new value and, in one row, the flag; the two are separate parameters. The
        // value must reach the validation whether or not it is applied afterwards.
        std::vector<std::pair<std::wstring, std::wstring>> values = {{L"CurrentValue", L"7"}};
        if (row.setValues)
            values.emplace_back(L"SetValuesOnNoError", *row.setValues);
        CWomClassObject in =
            vyntest::InParams(Host(), L"Ruva_VlanSettingInt", L"ValidateAndSetSetting", values);
        VynRequestResult r = Host().ExecMethod(
            SettingPath(L"Ruva_VlanSettingInt", kVlanA, L"Buffers").c_str(), L"ValidateAndSetSetting", &in);
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        EXPECT_EQ(Agent().CountCalls("SetSetting"), row.applied ? 1u : 0u);
        ASSERT_TRUE(r.outParameters.has_value());
        EXPECT_EQ(PropText(*r.outParameters, L"ReturnValue"), L"0");
        // The messages are returned in each case, also when they kept the value from being
        // applied, so the client can see why.
        EXPECT_EQ(ArraySize(*r.outParameters, L"WarningMessages"), row.messages->size());
        const auto validated = Agent().Calls();
        // The call is searched by name because in the rows that apply the value a SetSetting call
        // is recorded as well, so validation need not be the last.
        const auto call = std::find_if(validated.begin(), validated.end(),
                                       [](const auto& c) { return c.op == "ValidateSettingModification"; });
        ASSERT_NE(call, validated.end());
        EXPECT_EQ(call->value->intValue, 7);
    }
}

TEST_F(SettingsTest, ValidateAndSetSettingFailures)
{
    // The first two rows succeed as requests although nothing was validated; the client can tell
    // only from WarningMessages being unset. An input without a value, a refused write and a
    // setting of another kind fail the request itself.
    const struct
    {
        const char* name;
        const char* failing;
        const wchar_t* caption;
        std::vector<std::pair<std::wstring, std::wstring>> values;
        HRESULT hr;
        std::wstring text;
        std::uint32_t code;
        bool outSet;
    } rows[] = {
        {"an unknown caption", "", L"Nope", {{L"CurrentValue", L"5"}}, S_OK, L"", 0, false},
        {"the agent refuses to validate",
         "ValidateSettingModification",
         L"Buffers",
         {{L"CurrentValue", L"5"}},
         S_OK,
         L"",
         0,
         false},
        {"no value given",
         "",
         L"Buffers",
         {},
         WBEM_E_FAILED,
         L"CAvoSettingMgrRoot::ValidateAndSetSetting",
         0x80040908,
         false},
        {"the value cannot be applied",
         "SetSetting",
         L"Buffers",
         {{L"CurrentValue", L"5"}, {L"SetValuesOnNoError", L"1"}},
         WBEM_E_FAILED,
         L"VynVlanAgent::SetSetting",
         FakeVlanAgent::kErrScripted,
         false},
        {"a setting of another kind",
         "",
         L"Alias",
         {{L"CurrentValue", L"5"}},
         WBEM_E_NOT_FOUND,
         L"",
         0x8004090F,
         false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Reset();
        if (*row.failing != '\0')
            Agent().Fail(row.failing);
        CWomClassObject in =
            vyntest::InParams(Host(), L"Ruva_VlanSettingInt", L"ValidateAndSetSetting", row.values);
        VynRequestResult r = Host().ExecMethod(
            SettingPath(L"Ruva_VlanSettingInt", kVlanA, row.caption).c_str(), L"ValidateAndSetSetting", &in);
        EXPECT_EQ(r.hr, row.hr);
        // Text and code are compared only for failed requests; in the rows with S_OK they are mere
        // fillers.
        if (FAILED(row.hr))
        {
            EXPECT_EQ(r.error.description, row.text);
            EXPECT_EQ(r.error.statusCode, row.code);
            EXPECT_EQ(r.error.file, kRootSource);
        }
        // Missing output parameters and an unset WarningMessages property count alike. An empty
        // array would count as set, which is how a validation without complaints differs from one
        // that did not happen.
        const bool outSet = r.outParameters.has_value() && PropText(*r.outParameters, L"WarningMessages");
        EXPECT_EQ(outSet, row.outSet);
        // Where the provider sets no return value, the host answers 0.
        if (SUCCEEDED(row.hr))
        {
            ASSERT_TRUE(r.outParameters.has_value());
            EXPECT_EQ(PropText(*r.outParameters, L"ReturnValue"), std::optional<std::wstring>(L"0"));
        }
    }
}

} // namespace
} // namespace settingstest
