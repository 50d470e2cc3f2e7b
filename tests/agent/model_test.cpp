// The inventory's lookups after adds, renames, renumbers and removals, on
// inventories small enough to be searched through and large enough to be
// indexed: both answer the same.
#include <VlanModel.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

using namespace vlancore;

namespace
{

std::wstring Key(int i)
{
    return L"{k" + std::to_wstring(i) + L"}";
}

// `count` VLANs spread over two parents: VLAN i is number i + 1 on parent i % 2, named "vlan<i>".
Inventory Make(int count)
{
    Inventory inv;
    inv.AddParent({L"p0", L"Parent 0", kParentPhysical, true, true});
    inv.AddParent({L"p1", L"Parent 1", kParentPhysical, true, true});
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(inv.AddVlan({Key(i),
                                 i % 2 ? L"p1" : L"p0",
                                 static_cast<std::uint32_t>(i + 1),
                                 L"vlan" + std::to_wstring(i),
                                 true,
                                 {}}));
    return inv;
}

// Every lookup finds the VLANs of `inv` where they are, and VlansOf lists them in order.
void ExpectConsistent(const Inventory& inv)
{
    for (const wchar_t* parent : {L"p0", L"p1"})
    {
        size_t previous = 0;
        bool first = true;
        for (size_t i : inv.VlansOf(parent))
        {
            ASSERT_LT(i, inv.Vlans().size());
            EXPECT_EQ(inv.Vlans()[i].parentId, parent);
            EXPECT_TRUE(first || i > previous) << "in creation order";
            previous = i;
            first = false;
        }
    }
    size_t listed = inv.VlansOf(L"p0").size() + inv.VlansOf(L"p1").size();
    EXPECT_EQ(listed, inv.Vlans().size());
    for (const Vlan& v : inv.Vlans())
    {
        SCOPED_TRACE(v.key);
        EXPECT_EQ(inv.FindVlan(v.key), &v);
        EXPECT_EQ(inv.FindByNumber(v.parentId, v.number), &v);
        std::wstring upper = v.name;
        for (wchar_t& c : upper)
            c = static_cast<wchar_t>(std::towupper(c));
        EXPECT_EQ(inv.FindByName(v.parentId, upper), &v) << "any letter case";
    }
}

} // namespace

TEST(InventoryModel, LookupsHoldThroughChangesSmallAndIndexed)
{
    for (int count :
         {3, static_cast<int>(Inventory::kIndexedFrom) - 1, static_cast<int>(Inventory::kIndexedFrom), 40})
    {
        SCOPED_TRACE("VLANs: " + std::to_string(count));
        Inventory inv = Make(count);
        ExpectConsistent(inv);
        EXPECT_EQ(inv.FindVlan(L"{none}"), nullptr);
        EXPECT_EQ(inv.FindParent(L"p9"), nullptr);
        EXPECT_FALSE(inv.AddVlan({Key(0), L"p0", 4000, L"again", true, {}})) << "a key once";
        EXPECT_FALSE(inv.AddVlan({L"{new}", L"p9", 4000, L"orphan", true, {}})) << "no such parent";
        EXPECT_FALSE(inv.AddParent({L"p1", L"Again", kParentPhysical, true, true}));

        inv.ClearModified();
        ASSERT_TRUE(inv.SetNumber(Key(1), 4001));
        ASSERT_TRUE(inv.SetName(Key(1), L"Renamed"));
        EXPECT_TRUE(inv.Modified());
        EXPECT_EQ(inv.FindByNumber(L"p1", 2), nullptr) << "the old number is free";
        EXPECT_EQ(inv.FindByName(L"p1", L"vlan1"), nullptr) << "the old name is free";
        ExpectConsistent(inv);

        // The first, one in the middle and the last go; the rest keep their order.
        for (int gone : {0, count / 2, count - 1})
        {
            EXPECT_TRUE(inv.RemoveVlan(Key(gone)));
            EXPECT_FALSE(inv.RemoveVlan(Key(gone)));
            EXPECT_EQ(inv.FindVlan(Key(gone)), nullptr);
            ExpectConsistent(inv);
        }
        std::wstring previous;
        for (const Vlan& v : inv.Vlans())
        {
            EXPECT_LT(std::stoi(previous.empty() ? L"-1" : previous.substr(2)), std::stoi(v.key.substr(2)));
            previous = v.key;
        }
        EXPECT_EQ(inv.Vlans().size(), static_cast<size_t>(count - 3));
        // What a removal gave up can be taken again.
        EXPECT_TRUE(inv.AddVlan({Key(0), L"p0", 1, L"vlan0", true, {}}));
        ExpectConsistent(inv);
    }
}
