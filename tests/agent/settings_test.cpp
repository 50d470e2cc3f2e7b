// Each VLAN's settings: the records, the limits and choices of each kind, the
// display-text mapping, defaults and the validation of a new value.
#include "AgentTestSupport.h"

#include <VlanSettings.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <map>

using namespace vyntest;

namespace
{

// Int, enum, slider and multi-selection settings all take this record. A non-empty `display` lets
// a row test that the text decides over the number: Int(0, L" 4000 ") has to store 4000, not 0.
// The base pointer lets one table hold values of every kind.
std::unique_ptr<VYN_SETTING_VAL> Int(std::int32_t value, const wchar_t* display = L"")
{
    auto v = std::make_unique<VYN_SETTING_VAL_INT>();
    v->value = value;
    v->displayValue = display;
    return v;
}

// The same pair for text settings. Str(L"", L"02:00:00:00:00:01") leaves the value empty, and the
// display text alone has to supply the stored 020000000001.
std::unique_ptr<VYN_SETTING_VAL> Str(const wchar_t* value, const wchar_t* display = L"")
{
    auto v = std::make_unique<VYN_SETTING_VAL_STR>();
    v->value = value;
    v->displayValue = display;
    return v;
}

// Both lists come by value and are moved on, so a temporary costs no copy and a named list, such
// as the one with 33 entries, is copied once and stays intact.
std::unique_ptr<VYN_SETTING_VAL> Multi(std::vector<CVynString> values, std::vector<CVynString> display = {})
{
    auto v = std::make_unique<VYN_SETTING_VAL_MULTI_STR>();
    v->values = std::move(values);
    v->displayValues = std::move(display);
    return v;
}

// The current value of a setting as text, whatever its kind.
std::wstring CurrentText(const VYN_SETTING& s)
{
    // The casts below are unchecked: they hold as long as GetSettingType() names the class the
    // record really has. A new kind needs its own case here, or its value reads as "?" and
    // comparisons between two such records prove nothing.
    switch (s.GetSettingType())
    {
    case VYN_SETTING_TYPE_ENUM:
        return std::to_wstring(static_cast<const VYN_SETTING_ENUM&>(s).currentValue);
    case VYN_SETTING_TYPE_STRING:
        return static_cast<const VYN_SETTING_STR&>(s).currentValue;
    case VYN_SETTING_TYPE_INT:
        return std::to_wstring(static_cast<const VYN_SETTING_INT&>(s).currentValue);
    case VYN_SETTING_TYPE_MULTI_SEL:
        return std::to_wstring(static_cast<const VYN_SETTING_MULTI_SEL&>(s).currentValue);
    case VYN_SETTING_TYPE_SLIDER:
        return std::to_wstring(static_cast<const VYN_SETTING_SLIDER&>(s).currentValue);
    case VYN_SETTING_TYPE_MULTI_STR:
    {
        std::wstring out;
        // The comma goes in once `out` has text, so two groups read as 01005E0000FB,333300000001
        // and an empty list as empty text. An empty first entry would leave no trace in the
        // result.
        for (const auto& v : static_cast<const VYN_SETTING_MULTI_STR&>(s).currentValues)
            out += (out.empty() ? L"" : L",") + v;
        return out;
    }
    }
    return L"?";
}

// GoogleTest builds a new fixture object for each test, so the VLAN with number 10 is created
// again before each body runs, and a test that needs a second VLAN makes number 11 itself.
class AgentSettings : public AgentFixture
{
protected:
    // Creating the VLAN in an initializer works because the base fixture is fully constructed
    // before the members of this class are.
    std::wstring key = Create(10);

    // Takes ownership of the record the agent hands out through a raw pointer, so tests need no
    // delete. `raw` starts null: a call that fails without setting it is reported as a failure and
    // gives an empty pointer, which the caller must not dereference.
    std::unique_ptr<VYN_SETTING> Get(const std::wstring& caption)
    {
        VYN_SETTING* raw = nullptr;
        EXPECT_EQ(Hex(agent->GetSetting(key, caption, raw, ids).ulErrCode), Hex(0)) << Narrow(caption);
        return std::unique_ptr<VYN_SETTING>(raw);
    }
    // Asks the agent again on each call, so it shows what a change really left behind. An empty
    // pointer becomes "?", which turns a failed read into a failed comparison instead of a crash.
    std::wstring Current(const std::wstring& caption)
    {
        auto s = Get(caption);
        return s ? CurrentText(*s) : L"?";
    }
};

TEST_F(AgentSettings, EveryVlanHasEachKindWithItsDefaults)
{
    CVynPointerArray<VYN_SETTING*> settings;
    ASSERT_EQ(agent->EnumerateSettings(key, settings, ids).ulErrCode, 0u);
    std::map<int, int> kinds;
    std::set<std::wstring> captions;
    for (const VYN_SETTING* s : settings)
    {
        SCOPED_TRACE(Narrow(s->caption));
        ++kinds[s->GetSettingType()];
        // `second` is false when the caption was already in the set, so this line is the check
        // that no two settings share a caption.
        EXPECT_TRUE(captions.insert(s->caption).second);
        EXPECT_FALSE(s->displayName.empty());
        EXPECT_FALSE(s->description.empty());
        // The two fields have to agree: either both are zero or neither is.
        EXPECT_EQ(s->grouped != 0, s->groupId != 0);
        EXPECT_EQ(s->caption.find_first_of(L"\"\\ "), std::wstring::npos);
    }
    // operator[] adds a zero for a kind that was not counted, so a missing kind fails the
    // comparison with its number shown.
    for (int kind = 0; kind <= 5; ++kind)
        EXPECT_GE(kinds[kind], 1) << "kind " << kind;

    const auto profile = Get(L"PerformanceProfile");
    ASSERT_EQ(profile->GetSettingType(), VYN_SETTING_TYPE_ENUM);
    const auto& e = static_cast<const VYN_SETTING_ENUM&>(*profile);
    EXPECT_EQ(e.name, L"PerformanceProfile");
    // Values start at 2 and the texts below run parallel to them, so a position in the list is not
    // the value: StandardServer is 2, WebServer 3 and LowLatency 6. Other tests here rely on these
    // pairs.
    EXPECT_EQ(e.possibleValues, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(
        Texts(e.descriptionMap),
        (std::vector<std::wstring>{L"StandardServer", L"WebServer", L"StorageServer", L"VirtualizationServer",
                                   L"LowLatency", L"Storage+VirtualizationServer"}));
    EXPECT_EQ(e.currentValue, e.defaultValue);
    EXPECT_EQ(e.displayValue, L"StandardServer");

    const auto mtu = Get(L"mtu"); // captions in any case
    const auto& i = static_cast<const VYN_SETTING_INT&>(*mtu);
    // Both limits are themselves allowed values at the upper end as tested below: 9000 is accepted
    // and 9001 refused, while 575 falls just under the lower limit.
    EXPECT_EQ(i.minValue, 576);
    EXPECT_EQ(i.maxValue, 9000);
    EXPECT_EQ(i.currentValue, 1500);
    EXPECT_EQ(i.displayValue, L"1500");

    // Starts null and has to be null after the refusal, so a caller has nothing to release when
    // the caption is unknown.
    VYN_SETTING* none = nullptr;
    EXPECT_EQ(Hex(agent->GetSetting(key, L"NoSuchSetting", none, ids).ulErrCode),
              Hex(VYN_AGENT_E_SETTING_NOT_FOUND));
    EXPECT_EQ(none, nullptr);
}

// Runs one value through validation and then through the real change, and expects the same code
// from both. The rows share one VLAN and run in order, so an accepted value stays in place as the
// starting point of later rows for that caption.
TEST_F(AgentSettings, ChangesKeepToLimitsAndChoicesAndValidationAgrees)
{
    struct Row
    {
        const char* what;
        const wchar_t* caption;
        // A factory builds the record when its row runs. It also allows the "no value" row: its
        // lambda returns plain nullptr, which std::function converts to an empty pointer of the
        // declared type.
        std::function<std::unique_ptr<VYN_SETTING_VAL>()> value;
        std::uint32_t code;
        const wchar_t* stored; // current value afterwards, when accepted
    };
    // Rows sit on both sides of a limit where they can. ReceiveBuffers takes 264, which is 256 +
    // 8, but not 260, which is 256 + 4. Offloads is a sum of bits: 1 | 4 gives 5 and 0 means none
    // chosen, while 32 is no choice and -1 has every bit set.
    const Row rows[] = {
        {"int in range", L"MTU", [] { return Int(9000); }, 0, L"9000"},
        {"int above", L"MTU", [] { return Int(9001); }, VYN_AGENT_E_SETTING_RANGE, nullptr},
        {"int below", L"MTU", [] { return Int(575); }, VYN_AGENT_E_SETTING_RANGE, nullptr},
        {"int by display text", L"MTU", [] { return Int(0, L" 4000 "); }, 0, L"4000"},
        {"int display not a number", L"MTU", [] { return Int(1500, L"big"); }, VYN_AGENT_E_SETTING_FORMAT,
         nullptr},
        {"int on step", L"ReceiveBuffers", [] { return Int(264); }, 0, L"264"},
        {"int off step", L"ReceiveBuffers", [] { return Int(260); }, VYN_AGENT_E_SETTING_STEP, nullptr},
        {"priority above 7", L"VlanPriority", [] { return Int(8); }, VYN_AGENT_E_SETTING_RANGE, nullptr},
        {"enum choice", L"PerformanceProfile", [] { return Int(6); }, 0, L"6"},
        {"enum not a choice", L"PerformanceProfile", [] { return Int(1); }, VYN_AGENT_E_SETTING_CHOICE,
         nullptr},
        {"enum by text, any case", L"PerformanceProfile", [] { return Int(0, L"webserver"); }, 0, L"3"},
        {"enum unknown text", L"VlanRegistration", [] { return Int(0, L"STP"); }, VYN_AGENT_E_SETTING_CHOICE,
         nullptr},
        {"slider position", L"InterruptModeration", [] { return Int(4); }, 0, L"4"},
        {"slider off scale", L"InterruptModeration", [] { return Int(5); }, VYN_AGENT_E_SETTING_CHOICE,
         nullptr},
        {"multi-selection sum", L"Offloads", [] { return Int(1 | 4); }, 0, L"5"},
        {"multi-selection none", L"Offloads", [] { return Int(0); }, 0, L"0"},
        {"multi-selection bad bit", L"Offloads", [] { return Int(32); }, VYN_AGENT_E_SETTING_CHOICE, nullptr},
        {"multi-selection negative", L"Offloads", [] { return Int(-1); }, VYN_AGENT_E_SETTING_CHOICE,
         nullptr},
        {"address", L"NetworkAddress", [] { return Str(L"02-1a-2b-3c-4d-5e"); }, 0, L"021A2B3C4D5E"},
        {"address by display", L"NetworkAddress", [] { return Str(L"", L"02:00:00:00:00:01"); }, 0,
         L"020000000001"},
        {"address multicast", L"NetworkAddress", [] { return Str(L"010000000001"); },
         VYN_AGENT_E_SETTING_FORMAT, nullptr},
        {"address short", L"NetworkAddress", [] { return Str(L"0211"); }, VYN_AGENT_E_SETTING_FORMAT,
         nullptr},
        {"address long", L"NetworkAddress", [] { return Str(L"021A2B3C4D5E6F"); }, VYN_AGENT_E_SETTING_LENGTH,
         nullptr},
        {"address zero", L"NetworkAddress", [] { return Str(L"000000000000"); }, VYN_AGENT_E_SETTING_FORMAT,
         nullptr},
        {"address cleared", L"NetworkAddress", [] { return Str(L""); }, 0, L""},
        {"groups", L"MulticastAddresses",
         [] {
             // Three entries go in and two are stored: the dashes are dropped, and so is the empty
             // entry in the middle.
             return Multi({L"01-00-5E-00-00-FB", L"", L"333300000001"});
         },
         0, L"01005E0000FB,333300000001"},
        {"groups individual", L"MulticastAddresses", [] { return Multi({L"021A2B3C4D5E"}); },
         VYN_AGENT_E_SETTING_FORMAT, nullptr},
        {"groups repeated", L"MulticastAddresses",
         [] {
             // The same address in two spellings. Both reduce to 01005E0000FB, so the repetition
             // shows only if entries are compared after they are brought to one form.
             return Multi({L"01005E0000FB", L"01-00-5e-00-00-fb"});
         },
         VYN_AGENT_E_SETTING_ENTRIES, nullptr},
        {"groups too many", L"MulticastAddresses",
         []
         {
             std::vector<CVynString> list;
             // The entries run from 01005E000000 to 01005E000020 and are all different. That
             // matters because repetition gives the same code as too many entries, and here the
             // number of entries alone must cause it.
             for (int i = 0; i < 33; ++i)
             {
                 // Ten fixed characters, two hex digits and the terminator need 13 places of the
                 // 16.
                 wchar_t entry[16];
                 std::swprintf(entry, 16, L"01005E0000%02X", i);
                 list.emplace_back(entry);
             }
             return Multi(list);
         },
         VYN_AGENT_E_SETTING_ENTRIES, nullptr},
        {"groups cleared", L"MulticastAddresses", [] { return Multi({L""}); }, 0, L""},
        {"wrong kind", L"MTU", [] { return Str(L"9000"); }, VYN_AGENT_E_SETTING_VALUE_KIND, nullptr},
        {"no value", L"MTU", [] { return nullptr; }, VYN_AGENT_E_SETTING_NO_VALUE, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Read before either call, since a refused row is later compared with it.
        const std::wstring before = Current(row.caption);
        const auto value = row.value();

        std::vector<WarningMessageObj> warnings;
        // A refused value does not make the validation call itself fail: the call returns 0 and
        // the verdict is in the messages, so the code has to be picked out of them.
        ASSERT_EQ(agent->ValidateSettingModification(key, row.caption, value.get(), warnings, ids).ulErrCode,
                  0u);
        // Keeps the first message of the error type and skips warnings and notes. MTU 9000 brings
        // a warning about jumbo frames, yet the row still counts as accepted with code 0.
        std::uint32_t validated = 0;
        for (const auto& w : warnings)
            if (w.messageType == VYN_MESSAGE_ERROR && validated == 0)
                validated = w.messageId;
        EXPECT_EQ(Hex(validated), Hex(row.code));

        // Comes after validation so that validation judges the value against the setting as it
        // still was; in the other order an accepted value would already be the current one.
        EXPECT_EQ(Hex(agent->SetSetting(key, row.caption, value.get(), ids).ulErrCode), Hex(row.code));
        // An accepted row must show its normalized text, a refused one exactly what was there
        // before, so a partly applied change fails too.
        EXPECT_EQ(Narrow(Current(row.caption)), Narrow(row.stored != nullptr ? row.stored : before.c_str()));
    }
}

TEST_F(AgentSettings, ValidationWarnsAndNotesAboutTheChange)
{
    std::vector<WarningMessageObj> warnings;
    const auto jumbo = Int(9000);
    ASSERT_EQ(agent->ValidateSettingModification(key, L"MTU", jumbo.get(), warnings, ids).ulErrCode, 0u);
    // The second number of each pair tells the sort of message: the W code comes with 2, the N
    // codes with 3 and the E code further down with 1.
    EXPECT_EQ(Kinds(warnings), (std::set<std::pair<std::uint32_t, std::uint32_t>>{
                                   {VYN_AGENT_W_JUMBO_FRAMES, 2}, {VYN_AGENT_N_LINK_RESTART, 3}}));
    for (const auto& w : warnings)
    {
        EXPECT_EQ(Texts(w.affectedSettings), std::vector<std::wstring>{L"MTU"});
        EXPECT_EQ(w.category, 1u);
        EXPECT_EQ(w.source, L"ValidateSettingModification");
    }
    // The set compared above ignores order, but this check does not: the last message has to be
    // the one with the lowest flag bit set.
    EXPECT_EQ(warnings.back().flags & 1u, 1u);

    // Emptied so that the next comparison sees the messages of one call, whether or not the call
    // appends to the list.
    warnings.clear();
    const auto same = Int(1500);
    ASSERT_EQ(agent->ValidateSettingModification(key, L"MTU", same.get(), warnings, ids).ulErrCode, 0u);
    EXPECT_EQ(Kinds(warnings),
              (std::set<std::pair<std::uint32_t, std::uint32_t>>{{VYN_AGENT_N_NO_CHANGE, 3}}));

    warnings.clear();
    // Two things are wrong here, the caption and the null value. The unknown caption has to be the
    // one reported, and nothing else with it.
    ASSERT_EQ(agent->ValidateSettingModification(key, L"Bogus", nullptr, warnings, ids).ulErrCode, 0u);
    EXPECT_EQ(Kinds(warnings),
              (std::set<std::pair<std::uint32_t, std::uint32_t>>{{VYN_AGENT_E_SETTING_NOT_FOUND, 1}}));
    // Nothing was applied by validating.
    EXPECT_EQ(Current(L"MTU"), L"1500");
}

// Uses the records alone: the text is put in `displayValue`, and OnDisplayValueChanged returns 0
// after writing the matching `value`, or non-zero when it finds none.
TEST_F(AgentSettings, RecordsMapDisplayTextsToValues)
{
    const auto profile = Get(L"PerformanceProfile");
    VYN_SETTING_VAL_INT v;
    v.displayValue = L"StorageServer";
    EXPECT_EQ(profile->OnDisplayValueChanged(&v), 0);
    EXPECT_EQ(v.value, 4);
    v.displayValue = L"Turbo";
    EXPECT_NE(profile->OnDisplayValueChanged(&v), 0);
    // The failed mapping of "Turbo" must leave the 4 from the earlier success, so a caller that
    // ignores the text still has its old value.
    EXPECT_EQ(v.value, 4);

    const auto buffers = Get(L"ReceiveBuffers");
    v.displayValue = L"512";
    EXPECT_EQ(buffers->OnDisplayValueChanged(&v), 0);
    EXPECT_EQ(v.value, 512);

    const auto address = Get(L"NetworkAddress");
    VYN_SETTING_VAL_STR s;
    s.displayValue = L"02:aa:bb:cc:dd:ee";
    EXPECT_EQ(address->OnDisplayValueChanged(&s), 0);
    EXPECT_EQ(s.value, L"02AABBCCDDEE");

    const auto groups = Get(L"MulticastAddresses");
    VYN_SETTING_VAL_MULTI_STR m;
    m.displayValues = {L"01-00-5e-00-00-01", L""};
    EXPECT_EQ(groups->OnDisplayValueChanged(&m), 0);
    // The empty entry is dropped, so two display texts give one value.
    EXPECT_EQ(Texts(m.values), std::vector<std::wstring>{L"01005E000001"});

    // A record of another kind is not mapped.
    EXPECT_NE(address->OnDisplayValueChanged(&v), 0);
    // A null record has to be answered with an error rather than be dereferenced.
    EXPECT_NE(profile->OnDisplayValueChanged(nullptr), 0);
}

TEST_F(AgentSettings, DisplayTextsShowTheValue)
{
    const auto address = Str(L"021A2B3C4D5E");
    ASSERT_EQ(agent->SetSetting(key, L"NetworkAddress", address.get(), ids).ulErrCode, 0u);
    const auto s = Get(L"NetworkAddress");
    // The stored form has no separators, the shown form has dashes: 021A2B3C4D5E becomes
    // 02-1A-2B-3C-4D-5E.
    EXPECT_EQ(static_cast<const VYN_SETTING_STR&>(*s).displayValue, L"02-1A-2B-3C-4D-5E");
    const auto profile = Int(6);
    ASSERT_EQ(agent->SetSetting(key, L"PerformanceProfile", profile.get(), ids).ulErrCode, 0u);
    // The record is a temporary that lives until the end of this full expression. Keeping the
    // reference for a later line would leave it dangling.
    EXPECT_EQ(static_cast<const VYN_SETTING_ENUM&>(*Get(L"PerformanceProfile")).displayValue, L"LowLatency");
}

TEST_F(AgentSettings, DefaultsAreRestoredAndNotStored)
{
    const auto mtu = Int(9000);
    ASSERT_EQ(agent->SetSetting(key, L"MTU", mtu.get(), ids).ulErrCode, 0u);
    // Joins caption and value in SQL, so a stored setting comes back as one text such as MTU=9000.
    const std::string stored = "SELECT caption || '=' || value FROM settings";
    EXPECT_TRUE(Holds(SqlRows(path, stored), "MTU=9000"));
    // Another agent on the file sees it.
    VYN_SETTING* raw = nullptr;
    // The second agent is gone at the end of this statement while its record is used on the next
    // line, so a record must not depend on the agent that made it.
    ASSERT_EQ(AgentOn(path)->GetSetting(key, L"MTU", raw, ids).ulErrCode, 0u);
    EXPECT_EQ(CurrentText(*std::unique_ptr<VYN_SETTING>(raw)), L"9000");

    ASSERT_EQ(agent->SetSettingToDefault(key, L"MTU", ids).ulErrCode, 0u);
    EXPECT_EQ(Current(L"MTU"), L"1500");
    // No row is left at all: a setting at its default is known by the absence of a row, not by a
    // row holding 1500.
    EXPECT_TRUE(SqlRows(path, stored).empty());
    EXPECT_EQ(Hex(agent->SetSettingToDefault(key, L"Bogus", ids).ulErrCode),
              Hex(VYN_AGENT_E_SETTING_NOT_FOUND));

    // Setting the default value explicitly is the same as restoring it.
    const auto buffers = Int(264);
    // First puts a row in the table, so that going back to 256 has something to remove and the
    // final check is not true from the start.
    ASSERT_EQ(agent->SetSetting(key, L"ReceiveBuffers", buffers.get(), ids).ulErrCode, 0u);
    const auto back = Int(256);
    ASSERT_EQ(agent->SetSetting(key, L"ReceiveBuffers", back.get(), ids).ulErrCode, 0u);
    EXPECT_TRUE(SqlRows(path, stored).empty());
}

// Base 16 shows the 32 bits as an unsigned number, so -1 becomes FFFFFFFF and not -1. INT32_MIN is
// the edge case in base 10: its positive counterpart, 2147483648, does not fit in 32 signed bits,
// so negating it first would overflow.
TEST(SettingTexts, IntegersShowInTheirSettingsBase)
{
    const struct
    {
        std::int32_t value;
        std::int32_t base;
        const wchar_t* shown;
    } rows[] = {
        {0, 10, L"0"},
        {7, 10, L"7"},
        {-42, 10, L"-42"},
        {INT32_MAX, 10, L"2147483647"},
        {INT32_MIN, 10, L"-2147483648"},
        {255, 16, L"FF"},
        {-1, 16, L"FFFFFFFF"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(Narrow(row.shown));
        vlancore::SettingDef def;
        def.kind = vlancore::SettingKind::Int;
        def.base = row.base;
        EXPECT_EQ(vlancore::DisplayText(def, row.value), row.shown);
    }
}

// What a setting class shows of a record: its common fields and current value.
std::wstring Shown(const VYN_SETTING& s)
{
    // Joins the fields into one text so that whole records can be compared, and printed on
    // failure, in one step. A common field added to the class is not compared until it is added
    // here as well.
    return std::to_wstring(s.GetSettingType()) + L"|" + s.name + L"|" + s.caption + L"|" + s.description +
           L"|" + std::to_wstring(s.grouped) + L"|" + std::to_wstring(s.groupId) + L"|" +
           std::to_wstring(s.detailId) + L"|" + s.miniHelp + L"|" + s.displayName + L"|" + s.registryKeyword +
           L"|" + std::to_wstring(s.writable) + L"|" + std::to_wstring(s.exposeLevel) + L"|" + CurrentText(s);
}

TEST_F(AgentSettings, AListOfOneKindIsTheFullListKeepingThatKind)
{
    const std::wstring other = Create(11);
    const auto mtu = Int(9000);
    // One value away from its default makes the two VLANs differ, so a list filled from the wrong
    // VLAN shows up.
    ASSERT_EQ(agent->SetSetting(key, L"MTU", mtu.get(), ids).ulErrCode, 0u);
    CVynPointerArray<VYN_SETTING*> all;
    ASSERT_EQ(agent->EnumerateSettings(key, all, ids).ulErrCode, 0u);
    // The list (read from the VLAN's row) says what a get of each says.
    for (const VYN_SETTING* s : all)
        EXPECT_EQ(Shown(*Get(std::wstring(s->caption))), Shown(*s));
    // Every kind, and codes no kind has.
    for (int kind : {0, 1, 2, 3, 4, 5, 6, -1})
    {
        SCOPED_TRACE(kind);
        // Filters the full list here to get the expected result. For 6 and -1 it stays empty, and
        // the agent has to answer those with success and no records.
        std::vector<std::wstring> expected;
        for (const VYN_SETTING* s : all)
            if (s->GetSettingType() == kind)
                expected.push_back(Shown(*s));
        CVynPointerArray<VYN_SETTING*> some;
        ASSERT_EQ(Hex(agent->EnumerateSettingsOfType(key, kind, some, ids).ulErrCode), Hex(0));
        std::vector<std::wstring> listed;
        for (const VYN_SETTING* s : some)
            listed.push_back(Shown(*s));
        // The vectors are compared element by element, so the list of one kind must also keep the
        // order of the full list.
        EXPECT_EQ(listed, expected);
        // Visited: the same, also when a visit lists another VLAN's settings
        // meanwhile (the records it is handed are not the visit's).
        std::vector<std::wstring> visited;
        ASSERT_EQ(Hex(agent
                          ->VisitSettingsOfType(
                              key, kind,
                              [&](const VYN_SETTING& s)
                              {
                                  // Kept as text because `s` is a reference: if the nested visit
                                  // refilled the record, comparing the record with itself
                                  // afterwards would hide it.
                                  const std::wstring before = Shown(s);
                                  agent->VisitSettingsOfType(
                                      other, kind, [](const VYN_SETTING&) {}, ids);
                                  EXPECT_EQ(Shown(s), before);
                                  visited.push_back(before);
                              },
                              ids)
                          .ulErrCode),
                  Hex(0));
        EXPECT_EQ(visited, expected);
        // The next VLAN's visit, in the records filled again, shows its own values.
        CVynPointerArray<VYN_SETTING*> others;
        ASSERT_EQ(agent->EnumerateSettingsOfType(other, kind, others, ids).ulErrCode, 0u);
        std::vector<std::wstring> otherListed, otherVisited;
        for (const VYN_SETTING* s : others)
            otherListed.push_back(Shown(*s));
        agent->VisitSettingsOfType(
            other, kind, [&](const VYN_SETTING& s) { otherVisited.push_back(Shown(s)); }, ids);
        EXPECT_EQ(otherVisited, otherListed);
    }
    // A VLAN that is not there is visited never.
    EXPECT_NE(agent
                  ->VisitSettingsOfType(
                      L"no-such-vlan", 2, [](const VYN_SETTING&) { ADD_FAILURE(); }, ids)
                  .ulErrCode,
              0u);

    // The records of a kind's list map display texts as GetSetting's do.
    CVynPointerArray<VYN_SETTING*> enums;
    ASSERT_EQ(agent->EnumerateSettingsOfType(key, VYN_SETTING_TYPE_ENUM, enums, ids).ulErrCode, 0u);
    ASSERT_FALSE(enums.empty());
    VYN_SETTING_VAL_INT v;
    v.displayValue = L"LowLatency";
    // Depends on the order of the list: the first enum setting has to be one that knows
    // LowLatency, and its value there is 6.
    EXPECT_EQ(enums.front()->OnDisplayValueChanged(&v), 0);
    EXPECT_EQ(v.value, 6);
}

TEST_F(AgentSettings, SettingsBelongToOneVlan)
{
    const std::wstring other = Create(11);
    const auto mtu = Int(9000);
    ASSERT_EQ(agent->SetSetting(key, L"MTU", mtu.get(), ids).ulErrCode, 0u);
    VYN_SETTING* raw = nullptr;
    ASSERT_EQ(agent->GetSetting(other, L"MTU", raw, ids).ulErrCode, 0u);
    // The other VLAN still shows the default 1500, although the first now has 9000 for the same
    // caption.
    EXPECT_EQ(CurrentText(*std::unique_ptr<VYN_SETTING>(raw)), L"1500");
}

} // namespace
