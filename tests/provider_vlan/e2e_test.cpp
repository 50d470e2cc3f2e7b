// End to end: the real provider module on the real agent module, with a
// registry and a state file in a private temporary directory.
#include "ProviderHarness.h"

#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace vyntest;

// The tests send requests through the dispatcher of one provider that the whole suite shares, so
// what one test creates is still there for the next. CreateVlan supplies the starting point: it
// takes the parent from the first service, calls that service's method and reads the new VLAN back
// to get its key. The tests then look the VLAN up, change it or delete it, and check the outcome
// with a fresh request. Each test uses VLAN numbers of its own.
std::string U8(const std::wstring& s)
{
    return VynToUtf8(s);
}

class EndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The mark has to be set before the provider is constructed, because the registration
        // lines are written during construction and would otherwise lie before it.
        s_registration = ProviderTrace().Mark();
        s_provider = new RealProvider();
    }

    CVynDispatcher& host() { return s_provider->Dispatcher(); }

    // A parent of the demonstration inventory and a new VLAN on it.
    struct Created
    {
        std::wstring parent;
        std::wstring path;
        std::wstring key;
    };
    // On a failure it records the error and returns what it has so far, so the key may be empty.
    // Callers must check the key before they go on.
    Created CreateVlan(std::uint32_t number, const std::wstring& name)
    {
        Created created;
        const VynRequestResult service = host().GetObject(s_provider->FirstService().c_str());
        EXPECT_EQ(service.instances.size(), 1u) << U8(service.errorText);
        if (service.instances.empty())
            return created;
        created.parent = PropText(service.instances[0], L"Name").value_or(L"");

        const auto in = InParams(host(), L"Ruva_802dot1QVLANService", L"CreateVLAN",
                                 {{L"VLANNumber", std::to_wstring(number)}, {L"Name", name}});
        const VynRequestResult r = host().ExecMethod(ServicePath(created.parent).c_str(), L"CreateVLAN", &in);
        EXPECT_TRUE(r.Succeeded()) << U8(r.errorText);
        // A failed call may come without output parameters, and the next line dereferences them.
        if (!r.outParameters)
            return created;
        created.path = PropText(*r.outParameters, L"VLANpath").value_or(L"");
        const VynRequestResult got = host().GetObject(created.path.c_str());
        EXPECT_EQ(got.instances.size(), 1u) << U8(got.errorText);
        // The key is read from the instance itself and not cut out of the path, which also proves
        // that the returned path can be resolved.
        if (!got.instances.empty())
            created.key = PropText(got.instances[0], L"Name").value_or(L"");
        return created;
    }

    static RealProvider* s_provider; // lives until exit, as the provider's managers do
    static size_t s_registration;
};

RealProvider* EndToEnd::s_provider = nullptr;
size_t EndToEnd::s_registration = 0;

TEST_F(EndToEnd, RegistrationShowsEveryRow)
{
    const auto lines = ProviderTrace().MessagesSince(s_registration);
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test.
    const size_t inserted = static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::wstring& l)
                      { return l.rfind(L"VlanProvider::CreateAndInsertToMap Inserted <", 0) == 0; }));
    // Both counts are exact, so a class added to or removed from the provider's table needs a
    // change here and in the next line.
    EXPECT_EQ(inserted, 11u);
    EXPECT_EQ(host().GetImplementors().ClassNames().size(), 11u);
}

TEST_F(EndToEnd, CreatedVlanIsFoundByEnumerationQueryAndAssociations)
{
    const Created vlan = CreateVlan(100, L"lab");
    ASSERT_FALSE(vlan.key.empty());

    const VynRequestResult all = host().EnumerateInstances(L"Ruva_VLAN");
    ASSERT_TRUE(all.Succeeded()) << U8(all.errorText);
    const auto names = Column(all, L"Name");
    // The enumeration may hold other VLANs as well, so only the presence of the new one is
    // checked.
    EXPECT_NE(std::find(names.begin(), names.end(), vlan.key), names.end());

    const VynRequestResult byParent =
        host().ExecQuery((L"SELECT * FROM Ruva_VLAN WHERE ParentID = '" + vlan.parent + L"'").c_str());
    ASSERT_TRUE(byParent.Succeeded()) << U8(byParent.errorText);
    // Expects the new VLAN to be the only one on its parent. A test that runs earlier must
    // therefore delete what it created there.
    ASSERT_EQ(Column(byParent, L"Name"), std::vector<std::wstring>{vlan.key});
    EXPECT_EQ(PropText(byParent.instances[0], L"VLANNumber"), L"100");
    EXPECT_EQ(PropText(byParent.instances[0], L"VLANName"), L"lab");

    const std::wstring service = ServicePath(vlan.parent);
    const VynRequestResult vlanFor =
        host().ExecQuery((L"SELECT * FROM Ruva_VLANFor WHERE Dependent = '" + service + L"'").c_str());
    ASSERT_TRUE(vlanFor.Succeeded()) << U8(vlanFor.errorText);
    EXPECT_EQ(Column(vlanFor, L"Antecedent"), std::vector<std::wstring>{VlanPath(vlan.key)});
    // Both keys of the association are object paths themselves, so each must be quoted as a value
    // before it is put into the outer path.
    const std::wstring forPath = L"Ruva_VLANFor.Antecedent=" + VynQuotePathValue(VlanPath(vlan.key).c_str()) +
                                 L",Dependent=" + VynQuotePathValue(service.c_str());
    EXPECT_EQ(host().GetObject(forPath.c_str()).instances.size(), 1u);

    const VynRequestResult impl = host().EnumerateInstances(L"Ruva_Device802dot1QVLANServiceImplementation");
    ASSERT_TRUE(impl.Succeeded()) << U8(impl.errorText);
    const auto dependents = Column(impl, L"Dependent");
    EXPECT_NE(std::find(dependents.begin(), dependents.end(), service), dependents.end());
    const std::wstring adapter = PropText(impl.instances[0], L"Antecedent").value_or(L"");
    // The adapter is taken from the enumeration and used as the filter. Exactly one row must come
    // back, so a filter that was ignored would show as soon as there is a second adapter.
    const VynRequestResult oneAdapter = host().ExecQuery(
        (L"SELECT * FROM Ruva_Device802dot1QVLANServiceImplementation WHERE Antecedent = '" + adapter + L"'")
            .c_str());
    ASSERT_TRUE(oneAdapter.Succeeded()) << U8(oneAdapter.errorText);
    EXPECT_EQ(Column(oneAdapter, L"Antecedent"), std::vector<std::wstring>{adapter});
}

TEST_F(EndToEnd, RenameRenumberValidateAndDelete)
{
    const Created vlan = CreateVlan(200, L"before");
    ASSERT_FALSE(vlan.key.empty());

    // Validation of a number out of range answers with an error message.
    auto in = InParams(host(), L"Ruva_VLAN", L"ValidateUpdate",
                       {{L"VLANName", L"after"}, {L"VLANNumber", L"5000"}});
    // The call itself succeeds although 5000 is not a possible VLAN number; the refusal is found
    // only in the output text.
    VynRequestResult r = host().ExecMethod(vlan.path.c_str(), L"ValidateUpdate", &in);
    ASSERT_TRUE(r.Succeeded()) << U8(r.errorText);
    EXPECT_FALSE(PropText(*r.outParameters, L"WarningMessages").value_or(L"").empty());

    static CWomContext context;
    context.SetSchema(host().GetSchema());
    CWomClassObject instance(&context);
    ASSERT_EQ(host().SpawnInstance(L"Ruva_VLAN", instance), S_OK);
    // The key selects the VLAN to update, and the two properties after it carry the new values.
    VynSetPropertyFromText(instance, L"Name", vlan.key);
    VynSetPropertyFromText(instance, L"VLANNumber", L"201");
    VynSetPropertyFromText(instance, L"VLANName", L"after");
    r = host().UpdateInstance(instance);
    ASSERT_TRUE(r.Succeeded()) << U8(r.errorText);
    // The update returns a path, and the steps below use it in place of the one from creation. The
    // pointer may be null, from which a std::wstring must not be built.
    const std::wstring updatedPath = r.path.m_str != nullptr ? r.path.m_str : L"";
    const VynRequestResult got = host().GetObject(updatedPath.c_str());
    ASSERT_EQ(got.instances.size(), 1u) << U8(got.errorText);
    EXPECT_EQ(PropText(got.instances[0], L"VLANNumber"), L"201");
    EXPECT_EQ(PropText(got.instances[0], L"VLANName"), L"after");

    // A number the agent refuses leaves the VLAN as it was.
    VynSetPropertyFromText(instance, L"VLANNumber", L"0");
    // Sent along with the refused number 0. That the name still reads "after" shows that the name
    // was not written on its own.
    VynSetPropertyFromText(instance, L"VLANName", L"never");
    EXPECT_FALSE(host().UpdateInstance(instance).Succeeded());
    EXPECT_EQ(PropText(host().GetObject(updatedPath.c_str()).instances.at(0), L"VLANName"), L"after");

    r = host().DeleteInstance(updatedPath.c_str());
    ASSERT_TRUE(r.Succeeded()) << U8(r.errorText);
    const auto names = Column(host().EnumerateInstances(L"Ruva_VLAN"), L"Name");
    EXPECT_EQ(std::find(names.begin(), names.end(), vlan.key), names.end());
    // Deleting the same path again must fail, which shows that the first call really removed the
    // VLAN.
    EXPECT_FALSE(host().DeleteInstance(updatedPath.c_str()).Succeeded());
}

TEST_F(EndToEnd, RefusedInputChangesNothing)
{
    const Created vlan = CreateVlan(210, L"kept");
    ASSERT_FALSE(vlan.key.empty());
    const auto numbers = [&] { return Column(host().EnumerateInstances(L"Ruva_VLAN"), L"VLANNumber"); };

    // A new number with a name the agent refuses: neither is written.
    static CWomContext context;
    context.SetSchema(host().GetSchema());
    CWomClassObject instance(&context);
    ASSERT_EQ(host().SpawnInstance(L"Ruva_VLAN", instance), S_OK);
    VynSetPropertyFromText(instance, L"Name", vlan.key);
    VynSetPropertyFromText(instance, L"VLANNumber", L"211");
    // The number 211 is acceptable by itself, so the name has to be what stops the update. The
    // error names the agent's operation for setting the name, and the number must still read 210
    // afterwards.
    VynSetPropertyFromText(instance, L"VLANName", L"bad/name");
    const VynRequestResult update = host().UpdateInstance(instance);
    EXPECT_FALSE(update.Succeeded());
    EXPECT_EQ(update.error.description, L"VynVlanAgent::SetVLANName");
    const VynRequestResult got = host().GetObject(vlan.path.c_str());
    ASSERT_EQ(got.instances.size(), 1u) << U8(got.errorText);
    EXPECT_EQ(PropText(got.instances[0], L"VLANNumber"), L"210");
    EXPECT_EQ(PropText(got.instances[0], L"VLANName"), L"kept");

    // A name with a NUL inside is refused whole, not cut short and created.
    auto in = InParams(host(), L"Ruva_802dot1QVLANService", L"CreateVLAN", {{L"VLANNumber", L"212"}});
    // The length 5 is given explicitly, because a string built from the pointer alone would end at
    // the NUL and hold just "ab". As the value is refused, the call below goes out with the number
    // 212 but without this name, and must fail too.
    EXPECT_EQ(VynPutValue(in, L"Name", CVynWmiValue::FromString(std::wstring(L"ab\0cd", 5))),
              WBEM_E_INVALID_PARAMETER);
    EXPECT_FALSE(host().ExecMethod(ServicePath(vlan.parent).c_str(), L"CreateVLAN", &in).Succeeded());
    // Enumerated only after both refused requests, so one list answers for 211 and 212.
    const auto after = numbers();
    EXPECT_EQ(std::count(after.begin(), after.end(), L"211"), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), L"212"), 0);
    // Removes the VLAN from the shared provider again, so its parent is left as it was found.
    EXPECT_TRUE(host().DeleteInstance(vlan.path.c_str()).Succeeded());
}

} // namespace
