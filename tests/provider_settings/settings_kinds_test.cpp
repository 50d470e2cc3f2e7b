// The table of setting kinds against the records, the schema and the managers
// it makes: a kind added in one place but not the others fails here.
#include "AvoSettingKinds.h"
#include "AvoSettingMgr.h"

#include <agent/VynSettingRecords.h>
#include <host/VynDispatcher.h>
#include <platform/vyncrt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwctype>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{

// The schema is loaded on the first call and shared by the tests that need it. The dispatcher is
// never deleted, so no destructor runs at exit, when other static objects may already be gone. If
// loading throws, the static stays uninitialised and the next call tries again.
CVynDispatcher& Schema()
{
    static CVynDispatcher* dispatcher = []
    {
        auto* d = new CVynDispatcher();
        if (FAILED(d->LoadSchema(VYN_TEST_SCHEMA_PATH)))
            throw std::runtime_error("cannot load the schema");
        return d;
    }();
    return *dispatcher;
}

std::unique_ptr<VYN_SETTING> NewRecord(VYN_SETTING_TYPE typeCode)
{
    std::unique_ptr<VYN_SETTING> record;
    // The lambda receives a tag whose nested type is the record's struct. If Visit does not call
    // it for this code, record stays null, which is how callers learn that no record type exists.
    VynSettingRecords::Visit(typeCode,
                             [&](auto kind) { record = std::make_unique<typename decltype(kind)::type>(); });
    return record;
}

// Each wide character becomes one char with no encoding step, so only ASCII text comes through
// intact. It serves trace and failure messages, not comparisons.
std::string Narrow(std::wstring_view text)
{
    return std::string(text.begin(), text.end());
}

TEST(SettingKinds, EveryRecordTypeHasOneRowAndEveryRowARecord)
{
    std::set<int> codes;
    std::set<std::wstring> classes;
    for (const avoprov::SettingKind& kind : avoprov::SettingKinds())
    {
        SCOPED_TRACE(Narrow(kind.className));
        EXPECT_TRUE(codes.insert(kind.typeCode).second) << "type code " << kind.typeCode << " has two rows";
        EXPECT_TRUE(classes.insert(kind.className).second) << "class has two rows";
        EXPECT_NE(NewRecord(kind.typeCode), nullptr) << "no record has type code " << kind.typeCode;
    }
    // The loop above goes from rows to records; this one goes from records to rows, so a record
    // type added without a row is caught as well.
    for (VYN_SETTING_TYPE code : VynSettingRecords::kTypes)
        EXPECT_EQ(codes.count(code), 1u) << "type code " << code << " has no row";
}

TEST(SettingKinds, EverySettingClassOfTheSchemaHasARowAndEveryRowAClass)
{
    const std::vector<std::wstring> schemaClasses = Schema().GetClassNames();
    const std::set<std::wstring> known(schemaClasses.begin(), schemaClasses.end());
    std::set<std::wstring> rows;
    for (const avoprov::SettingKind& kind : avoprov::SettingKinds())
    {
        SCOPED_TRACE(Narrow(kind.className));
        EXPECT_EQ(known.count(kind.className), 1u) << "the schema has no such class";
        CWomClassObject instance(nullptr);
        EXPECT_EQ(Schema().SpawnInstance(kind.className, instance), S_OK);
        rows.insert(kind.className);
    }
    // Classes are picked by name prefix, not by their base class, so a new setting class must keep
    // the prefix Ruva_VlanSetting to be checked here.
    for (const std::wstring& name : schemaClasses)
    {
        // The setting classes derive from Ruva_VlanSetting, which has no kind.
        if (!name.starts_with(L"Ruva_VlanSetting") || name == L"Ruva_VlanSetting")
            continue;
        EXPECT_EQ(rows.count(name), 1u) << Narrow(name) << " has no row";
    }
}

TEST(SettingKinds, EachManagerAnswersItsClassAndAcceptsOnlyItsKind)
{
    for (const avoprov::SettingKind& kind : avoprov::SettingKinds())
    {
        SCOPED_TRACE(Narrow(kind.className));
        std::unique_ptr<CAvoSettingMgrRoot> manager =
            CAvoSettingMgrRoot::MakeSettingMgr(kind.typeCode, nullptr);
        ASSERT_NE(manager, nullptr);
        // Wrapping the name in a string view compares the text; two bare pointers would compare
        // addresses.
        EXPECT_EQ(std::wstring_view(manager->GetClassName()), kind.className);
        EXPECT_EQ(std::wstring_view(CAvoSettingMgrRoot::SettingClassName(kind.typeCode)), kind.className);
        // Each manager meets a record of each type, so accepting a foreign kind fails as surely as
        // refusing its own.
        for (VYN_SETTING_TYPE code : VynSettingRecords::kTypes)
        {
            SCOPED_TRACE("record of type code " + std::to_string(code));
            std::unique_ptr<VYN_SETTING> record = NewRecord(code);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(manager->IsSettingOfThisClass(record.get()), code == kind.typeCode);
        }
        EXPECT_FALSE(manager->IsSettingOfThisClass(nullptr));
    }
}

TEST(SettingKinds, EachClassNameFindsItsRowAndNoOtherNameDoes)
{
    for (const avoprov::SettingKind& kind : avoprov::SettingKinds())
    {
        SCOPED_TRACE(Narrow(kind.className));
        // The address is compared, so the lookup must return the row inside the shared table and
        // not a copy of it.
        EXPECT_EQ(avoprov::FindSettingKindOfClass(kind.className), &kind);
        std::wstring lower = kind.className;
        for (wchar_t& c : lower)
            c = static_cast<wchar_t>(std::towlower(c));
        EXPECT_EQ(avoprov::FindSettingKindOfClass(lower.c_str()), nullptr) << "class names are exact";
    }
    // These names get close to a setting class or are empty; none may match by prefix or by part
    // of a name.
    for (const wchar_t* name : {L"Ruva_VLAN", L"Ruva_VlanToVlanSettingAssoc", L""})
        EXPECT_EQ(avoprov::FindSettingKindOfClass(name), nullptr) << Narrow(name);
    EXPECT_EQ(avoprov::FindSettingKindOfClass(nullptr), nullptr);
}

TEST(SettingKinds, ACodeWithoutARowHasNoClassAndNoManager)
{
    // A new kind that takes code 6 has to remove it from this list, or this test fails.
    for (int code : {-1, 6, 1000})
    {
        SCOPED_TRACE("type code " + std::to_string(code));
        EXPECT_EQ(avoprov::FindSettingKind(code), nullptr);
        EXPECT_EQ(CAvoSettingMgrRoot::SettingClassName(code), nullptr);
        EXPECT_EQ(CAvoSettingMgrRoot::MakeSettingMgr(code, nullptr), nullptr);
    }
}

// A setting's path, and the limit of 5000 characters with the terminator.
int g_overflows = 0;
// Because this handler returns, the runtime function that found the bad parameter goes on to
// report failure to its caller instead of ending the process.
void CountOverflow(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, std::uintptr_t)
{
    ++g_overflows;
}

TEST(SettingPath, KeysInOrderQuotedAndEmptyWhenTooLong)
{
    // This is the whole path with an empty caption, 61 characters. A caption of 4999 - 61 = 4938
    // characters therefore gives a path of 4999, and one more gives 5000.
    const std::wstring fixed = L"Ruva_VlanSettingInt.Caption=\"\",ParentId=\"k\",ParentType=\"Vlan\"";
    const struct
    {
        const char* what;
        std::wstring caption;
        std::wstring expected; // empty: too long
    } rows[] = {
        {"plain", L"MTU", L"Ruva_VlanSettingInt.Caption=\"MTU\",ParentId=\"k\",ParentType=\"Vlan\""},
        {"quote and backslash escaped", L"a\"b\\c",
         L"Ruva_VlanSettingInt.Caption=\"a\\\"b\\\\c\",ParentId=\"k\",ParentType=\"Vlan\""},
        {"4999 characters fit", std::wstring(4999 - fixed.size(), L'x'), {}},
        {"5000 do not", std::wstring(5000 - fixed.size(), L'x'), {}},
    };
    // The handler is shared by the process, so the earlier one is put back at the end. The loop
    // uses only EXPECT checks, which do not return early and skip that.
    const _invalid_parameter_handler before = _set_invalid_parameter_handler(&CountOverflow);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        g_overflows = 0;
        // The old text shows that the call replaces the content, also when the path is too long.
        CComBSTR path(L"old");
        CAvoSettingMgrRoot::MakeSettingPath(L"Ruva_VlanSettingInt", L"k", row.caption.c_str(), L"Vlan", path);
        const std::wstring got = path.m_str != nullptr ? path.m_str : L"";
        // The caption is counted before escaping. That is exact for the rows of x, and the escaped
        // row is far too short for its two extra backslashes to matter.
        const bool fits = fixed.size() + row.caption.size() < 5000;
        // Both long rows leave expected empty; fits tells them apart, and the one that fits is
        // checked by length only.
        if (!row.expected.empty())
            EXPECT_EQ(got, row.expected);
        else if (fits)
            EXPECT_EQ(got.size(), 4999u);
        else
            EXPECT_EQ(got, L"");
        EXPECT_EQ(g_overflows, fits ? 0 : 1);
    }
    _set_invalid_parameter_handler(before);
}

} // namespace
