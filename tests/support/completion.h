// The outcome of one queued operation (flushWrite, flushRemove, a batch call),
// from its completion callback. The callback is a plain function, so the outcome
// goes through one slot per process: one operation at a time may be waited for.
//
// Header only: the callback's types belong to the library, which the shared
// test support library does not link.
#ifndef VCCBS_TEST_COMPLETION_H
#define VCCBS_TEST_COMPLETION_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <vccbs/vccbs.h>

namespace vccbs_test {

struct CompletionSlot {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
};
inline CompletionSlot g_completion;

// The callback to hand to the operation.
inline void onComplete(bool ok, const vccbs::string&, const vccbs::string&, const vccbs::UserData&) {
    std::lock_guard<std::mutex> lock(g_completion.mutex);
    g_completion.finished = true;
    g_completion.ok = ok;
    g_completion.done.notify_all();
}

// Forgets an outcome that came after its waiter gave up; call before queuing.
inline void expectCompletion() {
    std::lock_guard<std::mutex> lock(g_completion.mutex);
    g_completion.finished = false;
}

// The callback's answer, taken from the slot; false when it did not come within
// a minute.
inline bool awaitCompletion() {
    std::unique_lock<std::mutex> lock(g_completion.mutex);
    if (!g_completion.done.wait_for(lock, std::chrono::seconds(60), [] { return g_completion.finished; }))
        return false;
    g_completion.finished = false;
    return g_completion.ok;
}

}  // namespace vccbs_test

#endif  // VCCBS_TEST_COMPLETION_H
