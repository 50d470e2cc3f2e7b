// What of the Linux backend needs no kernel: its table of settings (each
// row complete, its limits the agent's rules accept, its reader and writer
// the two halves of one field of the link, checked over a fake of the
// kernel's link), MAC texts and the parent kinds of the configuration.
#include "LinuxBackend.h"
#include "LinuxSettings.h"

#include <gtest/gtest.h>

#include <platform/vynmac.h>
#include <platform/vyntext.h>

#include <net/if.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

using namespace vlancore;
using vynlinux::Link;
using vynlinux::LinkChange;

namespace
{
std::string Name(const LinuxSettingRow& row)
{
    return VynToUtf8(row.def.name);
}

// What the kernel does with a change of a link, field by field.
Link Applied(Link link, const LinkChange& c)
{
    if (c.name)
        link.name = *c.name;
    if (c.mtu)
        link.mtu = *c.mtu;
    if (c.txqlen)
        link.txqlen = *c.txqlen;
    if (c.up)
        link.flags = *c.up ? (link.flags | IFF_UP) : (link.flags & ~unsigned{IFF_UP});
    if (c.alias)
        link.alias = *c.alias;
    if (c.mac && !c.mac->empty())
        link.mac = *c.mac;
    if (c.vlanFlags)
        link.vlanFlags = *c.vlanFlags & vynlinux::kKnownVlanFlags;
    if (c.ingress)
        link.ingress = *c.ingress;
    if (c.egress)
        link.egress = *c.egress;
    if (c.protocol)
        link.protocol = *c.protocol;
    return link;
}

struct Links
{
    Link parent;
    Link fresh; // as the kernel makes a vlan with nothing asked
    Link busy;  // every managed field away from the default
};

Links SampleLinks()
{
    Links l;
    l.parent.index = 2;
    l.parent.name = "eth0";
    l.parent.mtu = 9000;
    l.parent.mac = std::string("\x02\x00\x00\x00\x00\x01", 6);
    l.fresh.index = 7;
    l.fresh.name = "eth0.7";
    l.fresh.vlan = true;
    l.fresh.vlanId = 7;
    l.fresh.parent = l.parent.index;
    l.fresh.mtu = l.parent.mtu;
    l.fresh.txqlen = 1000;
    l.fresh.flags = IFF_UP;
    l.fresh.mac = l.parent.mac;
    l.fresh.protocol = vynlinux::kProto8021Q;
    l.fresh.vlanFlags = vynlinux::kFlagReorderHdr;
    l.busy = l.fresh;
    l.busy.mtu = 1400;
    l.busy.txqlen = 500;
    l.busy.flags = 0;
    l.busy.mac = std::string("\x02\xAA\x00\x00\x00\x10", 6);
    l.busy.alias = "office";
    l.busy.protocol = vynlinux::kProto8021AD;
    l.busy.vlanFlags = vynlinux::kFlagMvrp | vynlinux::kFlagGvrp | 0x80; // and one the backend does not know
    l.busy.ingress = {{1, 40}};                                          // to any packet priority
    l.busy.egress = {{2, 5}, {100, 6}};                                  // from any packet priority
    return l;
}

SettingDef OnParent(const LinuxSettingRow& row, const Link& parent)
{
    SettingDef def = row.def;
    if (row.limitByParent != nullptr)
        row.limitByParent(def, parent);
    return def;
}

bool HoldsKind(const SettingValue& v, SettingKind kind)
{
    switch (kind)
    {
    case SettingKind::String:
        return std::holds_alternative<std::wstring>(v);
    case SettingKind::MultiStr:
        return std::holds_alternative<std::vector<std::wstring>>(v);
    default:
        return std::holds_alternative<std::int32_t>(v);
    }
}
} // namespace

TEST(LinuxSettings, EveryRowIsCompleteAndNamedOnce)
{
    std::set<std::wstring> names, captions, keywords;
    std::set<std::uint64_t> details;
    const auto rows = LinuxSettingRows();
    ASSERT_EQ(LinuxSettingCatalogue().size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const LinuxSettingRow& row = rows[k];
        SCOPED_TRACE(Name(row));
        EXPECT_NE(row.read, nullptr);
        EXPECT_NE(row.write, nullptr);
        EXPECT_NE(std::wstring(row.def.name), L"");
        EXPECT_NE(std::wstring(row.def.displayName), L"");
        EXPECT_NE(std::wstring(row.def.description), L"");
        EXPECT_TRUE(names.insert(row.def.name).second) << "name used twice";
        std::wstring caption = row.def.caption;
        VynMakeUpper(caption);
        EXPECT_TRUE(captions.insert(caption).second)
            << "caption used twice (the agent finds one in any letter case)";
        EXPECT_TRUE(keywords.insert(row.def.registryKeyword).second) << "keyword used twice";
        EXPECT_TRUE(details.insert(row.def.detailId).second) << "detail id used twice";
        EXPECT_EQ(std::wstring(LinuxSettingCatalogue()[k].name), row.def.name)
            << "the catalogue is the rows'";
        // Only what the kernel takes when a link is made stays read-only.
        EXPECT_EQ(row.recreates, !row.def.writable);
    }
}

// The indexes the agent's callers and the tests name are the rows of those names.
TEST(LinuxSettings, NamedIndexesAreTheirRows)
{
    const struct
    {
        LinuxSetting index;
        const wchar_t* name;
    } named[] = {
        {kSetMtu, L"MTU"},
        {kSetVlanFlags, L"VlanFlags"},
        {kSetProtocol, L"Protocol"},
        {kSetAdminState, L"AdminState"},
        {kSetIngressQos, L"IngressQosMap"},
        {kSetEgressQos, L"EgressQosMap"},
        {kSetAlias, L"Alias"},
        {kSetTxQueueLength, L"TxQueueLength"},
        {kSetNetworkAddress, L"NetworkAddress"},
    };
    for (const auto& n : named)
    {
        SCOPED_TRACE(VynToUtf8(n.name));
        ASSERT_LT(n.index, LinuxSettingRows().size());
        EXPECT_EQ(std::wstring(LinuxSettingRows()[n.index].def.name), n.name);
    }
}

// Limits a VLAN could never meet, and defaults the agent's own rules refuse,
// are mistakes of the row.
TEST(LinuxSettings, LimitsAndDefaultsAreConsistent)
{
    const Links links = SampleLinks();
    for (const LinuxSettingRow& row : LinuxSettingRows())
    {
        SCOPED_TRACE(Name(row));
        for (const SettingDef& def : {row.def, OnParent(row, links.parent)})
        {
            const SettingValue value = DefaultValue(def);
            EXPECT_TRUE(HoldsKind(value, def.kind));
            Findings findings;
            EXPECT_TRUE(CheckValue(def, value, findings)) << "the default breaks the row's limits";
            switch (def.kind)
            {
            case SettingKind::Int:
                EXPECT_LE(def.minValue, def.maxValue);
                EXPECT_GT(def.step, 0);
                break;
            case SettingKind::Enum:
            case SettingKind::Slider:
            case SettingKind::MultiSel:
                EXPECT_FALSE(def.choices.empty());
                for (size_t i = 1; i < def.choices.size(); ++i)
                    EXPECT_LT(def.choices[i - 1].value, def.choices[i].value)
                        << "choices in order, once each";
                break;
            case SettingKind::String:
                EXPECT_GT(def.maxLength, 0u);
                break;
            case SettingKind::MultiStr:
                EXPECT_GT(def.maxLength, 0u);
                EXPECT_GT(def.maxEntries, 0u);
                break;
            }
            const auto record = MakeSettingRecord(std::make_shared<const SettingDef>(def), value);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(static_cast<int>(record->GetSettingType()), static_cast<int>(def.kind))
                << "the record the provider receives is of the row's kind";
        }
    }
}

// A vlan just made shows no explicit setting; one changed shows every change.
TEST(LinuxSettings, ReadersTellDefaultsFromChanges)
{
    const Links links = SampleLinks();
    for (const LinuxSettingRow& row : LinuxSettingRows())
    {
        SCOPED_TRACE(Name(row));
        ASSERT_TRUE(row.read != nullptr);
        const SettingDef def = OnParent(row, links.parent);
        const SettingValue fresh = row.read(links.fresh, &links.parent);
        const SettingValue busy = row.read(links.busy, &links.parent);
        EXPECT_EQ(fresh, DefaultValue(def)) << "a new vlan's value is the default";
        EXPECT_NE(busy, fresh) << "the reader does not see the link's field";
        EXPECT_TRUE(HoldsKind(busy, def.kind));
        Findings findings;
        EXPECT_TRUE(CheckValue(def, busy, findings))
            << "a value the kernel holds is refused by the row's limits";
        if (row.check != nullptr)
        {
            row.check(def, busy, findings);
            EXPECT_FALSE(findings.HasError()) << "the row's own check refuses the kernel's value";
        }
    }
}

// What a reader makes of a link, the writer puts back: on a link that
// exists (the default meaning the parent's) and on one being made.
TEST(LinuxSettings, WritersPutBackWhatReadersRead)
{
    const Links links = SampleLinks();
    for (const LinuxSettingRow& row : LinuxSettingRows())
    {
        SCOPED_TRACE(Name(row));
        ASSERT_TRUE(row.read != nullptr && row.write != nullptr);
        for (const Link* from : {&links.busy, &links.fresh})
        {
            const SettingValue value = row.read(*from, &links.parent);
            const Link& onto = from == &links.busy ? links.fresh : links.busy;
            LinkChange change;
            ASSERT_TRUE(row.write(value, &links.parent, change));
            EXPECT_EQ(row.read(Applied(onto, change), &links.parent), value) << "changing an existing link";
            if (from == &links.busy)
            {
                LinkChange made;
                ASSERT_TRUE(row.write(value, nullptr, made));
                EXPECT_EQ(row.read(Applied(links.fresh, made), &links.parent), value) << "making a link";
            }
        }
    }
}

TEST(LinuxTexts, MacInBothForms)
{
    const std::string raw("\x02\xAA\x00\x0b\xC0\xff", 6);
    EXPECT_EQ(VynMacText(raw, VynMacForm::Colons), "02:aa:00:0b:c0:ff")
        << "the records' and the identities' form";
    EXPECT_EQ(VynMacText(raw, VynMacForm::Digits), "02AA000BC0FF") << "the setting's form";
    EXPECT_EQ(VynMacText("", VynMacForm::Colons), "");
}

TEST(LinuxTexts, ParentKindsInAnyLetterCase)
{
    EXPECT_EQ(ParseParentKinds(L"Physical, BOND;dummy\nBond"),
              (std::vector<std::string>{"physical", "bond", "dummy"}));
    EXPECT_EQ(ParseParentKinds(L" ,; "), (std::vector<std::string>{"physical", "bond"}))
        << "empty: the default";
}
