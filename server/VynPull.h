#pragma once
// Open enumerations of the pull operations: what an Open* call found, handed
// out in batches by the Pull* calls. Each belongs to the user and address
// that opened it, expires when left idle past its timeout, and a client may
// hold only a few at once.
#include <host/Vyn2InstUtility.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vynd
{

enum class PullKind
{
    InstancesWithPath, // PullInstancesWithPath
    Paths,             // PullInstancePaths
    Instances,         // PullInstances (queries)
};

struct PullContext
{
    PullKind kind = PullKind::InstancesWithPath;
    std::string owner; // user and address
    std::vector<CWomClassObject> items;
    size_t next = 0;
    std::optional<std::vector<std::wstring>> propertyList;
    std::chrono::seconds timeout{60};
    std::chrono::steady_clock::time_point idleSince;
};

class PullStore
{
public:
    static constexpr size_t kPerClient = 16;
    static constexpr std::uint32_t kMaxTimeout = 600;

    // The new context's id, or empty when the owner holds too many already.
    std::string Add(std::unique_ptr<PullContext> context);
    // Takes the context out while a Pull works on it (null when unknown,
    // expired or another's); Put returns it.
    std::unique_ptr<PullContext> Take(const std::string& id, const std::string& owner);
    void Put(const std::string& id, std::unique_ptr<PullContext> context);
    // Ends a taken context (its last batch went out).
    void Drop(std::unique_ptr<PullContext> context);

private:
    void Expire();
    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<PullContext>> m_contexts;
    std::map<std::string, size_t> m_inUse; // contexts taken, by owner
};

} // namespace vynd
