/*
 * Runs the program again as a child process for each target, collects what the children write and
 * prints it merged, with the machine named. RunMany fills one Machine per target, RunAll starts
 * children up to the parallel limit and polls their pipes from a single thread, and Finish reaps a
 * child once both its pipes have closed or its deadline has passed. Printing waits until the
 * children are done, so the output follows the order of the targets, whichever finishes first. In
 * a Machine, -1 stands for no process or a closed pipe.
 */
#include "VynCliMany.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vyncli
{
namespace
{

using Clock = std::chrono::steady_clock;

struct Machine
{
    Target target;
    std::string host; // host:port, as shown
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    Clock::time_point deadline;
    std::string stdoutText, stderrText;
    int status = 0;
    bool timedOut = false;
};

// argv without its --url and --connection options, then the machine's.
std::vector<std::string> ArgumentsFor(int argc, char** argv, const Target& target)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // The two-word form drops the option and the value after it, while --url=X is a single
        // argument and is dropped by itself.
        if (a == "--url" || a == "--connection")
            ++i;
        else if (a.rfind("--url=", 0) != 0 && a.rfind("--connection=", 0) != 0)
            args.push_back(a);
    }
    args.push_back(target.option);
    args.push_back(target.value);
    return args;
}

bool Start(Machine& m, int argc, char** argv, long timeoutSeconds)
{
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of the children; the copies made by the dup2
    // actions lack the flag and stay open as the child's output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0)
    {
        ::close(out[0]), ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> args = ArgumentsFor(argc, argv, m.target);
    // These pointers lead into args, which must stay alive and unchanged until the spawn returns.
    std::vector<char*> cargs{argv[0]};
    for (std::string& a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // /proc/self/exe is this very binary, whatever argv[0] says. posix_spawn returns the error
    // number itself, so rc and not errno goes to strerror.
    const int rc = ::posix_spawn(&m.pid, "/proc/self/exe", &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]), ::close(err[1]);
    m.out = out[0], m.err = err[0];
    // The child has its own timeout; this one is for a child that hangs anyway.
    m.deadline = Clock::now() + std::chrono::seconds(timeoutSeconds + 5);
    if (rc != 0)
    {
        m.stderrText = std::string("cannot start: ") + std::strerror(rc) + '\n';
        m.status = 1;
        m.pid = -1;
    }
    return rc == 0;
}

// Reads what is there; false at the end of both pipes.
bool Drain(int& fd, std::string& into)
{
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
    {
        into.append(buf, static_cast<size_t>(n));
        return true;
    }
    ::close(fd);
    fd = -1;
    return false;
}

void Finish(Machine& m, long timeoutSeconds)
{
    for (int* fd : {&m.out, &m.err})
        if (*fd >= 0)
            ::close(*fd), *fd = -1;
    if (m.pid < 0)
        return;
    // The kill must come before the waitpid, which would otherwise block on a child that hangs.
    if (m.timedOut)
        ::kill(m.pid, SIGKILL);
    int ws = 0;
    ::waitpid(m.pid, &ws, 0);
    m.pid = -1;
    if (m.timedOut)
    {
        m.stderrText += "vyncim: did not answer within " + std::to_string(timeoutSeconds) + " s\n";
        m.status = 1;
    }
    else
        m.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 1;
}

void RunAll(std::vector<Machine>& machines, int argc, char** argv, long timeoutSeconds, unsigned parallel)
{
    size_t next = 0;
    std::vector<Machine*> running;
    while (next < machines.size() || !running.empty())
    {
        // parallel must be at least 1, which RunMany sees to: with 0 nothing would start and the
        // outer loop would not end. A child that fails to start takes up no place.
        while (next < machines.size() && running.size() < parallel)
        {
            Machine& m = machines[next++];
            if (Start(m, argc, argv, timeoutSeconds))
                running.push_back(&m);
        }
        // The 200 ms limit on the poll lets deadlines be checked even while the children are
        // silent.
        std::vector<pollfd> fds;
        for (Machine* m : running)
            for (int fd : {m->out, m->err})
                if (fd >= 0)
                    fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 200);
        const Clock::time_point now = Clock::now();
        for (auto it = running.begin(); it != running.end();)
        {
            Machine& m = **it;
            // Any event counts, not just POLLIN, since a pipe closed without data reports POLLHUP.
            // Matching by descriptor number works because no pipe is opened between the poll and
            // this loop.
            for (const pollfd& p : fds)
                if (p.revents != 0)
                {
                    if (p.fd == m.out)
                        Drain(m.out, m.stdoutText);
                    else if (p.fd == m.err)
                        Drain(m.err, m.stderrText);
                }
            // With a timeout of 30 s the deadline falls 35 s after the start.
            m.timedOut = now > m.deadline && (m.out >= 0 || m.err >= 0);
            if ((m.out < 0 && m.err < 0) || m.timedOut)
            {
                Finish(m, timeoutSeconds);
                it = running.erase(it);
            }
            else
                ++it;
        }
    }
}

std::vector<std::string> Lines(const std::string& text)
{
    // The text "a\n\nb\n" gives "a", "" and "b": blank lines are kept, as PrintTables needs them,
    // but the final newline adds no line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A table's header and rule lines start each section; the rows get the host.
void PrintTables(const std::vector<Machine>& machines)
{
    size_t width = 4;
    for (const Machine& m : machines)
        width = std::max(width, m.host.size());
    for (const Machine& m : machines)
    {
        // With a width of 9, the first line of a section gets Host padded to 9, the second nine
        // dashes and the others the host, until a blank line starts the count again.
        int inSection = 0; // lines since the section began
        for (const std::string& line : Lines(m.stdoutText))
        {
            if (line.empty())
            {
                std::cout << '\n';
                inSection = 0;
                continue;
            }
            std::string cell = inSection == 0 ? "Host" : inSection == 1 ? std::string(width, '-') : m.host;
            cell.resize(width, ' ');
            std::cout << cell << "  " << line << '\n';
            ++inSection;
        }
    }
}

// One JSON array of every machine's objects, each with __HOST first.
bool PrintJson(const std::vector<Machine>& machines)
{
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Machine& m : machines)
    {
        if (m.stdoutText.empty())
            continue;
        // The false turns exceptions off, so bad text gives a discarded value. Printing comes
        // last, so returning here leaves standard output without a partial array.
        nlohmann::ordered_json got = nlohmann::ordered_json::parse(m.stdoutText, nullptr, false);
        if (got.is_discarded())
            return false;
        if (!got.is_array())
            got = nlohmann::ordered_json::array({got});
        for (auto& item : got)
        {
            // ordered_json keeps insertion order, so __HOST stays first; a property of that name
            // in the item would replace the value in that place.
            nlohmann::ordered_json withHost = {{"__HOST", m.host}};
            if (item.is_object())
                for (auto& [key, value] : item.items())
                    withHost[key] = value;
            else
                withHost["value"] = item;
            all.push_back(std::move(withHost));
        }
    }
    std::cout << all.dump(2) << '\n';
    return true;
}

} // namespace

std::string HostOf(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    return url.substr(start, url.find('/', start) - start);
}

int RunMany(int argc, char** argv, const std::vector<Target>& targets, const std::string& format,
            long timeoutSeconds, unsigned parallel)
{
    std::vector<Machine> machines(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        machines[i].target = targets[i], machines[i].host = targets[i].shown;
    RunAll(machines, argc, argv, timeoutSeconds, std::max(1u, parallel));
    int worst = 0;
    for (const Machine& m : machines)
        worst = std::max(worst, m.status);
    if (format == "json")
    {
        if (!PrintJson(machines))
        {
            std::cerr << "vyncim: an answer is not JSON\n";
            // The exit status becomes at least 1 here even when every child succeeded.
            worst = std::max(worst, 1);
        }
    }
    else if (format == "table")
        PrintTables(machines);
    else
        for (const Machine& m : machines)
            if (m.status == 0 || !m.stdoutText.empty()) // a machine that failed says so on standard error
                std::cout << "== " << m.host << " ==\n" << m.stdoutText;
    for (const Machine& m : machines)
        for (const std::string& line : Lines(m.stderrText))
            std::cerr << m.host << ": " << line << '\n';
    std::cout << std::flush;
    return worst;
}

} // namespace vyncli
