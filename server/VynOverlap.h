#pragma once
// A long enumeration encoded on a second thread while the provider produces
// the next instances, so that the call takes the longer of the two rather
// than their sum. The instances go over in batches through a bounded queue
// (memory stays flat); a short enumeration is encoded on the calling thread.
#include "VynServer.h"

#include <exception>

namespace vynd
{

class OverlappedEncoder
{
public:
    using Encode = std::function<void(const CWomClassObject&)>;
    // encode runs on one thread at a time, in the order of Add.
    OverlappedEncoder(CallThreads& threads, Encode encode);
    ~OverlappedEncoder(); // drops what is not encoded yet; waits for the second thread
    OverlappedEncoder(const OverlappedEncoder&) = delete;
    OverlappedEncoder& operator=(const OverlappedEncoder&) = delete;

    // On the producer's thread; false once encoding has failed.
    bool Add(CWomClassObject&& instance);
    // Encodes the rest and waits for it; rethrows what encoding threw.
    void Finish();

private:
    using Batch = std::vector<CWomClassObject>;
    static constexpr size_t kBatch = 64;
    static constexpr size_t kQueued = 8; // batches waiting for the encoder
    void Start();
    bool Hand(); // m_filling to the queue
    void Serve();
    void Close(bool discard);

    CallThreads& m_threads;
    Encode m_encode;
    // The producer's own: the batch being filled, and an encoded one being freed.
    Batch m_filling;
    Batch m_freeing;
    size_t m_freed = 0;
    bool m_started = false;
    // Shared with the second thread, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    // Encoded batches, handed back: their instances are freed on the
    // producer's thread, where they were made (freed on the second thread,
    // the two contend for the allocator's lock).
    std::deque<Batch> m_encoded;
    bool m_closed = false;  // nothing more comes
    bool m_discard = false; // what is queued is dropped, not encoded
    bool m_running = false; // the second thread has not ended
    std::exception_ptr m_failure;
};

} // namespace vynd
