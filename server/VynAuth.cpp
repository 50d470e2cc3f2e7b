// HTTP Basic authentication against a password file (crypt(3) hashes) or
// PAM, and who may change things.
#include "VynServer.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

namespace vynd
{
namespace
{

// Checks a Basic header and yields an Identity with an admin flag, or nothing. Authenticator::Init
// must come first: it keeps the config, makes the dummy hash and, in file mode, loads m_users.
// Check then decodes the header, has Verify compare the password with the stored hash or ask PAM,
// makes a failed peer wait in Delay, and asks IsAdmin last. The failure counts are shared between
// calls under m_lock; the other members are only read after Init.
std::string Base64Decode(const std::string& in, bool& ok)
{
    static const std::string kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    ok = true;
    for (char c : in)
    {
        if (c == '=')
            break;
        size_t v = kChars.find(c);
        if (v == std::string::npos)
        {
            ok = false;
            return {};
        }
        // Each character adds 6 bits, and a byte leaves once 8 are there: "YT" gives 24 and 19, so
        // bits is 1555, and 1555 >> 4 is 97, 'a', with 4 bits left over.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

bool ConstantTimeEquals(const std::string& a, const std::string& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    // Runs through all of a without stopping at a mismatch, so the time does not show where the
    // strings differ.
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

std::string Crypt(const std::string& password, const std::string& setting)
{
    crypt_data data{};
    const char* r = crypt_r(password.c_str(), setting.c_str(), &data);
    // crypt_r reports failure as null or as a string starting with '*'; neither may pass for a
    // hash.
    std::string out = r && r[0] != '*' ? r : "";
    explicit_bzero(&data, sizeof data);
    return out;
}

struct PamAnswer
{
    const std::string* password;
};

// PAM frees the array and each string in it, hence calloc and strdup. Messages that are not
// prompts keep a zeroed answer.
int Conversation(int n, const pam_message** msg, pam_response** resp, void* data)
{
    auto* answer = static_cast<PamAnswer*>(data);
    auto* r = static_cast<pam_response*>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
    if (r == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i)
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON)
            r[i].resp = strdup(answer->password->c_str());
    *resp = r;
    return PAM_SUCCESS;
}

bool PamCheck(const std::string& user, const std::string& password)
{
    PamAnswer answer{&password};
    pam_conv conv{&Conversation, &answer};
    pam_handle_t* h = nullptr;
    if (pam_start("vyncimd", user.c_str(), &conv, &h) != PAM_SUCCESS)
        return false;
    // Declared after conv and answer, so the handle is closed before they go.
    std::unique_ptr<pam_handle_t, void (*)(pam_handle_t*)> guard(h, [](pam_handle_t* p)
                                                                 { pam_end(p, PAM_SUCCESS); });
    return pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK) == PAM_SUCCESS &&
           pam_acct_mgmt(h, PAM_SILENT) == PAM_SUCCESS;
}

bool SystemGroupHas(const std::string& group, const std::string& user)
{
    std::vector<char> buf(16384);
    struct group grp
    {
    };
    struct group* g = nullptr;
    if (getgrnam_r(group.c_str(), &grp, buf.data(), buf.size(), &g) != 0 || g == nullptr)
        return false;
    for (char** m = g->gr_mem; m && *m; ++m)
        if (user == *m)
            return true;
    // gr_mem need not name users who have the group as their primary one, so the gid of the passwd
    // entry is compared too.
    std::vector<char> pbuf(16384);
    passwd pw{};
    passwd* p = nullptr;
    return getpwnam_r(user.c_str(), &pw, pbuf.data(), pbuf.size(), &p) == 0 && p && p->pw_gid == g->gr_gid;
}

} // namespace

bool Authenticator::Init(const Config& config, std::string* error)
{
    m_config = config;
    // The hash a missing user is checked against, so that an unknown name
    // costs what a wrong password costs.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr)
    {
        *error = "cannot make a salt";
        return false;
    }
    m_dummyHash = Crypt("not a password", salt);
    if (config.auth != "file")
        return true;
    struct stat st
    {
    };
    if (config.passwordFile.empty() || ::stat(config.passwordFile.c_str(), &st) != 0)
    {
        *error = "password file not found: " + config.passwordFile;
        return false;
    }
    // 077 masks the bits of group and others: mode 0600 leaves 0 and passes, 0640 leaves 040 and
    // is refused.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
    {
        *error =
            "password file " + config.passwordFile + " must belong to this user and be readable by it alone";
        return false;
    }
    // user:hash[:group,group] per line; '#' starts a comment.
    std::ifstream in(config.passwordFile);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        size_t c1 = line.find(':');
        if (c1 == std::string::npos || c1 == 0)
            continue;
        // For "ann:HASH:ops,net" c1 is 3 and c2 is 8, so the hash is the 4 characters from index
        // 4. Without a second colon the rest of the line is the hash and hasGroups stays false.
        size_t c2 = line.find(':', c1 + 1);
        Entry e;
        e.hash = line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos)
        {
            e.hasGroups = true;
            // The added comma makes the loop store the last group as well; empty names are
            // dropped.
            std::string groups = line.substr(c2 + 1) + ",";
            std::string g;
            for (char ch : groups)
                if (ch == ',')
                {
                    if (!g.empty())
                        e.groups.push_back(g);
                    g.clear();
                }
                else
                    g += ch;
        }
        // A later line for the same user replaces the earlier one.
        m_users[line.substr(0, c1)] = std::move(e);
    }
    return true;
}

bool Authenticator::Verify(const std::string& user, const std::string& password, const Entry** entry)
{
    if (m_config.auth != "file")
        return PamCheck(user, password);
    auto it = m_users.find(user);
    const std::string& hash = it == m_users.end() ? m_dummyHash : it->second.hash;
    // The hash is computed before the user is known to exist. A password that matches m_dummyHash
    // still fails on the m_users test, and an entry without a hash, such as "bob:", fails on the
    // last one.
    bool ok = ConstantTimeEquals(Crypt(password, hash), hash) && it != m_users.end() && !hash.empty();
    *entry = ok ? &it->second : nullptr;
    return ok;
}

bool Authenticator::IsAdmin(const std::string& user, const Entry* entry) const
{
    if (user == "root")
        return true;
    // A group list in the password file decides alone, even when it is empty; the system's groups
    // count only for users without one.
    if (entry && entry->hasGroups)
        return std::find(entry->groups.begin(), entry->groups.end(), m_config.adminGroup) !=
               entry->groups.end();
    return SystemGroupHas(m_config.adminGroup, user);
}

void Authenticator::Delay(const std::string& peer, bool failed)
{
    using namespace std::chrono;
    // Copied out under the lock so that the sleep below runs without it and does not hold up other
    // peers.
    unsigned count = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto now = steady_clock::now();
        auto& [n, when] = m_failures[peer];
        if (now - when > minutes(5))
            n = 0;
        if (!failed)
        {
            m_failures.erase(peer);
            return;
        }
        // With failureDelayMs at 100, the third failure in a row waits 300 ms, and the sixteenth
        // and later ones 1600 ms. Five quiet minutes or a success start the count again.
        n = std::min(n + 1, 16u);
        when = now;
        count = n;
        if (m_failures.size() > 10000) // bounded: forget the oldest
            m_failures.clear();
    }
    std::this_thread::sleep_for(milliseconds(static_cast<long long>(m_config.failureDelayMs) * count));
}

std::optional<Identity> Authenticator::Check(const std::string& authorization, const std::string& peer)
{
    std::string user, password;
    bool ok = authorization.size() > 6 && strncasecmp(authorization.c_str(), "Basic ", 6) == 0;
    if (ok)
    {
        std::string decoded = Base64Decode(authorization.substr(6), ok);
        // The first colon splits, so a password may contain colons: "ann:a:b" is user ann with
        // password "a:b". An empty user name is refused.
        size_t colon = decoded.find(':');
        ok = ok && colon != std::string::npos && colon > 0;
        if (ok)
        {
            user = decoded.substr(0, colon);
            password = decoded.substr(colon + 1);
        }
        explicit_bzero(decoded.data(), decoded.size());
    }
    // Stays null under PAM, where Verify does not set it, so IsAdmin then goes by the system's
    // groups.
    const Entry* entry = nullptr;
    // Always one hash: a malformed header costs what a wrong password costs.
    ok = Verify(ok ? user : std::string("\x01"), password, &entry) && ok;
    explicit_bzero(password.data(), password.size());
    Delay(peer, !ok);
    if (!ok)
        return std::nullopt;
    return Identity{user, IsAdmin(user, entry)};
}

} // namespace vynd
