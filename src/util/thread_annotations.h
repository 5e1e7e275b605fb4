// Clang's thread-safety attributes under short names, as LevelDB's
// port/thread_annotations.h and abseil's base/thread_annotations.h have them: a
// member says which lock guards it, a function which lock it needs or takes,
// and clang's -Wthread-safety (an error in the clang builds) checks every access
// at compile time. Other compilers see nothing.
//
// Only types that declare themselves a capability can be named: KMutex
// (util/mutex.h) and KShardedSharedMutex (core/sharded_lock.h). std::mutex of
// libstdc++ carries no attributes.
#ifndef VCCBS_UTIL_THREAD_ANNOTATIONS_H
#define VCCBS_UTIL_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define VCCBS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VCCBS_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex"), or guards that hold one for their
// lifetime (scoped).
#define VCCBS_CAPABILITY(name) VCCBS_THREAD_ANNOTATION(capability(name))
#define VCCBS_SCOPED_CAPABILITY VCCBS_THREAD_ANNOTATION(scoped_lockable)
// On a member: read and written only with the lock held (shared suffices to read).
#define VCCBS_GUARDED_BY(lock) VCCBS_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer member: what it points to is guarded so.
#define VCCBS_PT_GUARDED_BY(lock) VCCBS_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a function: the caller holds the lock (exclusively, or at least shared).
#define VCCBS_REQUIRES(...) VCCBS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VCCBS_REQUIRES_SHARED(...) VCCBS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it).
#define VCCBS_EXCLUDES(...) VCCBS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a lock's own functions: they take or give back the lock.
#define VCCBS_ACQUIRE(...) VCCBS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VCCBS_ACQUIRE_SHARED(...) VCCBS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VCCBS_RELEASE(...) VCCBS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VCCBS_RELEASE_SHARED(...) VCCBS_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VCCBS_RELEASE_GENERIC(...) VCCBS_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// A function whose locking the analysis cannot follow; say why beside it.
#define VCCBS_NO_THREAD_SAFETY_ANALYSIS VCCBS_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
