// README.md's list of the Linux backend's settings names the rows of its
// settings table, no more and no fewer.
#include "LinuxSettings.h"

#include <gtest/gtest.h>

#include <platform/vyntext.h>

#include <fstream>
#include <set>
#include <string>

namespace
{

// The names in backquotes of the "- Settings:" item under "## Linux
// backend"; those in parentheses say more about a setting and are skipped.
std::set<std::string> ReadmeSettings()
{
    std::ifstream in(VYN_README_PATH);
    std::string line;
    bool inSection = false;
    bool inItem = false;
    std::string item;
    while (std::getline(in, line))
    {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Linux backend";
        else if (inSection && line.rfind("- ", 0) == 0)
            inItem = line.rfind("- Settings:", 0) == 0;
        if (inSection && inItem)
            item += line + "\n";
    }
    std::set<std::string> names;
    int depth = 0;
    for (std::size_t i = 0; i < item.size(); ++i)
    {
        if (item[i] == '(')
            ++depth;
        else if (item[i] == ')')
            --depth;
        else if (item[i] == '`')
        {
            const std::size_t end = item.find('`', i + 1);
            if (end == std::string::npos)
                break;
            if (depth == 0)
                names.insert(item.substr(i + 1, end - i - 1));
            i = end;
        }
    }
    return names;
}

TEST(ReadmeLinuxSettings, NameEveryRowOfTheTable)
{
    std::set<std::string> table;
    for (const vlancore::LinuxSettingRow& row : vlancore::LinuxSettingRows())
        table.insert(VynToUtf8(row.def.name));
    const std::set<std::string> readme = ReadmeSettings();
    ASSERT_FALSE(readme.empty()) << "README.md's Linux backend section has no \"- Settings:\" item";
    for (const std::string& name : table)
        EXPECT_TRUE(readme.count(name)) << name << " is missing from README.md's Linux settings";
    for (const std::string& name : readme)
        EXPECT_TRUE(table.count(name)) << name << " is in README.md but not in the settings table";
}

} // namespace
