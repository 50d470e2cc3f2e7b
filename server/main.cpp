// vyncimd: the WBEM server. Loads the schema and the provider named in the
// registry file, serves CIM-XML over HTTP, stops on SIGTERM and starts over
// with the registry file read again on SIGHUP.
#include "VynServer.h"

#include <Common/VynRegKey.h>
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <systemd/sd-daemon.h>

namespace
{

// Nullopt when either the key or the value cannot be read; the caller decides whether that is
// fatal.
std::optional<std::wstring> ReadString(const wchar_t* key, const wchar_t* name)
{
    CVynRegKey k;
    CVynString v;
    if (!k.Open(HKEY_LOCAL_MACHINE, CVynString(key)) || !k.GetValue(CVynString(name), v))
        return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(v));
}

int Usage()
{
    std::cerr << "usage: vyncimd [--registry FILE] [--port-file FILE]\n";
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    std::string portFile;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Must be set before the first registry read below. An option given last without its value
        // fails the length test and ends in the usage text.
        if (a == "--registry" && i + 1 < argc)
            ::setenv("VYN_REGISTRY", argv[++i], 1);
        else if (a == "--port-file" && i + 1 < argc)
            portFile = argv[++i]; // where the port goes once listening (tests use port 0)
        else
            return Usage();
    }
    // Signals are taken by sigwait below, never by a worker thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    // New threads inherit this mask, so it must be set before anything below can start one.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Lives outside the loop: SIGHUP rereads the settings but keeps the schema and provider loaded
    // here.
    CVynDispatcher dispatcher;
    std::optional<std::wstring> schema = ReadString(vynd::kProviderKey, L"Schema");
    if (FAILED(dispatcher.LoadSchema(schema ? VynToUtf8(*schema) : std::string())))
    {
        std::cerr << "vyncimd: cannot load the schema: " << VynToUtf8(dispatcher.GetLastError()) << '\n';
        return 1;
    }
    std::optional<std::wstring> provider = ReadString(vynd::kProviderKey, L"InstalledDir");
    // Unlike the schema value, which may be absent, this one is required.
    if (!provider || FAILED(dispatcher.LoadProvider(*provider)))
    {
        std::cerr << "vyncimd: cannot load the provider: " << VynToUtf8(dispatcher.GetLastError()) << '\n';
        return 1;
    }
    // Each round builds its objects anew. They are destroyed in reverse order, so the HTTP server
    // goes before the handler it refers to, and the handler before the authenticator.
    for (;;)
    {
        vynd::Config config;
        vynd::Authenticator auth;
        std::string error;
        // Also reached after SIGHUP, when the old server has already stopped: a bad setting then
        // ends the process.
        if (!vynd::LoadConfig(config, &error) || !auth.Init(config, &error))
        {
            std::cerr << "vyncimd: " << error << '\n';
            return 1;
        }
        vynd::CimHandler handler(dispatcher, auth, config);
        vynd::HttpServer http(handler);
        if (!http.Start(config, &error))
        {
            std::cerr << "vyncimd: " << error << '\n';
            return 1;
        }
        if (!portFile.empty())
        {
            // Written aside and renamed, so that a reader waiting for the file never sees it half
            // written. The first line is the HTTP port, the second the HTTPS port, 0 for a
            // listener that is off.
            std::string tmp = portFile + ".tmp";
            if (FILE* f = std::fopen(tmp.c_str(), "w"))
            {
                std::fprintf(f, "%u\n%u\n", http.Port(), http.HttpsPort());
                std::fclose(f);
                std::rename(tmp.c_str(), portFile.c_str());
            }
        }
        // Sent in each round; after a reload it also tells systemd that the reload is over.
        sd_notify(0, "READY=1");
        int sig = 0;
        while (sigwait(&signals, &sig) != 0)
        {
        }
        if (sig == SIGHUP)
        {
            sd_notify(0, "RELOADING=1");
            // Requests in flight end before the registry is read again, so none of them sees the
            // settings change.
            http.Stop();
            VynRegistryReload();
            continue;
        }
        sd_notify(0, "STOPPING=1");
        http.Stop();
        return 0;
    }
}
