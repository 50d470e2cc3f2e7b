/*
 * Splits a trace file into lines and each line at its first seven tabs, so that tests can compare
 * single fields; Messages keeps just the last field of that result.
 */
#pragma once
// Reads a trace file back as lines split into their fields.
#include "VynTestEnv.h"

#include <string>
#include <vector>

namespace vyntest
{
struct TraceLine
{
    std::string tag, pid, tid, time, counter, tier, gap, message;
};

inline std::vector<TraceLine> ReadTrace(const std::string& path)
{
    std::vector<TraceLine> lines;
    const std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> f;
        size_t p = 0;
        for (int i = 0; i < 7; ++i)
        {
            const size_t tab = line.find('\t', p);
            if (tab == std::string::npos)
                break;
            f.push_back(line.substr(p, tab - p));
            p = tab + 1;
        }
        // What follows the seventh tab goes whole into the last field, so a tab inside a message
        // stays there. A shorter line is padded with empty fields up to the eight read below.
        f.push_back(line.substr(p));
        f.resize(8);
        lines.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return lines;
}

inline std::vector<std::string> Messages(const std::string& path)
{
    std::vector<std::string> out;
    for (const auto& l : ReadTrace(path))
        out.push_back(l.message);
    return out;
}
} // namespace vyntest
