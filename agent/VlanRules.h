#pragma once
// The VLAN rules, shared by every backend: VLAN numbers, lists of numbers,
// names, and the checks behind CreateVlan(s), SetVLANId, SetVLANName and their
// validations. A check collects findings; a validation hands them out as
// warning messages, a change refuses with the code of the first error.
#include "VlanBackend.h"
#include "VlanModel.h"

#include <host/WarningMessageObj.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlancore
{

enum FindingCategory : std::uint32_t
{
    kAboutVlan = 0,
    kAboutSetting = 1,
    kAboutParent = 2,
};

constexpr std::uint32_t kFlagLinkRestart = 1; // the change takes the link down for a moment

struct Finding
{
    std::uint32_t code = 0;
    std::uint32_t type = VYN_MESSAGE_ERROR;
    std::uint32_t category = kAboutVlan;
    std::wstring text;
    std::vector<std::wstring> affected;
    std::vector<std::wstring> arguments;
    std::uint32_t flags = 0;
    std::uint32_t detail = 0; // ulSysCode when this error refuses a change
};

class Findings
{
public:
    void Add(Finding finding) { m_list.push_back(std::move(finding)); }
    void Error(std::uint32_t code, std::uint32_t category, std::wstring text,
               std::vector<std::wstring> affected = {}, std::vector<std::wstring> arguments = {},
               std::uint32_t detail = 0);
    void Warning(std::uint32_t code, std::uint32_t category, std::wstring text,
                 std::vector<std::wstring> affected = {}, std::vector<std::wstring> arguments = {},
                 std::uint32_t flags = 0);
    void Note(std::uint32_t code, std::uint32_t category, std::wstring text,
              std::vector<std::wstring> affected = {}, std::vector<std::wstring> arguments = {},
              std::uint32_t flags = 0);

    bool HasError() const;
    // The first error as a refusal; success when there is none.
    CResult Refusal() const;
    const std::vector<Finding>& List() const { return m_list; }
    void AppendTo(std::vector<WarningMessageObj>& out, const wchar_t* source) const;

private:
    std::vector<Finding> m_list;
};

// A piece of a list of VLAN numbers as written: a number or a range.
struct NumberRange
{
    std::uint32_t first = 0; // saturates at 99999 for longer numbers
    std::uint32_t last = 0;
};

// Reads "10,20,30-35": numbers and ranges separated by commas, spaces and tabs
// allowed around each, handing each piece to onRange as it is read. On failure
// `error` names the problem and its position.
bool ReadNumberList(std::wstring_view text, const std::function<void(const NumberRange&)>& onRange,
                    std::wstring& error);
// The same, collecting the pieces.
bool ParseNumberList(std::wstring_view text, std::vector<NumberRange>& ranges, std::wstring& error);

// The numbers of a list in list order. Ranges outside 1-4094, ranges written
// backwards and repeated numbers are reported; the numbers are those that are
// valid. True when nothing was reported. Holds no more than the distinct
// numbers at any time, whatever the length of the list.
bool ExpandNumberList(std::wstring_view text, std::vector<std::uint32_t>& numbers, Findings& findings);

// "10, 20, 30-35": the numbers joined, runs written as ranges.
std::wstring FormatNumbers(std::vector<std::uint32_t> numbers);

bool CheckNumber(std::uint32_t number, Findings& findings);
// Length, characters. Uniqueness is checked against the inventory by the callers.
bool CheckName(const std::wstring& name, const BackendLimits& limits, Findings& findings);

// The name CreateVlans gives VLAN `number` on the parent: "VLAN<number>", with
// " (2)", " (3)", ... when a VLAN of the parent has that name already.
std::wstring NameForNumber(const Inventory& inventory, const std::wstring& parentId, std::uint32_t number);

// Checks creating VLANs with these numbers on the parent. `name` is used when
// exactly one number is given and it is not empty; otherwise each VLAN is named
// after its number. Unknown or unsuitable parents are reported too.
void CheckCreate(const Inventory& inventory, const BackendLimits& limits, const std::wstring& parentId,
                 const std::vector<std::uint32_t>& numbers, const std::wstring& name, Findings& findings);

// Checks giving VLAN `vlan` a new number and/or name (nullopt: unchanged).
void CheckUpdate(const Inventory& inventory, const BackendLimits& limits, const Vlan& vlan,
                 std::optional<std::uint32_t> number, const std::optional<std::wstring>& name,
                 Findings& findings);

// A new, unused VLAN key: "{xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx}".
std::wstring NewVlanKey(const Inventory& inventory);

} // namespace vlancore
