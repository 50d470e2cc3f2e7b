// End to end: the provider module on the real agent module, with a state
// file and a registry of this test's own. A VLAN made for the test has its
// settings changed through updates, reset and set through the methods.
#include "ProviderHarness.h"

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using vyntest::PropStrings;
using vyntest::PropText;
using Texts = std::vector<std::wstring>;

// A failed read and a null value both give nullopt, so callers can supply a fallback with
// value_or.
std::optional<long long> IntProp(const CWomClassObject& object, const wchar_t* name)
{
    long long value = 0;
    bool isNull = true;
    if (FAILED(object.GetPropertySint64(name, &value, &isNull)) || isNull)
        return std::nullopt;
    return value;
}

// A null or missing property gives an empty list. Signed and unsigned elements have separate
// accessors, so the kind is checked first and both end up as signed numbers.
std::vector<long long> IntArray(const CWomClassObject& object, const wchar_t* name)
{
    std::vector<long long> out;
    for (const VynPropertyView& p : VynGetProperties(object))
    {
        if (p.def->name != name || p.IsNull())
            continue;
        for (const CVynWmiValue& v : p.value->AsArray())
            out.push_back(v.GetKind() == CVynWmiValue::Kind::UInt ? static_cast<long long>(v.AsUInt())
                                                                  : v.AsInt());
    }
    return out;
}

// Missing, null and empty all count as "no entries"; false means at least one element is there.
bool IsNullOrEmptyArray(const CWomClassObject& object, const wchar_t* name)
{
    for (const VynPropertyView& p : VynGetProperties(object))
    {
        if (p.def->name == name && !p.IsNull())
            return p.value->AsArray().empty();
    }
    return true;
}

// GoogleTest makes a new fixture object for each test, so the dispatcher and the VLAN are static
// and set up once. Changes to the VLAN's settings last from one test to the next; a test must
// therefore read the current value and not assume the starting one.
class SettingsEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::string state = vyntest::TempDir() + "/settings-state.json";
        // The registry text names the agent module and the state file, so it is written before the
        // provider is loaded.
        vyntest::WriteRegistry(vyntest::TraceKey() +
                               vyntest::AgentKey(vyntest::RealAgentModuleBase(), state));
        s_host = new CVynDispatcher();
        if (FAILED(s_host->LoadSchema(vyntest::SchemaPath())) ||
            FAILED(s_host->LoadProvider(vyntest::ProviderModulePath())))
            throw std::runtime_error("cannot load the provider");

        // A VLAN of the test's own, on the first parent that carries VLANs.
        VynRequestResult services = s_host->EnumerateInstances(L"Ruva_802dot1QVLANService");
        // A throw here makes the suite's setup fail, since no test can do anything useful without
        // a VLAN.
        if (!services.Succeeded() || services.instances.empty())
            throw std::runtime_error("no VLAN service");
        const std::wstring service = VynGetRelPath(services.instances.front());
        CWomClassObject in = vyntest::InParams(*s_host, L"Ruva_802dot1QVLANService", L"CreateVLAN",
                                               {{L"VLANNumber", L"3977"}, {L"Name", L"settings-e2e"}});
        // CreateVLAN runs on the service instance, so the path of that instance is the target, and
        // the new VLAN's path comes back as an out parameter.
        VynRequestResult created = s_host->ExecMethod(service.c_str(), L"CreateVLAN", &in);
        if (!created.Succeeded() || !created.outParameters)
            throw std::runtime_error("cannot create a VLAN: " + VynToUtf8(created.errorText));
        s_vlanPath = PropText(*created.outParameters, L"VLANpath").value_or(L"");
    }

    static void TearDownTestSuite() {} // the dispatcher keeps the modules loaded until exit

    // This VLAN's setting paths by class, from the association.
    static std::map<std::wstring, Texts> SettingsByClass()
    {
        const std::wstring wql =
            L"SELECT * FROM Ruva_VlanToVlanSettingAssoc WHERE Element = '" + Escaped(s_vlanPath) + L"'";
        VynRequestResult r = s_host->ExecQuery(wql.c_str());
        EXPECT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        std::map<std::wstring, Texts> byClass;
        // The class is the text before the first dot: Ruva_VlanSettingInt.Caption="Buffers" is
        // filed under Ruva_VlanSettingInt. Later dots, in a caption for example, do not matter.
        // Paths of one class keep the order of the query's result.
        for (const std::wstring& path : vyntest::Column(r, L"Setting"))
            byClass[path.substr(0, path.find(L'.'))].push_back(path);
        return byClass;
    }

    // Makes text fit for a single-quoted WQL string: a\b'c becomes a\\b\'c. Double quotes, which
    // paths are full of, need no escape there.
    static std::wstring Escaped(const std::wstring& text)
    {
        std::wstring out;
        for (wchar_t c : text)
        {
            if (c == L'\'' || c == L'\\')
                out += L'\\';
            out += c;
        }
        return out;
    }

    // Throws because there is no object to return on failure; GoogleTest reports the exception as
    // a failure of the running test.
    static CWomClassObject Fetch(const std::wstring& path)
    {
        VynRequestResult r = s_host->GetObject(path.c_str());
        if (!r.Succeeded() || r.instances.size() != 1)
            throw std::runtime_error("cannot get " + VynToUtf8(path) + ": " + VynToUtf8(r.errorText));
        return r.instances.front();
    }

    static CVynDispatcher* s_host;
    static std::wstring s_vlanPath;
};

CVynDispatcher* SettingsEndToEnd::s_host = nullptr;
std::wstring SettingsEndToEnd::s_vlanPath;

// A value other than the current one, as the kind's property texts.
Texts NewValueFor(const std::wstring& className, const CWomClassObject& setting)
{
    // Used for the numeric kinds only; both text kinds return before it matters.
    const long long current = IntProp(setting, L"CurrentValue").value_or(0);
    // The agent's text settings hold MAC addresses.
    if (className == L"Ruva_VlanSettingString")
        return {L"020000000A01"};
    if (className == L"Ruva_VlanSettingMultiString")
        return {L"01005E000001", L"01005E000002"};
    if (className == L"Ruva_VlanSettingInt")
    {
        // A step that is missing, zero or negative counts as 1, otherwise the "new" value could
        // equal the current one.
        const long long step = std::max(1LL, IntProp(setting, L"step").value_or(1));
        // With no max the limit becomes the sum itself, so the step up is taken.
        const long long max = IntProp(setting, L"max").value_or(current + step);
        // Steps up if that stays within max, else down: with step 16 and max 64, a current 32
        // gives 48, but a current 64 gives 48 too, since 80 is too large.
        return {std::to_wstring(current + step <= max ? current + step : current - step)};
    }
    // For the kinds with a list of choices, the first one that differs: with 1, 2, 3 and a current
    // 1, the result is 2.
    for (long long v : IntArray(setting, L"PossibleValues"))
    {
        if (v != current)
            return {std::to_wstring(v)};
    }
    // No other choice exists; the caller has to check for an empty result before using it.
    return {};
}

const wchar_t* ValueProperty(const std::wstring& className)
{
    return className == L"Ruva_VlanSettingMultiString" ? L"CurrentValues" : L"CurrentValue";
}

// Brings single values and lists to one form, so the tests can compare any kind with NewValueFor
// and DefaultOf. A null value reads "(null)" and so cannot pass for an empty text.
Texts ValueOf(const std::wstring& className, const CWomClassObject& setting)
{
    if (className == L"Ruva_VlanSettingMultiString")
        return PropStrings(setting, L"CurrentValues");
    return {PropText(setting, L"CurrentValue").value_or(L"(null)")};
}

// The default is one text even for the multi-string kind, whose value is a list. An empty default
// there means a list without entries, not a list with one empty entry.
Texts DefaultOf(const std::wstring& className, const CWomClassObject& setting)
{
    const std::wstring text = PropText(setting, L"DefaultValue").value_or(L"(null)");
    if (className == L"Ruva_VlanSettingMultiString")
        return text.empty() ? Texts{} : Texts{text};
    return {text};
}

const wchar_t* const kClasses[] = {L"Ruva_VlanSettingEnum",        L"Ruva_VlanSettingInt",
                                   L"Ruva_VlanSettingSlider",      L"Ruva_VlanSettingString",
                                   L"Ruva_VlanSettingMultiString", L"Ruva_VlanSettingMultiSelection"};

// Takes the first setting of each class through the same round: read, change, read again, reset,
// read again. All six classes must be present on the VLAN, and a failed ASSERT ends the test
// without trying the remaining ones.
TEST_F(SettingsEndToEnd, EachKindIsChangedByAnUpdateAndResetToItsDefault)
{
    const auto byClass = SettingsByClass();
    for (const wchar_t* className : kClasses)
    {
        SCOPED_TRACE(VynToUtf8(className));
        const auto found = byClass.find(className);
        ASSERT_NE(found, byClass.end()) << "the agent gives the VLAN no setting of this kind";
        const std::wstring path = found->second.front();

        CWomClassObject setting = Fetch(path);
        const Texts newValue = NewValueFor(className, setting);
        ASSERT_FALSE(newValue.empty());
        // Changes the local object only; the setting itself changes with UpdateInstance.
        ASSERT_EQ(VynSetPropertyFromTexts(setting, ValueProperty(className), newValue), S_OK);
        VynRequestResult updated = s_host->UpdateInstance(setting);
        ASSERT_TRUE(updated.Succeeded()) << VynToUtf8(updated.errorText);
        // Fetched anew, because the local object holds the new value whether or not the update
        // took effect.
        EXPECT_EQ(ValueOf(className, Fetch(path)), newValue);

        VynRequestResult reset = s_host->ExecMethod(path.c_str(), L"SetDefault", nullptr);
        ASSERT_TRUE(reset.Succeeded()) << VynToUtf8(reset.errorText);
        // A method can be carried out and still report a failure in ReturnValue, so both are
        // checked.
        EXPECT_EQ(PropText(*reset.outParameters, L"ReturnValue"), L"0");
        const CWomClassObject afterReset = Fetch(path);
        // Value and default come from the same fetched object, so the expected value is the one
        // the setting itself declares.
        EXPECT_EQ(ValueOf(className, afterReset), DefaultOf(className, afterReset));
    }
}

// Runs three calls on one setting, and the order matters: the first two must leave the value as it
// was, so they are compared with the same "before", and only the last may change it.
TEST_F(SettingsEndToEnd, ValidateAndSetSettingValidatesThenApplies)
{
    const auto byClass = SettingsByClass();
    const auto found = byClass.find(L"Ruva_VlanSettingInt");
    ASSERT_NE(found, byClass.end());
    const std::wstring path = found->second.front();
    const CWomClassObject setting = Fetch(path);
    const Texts newValue = NewValueFor(L"Ruva_VlanSettingInt", setting);
    const Texts before = ValueOf(L"Ruva_VlanSettingInt", setting);

    // Validation alone changes nothing.
    CWomClassObject in = vyntest::InParams(*s_host, L"Ruva_VlanSettingInt", L"ValidateAndSetSetting",
                                           {{L"CurrentValue", newValue.front()}});
    VynRequestResult r = s_host->ExecMethod(path.c_str(), L"ValidateAndSetSetting", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(PropText(*r.outParameters, L"ReturnValue"), L"0");
    // This input leaves out SetValuesOnNoError. The last call passes the same value with that
    // parameter set to 2, and there the value does change.
    EXPECT_EQ(ValueOf(L"Ruva_VlanSettingInt", Fetch(path)), before);

    // A value beyond the limit is refused with an error, and not applied.
    const long long max = IntProp(setting, L"max").value_or(0);
    in = vyntest::InParams(*s_host, L"Ruva_VlanSettingInt", L"ValidateAndSetSetting",
                           {{L"CurrentValue", std::to_wstring(max + 1)}, {L"SetValuesOnNoError", L"2"}});
    r = s_host->ExecMethod(path.c_str(), L"ValidateAndSetSetting", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    // The refused value does not make the request fail: ExecMethod succeeds and the complaint
    // arrives in WarningMessages, so a caller that looks only at Succeeded would miss it.
    EXPECT_FALSE(IsNullOrEmptyArray(*r.outParameters, L"WarningMessages"));
    EXPECT_EQ(ValueOf(L"Ruva_VlanSettingInt", Fetch(path)), before);

    // An acceptable value is applied.
    in = vyntest::InParams(*s_host, L"Ruva_VlanSettingInt", L"ValidateAndSetSetting",
                           {{L"CurrentValue", newValue.front()}, {L"SetValuesOnNoError", L"2"}});
    r = s_host->ExecMethod(path.c_str(), L"ValidateAndSetSetting", &in);
    ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
    EXPECT_EQ(PropText(*r.outParameters, L"ReturnValue"), L"0");
    // The value differs from "before" by one step, so this cannot pass on a value that was left
    // unchanged.
    EXPECT_EQ(ValueOf(L"Ruva_VlanSettingInt", Fetch(path)), newValue);
}

// Counts each class's settings by two routes, the association and the class's own query, which
// must agree.
TEST_F(SettingsEndToEnd, EveryClassServesItsQueryByVlan)
{
    const auto byClass = SettingsByClass();
    // ParentId holds the VLAN's key, not its object path, so the key is read from the VLAN
    // instance first.
    const std::wstring key = PropText(Fetch(s_vlanPath), L"Name").value_or(L"");
    for (const wchar_t* className : kClasses)
    {
        SCOPED_TRACE(VynToUtf8(className));
        const std::wstring wql =
            std::wstring(L"SELECT * FROM ") + className + L" WHERE ParentId = '" + Escaped(key) + L"'";
        VynRequestResult r = s_host->ExecQuery(wql.c_str());
        ASSERT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        const auto found = byClass.find(className);
        // A class with no settings on this VLAN must answer with zero instances and still succeed.
        EXPECT_EQ(r.instances.size(), found == byClass.end() ? 0u : found->second.size());
    }
}

} // namespace
