// vyn2-restore [--check] [--wait SECONDS] [--file PATH]
// Brings back the VLANs the agent's Linux backend recorded (see Restore.h).
#include "Restore.h"
#include "VlanRecordStore.h"

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <cstdio>
#include <cstring>
#include <string>

// Turns the command line into an Options, falls back to the configured record file when no file
// name was given, and exits with the value vynrestore::Run returns. An argument it cannot take
// ends in the usage text and status 2 before Run is called.
VYN_DEFINE_DEBUG_CONFIGURED(L"VYN2_RESTORE_", L".\\vyn2-restore.txt", 1)

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: vyn2-restore [--check] [--wait SECONDS] [--file PATH]\n");
    return 2;
}

bool Seconds(const char* text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end == text catches text without digits and *end catches a tail, so "30s" is refused. On
    // failure out keeps its old value.
    if (end == text || *end != '\0' || v < 0 || v > 3600)
        return false;
    out = static_cast<int>(v);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    vynrestore::Options options;
    for (int k = 1; k < argc; ++k)
    {
        const std::string arg = argv[k];
        // An option with a missing or refused value matches no branch and ends in Usage.
        if (arg == "--check")
            options.check = true;
        else if (arg == "--wait" && k + 1 < argc && Seconds(argv[k + 1], options.waitSeconds))
            ++k;
        else if (arg == "--file" && k + 1 < argc)
            options.file = argv[++k];
        else
            return Usage();
    }
    if (options.file.empty())
        options.file = vlancore::ConfiguredRecordFile();
    // Standard error is the journal under systemd.
    options.report = [](const std::string& line)
    {
        std::fprintf(stderr, "vyn2-restore: %s\n", line.c_str());
        g_Debug.Print(L"vyn2-restore: %s", VynFromUtf8(line).c_str());
    };
    options.out = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    return vynrestore::Run(options);
}
