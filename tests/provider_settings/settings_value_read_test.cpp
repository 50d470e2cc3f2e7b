// Reading a new value from an instance: the read tables of the six kinds,
// called on the managers directly with current records that count how often
// they are told of a new display text.
#include "AvoSettingMgr.h"

#include <host/VynDispatcher.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Each test makes a manager for one kind, spawns an instance from the shared schema, sets some of
// its properties and sends it through ReadWith together with a current record. ReadWith returns
// the result code and the value record that was handed out, and the test compares both with a
// table row. What is given is judged against the current record: a value equal to the current one
// is no change, and a change that disagrees with another is a conflict. This wrapper stands in for
// the current record, so a row can also state how often the read announced a new display text.
template <class T> struct Counting : T
{
    int displayCalls = 0;
    // The override only counts and does not call the base method, so a read has no further effect
    // on the record through this call.
    int OnDisplayValueChanged(VYN_SETTING_VAL*) override
    {
        ++displayCalls;
        return 0;
    }
};

// The initializer runs on the first call, and all tests then share one loaded dispatcher. It is
// held by a plain pointer and never deleted, so no destructor runs at exit. If loading throws, the
// static stays uninitialized and the next call tries again.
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

// Uses EXPECT, since ASSERT can only stand in a function returning void. After a failed spawn the
// test therefore goes on with the object as it is.
CWomClassObject Instance(const wchar_t* className)
{
    CWomClassObject instance(nullptr);
    EXPECT_EQ(Schema().SpawnInstance(className, instance), S_OK);
    return instance;
}

using Texts = std::vector<std::wstring>;

// Converts element by element through the vector's range constructor, so order, length and empty
// strings are kept. The table can thus pass empty elements on to the read.
std::vector<CVynString> ToVyn(const Texts& texts)
{
    return {texts.begin(), texts.end()};
}

Texts FromVyn(const std::vector<CVynString>& texts)
{
    return {texts.begin(), texts.end()};
}

// One read: the object given, the value record handed out and the result.
template <class Value> struct Read
{
    // Starts as a failure, so a result that was never filled in cannot pass for S_OK.
    HRESULT hr = E_FAIL;
    std::unique_ptr<Value> value;
};

// Runs one read and takes ownership of the record it hands out. Value is the type the caller
// expects for the kind. The current record may be null, which stands for a read with nothing to
// compare against.
template <class Value>
Read<Value> ReadWith(CAvoSettingMgrRoot& manager, CWomClassObject& object, VYN_SETTING* current)
{
    VYN_SETTING_VAL* raw = nullptr;
    Read<Value> read;
    read.hr = manager.GetDataFromCimObject(&object, &raw, current);
    // Ownership is taken before the first check and whatever the result code is, because a failed
    // read hands out a record too.
    std::unique_ptr<VYN_SETTING_VAL> owned(raw);
    EXPECT_NE(raw, nullptr) << "a value record is always handed out";
    // The cast gives null when the record is of another type, so a manager that creates the wrong
    // kind of value fails the check below.
    read.value.reset(dynamic_cast<Value*>(owned.release()));
    EXPECT_NE(read.value, nullptr) << "the record is of the kind's value type";
    return read;
}

// ---------------------------------------------------------------------------
// The integer kinds.

struct IntRow
{
    const char* name;
    // An empty optional leaves the property unset on the object, which is not the same as giving
    // 0. The first three fields are the input, the rest is what the read must produce.
    std::optional<long long> currentValue;
    std::optional<long long> registryValue;
    std::optional<std::wstring> displayValue;
    HRESULT hr;
    std::int32_t value;
    std::wstring display;
    int displayCalls;
};

// The numbers are set as 64-bit integers although the result holds 32 bits, which lets a row give
// a number that does not fit. A failed ASSERT leaves only this helper; the calling loop still goes
// on to the read.
void SetIntegerObject(CWomClassObject& object, const IntRow& row)
{
    if (row.currentValue)
    {
        ASSERT_EQ(object.SetPropertySint64(L"CurrentValue", *row.currentValue), S_OK);
    }
    if (row.registryValue)
    {
        ASSERT_EQ(object.SetPropertySint64(L"RegistryValue", *row.registryValue), S_OK);
    }
    if (row.displayValue)
    {
        ASSERT_EQ(object.SetProperty(L"DisplayValue", row.displayValue->c_str()), S_OK);
    }
}

// Runs every row with a fresh record and a fresh object, so neither the count nor a property
// carries over to the next row. Record must be named at the call, because it cannot be deduced
// from a lambda passed for a std::function.
template <class Record>
void RunIntegerRows(CAvoSettingMgrRoot& manager, const wchar_t* className, const std::vector<IntRow>& rows,
                    const std::function<void(Record&)>& makeCurrent)
{
    for (const IntRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        Counting<Record> current;
        makeCurrent(current);
        CWomClassObject object = Instance(className);
        SetIntegerObject(object, row);
        auto read = ReadWith<VYN_SETTING_VAL_INT>(manager, object, &current);
        // The lines below dereference the value, so a missing one ends the whole run and the
        // remaining rows are skipped.
        ASSERT_NE(read.value, nullptr);
        EXPECT_EQ(read.hr, row.hr);
        // Every kind run through this function reports type 2. The string kind reports 1 and the
        // multi-string kind 5.
        EXPECT_EQ(read.value->GetValueType(), 2);
        EXPECT_EQ(read.value->value, row.value);
        EXPECT_EQ(std::wstring(read.value->displayValue), row.display);
        EXPECT_EQ(current.displayCalls, row.displayCalls);
    }
}

// With current value 4, the pair 4 and 6 holds one change and gives 6, while 5 and 6 are two
// different changes and fail. The record is filled in even then, with the registry value 6. A
// changed number leaves the display text empty, and a new display text alone leaves the number at
// 0. The large number is 4294967301, whose low 32 bits are 5.
TEST(IntegerRead, ChangesConflictsAndDisplayText)
{
    CAvoSettingIntMgr manager(nullptr);
    // Current value 4, shown as "4".
    RunIntegerRows<VYN_SETTING_INT>(
        manager, L"Ruva_VlanSettingInt",
        {
            {"both changed alike", 5, 5, {}, S_OK, 5, L"", 0},
            {"both changed differently", 5, 6, {}, WBEM_E_FAILED, 6, L"", 0},
            {"one unchanged, one changed", 4, 6, {}, S_OK, 6, L"", 0},
            {"nothing given", {}, {}, {}, WBEM_E_FAILED, 4, L"4", 0},
            {"only the current value", 4, {}, {}, S_OK, 4, L"4", 0},
            {"only a new value", 7, {}, {}, S_OK, 7, L"", 0},
            {"only a new display text", {}, {}, L"8", S_OK, 0, L"8", 1},
            {"unchanged display text", {}, {}, L"4", S_OK, 4, L"4", 0},
            {"value beyond 32 bits keeps its low bits", (1LL << 32) + 5, {}, {}, S_OK, 5, L"", 0},
        },
        [](VYN_SETTING_INT& s)
        {
            s.currentValue = 4;
            s.displayValue = L"4";
        });
}

// Without a change the display text is the number as the string class writes
// an int (its rule for numbers of ten characters or more is its own).
TEST(IntegerRead, UnchangedValueIsShownAsTheStringClassWritesIt)
{
    CAvoSettingIntMgr manager(nullptr);
    // The numbers lie on both sides of the ten-character limit, with the sign counted: 123456789
    // and -12345678 have nine characters, 1234567890 and -123456789 have ten.
    for (std::int32_t number : {123456789, 1234567890, -12345678, -123456789})
    {
        // The expected text comes from the string class itself, so this test does not pin down its
        // format. The current record gets no display text here, so the text that comes out must be
        // made from the number.
        const std::wstring text = CVynString(number);
        RunIntegerRows<VYN_SETTING_INT>(manager, L"Ruva_VlanSettingInt",
                                        {{"unchanged", number, {}, {}, S_OK, number, text, 0}},
                                        [number](VYN_SETTING_INT& s) { s.currentValue = number; });
    }
}

// With no record to compare against, 3 and 9 do not count as a conflict: the registry value is
// read after the current value and replaces it. The string kind differs here and fails on two
// different values.
TEST(IntegerRead, WithoutCurrentRecordTakesTheLastValueRead)
{
    CAvoSettingIntMgr intManager(nullptr);
    CAvoSettingMultiSelectionMgr selectionManager(nullptr);
    CAvoSettingSliderMgr sliderManager(nullptr);
    struct Row
    {
        const char* name;
        // A pointer to the common base lets one table drive three managers. Only the integer kind
        // turns the number into a display text, so the other two rows expect an empty one.
        CAvoSettingMgrRoot* manager;
        const wchar_t* className;
        std::int32_t value;
        const wchar_t* display;
    } rows[] = {
        {"integer", &intManager, L"Ruva_VlanSettingInt", 9, L"9"},
        {"multi-selection", &selectionManager, L"Ruva_VlanSettingMultiSelection", 9, L""},
        {"slider", &sliderManager, L"Ruva_VlanSettingSlider", 9, L""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CWomClassObject object = Instance(row.className);
        object.SetPropertySint64(L"CurrentValue", 3);
        object.SetPropertySint64(L"RegistryValue", 9);
        auto read = ReadWith<VYN_SETTING_VAL_INT>(*row.manager, object, nullptr);
        EXPECT_EQ(read.hr, S_OK);
        EXPECT_EQ(read.value->value, row.value);
        EXPECT_EQ(std::wstring(read.value->displayValue), row.display);
    }
}

// ReadWith accepts any setting record, so the compiler does not stop a string record from reaching
// the integer manager. The read has to treat it like a missing record: 12 is taken, and the record
// is not told of anything.
TEST(IntegerRead, CurrentRecordOfAnotherKindIsNotReadAsOwn)
{
    CAvoSettingIntMgr manager(nullptr);
    Counting<VYN_SETTING_STR> other;
    other.currentValue = L"x";
    CWomClassObject object = Instance(L"Ruva_VlanSettingInt");
    object.SetPropertySint64(L"CurrentValue", 12);
    auto read = ReadWith<VYN_SETTING_VAL_INT>(manager, object, &other);
    EXPECT_EQ(read.hr, S_OK);
    EXPECT_EQ(read.value->value, 12);
    EXPECT_EQ(other.displayCalls, 0);
}

// For this one setting a display text can stand for a number. LowLatency gives 6, which is a
// change from 2 but none from 6. The three spellings of the setting name show that its case does
// not matter. A text that does not map is handled as a plain display text: the number comes out as
// 0 and the record is told once.
TEST(EnumRead, PerformanceProfileMap)
{
    CAvoSettingEnumMgr manager(nullptr);
    struct Row
    {
        const char* name;
        const wchar_t* settingName;
        std::int32_t current;
        const wchar_t* display;
        HRESULT hr;
        std::int32_t value;
        const wchar_t* displayOut;
        int displayCalls;
    } rows[] = {
        {"a mapped name changes the number", L"performanceProfile", 2, L"LowLatency", S_OK, 6, L"", 0},
        {"the current name is no change", L"PerformanceProfile", 6, L"LowLatency", S_OK, 6, L"LowLatency", 0},
        {"the last entry", L"PERFORMANCEPROFILE", 2, L"Storage+VirtualizationServer", S_OK, 7, L"", 0},
        {"an unmapped name is a display change", L"PerformanceProfile", 2, L"Turbo", S_OK, 0, L"Turbo", 1},
        {"another setting never maps", L"FlowControl", 2, L"WebServer", S_OK, 0, L"WebServer", 1},
        {"the current display text", L"FlowControl", 2, L"Shown", S_OK, 2, L"Shown", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Counting<VYN_SETTING_ENUM> current;
        current.name = row.settingName;
        current.currentValue = row.current;
        // No mapped row uses this text, so a match in those rows comes from the map and not from
        // the record. In the second row the text handed out is therefore the given name
        // LowLatency, not this one.
        current.displayValue = L"Shown";
        CWomClassObject object = Instance(L"Ruva_VlanSettingEnum");
        object.SetProperty(L"DisplayValue", row.display);
        auto read = ReadWith<VYN_SETTING_VAL_INT>(manager, object, &current);
        EXPECT_EQ(read.hr, row.hr);
        EXPECT_EQ(read.value->value, row.value);
        EXPECT_EQ(std::wstring(read.value->displayValue), row.displayOut);
        EXPECT_EQ(current.displayCalls, row.displayCalls);
    }
}

// An instance put back with a new number and the profile's current name
// changes the number: the unchanged name does not undo it.
TEST(EnumRead, CurrentProfileNameKeepsANewNumber)
{
    CAvoSettingEnumMgr manager(nullptr);
    Counting<VYN_SETTING_ENUM> current;
    current.name = L"PerformanceProfile";
    current.currentValue = 2;
    current.displayValue = L"StandardServer";
    CWomClassObject object = Instance(L"Ruva_VlanSettingEnum");
    // Only this number differs from the current 2. The registry value repeats 2 and so does not
    // conflict, and the result is 3.
    object.SetPropertySint64(L"CurrentValue", 3);
    object.SetPropertySint64(L"RegistryValue", 2);
    object.SetProperty(L"DisplayValue", L"StandardServer");
    auto read = ReadWith<VYN_SETTING_VAL_INT>(manager, object, &current);
    EXPECT_EQ(read.hr, S_OK);
    EXPECT_EQ(read.value->value, 3);
    EXPECT_EQ(current.displayCalls, 0);
}

// The numbers follow the same rules as for the integer kind, but the display text stays empty even
// when nothing changed: current value 4 given again yields 4 with no text, where the integer kind
// yields "4".
TEST(EnumRead, NumbersAsTheIntegerKind)
{
    CAvoSettingEnumMgr manager(nullptr);
    RunIntegerRows<VYN_SETTING_ENUM>(manager, L"Ruva_VlanSettingEnum",
                                     {
                                         {"both changed alike", 5, 5, {}, S_OK, 5, L"", 0},
                                         {"both changed differently", 5, 6, {}, WBEM_E_FAILED, 6, L"", 0},
                                         {"nothing given", {}, {}, {}, WBEM_E_FAILED, 4, L"", 0},
                                         {"only the current value", 4, {}, {}, S_OK, 4, L"", 0},
                                     },
                                     [](VYN_SETTING_ENUM& s)
                                     {
                                         s.currentValue = 4;
                                         // Set so that the empty texts expected above prove that
                                         // the record's display text is not copied.
                                         s.displayValue = L"Four";
                                     });
}

TEST(SliderAndMultiSelectionRead, NoDisplayStep)
{
    CAvoSettingSliderMgr slider(nullptr);
    CAvoSettingMultiSelectionMgr selection(nullptr);
    // One table serves both kinds. Against current value 3, the numbers 4 and 5 are two different
    // changes and fail, with the registry value 5 handed out.
    const std::vector<IntRow> rows = {
        {"a changed value", {}, 5, {}, S_OK, 5, L"", 0},
        {"nothing given", {}, {}, {}, WBEM_E_FAILED, 3, L"", 0},
        {"both changed differently", 4, 5, {}, WBEM_E_FAILED, 5, L"", 0},
    };
    // A generic lambda, so the same setup converts to the function type of either record.
    const auto current = [](auto& s) { s.currentValue = 3; };
    RunIntegerRows<VYN_SETTING_SLIDER>(slider, L"Ruva_VlanSettingSlider", rows, current);
    RunIntegerRows<VYN_SETTING_MULTI_SEL>(selection, L"Ruva_VlanSettingMultiSelection", rows, current);

    // A slider ignores a display text, even as the only thing given.
    Counting<VYN_SETTING_SLIDER> record;
    record.currentValue = 3;
    // The slider manager is given a parameter object of the enum class's method here, not an
    // instance of its own class. With only a display text on it the read fails just as it does
    // when nothing is given.
    CWomClassObject params(nullptr);
    ASSERT_EQ(Schema().SpawnMethodParameters(L"Ruva_VlanSettingEnum", L"ValidateAndSetSetting", true, params),
              S_OK);
    params.SetProperty(L"DisplayValue", L"High");
    auto read = ReadWith<VYN_SETTING_VAL_INT>(slider, params, &record);
    EXPECT_EQ(read.hr, WBEM_E_FAILED);
    EXPECT_EQ(std::wstring(read.value->displayValue), L"");
}

// ---------------------------------------------------------------------------
// The string kind: current value A, current display text A.

TEST(StringRead, Table)
{
    CAvoSettingStringMgr manager(nullptr);
    struct Row
    {
        const char* name;
        // The order is current, display, registry, whereas IntRow has the display text last.
        // Swapped initializers would still compile, since all three have the same type.
        std::optional<std::wstring> currentValue, displayValue, registryValue;
        HRESULT hr;
        std::wstring value, display;
        int displayCalls;
    } rows[] = {
        {"a new value", L"B", {}, {}, S_OK, L"B", L"", 0},
        {"both changed alike", L"B", {}, L"B", S_OK, L"B", L"", 0},
        {"both changed differently", L"B", {}, L"C", WBEM_E_FAILED, L"C", L"", 0},
        {"one unchanged, one changed", L"A", {}, L"C", S_OK, L"C", L"", 0},
        {"display and value changed", {}, L"X", L"C", WBEM_E_FAILED, L"C", L"X", 1},
        {"only a new display text", {}, L"X", {}, S_OK, L"", L"X", 1},
        {"only the current value", L"A", {}, {}, S_OK, L"A", L"A", 0},
        {"nothing given", {}, {}, {}, WBEM_E_FAILED, L"A", L"A", 0},
        {"an empty text is a value", L"", {}, {}, S_OK, L"", L"", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Counting<VYN_SETTING_STR> current;
        current.currentValue = L"A";
        current.displayValue = L"A";
        CWomClassObject object = Instance(L"Ruva_VlanSettingString");
        // Tests whether the row gives a value, not whether the text is empty, so the last row
        // really sets an empty string and has it read as a change from A.
        if (row.currentValue)
            object.SetProperty(L"CurrentValue", row.currentValue->c_str());
        if (row.displayValue)
            object.SetProperty(L"DisplayValue", row.displayValue->c_str());
        if (row.registryValue)
            object.SetProperty(L"RegistryValue", row.registryValue->c_str());
        auto read = ReadWith<VYN_SETTING_VAL_STR>(manager, object, &current);
        EXPECT_EQ(read.hr, row.hr);
        EXPECT_EQ(read.value->GetValueType(), 1);
        EXPECT_EQ(std::wstring(read.value->value), row.value);
        EXPECT_EQ(std::wstring(read.value->displayValue), row.display);
        EXPECT_EQ(current.displayCalls, row.displayCalls);
    }
}

TEST(StringRead, WithoutCurrentRecordEveryValueIsAChange)
{
    CAvoSettingStringMgr manager(nullptr);
    CWomClassObject object = Instance(L"Ruva_VlanSettingString");
    object.SetProperty(L"CurrentValue", L"B");
    // Without a record this text is neither handed out nor counted as a second change, so the
    // first read succeeds with B alone.
    object.SetProperty(L"DisplayValue", L"shown");
    auto read = ReadWith<VYN_SETTING_VAL_STR>(manager, object, nullptr);
    EXPECT_EQ(read.hr, S_OK);
    EXPECT_EQ(std::wstring(read.value->value), L"B");
    EXPECT_EQ(std::wstring(read.value->displayValue), L"");

    // The object still holds B from above, so the second read sees two values that differ and
    // fails.
    object.SetProperty(L"RegistryValue", L"C");
    read = ReadWith<VYN_SETTING_VAL_STR>(manager, object, nullptr);
    EXPECT_EQ(read.hr, WBEM_E_FAILED);
}

// ---------------------------------------------------------------------------
// The multi-string kind: current list (A, B).

TEST(MultiStringRead, Table)
{
    CAvoSettingMultiStringMgr manager(nullptr);
    struct Row
    {
        const char* name;
        std::optional<Texts> currentValues, displayValue, registryValue;
        // Differs from the current values in one row only, to show that the given list is compared
        // with the values and not with this list.
        Texts currentDisplay;
        HRESULT hr;
        Texts values, displays;
        int displayCalls;
    } rows[] = {
        {"empty elements are dropped",
         Texts{L"A", L"", L"C"},
         {},
         {},
         {L"A", L"B"},
         S_OK,
         {L"A", L"C"},
         {},
         0},
        {"the current list is copied", Texts{L"A", L"B"}, {}, {}, {L"A", L"B"}, S_OK, {L"A", L"B"}, {}, 0},
        {"two changed lists conflict",
         Texts{L"C"},
         {},
         Texts{L"C"},
         {L"A", L"B"},
         WBEM_E_FAILED,
         {L"C"},
         {},
         0},
        {"a changed list and display",
         Texts{L"C"},
         Texts{L"Z"},
         {},
         {L"A", L"B"},
         WBEM_E_FAILED,
         {L"C"},
         {},
         0},
        {"the list is matched against values only",
         Texts{L"A", L"B"},
         {},
         {},
         {L"X"},
         S_OK,
         {L"A", L"B"},
         {},
         0},
        {"only empty strings empty the setting", Texts{L""}, {}, {}, {L"A", L"B"}, S_OK, {}, {}, 0},
        {"a new display list", {}, Texts{L"Z"}, {}, {L"A", L"B"}, S_OK, {}, {L"Z"}, 1},
        {"registry list alone", {}, {}, Texts{L"D"}, {L"A", L"B"}, S_OK, {L"D"}, {}, 0},
        {"nothing given", {}, {}, {}, {L"A", L"B"}, WBEM_E_FAILED, {}, {}, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Counting<VYN_SETTING_MULTI_STR> current;
        current.currentValues = ToVyn({L"A", L"B"});
        current.displayValues = ToVyn(row.currentDisplay);
        CWomClassObject object = Instance(L"Ruva_VlanSettingMultiString");
        if (row.currentValues)
        {
            ASSERT_EQ(object.SetProperty(L"CurrentValues", ToVyn(*row.currentValues)), S_OK);
        }
        if (row.displayValue)
        {
            ASSERT_EQ(object.SetProperty(L"DisplayValue", ToVyn(*row.displayValue)), S_OK);
        }
        if (row.registryValue)
        {
            ASSERT_EQ(object.SetProperty(L"RegistryValue", ToVyn(*row.registryValue)), S_OK);
        }
        auto read = ReadWith<VYN_SETTING_VAL_MULTI_STR>(manager, object, &current);
        EXPECT_EQ(read.hr, row.hr);
        EXPECT_EQ(read.value->GetValueType(), 5);
        EXPECT_EQ(FromVyn(read.value->values), row.values);
        EXPECT_EQ(FromVyn(read.value->displayValues), row.displays);
        EXPECT_EQ(current.displayCalls, row.displayCalls);
    }
}

TEST(MultiStringRead, NullElementsAreDropped)
{
    CAvoSettingMultiStringMgr manager(nullptr);
    CWomClassObject object = Instance(L"Ruva_VlanSettingMultiString");
    // The three strings start out null, and two get a text. A null element is thus tested apart
    // from the empty strings of the table, and three elements must come out as two.
    std::vector<CComBSTR> list(3);
    list[0] = L"A";
    list[2] = L"C"; // list[1] stays a null string
    ASSERT_EQ(object.SetProperty(L"CurrentValues", list), S_OK);
    auto read = ReadWith<VYN_SETTING_VAL_MULTI_STR>(manager, object, nullptr);
    EXPECT_EQ(read.hr, S_OK);
    // The outer parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(FromVyn(read.value->values), (Texts{L"A", L"C"}));
}

} // namespace
