// libmicrohttpd glue: collects each request (bounded in size), hands it to
// the CIM handler and queues the answer.
#include "VynServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <thread>

namespace vynd
{

// Static callbacks that libmicrohttpd calls with the pointers given at start-up. Connection ties a
// Session to each connection. Access runs several times for one request: first with a null
// context, then for the pieces of the body, and finally with a size of zero, when the reply is
// made. Completed frees the State that carried the request through those calls.
struct HttpGlue
{
    struct State
    {
        HttpRequest request;
        bool tooLarge = false;
    };

    // Names are lowercased because the lookups below pass lowercase names and the map compares
    // exactly. If a header is repeated, the later value replaces the earlier one; a header without
    // a value is stored as empty. MHD_YES keeps the iteration going.
    static MHD_Result Collect(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
        std::string name = key;
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        (*headers)[name] = value ? value : "";
        return MHD_YES;
    }

    static std::string Peer(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char text[INET6_ADDRSTRLEN] = "";
        if (info && info->client_addr)
        {
            const sockaddr* sa = info->client_addr;
            if (sa->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
            else if (sa->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
        }
        return text;
    }

    static MHD_Result Queue(MHD_Connection* connection, HttpResponse&& r)
    {
        // The body is handed over, not copied: it may be large.
        auto* body = new std::string(std::move(r.body));
        // The heap string must outlive this function, since the response points into it; the
        // callback deletes it when the response is destroyed. If no response was created the
        // callback never runs, so the string is deleted below.
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
        if (response == nullptr)
            delete body;
        if (response == nullptr)
            return MHD_NO;
        for (const auto& [name, value] : r.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        MHD_Result ok = MHD_queue_response(connection, r.status, response);
        MHD_destroy_response(response);
        return ok;
    }

    // The connection is closed after the 413, because part of the request body may be unread and
    // could not be told from a next request.
    static MHD_Result TooLarge(MHD_Connection* connection)
    {
        HttpResponse r;
        r.status = 413;
        r.headers.emplace_back("Connection", "close");
        return Queue(connection, std::move(r));
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* data, size_t* size, void** context)
    {
        auto* server = static_cast<HttpServer*>(cls);
        auto* state = static_cast<State*>(*context);
        if (state == nullptr)
        {
            state = new State;
            *context = state;
            state->request.method = method;
            state->request.url = url;
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
                state->request.session = static_cast<Session*>(info->socket_context);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &Collect, &state->request.headers);
            state->request.peer = Peer(connection);
            // A length without digits parses as 0 and passes here, as does a request without the
            // header, such as a chunked upload; the running count below still bounds those. A
            // number too big for the type becomes the largest value.
            if (const std::string* len = state->request.Header("content-length"))
                state->tooLarge = std::strtoull(len->c_str(), nullptr, 10) > server->m_maxBytes;
            // Announced too large: refused at once, the body never read.
            if (state->tooLarge)
                return TooLarge(connection);
            return MHD_YES;
        }
        if (*size != 0)
        {
            // With a limit of 1000 bytes and 600 already held, a piece of 300 is appended, while a
            // piece of 500 would make 1100, so the flag is set and the held bytes are dropped.
            // Setting *size to 0 marks the piece as consumed in either case. The 413 waits for the
            // final call, since no response may be queued while the body is being delivered.
            if (!state->tooLarge && state->request.body.size() + *size <= server->m_maxBytes)
                state->request.body.append(data, *size);
            else
            {
                state->tooLarge = true;
                state->request.body.clear();
            }
            *size = 0;
            return MHD_YES;
        }
        if (state->tooLarge)
            return TooLarge(connection);
        return Answer(connection, *server, state->request);
    }

    // A call runs on a call thread, writing into a bounded queue. An answer
    // that is complete before the first 64 KiB leave goes out whole, with
    // its length; a longer one is sent in chunks as it is produced.
    static constexpr size_t kHold = 64u << 10;
    // The producer hands its output over this much at a time: each hand-over
    // may wake the sending thread, so fewer and larger ones cost less.
    static constexpr size_t kHandOver = 256u << 10;

    static constexpr std::chrono::milliseconds kPeerCheck{100};

    // The client closed its end (or the connection broke).
    static bool PeerGone(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr)
            return false;
        // The zero timeout makes this a look, not a wait. POLLHUP and POLLERR are reported without
        // being asked for, but POLLRDHUP has to be requested.
        pollfd p{info->connect_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // Shared by the call thread, which writes the queue, and the thread that sends the answer. It
    // must outlive the call, so the destructor waits for Finish, the call thread's last use of it.
    struct Stream
    {
        ChunkQueue queue{1u << 20};
        CimHandler::Prepared prepared; // owns the call
        bool running = false;
        bool ok = false;                  // the call's outcome, on its thread
        bool trailers = false;            // the client said TE: trailers
        MHD_Response* response = nullptr; // for the trailers; outlives this
        ~Stream()
        {
            // Cancel comes before the wait: a producer held up by a full queue would otherwise
            // never reach Finish, as nobody reads any more.
            queue.Cancel();
            if (running)
                queue.WaitFinished();
        }
    };

    // Prepare either answers by itself or leaves a call to run on another thread. For a call, this
    // thread waits for the start of the output and then picks between a whole answer and a stream.
    // Until release() below, the unique_ptr owns the Stream, so returning earlier cancels the call
    // and waits for it.
    static MHD_Result Answer(MHD_Connection* connection, HttpServer& server, const HttpRequest& request)
    {
        CimHandler& handler = server.m_handler;
        CimHandler::Prepared p = handler.Prepare(request);
        if (p.answer)
            return Queue(connection, std::move(*p.answer));
        auto stream = std::make_unique<Stream>();
        stream->prepared = std::move(p);
        Stream* s = stream.get();
        s->running = true;
        server.m_calls.Run(
            [s, &handler]
            {
                try
                {
                    s->ok = handler.Run(*s->prepared.call, s->queue, kHandOver);
                }
                catch (...)
                {
                    // Not a CIM failure (memory, most likely): the answer
                    // ends broken rather than looking complete.
                    s->ok = false;
                }
            },
            [s] { s->queue.Finish(s->ok); }); // the last touch of s
        HttpResponse r;
        CimHandler::AddCimHeaders(r);
        // While this thread holds the start of the answer, libmicrohttpd
        // does not watch the connection: a client that hangs up meanwhile
        // (during a pull open's gathering, say) is noticed here.
        std::optional<bool> whole;
        // An empty result means kPeerCheck passed without a decision, so the connection is checked
        // and the wait resumes. A complete answer of 40 KiB gives true and goes out with its
        // length; one that grows to 300 KiB gives false and is streamed.
        while (!(whole = s->queue.WaitFirst(kHold, kPeerCheck)))
            if (PeerGone(connection))
            {
                s->queue.Cancel();
                return MHD_NO; // the stream ends with its call
            }
        if (*whole)
        {
            s->queue.WaitFinished();
            r.body = s->queue.TakeAll();
            return Queue(connection, std::move(r));
        }
        // The Stream now belongs to the response, whose destruction calls FreeStream. Without a
        // response that call never comes, so s is deleted by hand; stream is already empty by
        // then.
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64u << 10, &ReadStream,
                                                                   stream.release(), &FreeStream);
        if (response == nullptr)
        {
            delete s;
            return MHD_NO;
        }
        for (const auto& [name, value] : r.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        if (const std::string* te = request.Header("te"); te && strcasestr(te->c_str(), "trailers"))
        {
            // Set before the response is queued, so ReadStream cannot run yet. The raw pointer
            // stays good because the response deletes the Stream, not the other way round.
            s->trailers = true;
            s->response = response;
            MHD_add_response_header(response, "Trailer", "CIMStatusCode, CIMStatusCodeDescription");
        }
        // The status line says 200 before the call's outcome is known; a later failure can only be
        // reported by ReadStream, at the end of the body.
        MHD_Result ok = MHD_queue_response(connection, 200, response);
        MHD_destroy_response(response);
        return ok;
    }

    static ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max)
    {
        auto* s = static_cast<Stream*>(cls);
        bool end = false, ok = false;
        size_t n = s->queue.Read(buf, max, &end, &ok);
        if (!end)
            return static_cast<ssize_t>(n);
        // A client that asked for trailers gets a normal end even after a failure, since the
        // status footer carries the outcome: 0 for success, otherwise what LateFailure supplies,
        // with its description.
        if (s->trailers)
        {
            // The outcome in the trailers (added on this thread, before the
            // last chunk goes out).
            std::uint32_t status = 0;
            std::string text;
            if (!ok)
                CimHandler::LateFailure(*s->prepared.call, &status, &text);
            MHD_add_response_footer(s->response, "CIMStatusCode", std::to_string(status).c_str());
            if (!ok)
                MHD_add_response_footer(s->response, "CIMStatusCodeDescription", text.c_str());
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        // A failure after part of the answer left: the client sees a broken
        // stream, never a short answer that looks complete.
        return ok ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
    }

    static void FreeStream(void* cls) { delete static_cast<Stream*>(cls); }

    static void Connection(void*, MHD_Connection*, void** socketContext, MHD_ConnectionNotificationCode code)
    {
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            *socketContext = new Session;
        else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        {
            delete static_cast<Session*>(*socketContext);
            *socketContext = nullptr;
        }
    }

    // Runs however the request ended, as the termination code is ignored. Clearing the pointer
    // keeps a stale State from being taken for the next request's.
    static void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<State*>(*context);
        *context = nullptr;
    }
};

HttpServer::~HttpServer()
{
    // The daemons hold this object as their callback argument, so they must be gone before its
    // members are.
    Stop();
}

namespace
{
bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return in.good() || in.eof();
}
} // namespace

bool HttpServer::Listen(const Config& config, const std::string& address, unsigned& port,
                        const std::string* cert, const std::string* key, std::string* error)
{
    sockaddr_storage ss{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET6, address.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1)
    {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<uint16_t>(port));
        flags |= MHD_USE_IPv6;
    }
    else
    {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &s4->sin_addr);
    }
    if (cert)
        flags |= MHD_USE_TLS;
    // Without a certificate, the option after the connection callback is MHD_OPTION_END, which
    // ends the list there, and the arguments behind it are not read. With one, the list goes on to
    // the certificate and key.
    MHD_Daemon* d = MHD_start_daemon(
        flags, static_cast<uint16_t>(port), nullptr, nullptr, &HttpGlue::Access, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&ss), MHD_OPTION_THREAD_POOL_SIZE, config.threads,
        MHD_OPTION_CONNECTION_LIMIT, config.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
        config.timeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(128 * 1024),
        MHD_OPTION_NOTIFY_COMPLETED, &HttpGlue::Completed, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
        &HttpGlue::Connection, nullptr, cert ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END,
        cert ? cert->c_str() : nullptr, MHD_OPTION_HTTPS_MEM_KEY, key ? key->c_str() : nullptr,
        MHD_OPTION_END);
    if (d == nullptr)
    {
        *error = std::string("cannot listen on ") + address + " port " + std::to_string(port) +
                 (cert ? " (HTTPS: is the certificate and key pair valid?)" : "");
        return false;
    }
    m_daemons.push_back(d);
    if (port == 0)
    {
        // Port 0: the system picks one; the other addresses take the same.
        const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
        port = info ? info->port : 0;
    }
    return true;
}

bool HttpServer::Start(const Config& config, std::string* error)
{
    m_maxBytes = config.maxRequestBytes;
    std::string cert, key;
    if (config.https && (!ReadFile(config.certificateFile, cert) || !ReadFile(config.keyFile, key)))
    {
        *error = "cannot read " + config.certificateFile + " or " + config.keyFile;
        return false;
    }
    unsigned port = config.httpPort, tlsPort = config.httpsPort;
    for (const std::string& address : config.addresses)
    {
        // An address that is not loopback gets plain HTTP only if the configuration allows it.
        // Both ports are passed by reference, so one chosen by the system for the first address is
        // reused for the rest.
        bool plain = IsLoopback(address) || config.allowPlainHttpRemote;
        if ((plain && !Listen(config, address, port, nullptr, nullptr, error)) ||
            (config.https && !Listen(config, address, tlsPort, &cert, &key, error)))
        {
            explicit_bzero(key.data(), key.size());
            Stop();
            return false;
        }
        if (plain)
            m_port = port;
        if (config.https)
            m_httpsPort = tlsPort;
    }
    explicit_bzero(key.data(), key.size());
    return true;
}

// Can be called again on a stopped server, since the list is then empty; both a failed Start and
// the destructor call it. No daemon is stopped until all have been told to take no new
// connections.
void HttpServer::Stop()
{
    for (void* d : m_daemons)
        MHD_quiesce_daemon(static_cast<MHD_Daemon*>(d));
    for (void* d : m_daemons)
        MHD_stop_daemon(static_cast<MHD_Daemon*>(d));
    m_daemons.clear();
    m_port = 0;
    m_httpsPort = 0;
}

} // namespace vynd
