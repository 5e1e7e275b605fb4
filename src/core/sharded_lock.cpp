#include "core/sharded_lock.h"

#include <thread>

namespace vccbs {

namespace {

// Bit i set: slot i is owned by a running thread. One word for all locks: a
// thread owns the same slot index in every lock.
static_assert(KShardedSharedMutex::kSlots <= 32, "the owners' bits fit one 32-bit word");
std::atomic<std::uint32_t> g_ownedSlots{0};

}  // namespace

// Made on the thread's first shared lock only, so the hot path never checks its
// initialisation.
class KShardedSharedMutex::SlotOwner {
public:
    explicit SlotOwner(unsigned slot) : m_slot(slot) {}
    ~SlotOwner() {
        // A lock taken later on this thread, by another object's destructor at
        // the thread's end, uses the shared slot.
        t_slot = kSlots;
        g_ownedSlots.fetch_and(~(std::uint32_t{1} << m_slot), std::memory_order_release);
    }
    SlotOwner(const SlotOwner&) = delete;
    SlotOwner& operator=(const SlotOwner&) = delete;

private:
    unsigned m_slot;
};

unsigned KShardedSharedMutex::assignSlot() {
    std::uint32_t owned = g_ownedSlots.load(std::memory_order_relaxed);
    unsigned slot = kSlots;
    for (;;) {
        if (owned == ~std::uint32_t{0}) break;  // all owned: share the last slot
        unsigned free = 0;
        while (owned & (std::uint32_t{1} << free)) ++free;
        // The previous owner's last release store of its counts comes before
        // this thread's first write to them; and sequentially consistent, so that
        // a writer that did not see this claim raised its flag before this
        // thread reads it (see lock).
        if (g_ownedSlots.compare_exchange_weak(owned, owned | (std::uint32_t{1} << free),
                                               std::memory_order_seq_cst, std::memory_order_relaxed)) {
            slot = free;
            break;
        }
    }
    t_slot = slot;
    if (slot < kSlots) {
        // Registered for the thread's end; a thread that cannot register it
        // (out of memory) keeps the slot for the life of the process.
        try {
            static thread_local SlotOwner owner(slot);
            (void)owner;
        } catch (...) {
        }
    }
    return slot;
}

void KShardedSharedMutex::waitForWriter(unsigned slot) {
    for (;;) {
        unlockShared(slot);
        {
            // Blocks until the writer is done.
            std::lock_guard<std::mutex> gate(m_writerGate);
        }
        std::atomic<std::uint32_t>& readers = m_slots[slot].readers;
        if (slot < kSlots)
            readers.store(readers.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
        else
            readers.fetch_add(1, std::memory_order_seq_cst);
        if (!m_writer.load(std::memory_order_seq_cst)) return;
    }
}

void KShardedSharedMutex::lock() {
    m_writerGate.lock();
    m_writer.store(true, std::memory_order_seq_cst);
    // Only the slots owned now and the shared one can count a reader: an owner
    // leaves its count at zero before it gives the slot back, and a thread that
    // claims a slot after this load finds the flag raised. With few reading
    // threads a store thus reads a few cache lines, not all of them.
    std::uint32_t owned = g_ownedSlots.load(std::memory_order_seq_cst);
    while (owned != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(owned));
        owned &= owned - 1;
        waitForReaders(m_slots[i]);
    }
    waitForReaders(m_slots[kSlots]);
}

void KShardedSharedMutex::waitForReaders(Slot& slot) {
    // Readers hold a slot for one lookup only: spin briefly, then give the core
    // up while waiting.
    for (unsigned spins = 0; slot.readers.load(std::memory_order_seq_cst) != 0; ++spins)
        if (spins >= 64) std::this_thread::yield();
}

void KShardedSharedMutex::unlock() {
    m_writer.store(false, std::memory_order_release);
    m_writerGate.unlock();
}

}  // namespace vccbs
