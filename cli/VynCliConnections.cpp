/*
 * Keeps a list of named connections as an INI-like text file. On reading, the file's owner and
 * mode are checked first, then Parse opens a new entry at each [name] line and passes the keys
 * below it to Set, which fills the latest entry. Writing builds the full text in memory, puts it
 * in a neighbouring file and renames that over the old one. Failures come back as nullopt or false
 * with the reason in *why, so why must point to a string. Key names are spelled out in both Set
 * and WriteConnections, so a new key has to go into both.
 */
#include "VynCliConnections.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vyncli
{
namespace
{

std::string Trim(std::string s)
{
    // '\r' is included so that files with CRLF line ends parse too. For a blank string both
    // searches give npos: the first erase clears it, and npos + 1 wraps to 0 for the second.
    const char* space = " \t\r";
    s.erase(0, s.find_first_not_of(space));
    s.erase(s.find_last_not_of(space) + 1);
    return s;
}

// One "key = value" line into the connection; false for an unknown key.
bool Set(Connection& c, const std::string& key, const std::string& value)
{
    // A repeated key overwrites the earlier value. For insecure only the exact words true and
    // false count; "yes" drops to the last branch and is refused like an unknown key.
    if (key == "url")
        c.url = value;
    else if (key == "user")
        c.user = value;
    else if (key == "ca-certificate")
        c.caCertificate = value;
    else if (key == "namespace")
        c.nameSpace = value;
    else if (key == "password-file")
        c.passwordFile = value;
    else if (key == "insecure" && (value == "true" || value == "false"))
        c.insecure = value == "true";
    else
        return false;
    return true;
}

std::optional<std::vector<Connection>> Parse(std::istream& in, const std::string& file, std::string* why)
{
    std::vector<Connection> list;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
    {
        line = Trim(line);
        // '#' starts a comment only at the front of a line; later on it belongs to the value.
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = file + ":" + std::to_string(number) + ": ";
        // The two brackets differ, so a match has at least two characters and size() - 2 cannot
        // wrap. Equal names are not merged; each header adds an entry.
        if (line.front() == '[' && line.back() == ']')
        {
            list.push_back({});
            list.back().name = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        const size_t eq = line.find('=');
        if (list.empty() || eq == std::string::npos)
        {
            *why = where + "[name] or key = value was expected";
            return std::nullopt;
        }
        const std::string key = Trim(line.substr(0, eq));
        if (key == "password")
        {
            *why = where + "a password is not kept here: name a password file (password-file = ...)";
            return std::nullopt;
        }
        if (!Set(list.back(), key, Trim(line.substr(eq + 1))))
        {
            *why = where + "unknown key or value: " + key;
            return std::nullopt;
        }
    }
    return list;
}

} // namespace

std::string ConnectionsFile()
{
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/vyn2/connections";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/vyn2/connections";
    return {};
}

std::optional<std::vector<Connection>> ReadConnections(const std::string& file, std::string* why)
{
    struct stat st = {};
    if (::stat(file.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return std::vector<Connection>{};
        *why = "cannot read " + file + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // 077 covers every group and other bit: 0640 leaves 040 and is refused, while 0600 and 0400
    // leave 0.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::getuid())
    {
        *why = file + " may be read or changed by others: it must be yours, mode 0600";
        return std::nullopt;
    }
    std::ifstream in(file);
    if (!in)
    {
        *why = "cannot read " + file;
        return std::nullopt;
    }
    return Parse(in, file, why);
}

bool WriteConnections(const std::string& file, const std::vector<Connection>& list, std::string* why)
{
    std::ostringstream text;
    text << "# vyncim's named connections (vyncim connection add/list/remove). No passwords here.\n";
    for (const Connection& c : list)
    {
        text << "\n[" << c.name << "]\nurl = " << c.url << '\n';
        // Empty fields are left out and read back as empty strings, so nothing is lost.
        for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"user", &c.user},
                                         {"ca-certificate", &c.caCertificate},
                                         {"namespace", &c.nameSpace},
                                         {"password-file", &c.passwordFile}})
            if (!value->empty())
                text << key << " = " << *value << '\n';
        if (c.insecure)
            text << "insecure = " << (*c.insecure ? "true" : "false") << '\n';
    }
    // An error here is not reported on its own; if the directory is still absent, the open below
    // fails and supplies the message.
    std::error_code ec;
    std::filesystem::path path(file);
    std::filesystem::create_directories(path.parent_path(), ec);
    // The new text sits in the same directory because rename replaces a file in one step only
    // within a file system.
    const std::string temporary = file + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        *why = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const std::string bytes = text.str();
    const bool wrote = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Closed on its own line, so the descriptor is released even when the write failed.
    const bool closed = ::close(fd) == 0;
    if (!wrote || !closed || ::rename(temporary.c_str(), file.c_str()) != 0)
    {
        *why = "cannot write " + file + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace vyncli
