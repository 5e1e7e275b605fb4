// A std::mutex that clang's thread-safety analysis knows (util/thread_annotations.h),
// with its scoped guard and a condition variable that waits on it, in the shape
// of LevelDB's port::Mutex and port::CondVar; and a reader-writer mutex with its
// two guards. Not recursive; errors of the
// platform's primitives raise std::system_error as std::mutex does.
#ifndef VCCBS_UTIL_MUTEX_H
#define VCCBS_UTIL_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "util/thread_annotations.h"

namespace vccbs {

class VCCBS_CAPABILITY("mutex") KMutex {
public:
    KMutex() = default;
    KMutex(const KMutex&) = delete;
    KMutex& operator=(const KMutex&) = delete;

    void lock() VCCBS_ACQUIRE() { m_mutex.lock(); }
    void unlock() VCCBS_RELEASE() { m_mutex.unlock(); }

private:
    friend class KCondVar;
    std::mutex m_mutex;
};

// Holds a KMutex from its construction to its destruction.
class VCCBS_SCOPED_CAPABILITY KMutexLock {
public:
    explicit KMutexLock(KMutex& mutex) VCCBS_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~KMutexLock() VCCBS_RELEASE() { m_mutex.unlock(); }
    KMutexLock(const KMutexLock&) = delete;
    KMutexLock& operator=(const KMutexLock&) = delete;

private:
    KMutex& m_mutex;
};

// A std::shared_mutex the analysis knows: readers share it, a writer holds it alone.
class VCCBS_CAPABILITY("mutex") KSharedMutex {
public:
    KSharedMutex() = default;
    KSharedMutex(const KSharedMutex&) = delete;
    KSharedMutex& operator=(const KSharedMutex&) = delete;

    void lock() VCCBS_ACQUIRE() { m_mutex.lock(); }
    void unlock() VCCBS_RELEASE() { m_mutex.unlock(); }
    void lockShared() VCCBS_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlockShared() VCCBS_RELEASE_SHARED() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

// Holds a KSharedMutex shared from its construction to its destruction.
class VCCBS_SCOPED_CAPABILITY KReaderLock {
public:
    explicit KReaderLock(KSharedMutex& mutex) VCCBS_ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.lockShared(); }
    ~KReaderLock() VCCBS_RELEASE() { m_mutex.unlockShared(); }
    KReaderLock(const KReaderLock&) = delete;
    KReaderLock& operator=(const KReaderLock&) = delete;

private:
    KSharedMutex& m_mutex;
};

// Holds a KSharedMutex alone from its construction to its destruction.
class VCCBS_SCOPED_CAPABILITY KWriterLock {
public:
    explicit KWriterLock(KSharedMutex& mutex) VCCBS_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~KWriterLock() VCCBS_RELEASE() { m_mutex.unlock(); }
    KWriterLock(const KWriterLock&) = delete;
    KWriterLock& operator=(const KWriterLock&) = delete;

private:
    KSharedMutex& m_mutex;
};

// Waits on a KMutex that the caller holds; the wait gives it back and takes it
// again before it returns (spurious wake-ups included, as std::condition_variable).
class KCondVar {
public:
    KCondVar() = default;
    KCondVar(const KCondVar&) = delete;
    KCondVar& operator=(const KCondVar&) = delete;

    void wait(KMutex& mutex) VCCBS_REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        m_cv.wait(lock);
        lock.release();  // still held, by the caller
    }
    // False when the time ran out.
    template <class Rep, class Period>
    bool waitFor(KMutex& mutex, const std::chrono::duration<Rep, Period>& time) VCCBS_REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        const bool woken = m_cv.wait_for(lock, time) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void notifyOne() { m_cv.notify_one(); }
    void notifyAll() { m_cv.notify_all(); }

private:
    std::condition_variable m_cv;
};

}  // namespace vccbs

#endif
