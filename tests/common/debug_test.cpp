/*
 * Drives the global g_Debug log through Configure, Print, Error and CVynTraceScope, then reads
 * back the files it wrote. The usual path is to fill the test registry, call Configure, write some
 * lines and compare what ReadTrace or Messages finds. The log may land in the installation
 * directory or in the user's own directory under Temp, so many tests check which of the two was
 * used. g_Debug and its tier count are shared by the whole process, so each test has to configure
 * the log itself and leave the tier at 0.
 */
#include "TraceFile.h"
#include "VynTestEnv.h"

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;
using vyntest::Messages;
using vyntest::ReadTrace;

namespace
{
const char* const kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n";

// A registry, an installation directory and a Temp directory of the test's own.
class TraceTest : public testing::Test
{
public:
    // root comes first because the members below build their paths from it. Members are destroyed
    // in reverse order, so the environment and the registry go before the directory does.
    vyntest::TempDir root;
    std::string installed = root / "installed";
    std::string temp = root / "temp";
    vyntest::ScopedEnv tempEnv{"TEMP", temp};
    vyntest::TempRegistry reg;

    void SetUp() override
    {
        ASSERT_EQ(::mkdir(installed.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    }
    // g_Debug outlives the fixture. It is configured anew here, while the directories and the
    // registry still exist, since members are destroyed after TearDown.
    void TearDown() override { g_Debug.Configure(L"x", L"x", 0, 0, 0); }

    // Writes the VYN2 key with the given value lines, each of which must end in a newline because
    // InstalledDir is added straight after them. Without withDir the log finds no installation
    // directory and has to use Temp.
    void Registry(const std::string& values, bool withDir = true)
    {
        std::string body = kKey + values;
        if (withDir)
            body += "\"InstalledDir\"=\"" + vyntest::RegQuote(installed) + "\"\n";
        reg.Set(body);
    }
    int ConfigureModule(DWORD level = 1)
    {
        // The last two arguments are the append flag and the maximum size in bytes. The leading
        // dot and backslash do not reach the disk: the file is VlanProv.txt in the chosen
        // directory.
        return g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", level, 0, 0);
    }
    std::string InstalledLog() const { return installed + "/VlanProv.txt"; }
    // In Temp the file goes into a directory of the user's own.
    std::string PrivateDir() const { return temp + "/vyn2-trace-" + std::to_string(::geteuid()); }
    std::string TempLog() const { return PrivateDir() + "/VlanProv.txt"; }
};

// '9' in the shape stands for any digit.
bool Shaped(const std::string& text, const std::string& shape)
{
    // Equal lengths let the loop index both strings with one counter. Against 99:99:99.999,
    // 12:05:09.123 fits, while 1:05:09.123 is one character short and fails here.
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

// Gives lower-case digits without leading zeros, as the PID and TID fields have them: 255 becomes
// ff.
std::string Hex(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}
} // namespace

TEST_F(TraceTest, RegistryDrivesTheLevel)
{
    struct Row
    {
        const char* name;
        bool key;
        const char* values;
        int result;
        DWORD level;
        bool printWritten, errorWritten, debugger;
    };
    // A missing TRACE keeps the requested level 1, and a present one replaces it. Level 2 drops
    // Print but keeps Error, and level 4 copies the lines to stderr as well. The text row expects
    // the code of the character 4, which is 52, as its level.
    const Row rows[] = {
        {"key absent", false, "", -1, 0, false, false, false},
        {"TRACE absent", true, "", 0, 1, true, true, false},
        {"TRACE 0", true, "\"TRACE\"=dword:00000000\n", -1, 0, false, false, false},
        {"TRACE 2", true, "\"TRACE\"=dword:00000002\n", 0, 2, false, true, false},
        {"TRACE 4", true, "\"TRACE\"=dword:00000004\n", 0, 4, true, true, true},
        {"TRACE 7", true, "\"TRACE\"=dword:00000007\n", 0, 7, true, true, false},
        {"TRACE as text: its first four bytes", true, "\"TRACE\"=\"4\"\n", 0, L'4', true, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The file of the row before would otherwise satisfy or spoil the checks on existence
        // below.
        std::filesystem::remove(InstalledLog());
        // The key absent row still creates the parent key, so it is the missing VYN2 key itself
        // that turns the log off.
        if (row.key)
            Registry(row.values);
        else
            reg.Set("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services]\n");
        EXPECT_EQ(ConfigureModule(), row.result);
        EXPECT_EQ(g_Debug.IsConfigured(), row.result == 0);
        if (row.result != 0)
        {
            // A refused Configure must not leave even an empty file in either place.
            EXPECT_FALSE(std::filesystem::exists(InstalledLog()));
            EXPECT_FALSE(std::filesystem::exists(TempLog()));
            continue;
        }
        EXPECT_EQ(g_Debug.GetCurrentLogLevel(), row.level);
        // Capturing has to start before the first write, or lines sent to stderr would escape the
        // comparison at the end of the row.
        testing::internal::CaptureStderr();
        g_Debug.Print(L"print %d", 1);
        g_Debug.Error(L"src", 7, L"error %s", L"two");
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> expected;
        if (row.printWritten)
            expected.push_back("print 1");
        if (row.errorWritten)
            expected.push_back("src (7): error two");
        EXPECT_EQ(Messages(InstalledLog()), expected);
        EXPECT_EQ(g_Debug.GetCurrentLogLevel(), row.level); // Error put it back
        // At level 4 stderr must hold the same bytes as the file, with all fields and not just the
        // message. In the other rows it must stay empty.
        EXPECT_EQ(err, row.debugger ? vyntest::ReadFile(InstalledLog()) : std::string());
    }
}

TEST_F(TraceTest, RequestedLevelAboveTwoSkipsTheRegistry)
{
    // With no VYN2 key a request for level 1 fails, as the key absent row above shows. Level 3
    // succeeds in the same state.
    reg.Set("");
    EXPECT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 3, 0, 0), 0);
    EXPECT_EQ(g_Debug.GetCurrentLogLevel(), 3u);
    g_Debug.Print(L"hello");
    EXPECT_THAT(Messages(TempLog()), ElementsAre("hello")); // no key: the Temp directory
    // The failing call must also clear the level 3 left by the call before, so a log that was on
    // is turned off.
    EXPECT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 0, 0, 0), -1);
    EXPECT_EQ(g_Debug.GetCurrentLogLevel(), 0u);
}

TEST_F(TraceTest, LineLayoutFieldByField)
{
    Registry("");
    ASSERT_EQ(ConfigureModule(), 0);
    // The tab checks that a message may contain the field separator, and the euro sign that text
    // is written as UTF-8: U+20AC becomes the three bytes E2 82 AC.
    g_Debug.Print(L"message with\ttab \u20ac");
    // Joining at once puts this line after the first one and makes sure it is written before the
    // file is read.
    std::thread([] { g_Debug.Print(L"from a thread"); }).join();
    const auto lines = ReadTrace(InstalledLog());
    ASSERT_EQ(lines.size(), 2u);
    const auto& l = lines[0];
    EXPECT_EQ(l.tag, "VLAN_PROV_");
    EXPECT_EQ(l.pid, "PID:" + Hex(static_cast<unsigned>(getpid())));
    EXPECT_EQ(l.tid, "TID:" + Hex(static_cast<unsigned>(gettid())));
    EXPECT_TRUE(Shaped(l.time, "99:99:99.999")) << l.time;
    // The counter is upper-case hex in parentheses. In (1A3F) the search starts behind the opening
    // parenthesis and must stop at index 5, the closing one; a size above 2 demands at least one
    // digit.
    EXPECT_TRUE(l.counter.size() > 2 && l.counter.front() == '(' && l.counter.back() == ')' &&
                l.counter.find_first_not_of("0123456789ABCDEF", 1) == l.counter.size() - 1)
        << l.counter;
    EXPECT_EQ(l.tier, "TIER 0");
    EXPECT_EQ(l.gap, "");
    EXPECT_EQ(l.message, "message with\ttab \xE2\x82\xAC");
    // The thread id differs while the process id stays, so the two fields cannot come from the
    // same source.
    EXPECT_NE(lines[1].tid, l.tid);
    EXPECT_EQ(lines[1].pid, l.pid);
    // Counters grow: the second line's value is not below the first.
    EXPECT_LE(std::stoull(l.counter.substr(1), nullptr, 16),
              std::stoull(lines[1].counter.substr(1), nullptr, 16));
}

// The ids are read once per thread: a child made by fork has its own.
TEST_F(TraceTest, ForkedChildWritesItsOwnIds)
{
    Registry("");
    ASSERT_EQ(ConfigureModule(), 0);
    // Writing before the fork makes the parent's ids known already, so the child would repeat them
    // if they were simply inherited.
    g_Debug.Print(L"parent");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child leaves by _exit, which runs no test teardown and flushes no stdio buffers, so
        // this line reaches the file only if Print has already handed it to the system.
        g_Debug.Print(L"child");
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child guarantees that its line is complete before the file is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto lines = ReadTrace(InstalledLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].pid, "PID:" + Hex(static_cast<unsigned>(getpid())));
    EXPECT_EQ(lines[1].message, "child");
    EXPECT_EQ(lines[1].pid, "PID:" + Hex(static_cast<unsigned>(child)));
    // On Linux the first thread of a process has a thread id equal to the process id, so the
    // child's pid is expected in both fields.
    EXPECT_EQ(lines[1].tid, "TID:" + Hex(static_cast<unsigned>(child)));
}

TEST_F(TraceTest, PathComesFromInstalledDirAndIsTruncatedAtLoad)
{
    Registry("");
    // ConfigureModule passes 0 for append, so this text must be gone and the new line must stand
    // alone.
    vyntest::WriteFile(InstalledLog(), "old contents\n");
    ASSERT_EQ(ConfigureModule(), 0);
    g_Debug.Print(L"new");
    EXPECT_THAT(Messages(InstalledLog()), ElementsAre("new"));
    // Append keeps what is there.
    ASSERT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 1, 1, 0), 0);
    g_Debug.Print(L"more");
    EXPECT_THAT(Messages(InstalledLog()), ElementsAre("new", "more"));
    // Temp stays untouched as long as the installation directory can be used.
    EXPECT_FALSE(std::filesystem::exists(TempLog()));
}

TEST_F(TraceTest, FallsBackToTemp)
{
    struct Row
    {
        const char* name;
        std::function<void(TraceTest&)> prepare;
    };
    // The lambdas run inside the loop and not when the table is built, so each one changes the
    // fixture just before its own Configure call.
    const Row rows[] = {
        {"directory missing",
         [](TraceTest& t)
         {
             // The path has to change before Registry is called, because Registry copies the
             // current value of installed into the key.
             t.installed = t.root / "gone";
             t.Registry("");
         }},
        {"InstalledDir absent", [](TraceTest& t) { t.Registry("", false); }},
        {"InstalledDir not text",
         [](TraceTest& t) { t.reg.Set(kKey + std::string("\"InstalledDir\"=dword:1\n")); }},
        {"link at the file's place",
         [](TraceTest& t)
         {
             t.Registry("");
             vyntest::WriteFile(t.root / "victim", "precious\n");
             ASSERT_EQ(::symlink((t.root / "victim").c_str(), t.InstalledLog().c_str()), 0);
         }},
        {"setup tag reads Temp", [](TraceTest& t) { t.Registry(""); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The first row points installed at a missing directory. The value is put back at the end
        // of each pass so that later rows start from the real one.
        const std::string saved = installed;
        row.prepare(*this);
        // The row's name selects the tag: a name containing setup configures with vyn2SETP.
        // Renaming that row would change what it tests.
        const bool setup = std::string(row.name).find("setup") != std::string::npos;
        ASSERT_EQ(g_Debug.Configure(setup ? L"vyn2SETP" : L"VLAN_PROV_", L".\\VlanProv.txt", 1, 0, 0), 0);
        g_Debug.Print(L"here");
        EXPECT_THAT(Messages(TempLog()), ElementsAre("here"));
        // The victim is made by the link row and stays for the rows after it, so the check depends
        // on the file and not on the row.
        if (std::filesystem::exists(root / "victim"))
        {
            EXPECT_EQ(vyntest::ReadFile(root / "victim"), "precious\n");
        }
        // Apart from the setup row, the installation directory may hold just the planted link or
        // nothing. The link is tested first because exists follows it and would report the victim.
        EXPECT_TRUE(std::filesystem::is_symlink(InstalledLog()) || !std::filesystem::exists(InstalledLog()) ||
                    setup);
        std::filesystem::remove(TempLog());
        // Removing a symbolic link deletes the link itself, so the victim keeps its contents for
        // the check in the next pass.
        std::filesystem::remove(InstalledLog());
        installed = saved;
    }
}

// What another user (or a careless one) may leave at the file's place in a
// directory others can write: never written, truncated or waited on; the
// trace goes to the user's own directory in Temp.
TEST_F(TraceTest, PlantedFilesAreRefused)
{
    struct Row
    {
        const char* name;
        std::function<void(TraceTest&)> plant;
        std::string victim; // a file that must stay as it was ("" for none)
    };
    const std::string precious = root / "precious";
    // The three link rows name files outside the installation directory. Following such a link
    // would change precious or create made, and both are checked after the write.
    const Row rows[] = {
        {"FIFO without a reader (an open would wait)",
         [](TraceTest& t) { ASSERT_EQ(::mkfifo(t.InstalledLog().c_str(), 0666), 0); }, ""},
        {"another user's file",
         [](TraceTest& t)
         {
             vyntest::WriteFile(t.InstalledLog(), "precious\n");
             ASSERT_EQ(::chown(t.InstalledLog().c_str(), 65534, 65534), 0);
         },
         InstalledLog()},
        {"hard link to a file of ours",
         [&](TraceTest& t) { ASSERT_EQ(::link(precious.c_str(), t.InstalledLog().c_str()), 0); }, precious},
        {"symbolic link",
         [&](TraceTest& t) { ASSERT_EQ(::symlink(precious.c_str(), t.InstalledLog().c_str()), 0); },
         precious},
        {"dangling symbolic link",
         [&](TraceTest& t) { ASSERT_EQ(::symlink((t.root / "made").c_str(), t.InstalledLog().c_str()), 0); },
         ""},
    };
    Registry("");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The name is compared in full, so this text and the one in the table must be changed
        // together.
        if (std::string(row.name) == "another user's file" && ::geteuid() != 0)
            continue; // only root can give a file away
        // The file is written again for each row and before plant runs, since a hard link needs an
        // existing target.
        vyntest::WriteFile(precious, "precious\n");
        row.plant(*this);
        // A refused file is not a failure of Configure: it returns 0 because the Temp directory
        // takes over. For the FIFO, coming back at all is part of the test.
        ASSERT_EQ(ConfigureModule(), 0);
        g_Debug.Print(L"here");
        EXPECT_THAT(Messages(TempLog()), ElementsAre("here"));
        if (!row.victim.empty())
        {
            EXPECT_EQ(vyntest::ReadFile(row.victim), "precious\n");
        }
        // Opening a dangling link with permission to create would make its target, so this file
        // appears if the link was followed.
        EXPECT_FALSE(std::filesystem::exists(root / "made"));
        // The log is configured away from this row's files before they are removed.
        g_Debug.Configure(L"x", L"x", 0, 0, 0);
        std::filesystem::remove(InstalledLog());
        std::filesystem::remove(TempLog());
    }
}

// A FIFO that someone reads: opening it would not wait, but the lines
// would go to the reader. Appending, so that nothing truncates it either.
TEST_F(TraceTest, PlantedFifoWithAReaderIsRefused)
{
    Registry("");
    ASSERT_EQ(::mkfifo(InstalledLog().c_str(), 0666), 0);
    // O_NONBLOCK lets the read end open while there is no writer, and keeps the read below from
    // waiting when nothing has arrived.
    const int reader = ::open(InstalledLog().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 1, 1, 0), 0);
    g_Debug.Print(L"here");
    char buf[16];
    // A read gives 0 when no writer is connected and -1 when one is but has sent nothing. A
    // positive count would mean that trace text went into the FIFO.
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
    EXPECT_THAT(Messages(TempLog()), ElementsAre("here"));
}

TEST_F(TraceTest, PrivateDirectoryIsMadeForTheUserAlone)
{
    Registry("", false); // straight to Temp
    // The mask 0000 takes no bits away. The mask 0277 would turn a plain mkdir with 0700 into
    // 0500, so the expected 0700 shows that the umask does not decide the directory's mode.
    for (const mode_t mask : {0000, 0277})
    {
        // to_string prints decimal, so the mask 0277 shows up as 191 in a failure message.
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The umask belongs to the whole process. It is put back right after Configure, and the
        // result is checked only then, so that a failing assertion cannot leave it changed.
        const mode_t saved = ::umask(mask);
        const int result = ConfigureModule();
        ::umask(saved);
        ASSERT_EQ(result, 0);
        g_Debug.Print(L"here");
        struct stat sb
        {
        };
        // lstat describes the entry itself, so a link to a suitable directory would not pass as
        // one.
        ASSERT_EQ(::lstat(PrivateDir().c_str(), &sb), 0);
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 07777, 0700u);
        EXPECT_EQ(sb.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(TempLog().c_str(), &sb), 0);
        // Under the other mask a file made with 0600 could end up as 0400, so the exact mode is
        // compared where the mask removes nothing.
        if (mask == 0)
        {
            EXPECT_EQ(sb.st_mode & 07777, 0600u);
        }
        EXPECT_THAT(Messages(TempLog()), ElementsAre("here"));
        g_Debug.Configure(L"x", L"x", 0, 0, 0);
        // The directory has to go, or the second pass would find the existing one instead of
        // making its own under the other mask.
        std::filesystem::remove_all(PrivateDir());
    }
}

// Someone made the directory before the user did: it is refused, and with
// nowhere else to go the log stays silent.
TEST_F(TraceTest, PrivateDirectoryNotTheUsersIsRefused)
{
    struct Row
    {
        const char* name;
        std::function<void(TraceTest&)> plant;
    };
    const std::string elsewhere = root / "elsewhere";
    const Row rows[] = {
        {"another user's",
         [](TraceTest& t)
         {
             ASSERT_EQ(::mkdir(t.PrivateDir().c_str(), 0700), 0);
             ASSERT_EQ(::chown(t.PrivateDir().c_str(), 65534, 65534), 0);
         }},
        {"open to others",
         [](TraceTest& t)
         {
             // mkdir's mode is reduced by the umask, for example from 0777 to 0755 under 022, so
             // the open mode is set by a separate chmod.
             ASSERT_EQ(::mkdir(t.PrivateDir().c_str(), 0700), 0);
             ASSERT_EQ(::chmod(t.PrivateDir().c_str(), 0777), 0);
         }},
        {"a link to a directory of ours",
         [&](TraceTest& t) { ASSERT_EQ(::symlink(elsewhere.c_str(), t.PrivateDir().c_str()), 0); }},
        {"a file", [](TraceTest& t) { vyntest::WriteFile(t.PrivateDir(), ""); }},
    };
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // Leaving out InstalledDir makes Temp the one place to go, so a refusal there has to surface
    // as -1.
    Registry("", false);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a directory away
        row.plant(*this);
        EXPECT_EQ(ConfigureModule(), -1);
        EXPECT_FALSE(g_Debug.IsConfigured());
        // A file in this directory would mean that the planted link had been followed.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_FALSE(std::filesystem::exists(TempLog()));
        // remove_all deletes a link without entering its target, so elsewhere survives for the
        // rows that follow.
        std::filesystem::remove_all(PrivateDir());
    }
}

TEST_F(TraceTest, NoFileAnywhereFails)
{
    installed = root / "gone";
    Registry("");
    // This directory is never made. Together with the missing installation directory it leaves no
    // place where a file could be opened.
    vyntest::ScopedEnv noTemp("TEMP", root / "no-temp");
    EXPECT_EQ(ConfigureModule(), -1);
    EXPECT_FALSE(g_Debug.IsConfigured());
}

TEST_F(TraceTest, SetupTagUsesTheNameAsPassed)
{
    Registry("");
    const std::string cwd = std::filesystem::current_path();
    // The setup tag takes a relative name as it stands, so the file appears in the working
    // directory. That directory is moved to root to keep the file inside the test's own tree.
    ASSERT_EQ(::chdir(root.path().c_str()), 0);
    // The three spellings are treated alike when the tag is recognised, yet the trace carries the
    // one that was passed.
    for (const wchar_t* tag : {L"KvSetup", L"KVSETUP", L"kvsetup"})
    {
        SCOPED_TRACE(VynToUtf8(tag));
        std::filesystem::remove(root / "setup.log");
        ASSERT_EQ(g_Debug.Configure(tag, L"setup.log", 1, 0, 0), 0);
        g_Debug.Print(L"x");
        EXPECT_THAT(Messages(root / "setup.log"), ElementsAre("x"));
        EXPECT_EQ(ReadTrace(root / "setup.log")[0].tag, VynToUtf8(tag));
    }
    // A name with a backslash that cannot be opened falls back to Temp.
    ASSERT_EQ(g_Debug.Configure(L"KvSetup", L"nodir\\kv.log", 1, 0, 0), 0);
    g_Debug.Print(L"y");
    // Only the part behind the last backslash is kept in Temp: nodir\kv.log becomes kv.log, and no
    // nodir is needed there.
    EXPECT_THAT(Messages(PrivateDir() + "/kv.log"), ElementsAre("y"));
    // The working directory is shared by the whole process, so later tests would otherwise start
    // in a removed directory.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST_F(TraceTest, FileNameLength)
{
    Registry("");
    EXPECT_EQ(g_Debug.Configure(L"T", L"", 1, 0, 0), -1);
    EXPECT_EQ(g_Debug.Configure(L"T", nullptr, 1, 0, 0), -1);
    // The limit is checked from both sides: 246 characters are refused here, and the next call
    // passes with 245, a backslash and 244 letters.
    EXPECT_EQ(g_Debug.Configure(L"T", std::wstring(246, L'a').c_str(), 1, 0, 0), -1);
    EXPECT_EQ(g_Debug.Configure(L"T", (L"\\" + std::wstring(244, L'b')).c_str(), 1, 0, 0), 0);
    // The leading backslash counted towards the length but is no part of the file's name.
    EXPECT_TRUE(std::filesystem::exists(installed + "/" + std::string(244, 'b')));
}

TEST_F(TraceTest, MaximumSizeDropsFurtherLines)
{
    Registry("");
    // The last argument limits the file to 150 bytes. The limit decides whether a line may start
    // and does not cut one: with lines of 60 bytes, those starting at 0, 60 and 120 are written,
    // the file grows to 180, and the fourth is dropped.
    ASSERT_EQ(g_Debug.Configure(L"VLAN_PROV_", L".\\VlanProv.txt", 1, 0, 150), 0);
    for (int i = 0; i < 10; ++i)
        g_Debug.Print(L"line %d", i);
    const auto size = std::filesystem::file_size(InstalledLog());
    const auto lines = Messages(InstalledLog());
    ASSERT_GE(lines.size(), 1u);
    EXPECT_LT(lines.size(), 10u);
    // Every line written started below the limit; the next would not.
    EXPECT_GE(size, 150u);
    const std::string text = vyntest::ReadFile(InstalledLog());
    // The messages do not contain the tag, so its last occurrence marks the start of the last
    // line.
    EXPECT_LT(text.rfind("VLAN_PROV_"), 150u);
}

TEST_F(TraceTest, MismatchedArgumentsWriteTheExceptionLine)
{
    Registry("");
    ASSERT_EQ(ConfigureModule(), 0);
    // The arguments are wrong on purpose: one is missing, one is text for a number and one is a
    // number for text. Each call must give the fixed line instead of throwing into the caller.
    g_Debug.Print(L"%s and %s", L"one");
    g_Debug.Print(L"%d", L"text");
    g_Debug.Error(L"f", 1, L"%s", 5);
    g_Debug.Print(L"still fine");
    // The fixed text is the same for Print and Error, and it replaces the source prefix of Error
    // too. The last message shows that the log goes on working afterwards.
    EXPECT_THAT(Messages(InstalledLog()),
                ElementsAre("CVynDebug::Error - EXCEPTION DURING DEBUG PRINT.",
                            "CVynDebug::Error - EXCEPTION DURING DEBUG PRINT.",
                            "CVynDebug::Error - EXCEPTION DURING DEBUG PRINT.", "still fine"));
}

TEST_F(TraceTest, ErrorMessageIsCutAt1023)
{
    Registry("\"TRACE\"=dword:00000002\n");
    ASSERT_EQ(ConfigureModule(), 0);
    const std::wstring longText(2000, L'z');
    g_Debug.Error(L"file.cpp", 12, L"%s", longText.c_str());
    // The cut applies to the formatted message and not to the prefix. Of 2000 letters 1023 remain,
    // and the 15 characters of the prefix come on top, 1038 in all.
    EXPECT_THAT(Messages(InstalledLog()), ElementsAre("file.cpp (12): " + std::string(1023, 'z')));
    EXPECT_EQ(g_Debug.GetCurrentLogLevel(), 2u);
}

namespace
{
// The scope keeps a pointer to bReturn and reads it when it is destroyed. The variable is
// therefore declared first, so that it still exists when the exit line is written.
bool WatchedBool(bool value, bool throwIt)
{
    bool bReturn = false;
    CVynTraceScope scope(L"WatchedBool", &bReturn);
    g_Debug.Print(L"inside");
    if (throwIt)
        throw 1;
    // The value goes through bReturn because the exit line shows that variable and not the
    // expression returned. A throw before this point leaves false in the line.
    bReturn = value;
    return bReturn;
}

int WatchedInt(int value)
{
    int nReturn = 0;
    CVynTraceScope scope(L"WatchedInt", &nReturn);
    {
        // The cast selects the int pointer form of the constructor. A null pointer leaves the
        // value out of the exit line, which then reads like that of a scope without one.
        CVynTraceScope inner(L"Inner", static_cast<int*>(nullptr));
        nReturn = value;
    }
    return nReturn;
}
} // namespace

TEST_F(TraceTest, ScopesWriteEntryAndExitWithTheirTier)
{
    Registry("");
    ASSERT_EQ(ConfigureModule(), 0);
    WatchedBool(true, false);
    WatchedBool(false, false);
    // Unwinding the stack destroys the scope, so the exit line is written and the tier drops
    // although the function never returns.
    EXPECT_THROW(WatchedBool(true, true), int);
    WatchedInt(-5);
    {
        CVynTraceScope plain(L"Plain");
    }
    g_Debug.Print(L"top");
    // Tier and message are compared in pairs, because entry and exit lines both carry the tier of
    // their own scope: the entry is written after the count goes up and the exit before it goes
    // down.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& l : ReadTrace(InstalledLog()))
        got.emplace_back(l.tier, l.message);
    using P = std::pair<std::string, std::string>;
    EXPECT_THAT(
        got, ElementsAre(P{"TIER 1", "ENTRY:  WatchedBool"}, P{"TIER 1", "inside"},
                         P{"TIER 1", "EXIT:  WatchedBool, bReturn=true"}, P{"TIER 1", "ENTRY:  WatchedBool"},
                         P{"TIER 1", "inside"}, P{"TIER 1", "EXIT:  WatchedBool, bReturn=false"},
                         P{"TIER 1", "ENTRY:  WatchedBool"}, P{"TIER 1", "inside"},
                         P{"TIER 1", "EXIT:  WatchedBool, bReturn=false"}, P{"TIER 1", "ENTRY:  WatchedInt"},
                         P{"TIER 2", "ENTRY:  Inner"}, P{"TIER 2", "EXIT:  Inner"},
                         P{"TIER 1", "EXIT:  WatchedInt, nReturn=-5"}, P{"TIER 1", "ENTRY:  Plain"},
                         P{"TIER 1", "EXIT:  Plain"}, P{"TIER 0", "top"}));
    EXPECT_EQ(g_Debug.GetTier(), 0u);
}

TEST_F(TraceTest, TierIsSharedByAllThreads)
{
    Registry("");
    ASSERT_EQ(ConfigureModule(), 0);
    // The two promises fix the order: the other thread's scope is open before Mine begins and
    // stays open until between has been written.
    std::promise<void> entered, done;
    std::thread other(
        [&]
        {
            CVynTraceScope scope(L"Other");
            entered.set_value();
            done.get_future().wait();
        });
    entered.get_future().wait();
    {
        // This is the first scope of this thread, yet it gets tier 2 because the other thread's
        // scope is already counted.
        CVynTraceScope mine(L"Mine");
    }
    g_Debug.Print(L"between");
    // Released only now, the other thread writes its exit line last. Joining it then makes the
    // file complete before it is read.
    done.set_value();
    other.join();
    std::vector<std::string> got;
    for (const auto& l : ReadTrace(InstalledLog()))
        got.push_back(l.tier + " " + l.message);
    EXPECT_THAT(got, ElementsAre("TIER 1 ENTRY:  Other", "TIER 2 ENTRY:  Mine", "TIER 2 EXIT:  Mine",
                                 "TIER 1 between", "TIER 1 EXIT:  Other"));
}

TEST_F(TraceTest, ConcurrentWritersKeepLinesWhole)
{
    Registry("");
    ASSERT_EQ(ConfigureModule(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    CVynTraceScope scope(L"Worker");
                    g_Debug.Print(L"thread %d line %d", t, i);
                }
            });
    for (auto& th : threads)
        th.join();
    const auto lines = ReadTrace(InstalledLog());
    // Each of the 800 passes writes an entry, a message and an exit, 2400 lines in all. Their
    // order is left open, since the threads may interleave.
    EXPECT_EQ(lines.size(), 4u * 200u * 3u);
    // A line torn by another thread would break the count above or start with something other than
    // the tag.
    for (const auto& l : lines)
        ASSERT_EQ(l.tag, "VLAN_PROV_");
    EXPECT_EQ(g_Debug.GetTier(), 0u);
}

TEST_F(TraceTest, DisabledLogWritesNothing)
{
    reg.Set("");
    EXPECT_EQ(ConfigureModule(), -1);
    {
        CVynTraceScope scope(L"Quiet");
        g_Debug.Print(L"nothing");
        g_Debug.Error(L"f", 1, L"nothing");
        // The tier is counted even while the log is off, so the destructor has to lower it again
        // in that state as well.
        EXPECT_EQ(g_Debug.GetTier(), 1u);
    }
    // Being empty also means that the user's own directory was not made for a log that is off.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    EXPECT_TRUE(std::filesystem::is_empty(installed));
}
