#pragma once
// Where vyncim's requests go: the provider loaded in this process, or a CIM
// server over HTTP. Chosen once per run; the verbs see only this.
#include <host/VynDispatcher.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vyncli
{

using PathCallback = std::function<bool(std::wstring&&)>;

// The objects associated with one object, or the associations themselves.
struct AssociationRequest
{
    std::wstring path;
    bool others = true;       // true: associators; false: references
    std::wstring assocClass;  // references: the result class
    std::wstring resultClass; // associators only
    std::wstring role;
    std::wstring resultRole; // associators only
};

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
    // The path of each instance of the class.
    virtual VynRequestResult Names(const wchar_t* className, const PathCallback& each,
                                   const CWomContext& context) = 0;
    // The new instance's path in the result's path.
    virtual VynRequestResult Create(const CWomClassObject& instance, const CWomContext& context) = 0;
    // Objects (each set) or their paths (names set), each once.
    virtual VynRequestResult Associations(const AssociationRequest& request, const VynInstanceCallback& each,
                                          const PathCallback& names, const CWomContext& context) = 0;
};

// The dispatcher with the provider loaded: requests run in process.
class LocalTransport final : public Transport
{
public:
    CVynDispatcher& Classes() override { return dispatcher; }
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
    std::vector<std::wstring> propertyList; // empty: every property
};

// Connects (reads the server's classes of the namespace); null with
// *failure set when that fails.
std::unique_ptr<Transport> ConnectRemote(const RemoteOptions& options, VynRequestResult* failure);

} // namespace vyncli
