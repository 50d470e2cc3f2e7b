#pragma once
// The trace log. Each module that traces defines and configures its own
// g_Debug (VYN_DEFINE_DEBUG / VYN_DEFINE_DEBUG_CONFIGURED); the support
// library only refers to it.
#include <platform/vynexport.h>
#include <platform/vynformat.h>
#include <platform/vynsys.h>
#include <platform/vyntypes.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

class VYN_EXPORT CVynDebug
{
public:
    CVynDebug();
    virtual ~CVynDebug();
    CVynDebug(const CVynDebug&) = delete;
    CVynDebug& operator=(const CVynDebug&) = delete;

    // 0 on success, -1 on failure (the log then stays silent). The last
    // argument is not read.
    int Configure(const wchar_t* tag, const wchar_t* fileName, DWORD level, int append, DWORD maxSize,
                  const wchar_t* unused = nullptr);

    template <class... A> void Print(const wchar_t* fmt, const A&... a)
    {
        if (!WouldPrint())
            return;
        const VynFmtArg arr[sizeof...(A) + 1] = {VynFmtArg::From(a)..., VynFmtArg::From(0)};
        PrintV(fmt, VynFmtArgs(arr, sizeof...(A)));
    }
    template <class... A> void Error(const wchar_t* sourceFile, int line, const wchar_t* fmt, const A&... a)
    {
        if (m_level.load(std::memory_order_relaxed) == 0 || m_file == nullptr)
            return;
        const VynFmtArg arr[sizeof...(A) + 1] = {VynFmtArg::From(a)..., VynFmtArg::From(0)};
        ErrorV(sourceFile, line, fmt, VynFmtArgs(arr, sizeof...(A)));
    }
    void PrintV(const wchar_t* fmt, VynFmtArgs args);
    void ErrorV(const wchar_t* sourceFile, int line, const wchar_t* fmt, VynFmtArgs args);

    // Exported like the rest of the class: emitted in every module and kept
    // visible, though inline members are otherwise hidden.
    [[gnu::used, gnu::visibility("default")]] DWORD GetCurrentLogLevel() const
    {
        return m_level.load(std::memory_order_relaxed);
    }
    [[gnu::used, gnu::visibility("default")]] bool IsConfigured() const { return m_configured; }

    // True when Print would write a line: the checks made before the lock.
    bool WouldPrint() const
    {
        const DWORD level = m_level.load(std::memory_order_relaxed);
        return level != 0 && level != 2 && m_configured && m_file != nullptr;
    }

    // The module-wide nesting depth of trace scopes.
    DWORD EnterTier() { return m_tier.fetch_add(1, std::memory_order_relaxed) + 1; }
    DWORD LeaveTier() { return m_tier.fetch_sub(1, std::memory_order_relaxed) - 1; }
    DWORD GetTier() const { return m_tier.load(std::memory_order_relaxed); }

private:
    int ConfigureLocked(const wchar_t* tag, const wchar_t* fileName, DWORD level, int append, DWORD maxSize);
    void WriteLine(const wchar_t* fmt, VynFmtArgs args, DWORD level);
    void Reset();

    std::atomic<DWORD> m_tier{0};
    wchar_t* m_tag = nullptr;
    // Read without the lock by the checks before it; changed under the lock.
    std::atomic<std::FILE*> m_file{nullptr};
    CRITICAL_SECTION* m_lock = nullptr;
    std::atomic<bool> m_configured{false};
    std::atomic<DWORD> m_level{0};
    DWORD m_maxSize = 0;
    // Made and used under the lock: the tag as written, and the line and
    // message being made (kept for their capacity).
    std::string m_tagUtf8;
    std::string m_line;
    std::wstring m_message;
};

// The calling module's own log object.
extern CVynDebug g_Debug VYN_HIDDEN;

// Marks a function's entry and exit in g_Debug; kind 1 watches a bool
// result, kind 2 an int result, reported on the EXIT line.
class CVynTraceScope
{
public:
    explicit CVynTraceScope(const wchar_t* name);
    CVynTraceScope(const wchar_t* name, bool* result);
    CVynTraceScope(const wchar_t* name, int* result);
    ~CVynTraceScope();
    CVynTraceScope(const CVynTraceScope&) = delete;
    CVynTraceScope& operator=(const CVynTraceScope&) = delete;

private:
    void Enter(const wchar_t* name);

    std::unique_ptr<wchar_t[]> m_name; // null when tracing was off at entry
    int m_kind = 0;
    bool* m_bool = nullptr;
    int* m_int = nullptr;
};

// Defines this module's g_Debug, unconfigured (tests configure it).
#define VYN_DEFINE_DEBUG() CVynDebug g_Debug

// Defines this module's g_Debug and configures it during static
// initialisation (append off, no size limit); the result is ignored.
#define VYN_DEFINE_DEBUG_CONFIGURED(tag, fileName, level)                                                    \
    CVynDebug g_Debug;                                                                                       \
    namespace                                                                                                \
    {                                                                                                        \
    [[maybe_unused]] const int g_vynDebugConfigured =                                                        \
        g_Debug.Configure(tag, fileName, level, 0, 0, nullptr);                                              \
    }
