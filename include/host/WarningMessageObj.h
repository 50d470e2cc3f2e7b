#pragma once
// A validation message, as the agent produces it and the host publishes it
// (embedded instances of the warning message class). Members in this order.
#include <Common/VynString.h>

#include <cstdint>
#include <vector>

enum VYN_MESSAGE_TYPE : std::uint32_t
{
    VYN_MESSAGE_ERROR = 1,
    VYN_MESSAGE_WARNING = 2,
    VYN_MESSAGE_INFORMATION = 3,
};

struct WarningMessageObj
{
    std::vector<CVynString> affectedSettings; // captions or property names the message is about
    std::vector<CVynString> arguments;        // values substituted into the message
    std::uint32_t messageId = 0;              // the agent's code for this message
    CVynString message;                       // the text shown to a person
    std::uint32_t category = 0;               // 0 VLAN, 1 setting, 2 parent
    std::uint32_t messageType = 0;            // VYN_MESSAGE_TYPE; 1 = error
    std::uint32_t flags = 0;                  // bit 0: the change takes the link down for a moment
    CVynString source;                        // what produced it (an agent operation name)
};
