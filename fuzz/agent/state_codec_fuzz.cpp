// A state file from arbitrary bytes: decoded, or refused with a reason; a
// decoded inventory encodes to a text that decodes to the same encoding.
#include "StateCodec.h"

#include <Common/VynDebug.h>

#include <cstdint>
#include <cstdlib>
#include <string>

VYN_DEFINE_DEBUG();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vlancore::Inventory inventory;
    std::string error;
    if (!vlancore::DecodeInventory(text, inventory, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    const std::string encoded = vlancore::EncodeInventory(inventory);
    vlancore::Inventory again;
    if (!vlancore::DecodeInventory(encoded, again, error) || vlancore::EncodeInventory(again) != encoded)
        std::abort();
    return 0;
}
