// The server's HTTP request path without a socket: the input is a request
// line, header lines and a body; it goes through authentication (a valid
// Authorization header is added unless the input gives one), the protocol
// checks, the decoder and the operations over a dispatcher with no provider.
#include "VynServer.h"

#include <crypt.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace
{

struct Fixture
{
    CVynDispatcher dispatcher;
    vynd::Config config;
    vynd::Authenticator auth;
    std::unique_ptr<vynd::CimHandler> handler;

    Fixture()
    {
        dispatcher.LoadSchema(VYN_FUZZ_SCHEMA_PATH);
        char path[] = "/tmp/vyn-fuzz-pw-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        crypt_data data{};
        // Few rounds: the fuzzer runs many inputs.
        const char* hash = crypt_r("fuzz", "$6$rounds=1000$fuzzsalt", &data);
        std::ofstream(path) << "admin:" << hash << ":vyn2admin\n";
        chmod(path, 0600);
        config.auth = "file";
        config.passwordFile = path;
        config.failureDelayMs = 0;
        config.maxRequestBytes = 1u << 20;
        std::string error;
        if (!auth.Init(config, &error))
            std::abort();
        unlink(path);
        handler = std::make_unique<vynd::CimHandler>(dispatcher, auth, config);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    vynd::HttpRequest r;
    r.peer = "127.0.0.1";
    size_t end = in.find("\n\n");
    std::string_view head = in.substr(0, end);
    r.body = end == std::string_view::npos ? std::string() : std::string(in.substr(end + 2));
    bool first = true;
    while (!head.empty())
    {
        size_t nl = head.find('\n');
        std::string line(head.substr(0, nl));
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
        if (first)
        {
            r.method = line;
            first = false;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = line.substr(colon + 1);
    }
    if (!r.headers.count("authorization"))
        r.headers["authorization"] = "Basic YWRtaW46ZnV6eg=="; // admin:fuzz
    (void)f.handler->Handle(r);
    return 0;
}
