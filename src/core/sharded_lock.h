// A reader-writer lock whose readers do not share a cache line: each reading
// thread counts itself in a slot of its own, so lookups from many threads scale.
// A writer raises a flag and waits until every slot's count is zero; a reader
// that finds the flag raised steps back and waits for the writer, so a stream of
// readers cannot starve it. The writer thus reads the slots instead of locking
// each one: a store costs one pass over kSlots cache lines, not kSlots mutexes.
#ifndef VCCBS_CORE_SHARDED_LOCK_H
#define VCCBS_CORE_SHARDED_LOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vccbs {

class KShardedSharedMutex {
public:
    static constexpr unsigned kSlots = 32;

    KShardedSharedMutex() = default;
    KShardedSharedMutex(const KShardedSharedMutex&) = delete;
    KShardedSharedMutex& operator=(const KShardedSharedMutex&) = delete;

    // Returns the slot to hand back to unlockShared.
    unsigned lockShared() {
        const unsigned slot = threadSlot();
        // Sequentially consistent: the count is raised before the flag is read,
        // and the writer raises the flag before it reads the counts, so one of
        // the two always sees the other.
        m_slots[slot].readers.fetch_add(1, std::memory_order_seq_cst);
        if (m_writer.load(std::memory_order_seq_cst)) waitForWriter(slot);
        return slot;
    }
    void unlockShared(unsigned slot) { m_slots[slot].readers.fetch_sub(1, std::memory_order_release); }

    void lock();
    void unlock();

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> readers{0};
    };

    static unsigned threadSlot();
    // Steps back out of the slot, waits for the writer and counts itself in again.
    void waitForWriter(unsigned slot);

    Slot m_slots[kSlots];
    std::atomic<bool> m_writer{false};
    std::mutex m_writerGate;  // held by the writer from raising the flag to lowering it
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
