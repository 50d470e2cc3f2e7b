/*
 * Checks what is to be done with VLANs and collects the outcome as findings: errors, warnings and
 * notes, each with a code, a text and arguments. A list such as 10,20,30-35 is parsed by
 * ReadNumberList, and ExpandNumberList checks its ranges and turns them into single numbers.
 * CheckCreate and CheckUpdate hold numbers and names against an inventory, which they do not
 * change. Findings add up as long as later checks still make sense, and Refusal turns the first
 * error into the result. Names and keys for new VLANs are made here too, each tested against the
 * inventory until a free one is found.
 */
#include "VlanRules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cwctype>
#include <functional>
#include <random>
#include <thread>
#include <unistd.h>

namespace vlancore
{

namespace
{
// Cap for a parsed number. It lies above 4094, so a capped number still fails the range check, and
// it is low enough that the next digit cannot overflow 32 bits: 99999 * 10 + 9 is 999999.
constexpr std::uint32_t kSaturated = 99999;

std::wstring Str(std::uint32_t n)
{
    return std::to_wstring(n);
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// A range as the user wrote it: "10" or "30-35".
std::wstring RangeText(const NumberRange& range)
{
    return range.first == range.last ? Str(range.first) : Str(range.first) + L"-" + Str(range.last);
}

// Falls back to the id, so that a message still names the parent when it has no display name.
std::wstring ParentLabel(const Parent& parent)
{
    return parent.name.empty() ? parent.id : parent.name;
}
} // namespace

namespace
{
Finding MakeFinding(std::uint32_t code, std::uint32_t type, std::uint32_t category, std::wstring text,
                    std::vector<std::wstring> affected, std::vector<std::wstring> arguments,
                    std::uint32_t flags, std::uint32_t detail)
{
    Finding f;
    f.code = code;
    f.type = type;
    f.category = category;
    f.text = std::move(text);
    f.affected = std::move(affected);
    f.arguments = std::move(arguments);
    f.flags = flags;
    f.detail = detail;
    return f;
}
} // namespace

// Errors carry a detail, which Refusal passes on, and no flags; warnings and notes carry flags and
// no detail.
void Findings::Error(std::uint32_t code, std::uint32_t category, std::wstring text,
                     std::vector<std::wstring> affected, std::vector<std::wstring> arguments,
                     std::uint32_t detail)
{
    m_list.push_back(MakeFinding(code, VYN_MESSAGE_ERROR, category, std::move(text), std::move(affected),
                                 std::move(arguments), 0, detail));
}

void Findings::Warning(std::uint32_t code, std::uint32_t category, std::wstring text,
                       std::vector<std::wstring> affected, std::vector<std::wstring> arguments,
                       std::uint32_t flags)
{
    m_list.push_back(MakeFinding(code, VYN_MESSAGE_WARNING, category, std::move(text), std::move(affected),
                                 std::move(arguments), flags, 0));
}

void Findings::Note(std::uint32_t code, std::uint32_t category, std::wstring text,
                    std::vector<std::wstring> affected, std::vector<std::wstring> arguments,
                    std::uint32_t flags)
{
    m_list.push_back(MakeFinding(code, VYN_MESSAGE_INFORMATION, category, std::move(text),
                                 std::move(affected), std::move(arguments), flags, 0));
}

bool Findings::HasError() const
{
    return std::any_of(m_list.begin(), m_list.end(),
                       [](const Finding& f) { return f.type == VYN_MESSAGE_ERROR; });
}

// The first error added decides, so the order of the checks fixes which code is returned when
// several fail. Warnings and notes do not refuse anything.
CResult Findings::Refusal() const
{
    for (const Finding& f : m_list)
        if (f.type == VYN_MESSAGE_ERROR)
            return Fail(f.code, f.detail);
    return Ok();
}

// Adds to out and keeps what is already there. The detail does not go into the message; Refusal
// passes it on instead.
void Findings::AppendTo(std::vector<WarningMessageObj>& out, const wchar_t* source) const
{
    for (const Finding& f : m_list)
    {
        WarningMessageObj message;
        message.affectedSettings.assign(f.affected.begin(), f.affected.end());
        message.arguments.assign(f.arguments.begin(), f.arguments.end());
        message.messageId = f.code;
        message.message = f.text;
        message.category = f.category;
        message.messageType = f.type;
        message.flags = f.flags;
        message.source = source;
        out.push_back(std::move(message));
    }
}

// Reports each number or range through onRange as soon as it is complete: "10, 30-35" gives 10 to
// 10, then 30 to 35. An error further on comes after earlier ranges were reported, so the caller
// must be ready to discard them. Spaces and tabs may stand around numbers, dashes and commas.
// Whether a range runs backwards or leaves the valid numbers is not checked here.
bool ReadNumberList(std::wstring_view text, const std::function<void(const NumberRange&)>& onRange,
                    std::wstring& error)
{
    size_t pos = 0;
    const auto skipSpace = [&]
    {
        while (pos < text.size() && IsSpace(text[pos]))
            ++pos;
    };
    // Positions in messages count from 1: in "10 20" the 2 stands at index 3 and is reported at
    // position 4.
    const auto at = [&] { return L" at position " + std::to_wstring(pos + 1); };
    const auto number = [&](std::uint32_t& value)
    {
        if (pos >= text.size() || text[pos] < L'0' || text[pos] > L'9')
        {
            error = pos >= text.size() ? L"a number is missing at the end" : L"a number is expected" + at();
            return false;
        }
        std::uint32_t n = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9')
        {
            // Digits after the cap is reached are still consumed, so the rest of a long number is
            // not mistaken for something unexpected: 123456 reads as 99999.
            n = std::min<std::uint32_t>(kSaturated, n * 10 + static_cast<std::uint32_t>(text[pos] - L'0'));
            ++pos;
        }
        value = n;
        return true;
    };

    skipSpace();
    if (pos == text.size())
    {
        error = L"the list is empty";
        return false;
    }
    for (;;)
    {
        NumberRange range;
        if (!number(range.first))
            return false;
        // A single number is a range that starts and ends at itself, until a dash supplies another
        // end.
        range.last = range.first;
        skipSpace();
        if (pos < text.size() && text[pos] == L'-')
        {
            ++pos;
            skipSpace();
            if (!number(range.last))
                return false;
            skipSpace();
        }
        onRange(range);
        if (pos == text.size())
            return true;
        if (text[pos] != L',')
        {
            error = L"'" + std::wstring(1, text[pos]) + L"' is not expected" + at();
            return false;
        }
        ++pos;
        skipSpace();
        // Tested here so that a trailing comma gets its own message; otherwise the next round
        // would report a missing number.
        if (pos == text.size())
        {
            error = L"the list ends with a comma";
            return false;
        }
    }
}

// After a failure, ranges holds those read before the error.
bool ParseNumberList(std::wstring_view text, std::vector<NumberRange>& ranges, std::wstring& error)
{
    ranges.clear();
    return ReadNumberList(
        text, [&](const NumberRange& range) { ranges.push_back(range); }, error);
}

namespace
{
// The set of VLAN numbers as 64-bit words, so that adding a whole range costs
// one step per word whatever the range's length.
class VlanNumberSet
{
public:
    // Adds first..last (valid numbers). Each number that was not yet in the
    // set goes to fresh, in ascending order; the numbers that were go to
    // overlap as (word, bits), one call per word.
    template <class Fresh, class Overlap> void Add(const NumberRange& range, Fresh&& fresh, Overlap&& overlap)
    {
        // Number n is bit n % 64 of word n / 64, so the range 60-70 touches words 0 and 1.
        for (std::uint32_t word = range.first / 64; word <= range.last / 64; ++word)
        {
            const std::uint64_t mask = Mask(range, word);
            // Must look at the word before AddBits changes it; afterwards each number of the range
            // would count as a repeat.
            if (const std::uint64_t old = m_words[word] & mask; old != 0)
                overlap(word, old);
            AddBits(word, mask, fresh);
        }
    }
    template <class Fresh> void AddBits(std::uint32_t word, std::uint64_t bits, Fresh&& fresh)
    {
        // Clearing the lowest set bit each time visits the new numbers in ascending order, one
        // call each. With 5 already in the set and the bits of 3 to 6 given, fresh gets 3, 4 and
        // 6.
        for (std::uint64_t added = bits & ~m_words[word]; added != 0; added &= added - 1)
            fresh(word * 64 + static_cast<std::uint32_t>(std::countr_zero(added)));
        m_words[word] |= bits;
    }

private:
    // Gives the bits of the range that fall into this word. For 60-70, word 0 has low 60 and high
    // 63, which sets bits 60 to 63; word 1 has low 0 and high 6, which gives 0x7F. The word must
    // overlap the range, as the loop in Add ensures.
    static std::uint64_t Mask(const NumberRange& range, std::uint32_t word)
    {
        const std::uint32_t low = std::max(range.first, word * 64) - word * 64;
        const std::uint32_t high = std::min(range.last, word * 64 + 63) - word * 64;
        // A shift by 64 is undefined, so a range that reaches the word's last bit takes the full
        // mask directly.
        const std::uint64_t upTo = high == 63 ? ~0ull : (1ull << (high + 1)) - 1;
        return upTo & ~((1ull << low) - 1);
    }

    // (4094 + 64) / 64 is 64 words for the numbers 0 to 4095, so 4094 falls into the last, word
    // 63. The index is not checked, which is why ranges must be valid before they are added.
    std::array<std::uint64_t, (kMaxVlanNumber + 64) / 64> m_words{};
};
} // namespace

// Numbers come out in the order written, each once: "20,10-12,11" gives 20, 10, 11, 12 and an
// error about 11. The result is false after any error found here. After a bad range or a repeat,
// numbers still holds the good ones; after a syntax error it is empty.
bool ExpandNumberList(std::wstring_view text, std::vector<std::uint32_t>& numbers, Findings& findings)
{
    numbers.clear();
    bool clean = true;
    // Findings about single ranges count only once the whole list could be read.
    Findings rangeFindings;
    VlanNumberSet seen;
    // The repeated numbers, each once; the first one met goes into the detail.
    VlanNumberSet repeated;
    std::vector<std::uint32_t> repeatedList;
    std::optional<std::uint32_t> firstRepeated;
    const auto addRepeated = [&](std::uint32_t word, std::uint64_t bits)
    {
        // The lowest number of the first overlap met. For "10-20,15-18,12" that is 15, although
        // the message, being sorted, reads 12, 15-18.
        if (!firstRepeated)
            firstRepeated = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
        repeated.AddBits(word, bits, [&](std::uint32_t n) { repeatedList.push_back(n); });
    };
    const auto onRange = [&](const NumberRange& range)
    {
        // Tested before the limits, so 5000-30 is reported as backwards and not as out of range.
        // Both cases return early to keep the range away from seen, which relies on ordered, valid
        // ends.
        if (range.first > range.last)
        {
            rangeFindings.Error(VYN_AGENT_E_NUMBER_LIST, kAboutVlan,
                                L"The range " + RangeText(range) + L" runs backwards; write it as " +
                                    Str(range.last) + L"-" + Str(range.first) + L".",
                                {L"VLANNumbers"}, {RangeText(range)});
            clean = false;
            return;
        }
        // The detail is the end that breaks the limit, and the lower one if both do: 5000 for
        // 4000-5000, 0 for 0-5000.
        if (range.first < kMinVlanNumber || range.last > kMaxVlanNumber)
        {
            const std::wstring what = range.first == range.last ? L"VLAN number " + RangeText(range)
                                                                : L"The range " + RangeText(range);
            rangeFindings.Error(VYN_AGENT_E_NUMBER_RANGE, kAboutVlan,
                                what + L" reaches outside 1 to 4094; VLAN numbers run from 1 to 4094.",
                                {L"VLANNumbers"}, {RangeText(range)},
                                range.first < kMinVlanNumber ? range.first : range.last);
            clean = false;
            return;
        }
        seen.Add(
            range, [&](std::uint32_t n) { numbers.push_back(n); }, addRepeated);
    };

    std::wstring error;
    if (!ReadNumberList(text, onRange, error))
    {
        // Ranges before the unreadable place have already put their numbers in.
        numbers.clear();
        const std::wstring listText(text);
        findings.Error(VYN_AGENT_E_NUMBER_LIST, kAboutVlan,
                       L"The list of VLAN numbers \"" + listText + L"\" cannot be read: " + error +
                           L". Write numbers and ranges separated by commas, as in 10,20,30-35.",
                       {L"VLANNumbers"}, {listText});
        return false;
    }
    // Added ahead of the error about repeats, so Refusal prefers a bad range to a repeated number.
    for (const Finding& f : rangeFindings.List())
        findings.Add(f);
    if (!repeatedList.empty())
    {
        const std::wstring list = FormatNumbers(repeatedList);
        findings.Error(VYN_AGENT_E_NUMBER_REPEATED, kAboutVlan,
                       L"The list names VLAN number" + std::wstring(repeatedList.size() > 1 ? L"s " : L" ") +
                           list + L" more than once.",
                       {L"VLANNumbers"}, {list}, *firstRepeated);
        clean = false;
    }
    return clean;
}

// Takes a copy, so that sorting leaves the caller's order alone. For 12, 30, 10, 11, 20 the inner
// loop moves j to the end of each unbroken run and i goes on behind it, which gives "10-12, 20,
// 30".
std::wstring FormatNumbers(std::vector<std::uint32_t> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::wstring out;
    for (size_t i = 0; i < numbers.size();)
    {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!out.empty())
            out += L", ";
        out += Str(numbers[i]);
        if (j > i)
            out += L"-" + Str(numbers[j]);
        i = j + 1;
    }
    return out;
}

bool CheckNumber(std::uint32_t number, Findings& findings)
{
    if (number >= kMinVlanNumber && number <= kMaxVlanNumber)
        return true;
    findings.Error(VYN_AGENT_E_NUMBER_RANGE, kAboutVlan,
                   L"VLAN number " + Str(number) +
                       L" lies outside 1 to 4094; VLAN numbers run from 1 to 4094.",
                   {L"VLANNumber"}, {Str(number)}, number);
    return false;
}

namespace
{

// Control characters, surrogates, what lies beyond Unicode, and " \\ / : * ? < > |.
bool ForbiddenInName(wchar_t c)
{
    // Unsigned, so that where wchar_t is signed a negative value turns into a huge one and is
    // refused as beyond Unicode.
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80)
    {
        // The printable ones a name cannot have, as bits: below 64, then from 64.
        static constexpr std::uint64_t kPunctuation = (1ull << '"') | (1ull << '/') | (1ull << ':') |
                                                      (1ull << '*') | (1ull << '?') | (1ull << '<') |
                                                      (1ull << '>');
        // The backslash is 92 and so has bit 28; the bar is 124 and has bit 60.
        static constexpr std::uint64_t kLetters = (1ull << ('\\' - 64)) | (1ull << ('|' - 64));
        if (u < 0x20 || u == 0x7F)
            return true;
        return u < 64 ? ((kPunctuation >> u) & 1) != 0 : ((kLetters >> (u - 64)) & 1) != 0;
    }
    // ASCII has been dealt with above, so the first test covers the control characters 0x80 to
    // 0x9F.
    return u <= 0x9F || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF;
}

// A blank, of a character that ForbiddenInName lets through: among those the
// space is the only ASCII one in every locale; others as the locale says.
bool IsBlank(wchar_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return u < 0x80 ? u == 0x20 : std::iswspace(static_cast<wint_t>(c)) != 0;
}

} // namespace

// Stops at the first problem, so a name adds at most one finding. The length must be tested first,
// because front and back below need a name that is not empty.
bool CheckName(const std::wstring& name, const BackendLimits& limits, Findings& findings)
{
    if (name.empty() || name.size() > limits.maxNameLength)
    {
        findings.Error(VYN_AGENT_E_NAME_LENGTH, kAboutVlan,
                       L"The VLAN name has " + std::to_wstring(name.size()) +
                           L" characters; a VLAN name has 1 to " + std::to_wstring(limits.maxNameLength) +
                           L" characters.",
                       {L"VLANName"}, {name});
        return false;
    }
    // One pass: names are read back with every VLAN, so each character costs
    // a table look-up, not a search and a call into the locale.
    bool blank = false;
    for (wchar_t c : name)
    {
        if (ForbiddenInName(c))
        {
            findings.Error(
                VYN_AGENT_E_NAME_CHARACTERS, kAboutVlan,
                L"The VLAN name \"" + name +
                    L"\" has a character a VLAN name cannot have: control characters and \" \\ / : * ? "
                    L"< > | are not allowed.",
                {L"VLANName"}, {name});
            return false;
        }
        // Just noted here, so that a forbidden character further on is reported ahead of the
        // blank.
        blank = blank || IsBlank(c);
    }
    if (!limits.blanksAllowed && blank)
    {
        findings.Error(VYN_AGENT_E_NAME_CHARACTERS, kAboutVlan,
                       L"The VLAN name \"" + name + L"\" has a blank; this system's VLAN names have none.",
                       {L"VLANName"}, {name});
        return false;
    }
    // Takes effect where blanks are allowed; elsewhere a name with a blank has been refused
    // already.
    if (IsBlank(name.front()) || IsBlank(name.back()))
    {
        findings.Error(VYN_AGENT_E_NAME_CHARACTERS, kAboutVlan,
                       L"The VLAN name \"" + name + L"\" begins or ends with a space.", {L"VLANName"},
                       {name});
        return false;
    }
    return true;
}

// FindByName ignores letter case, so an existing "vlan20" also blocks "VLAN20". The next
// candidates are "VLAN20 (2)" and "VLAN20 (3)", and the first free one is returned.
std::wstring NameForNumber(const Inventory& inventory, const std::wstring& parentId, std::uint32_t number)
{
    const std::wstring base = L"VLAN" + Str(number);
    if (inventory.FindByName(parentId, base) == nullptr)
        return base;
    for (std::uint32_t i = 2;; ++i)
    {
        std::wstring candidate = base + L" (" + Str(i) + L")";
        if (inventory.FindByName(parentId, candidate) == nullptr)
            return candidate;
    }
}

// A parent that is missing or cannot carry VLANs ends the check at once, since the rest depends on
// it. After that the findings add up, so that the caller learns of the number and the name in one
// go. The range of the numbers is not checked here; CheckNumber and ExpandNumberList do that.
void CheckCreate(const Inventory& inventory, const BackendLimits& limits, const std::wstring& parentId,
                 const std::vector<std::uint32_t>& numbers, const std::wstring& name, Findings& findings)
{
    const Parent* parent = inventory.FindParent(parentId);
    if (parent == nullptr)
    {
        findings.Error(VYN_AGENT_E_PARENT_NOT_FOUND, kAboutParent,
                       L"No adapter or team has the id \"" + parentId + L"\".", {}, {parentId});
        return;
    }
    if (!parent->supportsVlans)
    {
        findings.Error(VYN_AGENT_E_PARENT_NO_VLANS, kAboutParent,
                       ParentLabel(*parent) + L" does not support VLANs.", {}, {parentId});
        return;
    }
    std::vector<std::uint32_t> inUse;
    for (std::uint32_t n : numbers)
        if (inventory.FindByNumber(parentId, n) != nullptr)
            inUse.push_back(n);
    // One error covers all the numbers in use. Its text lists them sorted, while the detail is the
    // first one in the caller's order.
    if (!inUse.empty())
    {
        const std::wstring list = FormatNumbers(inUse);
        findings.Error(VYN_AGENT_E_NUMBER_IN_USE, kAboutVlan,
                       ParentLabel(*parent) + L" already has VLAN" + (inUse.size() > 1 ? L"s " : L" ") +
                           list + L".",
                       {L"VLANNumber"}, {list}, inUse.front());
    }
    // The name counts when a single VLAN is created. It is looked up after CheckName has passed
    // it, so a malformed name brings one error and not two.
    if (numbers.size() == 1 && !name.empty())
    {
        if (CheckName(name, limits, findings) && inventory.FindByName(parentId, name) != nullptr)
            findings.Error(VYN_AGENT_E_NAME_IN_USE, kAboutVlan,
                           ParentLabel(*parent) + L" already has a VLAN named \"" + name + L"\".",
                           {L"VLANName"}, {name});
    }
    else if (numbers.size() > 1 && !name.empty())
        findings.Note(VYN_AGENT_N_NAMES_FROM_NUMBERS, kAboutVlan,
                      L"Several VLANs are created; each is named after its number (VLAN" +
                          Str(numbers.front()) + L", ...) and the name \"" + name + L"\" is not used.",
                      {L"VLANName"}, {name});
    if (std::find(numbers.begin(), numbers.end(), 1u) != numbers.end())
        findings.Warning(
            VYN_AGENT_W_DEFAULT_VLAN, kAboutVlan,
            L"VLAN 1 is the default VLAN of most switches and often carried untagged; frames tagged "
            L"with 1 may be dropped.",
            {L"VLANNumber"}, {L"1"});
    // Concerns the step from no VLAN to the first one, so it depends on the parent's list still
    // being empty. The flag marks that the change interrupts traffic.
    if (!numbers.empty() && inventory.VlansOf(parentId).empty())
        findings.Note(VYN_AGENT_N_PARENT_TAGGED, kAboutParent,
                      L"This is the first VLAN of " + ParentLabel(*parent) +
                          L", which then carries tagged traffic only; untagged traffic on it stops.",
                      {}, {parentId}, kFlagLinkRestart);
    // A missing link is worth a note but does not refuse the creation.
    if (!parent->linkUp)
        findings.Note(VYN_AGENT_N_PARENT_NO_LINK, kAboutParent,
                      ParentLabel(*parent) + L" has no link; its VLANs are not operational until it has.", {},
                      {parentId});
}

// An absent number or name means that it stays as it is, and a value equal to the present one is
// treated the same way. Number and name are checked independently, so both can add errors.
void CheckUpdate(const Inventory& inventory, const BackendLimits& limits, const Vlan& vlan,
                 std::optional<std::uint32_t> number, const std::optional<std::wstring>& name,
                 Findings& findings)
{
    bool changes = false;
    if (number && *number != vlan.number)
    {
        // Set before the checks, so that a refused value does not also bring the note that nothing
        // changes.
        changes = true;
        if (CheckNumber(*number, findings))
        {
            const Vlan* other = inventory.FindByNumber(vlan.parentId, *number);
            if (other != nullptr && other->key != vlan.key)
            {
                const Parent* parent = inventory.FindParent(vlan.parentId);
                findings.Error(VYN_AGENT_E_NUMBER_IN_USE, kAboutVlan,
                               (parent != nullptr ? ParentLabel(*parent) : vlan.parentId) +
                                   L" already has VLAN " + Str(*number) + L" (\"" + other->name + L"\").",
                               {L"VLANNumber"}, {Str(*number)}, *number);
            }
            // This warning and the note below are added even if the number is in use; the error
            // still decides the refusal.
            if (*number == 1)
                findings.Warning(
                    VYN_AGENT_W_DEFAULT_VLAN, kAboutVlan,
                    L"VLAN 1 is the default VLAN of most switches and often carried untagged; frames "
                    L"tagged with 1 may be dropped.",
                    {L"VLANNumber"}, {L"1"});
            findings.Note(VYN_AGENT_N_LINK_RESTART, kAboutVlan,
                          L"The VLAN changes from number " + Str(vlan.number) + L" to " + Str(*number) +
                              L"; its traffic stops for a moment.",
                          {L"VLANNumber"}, {Str(vlan.number), Str(*number)}, kFlagLinkRestart);
        }
    }
    if (name && *name != vlan.name)
    {
        changes = true;
        if (CheckName(*name, limits, findings))
        {
            const Vlan* other = inventory.FindByName(vlan.parentId, *name);
            // Changing "Office" to "OFFICE" finds the VLAN itself, because the lookup ignores
            // letter case; comparing the keys lets that through.
            if (other != nullptr && other->key != vlan.key)
                findings.Error(VYN_AGENT_E_NAME_IN_USE, kAboutVlan,
                               L"Another VLAN on the same adapter or team (number " + Str(other->number) +
                                   L") is named \"" + *name + L"\".",
                               {L"VLANName"}, {*name});
        }
    }
    if (!changes)
        findings.Note(VYN_AGENT_N_NO_CHANGE, kAboutVlan,
                      L"The VLAN already has this number and name; nothing changes.",
                      {L"VLANNumber", L"VLANName"});
}

namespace
{
// 64 random bits from an engine seeded per thread and again after a fork, so
// that two processes (or threads) never draw the same keys.
std::uint64_t RandomBits()
{
    // A running process does not have the id 0, so the first call in each thread seeds the engine.
    // A fork copies the engine's state, but the child's id differs from seededFor, so it seeds
    // again before it draws.
    thread_local pid_t seededFor = 0;
    thread_local std::mt19937_64 engine;
    if (seededFor != ::getpid())
    {
        std::random_device device;
        std::seed_seq seed{device(),
                           device(),
                           device(),
                           device(),
                           static_cast<unsigned>(::getpid()),
                           static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
        engine.seed(seed);
        seededFor = ::getpid();
    }
    return engine();
}
} // namespace

// Writes two 64-bit halves as a GUID in braces, grouped 8-4-4-4-12, and draws again if the
// inventory already has that key.
std::wstring NewVlanKey(const Inventory& inventory)
{
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    for (;;)
    {
        // Bits 12 to 15 are cleared and set to 4. They are the digit for i = 3, the first of the
        // third group.
        const std::uint64_t a = (RandomBits() & ~0xF000ull) | 0x4000ull;                        // version 4
        // Keeps the lower 62 bits and sets the top two to binary 10, so the fourth group starts
        // with 8, 9, A or B.
        const std::uint64_t b = (RandomBits() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // variant
        std::wstring key = L"{";
        for (int i = 15; i >= 0; --i)
        {
            // Takes four bits at a time from the top down. The dashes after i = 8 and i = 4 split
            // the 16 digits into 8, 4 and 4; in the second half the one after i = 12 splits them
            // into 4 and 12.
            key += kHex[(a >> (i * 4)) & 0xF];
            if (i == 8 || i == 4)
                key += L'-';
        }
        key += L'-';
        for (int i = 15; i >= 0; --i)
        {
            key += kHex[(b >> (i * 4)) & 0xF];
            if (i == 12)
                key += L'-';
        }
        key += L'}';
        if (inventory.FindVlan(key) == nullptr)
            return key;
    }
}

} // namespace vlancore
