#pragma once
// vyncimd: configuration, authentication, the CIM-XML request handler and
// the HTTP front end on libmicrohttpd.
#include <host/VynDispatcher.h>
#include <wbem/VynCimXml.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vynd
{

// From the registry key SOFTWARE\ZUBARO\Network_Services\VYN2\Server.
struct Config
{
    std::vector<std::string> addresses{"127.0.0.1", "::1"};
    unsigned httpPort = 5988;
    unsigned threads = 4;
    unsigned maxConnections = 64;
    unsigned timeoutSeconds = 30;
    size_t maxRequestBytes = 4u << 20;
    unsigned maxXmlDepth = 48;
    bool allowPlainHttpRemote = false; // plain HTTP on a non-loopback address
    unsigned httpsPort = 5989;
    // HTTPS is on when both exist; by default vyncimd.crt and vyncimd.key
    // beside the registry file. The key must be readable by its owner alone.
    std::string certificateFile;
    std::string keyFile;
    bool https = false;
    std::string auth = "pam"; // "pam" or "file"
    std::string passwordFile;
    std::string adminGroup = "vyn2admin";
    unsigned failureDelayMs = 250; // per recent failure from one address, capped
};

constexpr const wchar_t* kServerKey = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Server";
constexpr const wchar_t* kProviderKey = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Providers\\VYN2VLAN";

// Reads the configuration; *error names what is wrong (a bad address, plain
// HTTP on a remote address without the explicit setting).
bool LoadConfig(Config& config, std::string* error);
bool IsLoopback(const std::string& address);

struct Identity
{
    std::string user;
    bool admin = false;
};

// Compares without an early exit.
bool SameCredentials(const std::string& a, const std::string& b);

class Authenticator
{
public:
    // The password file is read once here; it must be readable by its owner alone.
    bool Init(const Config& config, std::string* error);
    // The Authorization header's value; nullopt when it is missing or wrong,
    // in the same time whatever was wrong, slower after repeated failures
    // from the same address.
    std::optional<Identity> Check(const std::string& authorization, const std::string& peer);

private:
    struct Entry
    {
        std::string hash;
        std::vector<std::string> groups;
        bool hasGroups = false;
    };
    bool Verify(const std::string& user, const std::string& password, const Entry** entry);
    bool IsAdmin(const std::string& user, const Entry* entry) const;
    void Delay(const std::string& peer, bool failed);

    Config m_config;
    std::map<std::string, Entry> m_users;
    std::string m_dummyHash;
    std::mutex m_lock;
    std::unordered_map<std::string, std::pair<unsigned, std::chrono::steady_clock::time_point>> m_failures;
};

// One HTTP request as the front end received it.
// What one connection has proved: the Authorization header checked last on
// it and who it named, so that later requests on the kept connection skip
// the deliberately slow password hash.
struct Session
{
    std::string authorization;
    Identity who;
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

struct HttpRequest
{
    Session* session = nullptr; // null: no connection to remember it on
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string peer;
    const std::string* Header(const std::string& lowerName) const;
};

struct HttpResponse
{
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Runs CIM operations over the dispatcher.
class CimHandler
{
public:
    CimHandler(CVynDispatcher& dispatcher, Authenticator& auth, const Config& config);
    ~CimHandler();
    struct Call; // one CIM call being answered

    // Checks and decodes a request: either the answer (a refusal, a
    // protocol error) or the call to run.
    struct Prepared
    {
        std::optional<HttpResponse> answer;
        std::unique_ptr<Call> call;
        Prepared();
        Prepared(Prepared&&) noexcept;
        Prepared& operator=(Prepared&&) noexcept;
        ~Prepared();
    };
    Prepared Prepare(const HttpRequest& request);
    // Writes the call's answer (status 200, CIM-XML) to out, holding up to
    // holdBytes before the first write so that an early failure still
    // answers cleanly. False when it failed after output was written.
    bool Run(Call& call, vynwbem::Output& out, size_t holdBytes);
    // Both at once, into one buffer.
    HttpResponse Handle(const HttpRequest& request);
    static void AddCimHeaders(HttpResponse& r);
    // After Run answered false: the failure, for the CIMStatusCode trailer.
    static void LateFailure(const Call& call, std::uint32_t* status, std::string* text);

private:
    HttpResponse Protocol(unsigned status, const char* cimError);
    void Intrinsic(Call& c);
    void Extrinsic(Call& c);

    CVynDispatcher& m_dispatcher;
    Authenticator& m_auth;
    Config m_config;
    std::string m_host;
    std::unique_ptr<class PullStore> m_pulls;
    std::unique_ptr<CVynDispatcher> m_interop;
    // The dispatcher serving the call's namespace, the call's schema set to
    // its own; CIM_ERR_INVALID_NAMESPACE for one not served.
    CVynDispatcher& DispatcherFor(Call& c);
};

// Between the thread that runs a call and the HTTP layer that sends it:
// bounded, so memory stays flat however large the answer.
class ChunkQueue final : public vynwbem::Output
{
public:
    explicit ChunkQueue(size_t maxPending) : m_max(maxPending) {}
    void Write(std::string_view bytes) override; // waits while full
    // Keeps the block itself and hands back an emptied one.
    void Hand(vynwbem::Block& block) override;
    bool Cancelled() const override;
    void Finish(bool ok);
    void Cancel(); // the receiver has gone
    // Waits until the producer has finished or written atLeast bytes, or
    // for at most the given time (nullopt); true when it finished with less
    // than that (the answer can go out whole).
    std::optional<bool> WaitFirst(size_t atLeast, std::chrono::milliseconds most);
    // Up to max bytes; 0 with *end set at the end (*ok: the producer succeeded).
    size_t Read(char* buf, size_t max, bool* end, bool* ok);
    std::string TakeAll(); // after Finish
    void WaitFinished();   // until Finish has been called

private:
    static constexpr size_t kSpares = 4;
    // Waits for room; false when the reader has gone.
    bool WaitWritable(std::unique_lock<std::mutex>& lock);
    void Push(vynwbem::Block&& block);
    mutable std::mutex m_lock;
    std::condition_variable m_readable; // something to read, or the end
    std::condition_variable m_writable; // room to write, or cancelled
    std::deque<vynwbem::Block> m_chunks;
    std::vector<vynwbem::Block> m_spare; // emptied chunks, kept for reuse
    size_t m_wantAtLeast = SIZE_MAX;     // what WaitFirst waits for
    size_t m_offset = 0;                 // into the front chunk
    size_t m_pending = 0;
    size_t m_max;
    bool m_done = false;
    bool m_ok = false;
    std::atomic<bool> m_cancelled{false}; // set under the lock, read without it
};

// The threads that run calls: kept once started, so that a call costs no
// thread creation; a new one starts only when every kept one is busy. A
// thread counts as free again before its call announces its end, so that
// the client's next request finds it: their number follows the number of
// calls at once (at most one per connection), not the number of calls.
class CallThreads
{
public:
    CallThreads() = default;
    ~CallThreads(); // after the calls have ended
    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;
    // work, then end (the call's last step, which may let the next one in).
    void Run(std::function<void()> work, std::function<void()> end);

private:
    struct Task
    {
        std::function<void()> work, end;
    };
    void Serve();
    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<Task> m_tasks;
    size_t m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The HTTP front end: one libmicrohttpd daemon (a thread pool) per address.
class HttpServer
{
public:
    explicit HttpServer(CimHandler& handler) : m_handler(handler) {}
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    bool Start(const Config& config, std::string* error);
    // Stops accepting; requests in flight end first.
    void Stop();
    // The ports listened on (the configured ones, or those the system chose
    // for port 0); 0 when that kind of listener is off.
    unsigned Port() const { return m_port; }
    unsigned HttpsPort() const { return m_httpsPort; }

private:
    bool Listen(const Config& config, const std::string& address, unsigned& port, const std::string* cert,
                const std::string* key, std::string* error);
    CimHandler& m_handler;
    CallThreads m_calls; // outlives the daemons: no call outlives it
    size_t m_maxBytes = 0;
    std::vector<void*> m_daemons; // struct MHD_Daemon*
    unsigned m_port = 0;
    unsigned m_httpsPort = 0;
    friend struct HttpGlue;
};

} // namespace vynd
