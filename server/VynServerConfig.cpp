// The server's settings from the registry file.
#include "VynServer.h"

#include <Common/VynRegKey.h>
#include <platform/vyntext.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace vynd
{
namespace
{

// Nullopt when the value cannot be read, which callers take as "keep the default". A value that
// reads as empty text is still a value.
std::optional<std::string> Read(CVynRegKey& key, const wchar_t* name)
{
    CVynString value;
    if (!key.GetValue(CVynString(name), value))
        return std::nullopt;
    return VynToUtf8(static_cast<const wchar_t*>(value));
}

// An absent value counts as success and leaves out untouched; LoadConfig relies on this to tell
// that nothing was set.
bool ReadNumber(CVynRegKey& key, const wchar_t* name, unsigned long long& out, std::string* error)
{
    std::optional<std::string> text = Read(key, name);
    if (!text)
        return true;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text->c_str(), &end, 10);
    // strtoull stops at the first character it cannot use: "80x" leaves end at the x and is
    // refused. Empty text leaves end at the terminator, so it needs its own test.
    if (text->empty() || *end != 0)
    {
        *error = "Server value " + VynToUtf8(name) + " is not a number: " + *text;
        return false;
    }
    out = v;
    return true;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> out;
    std::string item;
    for (char c : text + ",")
    {
        if (c == ',' || c == '\n' || c == ' ')
        {
            if (!item.empty())
                out.push_back(item);
            item.clear();
        }
        else
            item += c;
    }
    return out;
}

} // namespace

bool IsLoopback(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // Only ::1 passes here. Text that parses as neither family, such as a host name, falls through
    // to false.
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

namespace
{

std::string RegistryDir()
{
    const char* env = std::getenv("VYN_REGISTRY");
    std::string file = env && *env ? env : "/etc/vyn2/registry.reg";
    // "/etc/vyn2/registry.reg" gives "/etc/vyn2", and a bare file name gives ".". A file in the
    // root gives an empty string, which still works because callers append "/" and a name.
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

// HTTPS: on when the certificate and key are there; named ones must be.
bool CheckTls(Config& c, bool named, std::string* error)
{
    if (!named)
    {
        std::string dir = RegistryDir();
        c.certificateFile = dir + "/vyncimd.crt";
        c.keyFile = dir + "/vyncimd.key";
        // With default paths, a missing certificate or key is no error: https keeps its default of
        // false and the server goes on without it.
        if (!Exists(c.certificateFile) || !Exists(c.keyFile))
            return true;
    }
    struct stat st
    {
    };
    if (!Exists(c.certificateFile))
    {
        *error = "certificate file not found: " + c.certificateFile;
        return false;
    }
    // This call also fills st, which the check of mode and owner below reads.
    if (::stat(c.keyFile.c_str(), &st) != 0)
    {
        *error = "key file not found: " + c.keyFile;
        return false;
    }
    // Any permission bit for group or others refuses the key: 0600 passes, while 0640 leaves 040
    // after the mask. The owner must be the user the process runs as.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
    {
        *error = "key file " + c.keyFile + " must belong to this user and be readable by it alone";
        return false;
    }
    c.https = true;
    return true;
}

} // namespace

// Fills c in place and stops at the first problem, so after false some settings may already be
// replaced and c should not be used.
bool LoadConfig(Config& c, std::string* error)
{
    CVynRegKey key;
    // The checks further down are skipped here; the defaults meet them, being "pam" and two
    // loopback addresses.
    if (!key.Open(HKEY_LOCAL_MACHINE, CVynString(kServerKey)))
        return CheckTls(c, false, error); // all defaults
    // A configured list replaces the default addresses; it does not add to them.
    if (auto v = Read(key, L"Addresses"))
        c.addresses = SplitList(*v);
    struct Number
    {
        const wchar_t* name;
        unsigned long long min, max;
        std::function<void(unsigned long long)> set;
    };
    // Each row holds the registry name, the inclusive range and the setter. The setters may narrow
    // the number because the loop checks the range before it calls them.
    const Number numbers[] = {
        {L"HttpPort", 0, 65535, [&](auto v) { c.httpPort = static_cast<unsigned>(v); }},
        {L"HttpsPort", 0, 65535, [&](auto v) { c.httpsPort = static_cast<unsigned>(v); }},
        {L"Threads", 1, 256, [&](auto v) { c.threads = static_cast<unsigned>(v); }},
        {L"MaxConnections", 1, 65536, [&](auto v) { c.maxConnections = static_cast<unsigned>(v); }},
        {L"TimeoutSeconds", 1, 3600, [&](auto v) { c.timeoutSeconds = static_cast<unsigned>(v); }},
        {L"MaxRequestBytes", 1024, 1ull << 30, [&](auto v) { c.maxRequestBytes = static_cast<size_t>(v); }},
        {L"MaxXmlDepth", 8, 1000, [&](auto v) { c.maxXmlDepth = static_cast<unsigned>(v); }},
        {L"AllowPlainHttpRemote", 0, 1, [&](auto v) { c.allowPlainHttpRemote = v != 0; }},
        {L"AuthFailureDelayMs", 0, 60000, [&](auto v) { c.failureDelayMs = static_cast<unsigned>(v); }},
    };
    for (const Number& n : numbers)
    {
        // Still at this value after the read when the setting is absent; the loop then skips the
        // row and the default stays.
        unsigned long long v = ~0ull;
        if (!ReadNumber(key, n.name, v, error))
            return false;
        if (v == ~0ull)
            continue;
        if (v < n.min || v > n.max)
        {
            *error = "Server value " + VynToUtf8(n.name) + " is out of range: " + std::to_string(v);
            return false;
        }
        n.set(v);
    }
    if (auto v = Read(key, L"Authentication"))
        c.auth = *v;
    if (auto v = Read(key, L"PasswordFile"))
        c.passwordFile = *v;
    if (auto v = Read(key, L"AdminGroup"))
        c.adminGroup = *v;
    // Naming either file turns a missing file from "HTTPS off" into an error.
    bool named = false;
    if (auto v = Read(key, L"CertificateFile"))
        c.certificateFile = *v, named = true;
    if (auto v = Read(key, L"KeyFile"))
        c.keyFile = *v, named = true;
    if (named && (c.certificateFile.empty() || c.keyFile.empty()))
    {
        *error = "Server values CertificateFile and KeyFile go together";
        return false;
    }
    // Must come before the address loop, which reads the https flag set here.
    if (!CheckTls(c, named, error))
        return false;
    if (c.auth != "pam" && c.auth != "file")
    {
        *error = "Server value Authentication must be \"pam\" or \"file\", not \"" + c.auth + "\"";
        return false;
    }
    if (c.addresses.empty())
    {
        *error = "Server value Addresses names no address";
        return false;
    }
    for (const std::string& a : c.addresses)
    {
        // Serves as the target for both families: its 16 bytes also hold the 4 of an IPv4 address.
        // Only the parse result matters.
        in6_addr any{};
        if (inet_pton(AF_INET, a.c_str(), &any) != 1 && inet_pton(AF_INET6, a.c_str(), &any) != 1)
        {
            *error = "Server value Addresses: not an IP address: " + a;
            return false;
        }
        // Passwords travel in the clear over plain HTTP: a remote address
        // gets HTTPS alone unless the configuration says otherwise.
        if (!IsLoopback(a) && !c.allowPlainHttpRemote && !c.https)
        {
            *error = "plain HTTP on " + a + " is off unless AllowPlainHttpRemote is 1 (or HTTPS is set up)";
            return false;
        }
    }
    return true;
}

} // namespace vynd
