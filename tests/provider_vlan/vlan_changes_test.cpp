// Deleting, updating and validating VLANs, through the host dispatcher on
// the scripted agent.
#include "VlanTestFixture.h"

namespace
{
using namespace vyntest;

using VlanChanges = VlanFixture;

// Builds an instance for an update. The key goes into Name and selects the VLAN; the new name goes
// into VLANName. The number is passed as text, so a test can also supply one the agent refuses.
CWomClassObject VlanInstance(CVynDispatcher& host, const std::wstring& key, const std::wstring& number,
                             const std::wstring& name)
{
    // Outlives the returned instance, which was built on its address. The schema is set again on
    // each call because the host may differ from that of the call before.
    static CWomContext context;
    context.SetSchema(host.GetSchema());
    CWomClassObject instance(&context);
    EXPECT_EQ(host.SpawnInstance(L"Ruva_VLAN", instance), S_OK);
    VynSetPropertyFromText(instance, L"Name", key);
    VynSetPropertyFromText(instance, L"VLANNumber", number);
    VynSetPropertyFromText(instance, L"VLANName", name);
    return instance;
}

// The plain case: the VLAN is gone from the agent, and no separate status is reported.
TEST_F(VlanChanges, DeleteRemovesTheVlan)
{
    Inventory();
    const VynRequestResult r = host().DeleteInstance(VlanPath(L"v20").c_str());
    EXPECT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    EXPECT_EQ(agent().FindVlan(L"v20"), nullptr);
    EXPECT_FALSE(r.statusSet);
    EXPECT_TRUE(Traced(L"EXIT:  CRuva_VLANMgr::DeleteInstanceAsync"));
}

TEST_F(VlanChanges, DeleteReportsTheParentStatusThroughTheSink)
{
    Inventory();
    // The agent answers with a status other than plain success. The manager does not turn this one
    // into an exception.
    agent().removeVlanAnswer = VYN_VLAN_STATUS_PARENT_UNTAGGED;
    const VynRequestResult r = host().DeleteInstance(VlanPath(L"v30").c_str());
    EXPECT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    // The caller gets success and the agent's status side by side, with no error object. The trace
    // still has the "Ret FAIL!" line, so that line alone does not mean the request failed.
    EXPECT_TRUE(r.statusSet);
    EXPECT_EQ(static_cast<std::uint32_t>(r.status), VYN_VLAN_STATUS_PARENT_UNTAGGED);
    EXPECT_FALSE(r.error.present);
    EXPECT_TRUE(Traced(L"CRuva_VLANMgr::DeleteInstanceAsync CVynVlanAgent->RemoveVlan Ret FAIL!"));
}

TEST_F(VlanChanges, DeleteFailures)
{
    Inventory();
    // The manager does not look for the VLAN itself; the agent refuses the unknown key, and its
    // code reaches the client in the exception.
    ExpectAgentFailure(host().DeleteInstance(VlanPath(L"ghost").c_str()), L"VynVlanAgent::RemoveVlan",
                       FakeVlanAgent::kErrNotFound, kVlanSource);

    const std::wstring noName = L"Ruva_VLAN.CreationClassName=\"Ruva_VLAN\"";
    // Without a Name key the manager reports the path as not found.
    ExpectNotFound(host().DeleteInstance(noName.c_str()), noName, kVlanSource);
    // The one call comes from the "ghost" request above, which shows that the path without a name
    // never reached the agent.
    EXPECT_EQ(agent().CountCalls("RemoveVlan"), 1u);
}

TEST_F(VlanChanges, UpdateSetsNumberThenNameAndReturnsThePathOfTheKey)
{
    Inventory();
    // Unchanged values still make both writes, after reading and validating.
    const VynRequestResult r = host().UpdateInstance(VlanInstance(host(), L"v10", L"10", L"Ten"));
    ASSERT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    // The exact order is checked: the current values are read first, the change is validated next,
    // and only then is anything written.
    EXPECT_EQ(agent().CallNames(),
              (std::vector<std::string>{"GetVlanInfo", "ValidateUpdate", "SetVLANId", "SetVLANName"}));
    const auto calls = agent().Calls();
    // Validation takes the name before the number, the reverse of the order in which they are
    // written.
    EXPECT_EQ(calls[1].args, (std::vector<std::wstring>{L"Ten", L"10"}));
    EXPECT_EQ(calls[2].subject, L"v10");
    EXPECT_EQ(calls[2].args, std::vector<std::wstring>{L"10"});
    EXPECT_EQ(calls[3].args, std::vector<std::wstring>{L"Ten"});
    // The path string can be null, and a std::wstring must not be built from null, so an absent
    // path is compared as empty text.
    EXPECT_EQ(std::wstring(r.path.m_str != nullptr ? r.path.m_str : L""), VlanPath(L"v10"));

    agent().ClearCalls();
    ASSERT_EQ(host().UpdateInstance(VlanInstance(host(), L"v10", L"11", L"Eleven")).hr, S_OK);
    EXPECT_EQ(agent().FindVlan(L"v10")->number, 11u);
    EXPECT_EQ(agent().FindVlan(L"v10")->name, L"Eleven");
}

// Each row makes the update fail at another step. Whatever the step, the VLAN must end with its
// old number and its old name.
TEST_F(VlanChanges, UpdateMakesBothWritesOrNone)
{
    // A validation message of type error that names VLANName. It makes the manager try the
    // doubtful write first, while there is still nothing to undo.
    WarningMessageObj nameRefused;
    nameRefused.messageType = VYN_MESSAGE_ERROR;
    nameRefused.messageId = 0xE0000044u;
    nameRefused.affectedSettings = {L"VLANName"};
    // Describes one failure: what the agent is told to answer, the operation and code the
    // exception must carry, and the complete list of agent calls.
    struct Row
    {
        const char* what;
        const wchar_t* number;
        std::vector<WarningMessageObj> warnings;
        std::string failOp; // scripted refusal ("" none)
        std::uint32_t failCode;
        const wchar_t* operation; // of the exception
        std::uint32_t code;
        std::vector<std::string> calls;
    };
    // In the first row nothing is scripted: the agent itself refuses 5000, which is above 4094,
    // the highest VLAN number in 802.1Q. In the second row SetVLANId appears twice, once to write
    // 12 and once to restore 10. In the third the name goes first and fails, so the number is
    // never touched.
    const Row rows[] = {
        {"the number refused",
         L"5000",
         {},
         "",
         0,
         L"VynVlanAgent::SetVLANId",
         FakeVlanAgent::kErrInvalid,
         {"GetVlanInfo", "ValidateUpdate", "SetVLANId"}},
        {"the second write refused: the number is put back",
         L"12",
         {},
         "SetVLANName",
         0xE0000033u,
         L"VynVlanAgent::SetVLANName",
         0xE0000033u,
         {"GetVlanInfo", "ValidateUpdate", "SetVLANId", "SetVLANName", "SetVLANId"}},
        {"the validation refuses the name: it is written first",
         L"12",
         {nameRefused},
         "SetVLANName",
         0xE0000044u,
         L"VynVlanAgent::SetVLANName",
         0xE0000044u,
         {"GetVlanInfo", "ValidateUpdate", "SetVLANName"}},
        {"the validation fails",
         L"12",
         {},
         "ValidateUpdate",
         0xE0000055u,
         L"VynVlanAgent::ValidateUpdate",
         0xE0000055u,
         {"GetVlanInfo", "ValidateUpdate"}},
        {"the VLAN cannot be read",
         L"12",
         {},
         "GetVlanInfo",
         0xE0000066u,
         L"VynVlanAgent::GetVlanInfo",
         0xE0000066u,
         {"GetVlanInfo"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh agent; the failure and warnings are set afterwards, since
        // setting them before the reset would lose them.
        Reset();
        Inventory();
        agent().warnings = row.warnings;
        if (!row.failOp.empty())
            agent().Fail(row.failOp, row.failCode);
        const VynRequestResult r = host().UpdateInstance(VlanInstance(host(), L"v10", row.number, L"Twelve"));
        // In the row that restores the number, the exception must still carry the code of the
        // refused SetVLANName and not the result of the restoring call.
        ExpectAgentFailure(r, row.operation, row.code, kVlanSource);
        EXPECT_EQ(agent().CallNames(), row.calls);
        // These are the values from Inventory(). In the second row they hold only because the
        // number was written back.
        EXPECT_EQ(agent().FindVlan(L"v10")->number, 10u);
        EXPECT_EQ(agent().FindVlan(L"v10")->name, L"Ten");
        const std::wstring op(row.operation);
        // The trace names the operation without its class: the part after "::" turns
        // "VynVlanAgent::SetVLANId" into "SetVLANId".
        EXPECT_TRUE(Traced(L"CRuva_VLANMgr::UpdateInstanceAsync CVynVlanAgent->" +
                           op.substr(op.find(L"::") + 2) + L" Ret FAIL!"));
    }
}

TEST_F(VlanChanges, UpdateWithAnUnreadablePropertyFailsBeforeAskingTheAgent)
{
    Inventory();
    // An instance of another class: "VLANNumber" cannot be read.
    static CWomContext context;
    context.SetSchema(host().GetSchema());
    CWomClassObject instance(&context);
    // The service class provides the Name set below, so the key is present and it is the number
    // that stops the update.
    ASSERT_EQ(host().SpawnInstance(L"Ruva_802dot1QVLANService", instance), S_OK);
    VynSetPropertyFromText(instance, L"Name", L"v10");
    // The manager is fetched by class name and called directly, so that it receives an instance of
    // a class other than its own.
    CWomClassManagerRoot* manager = host().GetImplementors().Find(L"Ruva_VLAN");
    ASSERT_NE(manager, nullptr);
    CComBSTR path;
    try
    {
        // The sink is an empty pointer, so the failure can be seen only as the exception caught
        // below.
        manager->UpdateInstanceAsync(&instance, &context, path, CComPtr<IWbemObjectSink>());
        // Reached only if the call returns normally. Without it, a manager that accepted the
        // instance would pass the test.
        ADD_FAILURE() << "no exception";
    }
    catch (const CWomProviderException& e)
    {
        // Called directly, the manager lets its own exception out, so its fields can be checked
        // here without the dispatcher turning them into a request result.
        EXPECT_EQ(e.GetForm(), 2);
        EXPECT_EQ(e.GetCode(), 0x80040908u);
        EXPECT_EQ(e.GetText(), L"CRuva_VLANMgr::UpdateInstanceAsync");
        EXPECT_TRUE(FAILED(e.GetWbemStatus()));
        EXPECT_EQ(e.GetFile(), kVlanSource);
    }
    // The properties are read before the first agent call, so not even GetVlanInfo has been made.
    EXPECT_TRUE(agent().Calls().empty());
    // The EXIT line is written even though the method is left by an exception.
    EXPECT_TRUE(Traced(L"EXIT:  CRuva_VLANMgr::UpdateInstanceAsync"));
}

TEST_F(VlanChanges, ValidateSettingPassesTheLow32BitsOfTheValue)
{
    Inventory();
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1, the value expected in the agent call
    // further down.
    const auto in = InParams(host(), L"Ruva_VLAN", L"ValidateSetting",
                             {{L"SettingName", L"Jumbo"}, {L"Value", L"4294967297"}});
    // The method name is given in capitals on purpose: names are matched without regard to case.
    const VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), L"VALIDATESETTING", &in);
    ASSERT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    const auto calls = agent().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "ValidateSettingModification");
    EXPECT_EQ(calls[0].subject, L"v10");
    EXPECT_EQ(calls[0].args, std::vector<std::wstring>{L"Jumbo"});
    ASSERT_TRUE(calls[0].value.has_value());
    EXPECT_EQ(calls[0].value->valueType, 2);
    EXPECT_EQ(calls[0].value->intValue, 1);
    // 0 stands for an empty list of warnings. A refused validation gives -1 instead, so a client
    // can tell the two apart.
    EXPECT_EQ(ArrayLength(*r.outParameters, L"WarningMessages"), 0);
    EXPECT_TRUE(Traced(L"Setting Name = Jumbo"));
}

// When the agent refuses to validate, the method still succeeds; the refusal shows only in the
// trace and in the missing list of warnings.
TEST_F(VlanChanges, ARefusedValidationReturnsZeroWithoutWarnings)
{
    Inventory();
    // Scripted so that a manager which passed on warnings in spite of the refusal would return one
    // and fail the length check.
    WarningMessageObj warning;
    warning.message = L"never seen";
    agent().warnings = {warning};
    struct Row
    {
        const wchar_t* method;
        std::vector<std::pair<std::wstring, std::wstring>> in;
        const wchar_t* line;
    };
    const Row rows[] = {
        {L"ValidateSetting",
         {{L"SettingName", L"Jumbo"}, {L"Value", L"1"}},
         L"Not able to ValidateSetting for v10"},
        {L"ValidateSettingEx", {{L"SettingName", L"Jumbo"}}, L"Not able to ValidateSettingEx for v10"},
        {L"ValidateUpdate",
         {{L"VLANName", L"X"}, {L"VLANNumber", L"3"}},
         L"Not able to ValidateUpdate for v10"},
    };
    // Two failures cover three methods, because ValidateSetting and ValidateSettingEx both end in
    // ValidateSettingModification. They are armed once and have to last for the whole loop.
    agent().Fail("ValidateSettingModification");
    agent().Fail("ValidateUpdate");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.method));
        const auto in = InParams(host(), L"Ruva_VLAN", row.method, row.in);
        const VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), row.method, &in);
        EXPECT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
        EXPECT_EQ(ArrayLength(*r.outParameters, L"WarningMessages"), -1);
        EXPECT_TRUE(Traced(row.line));
    }
}

TEST_F(VlanChanges, ValidateUpdatePassesNameAndLow32BitsOfTheNumber)
{
    Inventory();
    WarningMessageObj warning;
    warning.message = L"the link goes down for a moment";
    warning.messageType = VYN_MESSAGE_WARNING;
    agent().warnings = {warning};
    // 4294967306 is 2^32 + 10, so the agent must see the number 10.
    const auto in = InParams(host(), L"Ruva_VLAN", L"ValidateUpdate",
                             {{L"VLANName", L"Renamed"}, {L"VLANNumber", L"4294967306"}});
    const VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), L"validateupdate", &in);
    ASSERT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    const auto calls = agent().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "ValidateUpdate");
    EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"Renamed", L"10"}));
    // A warning does not make the request fail: the result stays S_OK and the message travels in
    // the output parameters.
    EXPECT_EQ(ArrayLength(*r.outParameters, L"WarningMessages"), 1);
}

TEST_F(VlanChanges, ValidateSettingExReadsTheValueAsTheSettingsKindDoes)
{
    Inventory();
    // One setting of each kind is added, since the kind decides how the text in the parameters is
    // turned into a value record.
    agent().AddSetting(L"v10", MakeEnumSetting(L"Flow", 1, {0, 1, 2}, {L"Off", L"On", L"Auto"}));
    agent().AddSetting(L"v10", MakeIntSetting(L"Jumbo", 1500, 1500, 9000, 500));
    agent().AddSetting(L"v10", MakeStringSetting(L"Alias", L"lab"));
    agent().AddSetting(L"v10", MakeMultiSelSetting(L"Offloads", 1, {1, 2, 4}, {L"Rx", L"Tx", L"Lso"}));
    agent().AddSetting(L"v10", MakeSliderSetting(L"Moderation", 2, {1, 2, 3}));
    agent().AddSetting(L"v10", MakeMultiStringSetting(L"Filters", {L"a", L"b"}));
    // Pairs a setting and its input text with the type expected in the value record: 2 where the
    // number is kept in intValue, 1 where the text is kept in values.
    struct Row
    {
        const wchar_t* setting;
        const wchar_t* parameter;
        const wchar_t* value;
        int valueType;
    };
    const Row rows[] = {
        {L"Flow", L"CurrentValue", L"2", 2},       {L"Jumbo", L"CurrentValue", L"9000", 2},
        {L"Alias", L"CurrentValue", L"new", 1},    {L"Offloads", L"CurrentValue", L"4", 2},
        {L"Moderation", L"CurrentValue", L"3", 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(VynToUtf8(row.setting));
        agent().ClearCalls();
        const auto in = InParams(host(), L"Ruva_VLAN", L"ValidateSettingEx",
                                 {{L"SettingName", row.setting}, {row.parameter, row.value}});
        const VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), L"ValidateSettingEx", &in);
        ASSERT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
        // The setting is read first because the parameters do not tell its kind; only then can the
        // value be built and validated.
        EXPECT_EQ(agent().CallNames(),
                  (std::vector<std::string>{"GetSetting", "ValidateSettingModification"}));
        const auto calls = agent().Calls();
        ASSERT_EQ(calls.size(), 2u);
        ASSERT_TRUE(calls[1].value.has_value());
        EXPECT_EQ(calls[1].value->valueType, row.valueType);
        if (row.valueType == 2)
        {
            // The number is turned back into text for the comparison, so the input serves as the
            // expected value: "9000" must arrive as 9000.
            EXPECT_EQ(std::to_wstring(calls[1].value->intValue), row.value);
        }
        else
        {
            // at() throws if the list is empty, so a missing text ends the test instead of reading
            // past the end.
            EXPECT_EQ(calls[1].value->values.at(0), row.value);
        }
    }

    // A multi-string setting takes its texts from CurrentValues, or a single
    // text from the other value parameters.
    const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> listRows = {
        {L"CurrentValues", {L"c"}},
        {L"RegistryValue", {L"e"}},
    };
    // Both parameters must lead to the same kind of record, type 5 with one text in its list.
    for (const auto& [parameter, expected] : listRows)
    {
        SCOPED_TRACE(VynToUtf8(parameter));
        agent().ClearCalls();
        const auto in = InParams(host(), L"Ruva_VLAN", L"ValidateSettingEx",
                                 {{L"SettingName", L"Filters"}, {parameter, expected.front()}});
        const VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), L"ValidateSettingEx", &in);
        ASSERT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
        const auto calls = agent().Calls();
        ASSERT_EQ(calls.size(), 2u);
        ASSERT_TRUE(calls[1].value.has_value());
        EXPECT_EQ(calls[1].value->valueType, 5);
        EXPECT_EQ(calls[1].value->values, expected);
    }

    // A value the setting's class cannot read ends the method (here two
    // conflicting new lists).
    agent().ClearCalls();
    // Both parameters are accepted on their own in the loop above; only their presence together
    // makes the value unreadable.
    const auto in =
        InParams(host(), L"Ruva_VLAN", L"ValidateSettingEx",
                 {{L"SettingName", L"Filters"}, {L"CurrentValues", L"x"}, {L"RegistryValue", L"y"}});
    const VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), L"ValidateSettingEx", &in);
    ASSERT_TRUE(r.error.present) << VynToUtf8(r.errorText);
    // The client sees the general failure code, while the provider's own code and the method name
    // are in the error object.
    EXPECT_EQ(r.hr, WBEM_E_FAILED);
    EXPECT_EQ(r.error.statusCode, 0x80040901u);
    EXPECT_EQ(r.error.description, L"CRuva_VLANMgr::ValidateSettingEx");
    ExpectThrowSite(r, kVlanSource);
    // The setting was read, but validation was never requested, so the agent does not receive a
    // half-built value.
    EXPECT_EQ(agent().CallNames(), std::vector<std::string>{"GetSetting"});
}

TEST_F(VlanChanges, ValidateSettingExWithoutAKnownSetting)
{
    Inventory();
    // A setting the agent does not know is validated with a null value record.
    auto in = InParams(host(), L"Ruva_VLAN", L"ValidateSettingEx", {{L"SettingName", L"Nothing"}});
    VynRequestResult r = host().ExecMethod(VlanPath(L"v10").c_str(), L"ValidateSettingEx", &in);
    ASSERT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    auto calls = agent().Calls();
    // The failed lookup does not end the method: GetSetting is followed by the validation call as
    // usual, so it is up to the agent to judge the unknown name.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].op, "ValidateSettingModification");
    EXPECT_FALSE(calls[1].value.has_value());

    // Without a readable "SettingName" (parameters of another method) the agent is not asked.
    agent().ClearCalls();
    in = InParams(host(), L"Ruva_VLAN", L"ValidateUpdate", {{L"VLANName", L"x"}});
    // The path is valid and only the parameters are wrong. The method returns success without
    // doing anything, and the trace line is the one sign of it.
    r = host().ExecMethod(VlanPath(L"v10").c_str(), L"ValidateSettingEx", &in);
    EXPECT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
    EXPECT_TRUE(agent().Calls().empty());
    EXPECT_TRUE(Traced(L"ValidateSettingEx() - VYN_WMI_SETTING_NAME failed"));
}

TEST_F(VlanChanges, MethodsCheckThePathBeforeAskingTheAgent)
{
    Inventory();
    // The Name key belongs to an existing VLAN, but CreationClassName names another class. This
    // shows that the class is checked too, not just the VLAN looked up.
    const std::wstring other = L"Ruva_VLAN.CreationClassName=\"Ruva_Other\",Name=\"v10\"";
    for (const wchar_t* method : {L"ValidateSetting", L"ValidateSettingEx", L"ValidateUpdate"})
    {
        SCOPED_TRACE(VynToUtf8(method));
        Reset();
        Inventory();
        // No input parameters are passed. The answer is still "not found" for the path, so the
        // path is checked before the parameters are needed.
        ExpectNotFound(host().ExecMethod(other.c_str(), method, nullptr), other, kVlanSource);
        EXPECT_TRUE(agent().Calls().empty());
        EXPECT_TRUE(Traced(L"ENTRY:  CRuva_VLANMgr::CheckPath"));
    }
    // With a valid path, a method name the class does not know gives its own code and not the "not
    // found" of the rows above.
    EXPECT_EQ(host().ExecMethod(VlanPath(L"v10").c_str(), L"Frobnicate", nullptr).hr,
              WBEM_E_METHOD_NOT_IMPLEMENTED);
}

TEST_F(VlanChanges, MethodsTakeEveryPathFormThatGetTakes)
{
    // In turn: the full key, the class name in another case, the Name key alone, the key value
    // without its name, and a path with a namespace in front.
    const std::wstring paths[] = {
        VlanPath(L"v10"),
        L"Ruva_VLAN.CreationClassName=\"ruva_vlan\",Name=\"v10\"",
        L"Ruva_VLAN.Name=\"v10\"",
        L"Ruva_VLAN=\"v10\"",
        L"root/vyn2:Ruva_VLAN.Name=\"v10\"",
    };
    for (const std::wstring& path : paths)
    {
        SCOPED_TRACE(VynToUtf8(path));
        Reset();
        Inventory();
        // Confirms that the path works for a plain read first, so a later failure points to the
        // method and not to the path.
        ASSERT_EQ(host().GetObject(path.c_str()).hr, S_OK);
        for (const wchar_t* method : {L"ValidateSetting", L"ValidateSettingEx", L"ValidateUpdate"})
        {
            SCOPED_TRACE(VynToUtf8(method));
            // Drops the calls made by GetObject and by the previous method, so the checks below
            // see only this method's calls.
            agent().ClearCalls();
            // Each method needs a parameter of its own. Without SettingName, ValidateSettingEx
            // would return success without asking the agent, and the check for calls would fail.
            const auto in = std::wstring_view(method) == L"ValidateUpdate"
                                ? InParams(host(), L"Ruva_VLAN", method, {{L"VLANName", L"Renamed"}})
                                : InParams(host(), L"Ruva_VLAN", method, {{L"SettingName", L"Jumbo"}});
            const VynRequestResult r = host().ExecMethod(path.c_str(), method, &in);
            EXPECT_EQ(r.hr, S_OK) << VynToUtf8(r.errorText);
            ASSERT_FALSE(agent().Calls().empty());
            // The last call is the validation itself, as ValidateSettingEx reads the setting
            // before it. The assertion above keeps back() from being used on an empty list.
            EXPECT_EQ(agent().Calls().back().subject, L"v10");
        }
    }
}

} // namespace
