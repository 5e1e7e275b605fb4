// A process-wide object that is never destroyed, by type, after LevelDB's
// util/no_destructor.h: `static KNoDestructor<T> x(args...);` makes the T on
// first use, under the run time's thread-safe initialisation of a function-local
// static (a creation that throws is tried again on the next call), and no
// destructor is registered for process end. The rule behind it: process-wide
// objects live until the library is unloaded, and other modules and work queued
// at process end may still reach them while the process ends, after static
// destructors have begun to run. The object lives in the wrapper's own static
// storage rather than on the heap.
//
// For an object made without that guard (a plain atomic slot, creation retried
// by the caller that waited) see util/create_once.h.
#ifndef VCCBS_UTIL_NO_DESTRUCTOR_H
#define VCCBS_UTIL_NO_DESTRUCTOR_H

#include <new>
#include <type_traits>
#include <utility>

namespace vccbs {

template <class T>
class KNoDestructor {
public:
    template <class... Args>
    explicit KNoDestructor(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    // Never destroys the T.
    ~KNoDestructor() = default;
    KNoDestructor(const KNoDestructor&) = delete;
    KNoDestructor& operator=(const KNoDestructor&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(m_storage)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(m_storage)); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

// The wrapper itself has nothing to destroy, so the run time registers nothing.
static_assert(std::is_trivially_destructible<KNoDestructor<int>>::value, "");

}  // namespace vccbs

#endif
