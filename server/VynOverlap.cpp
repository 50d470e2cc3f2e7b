/*
 * Collects instances into batches of 64 on the producer's thread and encodes them in order on a
 * second one, started when the first batch fills. Hand queues a full batch, Serve encodes it and
 * passes it back, and Add frees its instances one by one. Finish must be called to get the rest
 * encoded and to see a failure; destruction alone discards what is still queued.
 */
#include "VynOverlap.h"

namespace vynd
{

OverlappedEncoder::OverlappedEncoder(CallThreads& threads, Encode encode)
    : m_threads(threads), m_encode(std::move(encode))
{
    m_filling.reserve(kBatch);
}

OverlappedEncoder::~OverlappedEncoder()
{
    if (m_started)
        Close(true);
}

bool OverlappedEncoder::Add(CWomClassObject&& instance)
{
    m_filling.push_back(std::move(instance));
    // One encoded instance freed for each new one: the allocator hands the
    // same memory straight back (a whole batch freed at once overflows its
    // per-thread cache, and every allocation then takes the slow path).
    if (m_freed < m_freeing.size())
    {
        CWomClassObject done(std::move(m_freeing[m_freed++]));
    }
    if (m_filling.size() < kBatch)
        return true;
    if (!m_started)
        Start();
    return Hand();
}

void OverlappedEncoder::Start()
{
    // Set before the thread starts, so Close cannot take a thread that has not begun for one that
    // has ended.
    m_running = true;
    try
    {
        m_threads.Run([this] { Serve(); },
                      [this]
                      {
                          // The last touch of this object on that thread.
                          std::lock_guard<std::mutex> lock(m_lock);
                          m_running = false;
                          m_changed.notify_all();
                      });
    }
    catch (...)
    {
        m_running = false;
        throw;
    }
    m_started = true;
}

bool OverlappedEncoder::Hand()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Eight waiting batches block the producer here. A failure also ends the wait, and the batch
    // then stays in m_filling.
    m_changed.wait(lock, [&] { return m_queue.size() < kQueued || m_failure; });
    if (m_failure)
        return false;
    m_queue.push_back(std::move(m_filling));
    m_changed.notify_all();
    if (m_freed == m_freeing.size() && !m_encoded.empty())
    {
        m_freeing = std::move(m_encoded.front());
        m_encoded.pop_front();
        m_freed = 0;
    }
    lock.unlock();
    m_filling = Batch();
    m_filling.reserve(kBatch);
    return true;
}

void OverlappedEncoder::Serve()
{
    Batch batch;
    for (;;)
    {
        bool encode = false;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The batch from the previous round goes back even if it was not encoded, so its
            // instances are still freed by the producer.
            if (!batch.empty())
                m_encoded.push_back(std::move(batch));
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_closed; });
            if (m_queue.empty())
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            // After a failure or a discard the queue is still emptied, only without encoding, so a
            // waiting producer is released and Close can finish.
            encode = !m_discard && !m_failure;
            m_changed.notify_all();
        }
        try
        {
            for (size_t i = 0; encode && i < batch.size(); ++i)
                m_encode(batch[i]);
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_failure = std::current_exception();
            m_changed.notify_all();
        }
    }
}

void OverlappedEncoder::Close(bool discard)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_closed = true;
    m_discard = m_discard || discard;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_running; });
}

void OverlappedEncoder::Finish()
{
    if (!m_started)
    {
        for (const CWomClassObject& i : m_filling)
            m_encode(i);
        m_filling.clear();
        return;
    }
    if (!m_filling.empty())
        Hand();
    Close(false);
    // Keeps the destructor from closing a second time.
    m_started = false;
    // The second thread has ended: what it handed back is this thread's alone.
    m_encoded.clear();
    m_freeing.clear();
    if (m_failure)
        std::rethrow_exception(m_failure);
}

} // namespace vynd
