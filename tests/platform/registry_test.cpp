/*
 * Checks a registry kept in a .reg text file and read through the Windows registry calls. Most
 * tests write a temporary file, open a key and compare status, type and bytes with what the text
 * says. The file is named by the VYN_REGISTRY variable, and opening a key picks up a changed file
 * or variable. A file that is malformed or cannot be read counts as empty, with the reason written
 * to stderr.
 */
#include "VynTestEnv.h"

#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using vyntest::TempRegistry;

constexpr const wchar_t* kKey = L"SOFTWARE\\ZUBARO\\Network_Services";

// Holds the outcome of one lookup. The status is that of the last open or query made, and data
// stays empty when the key or value is not found.
struct Value
{
    LSTATUS status = 0;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Opens the key anew for each lookup, which is what lets a test see a rewritten file. A null name
// asks for the key's default value.
Value Query(const wchar_t* keyPath, const wchar_t* name)
{
    HKEY key = nullptr;
    Value v;
    v.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (v.status != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    // The first query passes no buffer and fetches the size in bytes; the second fills a buffer of
    // that size.
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
    if (v.status == ERROR_SUCCESS)
    {
        v.data.resize(size);
        v.status = RegQueryValueExW(key, name, nullptr, &v.type, v.data.data(), &size);
    }
    RegCloseKey(key);
    return v;
}

// Stops at the first null, so the value must have been read successfully and hold terminated text.
// For a multi-string it would give the first entry.
std::wstring Text(const Value& v)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(v.data.data()));
}

DWORD Dword(const Value& v)
{
    DWORD d = 0;
    // The bytes are copied out because a byte vector promises no DWORD alignment; the value must
    // hold at least four bytes.
    std::memcpy(&d, v.data.data(), 4);
    return d;
}
} // namespace

TEST(Registry, ReadsEveryValueForm)
{
    // The text mixes CRLF and LF line ends on purpose. The Bin entry ends its first line with a
    // backslash and goes on in the next, giving the three bytes 01, ff and 7f. The hex(2) and
    // hex(7) entries hold UTF-16 units with the low byte first, so 25,00 is one percent sign.
    TempRegistry reg("; a comment\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services]\r\n"
                     "\"Text\"=\"C:\\\\dir \\\"quoted\\\" \xC3\xA9\xE2\x82\xAC\"\r\n"
                     "\"Number\"=dword:0000000a\r\n"
                     "@=\"default\"\r\n"
                     "\"Bin\"=hex:01,ff,\\\r\n"
                     "  7f\r\n"
                     "\"Expand\"=hex(2):25,00,54,00,00,00\n"
                     "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n"
                     "\"Big\"=hex(b):01,00,00,00,00,00,00,80\n");
    const Value text = Query(kKey, L"text");
    ASSERT_EQ(text.status, ERROR_SUCCESS);
    EXPECT_EQ(text.type, REG_SZ);
    EXPECT_EQ(Text(text), L"C:\\dir \"quoted\" \u00e9\u20ac");
    // The size is in bytes and includes the terminator.
    EXPECT_EQ(text.data.size(), (Text(text).size() + 1) * sizeof(wchar_t));

    const Value number = Query(kKey, L"NUMBER");
    EXPECT_EQ(number.type, REG_DWORD);
    EXPECT_EQ(Dword(number), 10u);

    EXPECT_EQ(Text(Query(kKey, nullptr)), L"default");
    EXPECT_EQ(Text(Query(kKey, L"")), L"default");
    EXPECT_EQ(Query(kKey, L"Bin").data, (std::vector<BYTE>{0x01, 0xff, 0x7f}));

    const Value expand = Query(kKey, L"Expand");
    EXPECT_EQ(expand.type, REG_EXPAND_SZ);
    EXPECT_EQ(Text(expand), L"%T");

    const Value multi = Query(kKey, L"Multi");
    EXPECT_EQ(multi.type, REG_MULTI_SZ);
    // The twelve file bytes are six UTF-16 units, and each becomes one wchar_t, so the size
    // returned follows the platform's wchar_t and not the file.
    ASSERT_EQ(multi.data.size(), 6 * sizeof(wchar_t));
    const auto* m = reinterpret_cast<const wchar_t*>(multi.data.data());
    EXPECT_EQ(std::wstring(m, 6), std::wstring(L"a\0bc\0\0", 6));

    const Value big = Query(kKey, L"Big");
    EXPECT_EQ(big.type, REG_QWORD);
    ASSERT_EQ(big.data.size(), 8u);
}

TEST(Registry, KeysAreCaseInsensitiveAndParentsExist)
{
    TempRegistry reg("[HKLM\\Software\\Zubaro\\Network_Services\\VYN2]\n\"TRACE\"=dword:00000002\n");
    EXPECT_EQ(Dword(Query(L"SOFTWARE\\ZUBARO\\NETWORK_SERVICES\\VYN2", L"trace")), 2u);
    EXPECT_EQ(Dword(Query(L"software\\zubaro\\network_services\\vyn2\\", L"Trace")),
              2u); // trailing backslash

    HKEY parent = nullptr;
    // No section names this key; it exists because a deeper key does.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZUBARO", 0, KEY_READ, &parent), ERROR_SUCCESS);
    HKEY child = nullptr;
    // The path is relative to the open parent and may cross more than one level.
    ASSERT_EQ(RegOpenKeyExW(parent, L"Network_Services\\Vyn2", 0, KEY_READ, &child), ERROR_SUCCESS);
    DWORD d = 0, cb = sizeof(d);
    EXPECT_EQ(RegQueryValueExW(child, L"TRACE", nullptr, nullptr, reinterpret_cast<LPBYTE>(&d), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(d, 2u);
    // Values are not inherited: TRACE belongs to the child, so the parent does not find it.
    EXPECT_EQ(RegQueryValueExW(parent, L"TRACE", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
    RegCloseKey(parent);

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // This key exists, so the refusal comes from asking for write access.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
}

TEST(Registry, QueryFollowsWindowsByteRules)
{
    TempRegistry reg("[HKEY_LOCAL_MACHINE\\K]\n\"S\"=\"abc\"\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"K", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Three characters and the terminator, counted in bytes.
    const DWORD need = 4 * sizeof(wchar_t);

    DWORD type = 0, cb = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"S", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, need);
    EXPECT_EQ(type, REG_SZ);

    wchar_t buf[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
    // One byte too few is enough to fail. The call then replaces cb with the full size, so a
    // caller can allocate and try again.
    cb = need - 1;
    EXPECT_EQ(RegQueryValueExW(key, L"S", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cb),
              ERROR_MORE_DATA);
    EXPECT_EQ(cb, need);

    cb = need;
    EXPECT_EQ(RegQueryValueExW(key, L"S", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cb),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"abc");

    // A buffer without a size pointer is refused, since its capacity is unknown.
    EXPECT_EQ(RegQueryValueExW(key, L"S", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The address of an ordinary int was not returned by an open call, so it must be rejected as a
    // handle.
    int notAKey = 0;
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(&notAKey), L"S", nullptr, nullptr, nullptr, &cb),
              ERROR_INVALID_HANDLE);
}

TEST(Registry, DeletionLinesRemoveKeysAndValues)
{
    // Lines take effect in file order. B is opened twice, and the second section removes W but
    // leaves V. Removing C takes its subkey D along, while C! merely starts with the same letters
    // and must survive.
    TempRegistry reg("[HKEY_LOCAL_MACHINE\\A\\B]\n\"V\"=\"1\"\n\"W\"=\"2\"\n"
                     "[HKEY_LOCAL_MACHINE\\A\\C]\n"
                     "[HKEY_LOCAL_MACHINE\\A\\B]\n\"W\"=-\n"
                     "[HKEY_LOCAL_MACHINE\\A\\C\\D]\n"
                     "[HKEY_LOCAL_MACHINE\\A\\C!]\n" // sorts between A\C and A\C\D
                     "[HKEY_LOCAL_MACHINE\\P\\Q]\n"
                     "[-HKEY_LOCAL_MACHINE\\A\\C]\n"
                     "[-HKEY_LOCAL_MACHINE\\P\\Q]\n");
    EXPECT_EQ(Query(L"A\\B", L"V").status, ERROR_SUCCESS);
    EXPECT_EQ(Query(L"A\\B", L"W").status, ERROR_FILE_NOT_FOUND);
    const std::pair<const wchar_t*, LSTATUS> keys[] = {
        {L"A\\C", ERROR_FILE_NOT_FOUND}, {L"A\\C\\D", ERROR_FILE_NOT_FOUND},
        {L"A\\C!", ERROR_SUCCESS},       {L"P\\Q", ERROR_FILE_NOT_FOUND},
        {L"P", ERROR_SUCCESS}, // the parent of a removed key stays
    };
    for (const auto& [path, status] : keys)
    {
        SCOPED_TRACE(VynToUtf8(path));
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), status);
        RegCloseKey(key);
    }
}

TEST(Registry, MissingFileIsEmpty)
{
    vyntest::TempDir dir;
    vyntest::ScopedEnv env("VYN_REGISTRY", dir / "absent.reg");
    // Makes the reader take up the new path at once.
    VynRegistryReload();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS); // roots exist
    RegCloseKey(key);
}

TEST(Registry, MalformedFileIsReportedWithItsLineAndReadsEmpty)
{
    struct Row
    {
        const char* name;
        const char* body; // after the header line and a blank line (lines 1-2)
        int line;
    };
    const Row rows[] = {
        {"value outside a key", "[-HKEY_LOCAL_MACHINE\\Good]\n\"V\"=\"x\"\n", 4},
        {"unterminated key", "[HKEY_LOCAL_MACHINE\\A\n", 3},
        {"unknown root", "[HKEY_NOWHERE\\A]\n", 3},
        {"bad dword", "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:xyz\n", 4},
        {"long dword", "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:123456789\n", 4},
        {"odd hex", "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex:1\n", 4},
        {"unterminated string", "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"abc\n", 4},
        {"unknown escape", "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"C:\\dir\"\n", 4},
        {"no equals", "[HKEY_LOCAL_MACHINE\\A]\n\"V\" \"x\"\n", 4},
        {"bad utf-8", "[HKEY_LOCAL_MACHINE\\A]\n\n\"V\"=\"\xff\"\n", 5},
        {"bad utf-8 in a comment", "[HKEY_LOCAL_MACHINE\\A]\n; caf\xe9\n", 4},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempRegistry reg;
        // Capturing starts before Set, because loading the bad text is what prints the message.
        testing::internal::CaptureStderr();
        reg.Set(std::string("[HKEY_LOCAL_MACHINE\\Good]\n") + row.body);
        const std::string err = testing::internal::GetCapturedStderr();
        // For the bad dword the lines are header 1, blank 2, Good 3, key A 4 and value 5, so the
        // row's 4 becomes 5.
        const int line = row.line + 1; // the extra key line above
        EXPECT_NE(err.find(reg.path()), std::string::npos) << err;
        EXPECT_NE(err.find("line " + std::to_string(line) + ":"), std::string::npos) << err;
        // One newline means one message, so a bad file does not produce a run of follow-up errors.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        HKEY key = nullptr;
        // Good is well formed and comes before the fault, yet it is missing too: a file is taken
        // whole or not at all.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Good", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_NE(VynRegistryCheckText("Not a registry file\n").find("line 1:"), std::string::npos);
}

TEST(Registry, FilesThatCannotBeReadAreRefusedAtOnceAndSayWhy)
{
    vyntest::TempDir dir;
    // Opening a FIFO for reading normally waits for a writer, so a reader that did not guard
    // against this would hang here.
    const std::string fifo = dir / "fifo.reg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir / "big.reg";
    // The header ends with a semicolon, so the filler after it is one long comment and the file
    // stays valid at any size.
    const std::string header = "Windows Registry Editor Version 5.00\n;";
    const size_t limit = 16u << 20;
    // The header and filler add up to 16,777,217 bytes, one more than the limit.
    vyntest::WriteFile(big, header + std::string(limit - header.size() + 1, 'x'));
    const std::string huge = dir / "huge.reg"; // 100 MB, refused before it is read
    {
        // Creates an empty file and closes it, so truncate can then extend it without writing 100
        // MB of data.
        std::ofstream out(huge);
    }
    ASSERT_EQ(::truncate(huge.c_str(), 100l << 20), 0);
    const std::string atLimit = dir / "limit.reg";
    // Exactly 16,777,216 bytes, which is still accepted.
    vyntest::WriteFile(atLimit, header + std::string(limit - header.size(), 'x'));
    struct Row
    {
        std::string path;
        const char* why; // "" when the file is read
    };
    const Row rows[] = {
        {fifo, "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {dir.path(), "it is not a regular file"},
        {big, "it is larger than 16 MiB"},
        {huge, "it is larger than 16 MiB"},
        {atLimit, ""},
        {dir / "absent.reg", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        vyntest::ScopedEnv env("VYN_REGISTRY", row.path);
        testing::internal::CaptureStderr();
        VynRegistryReload();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string problem = VynRegistryReadProblem();
        // An absent file is no problem either: it gives an empty reason and prints nothing, just
        // like a file that was read.
        if (*row.why == '\0')
        {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(problem, row.path + " cannot be read: " + row.why);
        EXPECT_NE(err.find(problem), std::string::npos) << err;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
    // The last row's variable has been restored by now, so this loads whatever the surrounding
    // setting names.
    VynRegistryReload();
}

TEST(Registry, RereadsWhenTheFileOrTheVariableChanges)
{
    TempRegistry first("[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:00000001\n");
    EXPECT_EQ(Dword(Query(L"K", L"V")), 1u);
    // Rewritten without the hook: noticed on the next open.
    vyntest::WriteFile(first.path(),
                       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:2\n");
    EXPECT_EQ(Dword(Query(L"K", L"V")), 2u);
    {
        TempRegistry second("[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:00000003\n");
        EXPECT_EQ(Dword(Query(L"K", L"V")), 3u);
    }
    // The inner registry has gone and the variable names the first file again, so the rewritten
    // value 2 returns, not the original 1.
    EXPECT_EQ(Dword(Query(L"K", L"V")), 2u);
}

TEST(Registry, OpenKeyOutlivesAReload)
{
    TempRegistry reg("[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"old\"\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"K", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Replaces the contents with no keys while key is still open. The handle keeps the data it was
    // opened on, so the old value can still be read until the key is closed.
    reg.Set("");
    wchar_t buf[8] = {};
    DWORD cb = sizeof(buf);
    EXPECT_EQ(RegQueryValueExW(key, L"V", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cb),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"old");
    RegCloseKey(key);
}
