// README.md's table of the agent's codes is the one in VynAgentErrors.h.
#include <agent/VynAgentErrors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace
{

struct Row
{
    std::string name;
    std::string message;
};

// "| `0x8FFF1001` | `NAME` | message |", with "\|" for a bar in the message.
std::map<std::uint32_t, Row> ReadmeRows()
{
    std::ifstream in(VYN_README_PATH);
    std::map<std::uint32_t, Row> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line))
    {
        if (line == "<!-- agent-codes:begin -->")
            inside = true;
        else if (line == "<!-- agent-codes:end -->")
            inside = false;
        else if (inside && line.rfind("| `0x", 0) == 0)
        {
            // In the sample row above, the code fills offsets 3 to 12 and the next bar stands at
            // 15, so the name starts at 18.
            std::uint32_t code = static_cast<std::uint32_t>(std::stoul(line.substr(3, 10), nullptr, 16));
            size_t nameStart = line.find("| `", 13) + 3;
            size_t nameEnd = line.find('`', nameStart);
            // Skips the closing backquote, a space, the bar and a space: NAME ends before 22, so
            // its message starts at 26. The 2 characters cut from the line's end are the space and
            // bar that close the row.
            size_t messageStart = nameEnd + 4;
            std::string message = line.substr(messageStart, line.size() - 2 - messageStart);
            for (size_t at; (at = message.find("\\|")) != std::string::npos;)
                message.replace(at, 2, "|");
            rows[code] = {line.substr(nameStart, nameEnd - nameStart), message};
        }
    }
    return rows;
}

TEST(ReadmeAgentCodes, MatchTheAgentsTable)
{
    std::map<std::uint32_t, Row> rows = ReadmeRows();
    // An equal count, with every code looked up below, leaves no room for extra rows. A README
    // that cannot be opened yields no rows and fails here.
    EXPECT_EQ(rows.size(), std::size(kVynAgentCodes)) << "README.md has a row for every code, no more";
    for (const VynAgentCodeText& code : kVynAgentCodes)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", code.code);
        SCOPED_TRACE(hex);
        auto it = rows.find(code.code);
        // ASSERT, because the comparisons below dereference the iterator, which must not be end().
        ASSERT_NE(it, rows.end()) << code.name << " is missing from README.md";
        EXPECT_EQ(it->second.name, code.name);
        EXPECT_EQ(it->second.message, code.message);
    }
}

} // namespace
