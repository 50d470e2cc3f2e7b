// A list of VLAN numbers from arbitrary text: read or refused with a reason;
// the numbers are valid, each once, and the list written back from them
// reads as the same numbers without a finding.
#include "VlanRules.h"

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

VYN_DEFINE_DEBUG();

namespace
{
void CheckNumbers(std::vector<std::uint32_t> numbers)
{
    if (numbers.size() > vlancore::kMaxVlanNumber)
        std::abort();
    for (const std::uint32_t n : numbers)
        if (n < vlancore::kMinVlanNumber || n > vlancore::kMaxVlanNumber)
            std::abort();
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end())
        std::abort();
    std::vector<std::uint32_t> again;
    vlancore::Findings findings;
    if (!vlancore::ExpandNumberList(vlancore::FormatNumbers(numbers), again, findings) && !numbers.empty())
        std::abort();
    if (!numbers.empty() && (!findings.List().empty() || again != numbers))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = VynFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<vlancore::NumberRange> ranges;
    std::wstring error;
    if (!vlancore::ParseNumberList(text, ranges, error) && error.empty())
        std::abort();
    std::vector<std::uint32_t> numbers;
    vlancore::Findings findings;
    const bool clean = vlancore::ExpandNumberList(text, numbers, findings);
    if (clean != findings.List().empty())
        std::abort();
    CheckNumbers(numbers);
    return 0;
}
