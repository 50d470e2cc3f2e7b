// Ruva_VlanToVlanSettingAssoc through the dispatcher, and the setting path.
#include "SettingsFixture.h"

#include <string>
#include <vector>

namespace settingstest
{
namespace
{

using vyntest::Column;
using vyntest::VlanPath;
using Texts = std::vector<std::wstring>;

constexpr const char* kAssocSource = "Src\\Ruva_VlanToVlanSettingAssocMgr";

// Both keys are themselves paths with quoted values, so they are quoted once more: an inner
// "Buffers" is written \"Buffers\" inside the Setting value.
std::wstring AssocPath(const std::wstring& element, const std::wstring& setting)
{
    return L"Ruva_VlanToVlanSettingAssoc.Element=" + VynQuotePathValue(element.c_str()) + L",Setting=" +
           VynQuotePathValue(setting.c_str());
}

// VLAN C has no settings and must add neither a row nor an error, which leaves six rows for A and
// two for B.
TEST_F(SettingsTest, AssociationLinksEveryVlanToEachOfItsSettings)
{
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanToVlanSettingAssoc");
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    // Grouped by VLAN in the agent's order; the class follows the type code.
    EXPECT_EQ(Column(r, L"Setting"), (Texts{
                                         SettingPath(L"Ruva_VlanSettingEnum", kVlanA, L"Speed"),
                                         SettingPath(L"Ruva_VlanSettingString", kVlanA, L"Alias"),
                                         SettingPath(L"Ruva_VlanSettingInt", kVlanA, L"Buffers"),
                                         SettingPath(L"Ruva_VlanSettingMultiSelection", kVlanA, L"Offloads"),
                                         SettingPath(L"Ruva_VlanSettingSlider", kVlanA, L"Moderation"),
                                         SettingPath(L"Ruva_VlanSettingMultiString", kVlanA, L"Filters"),
                                         SettingPath(L"Ruva_VlanSettingInt", kVlanB, L"Buffers"),
                                         SettingPath(L"Ruva_VlanSettingEnum", kVlanB, L"PerformanceProfile"),
                                     }));
    // Element is repeated for each setting, in step with the Setting column above: row 7 pairs
    // VLAN B with its Buffers.
    EXPECT_EQ(Column(r, L"Element"),
              (Texts{VlanPath(kVlanA), VlanPath(kVlanA), VlanPath(kVlanA), VlanPath(kVlanA), VlanPath(kVlanA),
                     VlanPath(kVlanA), VlanPath(kVlanB), VlanPath(kVlanB)}));
}

TEST_F(SettingsTest, AssociationWithoutVlansIsEmpty)
{
    // This is the agent's own Reset; the fixture's would put the inventory back. Nothing to list
    // counts as success, not as "not found".
    Agent().Reset();
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanToVlanSettingAssoc");
    EXPECT_TRUE(r.Succeeded());
    EXPECT_TRUE(r.instances.empty());
}

TEST_F(SettingsTest, AssociationStopsAtASettingOfUnknownKind)
{
    auto* unknown = new vyntest::FakeUnknownKindSetting;
    unknown->caption = L"Mystery";
    // The setting goes behind the two that VLAN B already has, so A's six and B's two are
    // indicated before the enumeration reaches it.
    Agent().AddSetting(kVlanB, unknown);
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanToVlanSettingAssoc");
    EXPECT_EQ(r.hr, WBEM_E_NOT_FOUND);
    // No agent call failed here, so there is no call name to report. The next test shows the other
    // case, where the description names the call.
    EXPECT_EQ(r.error.description, L"");
    EXPECT_EQ(r.error.file, kAssocSource);
    // What came before stays indicated.
    EXPECT_EQ(r.instances.size(), 8u);
}

TEST_F(SettingsTest, AssociationStopsWhenAVlansSettingsCannotBeRead)
{
    // The failure is scripted for VLAN B alone: A's listing succeeds and gives six rows, B's is
    // the second call and fails, and C is not asked.
    Agent().Fail("EnumerateSettings", FakeVlanAgent::kErrScripted, kVlanB);
    VynRequestResult r = Host().EnumerateInstances(L"Ruva_VlanToVlanSettingAssoc");
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.error.description, L"VynVlanAgent::EnumerateSettings");
    EXPECT_EQ(r.instances.size(), 6u);
    EXPECT_EQ(Agent().CountCalls("EnumerateSettings"), 2u) << "the remaining VLANs are not visited";
}

TEST_F(SettingsTest, SettingPathEscapesQuotesAndBackslashes)
{
    // The caption holds both characters that need escaping in a path. As the last setting added to
    // VLAN B it becomes the third row of the query.
    Agent().AddSetting(kVlanB, vyntest::MakeStringSetting(L"Say \"hi\" \\ bye", L"x"));
    VynRequestResult r = Host().ExecQuery(
        (L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = '" + VlanPath(kVlanB) + L"'").c_str());
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    const Texts settings = Column(r, L"Setting");
    ASSERT_EQ(settings.size(), 3u);
    // Each quote in the caption becomes \" and the single backslash becomes \\, while the quotes
    // around the value stay bare.
    EXPECT_EQ(settings[2], L"Ruva_VlanSettingString.Caption=\"Say \\\"hi\\\" \\\\ bye\",ParentId=\"" +
                               kVlanB + L"\",ParentType=\"Vlan\"");
    // The path names that setting and no other.
    VynRequestResult got = Host().GetObject(settings[2].c_str());
    // Reading the path back closes the circle: the escapes have to be undone before the agent is
    // asked for the caption.
    ASSERT_TRUE(got.Succeeded()) << VynToUtf8(got.errorText);
    EXPECT_EQ(vyntest::PropText(got.instances.at(0), L"Caption"), L"Say \"hi\" \\ bye");
}

// An equality on Element is answered by asking the agent for that one VLAN's settings. Other
// conditions walk all VLANs, and the result still holds only the rows that match. The agent's call
// log and the trace show which way was taken, as the row count alone would not.
TEST_F(SettingsTest, AssociationQueries)
{
    const struct
    {
        const char* name;
        std::wstring wql;
        size_t vlanListings; // EnumerateVlans calls: the full enumeration
        // The subject of the first EnumerateSettings call: the VLAN named by the query, or VLAN A
        // where the full walk begins. It is empty when Element's path gives no VLAN key.
        std::wstring settingsOf;
        // A trace line the query must write; null when the row checks none.
        const wchar_t* line;
        size_t count; // -1: the agent knows no such VLAN, and says so
    } rows[] = {
        {"Element = a VLAN",
         L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = '" + VlanPath(kVlanB) + L"'", 0, kVlanB,
         nullptr, 2},
        {"Element with another operator",
         L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element <> '" + VlanPath(kVlanB) + L"'", 1, kVlanA,
         nullptr, 6},
        {"no Element condition",
         L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Setting = '" +
             SettingPath(L"Ruva_VlanSettingInt", kVlanB, L"Buffers") + L"'",
         1, kVlanA, L"Must have ParentId for query to work type", 1},
        {"Element naming no VLAN",
         L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = '" + vyntest::ServicePath(L"eth0") +
             L"'",
         0, L"", nullptr, size_t(-1)},
    };
    // The counts follow from the fixture: "= B" gives B's two, "<> B" leaves A's six since C has
    // none, and the Setting condition picks one of all eight.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Calls and trace lines pile up across rows, so the log is cleared and the trace marked
        // before each query; otherwise a row would count its predecessors' calls.
        Agent().ClearCalls();
        const size_t mark = Trace().Mark();
        VynRequestResult r = Host().ExecQuery(row.wql.c_str());
        // The request's error must name the agent call that failed, which shows that the agent was
        // asked and the path was not turned down beforehand.
        if (row.count == size_t(-1))
        {
            EXPECT_EQ(r.error.description, L"VynVlanAgent::EnumerateSettings");
            EXPECT_EQ(r.error.file, kAssocSource);
        }
        else
        {
            ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
            EXPECT_EQ(r.instances.size(), row.count);
        }
        EXPECT_EQ(Agent().CountCalls("EnumerateVlans"), row.vlanListings);
        const auto calls = Agent().Calls();
        const auto first = std::find_if(calls.begin(), calls.end(),
                                        [](const auto& c) { return c.op == "EnumerateSettings"; });
        // Stops the test before the end iterator would be dereferenced.
        ASSERT_NE(first, calls.end());
        EXPECT_EQ(first->subject, row.settingsOf);
        const Texts lines = Trace().MessagesSince(mark);
        if (row.line != nullptr)
        {
            EXPECT_TRUE(Contains(lines, row.line));
        }
        // A search from the end limited to position 0 can match only at the start, so this is a
        // prefix test.
        const bool calling =
            std::any_of(lines.begin(), lines.end(),
                        [](const std::wstring& l)
                        { return l.rfind(L"Calling EnumerateSettings For strVlankey ", 0) == 0; });
        // The line belongs to the direct way with a usable key. Row 1 has it; rows 2 and 3 list
        // the VLANs instead, and row 4 has an empty key.
        EXPECT_EQ(calling, row.vlanListings == 0 && !row.settingsOf.empty());
    }
}

// The description tells two kinds of failure apart. When the association itself does not hold, it
// repeats the requested path; when the agent cannot give the setting, it names the GetSetting
// call.
TEST_F(SettingsTest, AssociationGet)
{
    const std::wstring settingB = SettingPath(L"Ruva_VlanSettingInt", kVlanB, L"Buffers");
    // Names the setting but not its VLAN, so the caption alone must not be enough to find it.
    const std::wstring noParent = L"Ruva_VlanSettingInt.Caption=\"Buffers\",ParentType=\"Vlan\"";
    // In the second row both the VLAN and the setting exist, but the setting's ParentId is VLAN B
    // while Element names VLAN A. The association must compare the two, not just look each one up.
    const struct
    {
        const char* name;
        std::wstring path;
        HRESULT hr;
        std::wstring text; // of the failure
    } rows[] = {
        {"the setting of its VLAN", AssocPath(VlanPath(kVlanB), settingB), S_OK, L""},
        {"another VLAN's setting", AssocPath(VlanPath(kVlanA), settingB), WBEM_E_NOT_FOUND,
         AssocPath(VlanPath(kVlanA), settingB)},
        {"without Element", L"Ruva_VlanToVlanSettingAssoc.Setting=" + VynQuotePathValue(settingB.c_str()),
         WBEM_E_NOT_FOUND, L"Ruva_VlanToVlanSettingAssoc.Setting=" + VynQuotePathValue(settingB.c_str())},
        {"a setting path without ParentId", AssocPath(VlanPath(kVlanB), noParent), WBEM_E_NOT_FOUND,
         L"VynVlanAgent::GetSetting"},
        {"a caption the agent does not know",
         AssocPath(VlanPath(kVlanB), SettingPath(L"Ruva_VlanSettingInt", kVlanB, L"Nope")), WBEM_E_FAILED,
         L"VynVlanAgent::GetSetting"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VynRequestResult r = Host().GetObject(row.path.c_str());
        EXPECT_EQ(r.hr, row.hr) << VynToUtf8(r.errorText);
        // The one row that succeeds is about VLAN B, so the expected values can be fixed here. The
        // checks after this block are for failures.
        if (SUCCEEDED(row.hr))
        {
            ASSERT_EQ(r.instances.size(), 1u);
            EXPECT_EQ(vyntest::PropText(r.instances[0], L"Element"), VlanPath(kVlanB));
            EXPECT_EQ(vyntest::PropText(r.instances[0], L"Setting"), settingB);
            continue;
        }
        EXPECT_TRUE(r.instances.empty());
        EXPECT_EQ(r.error.description, row.text);
        EXPECT_EQ(r.error.file, kAssocSource);
    }
}

} // namespace
} // namespace settingstest
