#include <Common/VynDebug.h>
#include <Common/VynRegKey.h>
#include <Common/VynSecure.h>
#include <Common/VynString.h>
#include <platform/vyncrt.h>
#include <platform/vynenv.h>
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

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

// The trace file is shared by every user of the Temp directory: a link at
// the last component is never followed, and a second writer is refused.
std::FILE* OpenTraceFile(const wchar_t* path, int append)
{
    return VynWfsopen(path, append ? L"a+t" : L"wt", _SH_DENYWR, VYN_OPEN_NOFOLLOW);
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
    m_maxSize = 0;
}

int CVynDebug::Configure(const wchar_t* tag, const wchar_t* fileName, DWORD level, int append, DWORD maxSize,
                         const wchar_t*)
{
    EnterCriticalSection(m_lock);
    Reset();
    const int result = [&]() -> int
    {
        if (level == 0)
        {
            m_level.store(0);
            return -1;
        }
        if (level == 1 || level == 2)
        {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
                return -1;
            ReadTraceLevel(key, level);
            RegCloseKey(key);
            if (level == 0)
                return -1;
        }
        const size_t nameLen = fileName != nullptr ? std::wcslen(fileName) : 0;
        if (nameLen < 1 || nameLen > kMaxFileNameChars)
            return -1;

        const wchar_t* tagText = tag != nullptr ? tag : L"";
        const size_t tagLen = std::wcslen(tagText);
        wchar_t* ownTag = new wchar_t[tagLen + 1];
        VynSafeCopy(kDebugFile, __LINE__, ownTag, tagLen + 1, tagText);
        m_tag = ownTag;
        m_maxSize = maxSize;

        wchar_t path[kPathChars] = {};
        bool openFirst = true;
        if (VynEqualsNoCase(tagText, L"KvSetup"))
            VynSafeCopy(kDebugFile, __LINE__, path, kPathChars, fileName);
        else
        {
            wchar_t dir[kPathChars] = {};
            HKEY key = nullptr;
            const bool opened =
                RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
            if (opened && !VynEqualsNoCase(tagText, L"Vyn2Setp"))
            {
                DWORD cb = kInstalledDirBytes;
                DWORD type = 0;
                // Without a readable directory the Temp fallback is taken
                // at once: an empty one would put the file at the root.
                if (RegQueryValueExW(key, L"InstalledDir", nullptr, &type, reinterpret_cast<LPBYTE>(dir),
                                     &cb) != ERROR_SUCCESS ||
                    (type != REG_SZ && type != REG_EXPAND_SZ))
                    dir[0] = 0;
                dir[kPathChars - 1] = 0;
            }
            else
            {
                const DWORD n = GetEnvironmentVariableW(L"Temp", dir, kTempChars);
                if (n == 0 || n >= kTempChars)
                    dir[0] = 0;
            }
            if (opened)
                RegCloseKey(key);
            if (dir[0] == 0)
                openFirst = false;
            VynSafeCopy(kDebugFile, __LINE__, path, kPathChars, dir);
            VynSafeCat(kDebugFile, __LINE__, path, kPathChars, L"\\");
            VynSafeCat(kDebugFile, __LINE__, path, kPathChars, fileName);
        }

        std::FILE* file = openFirst && path[0] != 0 ? OpenTraceFile(path, append) : nullptr;
        if (file == nullptr)
        {
            wchar_t temp[kTempChars] = {};
            const DWORD n = GetEnvironmentVariableW(L"Temp", temp, kTempChars);
            const wchar_t* tail = std::wcsrchr(path, L'\\');
            if (tail != nullptr)
            {
                if (n == 0 || n >= kTempChars)
                    return -1;
                if (VynSafeCat(kDebugFile, __LINE__, temp, kTempChars, tail) != 0)
                    return -1;
                file = OpenTraceFile(temp, append);
                if (file == nullptr)
                    return -1;
            }
            // No backslash: configured, but without a file.
        }
        m_file = file;
        m_configured = true;
        m_level.store(level);
        return 0;
    }();
    if (result != 0)
        Reset();
    LeaveCriticalSection(m_lock);
    return result;
}

void CVynDebug::PrintV(const wchar_t* fmt, VynFmtArgs args)
{
    if (!WouldPrint())
        return;
    WriteLine(fmt, args, m_level.load(std::memory_order_relaxed));
}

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
        SYSTEMTIME st{};
        GetLocalTime(&st);
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        const DWORD tid = GetCurrentThreadId();
        const DWORD pid = GetCurrentProcessId();
        std::wstring head;
        if (VynFormat(head, L"%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t", m_tag,
                      pid, tid, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds,
                      static_cast<ULONGLONG>(counter.QuadPart), GetTier()) < 0)
        {
            LeaveCriticalSection(m_lock);
            return;
        }
        CVynString message;
        if (message.FormatStringV(fmt, args) < 0)
            throw std::invalid_argument("format does not match its arguments");
        std::wstring line;
        line.reserve(head.size() + message.size() + 1);
        line += head;
        line += message;
        line += L'\n';
        const std::string utf8 = VynToUtf8(line);
        std::fwrite(utf8.data(), 1, utf8.size(), m_file);
        std::fflush(m_file);
        if (level == 4)
            OutputDebugStringW(line.c_str());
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
