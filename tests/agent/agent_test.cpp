// The agent's VLAN operations over a state file: inventory, creation, bulk
// creation, renaming, renumbering, removal and the validations.
#include "AgentTestSupport.h"

#include <gtest/gtest.h>

using namespace vyntest;

namespace
{

using AgentOps = AgentFixture;

// The fixture's directory starts without a database, so the first call has to produce the three
// parents: two of type 0 and one team of type 1.
TEST_F(AgentOps, FirstRunWritesTheDemonstrationInventory)
{
    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    ASSERT_EQ(agent->EnumerateVlanSupportingParents(parents, ids).ulErrCode, 0u);
    ASSERT_EQ(parents.size(), 3u);
    EXPECT_EQ(parents[0]->id, L"eth0");
    EXPECT_EQ(parents[0]->type, 0u);
    EXPECT_EQ(parents[1]->type, 0u);
    EXPECT_EQ(parents[2]->type, 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(parents[2]->name.rfind(L"TEAM : ", 0), 0u);
    EXPECT_TRUE(Keys().empty());
    // Written on first use, and readable by a second agent.
    EXPECT_TRUE(Holds(SqlRows(path, "SELECT ident FROM parents"), "team0"));
    // The second agent opens the same database while the first is still alive. Three parents, not
    // six, show that it reads the stored inventory and does not add the demonstration one again.
    CVynPointerArray<VYN_VLAN_PARENT_INFO*> again;
    ASSERT_EQ(AgentOn(path)->EnumerateVlanSupportingParents(again, ids).ulErrCode, 0u);
    EXPECT_EQ(again.size(), 3u);
}

// An unknown parent is a plain "no" with a success code, not an error. The flag is still true from
// team0 when eth9 is asked, so the second answer must really overwrite it.
TEST_F(AgentOps, ParentSupportAnswersFalseForUnknownParents)
{
    bool supports = false;
    ASSERT_EQ(agent->DoesParentSupportVlans(L"team0", supports, ids).ulErrCode, 0u);
    EXPECT_TRUE(supports);
    ASSERT_EQ(agent->DoesParentSupportVlans(L"eth9", supports, ids).ulErrCode, 0u);
    EXPECT_FALSE(supports);
}

// Creates one named VLAN on the team and reads it back through each query. Caption repeats the
// name, and the description is put together from the VLAN's number and its parent's display name.
TEST_F(AgentOps, CreatedVlanReportsItsRecords)
{
    const std::wstring key = Create(10, L"Servers", L"team0");
    ASSERT_FALSE(key.empty());
    const VYN_VLAN_INFO info = Info(key);
    EXPECT_EQ(info.vlanNumber, 10u);
    EXPECT_EQ(info.vlanName, L"Servers");
    EXPECT_EQ(info.caption, L"Servers");
    EXPECT_EQ(info.description, L"802.1Q VLAN 10 on TEAM : Uplink Team");
    EXPECT_EQ(info.parentId, L"team0");

    VYN_VLAN_PARENT_INFO parent;
    ASSERT_EQ(agent->GetVlanParent(ids, key, parent).ulErrCode, 0u);
    EXPECT_EQ(parent.id, L"team0");
    EXPECT_EQ(parent.name, L"TEAM : Uplink Team");
    EXPECT_EQ(parent.type, 1u);

    bool enabled = false, operational = false;
    ASSERT_EQ(agent->GetVlanStatus(key, enabled, operational, ids).ulErrCode, 0u);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(operational);

    // Without a parent the list covers all VLANs. A parent that has none and a parent that does
    // not exist both give an empty list with a success code, which Keys checks.
    EXPECT_EQ(Keys(), std::vector<std::wstring>{key});
    EXPECT_EQ(Keys(L"team0"), std::vector<std::wstring>{key});
    EXPECT_TRUE(Keys(L"eth0").empty());
    EXPECT_TRUE(Keys(L"no-such-parent").empty());
}

// Number and name must be unique within one parent only. Each row breaks a single rule and is
// otherwise valid, so the code it gets can only come from that rule.
TEST_F(AgentOps, CreateVlanRefusesWhatBreaksTheRules)
{
    Create(10, L"Servers");
    struct Row
    {
        const char* what;
        std::wstring name;
        std::uint32_t number;
        std::wstring parent;
        std::uint32_t code;
    };
    // 0 and 4095 lie just outside the usable numbers 1 to 4094. The name rows use 11, which is
    // free, so that the number cannot cause the refusal; "SERVERS" shows that names are compared
    // without regard to case.
    const Row rows[] = {
        {"unknown parent", L"A", 11, L"eth9", VYN_AGENT_E_PARENT_NOT_FOUND},
        {"number 0", L"A", 0, L"eth0", VYN_AGENT_E_NUMBER_RANGE},
        {"number 4095", L"A", 4095, L"eth0", VYN_AGENT_E_NUMBER_RANGE},
        {"unread number", L"A", 0xFFFFFFFFu, L"eth0", VYN_AGENT_E_NUMBER_RANGE},
        {"number in use", L"A", 10, L"eth0", VYN_AGENT_E_NUMBER_IN_USE},
        {"name in use, other case", L"SERVERS", 11, L"eth0", VYN_AGENT_E_NAME_IN_USE},
        {"bad character", L"a/b", 11, L"eth0", VYN_AGENT_E_NAME_CHARACTERS},
        {"name too long", std::wstring(65, L'n'), 11, L"eth0", VYN_AGENT_E_NAME_LENGTH},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CVynString key;
        const CResult r = agent->CreateVlan(row.name, row.number, row.parent, key, ids);
        EXPECT_EQ(Hex(r.ulErrCode), Hex(row.code));
        // A refused call must not leave a key behind that a caller could take for a new VLAN.
        EXPECT_TRUE(key.empty());
    }
    // Only the VLAN made at the top exists; no refused row left anything in the store.
    EXPECT_EQ(Keys().size(), 1u);
    // The same number and name on another parent are fine.
    EXPECT_FALSE(Create(10, L"Servers", L"eth1").empty());
}

// The system code of the result holds the offending number, both for one in use (10) and for one
// out of range (5000), so that a message can name it.
TEST_F(AgentOps, NumberErrorsCarryTheNumber)
{
    Create(10);
    CVynString key;
    EXPECT_EQ(agent->CreateVlan(L"", 10, L"eth0", key, ids).ulSysCode, 10u);
    EXPECT_EQ(agent->CreateVlan(L"", 5000, L"eth0", key, ids).ulSysCode, 5000u);
}

// With an empty name the agent builds one from the number, and that name has to be unique on the
// parent like a given one.
TEST_F(AgentOps, UnnamedVlansAreNamedAfterTheirNumber)
{
    const std::wstring first = Create(20);
    EXPECT_EQ(Info(first).vlanName, L"VLAN20");
    // A VLAN renumbered away keeps its name; the next VLAN 20 gets a suffix.
    ASSERT_EQ(agent->SetVLANId(ids, first, 21).ulErrCode, 0u);
    // The first VLAN now has number 21 but still owns the name "VLAN20", so the number is free
    // while the name is not.
    EXPECT_EQ(Info(Create(20)).vlanName, L"VLAN20 (2)");
}

// "10, 20, 30-35" is two single numbers and a range of six, so eight keys come back. Blanks after
// a comma are accepted, and both ends of a range belong to it.
TEST_F(AgentOps, CreateVlansMakesEveryNumberOfTheListInOrder)
{
    std::vector<CVynString> keys;
    ASSERT_EQ(agent->CreateVlans(L"10, 20, 30-35", L"eth1", keys, ids).ulErrCode, 0u);
    ASSERT_EQ(keys.size(), 8u);
    const std::uint32_t expected[] = {10, 20, 30, 31, 32, 33, 34, 35};
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const VYN_VLAN_INFO info = Info(keys[i]);
        EXPECT_EQ(info.vlanNumber, expected[i]);
        EXPECT_EQ(info.vlanName, L"VLAN" + std::to_wstring(expected[i]));
    }
    // Enumeration gives the keys in the order of creation, the same order as the returned list.
    EXPECT_EQ(Keys(L"eth1"), std::vector<std::wstring>(keys.begin(), keys.end()));
}

// One bad entry refuses the whole list. VLAN 20 is created first so that the list "10,20,30" fails
// in its middle, where a half-done job would leave VLAN 10 behind.
TEST_F(AgentOps, CreateVlansIsAllOrNothing)
{
    Create(20);
    // Taken after the setup, and covers the database file and its write-ahead log by inode, size
    // and time. A refused call that wrote and then undid its change would normally show too.
    const std::string before = StoreIdentity(path);
    struct Row
    {
        const wchar_t* list;
        const wchar_t* parent;
        std::uint32_t code;
    };
    // The faulty lists start with a usable number where they can, so that a partial creation would
    // be noticed. "10,11,10" is free of conflicts with the store and fails only because 10 appears
    // twice.
    const Row rows[] = {
        {L"10,20,30", L"eth0", VYN_AGENT_E_NUMBER_IN_USE},
        {L"10,4095", L"eth0", VYN_AGENT_E_NUMBER_RANGE},
        {L"10,11,10", L"eth0", VYN_AGENT_E_NUMBER_REPEATED},
        {L"10,,11", L"eth0", VYN_AGENT_E_NUMBER_LIST},
        {L"", L"eth0", VYN_AGENT_E_NUMBER_LIST},
        {L"10", L"eth9", VYN_AGENT_E_PARENT_NOT_FOUND},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.list));
        std::vector<CVynString> keys;
        EXPECT_EQ(Hex(agent->CreateVlans(row.list, row.parent, keys, ids).ulErrCode), Hex(row.code));
        EXPECT_TRUE(keys.empty());
    }
    EXPECT_EQ(Keys().size(), 1u);
    EXPECT_EQ(StoreIdentity(path), before);
}

// Findings come back as messages while the call itself succeeds; the ValidateCreate helper checks
// that success code each time.
TEST_F(AgentOps, ValidateCreateAnswersWarningsAndSucceeds)
{
    // First VLAN of eth0: a note that the parent turns tagged; VLAN 1: a warning.
    auto kinds = Kinds(ValidateCreate(L"", L"1,5"));
    // Each pair is a message id and its type: 2 goes with the warning about VLAN 1, 3 with the
    // note about the parent. VLAN 5 adds nothing of its own.
    EXPECT_EQ(kinds, (std::set<std::pair<std::uint32_t, std::uint32_t>>{{VYN_AGENT_W_DEFAULT_VLAN, 2},
                                                                        {VYN_AGENT_N_PARENT_TAGGED, 3}}));
    // The rows below collide with this VLAN: the range "4-6" contains its number, and "backup"
    // equals its name apart from case.
    Create(5, L"Backup");

    struct Row
    {
        const char* what;
        std::wstring name;
        std::wstring list;
        std::uint32_t id; // the error message expected; 0: none
    };
    // Each row expects one error at most. "7-" is a range without an end, so it fails as a
    // malformed list and not as a number out of range.
    const Row rows[] = {
        {"free number", L"Office", L"6", 0},
        {"number in use", L"Office", L"4-6", VYN_AGENT_E_NUMBER_IN_USE},
        {"name in use", L"backup", L"7", VYN_AGENT_E_NAME_IN_USE},
        {"bad name", L"a|b", L"7", VYN_AGENT_E_NAME_CHARACTERS},
        {"bad list", L"", L"7-", VYN_AGENT_E_NUMBER_LIST},
        {"outside", L"", L"4095", VYN_AGENT_E_NUMBER_RANGE},
        {"repeated", L"", L"7,7", VYN_AGENT_E_NUMBER_REPEATED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto warnings = ValidateCreate(row.name, row.list);
        // Only errors are collected, since notes and warnings may accompany any row. Comparing the
        // whole list also catches a second, unexpected error.
        std::vector<std::uint32_t> errors;
        for (const auto& w : warnings)
        {
            EXPECT_FALSE(w.message.empty());
            EXPECT_EQ(w.source, L"ValidateCreateVLAN");
            if (w.messageType == VYN_MESSAGE_ERROR)
                errors.push_back(w.messageId);
        }
        // An id of 0 stands for "no error", so the expected list is then empty rather than a list
        // holding 0.
        EXPECT_EQ(errors, row.id == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{row.id});
    }
    // Several numbers with a name: the name is not used, and said so.
    EXPECT_TRUE(Kinds(ValidateCreate(L"Office", L"7,8")).count({VYN_AGENT_N_NAMES_FROM_NUMBERS, 3}));
    // Validation changed nothing.
    EXPECT_EQ(Keys().size(), 1u);
}

// An object that does not exist fails the call itself and yields no messages, unlike a bad name or
// number, which is reported as a message under a success code.
TEST_F(AgentOps, ValidationsFailOnlyForUnknownObjects)
{
    std::vector<WarningMessageObj> warnings;
    EXPECT_EQ(Hex(agent->ValidateCreateVLAN(L"", L"10", L"eth9", warnings, ids).ulErrCode),
              Hex(VYN_AGENT_E_PARENT_NOT_FOUND));
    EXPECT_EQ(Hex(agent->ValidateUpdate(L"{none}", L"x", 10, warnings, ids).ulErrCode),
              Hex(VYN_AGENT_E_VLAN_NOT_FOUND));
    EXPECT_TRUE(warnings.empty());
}

// Runs each change twice, first as a validation and then for real, and expects both to judge it
// alike. A second VLAN, "Beta" with number 11, supplies the conflicts.
TEST_F(AgentOps, RenameAndRenumberFollowTheRules)
{
    const std::wstring a = Create(10, L"Alpha");
    Create(11, L"Beta");
    struct Row
    {
        const char* what;
        // Exactly one of number and name is set in a row; the loop picks the call to make by
        // whether the number is there.
        std::optional<std::uint32_t> number;
        std::optional<std::wstring> name;
        std::uint32_t code;
    };
    // The rows share one VLAN and accepted changes stay, so their order matters: "same number"
    // expects 10 and must come before "free number", which moves the VLAN to 12. A VLAN's own name
    // in another case is no conflict and is stored as given.
    const Row rows[] = {
        {"number in use", 11u, std::nullopt, VYN_AGENT_E_NUMBER_IN_USE},
        {"number 0", 0u, std::nullopt, VYN_AGENT_E_NUMBER_RANGE},
        {"number 4095", 4095u, std::nullopt, VYN_AGENT_E_NUMBER_RANGE},
        {"name in use", std::nullopt, L"beta", VYN_AGENT_E_NAME_IN_USE},
        {"empty name", std::nullopt, L"", VYN_AGENT_E_NAME_LENGTH},
        {"bad name", std::nullopt, L"x:y", VYN_AGENT_E_NAME_CHARACTERS},
        {"same number", 10u, std::nullopt, 0},
        {"same name, other case", std::nullopt, L"ALPHA", 0},
        {"free number", 12u, std::nullopt, 0},
        {"free name", std::nullopt, L"Gamma", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The validation calls it an error exactly when the change refuses it.
        const VYN_VLAN_INFO before = Info(a);
        std::vector<WarningMessageObj> warnings;
        // ValidateUpdate takes a name and a number together, so the one the row leaves out is
        // filled with its present value.
        ASSERT_EQ(agent
                      ->ValidateUpdate(a, row.name.value_or(before.vlanName),
                                       row.number.value_or(before.vlanNumber), warnings, ids)
                      .ulErrCode,
                  0u);
        // Takes the first error and stays 0 without one, which matches the code 0 of the rows that
        // are accepted.
        std::uint32_t validated = 0;
        for (const auto& w : warnings)
            if (w.messageType == VYN_MESSAGE_ERROR && validated == 0)
                validated = w.messageId;
        EXPECT_EQ(Hex(validated), Hex(row.code));

        const CResult r =
            row.number ? agent->SetVLANId(ids, a, *row.number) : agent->SetVLANName(ids, a, *row.name);
        EXPECT_EQ(Hex(r.ulErrCode), Hex(row.code));
        // Read back after every row: an accepted change must alter the one field and keep the
        // other, and a refused one must keep both.
        const VYN_VLAN_INFO after = Info(a);
        if (row.code == 0)
        {
            EXPECT_EQ(after.vlanNumber, row.number.value_or(before.vlanNumber));
            EXPECT_EQ(after.vlanName, row.name.value_or(before.vlanName));
        }
        else
        {
            EXPECT_EQ(after.vlanNumber, before.vlanNumber);
            EXPECT_EQ(Text(after.vlanName), Text(before.vlanName));
        }
    }
}

// Setting a VLAN to the values it already has succeeds without touching the database or its log.
TEST_F(AgentOps, UnchangedUpdateWritesNothing)
{
    const std::wstring key = Create(10, L"Alpha");
    const std::string before = StoreIdentity(path);
    EXPECT_EQ(agent->SetVLANId(ids, key, 10).ulErrCode, 0u);
    EXPECT_EQ(agent->SetVLANName(ids, key, L"Alpha").ulErrCode, 0u);
    EXPECT_EQ(StoreIdentity(path), before);
    std::vector<WarningMessageObj> warnings;
    // The validation of the same unchanged values gives a single note and no warning.
    ASSERT_EQ(agent->ValidateUpdate(key, L"Alpha", 10, warnings, ids).ulErrCode, 0u);
    EXPECT_EQ(Kinds(warnings),
              (std::set<std::pair<std::uint32_t, std::uint32_t>>{{VYN_AGENT_N_NO_CHANGE, 3}}));
}

// Changing 10 to 1 while keeping the name brings two messages: the warning that goes with VLAN 1
// and the note about the link.
TEST_F(AgentOps, RenumberingNotesTheLinkRestart)
{
    const std::wstring key = Create(10);
    std::vector<WarningMessageObj> warnings;
    ASSERT_EQ(agent->ValidateUpdate(key, L"VLAN10", 1, warnings, ids).ulErrCode, 0u);
    EXPECT_EQ(Kinds(warnings), (std::set<std::pair<std::uint32_t, std::uint32_t>>{
                                   {VYN_AGENT_W_DEFAULT_VLAN, 2}, {VYN_AGENT_N_LINK_RESTART, 3}}));
    for (const auto& w : warnings)
    {
        if (w.messageId == VYN_AGENT_N_LINK_RESTART)
        {
            // The lowest bit of flags must be set on this note; other bits are left open.
            EXPECT_EQ(w.flags & 1u, 1u);
        }
    }
}

// The status is counted per parent: after the first removal eth0 still has VLAN 11, after the
// second it has none. The VLAN on eth1 does not delay it.
TEST_F(AgentOps, RemovingTheLastVlanOfAParentAnswersTheUntaggedStatus)
{
    const std::wstring a = Create(10);
    const std::wstring b = Create(11);
    const std::wstring other = Create(10, L"", L"eth1");
    EXPECT_EQ(Hex(agent->RemoveVlan(ids, a).ulErrCode), Hex(0));
    // This code is not 0, yet the VLAN is gone, as the repeated call below shows. Callers must not
    // read it as a refusal.
    EXPECT_EQ(Hex(agent->RemoveVlan(ids, b).ulErrCode), Hex(VYN_VLAN_STATUS_PARENT_UNTAGGED));
    EXPECT_EQ(Hex(agent->RemoveVlan(ids, b).ulErrCode), Hex(VYN_AGENT_E_VLAN_NOT_FOUND));
    EXPECT_EQ(Keys(), std::vector<std::wstring>{other});
    VYN_VLAN_INFO info;
    EXPECT_EQ(Hex(agent->GetVlanInfo(a, info).ulErrCode), Hex(VYN_AGENT_E_VLAN_NOT_FOUND));
    // The numbers are free again.
    EXPECT_FALSE(Create(10).empty());
}

// Calls that take a VLAN key must agree on one code for a key that is not in the store, and must
// leave their outputs empty.
TEST_F(AgentOps, UnknownVlanKeysAreNotFoundEverywhere)
{
    // Has the form of a real key, so the refusal comes from the lookup and not from the shape of
    // the text.
    const CVynString none = L"{00000000-0000-4000-8000-000000000000}";
    VYN_VLAN_INFO info;
    VYN_VLAN_PARENT_INFO parent;
    bool a = false, b = false;
    CVynPointerArray<VYN_SETTING*> settings;
    VYN_SETTING* setting = nullptr;
    VYN_SETTING_VAL_INT value;
    // The calls run while this array is built, in the order written; the loop afterwards only
    // compares their results.
    const std::pair<const char*, CResult> results[] = {
        {"GetVlanInfo", agent->GetVlanInfo(none, info)},
        {"GetVlanParent", agent->GetVlanParent(ids, none, parent)},
        {"GetVlanStatus", agent->GetVlanStatus(none, a, b, ids)},
        {"SetVLANName", agent->SetVLANName(ids, none, L"x")},
        {"SetVLANId", agent->SetVLANId(ids, none, 5)},
        {"RemoveVlan", agent->RemoveVlan(ids, none)},
        {"EnumerateSettings", agent->EnumerateSettings(none, settings, ids)},
        {"EnumerateSettingsOfType",
         agent->EnumerateSettingsOfType(none, VYN_SETTING_TYPE_INT, settings, ids)},
        {"GetSetting", agent->GetSetting(none, L"MTU", setting, ids)},
        {"SetSetting", agent->SetSetting(none, L"MTU", &value, ids)},
        {"SetSettingToDefault", agent->SetSettingToDefault(none, L"MTU", ids)},
    };
    for (const auto& [what, r] : results)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(Hex(r.ulErrCode), Hex(VYN_AGENT_E_VLAN_NOT_FOUND));
    }
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(setting, nullptr);
}

// Starts from a prepared inventory instead of the demonstration one: a parent without a link and a
// parent that cannot carry VLANs.
TEST_F(AgentOps, ParentWithoutLinkMakesVlansNotOperational)
{
    // Must be written before the first call on the agent. The file is imported only once, when the
    // store is first used, and the fixture has not used it yet.
    WriteFile(jsonPath, R"({"version": 1,
        "parents": [{"id": "eth0", "name": "Adapter", "type": 0, "linkUp": false},
                    {"id": "bmc0", "name": "Management", "type": 0, "supportsVlans": false}],
        "vlans": [{"key": "{K1}", "parent": "eth0", "number": 7, "name": "Seven", "enabled": true},
                  {"key": "{K2}", "parent": "eth0", "number": 8, "name": "Eight", "enabled": false}]})");
    // Operational starts as true so that the expected false has to come from the call. An enabled
    // VLAN is still not operational while its parent has no link.
    bool enabled = false, operational = true;
    ASSERT_EQ(agent->GetVlanStatus(L"{K1}", enabled, operational, ids).ulErrCode, 0u);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(operational);
    ASSERT_EQ(agent->GetVlanStatus(L"{K2}", enabled, operational, ids).ulErrCode, 0u);
    EXPECT_FALSE(enabled);

    CVynPointerArray<VYN_VLAN_PARENT_INFO*> parents;
    ASSERT_EQ(agent->EnumerateVlanSupportingParents(parents, ids).ulErrCode, 0u);
    // Two parents are in the file, but only eth0 is listed; bmc0 is known and left out because it
    // does not support VLANs.
    ASSERT_EQ(parents.size(), 1u);
    bool supports = true;
    ASSERT_EQ(agent->DoesParentSupportVlans(L"bmc0", supports, ids).ulErrCode, 0u);
    EXPECT_FALSE(supports);
    CVynString key;
    // A known parent without VLAN support gets its own code, different from that of an unknown
    // parent.
    EXPECT_EQ(Hex(agent->CreateVlan(L"", 9, L"bmc0", key, ids).ulErrCode), Hex(VYN_AGENT_E_PARENT_NO_VLANS));
    // A missing link only earns a note of type 3, so creation stays possible. The unsuitable
    // parent gives an error of type 1, again as a message under a success code.
    EXPECT_TRUE(Kinds(ValidateCreate(L"", L"9")).count({VYN_AGENT_N_PARENT_NO_LINK, 3}));
    EXPECT_TRUE(Kinds(ValidateCreate(L"", L"9", L"bmc0")).count({VYN_AGENT_E_PARENT_NO_VLANS, 1}));
}

// A backend with only the members it must have: the VLAN calls read
// through the interface's defaults (as the Linux backend's do).
class SnapshotOnlyBackend final : public vlancore::IVlanBackend
{
public:
    // The inventory is moved into a shared constant object; each Snapshot hands out that same
    // object, so readers share it without copying.
    explicit SnapshotOnlyBackend(vlancore::Inventory inventory)
        : m_inventory(std::make_shared<const vlancore::Inventory>(std::move(inventory)))
    {
    }
    const char* Kind() const override { return "snapshot"; }
    CResult Snapshot(std::shared_ptr<const vlancore::Inventory>& out) override
    {
        out = m_inventory;
        return vlancore::Ok();
    }
    // Does not call the function it is given and always fails, so an agent on this backend can
    // only read.
    CResult Update(const std::function<CResult(vlancore::Inventory&)>&) override
    {
        return vlancore::Fail(VYN_AGENT_E_STATE_IO);
    }

private:
    std::shared_ptr<const vlancore::Inventory> m_inventory;
};

// Builds the agent directly on an inventory in memory, with no database. The answers therefore
// come from the interface's default implementations working on the snapshot.
TEST(BackendDefaults, VlanCallsReadThroughTheView)
{
    vlancore::Inventory inventory;
    inventory.AddParent({L"team0", L"TEAM : Uplink", vlancore::kParentTeam, true, false});
    inventory.AddVlan({L"{K1}", L"team0", 7, L"Seven", true, {}});
    vlancore::CVynVlanAgent agent(std::make_unique<SnapshotOnlyBackend>(std::move(inventory)));
    VYN_CLIENT_IDS ids{};

    VYN_VLAN_INFO info;
    ASSERT_EQ(Hex(agent.GetVlanInfo(L"{K1}", info).ulErrCode), Hex(0));
    EXPECT_EQ(info.vlanName, L"Seven");
    EXPECT_EQ(info.caption, L"Seven");
    EXPECT_EQ(info.vlanNumber, 7u);
    EXPECT_EQ(info.parentId, L"team0");
    // The inventory holds no description; it is derived from the number and the parent's name, in
    // the same form as with the database backend.
    EXPECT_EQ(info.description, L"802.1Q VLAN 7 on TEAM : Uplink");
    VYN_VLAN_PARENT_INFO parent;
    ASSERT_EQ(Hex(agent.GetVlanParent(ids, L"{K1}", parent).ulErrCode), Hex(0));
    EXPECT_EQ(parent.name, L"TEAM : Uplink");
    EXPECT_EQ(parent.type, 1u);
    bool enabled = false, operational = true;
    ASSERT_EQ(Hex(agent.GetVlanStatus(L"{K1}", enabled, operational, ids).ulErrCode), Hex(0));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(operational); // the team has no link
    // This key was never added, so both defaults must report it as not found instead of answering
    // an empty record.
    EXPECT_EQ(Hex(agent.GetVlanInfo(L"{K2}", info).ulErrCode), Hex(VYN_AGENT_E_VLAN_NOT_FOUND));
    EXPECT_EQ(Hex(agent.GetVlanParent(ids, L"{K2}", parent).ulErrCode), Hex(VYN_AGENT_E_VLAN_NOT_FOUND));
}

// Both records at once answer as the two calls: with a parent, without one,
// and for no such VLAN.
TEST(BackendDefaults, InfoAndParentAtOnceAnswerAsTheTwoCalls)
{
    vlancore::Inventory inventory;
    inventory.AddParent({L"team0", L"TEAM : Uplink", vlancore::kParentTeam, true, false});
    inventory.AddVlan({L"{K1}", L"team0", 7, L"Seven", true, {}});
    // The parent "gone" is not in the inventory, which gives a VLAN whose own record exists while
    // its parent's does not.
    inventory.AddVlan({L"{K3}", L"gone", 9, L"Nine", true, {}});
    vlancore::CVynVlanAgent agent(std::make_unique<SnapshotOnlyBackend>(std::move(inventory)));
    VYN_CLIENT_IDS ids{};
    // In order: a VLAN with its parent, one whose parent is missing, and a key that is not there.
    for (const wchar_t* key : {L"{K1}", L"{K3}", L"{K2}"})
    {
        SCOPED_TRACE(Narrow(key));
        VYN_VLAN_INFO info, infoAlone;
        VYN_VLAN_PARENT_INFO parent, parentAlone;
        // Each half has its own result, so that the VLAN's record can succeed while the parent's
        // fails.
        CResult infoResult, parentResult;
        agent.GetVlanInfoAndParent(ids, key, info, infoResult, parent, parentResult);
        // The expected values come from the separate calls, not from constants: the test fixes
        // that the two ways agree, whatever the codes are. The records are compared after failures
        // too, so both ways must leave them alike.
        EXPECT_EQ(Hex(infoResult.ulErrCode), Hex(agent.GetVlanInfo(key, infoAlone).ulErrCode));
        EXPECT_EQ(Hex(parentResult.ulErrCode), Hex(agent.GetVlanParent(ids, key, parentAlone).ulErrCode));
        EXPECT_EQ(info.description, infoAlone.description);
        EXPECT_EQ(info.parentName, infoAlone.parentName);
        EXPECT_EQ(parent.name, parentAlone.name);
        EXPECT_EQ(parent.type, parentAlone.type);
    }
}

} // namespace
