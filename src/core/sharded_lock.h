// A reader-writer lock whose readers do not share a cache line: each reading
// thread counts itself in a slot of its own, so lookups from many threads scale.
// A writer raises a flag and waits until every slot's count is zero; a reader
// that finds the flag raised steps back and waits for the writer, so a stream of
// readers cannot starve it. The writer thus reads the slots instead of locking
// each one: a store costs one pass over the cache lines of the slots in use, not
// one mutex per slot.
//
// Slots are owned: the first kSlots threads that read (at once; a thread that
// ends gives its slot back) each own one slot in every lock, and only the owner
// writes its count. Entering is then one sequentially consistent store and
// leaving one release store, not two read-modify-write instructions: on the
// one-thread hit path of the value cache the second locked instruction cost
// about a fifth of the lookup. Threads beyond kSlots share one further slot,
// counted with atomic read-modify-write as before.
//
// A thread's slot is given back at the thread's very end, by the thread
// library's end-of-thread step (platform/thread_exit.h), after the destructors
// of its thread_local objects: a lock taken on the thread after that (from
// another thread-library key's destructor) is not supported.
//
// A thread that holds one side must not ask for either side of the same lock
// again: a writer arriving between the two would wait for the first hold while
// the second waits for the writer.
#ifndef VCCBS_CORE_SHARDED_LOCK_H
#define VCCBS_CORE_SHARDED_LOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "util/thread_annotations.h"

namespace vccbs {

class VCCBS_CAPABILITY("mutex") KShardedSharedMutex {
public:
    // Slots owned by one thread each; slot kSlots is shared by the others.
    static constexpr unsigned kSlots = 32;

    KShardedSharedMutex() = default;
    KShardedSharedMutex(const KShardedSharedMutex&) = delete;
    KShardedSharedMutex& operator=(const KShardedSharedMutex&) = delete;

    // Returns the slot to hand back to unlockShared.
    unsigned lockShared() VCCBS_ACQUIRE_SHARED() {
        const unsigned slot = threadSlot();
        // Sequentially consistent: the count is raised before the flag is read,
        // and the writer raises the flag before it reads the counts, so one of
        // the two always sees the other.
        std::atomic<std::uint32_t>& readers = m_slots[slot].readers;
        if (slot < kSlots)
            readers.store(readers.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
        else
            readers.fetch_add(1, std::memory_order_seq_cst);
        if (m_writer.load(std::memory_order_seq_cst)) waitForWriter(slot);
        return slot;
    }
    void unlockShared(unsigned slot) VCCBS_RELEASE_SHARED() {
        std::atomic<std::uint32_t>& readers = m_slots[slot].readers;
        if (slot < kSlots)
            readers.store(readers.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        else
            readers.fetch_sub(1, std::memory_order_release);
    }

    void lock() VCCBS_ACQUIRE();
    void unlock() VCCBS_RELEASE();

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> readers{0};
    };

    // The calling thread's slot: its own below kSlots, else kSlots.
    static unsigned threadSlot() {
        const unsigned slot = t_slot;
        return slot != kNoSlot ? slot : assignSlot();
    }
    static unsigned assignSlot();
    // Steps back out of the slot, waits for the writer and counts itself in again:
    // inside lockShared, which the analysis takes as one acquisition.
    void waitForWriter(unsigned slot) VCCBS_NO_THREAD_SAFETY_ANALYSIS;
    // The writer's wait until no reader counts itself in the slot.
    static void waitForReaders(Slot& slot);

    static constexpr unsigned kNoSlot = ~0u;
    // Constant-initialised and trivially destructible, so reading it needs no
    // initialisation check; set on the thread's first shared lock.
    static inline thread_local unsigned t_slot = kNoSlot;

    Slot m_slots[kSlots + 1];
    std::atomic<bool> m_writer{false};
    std::mutex m_writerGate;  // held by the writer from raising the flag to lowering it
};

class VCCBS_SCOPED_CAPABILITY KSharedGuard {
public:
    explicit KSharedGuard(KShardedSharedMutex& m) VCCBS_ACQUIRE_SHARED(m) : m_mutex(m), m_slot(m.lockShared()) {}
    ~KSharedGuard() VCCBS_RELEASE() { m_mutex.unlockShared(m_slot); }
    KSharedGuard(const KSharedGuard&) = delete;
    KSharedGuard& operator=(const KSharedGuard&) = delete;

private:
    KShardedSharedMutex& m_mutex;
    unsigned m_slot;
};

class VCCBS_SCOPED_CAPABILITY KExclusiveGuard {
public:
    explicit KExclusiveGuard(KShardedSharedMutex& m) VCCBS_ACQUIRE(m) : m_mutex(m) { m.lock(); }
    ~KExclusiveGuard() VCCBS_RELEASE() { m_mutex.unlock(); }
    KExclusiveGuard(const KExclusiveGuard&) = delete;
    KExclusiveGuard& operator=(const KExclusiveGuard&) = delete;

private:
    KShardedSharedMutex& m_mutex;
};

}  // namespace vccbs

#endif
