#include <Common/VynDebug.h>
#include <Common/VynRegKey.h>
#include <Common/VynSecure.h>
#include <Common/VynString.h>
#include <platform/vyncrt.h>
#include <platform/vynenv.h>
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
constexpr const wchar_t* kDebugFile = L"..\\..\\Common\\Src\\VynDebug";
constexpr const wchar_t* kTraceKey = L"SOFTWARE\\ZUBARO\\NETWORK_SERVICES\\VYN2";
constexpr const wchar_t* kExceptionLine = L"CVynDebug::Error - EXCEPTION DURING DEBUG PRINT.";
constexpr size_t kPathChars = 1024;
constexpr DWORD kInstalledDirBytes = 1024;
constexpr DWORD kTempChars = MAX_PATH;
constexpr size_t kMaxFileNameChars = 245;
constexpr size_t kErrorChars = 1024;

// Reads "TRACE" whatever its type: its first four bytes as a number.
bool ReadTraceLevel(HKEY key, DWORD& level)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, L"TRACE", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::string data(size, '\0');
    DWORD cb = size;
    if (RegQueryValueExW(key, L"TRACE", nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &cb) !=
        ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    std::memcpy(&value, data.data(), cb < sizeof(value) ? cb : sizeof(value));
    level = value;
    return true;
}

// Owns a descriptor until it is handed on.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The file may sit where others can write (Temp, a careless install): a
// link, a FIFO, another user's file or a second name of some file there is
// neither written nor truncated, and opening it never waits. A second
// writer is refused, so that two processes do not interleave their lines.
std::FILE* OpenTraceFile(int dirFd, const std::string& path, int append)
{
    UniqueFd fd(::openat(dirFd, path.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat sb
    {
    };
    if (!fd || ::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid() ||
        sb.st_nlink != 1)
        return nullptr;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || (!append && ::ftruncate(fd.get(), 0) != 0))
        return nullptr;
    std::FILE* file = ::fdopen(fd.get(), "a");
    if (file != nullptr)
        fd.release();
    return file;
}

std::wstring PrivateDirName()
{
    return L"vyn2-trace-" + std::to_wstring(::geteuid());
}

// This user's own directory in Temp, made on first use: anyone can plant
// files at Temp's top. One that is not this user's or not mode 0700 is
// refused; a link in its place is not followed.
UniqueFd OpenPrivateDir(const std::wstring& temp)
{
    const UniqueFd parent(::open(VynPosixPath(temp.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return UniqueFd();
    const std::string name = VynToUtf8(PrivateDirName());
    const bool made = ::mkdirat(parent.get(), name.c_str(), 0700) == 0;
    UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sb
    {
    };
    if (!dir || ::fstat(dir.get(), &sb) != 0 || sb.st_uid != ::geteuid())
        return UniqueFd();
    // The umask may have taken bits from a directory just made.
    if (made ? ::fchmod(dir.get(), 0700) != 0 : (sb.st_mode & 07777) != 0700)
        return UniqueFd();
    return dir;
}

// The file at `rest` (a Windows-style path) inside this user's directory in Temp.
std::FILE* OpenInTemp(const std::wstring& temp, const wchar_t* rest, int append)
{
    const UniqueFd dir = OpenPrivateDir(temp);
    if (!dir)
        return nullptr;
    std::string relative = VynPosixPath(rest);
    relative.erase(0, relative.find_first_not_of('/'));
    return relative.empty() ? nullptr : OpenTraceFile(dir.get(), relative, append);
}
} // namespace

CVynDebug::CVynDebug()
{
    m_lock = new CRITICAL_SECTION;
    InitializeCriticalSection(m_lock);
}

CVynDebug::~CVynDebug()
{
    Reset();
    m_level.store(0);
    if (m_lock != nullptr)
    {
        DeleteCriticalSection(m_lock);
        delete m_lock;
        m_lock = nullptr;
    }
}

void CVynDebug::Reset()
{
    m_configured = false;
    if (m_file != nullptr)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
    delete[] m_tag;
    m_tag = nullptr;
    m_tagUtf8.clear();
    m_maxSize = 0;
}

namespace
{
// The level after the registry's "TRACE" for requested levels 1 and 2;
// false when tracing is off.
bool ApplyRegistryLevel(DWORD& level)
{
    if (level != 1 && level != 2)
        return true;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ReadTraceLevel(key, level);
    RegCloseKey(key);
    return level != 0;
}

// Where the file is tried first: the path, and whether its directory is Temp.
struct FirstPath
{
    wchar_t path[kPathChars] = {};
    bool inTemp = false;
    size_t dirChars = 0;
    bool tried = true; // false: no directory, the fallback at once
};

void BuildFirstPath(const wchar_t* tag, const wchar_t* fileName, FirstPath& first)
{
    if (VynEqualsNoCase(tag, L"KvSetup"))
    {
        VynSafeCopy(kDebugFile, __LINE__, first.path, kPathChars, fileName);
        return;
    }
    wchar_t dir[kPathChars] = {};
    HKEY key = nullptr;
    const bool opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (opened && !VynEqualsNoCase(tag, L"Vyn2Setp"))
    {
        DWORD cb = kInstalledDirBytes;
        DWORD type = 0;
        // Without a readable directory the Temp fallback is taken at once:
        // an empty one would put the file at the root.
        if (RegQueryValueExW(key, L"InstalledDir", nullptr, &type, reinterpret_cast<LPBYTE>(dir), &cb) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            dir[0] = 0;
        dir[kPathChars - 1] = 0;
    }
    else
    {
        const DWORD n = GetEnvironmentVariableW(L"Temp", dir, kTempChars);
        if (n == 0 || n >= kTempChars)
            dir[0] = 0;
        first.inTemp = true;
    }
    if (opened)
        RegCloseKey(key);
    first.tried = dir[0] != 0;
    first.dirChars = std::wcslen(dir);
    VynSafeCopy(kDebugFile, __LINE__, first.path, kPathChars, dir);
    VynSafeCat(kDebugFile, __LINE__, first.path, kPathChars, L"\\");
    VynSafeCat(kDebugFile, __LINE__, first.path, kPathChars, fileName);
}

std::FILE* OpenFirst(const FirstPath& first, const wchar_t* fileName, int append)
{
    if (!first.tried || first.path[0] == 0)
        return nullptr;
    if (first.inTemp)
        return OpenInTemp(std::wstring(first.path, first.dirChars), fileName, append);
    return OpenTraceFile(AT_FDCWD, VynPosixPath(first.path), append);
}

// The file's own name (the path's tail from its last backslash) in this
// user's directory in Temp; the whole bounded by Temp's 260 characters.
std::FILE* OpenFallback(const wchar_t* tail, int append)
{
    wchar_t temp[kTempChars] = {};
    const DWORD n = GetEnvironmentVariableW(L"Temp", temp, kTempChars);
    if (n == 0 || n >= kTempChars)
        return nullptr;
    const std::wstring privateDir = L"\\" + PrivateDirName();
    if (VynSafeCat(kDebugFile, __LINE__, temp, kTempChars, privateDir.c_str()) != 0 ||
        VynSafeCat(kDebugFile, __LINE__, temp, kTempChars, tail) != 0)
        return nullptr;
    return OpenInTemp(std::wstring(temp, n), tail, append);
}
} // namespace

int CVynDebug::Configure(const wchar_t* tag, const wchar_t* fileName, DWORD level, int append, DWORD maxSize,
                         const wchar_t*)
{
    EnterCriticalSection(m_lock);
    Reset();
    const int result = ConfigureLocked(tag, fileName, level, append, maxSize);
    if (result != 0)
        Reset();
    LeaveCriticalSection(m_lock);
    return result;
}

int CVynDebug::ConfigureLocked(const wchar_t* tag, const wchar_t* fileName, DWORD level, int append,
                               DWORD maxSize)
{
    if (level == 0)
    {
        m_level.store(0);
        return -1;
    }
    if (!ApplyRegistryLevel(level))
        return -1;
    const size_t nameLen = fileName != nullptr ? std::wcslen(fileName) : 0;
    if (nameLen < 1 || nameLen > kMaxFileNameChars)
        return -1;

    const wchar_t* tagText = tag != nullptr ? tag : L"";
    const size_t tagLen = std::wcslen(tagText);
    wchar_t* ownTag = new wchar_t[tagLen + 1];
    VynSafeCopy(kDebugFile, __LINE__, ownTag, tagLen + 1, tagText);
    m_tag = ownTag;
    m_tagUtf8 = VynToUtf8(ownTag);
    m_maxSize = maxSize;

    FirstPath first;
    BuildFirstPath(tagText, fileName, first);
    std::FILE* file = OpenFirst(first, fileName, append);
    if (file == nullptr)
    {
        // No backslash: configured, but without a file.
        const wchar_t* tail = std::wcsrchr(first.path, L'\\');
        if (tail != nullptr && (file = OpenFallback(tail, append)) == nullptr)
            return -1;
    }
    m_file = file;
    m_configured = true;
    m_level.store(level);
    return 0;
}

void CVynDebug::PrintV(const wchar_t* fmt, VynFmtArgs args)
{
    if (!WouldPrint())
        return;
    WriteLine(fmt, args, m_level.load(std::memory_order_relaxed));
}

namespace
{
// getpid and gettid are system calls each: the ids are read once per thread
// and again only after a fork, so that a line costs one call, its write.
std::atomic<unsigned> g_forks{0};

void CountFork()
{
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

struct Ids
{
    unsigned forks = ~0u;
    DWORD pid = 0;
    DWORD tid = 0;
};
thread_local Ids t_ids;

const Ids& CurrentIds()
{
    [[maybe_unused]] static const int registered = ::pthread_atfork(nullptr, nullptr, CountFork);
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (t_ids.forks != forks)
        t_ids = {forks, GetCurrentProcessId(), GetCurrentThreadId()};
    return t_ids;
}

// The head's fields are written through a cursor into a buffer on the stack
// and appended at once.
char* PutHex(char* p, std::uint64_t value, const char* digits)
{
    char buf[16];
    char* q = buf + sizeof buf;
    do
    {
        *--q = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (q != buf + sizeof buf)
        *p++ = *q++;
    return p;
}

// Decimal with at least `width` digits, zeros in front.
char* PutDecimal(char* p, std::uint32_t value, int width)
{
    char buf[10];
    char* q = buf + sizeof buf;
    do
    {
        *--q = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int n = static_cast<int>(buf + sizeof buf - q); n < width; ++n)
        *p++ = '0';
    while (q != buf + sizeof buf)
        *p++ = *q++;
    return p;
}

template <size_t N> char* PutText(char* p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// The local time; the conversion, dearer than the rest of the head, is
// made once per second and thread.
SYSTEMTIME LocalTime()
{
    thread_local std::time_t t_second = -1;
    thread_local std::tm t_local{};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != t_second)
    {
        ::localtime_r(&now.tv_sec, &t_local);
        t_second = now.tv_sec;
    }
    SYSTEMTIME st{};
    st.wHour = static_cast<WORD>(t_local.tm_hour);
    st.wMinute = static_cast<WORD>(t_local.tm_min);
    st.wSecond = static_cast<WORD>(t_local.tm_sec);
    st.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
    return st;
}

// The head "%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t", written straight
// into the line.
void AppendHead(std::string& out, const std::string& tag, DWORD tier)
{
    const SYSTEMTIME st = LocalTime();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const Ids& ids = CurrentIds();
    char buf[128];
    char* p = PutText(buf, "\tPID:");
    p = PutHex(p, ids.pid, "0123456789abcdef");
    p = PutText(p, "\tTID:");
    p = PutHex(p, ids.tid, "0123456789abcdef");
    *p++ = '\t';
    p = PutDecimal(p, st.wHour, 2);
    *p++ = ':';
    p = PutDecimal(p, st.wMinute, 2);
    *p++ = ':';
    p = PutDecimal(p, st.wSecond, 2);
    *p++ = '.';
    p = PutDecimal(p, st.wMilliseconds, 3);
    p = PutText(p, "\t(");
    p = PutHex(p, static_cast<ULONGLONG>(counter.QuadPart), "0123456789ABCDEF");
    p = PutText(p, ")\tTIER ");
    // "%d": the tier as a signed 32-bit number.
    const auto signedTier = static_cast<std::int32_t>(tier);
    if (signedTier < 0)
        *p++ = '-';
    p = PutDecimal(p, signedTier < 0 ? 0u - tier : tier, 1);
    p = PutText(p, "\t\t");
    out += tag;
    out.append(buf, static_cast<size_t>(p - buf));
}

// One write(2) for the whole line: lines of concurrent writers never mix.
void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}
} // namespace

void CVynDebug::WriteLine(const wchar_t* fmt, VynFmtArgs args, DWORD level)
{
    EnterCriticalSection(m_lock);
    if (!m_configured || m_file == nullptr)
    {
        LeaveCriticalSection(m_lock);
        return;
    }
    try
    {
        if (m_maxSize != 0)
        {
            struct stat sb
            {
            };
            if (::fstat(fileno(m_file), &sb) == 0 && sb.st_size >= static_cast<off_t>(m_maxSize))
            {
                LeaveCriticalSection(m_lock);
                return;
            }
        }
        // The line is made once, in buffers kept between lines; the
        // stream's own buffer is never used.
        m_line.clear();
        AppendHead(m_line, m_tagUtf8, GetTier());
        if (VynFormatV(m_message, fmt, args) < 0)
            throw std::invalid_argument("format does not match its arguments");
        VynAppendUtf8(m_line, m_message);
        m_line += '\n';
        WriteAll(fileno(m_file), m_line);
        if (level == 4)
            OutputDebugStringW(VynFromUtf8(m_line).c_str());
    }
    catch (...)
    {
        // The replacement line has no arguments; it cannot fail the same way.
        if (fmt != kExceptionLine)
            WriteLine(kExceptionLine, {}, level);
    }
    LeaveCriticalSection(m_lock);
}

void CVynDebug::ErrorV(const wchar_t* sourceFile, int line, const wchar_t* fmt, VynFmtArgs args)
{
    const DWORD level = m_level.load(std::memory_order_relaxed);
    if (level == 0 || m_file == nullptr)
        return;
    EnterCriticalSection(m_lock);
    try
    {
        // Error lines are written at level 2 too; at level 4 they also
        // reach the debugger. The level itself is left alone, so a Print on
        // another thread meanwhile still sees the real one.
        const DWORD effective = level == 4 ? 4 : 1;
        std::wstring message;
        if (VynFormatV(message, fmt, args) < 0)
            WriteLine(kExceptionLine, {}, effective);
        else
        {
            if (message.size() > kErrorChars - 1)
                message.resize(kErrorChars - 1);
            const wchar_t* file = sourceFile;
            const VynFmtArg lineArgs[] = {VynFmtArg::From(file), VynFmtArg::From(line),
                                          VynFmtArg::From(message.c_str())};
            WriteLine(L"%s (%d): %s", VynFmtArgs(lineArgs, 3), effective);
        }
    }
    catch (...)
    {
    }
    LeaveCriticalSection(m_lock);
}

// ---------------------------------------------------------------------------
CVynTraceScope::CVynTraceScope(const wchar_t* name)
{
    Enter(name);
}

CVynTraceScope::CVynTraceScope(const wchar_t* name, bool* result)
{
    if (result != nullptr)
    {
        m_kind = 1;
        m_bool = result;
    }
    Enter(name);
}

CVynTraceScope::CVynTraceScope(const wchar_t* name, int* result)
{
    if (result != nullptr)
    {
        m_kind = 2;
        m_int = result;
    }
    Enter(name);
}

void CVynTraceScope::Enter(const wchar_t* name)
{
    g_Debug.EnterTier();
    // The name is kept only when its lines can be written: a disabled log
    // costs the tier and a few comparisons.
    if (!g_Debug.WouldPrint())
        return;
    const wchar_t* text = name != nullptr ? name : L"";
    const size_t len = std::wcslen(text);
    m_name.reset(new (std::nothrow) wchar_t[len + 1]);
    if (m_name == nullptr)
        return;
    VynSafeCopy(kDebugFile, __LINE__, m_name.get(), len + 1, text);
    g_Debug.Print(L"ENTRY:  %s", m_name.get());
}

CVynTraceScope::~CVynTraceScope()
{
    if (m_name != nullptr)
    {
        if (m_kind == 1)
            g_Debug.Print(L"EXIT:  %s, bReturn=%s", m_name.get(), *m_bool ? L"true" : L"false");
        else if (m_kind == 2)
            g_Debug.Print(L"EXIT:  %s, nReturn=%d", m_name.get(), *m_int);
        else
            g_Debug.Print(L"EXIT:  %s", m_name.get());
    }
    g_Debug.LeaveTier();
}
