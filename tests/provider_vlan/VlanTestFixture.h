#pragma once
// The fixture of the VLAN-side manager tests: the provider loaded on the
// scripted agent, a small inventory, trace lines since the test began, and
// checks of the exceptions the managers throw.
#include "ProviderHarness.h"

#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vyntest
{

// The sources the VLAN-side managers' exceptions name.
inline constexpr char kVlanSource[] = "Src\\Ruva_VLANMgr";
inline constexpr char kServiceSource[] = "Src\\Ruva_802dot1QVLANServiceMgr";
inline constexpr char kImplSource[] = "Src\\Ruva_Device802dot1QVLANServiceImplementationMgr";
inline constexpr char kForSource[] = "Src\\Ruva_VLANForMgr";

class VlanFixture : public ::testing::Test
{
protected:
    void SetUp() override { Reset(); }

    // Back to how a test starts: an empty scripted agent, the trace read
    // from here on. A table whose rows each need that calls it per row.
    void Reset()
    {
        m_provider = &FakeProvider::Get();
        agent().Reset();
        m_mark = m_provider->Trace().Mark();
    }

    FakeVlanAgent& agent() { return m_provider->Agent(); }
    CVynDispatcher& host() { return m_provider->Dispatcher(); }

    std::vector<std::wstring> Trace() const { return m_provider->Trace().MessagesSince(m_mark); }
    size_t CountTraced(const std::wstring& line) const
    {
        const auto lines = Trace();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    bool Traced(const std::wstring& line) const { return CountTraced(line) > 0; }

    // Two physical adapters (eth2 cannot carry VLANs), one team, three VLANs.
    void Inventory()
    {
        agent().AddParent(L"eth0", L"Ethernet 0", 0);
        agent().AddParent(L"team1", L"TEAM : Uplink", 1);
        agent().AddParent(L"eth2", L"Ethernet 2", 0, false);
        agent().AddVlan(L"v10", L"eth0", 10, L"Ten");
        agent().AddVlan(L"v20", L"eth0", 20, L"Twenty");
        agent().AddVlan(L"v30", L"team1", 30, L"Thirty");
    }

    // The subjects of the agent's calls of one operation, in order.
    std::vector<std::wstring> Subjects(const std::string& op) const
    {
        std::vector<std::wstring> out;
        for (const FakeCall& c : m_provider->Agent().Calls())
            if (c.op == op)
                out.push_back(c.subject);
        return out;
    }

    static CWomContext Context(bool keysOnly = false, DWORD filter = VYN_WMI_FILTER_BASIC,
                               bool shortKeys = false, DWORD clientSetId = 0)
    {
        CWomContext context;
        context.SetKeysOnly(keysOnly);
        context.SetFilter(filter);
        context.SetShortKeys(shortKeys);
        context.SetClientSetId(clientSetId);
        return context;
    }

private:
    FakeProvider* m_provider = nullptr;
    size_t m_mark = 0;
};

// The exception names the manager's source. That the line is the manager's
// own call of the throw is checked against the call sites the provider
// records (throw_sites_test.cpp).
inline void ExpectThrowSite(const VynRequestResult& r, const std::string& source)
{
    EXPECT_EQ(r.error.file, source);
    EXPECT_GT(r.error.line, 0);
}

inline void ExpectNotFound(const VynRequestResult& r, const std::wstring& text, const std::string& source)
{
    ASSERT_TRUE(r.error.present) << VynToUtf8(r.errorText);
    EXPECT_EQ(r.hr, WBEM_E_NOT_FOUND);
    EXPECT_EQ(r.error.statusCode, 0x8004090Fu);
    EXPECT_EQ(r.error.description, text);
    ExpectThrowSite(r, source);
}

inline void ExpectAgentFailure(const VynRequestResult& r, const std::wstring& operation, std::uint32_t code,
                               const std::string& source)
{
    ASSERT_TRUE(r.error.present) << VynToUtf8(r.errorText);
    EXPECT_EQ(r.hr, WBEM_E_FAILED);
    EXPECT_EQ(r.error.statusCode, code);
    EXPECT_EQ(r.error.description, operation);
    ExpectThrowSite(r, source);
}

// The number of elements of an array property; -1 when it is null.
inline long ArrayLength(const CWomClassObject& object, const wchar_t* name)
{
    for (const VynPropertyView& p : VynGetProperties(object))
        if (p.def->name == name)
            return p.IsNull() ? -1 : static_cast<long>(p.value->AsArray().size());
    return -1;
}

} // namespace vyntest
