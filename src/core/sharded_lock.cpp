#include "core/sharded_lock.h"

#include <cstdint>
#include <thread>

#include "platform/thread_exit.h"

namespace vccbs {

namespace {

// Bit i set: slot i is owned by a running thread. One word for all locks: a
// thread owns the same slot index in every lock.
static_assert(KShardedSharedMutex::kSlots <= 32, "the owners' bits fit one 32-bit word");
std::atomic<std::uint32_t> g_ownedSlots{0};

// Gives a slot back at its thread's end. Called by the thread library with the
// slot number as its value (plus one, as the value cannot be null), so it reads
// no thread-local storage, which may be gone by then.
void releaseSlot(void* value) {
    const unsigned slot = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(value) - 1);
    g_ownedSlots.fetch_and(~(std::uint32_t{1} << slot), std::memory_order_release);
}

}  // namespace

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
        // Registered for the thread's end; a thread that cannot register it keeps
        // the slot for the life of the process.
        static void* const s_exitKey = platform::makeThreadExitKey(&releaseSlot);
        platform::setThreadExitValue(s_exitKey, reinterpret_cast<void*>(std::uintptr_t{slot} + 1));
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
