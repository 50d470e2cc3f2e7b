// The dispatcher with small managers of the test's own, and a provider
// module loaded through LoadLibraryW.
#include "host_test_util.h"

#include <agent/VynAgentTypes.h>
#include <host/VynDispatcher.h>

#include <gtest/gtest.h>
#include <platform/vyntext.h>

#include <functional>
#include <stdexcept>

namespace
{
// Runs requests through a CVynDispatcher and compares the HRESULT, instances, error record and
// out-parameters in the VynRequestResult. Two small managers stand behind the fixture: one always
// sends the same three VLANs, the other sends one instance and then throws. They push instances
// into the sink through Indicate, and the dispatcher filters, projects, collects or streams them.
// The fixture sets the schema first and then registers the managers, and the requests are made
// after that. The last two tests stand apart from the fixture: one exercises the class-to-manager
// map directly, the other loads a provider module from disk.
void Send(CWomContext* ctx, CComPtr<IWbemObjectSink>& sink, const wchar_t* name, std::uint32_t number,
          const wchar_t* vlanName)
{
    CWomClassObject cls(ctx), inst(ctx);
    CComBSTR c(L"Ruva_VLAN");
    cls.CreateClass(c);
    cls.SpawnInstanceFromClass(inst);
    // These three keys are constant, so instances differ by Name alone and the relative path a
    // test expects can be spelled out in full.
    inst.SetProperty(L"SystemCreationClassName", L"Win32_ComputerSystem");
    inst.SetProperty(L"SystemName", L"HOST");
    inst.SetProperty(L"CreationClassName", L"Ruva_VLAN");
    inst.SetProperty(L"Name", name);
    inst.SetPropertyUint32(L"VLANNumber", number);
    inst.SetProperty(L"VLANName", vlanName);
    inst.Indicate(sink);
}

// Answers every query with its whole set; fails on cue by the key it is given.
class VlanMgr : public CWomClassManagerRoot
{
public:
    const wchar_t* GetClassName() override { return L"Ruva_VLAN"; }
    HRESULT CreateInstanceEnumAsync(CWomContext* ctx, CComPtr<IWbemObjectSink> sink) override
    {
        // The rows are picked for the query tests: Blue and blue-2 differ in case but share a
        // prefix, and 10, 20, 30 let a number condition cut off the first. Changing a value or the
        // order here changes the expected lists below.
        Send(ctx, sink, L"v1", 10, L"Blue");
        Send(ctx, sink, L"v2", 20, L"Green");
        Send(ctx, sink, L"v3", 30, L"blue-2");
        return S_OK;
    }
    HRESULT ExecQueryAsync(CWomWQLParser*, CWomContext* ctx, CComPtr<IWbemObjectSink> sink) override
    {
        // The parser is ignored on purpose of the test: the whole set goes out whatever the WHERE
        // clause says, so a correct result proves that the dispatcher did the filtering itself.
        return CreateInstanceEnumAsync(ctx, sink);
    }
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* ctx,
                           CComPtr<IWbemObjectSink> sink) override
    {
        // The key must be there: the helper answers null for a path of another class or without a
        // text Name, and a wstring can't be built from null. Requests that reach this method
        // therefore name a Ruva_VLAN with a quoted Name.
        std::wstring key = CRuva_EthernetAdapterMgrHelper::GetVlanObjectIdFromPath(path);
        // Sent before the key is looked at, so a key that throws fails with one instance already
        // delivered. That is what lets the exception test check that earlier results are kept.
        Send(ctx, sink, key.c_str(), 1, L"first");
        CComBSTR text(L"VynVlanAgent::GetVlanInfo");
        std::vector<CComBSTR> args{CComBSTR(L"arg1")};
        // Built from a CResult, whose second number, 22, comes back as the agent's system code. No
        // HRESULT is given here, so the request's own result has to be derived from the first
        // number.
        if (key == L"boom-a")
            throw CWomProviderException(ctx, CResult{0x8FFF0001u, 22u}, text, "Src\\Ruva_VLANMgr", 101);
        if (key == L"boom-nf")
            throw CWomProviderException(ctx, CResult{0x8FFF1001u, 0u}, text, "Src\\Ruva_VLANMgr", 104);
        // This form carries the code and the request's HRESULT separately, plus a detail text and
        // an argument list that must both arrive in the error record.
        if (key == L"boom-b")
            throw CWomProviderException(ctx, 0x8004090F, text, WBEM_E_NOT_FOUND, "Src\\Ruva_VLANMgr", 102,
                                        CVynString(L"detail"), args);
        // The cast gives the null pointer a type, which selects the constructor that takes
        // extended info.
        if (key == L"boom-c")
            throw CWomProviderException(ctx, 0x80040908, text, WBEM_E_TYPE_MISMATCH, "Src\\Ruva_VLANMgr", 103,
                                        static_cast<IVynEalExtendedInfo*>(nullptr));
        // Not a CWomProviderException, so it takes the dispatcher's path for ordinary C++
        // exceptions.
        if (key == L"boom-std")
            throw std::runtime_error("plain failure");
        return S_OK;
    }
    HRESULT DeleteInstanceAsync(CVynWmiAutoParsedObjectPath*, CWomContext* ctx,
                                CComPtr<IWbemObjectSink> sink) override
    {
        // The status travels through the sink while the method itself returns S_OK. The two must
        // stay apart: the test expects a successful request that also has a status of 0x8FFF1050.
        ctx->SetStatus(sink, WBEM_STATUS_COMPLETE, static_cast<HRESULT>(0x8FFF1050u), nullptr);
        return S_OK;
    }
    HRESULT UpdateInstanceAsync(CWomClassObject* inst, CWomContext* ctx, CComBSTR& path,
                                CComPtr<IWbemObjectSink>) override
    {
        CComBSTR name;
        bool isNull = true;
        // The path is made from VLANName, not from the Name key, so the test can tell that the
        // property it set on the instance reached the manager and that the path written here
        // reached the caller.
        inst->GetProperty(L"VLANName", name, &isNull);
        // The key mode comes from the caller's context: with short keys the path holds Name alone.
        return CRuva_EthernetAdapterMgrHelper::MakePathFromVlanObjectId(ctx->IsUsingMicrosoftShortKeys(),
                                                                        name, path);
    }
    HRESULT ExecMethodAsync(CVynWmiAutoParsedObjectPath*, wchar_t* method, CWomContext*, CWomClassObject* in,
                            CWomClassObject* out, CComPtr<IWbemObjectSink>) override
    {
        if (std::wstring(method) == L"ValidateUpdate")
        {
            // The number is echoed back as the message id. With VLANNumber 4095 going in, a
            // MessageId of 4095 coming out shows that the input was passed on and that an array of
            // embedded objects survives the way back.
            long long number = 0;
            bool isNull = true;
            in->GetPropertySint64(L"VLANNumber", &number, &isNull);
            WarningMessageObj w;
            w.messageType = VYN_MESSAGE_WARNING;
            w.messageId = static_cast<std::uint32_t>(number);
            return out->SetProperty(L"WarningMessages", std::vector<WarningMessageObj>{w});
        }
        // 87 is positive, so a plain FAILED test would take it for success. It is the Win32 code
        // for an invalid parameter, and the request is expected to end as E_INVALIDARG.
        if (std::wstring(method) == L"NoKey")
            return 87;
        return WBEM_E_METHOD_NOT_IMPLEMENTED;
    }
};

// Enumerates one instance, then fails.
class ServiceMgr : public CWomClassManagerRoot
{
public:
    const wchar_t* GetClassName() override { return L"Ruva_802dot1QVLANService"; }
    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath*, CWomContext*, CComPtr<IWbemObjectSink>) override
    {
        return S_OK; // indicates nothing
    }
    // There is no ExecQueryAsync here, so a query for this class ends up in this method too and
    // meets the same exception.
    HRESULT CreateInstanceEnumAsync(CWomContext* ctx, CComPtr<IWbemObjectSink> sink) override
    {
        CWomClassObject cls(ctx), inst(ctx);
        CComBSTR c(GetClassName());
        cls.CreateClass(c);
        cls.SpawnInstanceFromClass(inst);
        inst.SetProperty(L"Name", L"eth0");
        // Indicated before the throw, so both an enumeration and a query must report one instance
        // together with the failure.
        inst.Indicate(sink);
        CComBSTR op(L"VynVlanAgent::EnumerateVlanSupportingParents");
        throw CWomProviderException(ctx, CResult{5u, 0u}, op, "Src\\Ruva_802dot1QVLANServiceMgr", 77);
    }
};

// gtest builds a new fixture object for each test, so managers registered and requests made in one
// test leave nothing in the dispatcher of the next.
class DispatcherTest : public ::testing::Test
{
protected:
    CVynDispatcher d;
    void SetUp() override
    {
        // The schema supplies the classes, properties and keys that requests are checked against.
        // Registration alone is not enough: a class must be known here before a manager can serve
        // it.
        d.SetSchema(vyn_test::ProjectSchema());
        d.RegisterManager(L"Ruva_VLAN", new VlanMgr);
        d.RegisterManager(L"Ruva_802dot1QVLANService", new ServiceMgr);
    }
    // Reduces a result to its Name values in arrival order, so comparisons cover both content and
    // order. A null Name becomes a visible marker instead of being read as a string. The class
    // must declare Name, because the value pointer is dereferenced unchecked.
    static std::vector<std::wstring> Names(const VynRequestResult& r)
    {
        std::vector<std::wstring> out;
        for (const auto& i : r.instances)
            out.push_back(i.GetValue(L"Name")->IsNull() ? L"<null>" : i.GetValue(L"Name")->AsString());
        return out;
    }
};
} // namespace

TEST_F(DispatcherTest, QueryFiltersASupersetAndProjects)
{
    struct Row
    {
        const wchar_t* query;
        std::vector<std::wstring> names;
    };
    // Traced over Blue 10, Green 20 and blue-2 30: LIKE 'blue%' ignores case and keeps v1 and v3;
    // the number condition keeps v2 and v3, and NOT 'green' then removes v2, again without regard
    // to case. Caption is never set, so IS NOT NULL keeps nothing, which is still S_OK and not an
    // error.
    const Row rows[] = {
        {L"SELECT * FROM Ruva_VLAN", {L"v1", L"v2", L"v3"}},
        {L"SELECT * FROM ruva_vlan WHERE VLANName LIKE 'blue%'", {L"v1", L"v3"}},
        {L"SELECT * FROM Ruva_VLAN WHERE VLANNumber > 10 AND NOT VLANName = 'green'", {L"v3"}},
        {L"SELECT * FROM Ruva_VLAN WHERE Caption IS NOT NULL", {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(vyn_test::U8(row.query));
        VynRequestResult r = d.ExecQuery(row.query);
        ASSERT_EQ(r.hr, S_OK) << vyn_test::U8(r.errorText);
        EXPECT_EQ(Names(r), row.names);
    }

    // The condition uses a property that is not selected. It has to be evaluated on the full
    // instance and the projection applied afterwards, or VLANNumber would already be null and
    // nothing would match.
    VynRequestResult r = d.ExecQuery(L"SELECT VLANName FROM Ruva_VLAN WHERE VLANNumber = 20");
    ASSERT_EQ(r.instances.size(), 1u);
    const CWomClassObject& only = r.instances[0];
    EXPECT_EQ(only.GetValue(L"VLANName")->AsString(), L"Green");
    EXPECT_EQ(only.GetValue(L"Name")->AsString(), L"v2"); // keys stay
    EXPECT_TRUE(only.GetValue(L"VLANNumber")->IsNull());  // the rest goes
    // Keys appear in alphabetical order, not in the order Send set them. This works after
    // projection only because the keys are exempt from it.
    EXPECT_EQ(VynGetRelPath(only), L"Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"v2\","
                                   L"SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"HOST\"");
}

TEST_F(DispatcherTest, StreamingHandsOutEachInstanceAndStopsWhenAsked)
{
    struct Row
    {
        const char* name;
        // Takes the dispatcher and the callback as arguments, so one loop can drive enumerations
        // and queries alike.
        std::function<VynRequestResult(CVynDispatcher&, const VynInstanceCallback&)> request;
        std::size_t stopAfter; // the callback answers false at this instance (0: never)
        HRESULT hr;
        std::vector<std::wstring> names;
    };
    auto enumerate = [](CVynDispatcher& d, const VynInstanceCallback& f)
    { return d.EnumerateInstances(L"Ruva_VLAN", f); };
    auto query = [](CVynDispatcher& d, const VynInstanceCallback& f)
    { return d.ExecQuery(L"SELECT VLANName FROM Ruva_VLAN WHERE VLANNumber > 10", f); };
    // The stop count covers instances handed out, not those the manager sent. In the last row v1
    // has number 10 and is filtered out first, so the callback sees v2 as its first instance and
    // stops there. Stopping turns the result into WBEM_E_CALL_CANCELLED even though the instances
    // seen so far were good.
    const Row rows[] = {
        {"enumeration, all", enumerate, 0, S_OK, {L"v1", L"v2", L"v3"}},
        {"enumeration, stopped at the second", enumerate, 2, WBEM_E_CALL_CANCELLED, {L"v1", L"v2"}},
        {"query, filtered as it streams", query, 0, S_OK, {L"v2", L"v3"}},
        {"query, stopped at the first kept", query, 1, WBEM_E_CALL_CANCELLED, {L"v2"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VynRequestResult seen;
        VynRequestResult r = row.request(d,
                                         [&](CWomClassObject&& o)
                                         {
                                             seen.instances.push_back(std::move(o));
                                             // Compared after the push, so the size is at least 1
                                             // and a stopAfter of 0 never matches. With 2, the
                                             // second instance is stored and then false is
                                             // returned, which keeps v3 from arriving.
                                             return seen.instances.size() != row.stopAfter;
                                         });
        EXPECT_EQ(r.hr, row.hr) << vyn_test::U8(r.errorText);
        // Streamed instances go to the callback alone and are not collected in the result as well.
        EXPECT_TRUE(r.instances.empty());
        EXPECT_EQ(Names(seen), row.names);
    }
    // The projection applies to streamed instances too.
    VynRequestResult seen;
    d.ExecQuery(L"SELECT VLANName FROM Ruva_VLAN WHERE VLANNumber = 20",
                [&](CWomClassObject&& o)
                {
                    seen.instances.push_back(std::move(o));
                    return true;
                });
    ASSERT_EQ(seen.instances.size(), 1u);
    EXPECT_TRUE(seen.instances[0].GetValue(L"VLANNumber")->IsNull());
}

TEST_F(DispatcherTest, BadRequestsFailBeforeAnyManager)
{
    struct Row
    {
        const char* what;
        std::function<VynRequestResult(CVynDispatcher&)> call;
        HRESULT hr;
        const wchar_t* text;
    };
    // The positions count from zero. The query ends right after WHERE, at 29, where a condition
    // was due; in the path, 15 is the opening quote that is never closed. Ruva_VLANFor is known to
    // the schema but has no manager, hence a different code from an unknown class.
    const Row rows[] = {
        {"unknown class", [](auto& d) { return d.EnumerateInstances(L"Ruva_Nothing"); }, WBEM_E_INVALID_CLASS,
         L"Ruva_Nothing"},
        {"unknown class in a query", [](auto& d) { return d.ExecQuery(L"SELECT * FROM Nothing"); },
         WBEM_E_INVALID_CLASS, L"Nothing"},
        {"unknown class in a path", [](auto& d) { return d.GetObject(L"Nothing.Name=\"x\""); },
         WBEM_E_INVALID_CLASS, L"Nothing"},
        {"nobody serves it", [](auto& d) { return d.EnumerateInstances(L"Ruva_VLANFor"); },
         WBEM_E_PROVIDER_NOT_FOUND, L"Ruva_VLANFor"},
        {"malformed query", [](auto& d) { return d.ExecQuery(L"SELECT * FROM Ruva_VLAN WHERE"); },
         WBEM_E_INVALID_QUERY, L"position 29"},
        {"unknown property in a query", [](auto& d) { return d.ExecQuery(L"SELECT Colour FROM Ruva_VLAN"); },
         WBEM_E_INVALID_QUERY, L"Colour"},
        {"unknown property in a condition",
         [](auto& d) { return d.ExecQuery(L"SELECT * FROM Ruva_VLAN WHERE Colour = 1"); },
         WBEM_E_INVALID_QUERY, L"Colour"},
        {"malformed path", [](auto& d) { return d.DeleteInstance(L"Ruva_VLAN.Name=\"x"); },
         WBEM_E_INVALID_OBJECT_PATH, L"position 15"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        VynRequestResult r = row.call(d);
        EXPECT_EQ(r.hr, row.hr);
        EXPECT_NE(r.errorText.find(row.text), std::wstring::npos) << vyn_test::U8(r.errorText);
        // VlanMgr indicates instances for enumerations and queries before it returns, so an empty
        // list fits a request that was turned away early.
        EXPECT_TRUE(r.instances.empty());
    }
}

TEST_F(DispatcherTest, ProviderExceptionsBecomeTheRequestsError)
{
    struct Row
    {
        const wchar_t* key;
        HRESULT hr;
        std::uint32_t code;
        int line;
        bool hasSysCode;
    };
    // The HRESULT and the code are separate columns because they may differ: the first is the
    // request's outcome, the second the number the provider gave. The system code is present for
    // the two keys thrown with a CResult, even for boom-nf where it is 0, so presence does not
    // mean non-zero.
    const Row rows[] = {
        {L"boom-a", WBEM_E_FAILED, 0x8FFF0001u, 101, true},
        {L"boom-b", WBEM_E_NOT_FOUND, 0x8004090Fu, 102, false},
        {L"boom-c", WBEM_E_TYPE_MISMATCH, 0x80040908u, 103, false},
        // The agent's "VLAN not found" is a not-found; the code stays the agent's.
        {L"boom-nf", WBEM_E_NOT_FOUND, 0x8FFF1001u, 104, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(vyn_test::U8(row.key));
        // The key goes between the quotes unescaped, which holds only while the keys in the table
        // contain no quote or backslash.
        VynRequestResult r = d.GetObject((std::wstring(L"Ruva_VLAN.Name=\"") + row.key + L"\"").c_str());
        EXPECT_EQ(r.hr, row.hr);
        ASSERT_TRUE(r.error.present);
        EXPECT_EQ(r.error.description, L"VynVlanAgent::GetVlanInfo");
        EXPECT_EQ(r.error.statusCode, row.code);
        EXPECT_EQ(r.error.operation, L"GetObject");
        EXPECT_EQ(r.error.file, "Src\\Ruva_VLANMgr");
        EXPECT_EQ(r.error.line, row.line);
        EXPECT_EQ(r.error.agentSysCode.has_value(), row.hasSysCode);
        EXPECT_EQ(r.instances.size(), 1u); // indicated before the throw, kept
    }
    VynRequestResult b = d.GetObject(L"Ruva_VLAN.Name=\"boom-b\"");
    EXPECT_EQ(b.error.detail, L"detail");
    EXPECT_EQ(b.error.arguments, std::vector<std::wstring>{L"arg1"});
    EXPECT_EQ(*d.GetObject(L"Ruva_VLAN.Name=\"boom-a\"").error.agentSysCode, 22u);

    // An ordinary exception has no code of its own, so the request gets WBEM_E_PROVIDER_FAILURE,
    // and the what() text is kept in the error text.
    VynRequestResult plain = d.GetObject(L"Ruva_VLAN.Name=\"boom-std\"");
    EXPECT_EQ(plain.hr, WBEM_E_PROVIDER_FAILURE);
    EXPECT_NE(plain.errorText.find(L"plain failure"), std::wstring::npos);

    VynRequestResult e = d.EnumerateInstances(L"Ruva_802dot1QVLANService");
    EXPECT_EQ(e.hr, WBEM_E_FAILED);
    EXPECT_EQ(e.error.statusCode, 5u);
    EXPECT_EQ(e.error.operation, L"EnumerateInstances");
    EXPECT_EQ(Names(e), std::vector<std::wstring>{L"eth0"});

    // Success without an instance is not found.
    EXPECT_EQ(d.GetObject(L"Ruva_802dot1QVLANService.Name=\"x\"").hr, WBEM_E_NOT_FOUND);
}

TEST_F(DispatcherTest, MethodsUpdatesDeletesAndDefaultSlots)
{
    CWomClassObject in(nullptr);
    // The true asks for the input side of the method's parameters. The object starts without a
    // context and is filled by this call, so it must succeed before a property can be set.
    ASSERT_EQ(d.SpawnMethodParameters(L"Ruva_VLAN", L"ValidateUpdate", true, in), S_OK);
    ASSERT_EQ(VynSetPropertyFromText(in, L"VLANNumber", L"4095"), S_OK);
    std::wstring why;
    // A text that is no number is refused and named in the message. The 4095 set just before must
    // survive the failed attempt, since the method call below still relies on it.
    EXPECT_EQ(VynSetPropertyFromText(in, L"VLANNumber", L"many", &why), WBEM_E_TYPE_MISMATCH);
    EXPECT_NE(why.find(L"many"), std::wstring::npos);
    VynRequestResult m = d.ExecMethod(L"Ruva_VLAN.Name=\"v1\"", L"ValidateUpdate", &in);
    ASSERT_EQ(m.hr, S_OK) << vyn_test::U8(m.errorText);
    ASSERT_TRUE(m.outParameters.has_value());
    const CVynWmiValue* w = m.outParameters->GetValue(L"WarningMessages");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->AsArray().size(), 1u);
    // The array element is a value that wraps an object, so it is unpacked before MessageId can be
    // read from it.
    EXPECT_EQ(VynObjectFromValue(w->AsArray()[0]).GetValue(L"MessageId")->AsUInt(), 4095u);

    // A Win32 code returned where an HRESULT belongs is a failure.
    EXPECT_EQ(d.ExecMethod(L"Ruva_VLAN.Name=\"v1\"", L"NoKey", nullptr).hr, E_INVALIDARG);
    // A null input is fine for these two calls because VlanMgr reads it for ValidateUpdate only.
    // This code is the manager's own answer to an unknown method name.
    EXPECT_EQ(d.ExecMethod(L"Ruva_VLAN.Name=\"v1\"", L"Unheard", nullptr).hr, WBEM_E_METHOD_NOT_IMPLEMENTED);

    VynRequestResult del = d.DeleteInstance(L"Ruva_VLAN.Name=\"v1\"");
    EXPECT_EQ(del.hr, S_OK);
    EXPECT_TRUE(del.statusSet);
    EXPECT_EQ(static_cast<std::uint32_t>(del.status), 0x8FFF1050u);

    CWomClassObject inst(nullptr);
    ASSERT_EQ(d.SpawnInstance(L"Ruva_VLAN", inst), S_OK);
    inst.SetProperty(L"VLANName", L"renamed");
    // Short keys are requested for this call through its context, which is why the expected path
    // lacks the creation class and system keys.
    CWomContext shortKeys;
    shortKeys.SetShortKeys(true);
    VynRequestResult up = d.UpdateInstance(inst, shortKeys);
    EXPECT_EQ(up.hr, S_OK);
    EXPECT_EQ(std::wstring(up.path), L"Ruva_VLAN.Name=\"renamed\"");

    // Slots the managers leave to the host.
    EXPECT_EQ(d.CreateInstance(inst).hr, WBEM_E_PROVIDER_NOT_CAPABLE);
    EXPECT_EQ(d.DeleteInstance(L"Ruva_802dot1QVLANService.Name=\"eth0\"").hr, WBEM_E_PROVIDER_NOT_CAPABLE);
    EXPECT_EQ(d.ExecMethod(L"Ruva_802dot1QVLANService.Name=\"eth0\"", L"CreateVLAN", nullptr).hr,
              WBEM_E_PROVIDER_NOT_CAPABLE);
    // A manager without a query of its own is queried through its enumeration.
    VynRequestResult q = d.ExecQuery(L"SELECT * FROM Ruva_802dot1QVLANService");
    // The enumeration's exception and its one instance both come through the query, unlike a class
    // without a manager, which would give no instance at all.
    EXPECT_EQ(q.hr, WBEM_E_FAILED);
    EXPECT_EQ(q.instances.size(), 1u);
}

TEST(ImplementorMapTest, CaseInsensitiveLookupInInsertionOrder)
{
    ImplementorMap map;
    // Kept so the lookup can be checked by address: it must give back this object, not the later
    // one whose class name differs only in case.
    auto* first = new VlanMgr;
    map.Insert(CComBSTR(L"Ruva_VLAN"), first);
    map.Insert(CComBSTR(L"RUVA_VLAN"), new VlanMgr); // a second one for the class is dropped
    map.Insert(CComBSTR(L"Ruva_802dot1QVLANService"), new ServiceMgr);
    EXPECT_EQ(map.Find(L"ruva_vlan"), first);
    EXPECT_EQ(map.Find(L"Nope"), nullptr);
    // The spelling of the first insertion stays, and the dropped duplicate adds no entry.
    EXPECT_EQ(map.ClassNames(), (std::vector<std::wstring>{L"Ruva_VLAN", L"Ruva_802dot1QVLANService"}));
}

TEST(DispatcherModule, LoadsAProviderThroughItsEntryPoint)
{
    CVynDispatcher d;
    d.SetSchema(vyn_test::ProjectSchema());
    // Fatal on failure, because the requests below have no manager to go to unless the module has
    // loaded.
    ASSERT_EQ(d.LoadProvider(VynFromUtf8(VYN_TEST_PROVIDER_PATH)), S_OK) << vyn_test::U8(d.GetLastError());
    EXPECT_EQ(d.GetImplementors().ClassNames(), std::vector<std::wstring>{L"Ruva_802dot1QVLANService"});

    CWomContext shortKeys;
    shortKeys.SetShortKeys(true);
    VynRequestResult e = d.EnumerateInstances(L"RUVA_802DOT1QVLANSERVICE", shortKeys);
    ASSERT_EQ(e.hr, S_OK);
    ASSERT_EQ(e.instances.size(), 2u);
    CComBSTR path;
    // The 0 asks for full keys. The path is used to fetch the instance and then compared with the
    // one computed from it, so the helper and VynGetRelPath must agree on key order and quoting.
    CRuva_EthernetAdapterMgrHelper::MakeVlanServicePathFromParentObjectId(0, L"team1", path);
    VynRequestResult g = d.GetObject(path);
    ASSERT_EQ(g.hr, S_OK) << vyn_test::U8(g.errorText);
    EXPECT_EQ(VynGetRelPath(g.instances.at(0)), std::wstring(path));

    VynRequestResult missing = d.GetObject(L"Ruva_802dot1QVLANService.Name=\"eth9\"");
    // The outcome and the provider's code differ here as well, and the description carries the
    // path that was asked for. The provider name identifies the module the error came from.
    EXPECT_EQ(missing.hr, WBEM_E_NOT_FOUND);
    EXPECT_EQ(missing.error.statusCode, 0x8004090Fu);
    EXPECT_EQ(missing.error.description, L"Ruva_802dot1QVLANService.Name=\"eth9\"");
    EXPECT_EQ(missing.error.providerName, L"vyn_host_test_provider");

    // A separate dispatcher, so the failed loads can't be confused with the module already loaded
    // above.
    CVynDispatcher other;
    EXPECT_EQ(other.LoadProvider(L"/nonexistent/libNothing.so"), WBEM_E_PROVIDER_LOAD_FAILURE);
    EXPECT_NE(other.GetLastError().find(L"libNothing"), std::wstring::npos);
    // The same module loaded well before, so the variable is what makes this load fail. It is
    // removed right after, and the check between is an EXPECT: an ASSERT would leave the test
    // early and keep the variable set for the rest of the process.
    setenv("VYN_TEST_PROVIDER_FAIL", "1", 1);
    EXPECT_EQ(other.LoadProvider(VynFromUtf8(VYN_TEST_PROVIDER_PATH)), WBEM_E_PROVIDER_LOAD_FAILURE);
    unsetenv("VYN_TEST_PROVIDER_FAIL");
}
