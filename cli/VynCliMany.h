#pragma once
// One command against several servers at once.
#include <string>
#include <vector>

namespace vyncli
{

// Runs this program once per URL (argv with each --url replaced by that
// one), at most `parallel` at a time, each stopped after timeoutSeconds;
// prints their outputs in URL order with the host in front (a column of a
// table, a field of JSON, a heading of a list or MOF) and their messages
// with the host before each line. Returns the worst exit status.
int RunMany(int argc, char** argv, const std::vector<std::string>& urls, const std::string& format,
            long timeoutSeconds, unsigned parallel = 8);

} // namespace vyncli
