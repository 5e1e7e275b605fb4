// A process-wide object made on first use without a lock, for objects that are
// never destroyed (other modules and work queued at process end may still reach
// them) and whose creation may throw. Below every other folder of src/ but the
// platform layer, so that any of them may use it; it includes the standard
// library alone.
#ifndef VCCBS_UTIL_CREATE_ONCE_H
#define VCCBS_UTIL_CREATE_ONCE_H

#include <atomic>
#include <cstdint>
#include <thread>

namespace vccbs {

namespace detail {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace detail

// The object slot holds, made by create() on the first call. Exactly one caller
// runs create() at a time; the others spin until it has published the result
// (creation is short, so a spin costs less than a lock on every later call).
// A create() that throws puts slot back to null and passes the exception on:
// the next call, or a caller that was waiting, tries again instead of waiting
// for ever or taking the failure for an absent object. slot starts as null and
// holds nothing else but what this function stores there.
template <class T, class Create>
T* createOnce(std::atomic<T*>& slot, Create&& create) {
    T* const busy = reinterpret_cast<T*>(~std::uintptr_t(0));
    for (;;) {
        T* p = slot.load(std::memory_order_acquire);
        if (p && p != busy) return p;
        T* expected = nullptr;
        if (!p && slot.compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) {
            try {
                p = create();
            } catch (...) {
                slot.store(nullptr, std::memory_order_release);
                throw;
            }
            slot.store(p, std::memory_order_release);
            return p;
        }
        while (slot.load(std::memory_order_acquire) == busy) detail::cpuPause();
    }
}

}  // namespace vccbs

#endif
