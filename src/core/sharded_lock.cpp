#include "core/sharded_lock.h"

namespace vccbs {

namespace {

// Threads take slots in turn, so up to kSlots concurrent readers never share one.
// The slot is a constant-initialised thread-local, so reading it needs no
// initialisation check; it is assigned on the thread's first lock.
constexpr unsigned kNoSlot = ~0u;
std::atomic<unsigned> g_nextSlot{0};
thread_local unsigned t_slot = kNoSlot;

unsigned threadSlot() {
    if (t_slot == kNoSlot)
        t_slot = g_nextSlot.fetch_add(1, std::memory_order_relaxed) % KShardedSharedMutex::kSlots;
    return t_slot;
}

}  // namespace

unsigned KShardedSharedMutex::lockShared() {
    if (m_writerWaiting.load(std::memory_order_acquire)) {
        // Wait for the writer instead of competing with it for the slot.
        std::lock_guard<std::mutex> gate(m_writerGate);
    }
    const unsigned slot = threadSlot();
    m_slots[slot].mutex.lock();
    return slot;
}

void KShardedSharedMutex::lock() {
    m_writerGate.lock();
    m_writerWaiting.store(true, std::memory_order_release);
    for (Slot& s : m_slots) s.mutex.lock();
}

void KShardedSharedMutex::unlock() {
    for (Slot& s : m_slots) s.mutex.unlock();
    m_writerWaiting.store(false, std::memory_order_release);
    m_writerGate.unlock();
}

}  // namespace vccbs
