// A reader-writer lock whose readers do not share a cache line: each reading
// thread locks a mutex of its own slot, so lookups from many threads scale; a
// writer takes every slot. A writer waiting for the slots turns new readers away
// until it is done, so a stream of readers cannot starve it.
#ifndef VCCBS_CORE_SHARDED_LOCK_H
#define VCCBS_CORE_SHARDED_LOCK_H

#include <atomic>
#include <mutex>

namespace vccbs {

class KShardedSharedMutex {
public:
    static constexpr unsigned kSlots = 32;

    KShardedSharedMutex() = default;
    KShardedSharedMutex(const KShardedSharedMutex&) = delete;
    KShardedSharedMutex& operator=(const KShardedSharedMutex&) = delete;

    // Returns the slot to hand back to unlockShared.
    unsigned lockShared();
    void unlockShared(unsigned slot) { m_slots[slot].mutex.unlock(); }

    void lock();
    void unlock();

private:
    struct alignas(64) Slot {
        std::mutex mutex;
    };

    Slot m_slots[kSlots];
    std::atomic<bool> m_writerWaiting{false};
    std::mutex m_writerGate;
};

class KSharedGuard {
public:
    explicit KSharedGuard(KShardedSharedMutex& m) : m_mutex(m), m_slot(m.lockShared()) {}
    ~KSharedGuard() { m_mutex.unlockShared(m_slot); }
    KSharedGuard(const KSharedGuard&) = delete;
    KSharedGuard& operator=(const KSharedGuard&) = delete;

private:
    KShardedSharedMutex& m_mutex;
    unsigned m_slot;
};

}  // namespace vccbs

#endif
