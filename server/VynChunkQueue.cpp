// The bounded hand-over between a call's thread and the HTTP layer, and the
// threads that run calls.
#include "VynServer.h"

#include <cstring>

namespace vynd
{

bool ChunkQueue::WaitWritable(std::unique_lock<std::mutex>& lock)
{
    m_writable.wait(lock, [&] { return m_cancelled || m_pending < m_max; });
    return !m_cancelled; // if gone, the producer stops at its next check
}

void ChunkQueue::Push(vynwbem::Block&& block)
{
    const bool wasEmpty = m_chunks.empty();
    m_pending += block.size;
    m_chunks.push_back(std::move(block));
    // Only a reader that found nothing waits; only the first write wakes it.
    if (wasEmpty || m_pending >= m_wantAtLeast)
        m_readable.notify_all();
}

void ChunkQueue::Write(std::string_view bytes)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (bytes.empty() || !WaitWritable(lock))
        return;
    // A buffer the reader has emptied, so that a long answer allocates a few
    // chunks, not one per write.
    vynwbem::Block chunk;
    if (!m_spare.empty() && m_spare.back().capacity >= bytes.size())
    {
        chunk = std::move(m_spare.back());
        m_spare.pop_back();
    }
    else
        chunk = {std::unique_ptr<char[]>(new char[bytes.size()]), 0, bytes.size()};
    std::memcpy(chunk.data.get(), bytes.data(), bytes.size());
    chunk.size = bytes.size();
    Push(std::move(chunk));
}

void ChunkQueue::Hand(vynwbem::Block& block)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (block.size == 0 || !WaitWritable(lock))
    {
        block.size = 0;
        return;
    }
    Push(std::move(block));
    // The writer goes on in an emptied chunk, or grows a new one.
    block = {};
    if (!m_spare.empty())
    {
        block = std::move(m_spare.back());
        m_spare.pop_back();
    }
}

bool ChunkQueue::Cancelled() const
{
    return m_cancelled.load(std::memory_order_relaxed);
}

void ChunkQueue::Finish(bool ok)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_done = true;
    m_ok = ok;
    m_readable.notify_all();
}

void ChunkQueue::WaitFinished()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_readable.wait(lock, [&] { return m_done; });
}

void ChunkQueue::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled = true;
    m_writable.notify_all();
    m_readable.notify_all();
}

std::optional<bool> ChunkQueue::WaitFirst(size_t atLeast, std::chrono::milliseconds most)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_wantAtLeast = atLeast;
    const bool ready =
        m_readable.wait_for(lock, most, [&] { return m_done || m_cancelled || m_pending >= atLeast; });
    m_wantAtLeast = SIZE_MAX;
    if (!ready)
        return std::nullopt;
    // Whole only when it is also short: a long answer that happened to finish
    // first is chunked all the same, so the framing does not depend on timing.
    return m_done && m_pending < atLeast;
}

size_t ChunkQueue::Read(char* buf, size_t max, bool* end, bool* ok)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_readable.wait(lock, [&] { return m_done || !m_chunks.empty(); });
    *end = false;
    if (m_chunks.empty())
    {
        *end = true;
        *ok = m_ok;
        return 0;
    }
    const bool wasFull = m_pending >= m_max;
    size_t n = 0;
    while (n < max && !m_chunks.empty())
    {
        vynwbem::Block& front = m_chunks.front();
        size_t take = std::min(max - n, front.size - m_offset);
        std::memcpy(buf + n, front.data.get() + m_offset, take);
        n += take;
        m_offset += take;
        if (m_offset == front.size)
        {
            front.size = 0;
            if (m_spare.size() < kSpares)
                m_spare.push_back(std::move(front));
            m_chunks.pop_front();
            m_offset = 0;
        }
    }
    m_pending -= n;
    // Only a producer that found the queue full waits.
    if (wasFull && m_pending < m_max)
        m_writable.notify_all();
    return n;
}

std::string ChunkQueue::TakeAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::string all;
    all.reserve(m_pending);
    for (const vynwbem::Block& c : m_chunks)
        all.append(c.data.get(), c.size);
    if (!all.empty())
        all.erase(0, m_offset);
    m_chunks.clear();
    m_pending = 0;
    return all;
}

} // namespace vynd

namespace vynd
{

void CallThreads::Run(std::function<void()> work, std::function<void()> end)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.push_back({std::move(work), std::move(end)});
    if (m_idle >= m_tasks.size())
        m_work.notify_one();
    else
        try
        {
            m_threads.emplace_back([this] { Serve(); });
        }
        catch (...)
        {
            m_tasks.pop_back(); // no thread would run it while its owner is gone
            throw;
        }
}

void CallThreads::Serve()
{
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_idle;
    for (;;)
    {
        m_work.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        if (m_tasks.empty())
            return; // stopping
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task.work();
        lock.lock();
        ++m_idle; // free before the end lets the next request in
        lock.unlock();
        task.end();
        lock.lock();
    }
}

CallThreads::~CallThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_work.notify_all();
    }
    for (std::thread& t : m_threads)
        t.join();
}

} // namespace vynd
