#include "core/sharded_lock.h"

#include <thread>

namespace vccbs {

namespace {

// Threads take slots in turn, so up to kSlots concurrent readers never share one.
// The slot is a constant-initialised thread-local, so reading it needs no
// initialisation check; it is assigned on the thread's first lock.
constexpr unsigned kNoSlot = ~0u;
std::atomic<unsigned> g_nextSlot{0};
thread_local unsigned t_slot = kNoSlot;

}  // namespace

unsigned KShardedSharedMutex::threadSlot() {
    if (t_slot == kNoSlot)
        t_slot = g_nextSlot.fetch_add(1, std::memory_order_relaxed) % KShardedSharedMutex::kSlots;
    return t_slot;
}

void KShardedSharedMutex::waitForWriter(unsigned slot) {
    for (;;) {
        m_slots[slot].readers.fetch_sub(1, std::memory_order_release);
        {
            // Blocks until the writer is done.
            std::lock_guard<std::mutex> gate(m_writerGate);
        }
        m_slots[slot].readers.fetch_add(1, std::memory_order_seq_cst);
        if (!m_writer.load(std::memory_order_seq_cst)) return;
    }
}

void KShardedSharedMutex::lock() {
    m_writerGate.lock();
    m_writer.store(true, std::memory_order_seq_cst);
    // Readers hold a slot for one lookup only: spin briefly, then give the core
    // up while waiting.
    for (Slot& s : m_slots) {
        for (unsigned spins = 0; s.readers.load(std::memory_order_acquire) != 0; ++spins)
            if (spins >= 64) std::this_thread::yield();
    }
}

void KShardedSharedMutex::unlock() {
    m_writer.store(false, std::memory_order_release);
    m_writerGate.unlock();
}

}  // namespace vccbs
