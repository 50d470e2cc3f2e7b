#pragma once
// The inventory the setting tests run on, through the dispatcher on the
// provider module and the scripted agent.
#include "ProviderHarness.h"

#include <host/Vyn2InstUtility.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace settingstest
{

using vyntest::FakeProvider;
using vyntest::FakeVlanAgent;

inline const std::wstring kVlanA = L"eth0/vlan10";
inline const std::wstring kVlanB = L"eth0/vlan20";

// Class.Caption="..",ParentId="..",ParentType="Vlan".
inline std::wstring SettingPath(const std::wstring& className, const std::wstring& vlanKey,
                                const std::wstring& caption)
{
    return className + L".Caption=" + VynQuotePathValue(caption.c_str()) + L",ParentId=" +
           VynQuotePathValue(vlanKey.c_str()) + L",ParentType=\"Vlan\"";
}

inline bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The number of elements of an array property (of any type); 0 when null.
inline size_t ArraySize(const CWomClassObject& object, const wchar_t* name)
{
    for (const VynPropertyView& p : VynGetProperties(object))
    {
        if (p.def->name == name && !p.IsNull())
            return p.value->AsArray().size();
    }
    return 0;
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { Reset(); }

    // Back to how a test starts, for a table whose rows each need that: VLAN
    // A has one setting of each kind, VLAN B two, VLAN C (another parent)
    // none, and no agent call is recorded.
    void Reset()
    {
        FakeVlanAgent& a = Agent();
        a.Reset();
        a.AddParent(L"eth0", L"Ethernet 0");
        a.AddParent(L"eth1", L"Ethernet 1");
        a.AddVlan(kVlanA, L"eth0", 10, L"Ten");
        a.AddVlan(kVlanB, L"eth0", 20, L"Twenty");
        a.AddVlan(L"eth1/vlan30", L"eth1", 30, L"Thirty");
        a.AddSetting(kVlanA, vyntest::MakeEnumSetting(L"Speed", 1, {0, 1, 2}, {L"Auto", L"Fast", L"Slow"}));
        a.AddSetting(kVlanA, vyntest::MakeStringSetting(L"Alias", L"front"));
        a.AddSetting(kVlanA, vyntest::MakeIntSetting(L"Buffers", 4, 1, 64));
        a.AddSetting(kVlanA,
                     vyntest::MakeMultiSelSetting(L"Offloads", 3, {1, 2, 3}, {L"Rx", L"Tx", L"Both"}));
        a.AddSetting(kVlanA, vyntest::MakeSliderSetting(L"Moderation", 2, {1, 2, 3}));
        a.AddSetting(kVlanA, vyntest::MakeMultiStringSetting(L"Filters", {L"A", L"B"}));
        a.AddSetting(kVlanB, vyntest::MakeIntSetting(L"Buffers", 8, 1, 64));
        a.AddSetting(kVlanB, vyntest::MakeEnumSetting(L"PerformanceProfile", 2, {2, 3, 6},
                                                      {L"StandardServer", L"WebServer", L"LowLatency"}));
        a.ClearCalls();
    }

    static FakeVlanAgent& Agent() { return FakeProvider::Get().Agent(); }
    static CVynDispatcher& Host() { return FakeProvider::Get().Dispatcher(); }
    static vyntest::TraceLog& Trace() { return FakeProvider::Get().Trace(); }

    // The instance a client gets, to change and put back.
    static CWomClassObject Get(const std::wstring& className, const std::wstring& vlanKey,
                               const std::wstring& caption)
    {
        VynRequestResult r = Host().GetObject(SettingPath(className, vlanKey, caption).c_str());
        EXPECT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        if (r.instances.size() != 1)
            throw std::runtime_error("no instance");
        return r.instances.front();
    }
};

} // namespace settingstest
