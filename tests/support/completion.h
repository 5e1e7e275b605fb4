// The completion recorder: the one place where tests collect what the completion
// callbacks of queued operations (flushWrite, flushRemove, dropTable, the batch
// calls) were called with, and wait for them.
//
// The callback is a plain function, so the record is one per process, kept in
// the order the calls came. Waits sleep on a condition variable that every call
// notifies, and are bounded by kCompletionPatience: a wait that runs out says on
// standard error how many calls came and which, so the failed check that follows
// (a gtest assertion, or a scenario's check) shows what was missing.
//
// Header only: the callback's types belong to the library, which the shared
// test support library does not link.
#ifndef VCCBS_TEST_COMPLETION_H
#define VCCBS_TEST_COMPLETION_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vccbs/vccbs.h>

namespace vccbs_test {

// One call of a completion callback.
struct Completion {
    bool ok = false;
    std::string key;
    std::string value;
    std::string user;        // the user data as "name=value;" per entry, in the map's order
    std::thread::id thread;  // the thread the callback ran on
};

// The bound of every wait: only a hang reaches it (a loaded machine runs a
// queued item late).
inline constexpr std::chrono::seconds kCompletionPatience{60};

namespace detail {

struct CompletionLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Completion> calls;
};

// Never destroyed: the library's own drain at process end runs callbacks after
// the static objects of the test may have been destroyed.
inline CompletionLog& completionLog() {
    static CompletionLog* const log = new CompletionLog;
    return *log;
}

// With the log's lock held: the line a wait that ran out writes.
inline void reportMissingCompletions(const CompletionLog& log, std::size_t wanted) {
    std::string keys;
    for (const Completion& c : log.calls) keys += (keys.empty() ? "" : ", ") + c.key;
    std::fprintf(stderr, "completion recorder: waited %lld s for %zu callbacks, %zu came%s%s\n",
                 static_cast<long long>(kCompletionPatience.count()), wanted, log.calls.size(),
                 keys.empty() ? "" : ": ", keys.c_str());
    std::fflush(stderr);
}

}  // namespace detail

// The callback to hand to queued operations: records the call and wakes the
// waiters.
inline void recordCompletion(bool ok, const vccbs::string& key, const vccbs::string& value,
                             const vccbs::UserData& user) {
    Completion call;
    call.ok = ok;
    call.key = key.str();
    call.value = value.str();
    for (const auto& entry : user) call.user += entry.first.str() + "=" + entry.second.str() + ";";
    call.thread = std::this_thread::get_id();
    detail::CompletionLog& log = detail::completionLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.calls.push_back(std::move(call));
    log.changed.notify_all();
}

// The calls recorded so far, in the order they came.
inline std::vector<Completion> completions() {
    detail::CompletionLog& log = detail::completionLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.calls;
}

inline std::size_t completionCount() {
    detail::CompletionLog& log = detail::completionLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.calls.size();
}

// Forgets every recorded call, also one that came after its waiter gave up.
inline void clearCompletions() {
    detail::CompletionLog& log = detail::completionLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.calls.clear();
}

// Waits until at least n calls are recorded: true then; false after
// kCompletionPatience, with the line on standard error.
inline bool waitForCompletions(std::size_t n) {
    detail::CompletionLog& log = detail::completionLog();
    std::unique_lock<std::mutex> lock(log.mutex);
    if (log.changed.wait_for(lock, kCompletionPatience, [&] { return log.calls.size() >= n; })) return true;
    detail::reportMissingCompletions(log, n);
    return false;
}

// waitForCompletions(n), then the calls recorded by then (fewer than n when
// the wait ran out).
inline std::vector<Completion> awaitCompletions(std::size_t n) {
    waitForCompletions(n);
    return completions();
}

// One operation at a time: expectCompletion() before queuing it, then
// awaitCompletion() takes its call from the record and answers the callback's
// ok; false also when no call came within the bound (said on standard error).
inline void expectCompletion() { clearCompletions(); }

inline bool awaitCompletion() {
    detail::CompletionLog& log = detail::completionLog();
    std::unique_lock<std::mutex> lock(log.mutex);
    if (!log.changed.wait_for(lock, kCompletionPatience, [&] { return !log.calls.empty(); })) {
        detail::reportMissingCompletions(log, 1);
        return false;
    }
    const bool ok = log.calls.front().ok;
    log.calls.erase(log.calls.begin());
    return ok;
}

}  // namespace vccbs_test

#endif  // VCCBS_TEST_COMPLETION_H
