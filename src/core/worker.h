// The background worker of a configuration core: one thread that processes
// queued work items one at a time, in queue order, and finishes every queued item
// before it stops. The thread is made with the first item queued (a process that
// only reads never pays for it). While the worker is not running, or when its
// thread cannot be made, an item is processed at once on the thread that pushes
// it.
#ifndef VCCBS_CORE_WORKER_H
#define VCCBS_CORE_WORKER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace vccbs {

class KAsyncData {
public:
    explicit KAsyncData(std::int32_t kind) : kind(kind) {}
    virtual ~KAsyncData() {}

    std::int32_t kind;
};

typedef std::shared_ptr<KAsyncData> KAsyncItem;

class KAsyncWorker {
public:
    KAsyncWorker();
    // stop(), then releases what is left (nothing is queued any more).
    ~KAsyncWorker();
    KAsyncWorker(const KAsyncWorker&) = delete;
    KAsyncWorker& operator=(const KAsyncWorker&) = delete;

    // From here on pushed items are queued; the thread is made by the first
    // push (see push).
    void start();
    // Ends the work: from here on push processes at once on the pushing thread,
    // and the thread ends once every queued item has been processed; returns
    // when it has (joined). Called on the worker's own thread (from a completion
    // callback), it processes the remaining items itself before it returns and
    // lets the thread end on its own. A second call does nothing; two threads
    // do not call it at once (the core's owner serialises its stops). The worker
    // object stays usable, so an item pushed by a callback of the drain still
    // finds it.
    void stop();
    // Queues the item while running; the first one makes the thread. When the
    // thread cannot be made (no room for its stack, the process's thread limit)
    // the item is processed here, on the pushing thread, as while the worker is
    // not running, with one line on the debug output; the next push tries again.
    void push(KAsyncItem item);
    // Whether pushed items are queued (false before start and once stopping).
    bool running() const;

    // Dispatches an item on its kind; exceptions stay inside.
    static void process(const KAsyncItem& item);

private:
    // What the thread's loop uses; shared with the thread, so that the loop never
    // touches the worker object, which may be gone when a callback returns.
    struct State {
        mutable KMutex mutex;
        KCondVar wakeUp;
        std::deque<KAsyncItem> queue VCCBS_GUARDED_BY(mutex);
        bool running VCCBS_GUARDED_BY(mutex) = false;
    };

    static void loop(std::shared_ptr<State> state);

    // Makes the thread; called by push with the state's mutex held. False when
    // the thread cannot be made.
    bool startThread();

    std::shared_ptr<State> m_state;
    // Made by push under the state's mutex while running, and only then: once
    // stop has cleared running under that mutex, nothing else writes it.
    std::thread m_thread;
};

}  // namespace vccbs

#endif
