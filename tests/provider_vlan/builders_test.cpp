// The small functions that turn agent records into property values.
#include "VlanInstanceBuilders.h"

#include <gtest/gtest.h>

namespace
{
using namespace vlanprov;

// Both tests call the builder functions directly with plain values, so neither a provider nor an
// agent is needed. The first covers cutting a prefix out of a name, the second the two ways to an
// adapter class: from a parent's type number and from the text of an object path.
TEST(VlanBuilders, TeamPrefixRemovesTheFirstOccurrenceOnly)
{
    struct Row
    {
        const wchar_t* name;
        const wchar_t* prefix;
        const wchar_t* expected;
    };
    // The prefix is cut out wherever it first occurs: "A TEAM : B TEAM : C" loses the part after
    // "A " and keeps the second one. An empty or null prefix changes nothing.
    const Row rows[] = {
        {L"TEAM : Uplink", L"TEAM : ", L"Uplink"},
        {L"Uplink", L"TEAM : ", L"Uplink"},
        {L"A TEAM : B TEAM : C", L"TEAM : ", L"A B TEAM : C"},
        {L"TEAM : Uplink", L"", L"TEAM : Uplink"},
        {L"TEAM : Uplink", nullptr, L"TEAM : Uplink"},
        {L"", L"TEAM : ", L""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
        EXPECT_EQ(static_cast<const std::wstring&>(RemoveTeamPrefix(CVynString(row.name), row.prefix)),
                  row.expected);
    }
}

TEST(VlanBuilders, AdapterClassFromParentTypeAndFromPathText)
{
    EXPECT_EQ(MapParentType(0), EthernetPhysical);
    EXPECT_EQ(MapParentType(1), EthernetLogical);
    // Only 0 and 1 have a class of their own; any other number tested falls back to the general
    // one.
    EXPECT_EQ(MapParentType(2), EthernetOther);
    EXPECT_EQ(MapParentType(7), EthernetOther);
    EXPECT_EQ(MapParentType(0xFFFFFFFFu), EthernetOther);

    struct Row
    {
        const wchar_t* path;
        EthernetInstanceType type;
    };
    const Row rows[] = {
        {L"Ruva_PhysicalEthernetAdapter.DeviceID=\"1\"", EthernetPhysical},
        {L"Ruva_LogicalEthernetAdapter.DeviceID=\"1\"", EthernetLogical},
        {L"Ruva_EthernetAdapter.DeviceID=\"1\"", EthernetOther},
        // A substring anywhere, key values included; the physical name wins.
        {L"Ruva_LogicalEthernetAdapter.DeviceID=\"Ruva_PhysicalEthernetAdapter\"", EthernetPhysical},
        {L"Ruva_EthernetAdapter.DeviceID=\"Ruva_LogicalEthernetAdapter\"", EthernetLogical},
        // The search is case-sensitive.
        {L"ruva_physicalethernetadapter.DeviceID=\"1\"", EthernetOther},
        {L"", EthernetOther},
        {nullptr, EthernetOther},
    };
    for (const Row& row : rows)
    {
        // A std::wstring must not be built from null, so the trace uses a substitute text. The
        // function itself still gets the null.
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.path ? row.path : L"(null)")));
        EXPECT_EQ(InstanceTypeFromPathText(row.path), row.type);
    }
}

} // namespace
