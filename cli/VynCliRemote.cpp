// Requests to a CIM server: CIM-XML over HTTP(S) through libcurl, the
// answers decoded as they arrive into the same host objects the provider
// gives in process.
#include "VynCliTransport.h"

#include <host/VynCimStatus.h>
#include <platform/vyntext.h>
#include <wbem/VynCimResponse.h>
#include <wbem/VynCimXml.h>

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <strings.h>
#include <system_error>
#include <thread>
#include <type_traits>

using namespace vynwbem;

namespace vyncli
{
namespace
{

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// CIM status codes back to the WBEM status the verbs report.
HRESULT WbemForCim(std::uint32_t cim)
{
    switch (cim)
    {
    case 2:
        return WBEM_E_ACCESS_DENIED;
    case 3:
        return WBEM_E_INVALID_NAMESPACE;
    case 4:
        return WBEM_E_INVALID_PARAMETER;
    case 5:
        return WBEM_E_INVALID_CLASS;
    case 6:
        return WBEM_E_NOT_FOUND;
    case 7:
        return WBEM_E_NOT_SUPPORTED;
    case 11:
        return WBEM_E_ALREADY_EXISTS;
    case 12:
        return WBEM_E_INVALID_PROPERTY;
    case 13:
        return WBEM_E_TYPE_MISMATCH;
    case 14:
        return WBEM_E_INVALID_QUERY_TYPE;
    case 15:
        return WBEM_E_INVALID_QUERY;
    case 16:
        return WBEM_E_METHOD_NOT_IMPLEMENTED;
    case 17:
        return WBEM_E_INVALID_METHOD;
    default:
        return WBEM_E_FAILED;
    }
}

VynRequestResult Failure(HRESULT hr, std::wstring text)
{
    VynRequestResult r;
    r.hr = hr;
    r.errorText = std::move(text);
    return r;
}

// IPARAMVALUE NAME=name around what inner writes.
template <typename Inner> void WriteParam(XmlWriter& w, const char* name, Inner&& inner)
{
    w.Start("IPARAMVALUE");
    w.Attr("NAME", name);
    w.Close();
    inner();
    w.End("IPARAMVALUE");
}

// A parameter's VALUE: bytes as they are (numbers, booleans), or text.
template <typename Value> void WriteValueParam(XmlWriter& w, const char* name, Value value)
{
    WriteParam(w, name,
               [&]
               {
                   w.Open("VALUE");
                   if constexpr (std::is_same_v<Value, std::wstring_view>)
                       w.Text(value);
                   else
                       w.Raw(value);
                   w.End("VALUE");
               });
}

void WriteBool(XmlWriter& w, const char* name, bool value)
{
    WriteValueParam(w, name, std::string_view(value ? "true" : "false"));
}

void WriteUint(XmlWriter& w, const char* name, std::uint32_t value)
{
    WriteValueParam(w, name, std::string_view(std::to_string(value)));
}

void WriteText(XmlWriter& w, const char* name, std::wstring_view value)
{
    WriteValueParam(w, name, value);
}

void WriteClassName(XmlWriter& w, const char* name, std::wstring_view cls)
{
    WriteParam(w, name,
               [&]
               {
                   w.Start("CLASSNAME");
                   w.Attr("NAME", cls);
                   w.Empty();
               });
}

// One request and its answer, read as it comes: each element directly in
// IRETURNVALUE goes to the item callback; the rest of the document stays.
// The answer is read as it streams, each item dropped once handed on: its
// length and element count are not bounded, only its depth and attributes.
Limits StreamLimits()
{
    Limits l;
    l.maxBytes = SIZE_MAX;
    l.maxElements = SIZE_MAX;
    return l;
}

// Text in pages of its own, grown in place where the system can. Answers
// kept whole are large and come and go: on the heap they left it fragmented,
// and the client's peak memory grew with the enumeration; unmapped, their
// pages go back to the system at once.
class PageBuffer
{
public:
    PageBuffer() = default;
    ~PageBuffer() { Release(); }
    PageBuffer(PageBuffer&& o) noexcept
        : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)),
          m_capacity(std::exchange(o.m_capacity, 0))
    {
    }
    PageBuffer& operator=(PageBuffer&& o) noexcept
    {
        if (this != &o)
        {
            Release();
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
            m_capacity = std::exchange(o.m_capacity, 0);
        }
        return *this;
    }

    // False (nothing added) when the system has no more memory to give.
    bool Append(std::string_view bytes)
    {
        if (m_capacity - m_size < bytes.size() && !Grow(m_size + bytes.size()))
            return false;
        std::memcpy(static_cast<char*>(m_data) + m_size, bytes.data(), bytes.size());
        m_size += bytes.size();
        return true;
    }
    std::string_view View() const { return {static_cast<const char*>(m_data), m_size}; }
    size_t Size() const { return m_size; }
    void Release()
    {
        if (m_data != nullptr)
            ::munmap(m_data, m_capacity);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    bool Grow(size_t needed)
    {
        // Pages not written yet take no memory: doubling costs nothing.
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        size_t capacity = std::max({needed, 2 * m_capacity, size_t{1} << 20});
        capacity = (capacity + page - 1) / page * page;
        void* data = m_data == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                       : ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
        if (data == MAP_FAILED)
            return false;
        m_data = data;
        m_capacity = capacity;
        return true;
    }

    void* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// A pull answer kept whole, to be decoded on another thread (see
// RemoteTransport::ReadAhead). One larger than kMaxKept (or than the memory
// there is) is read as it comes after all, once spill has handed on
// everything before it (false: the enumeration ended there).
struct Keep
{
    static constexpr size_t kMaxKept = 64u << 20;
    PageBuffer body;
    std::function<bool()> spill;
};

struct Exchange
{
    Reader reader{StreamLimits()};
    long httpStatus = 0;
    std::string cimError; // the CIMError header
    bool parseFailed = false;
    bool stopped = false;
    Keep* keep = nullptr; // set while the answer is kept rather than read
};

// What one request brought back. The document (without the items handed
// on) is kept for what follows IRETURNVALUE.
struct Reply
{
    VynRequestResult result;
    bool stopped = false; // the item callback ended it
    bool lacking = false; // the server does not offer the operation
    bool kept = false;    // the answer (status 200) is in Keep::body, not read yet
    std::unique_ptr<Element> root;
};

// A pull answer decoded on a thread of its own: its instances in order, and
// the rest of the document.
struct Decoding
{
    struct Entry
    {
        HRESULT hr;
        CWomClassObject object{nullptr};
        std::wstring why;
    };
    std::vector<Entry> entries;
    bool parsed = false;
    std::string error;
    std::unique_ptr<Element> root;
    std::chrono::duration<double> took{0};
};

// abandoned: nobody waits for the instances any more.
Decoding Decode(std::string_view body, std::shared_ptr<const CVynWmiSchema> schema,
                const std::atomic<bool>& abandoned)
{
    Decoding d;
    Reader reader(StreamLimits());
    reader.StreamUnder("IRETURNVALUE", [](std::unique_ptr<Element>) { return true; });
    reader.DecodeInstances(std::move(schema),
                           [&](HRESULT hr, CWomClassObject&& o, const std::wstring& why)
                           {
                               d.entries.push_back({hr, std::move(o), why});
                               return !abandoned.load(std::memory_order_relaxed);
                           });
    d.parsed = reader.Feed(body) && reader.Finish();
    d.error = reader.Error();
    d.root = reader.TakeRoot();
    return d;
}

// Threads that decode pull answers, kept for the transport's life: a fresh
// thread for each answer left the allocator's per-thread heaps fragmented,
// so that the client's peak memory grew with the enumeration.
class DecodePool
{
public:
    using Job = std::function<Decoding()>;
    explicit DecodePool(unsigned threads) : m_wanted(threads) {}
    ~DecodePool()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_more.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Decoded on a pool thread; with no thread to spare, when its result is
    // asked for.
    std::future<Decoding> Submit(Job job)
    {
        Start();
        if (m_threads.empty())
            return std::async(std::launch::deferred, std::move(job));
        std::packaged_task<Decoding()> task(std::move(job));
        std::future<Decoding> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_jobs.push_back(std::move(task));
        }
        m_more.notify_one();
        return result;
    }

private:
    void Start()
    {
        try
        {
            while (m_threads.size() < m_wanted)
                m_threads.emplace_back([this] { Work(); });
        }
        catch (const std::system_error&)
        {
            m_wanted = static_cast<unsigned>(m_threads.size()); // as many as the system gives
        }
    }
    void Work()
    {
        for (;;)
        {
            std::packaged_task<Decoding()> task;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_more.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                task = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            task();
        }
    }

    unsigned m_wanted;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_more;
    std::deque<std::packaged_task<Decoding()>> m_jobs;
    bool m_stopping = false;
};

struct Sequence
{
    std::string context;
    bool end = false;
};

constexpr bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// EnumerationContext and EndOfSequence of a pull answer; false when they
// are missing.
bool SequenceOf(const Element& response, std::string& context, bool& end)
{
    bool sawEnd = false;
    context.clear();
    for (const auto& p : response.children)
    {
        const std::string* name = p->name == "PARAMVALUE" ? p->Attr("NAME") : nullptr;
        const Element* v = p->Child("VALUE");
        if (name == nullptr || v == nullptr)
            continue;
        if (strcasecmp(name->c_str(), "EnumerationContext") == 0)
            context = v->text;
        else if (strcasecmp(name->c_str(), "EndOfSequence") == 0)
        {
            std::string_view t = v->text;
            while (!t.empty() && IsSpace(t.front()))
                t.remove_prefix(1);
            while (!t.empty() && IsSpace(t.back()))
                t.remove_suffix(1);
            sawEnd = true;
            end = t.size() == 4 && strncasecmp(t.data(), "true", 4) == 0;
        }
    }
    return sawEnd && (end || !context.empty());
}

// The EnumerationContext and EndOfSequence of a pull answer read from its
// tail alone, so that the next pull can go out before the answer is decoded
// (the decoded answer must agree). Nullopt when the tail does not read so.
std::optional<Sequence> PeekSequence(std::string_view body)
{
    constexpr std::string_view kItems = "</IRETURNVALUE>", kEnd = "</IMETHODRESPONSE>";
    const size_t items = body.rfind(kItems);
    if (items == std::string_view::npos)
        return std::nullopt;
    std::string_view tail = body.substr(items + kItems.size());
    tail = tail.substr(0, tail.find(kEnd));
    std::string doc = "<T>";
    doc.append(tail);
    doc += "</T>";
    std::unique_ptr<Element> params = ParseDocument(doc, Limits{}, nullptr);
    Sequence s;
    if (params == nullptr || !SequenceOf(*params, s.context, s.end))
        return std::nullopt;
    return s;
}

bool Feed(Exchange& x, std::string_view bytes)
{
    if (x.reader.Feed(bytes))
        return true;
    x.parseFailed = !x.stopped;
    return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (x->httpStatus != 200)
        return n; // an HTTP error's body is not read
    if (x->keep != nullptr)
    {
        if (x->keep->body.Size() + n <= Keep::kMaxKept && x->keep->body.Append(std::string_view(data, n)))
            return n;
        Keep* keep = std::exchange(x->keep, nullptr);
        if (!keep->spill())
        {
            x->stopped = true;
            return 0;
        }
        const PageBuffer kept = std::move(keep->body);
        if (!Feed(*x, kept.View()))
            return 0;
    }
    return Feed(*x, std::string_view(data, n)) ? n : 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0)
    {
        size_t sp = line.find(' ');
        x->httpStatus =
            sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1)).c_str());
        x->cimError.clear();
    }
    else if (line.size() > 9 && strncasecmp(line.data(), "CIMError:", 9) == 0)
    {
        std::string_view v = line.substr(9);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
            v.remove_suffix(1);
        x->cimError = std::string(v);
    }
    return size * count;
}

// With short keys the provider names an object by its Name (or DeviceID)
// key alone. A server cannot be asked for that, so paths it gives are
// shortened here.
std::wstring Shortened(const std::wstring& path)
{
    CVynWmiAutoParsedObjectPath parsed;
    if (FAILED(parsed.Parse(path.c_str())) || parsed.GetKeyCount() < 2 || *parsed.GetServer())
        return path;
    for (const wchar_t* name : {L"Name", L"DeviceID"})
        for (size_t i = 0; i < parsed.GetKeyCount(); ++i)
        {
            KeyRef* key = parsed.GetKeyAt(i);
            if (key->m_pName.m_str && VynNameIEquals(key->m_pName.m_str, name) && key->m_vValue.vt == VT_BSTR)
                return std::wstring(parsed.GetClassName()) + L"." + key->m_pName.m_str + L"=" +
                       VynQuotePathValue(key->m_vValue.bstrVal);
        }
    return path;
}

CVynWmiValue ShortenedValue(const CVynWmiValue& v)
{
    if (v.GetKind() == CVynWmiValue::Kind::String)
        return CVynWmiValue::FromString(Shortened(v.AsString()));
    CVynWmiValue::Array items;
    for (const CVynWmiValue& item : v.AsArray())
        items.push_back(ShortenedValue(item));
    return CVynWmiValue::FromArray(std::move(items));
}

// References, and (in out-parameters) texts that are paths.
void ShortenPaths(CWomClassObject& object, bool texts)
{
    std::vector<std::pair<std::wstring, CVynWmiValue>> changes;
    for (const VynPropertyView& p : VynGetProperties(object))
    {
        const bool path = p.def->type == VynCimType::Reference ||
                          (texts && p.def->type == VynCimType::String && !p.def->IsEmbedded());
        if (path && !p.IsNull())
            changes.emplace_back(p.def->name, ShortenedValue(*p.value));
    }
    for (auto& [name, value] : changes)
        VynPutValue(object, name.c_str(), std::move(value));
}

class RemoteTransport final : public Transport
{
public:
    explicit RemoteTransport(const RemoteOptions& options)
        : m_o(options), m_ns(VynFromUtf8(options.nameSpace)), m_curl(curl_easy_init(), &curl_easy_cleanup)
    {
    }

    VynRequestResult Connect();

    CVynDispatcher& Classes() override { return m_classes; }
    VynRequestResult Enumerate(const wchar_t* c, const VynInstanceCallback& each,
                               const CWomContext& x) override;
    VynRequestResult Query(const wchar_t* q, const VynInstanceCallback& each, const CWomContext& x) override;
    VynRequestResult Get(const wchar_t* p, const CWomContext& x) override;
    VynRequestResult Delete(const wchar_t* p, const CWomContext& x) override;
    VynRequestResult Update(const CWomClassObject& i, const CWomContext& x) override;
    VynRequestResult Invoke(const wchar_t* p, const wchar_t* m, const CWomClassObject* in,
                            const CWomContext& x) override;
    VynRequestResult Names(const wchar_t* c, const PathCallback& each, const CWomContext& x) override;
    VynRequestResult Create(const CWomClassObject& i, const CWomContext& x) override;
    VynRequestResult Associations(const AssociationRequest& request, const VynInstanceCallback& each,
                                  const PathCallback& names, const CWomContext& x) override;

private:
    using Body = std::function<void(XmlWriter&)>;
    // What the items of an answer go to: instances decoded straight, or
    // elements. Each callback's false stops the answer (with failure set
    // when it failed).
    struct Item
    {
        std::function<bool(std::unique_ptr<Element>, VynRequestResult& failure)> element;
        std::function<bool(HRESULT, CWomClassObject&&, const std::wstring& why, VynRequestResult& failure)>
            instance = nullptr;
    };

    // The same request in its pull form and in its classic form.
    struct Operation
    {
        const char* open;
        const char* pull;
        Body openParams;
        const char* classic;
        Body classicParams;
    };

    class ReadAhead;

    VynRequestResult Intrinsic(const char* method, const Body& params, const Item& each);
    Reply Call(const char* method, const Body& params, const Item& each, bool drain, Keep* keep = nullptr);
    Reply Post(const std::string& method, const std::string& object, const std::string& body,
               const Item& each, bool drain, Keep* keep = nullptr);
    VynRequestResult Exchanged(CURLcode rc, Exchange& x, const std::string& method, Reply& reply);
    VynRequestResult NotWellFormed(const std::string& error) const;
    Reply Delivered(Decoding&& d, const std::string& method, const Item& each);
    VynRequestResult Decoded(const Element& root, const std::string& method, bool* lacking);
    std::wstring Unreached(CURLcode rc) const;
    VynRequestResult Streamed(const Operation& op, const Item& each);
    std::optional<VynRequestResult> Pulled(const Operation& op, const Item& each);
    Item Instances(const VynInstanceCallback& each);
    void Use(const CWomContext& x) { m_shortKeys = x.IsUsingMicrosoftShortKeys() != 0; }
    bool WritePathOrFail(XmlWriter& w, const char* name, const wchar_t* path, VynRequestResult& failure);
    Item Paths(const PathCallback& each);
    void WritePropertyList(XmlWriter& w) const;

    RemoteOptions m_o;
    std::wstring m_ns;
    CVynDispatcher m_classes;
    // One handle for the whole run, so that its connection is kept between requests.
    Curl m_curl;
    char m_curlError[CURL_ERROR_SIZE] = "";
    unsigned m_nextId = 1;
    bool m_shortKeys = false;
    std::set<std::string> m_lacking;        // pull operations the server answered it does not offer
    std::unique_ptr<DecodePool> m_decoders; // made at the first enumeration read ahead
};

// A batch of a pull enumeration: small enough that the answers read ahead
// (RemoteTransport::ReadAhead) hold little memory and keep each decoding
// thread busy, large enough that round trips count little.
constexpr std::uint32_t kPullBatch = 250;

// Threads decoding answers. Four: decoding a pull answer takes about four
// times as long as fetching one here; each answer in flight holds its text
// or its instances.
unsigned ReadAheadThreads()
{
    return std::min(4u, std::thread::hardware_concurrency());
}

Reply RemoteTransport::Post(const std::string& method, const std::string& object, const std::string& body,
                            const Item& each, bool drain, Keep* keep)
{
    Reply reply;
    if (!m_curl)
    {
        reply.result = Failure(WBEM_E_OUT_OF_MEMORY, L"cannot start an HTTP request");
        return reply;
    }
    Exchange x;
    x.keep = keep;
    VynRequestResult itemFailure;
    // Once stopped, a drained answer is read to its end (for what follows
    // its items) without handing on anything more.
    auto handedOn = [&](bool more)
    {
        reply.stopped = !more;
        x.stopped = reply.stopped && !drain;
        return !x.stopped;
    };
    x.reader.StreamUnder(
        "IRETURNVALUE", [&](std::unique_ptr<Element> e)
        { return !each.element || reply.stopped || handedOn(each.element(std::move(e), itemFailure)); });
    if (each.instance)
        x.reader.DecodeInstances(
            m_classes.GetSchema(), [&](HRESULT hr, CWomClassObject&& o, const std::wstring& why)
            { return reply.stopped || handedOn(each.instance(hr, std::move(o), why, itemFailure)); });
    // expat takes most of a client's time: a long answer of instances is
    // decoded on threads, its instances still handed on here in order
    // (with eight threads about a third faster here, but the client's peak
    // memory grew with the answer).
    if (each.instance && !each.element)
        x.reader.DecodeInParallel(ReadAheadThreads());
    Headers headers(nullptr, &curl_slist_free_all);
    for (const std::string& h :
         {std::string("Content-Type: application/xml; charset=\"utf-8\""),
          std::string("CIMOperation: MethodCall"), "CIMMethod: " + method, "CIMObject: " + object,
          std::string("CIMProtocolVersion: 1.0"), std::string("Expect:")})
    {
        curl_slist* more = curl_slist_append(headers.get(), h.c_str());
        if (more == nullptr)
        {
            reply.result = Failure(WBEM_E_OUT_OF_MEMORY, L"cannot build the HTTP request");
            return reply;
        }
        headers.release();
        headers.reset(more);
    }
    // A URL without a path gets the customary one.
    const size_t host = m_o.url.find("://");
    const bool hasPath = host != std::string::npos && m_o.url.find('/', host + 3) != std::string::npos;
    const std::string url = hasPath ? m_o.url : m_o.url + "/cimom";
    m_curlError[0] = 0;
    CURL* c = m_curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    // Large answers come in fewer, larger pieces (curl's default is 16 KiB).
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L << 10);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_curlError);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, m_o.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, m_o.timeoutSeconds);
    if (!m_o.user.empty())
    {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, m_o.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_o.password.c_str());
    }
    if (!m_o.caCertificate.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_o.caCertificate.c_str());
    if (m_o.insecure)
    {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    const CURLcode rc = curl_easy_perform(c);
    // The handle keeps no pointer into this call's headers.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    VynRequestResult r = Exchanged(rc, x, method, reply);
    reply.result = reply.stopped && r.Succeeded() ? itemFailure : std::move(r);
    return reply;
}

// The outcome of a finished exchange; the document goes to the reply.
VynRequestResult RemoteTransport::Exchanged(CURLcode rc, Exchange& x, const std::string& method, Reply& reply)
{
    const std::wstring url = VynFromUtf8(m_o.url);
    if (x.stopped)
        return {};
    if (x.parseFailed)
        return NotWellFormed(x.reader.Error());
    if (rc != CURLE_OK)
        return Failure(WBEM_E_FAILED, Unreached(rc));
    if (x.httpStatus == 401)
        return Failure(WBEM_E_ACCESS_DENIED, L"the server at " + url + L" refused the user name or password");
    if (x.httpStatus != 200)
    {
        reply.lacking = strcasecmp(x.cimError.c_str(), "unsupported-operation") == 0;
        return Failure(x.httpStatus == 501 ? WBEM_E_NOT_SUPPORTED : WBEM_E_FAILED,
                       L"the server at " + url + L" answered HTTP " + std::to_wstring(x.httpStatus) +
                           (x.cimError.empty() ? L"" : L" (" + VynFromUtf8(x.cimError) + L")"));
    }
    if (x.keep != nullptr)
    {
        reply.kept = true;
        return {};
    }
    // Items decoded on threads may reach the receiver only now.
    if (!x.reader.Finish())
        return x.stopped ? VynRequestResult{} : NotWellFormed(x.reader.Error());
    reply.root = x.reader.TakeRoot();
    if (!reply.root)
        return Failure(WBEM_E_FAILED, L"the server at " + url + L" sent an empty answer");
    return Decoded(*reply.root, method, &reply.lacking);
}

VynRequestResult RemoteTransport::NotWellFormed(const std::string& error) const
{
    return Failure(WBEM_E_FAILED, L"the answer from " + VynFromUtf8(m_o.url) +
                                      L" is not well-formed CIM-XML: " + VynFromUtf8(error));
}

// A decoded answer as Post reads one as it comes: its instances handed on
// in order (until the callback stops), then its outcome.
Reply RemoteTransport::Delivered(Decoding&& d, const std::string& method, const Item& each)
{
    Reply reply;
    VynRequestResult itemFailure;
    for (Decoding::Entry& e : d.entries)
        if (!each.instance(e.hr, std::move(e.object), e.why, itemFailure))
        {
            reply.stopped = true;
            break;
        }
    VynRequestResult r;
    if (!d.parsed)
        r = NotWellFormed(d.error);
    else if (!d.root)
        r = Failure(WBEM_E_FAILED, L"the server at " + VynFromUtf8(m_o.url) + L" sent an empty answer");
    else
    {
        reply.root = std::move(d.root);
        r = Decoded(*reply.root, method, &reply.lacking);
    }
    reply.result = reply.stopped && r.Succeeded() ? itemFailure : std::move(r);
    return reply;
}

// Why a request did not get through; TLS failures say which part failed.
std::wstring RemoteTransport::Unreached(CURLcode rc) const
{
    const std::wstring url = VynFromUtf8(m_o.url);
    const std::wstring detail = VynFromUtf8(*m_curlError ? m_curlError : curl_easy_strerror(rc));
    switch (rc)
    {
    case CURLE_PEER_FAILED_VERIFICATION:
        return L"cannot reach " + url + L": its TLS certificate is not trusted (" + detail + L"); " +
               (m_o.caCertificate.empty()
                    ? L"give the authority that signed it with --ca-certificate FILE"
                    : L"checked against --ca-certificate " + VynFromUtf8(m_o.caCertificate));
    case CURLE_SSL_CACERT_BADFILE:
        // Without --ca-certificate the file is the system's store, which a
        // machine without the ca-certificates package lacks.
        if (m_o.caCertificate.empty())
            return L"cannot reach " + url +
                   L": its TLS certificate is not trusted (the system's certificate authorities cannot be "
                   L"read: " +
                   detail + L"); give the authority that signed it with --ca-certificate FILE";
        return L"cannot reach " + url + L": the --ca-certificate file " + VynFromUtf8(m_o.caCertificate) +
               L" cannot be used (" + detail + L")";
    case CURLE_SSL_CONNECT_ERROR:
        return L"cannot reach " + url + L": the TLS handshake failed (" + detail + L")";
    default:
        return L"cannot reach " + url + L": " + detail;
    }
}

VynRequestResult RemoteTransport::Decoded(const Element& root, const std::string& method, bool* lacking)
{
    std::string why;
    const Element* response = ResponseOf(root, &why);
    if (response == nullptr)
        return Failure(WBEM_E_FAILED, L"the server at " + VynFromUtf8(m_o.url) + L": " + VynFromUtf8(why));
    std::optional<CimError> error = ErrorOf(*response);
    if (!error)
        return {};
    VynRequestResult r;
    r.hr = WbemForCim(error->code);
    r.error = error->detail;
    r.errorText = error->description;
    *lacking = error->code == 7;
    if (error->code == 7 && !error->detail.present)
        r.errorText = L"the server at " + VynFromUtf8(m_o.url) + L" does not support " + VynFromUtf8(method) +
                      (error->description.empty() ? L"" : L": " + error->description);
    return r;
}

Reply RemoteTransport::Call(const char* method, const Body& params, const Item& each, bool drain, Keep* keep)
{
    StringOutput out;
    {
        XmlWriter w(out);
        BeginIMethodCall(w, std::to_string(m_nextId++), method, m_ns);
        params(w);
        EndIMethodCall(w);
        w.Flush();
    }
    return Post(method, m_o.nameSpace, out.text, each, drain, keep);
}

VynRequestResult RemoteTransport::Intrinsic(const char* method, const Body& params, const Item& each)
{
    return Call(method, params, each, false).result;
}

// The pull form: the Open call, then Pull calls until the server ends the
// sequence, each batch read as it streams; an enumeration stopped early is
// closed. Nullopt when the server does not offer it.
std::optional<VynRequestResult> RemoteTransport::Pulled(const Operation& op, const Item& each)
{
    if (m_lacking.count(op.open))
        return std::nullopt;
    Reply reply = Call(
        op.open,
        [&](XmlWriter& w)
        {
            op.openParams(w);
            WriteUint(w, "MaxObjectCount", kPullBatch);
        },
        each, true);
    if (reply.lacking)
    {
        m_lacking.insert(op.open);
        return std::nullopt;
    }
    for (const char* method = op.open;; method = op.pull)
    {
        if (!reply.root || (!reply.stopped && !reply.result.Succeeded()))
            return std::move(reply.result);
        std::string context;
        bool end = false;
        const Element* response = ResponseOf(*reply.root, nullptr);
        if (response == nullptr)
            return std::move(reply.result);
        if (!SequenceOf(*response, context, end))
            return Failure(WBEM_E_FAILED, L"the answer from " + VynFromUtf8(m_o.url) + L" to " +
                                              VynFromUtf8(method) +
                                              L" has no EnumerationContext or EndOfSequence");
        auto withContext = [&](XmlWriter& w) { WriteText(w, "EnumerationContext", VynFromUtf8(context)); };
        if (reply.stopped)
        {
            if (!end)
                Call("CloseEnumeration", withContext, {}, false);
            return std::move(reply.result);
        }
        if (end)
            return std::move(reply.result);
        reply = Call(
            op.pull,
            [&](XmlWriter& w)
            {
                withContext(w);
                WriteUint(w, "MaxObjectCount", kPullBatch);
            },
            each, true);
    }
}

// The pull form with the answers read ahead, for instances: expat takes
// most of a client's time, and each answer is a document of its own, so
// each is kept whole and decoded on one of Threads() threads while the next
// ones are fetched (each context read from the tail before it), up to
// Depth() answers in flight; their instances are handed on in order on this
// thread. Memory stays bounded by the answers in flight. Requests,
// outcomes and the closing of an enumeration stopped early are those of
// Pulled.
class RemoteTransport::ReadAhead
{
public:
    ReadAhead(RemoteTransport& t, const Operation& op, const Item& each) : m_t(t), m_op(op), m_each(each) {}
    ~ReadAhead()
    {
        m_abandoned = true; // the decodings still running stop at their next instance
        for (Pending& p : m_ahead)
            if (p.decoding.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
                p.decoding.wait(); // they use m_abandoned
        m_ahead.clear();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    static unsigned Threads() { return ReadAheadThreads(); }
    // Nullopt when the server does not offer the operation.
    std::optional<VynRequestResult> Run();

private:
    struct Pending
    {
        std::future<Decoding> decoding;
        const char* method;
        std::optional<Sequence> peeked;
    };
    // Answers in flight: enough that decoding keeps up with this thread's
    // fetching and handing on (one after the other), up to one more than
    // there are decoders (the next is fetched while the oldest is decoded);
    // no more, as each holds its instances: a slow receiver gets two.
    size_t Depth() const
    {
        const size_t most = Threads() + 1;
        const double cycle = (m_fetchTook + m_handOnTook).count();
        if (!m_measured || cycle <= 0)
            return most;
        const double needed = std::ceil(m_decodeTook.count() / cycle) + 1;
        return needed >= static_cast<double>(most) ? most : std::max<size_t>(2, static_cast<size_t>(needed));
    }
    std::optional<VynRequestResult> Fetch();
    std::optional<VynRequestResult> Drain();
    std::optional<VynRequestResult> Next();
    // The outcome when the enumeration ends with this answer.
    std::optional<VynRequestResult> Process(Reply&& reply, const char* method,
                                            const std::optional<Sequence>& peeked);

    RemoteTransport& m_t;
    const Operation& m_op;
    const Item& m_each;
    std::atomic<bool> m_abandoned{false};
    std::deque<Pending> m_ahead;      // fetched, in order, not handed on yet
    const char* m_method = m_op.open; // the next to fetch
    std::string m_context;            // and its context
    bool m_fetching = true;           // the next request can go out
    bool m_first = true;
    Sequence m_latest;                         // of the last answer fetched
    std::optional<std::string> m_close;        // the context to close at the end
    std::optional<VynRequestResult> m_spilled; // the outcome, reached while an answer came
    bool m_lacking = false;
    // What the latest answer took to fetch, to decode and to hand on.
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> m_fetchTook{0}, m_decodeTook{0}, m_handOnTook{0};
    bool m_measured = false;
};

std::optional<VynRequestResult> RemoteTransport::ReadAhead::Run()
{
    for (;;)
    {
        std::optional<VynRequestResult> done = m_fetching && m_ahead.size() < Depth() ? Fetch() : Next();
        if (m_lacking)
            return std::nullopt;
        if (!done)
            continue;
        if (m_close)
            m_t.Call(
                "CloseEnumeration",
                [&](XmlWriter& w) { WriteText(w, "EnumerationContext", VynFromUtf8(*m_close)); }, {}, false);
        return done;
    }
}

std::optional<VynRequestResult> RemoteTransport::ReadAhead::Fetch()
{
    Keep keep;
    // Too large to keep: what is ahead is handed on first (the handle is
    // busy: a close waits for the end).
    keep.spill = [this]
    {
        m_spilled = Drain();
        return !m_spilled;
    };
    const char* method = m_method;
    const Clock::time_point start = Clock::now();
    Reply reply = m_t.Call(
        method,
        [&](XmlWriter& w)
        {
            if (method == m_op.open)
                m_op.openParams(w);
            else
                WriteText(w, "EnumerationContext", VynFromUtf8(m_context));
            WriteUint(w, "MaxObjectCount", kPullBatch);
        },
        m_each, true, &keep);
    if (m_spilled)
        return std::move(m_spilled);
    if (!reply.kept)
    {
        // A failure, or an answer read as it came: after what is ahead.
        if (std::optional<VynRequestResult> done = Drain())
            return done;
        return Process(std::move(reply), method, std::nullopt);
    }
    m_fetchTook = Clock::now() - start;
    std::optional<Sequence> peeked = PeekSequence(keep.body.View());
    m_fetching = peeked && !peeked->end;
    if (peeked)
    {
        m_latest = *peeked;
        m_context = peeked->context;
        m_method = m_op.pull;
    }
    // The text goes once decoded; the decoding waits for its turn.
    auto body = std::make_shared<PageBuffer>(std::move(keep.body));
    auto decode = [body, schema = m_t.m_classes.GetSchema(), this]() mutable
    {
        const auto start = std::chrono::steady_clock::now();
        Decoding d = Decode(body->View(), schema, m_abandoned);
        d.took = std::chrono::steady_clock::now() - start;
        body.reset();
        return d;
    };
    if (!m_t.m_decoders)
        m_t.m_decoders = std::make_unique<DecodePool>(Threads());
    std::future<Decoding> decoding = m_t.m_decoders->Submit(std::move(decode));
    m_ahead.push_back({std::move(decoding), method, std::move(peeked)});
    return std::nullopt;
}

std::optional<VynRequestResult> RemoteTransport::ReadAhead::Next()
{
    Pending p = std::move(m_ahead.front());
    m_ahead.pop_front();
    Decoding decoded = p.decoding.get();
    m_decodeTook = decoded.took;
    const Clock::time_point start = Clock::now();
    Reply reply = m_t.Delivered(std::move(decoded), p.method, m_each);
    m_handOnTook = Clock::now() - start;
    m_measured = true;
    return Process(std::move(reply), p.method, p.peeked);
}

std::optional<VynRequestResult> RemoteTransport::ReadAhead::Drain()
{
    while (!m_ahead.empty())
        if (std::optional<VynRequestResult> done = Next())
            return done;
    return std::nullopt;
}

std::optional<VynRequestResult> RemoteTransport::ReadAhead::Process(Reply&& reply, const char* method,
                                                                    const std::optional<Sequence>& peeked)
{
    if (std::exchange(m_first, false) && reply.lacking)
    {
        m_lacking = true;
        return VynRequestResult{};
    }
    if (!reply.root || (!reply.stopped && !reply.result.Succeeded()))
        return std::move(reply.result);
    const Element* response = ResponseOf(*reply.root, nullptr);
    if (response == nullptr)
        return std::move(reply.result);
    Sequence s;
    if (!SequenceOf(*response, s.context, s.end))
        return Failure(WBEM_E_FAILED, L"the answer from " + VynFromUtf8(m_t.m_o.url) + L" to " +
                                          VynFromUtf8(method) +
                                          L" has no EnumerationContext or EndOfSequence");
    if (peeked && (peeked->context != s.context || peeked->end != s.end))
        return Failure(WBEM_E_FAILED,
                       L"the answer from " + VynFromUtf8(m_t.m_o.url) + L" to " + VynFromUtf8(method) +
                           L" ends with another EnumerationContext or EndOfSequence than it reads");
    if (!peeked)
        m_latest = s; // nothing was fetched after it
    if (reply.stopped)
    {
        if (!m_latest.end)
            m_close = m_latest.context;
        return std::move(reply.result);
    }
    if (s.end)
        return std::move(reply.result);
    if (!peeked)
    {
        m_context = s.context;
        m_method = m_op.pull;
        m_fetching = true;
    }
    return std::nullopt;
}

// An enumeration: pulled where the server can, else in one answer.
VynRequestResult RemoteTransport::Streamed(const Operation& op, const Item& each)
{
    std::optional<VynRequestResult> r;
    if (m_lacking.count(op.open) == 0 && each.instance && !each.element && ReadAhead::Threads() > 1)
    {
        r = ReadAhead(*this, op, each).Run();
        if (!r)
            m_lacking.insert(op.open);
    }
    else
        r = Pulled(op, each);
    if (r)
        return std::move(*r);
    return Intrinsic(op.classic, op.classicParams, each);
}

VynRequestResult RemoteTransport::Connect()
{
    // The class list is small: read whole, rebuilt as the host's schema.
    std::vector<std::unique_ptr<Element>> classes;
    VynRequestResult r = Intrinsic("EnumerateClasses",
                                   [](XmlWriter& w)
                                   {
                                       WriteBool(w, "DeepInheritance", true);
                                       WriteBool(w, "LocalOnly", true);
                                       WriteBool(w, "IncludeQualifiers", true);
                                   },
                                   {[&](std::unique_ptr<Element> e, VynRequestResult&)
                                    {
                                        if (e->name == "CLASS")
                                            classes.push_back(std::move(e));
                                        return true;
                                    }});
    if (!r.Succeeded())
        return r;
    std::vector<const Element*> list;
    for (const auto& c : classes)
        list.push_back(c.get());
    auto schema = std::make_shared<CVynWmiSchema>();
    if (FAILED(schema->LoadText(ClassesAsMof(list, m_ns), VynFromUtf8(m_o.url))))
        return Failure(WBEM_E_FAILED,
                       L"the classes from " + VynFromUtf8(m_o.url) + L" do not load: " + schema->GetError());
    m_classes.SetSchema(std::move(schema));
    return {};
}

// Each instance of an answer (INSTANCE, alone or with its name or path),
// decoded on the client's schema and handed on.
RemoteTransport::Item RemoteTransport::Instances(const VynInstanceCallback& each)
{
    Item item;
    item.instance = [this, &each](HRESULT hr, CWomClassObject&& object, const std::wstring& why,
                                  VynRequestResult& failure)
    {
        if (FAILED(hr))
        {
            failure = Failure(hr, L"an instance from " + VynFromUtf8(m_o.url) + L" does not decode: " + why);
            return false;
        }
        if (m_shortKeys)
            ShortenPaths(object, false);
        return each(std::move(object));
    };
    return item;
}

// IPARAMVALUE name with the path; false (failure set) when it does not parse.
bool RemoteTransport::WritePathOrFail(XmlWriter& w, const char* name, const wchar_t* path,
                                      VynRequestResult& failure)
{
    bool parsed = false;
    WriteParam(w, name, [&] { parsed = WritePath(w, path, m_classes.GetSchema().get()); });
    if (!parsed)
        failure = Failure(WBEM_E_INVALID_OBJECT_PATH, std::wstring(L"bad object path ") + path);
    return parsed;
}

VynRequestResult RemoteTransport::Enumerate(const wchar_t* c, const VynInstanceCallback& each,
                                            const CWomContext& x)
{
    Use(x);
    auto common = [this, c](XmlWriter& w)
    {
        WriteClassName(w, "ClassName", c);
        WriteBool(w, "DeepInheritance", true);
        WritePropertyList(w);
    };
    return Streamed({"OpenEnumerateInstances", "PullInstancesWithPath", common, "EnumerateInstances",
                     [&](XmlWriter& w)
                     {
                         common(w);
                         WriteBool(w, "LocalOnly", false);
                         WriteBool(w, "IncludeQualifiers", false);
                     }},
                    Instances(each));
}

VynRequestResult RemoteTransport::Query(const wchar_t* q, const VynInstanceCallback& each,
                                        const CWomContext& x)
{
    Use(x);
    return Streamed({"OpenQueryInstances", "PullInstances",
                     [q](XmlWriter& w)
                     {
                         WriteText(w, "FilterQueryLanguage", L"WQL");
                         WriteText(w, "FilterQuery", q);
                     },
                     "ExecQuery",
                     [q](XmlWriter& w)
                     {
                         WriteText(w, "QueryLanguage", L"WQL");
                         WriteText(w, "Query", q);
                     }},
                    Instances(each));
}

VynRequestResult RemoteTransport::Get(const wchar_t* p, const CWomContext& x)
{
    Use(x);
    VynRequestResult failure;
    std::vector<CWomClassObject> found;
    VynRequestResult r = Intrinsic(
        "GetInstance",
        [&](XmlWriter& w)
        {
            WritePathOrFail(w, "InstanceName", p, failure);
            WriteBool(w, "LocalOnly", false);
            WritePropertyList(w);
        },
        Instances(
            [&](CWomClassObject&& o)
            {
                found.push_back(std::move(o));
                return true;
            }));
    if (!failure.Succeeded())
        return failure;
    r.instances = std::move(found);
    return r;
}

VynRequestResult RemoteTransport::Delete(const wchar_t* p, const CWomContext&)
{
    VynRequestResult failure;
    VynRequestResult r = Intrinsic("DeleteInstance",
                                   [&](XmlWriter& w) { WritePathOrFail(w, "InstanceName", p, failure); }, {});
    return failure.Succeeded() ? r : failure;
}

VynRequestResult RemoteTransport::Update(const CWomClassObject& instance, const CWomContext&)
{
    return Intrinsic("ModifyInstance",
                     [&](XmlWriter& w)
                     { WriteParam(w, "ModifiedInstance", [&] { WriteNamedInstance(w, instance); }); },
                     {});
}

VynRequestResult RemoteTransport::Invoke(const wchar_t* p, const wchar_t* m, const CWomClassObject* in,
                                         const CWomContext& x)
{
    Use(x);
    CVynWmiAutoParsedObjectPath parsed;
    if (FAILED(parsed.Parse(p)))
        return Failure(WBEM_E_INVALID_OBJECT_PATH, std::wstring(L"bad object path ") + p);
    const std::wstring className = parsed.GetClassName();
    const CVynWmiClassDef* cls = m_classes.FindClass(className.c_str());
    const CVynWmiMethodDef* def = cls ? cls->FindMethod(m) : nullptr;
    const std::string method = VynToUtf8(def ? def->name : std::wstring(m));
    StringOutput out;
    {
        XmlWriter w(out);
        BeginMessage(w, std::to_string(m_nextId++), "2.4");
        w.Open("SIMPLEREQ");
        w.Start("METHODCALL");
        w.Attr("NAME", method);
        w.Close();
        w.Open("LOCALINSTANCEPATH");
        WriteLocalNamespace(w, m_ns);
        const bool pathWritten = WritePath(w, p, m_classes.GetSchema().get());
        if (!pathWritten)
            return Failure(WBEM_E_INVALID_OBJECT_PATH, std::wstring(L"bad object path ") + p);
        w.End("LOCALINSTANCEPATH");
        if (in != nullptr && !in->IsEmpty())
            for (const VynPropertyView& v : VynGetProperties(*in))
            {
                if (v.IsNull())
                    continue;
                w.Start("PARAMVALUE");
                w.Attr("NAME", v.def->name);
                w.Close();
                WriteValue(w, *v.def, *v.value);
                w.End("PARAMVALUE");
            }
        w.End("METHODCALL");
        w.End("SIMPLEREQ");
        EndMessage(w);
        w.Flush();
    }
    Reply reply = Post(method, m_o.nameSpace + ":" + VynToUtf8(p), out.text, {}, false);
    VynRequestResult& r = reply.result;
    if (!r.Succeeded() || def == nullptr)
        return std::move(r);
    CWomClassObject outParameters(nullptr);
    if (FAILED(
            m_classes.SpawnMethodParameters(cls->GetName().c_str(), def->name.c_str(), false, outParameters)))
        return std::move(r);
    std::wstring why;
    if (HRESULT hr = MethodResultFromXml(*ResponseOf(*reply.root, nullptr), m_classes.GetSchema(),
                                         outParameters, &why);
        FAILED(hr))
        return Failure(hr, L"the result of " + std::wstring(m) + L" does not decode: " + why);
    if (m_shortKeys)
        ShortenPaths(outParameters, true);
    r.outParameters = std::move(outParameters);
    return std::move(r);
}

void RemoteTransport::WritePropertyList(XmlWriter& w) const
{
    if (m_o.propertyList.empty())
        return;
    // The keys too, whatever the class: without them an instance has no path.
    std::vector<std::wstring> names = m_o.propertyList;
    for (const auto& cls : m_classes.GetSchema()->GetClasses())
        for (size_t k : cls->GetKeysSorted())
        {
            const std::wstring& key = cls->GetProperties()[k].name;
            bool listed = false;
            for (const std::wstring& n : names)
                listed = listed || VynNameIEquals(n, key);
            if (!listed)
                names.push_back(key);
        }
    WriteParam(w, "PropertyList",
               [&]
               {
                   w.Open("VALUE.ARRAY");
                   for (const std::wstring& name : names)
                   {
                       w.Open("VALUE");
                       w.Text(std::wstring_view(name));
                       w.End("VALUE");
                   }
                   w.End("VALUE.ARRAY");
               });
}

// Each path of an answer (INSTANCENAME, OBJECTPATH, INSTANCEPATH), in the
// host's syntax without server and namespace.
RemoteTransport::Item RemoteTransport::Paths(const PathCallback& each)
{
    return {[this, &each](std::unique_ptr<Element> e, VynRequestResult& failure)
            {
                const Element* name = e->name == "OBJECTPATH" ? e->First() : e.get();
                std::string why;
                std::wstring path =
                    name ? PathFromXml(*name, m_classes.GetSchema().get(), &why) : std::wstring();
                if (path.empty())
                {
                    failure = Failure(WBEM_E_FAILED, L"a path from " + VynFromUtf8(m_o.url) +
                                                         L" does not decode: " +
                                                         VynFromUtf8(why.empty() ? e->name : why));
                    return false;
                }
                return each(m_shortKeys ? Shortened(path) : std::move(path));
            }};
}

VynRequestResult RemoteTransport::Names(const wchar_t* c, const PathCallback& each, const CWomContext& x)
{
    Use(x);
    auto params = [c](XmlWriter& w) { WriteClassName(w, "ClassName", c); };
    return Streamed(
        {"OpenEnumerateInstancePaths", "PullInstancePaths", params, "EnumerateInstanceNames", params},
        Paths(each));
}

VynRequestResult RemoteTransport::Create(const CWomClassObject& instance, const CWomContext& x)
{
    Use(x);
    std::wstring created;
    VynRequestResult r = Intrinsic(
        "CreateInstance",
        [&](XmlWriter& w) { WriteParam(w, "NewInstance", [&] { WriteInstance(w, instance); }); },
        Paths(
            [&](std::wstring&& p)
            {
                created = std::move(p);
                return true;
            }));
    if (r.Succeeded())
        r.path = created.c_str();
    return r;
}

VynRequestResult RemoteTransport::Associations(const AssociationRequest& q, const VynInstanceCallback& each,
                                               const PathCallback& names, const CWomContext& x)
{
    Use(x);
    VynRequestResult failure;
    // The filters; the object itself is named differently by the two forms.
    auto filters = [&](XmlWriter& w)
    {
        if (!q.assocClass.empty())
            WriteClassName(w, q.others ? "AssocClass" : "ResultClass", q.assocClass);
        if (q.others && !q.resultClass.empty())
            WriteClassName(w, "ResultClass", q.resultClass);
        if (!q.role.empty())
            WriteText(w, "Role", q.role);
        if (q.others && !q.resultRole.empty())
            WriteText(w, "ResultRole", q.resultRole);
        if (!names)
            WritePropertyList(w);
    };
    auto naming = [&](const char* name)
    {
        return [&, name](XmlWriter& w)
        {
            WritePathOrFail(w, name, q.path.c_str(), failure);
            filters(w);
        };
    };
    // [others][names]: the opening and the classic operation.
    static constexpr const char* kOpen[2][2] = {{"OpenReferenceInstances", "OpenReferenceInstancePaths"},
                                                {"OpenAssociatorInstances", "OpenAssociatorInstancePaths"}};
    static constexpr const char* kClassic[2][2] = {{"References", "ReferenceNames"},
                                                   {"Associators", "AssociatorNames"}};
    const Operation op{kOpen[q.others][names != nullptr],
                       names ? "PullInstancePaths" : "PullInstancesWithPath", naming("InstanceName"),
                       kClassic[q.others][names != nullptr], naming("ObjectName")};
    VynRequestResult r = Streamed(op, names ? Paths(names) : Instances(each));
    return failure.Succeeded() ? r : failure;
}

} // namespace

std::unique_ptr<Transport> ConnectRemote(const RemoteOptions& options, VynRequestResult* failure)
{
    auto t = std::make_unique<RemoteTransport>(options);
    VynRequestResult r = t->Connect();
    if (!r.Succeeded())
    {
        if (failure)
            *failure = std::move(r);
        return nullptr;
    }
    return t;
}

} // namespace vyncli
