// vyncimd over loopback against the dispatcher in process: a server with
// 4094 VLANs, started once for the whole run with its own registry, state
// and password files.
#include "TempDir.h"
#include "VynCliRemoteModule.h"

#include <wbem/VynCimXml.h>

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>
#include <crypt.h>
#include <curl/curl.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

// Declared outside the unnamed namespace on purpose: inside it, the name would get internal
// linkage and no longer mean the C library's variable.
extern char** environ;

namespace
{

namespace fs = std::filesystem;
using namespace vynwbem;

// The object path of the service that CreateMultipleVLANs is called on. Its key values are quoted
// inside the path, hence the escaped quotes.
const wchar_t* kService = L"Ruva_802dot1QVLANService.CreationClassName=\"Ruva_802dot1QVLANService\","
                          L"Name=\"eth0\",SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"vm\"";

// Owns everything a run needs. The constructor works in a fixed order: write the password and
// registry files, load the provider in process, create the VLANs, start the server, then wait for
// its port. dir is initialised from temp, so temp must stay declared before it; it is also
// destroyed after the members below it.
struct Server
{
    const vyntest::TempDir temp{"vyncimd-bench"};
    fs::path dir = temp.path();
    pid_t pid = 0;
    unsigned port = 0;
    CVynDispatcher local;
    std::vector<std::wstring> vlanPaths;

    Server()
    {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        // The prefix selects SHA-512 crypt. With no random bytes passed in, the library takes them
        // from the system, so the salt differs from run to run.
        crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt);
        crypt_data data{};
        {
            // crypt_r returns a pointer into data, which therefore has to outlive this statement.
            // The stream is a temporary, so the file is flushed and closed at the semicolon,
            // before its permissions are changed.
            std::ofstream(dir / "passwords") << "bench:" << crypt_r("benchpw", salt, &data) << ":vyn2admin\n";
        }
        fs::permissions(dir / "passwords", fs::perms::owner_read | fs::perms::owner_write);
        // dword values are hexadecimal: 80 allows 128 connections, above the 32 clients of the
        // latency benchmark, and 8 is the thread count. HttpPort is 0, so the clients take the
        // real port from the port file instead. The paths come from the build's macros and the
        // temporary directory.
        std::ofstream(dir / "registry.reg")
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n"
               "\"InstalledDir\"=\""
            << dir.string()
            << "\"\n\"TRACE\"=dword:00000000\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n"
               "\"InstalledDir\"=\"" VYN_AGENT_PATH "\"\n\"StateFile\"=\""
            << (dir / "vlans.json").string()
            << "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Providers\\VYN2VLAN]\n"
               "\"InstalledDir\"=\"" VYN_PROVIDER_PATH "\"\n\"Schema\"=\"" VYN_SCHEMA_PATH "\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Server]\n"
               "\"Addresses\"=\"127.0.0.1\"\n\"HttpPort\"=dword:00000000\n\"Threads\"=dword:00000008\n"
               "\"MaxConnections\"=dword:00000080\n\"Authentication\"=\"file\"\n\"PasswordFile\"=\""
            << (dir / "passwords").string() << "\"\n";
        ::setenv("VYN_REGISTRY", (dir / "registry.reg").c_str(), 1);
        local.LoadSchema(VYN_SCHEMA_PATH);
        // The empty wide literal in front makes the whole joined literal wide, since the macro
        // itself is a narrow string.
        local.LoadProvider(L"" VYN_PROVIDER_PATH);
        // All 4094 numbers on one adapter, in one call.
        CWomClassObject in(nullptr);
        // Fills the object with the method's input parameters, so it has to precede setting
        // VLANNumbers on it.
        local.SpawnMethodParameters(L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs", true, in);
        VynSetPropertyFromText(in, L"VLANNumbers", L"1-4094");
        local.ExecMethod(kService, L"CreateMultipleVLANs", &in);
        // The paths serve twice: the latency benchmark asks for them one by one, and their number
        // is what the HTTP benchmarks expect the server to return.
        for (const CWomClassObject& v : local.EnumerateInstances(L"Ruva_VLAN").instances)
            vlanPaths.push_back(VynGetRelPath(v));
        // Named strings rather than temporaries, because argv keeps bare pointers into them until
        // the spawn below.
        std::string reg = (dir / "registry.reg").string(), portFile = (dir / "port").string();
        // posix_spawn needs the closing nullptr to find the end of the list. Its parameter type
        // lacks const on the characters, hence the cast at the call.
        const char* argv[] = {VYNCIMD_PATH,  "--registry",     reg.c_str(),
                              "--port-file", portFile.c_str(), nullptr};
        // VYN_BENCH_VYNCIMD: another build's server against the same client, to compare.
        const char* server =
            std::getenv("VYN_BENCH_VYNCIMD") ? std::getenv("VYN_BENCH_VYNCIMD") : VYNCIMD_PATH;
        argv[0] = server;
        // The child gets this process's environment, including VYN_REGISTRY set above. pid is kept
        // for the destructor and for reading the server's CPU time.
        posix_spawn(&pid, server, nullptr, nullptr, const_cast<char**>(argv), environ);
        // Polls for up to 400 times 25 ms, about ten seconds. While the file is missing or empty
        // the extraction fails and port stays 0, which keeps the loop going; the first number read
        // ends it.
        for (int i = 0; i < 400 && port == 0; ++i)
        {
            std::ifstream p(dir / "port");
            if (!(p >> port))
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ~Server()
    {
        // A pid of 0 must not reach kill, which would signal the whole process group of the
        // benchmark itself. Waiting after the signal reaps the child, and since members are
        // destroyed after this body, temp outlasts the server.
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

Server& TheServer()
{
    // The benchmark library may run one function several times to settle on an iteration count.
    // The static keeps those runs, and the other benchmarks, on one server, which is stopped when
    // the process exits.
    static Server s;
    return s;
}

// The project's own client: one kept connection, the answer decoded as it
// arrives, each returned object handed on.
class Client
{
public:
    // The easy handle holds the connection, so requests through one Client can reuse it. A handle
    // must not be used by two threads at once; threads need a Client each.
    explicit Client(unsigned port) : m_curl(curl_easy_init())
    {
        m_url = "http://127.0.0.1:" + std::to_string(port) + "/cimom";
        m_headers = curl_slist_append(m_headers, "Content-Type: application/xml; charset=\"utf-8\"");
        m_headers = curl_slist_append(m_headers, "CIMOperation: MethodCall");
        // A header name with nothing after the colon makes libcurl leave that header out, so a
        // request never pauses for a 100 Continue answer.
        m_headers = curl_slist_append(m_headers, "Expect:");
    }
    ~Client()
    {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
    }

    // Returns the number of objects under IRETURNVALUE. With a schema,
    // instances are decoded straight into host objects, as vyncim does.
    // threads > 1: decoded on that many threads, as vyncim decodes a long answer.
    size_t Call(const std::string& body, const std::function<void(const Element&)>& each,
                std::shared_ptr<const CVynWmiSchema> instancesOf = nullptr, unsigned threads = 1)
    {
        Limits limits;
        // The default limits stay in force for decoding on one thread; they are lifted only for
        // the parallel case.
        if (threads > 1)
            limits.maxBytes = limits.maxElements = SIZE_MAX;
        Reader reader(limits);
        size_t count = 0;
        // Both this handler and the instance handler below add to count. They capture locals by
        // reference, which holds because the reader is fed and finished before Call returns.
        reader.StreamUnder("IRETURNVALUE",
                           [&](std::unique_ptr<Element> e)
                           {
                               ++count;
                               each(*e);
                               return true;
                           });
        if (instancesOf)
            reader.DecodeInstances(std::move(instancesOf),
                                   [&](HRESULT hr, CWomClassObject&& o, const std::wstring&)
                                   {
                                       count += SUCCEEDED(hr);
                                       benchmark::DoNotOptimize(o);
                                       return true;
                                   });
        reader.DecodeInParallel(threads);
        // The reader is fed from inside libcurl's write callback, so decoding overlaps the
        // transfer. When Feed reports failure the callback returns 0, libcurl takes that as a
        // write error and stops, and m_ok ends up false.
        Post(
            body, &reader,
            +[](char* p, size_t s, size_t n, void* r)
            { return static_cast<Reader*>(r)->Feed(std::string_view(p, s * n)) ? s * n : 0; });
        // Finish is asked only after a good transfer. If either fails the result is 0, so a
        // partial count is never reported as an answer.
        if (!m_ok || !reader.Finish())
            return 0;
        return count;
    }

    // The answer drained as it arrives, not decoded: only the closing tags
    // of tag counted (across the pieces curl hands over). 0 on failure.
    size_t Count(const std::string& body, std::string_view tag)
    {
        Counter c(tag);
        Post(
            body, &c,
            +[](char* p, size_t s, size_t n, void* r)
            {
                static_cast<Counter*>(r)->Feed(std::string_view(p, s * n));
                return s * n;
            });
        // The transfer alone does not show that the document is whole, so its last bytes must be
        // the closing CIM tag and a newline as well.
        return m_ok && c.tail.ends_with("</CIM>\n") ? c.count : 0;
    }

private:
    // Skips ahead by the tag's length where it can, and copies only a
    // tag's length around each piece's start: the client's share of this
    // row stays well under the server's.
    struct Counter
    {
        // The searcher keeps iterators into the tag's characters rather than a copy, so the text
        // behind the view must outlive the Counter. A string literal does.
        explicit Counter(std::string_view t) : tag(t), search(t.begin(), t.end()) {}
        std::string_view tag;
        std::boyer_moore_horspool_searcher<std::string_view::const_iterator> search;
        size_t count = 0;
        std::string carry; // the stream's last tag.size() - 1 bytes: a tag cut in two
        std::string tail;  // its last few bytes
        size_t In(std::string_view text) const
        {
            size_t n = 0;
            // After a match the search resumes a whole tag further on, so matches never overlap.
            // The loop ends when a search reaches the end of the text, which also covers empty
            // text.
            for (auto at = text.begin();; at += static_cast<std::ptrdiff_t>(tag.size()), ++n)
            {
                at = std::search(at, text.end(), search);
                if (at == text.end())
                    return n;
            }
        }
        void Feed(std::string_view piece)
        {
            // One byte less than the tag, so neither the carry nor the piece's first keep bytes
            // can hold a whole tag by themselves. That is what stops the seam from counting a tag
            // twice.
            const size_t keep = tag.size() - 1;
            std::string seam = carry;
            seam.append(piece.substr(0, keep)); // holds only a tag across the seam
            // For the 22-byte closing tag of VALUE.NAMEDINSTANCE keep is 21. If 11 of its bytes
            // end one piece and 11 start the next, the seam of at most 42 bytes contains it once
            // and the search of the piece does not find it.
            count += In(seam) + In(piece);
            std::string joined = carry;
            // Takes the end of the piece, at least 16 bytes where it has them, for both carry and
            // tail. The old carry matters when a piece is short: 21 carried bytes and a 3-byte
            // piece make 24, of which the last 21 are kept, so a tag spread over several small
            // pieces is still found.
            joined.append(piece.substr(piece.size() - std::min(piece.size(), std::max(keep, size_t{16}))));
            carry = joined.substr(joined.size() - std::min(joined.size(), keep));
            tail = joined.substr(joined.size() - std::min(joined.size(), size_t{16}));
        }
    };

    // Sends one request and blocks until the answer has gone through write. sink must be the type
    // that the given callback casts it back to, since it travels as a void pointer.
    void Post(const std::string& body, void* sink, curl_write_callback write)
    {
        curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
        // libcurl keeps this pointer and does not copy the body, so body must live until the
        // transfer ends. The size is given separately, and as a long, because the option is read
        // from a variable argument list.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(m_curl, CURLOPT_USERPWD, "bench:benchpw");
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, sink);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, 256L << 10);
        long status = 0;
        // libcurl counts an HTTP error status as a completed transfer, so the code is checked too:
        // a refused login gives CURLE_OK but not 200, and m_ok is false.
        m_ok = curl_easy_perform(m_curl) == CURLE_OK &&
               curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

    bool m_ok = false;
    CURL* m_curl;
    curl_slist* m_headers = nullptr;
    std::string m_url;
};

// params writes the parameters between the opening and closing of the call, so it must close
// whatever it opens. The flush moves the last buffered bytes into out.text before that is
// returned.
std::string Request(const char* method, const std::function<void(XmlWriter&)>& params)
{
    StringOutput out;
    XmlWriter w(out);
    BeginIMethodCall(w, "1", method, L"root/vyn2");
    params(w);
    EndIMethodCall(w);
    w.Flush();
    return out.text;
}

std::string EnumerateRequest()
{
    return Request("EnumerateInstances",
                   [](XmlWriter& w)
                   {
                       // Start begins a tag, Attr adds to it while it is open, and Close ends the
                       // start tag so that children can follow. CLASSNAME is finished by Empty, so
                       // only IPARAMVALUE needs an End.
                       w.Start("IPARAMVALUE");
                       w.Attr("NAME", "ClassName");
                       w.Close();
                       w.Start("CLASSNAME");
                       w.Attr("NAME", "Ruva_VLAN");
                       w.Empty();
                       w.End("IPARAMVALUE");
                   });
}

std::string GetRequest(const std::wstring& path)
{
    return Request("GetInstance",
                   [&](XmlWriter& w)
                   {
                       w.Start("IPARAMVALUE");
                       w.Attr("NAME", "InstanceName");
                       w.Close();
                       // The shared pointer returned by GetSchema lives until the end of this
                       // statement, which covers the raw pointer handed to WritePath.
                       WritePath(w, path, TheServer().local.GetSchema().get());
                       w.End("IPARAMVALUE");
                   });
}

void BM_EnumerateVlansInProcess(benchmark::State& state)
{
    Server& s = TheServer();
    size_t n = 0;
    for (auto _ : state)
    {
        n = 0;
        // Takes instances one at a time through the callback instead of collecting them in a list,
        // so each is dropped before the next pass over the callback.
        s.local.EnumerateInstances(L"Ruva_VLAN",
                                   [&](CWomClassObject&& i)
                                   {
                                       benchmark::DoNotOptimize(i);
                                       ++n;
                                       return true;
                                   });
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["instances"] = static_cast<double>(n);
}
BENCHMARK(BM_EnumerateVlansInProcess)->Unit(benchmark::kMillisecond);

// The same enumeration in process, each instance encoded as the server
// encodes it and the bytes dropped: the encoder's share.
void BM_EnumerateVlansEncodedInProcess(benchmark::State& state)
{
    struct Drop final : Output
    {
        // Never reset, so it adds up over all passes and is reported below without multiplying by
        // the iterations.
        size_t bytes = 0;
        void Write(std::string_view b) override { bytes += b.size(); }
    } out;
    Server& s = TheServer();
    size_t n = 0;
    for (auto _ : state)
    {
        n = 0;
        XmlWriter w(out, 64u << 10);
        s.local.EnumerateInstances(L"Ruva_VLAN",
                                   [&](CWomClassObject&& i)
                                   {
                                       WriteNamedInstance(w, i);
                                       ++n;
                                       return true;
                                   });
        // Inside the timed loop, so the bytes still in the 64 KiB buffer are counted in this pass.
        w.Flush();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(out.bytes));
    state.counters["instances"] = static_cast<double>(n);
}
BENCHMARK(BM_EnumerateVlansEncodedInProcess)->Unit(benchmark::kMillisecond);

// The encoder alone: range(0) VLANs, enumerated once, encoded as the server
// encodes them for EnumerateInstances and for a pull (with their paths).
void BM_EncodeVlans(benchmark::State& state)
{
    struct Drop final : Output
    {
        size_t bytes = 0;
        void Write(std::string_view b) override { bytes += b.size(); }
    } out;
    Server& s = TheServer();
    // Enumerated before the timed loop, so that the provider's work stays out of the encoder's
    // figures.
    std::vector<CWomClassObject> vlans = s.local.EnumerateInstances(L"Ruva_VLAN").instances;
    // Cuts the list to its first range(0) entries. The min keeps the iterator within the vector:
    // with fewer instances than asked for, nothing is erased.
    vlans.erase(vlans.begin() +
                    static_cast<std::ptrdiff_t>(std::min(vlans.size(), static_cast<size_t>(state.range(0)))),
                vlans.end());
    const bool withPath = state.range(1) != 0;
    for (auto _ : state)
    {
        // Reset per pass, unlike in the benchmark above, so it ends as the size of one pass and is
        // multiplied by the iterations below.
        out.bytes = 0;
        XmlWriter w(out, 256u << 10);
        for (const CWomClassObject& v : vlans)
            if (withPath)
                WriteObjectWithPath(w, v, L"vyn-bench", L"root/vyn2");
            else
                WriteNamedInstance(w, v);
        w.Flush();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vlans.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.bytes));
}
// Four runs: 100 and 4094 VLANs, each without and with paths.
BENCHMARK(BM_EncodeVlans)
    ->ArgNames({"vlans", "path"})
    ->ArgsProduct({{100, 4094}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// vyncim's own remote client, loaded as vyncim loads it: the pull
// operations, each answer decoded into host objects.
void BM_EnumerateVlansOverHttpThroughVyncimsClient(benchmark::State& state)
{
    Server& s = TheServer();
    struct Close
    {
        void operator()(void* handle) const { ::dlclose(handle); }
    };
    // VYN_BENCH_REMOTE: another build's client, to compare.
    const char* path = std::getenv("VYN_BENCH_REMOTE") ? std::getenv("VYN_BENCH_REMOTE") : VYNCIM_REMOTE_PATH;
    // RTLD_NOW resolves the module's functions here, not during the timed calls, and RTLD_LOCAL
    // keeps its symbols from serving other modules. A failed load leaves a null pointer, for which
    // unique_ptr does not call Close.
    std::unique_ptr<void, Close> module(::dlopen(path, RTLD_NOW | RTLD_LOCAL));
    auto connect =
        module ? reinterpret_cast<vyncli::RemoteEntry>(::dlsym(module.get(), vyncli::kRemoteEntry)) : nullptr;
    if (connect == nullptr)
        return state.SkipWithError("the remote client does not load");
    vyncli::RemoteOptions options;
    options.url = "http://127.0.0.1:" + std::to_string(s.port);
    options.user = "bench";
    options.password = "benchpw";
    options.nameSpace = "root/vyn2";
    VynRequestResult failure;
    // Declared after module, so on an early return it is destroyed first, while the code of its
    // destructor is still loaded.
    std::unique_ptr<vyncli::Transport> remote(connect(&options, &failure));
    if (!remote)
        return state.SkipWithError("cannot connect");
    size_t n = 0;
    for (auto _ : state)
    {
        n = 0;
        VynRequestResult r = remote->Enumerate(
            L"Ruva_VLAN",
            [&](CWomClassObject&& o)
            {
                benchmark::DoNotOptimize(o);
                ++n;
                return true;
            },
            CWomContext());
        // A failed enumeration may already have delivered some objects; setting n to 0 makes the
        // check after the loop reject it.
        if (!r.Succeeded())
            n = 0;
    }
    remote.reset(); // before its module goes
    if (n != s.vlanPaths.size())
        state.SkipWithError("the server answered a different number of VLANs");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["instances"] = static_cast<double>(n);
}
// Wall time, because the server's part runs in another process and would not appear in this
// thread's CPU time.
BENCHMARK(BM_EnumerateVlansOverHttpThroughVyncimsClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// One EnumerateInstances answer decoded as it arrives on this thread, each
// instance into a host object.
void BM_EnumerateVlansOverHttp(benchmark::State& state)
{
    Server& s = TheServer();
    Client client(s.port);
    const std::string body = EnumerateRequest();
    auto schema = s.local.GetSchema();
    size_t n = 0;
    // Call returns 0 on any failure, so a failed last pass is caught by the comparison with
    // vlanPaths below. The empty callback is there because Call requires one.
    for (auto _ : state)
        n = client.Call(
            body, [](const Element&) {}, schema);
    if (n != s.vlanPaths.size())
        state.SkipWithError("the server answered a different number of VLANs");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["instances"] = static_cast<double>(n);
}
BENCHMARK(BM_EnumerateVlansOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, decoded on four threads, as vyncim decodes a long answer.
void BM_EnumerateVlansOverHttpDecodedInParallel(benchmark::State& state)
{
    Server& s = TheServer();
    Client client(s.port);
    const std::string body = EnumerateRequest();
    size_t n = 0;
    for (auto _ : state)
        n = client.Call(
            body, [](const Element&) {}, s.local.GetSchema(), 4);
    if (n != s.vlanPaths.size())
        state.SkipWithError("the server answered a different number of VLANs");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["instances"] = static_cast<double>(n);
}
BENCHMARK(BM_EnumerateVlansOverHttpDecodedInParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A process's user and system time so far, from /proc.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may itself contain spaces or parentheses, so
    // splitting from the start could miscount. Starting two characters after the last closing
    // parenthesis puts the next read at field 3.
    std::istringstream rest(text.substr(text.rfind(')') + 2)); // after the command name
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Reads and discards the eleven fields 3 to 13, which leaves the stream at field 14.
    for (int i = 3; i <= 13 && rest >> field; ++i)
    {
    }
    rest >> utime >> stime; // fields 14 and 15
    // Both times are in clock ticks: with 100 ticks a second, 250 user and 50 system ticks make 3
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The server's share alone: the same answer drained as it arrives, not
// decoded (only its instances counted).
void BM_EnumerateVlansOverHttpUndecoded(benchmark::State& state)
{
    Server& s = TheServer();
    Client client(s.port);
    const std::string body = EnumerateRequest();
    size_t n = 0;
    // Read after the server is up, so subtracting it removes the start-up cost from the server's
    // share.
    const double cpu0 = ProcessCpuSeconds(s.pid);
    for (auto _ : state)
        n = client.Count(body, "</VALUE.NAMEDINSTANCE>");
    // Steadier than the wall time on a shared machine: what the server spent.
    state.counters["server_cpu_ms"] =
        benchmark::Counter((ProcessCpuSeconds(s.pid) - cpu0) * 1e3 / static_cast<double>(state.iterations()));
    if (n != s.vlanPaths.size())
        state.SkipWithError("the server answered a different number of VLANs");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["instances"] = static_cast<double>(n);
}
BENCHMARK(BM_EnumerateVlansOverHttpUndecoded)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0) clients, each on its own connection, 200 GetInstance requests each.
void BM_GetInstanceLatency(benchmark::State& state)
{
    Server& s = TheServer();
    const size_t clients = static_cast<size_t>(state.range(0));
    constexpr size_t kPerClient = 200;
    // Collects latencies over all iterations, so the percentiles come from the whole run rather
    // than its last pass.
    std::vector<double> all;
    for (auto _ : state)
    {
        // One vector per client, sized before the threads start: each thread appends to its own,
        // so no lock is needed, and they are merged only after the joins.
        std::vector<std::vector<double>> lat(clients);
        std::vector<std::thread> threads;
        for (size_t c = 0; c < clients; ++c)
            threads.emplace_back(
                [&, c]
                {
                    Client client(s.port);
                    for (size_t i = 0; i < kPerClient; ++i)
                    {
                        // Clients start 200 paths apart and wrap at the end of the list: of 4094
                        // paths, client 31 asks for numbers 2106 to 2305. The body is built before
                        // t0, so the latency covers the request and its decoding only.
                        std::string body = GetRequest(s.vlanPaths[(c * kPerClient + i) % s.vlanPaths.size()]);
                        auto t0 = std::chrono::steady_clock::now();
                        size_t got = client.Call(body, [](const Element&) {});
                        auto t1 = std::chrono::steady_clock::now();
                        // A failed request leaves no sample, which the size check after the loop
                        // turns into an error.
                        if (got == 1)
                            lat[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                    }
                });
        for (std::thread& t : threads)
            t.join();
        for (auto& l : lat)
            all.insert(all.end(), l.begin(), l.end());
    }
    std::sort(all.begin(), all.end());
    if (all.size() != state.iterations() * clients * kPerClient)
        state.SkipWithError("some requests failed");
    if (all.empty())
        return;
    // The samples are sorted, so a percentile is an index: of 6400, the median is entry 3200 and
    // p99 entry 6336.
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    state.SetItemsProcessed(static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_GetInstanceLatency)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Written out instead of BENCHMARK_MAIN so that libcurl is set up while there is a single
    // thread, before the latency benchmark creates handles on many.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
