#pragma once
// Typed VLAN settings and new-value records. Both families are polymorphic:
// made in one module, deleted in another through the virtual destructor.
#include <Common/VynString.h>

#include <cstdint>
#include <type_traits>
#include <vector>

using VYN_SETTING_TYPE = int;
enum : int
{
    VYN_SETTING_TYPE_ENUM = 0,
    VYN_SETTING_TYPE_STRING = 1,
    VYN_SETTING_TYPE_INT = 2,
    VYN_SETTING_TYPE_MULTI_SEL = 3,
    VYN_SETTING_TYPE_SLIDER = 4,
    VYN_SETTING_TYPE_MULTI_STR = 5,
};

struct VYN_SETTING_VAL
{
    virtual ~VYN_SETTING_VAL() = default;
    virtual int GetValueType() const = 0;
};

struct VYN_SETTING_VAL_STR : VYN_SETTING_VAL
{
    CVynString value;
    CVynString displayValue;
    static constexpr int kType = 1;
    int GetValueType() const override { return kType; }
};

struct VYN_SETTING_VAL_INT : VYN_SETTING_VAL
{
    std::int32_t value = 0;
    CVynString displayValue;
    static constexpr int kType = 2;
    int GetValueType() const override { return kType; }
};

struct VYN_SETTING_VAL_MULTI_STR : VYN_SETTING_VAL
{
    std::vector<CVynString> values;
    std::vector<CVynString> displayValues;
    static constexpr int kType = 5;
    int GetValueType() const override { return kType; }
};

struct VYN_SETTING
{
    CVynString name;
    CVynString caption; // the setting's key within its VLAN
    CVynString description;
    std::int32_t grouped = 0;
    std::uint16_t groupId = 0;
    std::uint64_t detailId = 0;
    CVynString miniHelp;
    CVynString displayName;
    CVynString registryKeyword;
    std::int32_t writable = 0;
    std::uint32_t exposeLevel = 0;

    virtual VYN_SETTING_TYPE GetSettingType() const = 0;
    virtual ~VYN_SETTING() = default;
    // Slots 2 to 4 are the agent's own; the provider never calls them.
    virtual int AgentSlot2() { return 0; }
    virtual int AgentSlot3() { return 0; }
    virtual int AgentSlot4() { return 0; }
    // Called on the current record with a value record whose display text is
    // set; the agent maps that text to the value. The provider ignores the result.
    virtual int OnDisplayValueChanged(VYN_SETTING_VAL* value) { return 0; }
};

struct VYN_SETTING_ENUM : VYN_SETTING
{
    std::int32_t defaultValue = 0;
    std::int32_t currentValue = 0;
    CVynString displayValue;
    std::vector<int> possibleValues;
    std::vector<CVynString> descriptionMap;
    static constexpr VYN_SETTING_TYPE kType = VYN_SETTING_TYPE_ENUM;
    VYN_SETTING_TYPE GetSettingType() const override { return kType; }
};

struct VYN_SETTING_STR : VYN_SETTING
{
    CVynString defaultValue;
    CVynString currentValue;
    CVynString displayValue;
    std::uint32_t maxLength = 0;
    static constexpr VYN_SETTING_TYPE kType = VYN_SETTING_TYPE_STRING;
    VYN_SETTING_TYPE GetSettingType() const override { return kType; }
};

struct VYN_SETTING_INT : VYN_SETTING
{
    std::int32_t base = 10;
    std::int32_t maxValue = 0;
    std::int32_t minValue = 0;
    std::int32_t step = 1;
    std::int32_t defaultValue = 0;
    std::int32_t currentValue = 0;
    std::int32_t scale = 1;
    CVynString displayValue;
    static constexpr VYN_SETTING_TYPE kType = VYN_SETTING_TYPE_INT;
    VYN_SETTING_TYPE GetSettingType() const override { return kType; }
};

struct VYN_SETTING_MULTI_SEL : VYN_SETTING
{
    std::int32_t defaultValue = 0;
    std::int32_t currentValue = 0;
    std::vector<int> possibleValues;
    std::vector<CVynString> descriptionMap;
    static constexpr VYN_SETTING_TYPE kType = VYN_SETTING_TYPE_MULTI_SEL;
    VYN_SETTING_TYPE GetSettingType() const override { return kType; }
};

struct VYN_SETTING_SLIDER : VYN_SETTING
{
    std::int32_t defaultValue = 0;
    std::int32_t currentValue = 0;
    std::vector<int> possibleValues;
    CVynString firstLabel;
    CVynString lastLabel;
    static constexpr VYN_SETTING_TYPE kType = VYN_SETTING_TYPE_SLIDER;
    VYN_SETTING_TYPE GetSettingType() const override { return kType; }
};

struct VYN_SETTING_MULTI_STR : VYN_SETTING
{
    CVynString defaultValue;
    std::vector<CVynString> currentValues;
    std::vector<CVynString> displayValues;
    std::uint32_t maxLength = 0;
    static constexpr VYN_SETTING_TYPE kType = VYN_SETTING_TYPE_MULTI_STR;
    VYN_SETTING_TYPE GetSettingType() const override { return kType; }
};

// The concrete setting records, one per type code: where code must pick a
// record type, it asks here.
template <class... Records> struct VynSettingRecordList
{
    static constexpr VYN_SETTING_TYPE kTypes[] = {Records::kType...};

    // Calls visit(std::type_identity<Record>{}) for the record of that code;
    // false when no record has it.
    template <class F> static bool Visit(VYN_SETTING_TYPE typeCode, F&& visit)
    {
        return ((Records::kType == typeCode ? (visit(std::type_identity<Records>{}), true) : false) || ...);
    }
};
using VynSettingRecords =
    VynSettingRecordList<VYN_SETTING_ENUM, VYN_SETTING_STR, VYN_SETTING_INT, VYN_SETTING_MULTI_SEL,
                         VYN_SETTING_SLIDER, VYN_SETTING_MULTI_STR>;
