/*
 * Keeps idle enumeration contexts in a map under random ids and counts, per owner, those a Pull
 * has taken out. A context leaves the map through Take and must then end in exactly one Put or
 * Drop, as each lowers the count that Take raised. One mutex guards both maps. No timer runs:
 * contexts idle past their timeout are erased when Add or Take is called.
 */
#include "VynPull.h"

#include <cstdio>
#include <random>

namespace vynd
{
namespace
{

// Four 32-bit draws print as 32 hex digits, which fit the buffer with their terminator.
std::string NewId()
{
    static thread_local std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return buf;
}

} // namespace

// Call with m_lock held. A context that is taken out is not in the map, so it cannot expire while
// a Pull works on it.
void PullStore::Expire()
{
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_contexts.begin(); it != m_contexts.end();)
        if (now - it->second->idleSince > it->second->timeout)
            it = m_contexts.erase(it);
        else
            ++it;
}

std::string PullStore::Add(std::unique_ptr<PullContext> context)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Expire();
    // Taken contexts count too: with 3 taken and 13 stored the owner holds 16, and the next Add
    // answers an empty id.
    size_t held = m_inUse[context->owner];
    for (const auto& [id, c] : m_contexts)
        if (c->owner == context->owner)
            ++held;
    if (held >= kPerClient)
        return {};
    std::string id = NewId();
    context->idleSince = std::chrono::steady_clock::now();
    m_contexts[id] = std::move(context);
    return id;
}

std::unique_ptr<PullContext> PullStore::Take(const std::string& id, const std::string& owner)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Expire();
    auto it = m_contexts.find(id);
    // Another owner's id answers the same null as an unknown one, and that context stays stored.
    if (it == m_contexts.end() || it->second->owner != owner)
        return nullptr;
    std::unique_ptr<PullContext> c = std::move(it->second);
    m_contexts.erase(it);
    ++m_inUse[owner];
    return c;
}

void PullStore::Drop(std::unique_ptr<PullContext> context)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_inUse[context->owner] == 0)
        m_inUse.erase(context->owner);
}

void PullStore::Put(const std::string& id, std::unique_ptr<PullContext> context)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_inUse[context->owner] == 0)
        m_inUse.erase(context->owner);
    // The idle time starts again here, so the time the Pull spent working does not count.
    context->idleSince = std::chrono::steady_clock::now();
    m_contexts[id] = std::move(context);
}

} // namespace vynd
