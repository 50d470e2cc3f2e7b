#pragma once
// One command against several servers at once.
#include <string>
#include <vector>

namespace vyncli
{

// A machine: --url URL or --connection NAME, and the name it is shown by.
struct Target
{
    std::string option;
    std::string value;
    std::string shown;
};

// Runs this program once per target (argv with its --url and --connection
// options replaced by the target's), at most `parallel` at a time, each
// stopped after timeoutSeconds; prints their outputs in the given order
// with the machine in front (a column of a table, a field of JSON, a
// heading of a list or MOF) and their messages with the machine before
// each line. Returns the worst exit status.
int RunMany(int argc, char** argv, const std::vector<Target>& targets, const std::string& format,
            long timeoutSeconds, unsigned parallel = 8);

// The name a URL is shown by: host:port.
std::string HostOf(const std::string& url);

} // namespace vyncli
