#pragma once
// Brings back the VLANs in the record store (VlanRecordStore.h), or lists
// how the kernel differs from the records.
#include <functional>
#include <string>

namespace vynrestore
{

struct Options
{
    std::string file;                               // the record store
    int waitSeconds = 30;                           // for parents that are not there yet
    bool check = false;                             // list differences only
    std::function<void(const std::string&)> report; // problems (journal and trace)
    std::function<void(const std::string&)> out;    // --check's listing
};

// 0: all restored (--check: no difference); 1: some not (differences); 2: the
// store or rtnetlink cannot be used.
int Run(const Options& options);

} // namespace vynrestore
