#pragma once
// Where vyncim's requests go: the provider loaded in this process, or a CIM
// server over HTTP. Chosen once per run; the verbs see only this.
#include <host/VynDispatcher.h>

#include <memory>
#include <string>

namespace vyncli
{

class Transport
{
public:
    virtual ~Transport() = default;
    // The schema side: classes, their definitions, spawning parameter objects.
    virtual CVynDispatcher& Classes() = 0;
    virtual VynRequestResult Enumerate(const wchar_t* className, const VynInstanceCallback& each,
                                       const CWomContext& context) = 0;
    virtual VynRequestResult Query(const wchar_t* wql, const VynInstanceCallback& each,
                                   const CWomContext& context) = 0;
    virtual VynRequestResult Get(const wchar_t* path, const CWomContext& context) = 0;
    virtual VynRequestResult Delete(const wchar_t* path, const CWomContext& context) = 0;
    virtual VynRequestResult Update(const CWomClassObject& instance, const CWomContext& context) = 0;
    virtual VynRequestResult Invoke(const wchar_t* path, const wchar_t* method, const CWomClassObject* in,
                                    const CWomContext& context) = 0;
};

// The dispatcher with the provider loaded: requests run in process.
class LocalTransport final : public Transport
{
public:
    CVynDispatcher& Classes() override { return dispatcher; }
    VynRequestResult Enumerate(const wchar_t* c, const VynInstanceCallback& each,
                               const CWomContext& x) override
    {
        return dispatcher.EnumerateInstances(c, each, x);
    }
    VynRequestResult Query(const wchar_t* q, const VynInstanceCallback& each, const CWomContext& x) override
    {
        return dispatcher.ExecQuery(q, each, x);
    }
    VynRequestResult Get(const wchar_t* p, const CWomContext& x) override
    {
        return dispatcher.GetObject(p, x);
    }
    VynRequestResult Delete(const wchar_t* p, const CWomContext& x) override
    {
        return dispatcher.DeleteInstance(p, x);
    }
    VynRequestResult Update(const CWomClassObject& i, const CWomContext& x) override
    {
        return dispatcher.UpdateInstance(i, x);
    }
    VynRequestResult Invoke(const wchar_t* p, const wchar_t* m, const CWomClassObject* in,
                            const CWomContext& x) override
    {
        return dispatcher.ExecMethod(p, m, in, x);
    }

    CVynDispatcher dispatcher;
};

// How to reach a CIM server. The password is held here only for the
// request's credentials: never printed, never put in an error text.
struct RemoteOptions
{
    std::string url; // http://host:5988 or https://host:5989
    std::string user;
    std::string password;
    std::string caCertificate; // a PEM file; empty: the system's store
    bool insecure = false;     // TLS without checking the peer
    long timeoutSeconds = 60;
    std::string nameSpace;
};

// Connects (reads the server's classes of the namespace); null with
// *failure set when that fails.
std::unique_ptr<Transport> ConnectRemote(const RemoteOptions& options, VynRequestResult* failure);

} // namespace vyncli
