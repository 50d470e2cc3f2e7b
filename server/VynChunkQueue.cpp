// The bounded hand-over between a call's thread and the HTTP layer.
#include "VynServer.h"

#include <cstring>

namespace vynd
{

void ChunkQueue::Write(std::string_view bytes)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_cancelled || m_pending < m_max; });
    if (m_cancelled)
        return; // nobody reads any more; the producer stops at its next check
    m_chunks.emplace_back(bytes);
    m_pending += bytes.size();
    m_changed.notify_all();
}

bool ChunkQueue::Cancelled() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancelled;
}

void ChunkQueue::Finish(bool ok)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_done = true;
    m_ok = ok;
    m_changed.notify_all();
}

void ChunkQueue::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled = true;
    m_changed.notify_all();
}

bool ChunkQueue::WaitFirst(size_t atLeast)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_done || m_cancelled || m_pending >= atLeast; });
    // Whole only when it is also short: a long answer that happened to finish
    // first is chunked all the same, so the framing does not depend on timing.
    return m_done && m_pending < atLeast;
}

size_t ChunkQueue::Read(char* buf, size_t max, bool* end, bool* ok)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_done || !m_chunks.empty(); });
    *end = false;
    if (m_chunks.empty())
    {
        *end = true;
        *ok = m_ok;
        return 0;
    }
    size_t n = 0;
    while (n < max && !m_chunks.empty())
    {
        std::string& front = m_chunks.front();
        size_t take = std::min(max - n, front.size() - m_offset);
        std::memcpy(buf + n, front.data() + m_offset, take);
        n += take;
        m_offset += take;
        if (m_offset == front.size())
        {
            m_chunks.pop_front();
            m_offset = 0;
        }
    }
    m_pending -= n;
    m_changed.notify_all();
    return n;
}

std::string ChunkQueue::TakeAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::string all;
    all.reserve(m_pending);
    for (const std::string& c : m_chunks)
        all += c;
    if (!all.empty())
        all.erase(0, m_offset);
    m_chunks.clear();
    m_pending = 0;
    return all;
}

} // namespace vynd
