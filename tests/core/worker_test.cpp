#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/work_items.h"
#include "core/worker.h"
#include "support/completion.h"

namespace {

using vccbs::KAsyncWorker;
using vccbs::KFlushWriteData;
using vccbs_test::Completion;

std::mutex g_mutex;
std::function<void(const std::string&)> g_hook;  // runs inside a callback

// Runs the hook, then records the call in the shared completion recorder (which
// notifies its waiters under its lock: a worker thread that was let go on its
// own, destroyed from its callback, is then done with the record once a waiter
// has seen it).
void recordingCallback(bool ok, const qn_mutable_string& key, const qn_mutable_string& v,
                       const vccbs::UserData& u) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_hook;
    }
    if (hook) hook(key.str() + "-begin");
    vccbs_test::recordCompletion(ok, key, v, u);
}

void throwingCallback(bool ok, const qn_mutable_string& key, const qn_mutable_string& v,
                      const vccbs::UserData& u) {
    recordingCallback(ok, key, v, u);
    throw std::runtime_error("host callback failed");
}

vccbs::KAsyncItem item(const std::string& key, vccbs::BSCompletionCallback cb = recordingCallback) {
    return std::make_shared<KFlushWriteData>(nullptr, false, cb, qn_mutable_string(key.c_str()), "v",
                                             vccbs::BSWriteOptions(), vccbs::UserData());
}

std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const Completion& c : vccbs_test::completions()) out.push_back(c.key);
    return out;
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        vccbs_test::clearCompletions();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = nullptr;
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = nullptr;
    }
};

TEST_F(Worker, ProcessesInQueueOrderOnItsThread) {
    KAsyncWorker worker;
    worker.start();
    for (const char* k : {"a/A", "a/B", "a/C", "a/D"}) worker.push(item(k));
    ASSERT_TRUE(vccbs_test::waitForCompletions(4));
    EXPECT_EQ(keys(), (std::vector<std::string>{"a/A", "a/B", "a/C", "a/D"}));
    const std::vector<Completion> records = vccbs_test::completions();
    for (const Completion& r : records) {
        EXPECT_NE(r.thread, std::this_thread::get_id());
        EXPECT_EQ(r.thread, records[0].thread);
        EXPECT_FALSE(r.ok);  // no service behind these items
    }
}

// Each item is pushed to an idle worker and waited for: every one must wake it.
TEST_F(Worker, WakesForEachItemPushedToAnIdleWorker) {
    auto worker = std::make_unique<KAsyncWorker>();
    worker->start();
    for (int i = 0; i < 300; ++i) {
        worker->push(item("k/" + std::to_string(i)));
        ASSERT_TRUE(vccbs_test::waitForCompletions(i + 1)) << "item " << i << " was not picked up";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker.reset();  // an idle worker stops at once
    EXPECT_EQ(keys().size(), 300u);
}

TEST_F(Worker, NotRunningProcessesOnTheCallersThread) {
    KAsyncWorker worker;  // never started
    EXPECT_FALSE(worker.running());
    worker.push(item("a/now"));
    ASSERT_EQ(keys().size(), 1u);  // before push returned
    EXPECT_EQ(vccbs_test::completions()[0].thread, std::this_thread::get_id());
}

TEST_F(Worker, DestructionDrainsEveryQueuedItem) {
    auto worker = std::make_unique<KAsyncWorker>();
    worker->start();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = [](const std::string& what) {
            if (what == "a/slow-begin") std::this_thread::sleep_for(std::chrono::milliseconds(30));
        };
    }
    worker->push(item("a/slow"));
    for (int i = 0; i < 50; ++i) worker->push(item("a/" + std::to_string(i)));
    worker.reset();
    const auto seen = keys();
    ASSERT_EQ(seen.size(), 51u);
    EXPECT_EQ(seen.front(), "a/slow");
    EXPECT_EQ(seen.back(), "a/49");
}

// stop() is the drain without the destruction: it returns once every queued
// item has been processed, and the worker, still there, then processes each push
// at once on the pushing thread. A second stop does nothing.
TEST_F(Worker, StopDrainsAndLeavesTheWorkerProcessingPushesAtOnce) {
    KAsyncWorker worker;
    worker.start();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = [](const std::string& what) {
            if (what == "a/slow-begin") std::this_thread::sleep_for(std::chrono::milliseconds(30));
        };
    }
    worker.push(item("a/slow"));
    for (int i = 0; i < 20; ++i) worker.push(item("a/" + std::to_string(i)));
    worker.stop();
    EXPECT_FALSE(worker.running());
    ASSERT_EQ(keys().size(), 21u);
    EXPECT_EQ(keys().back(), "a/19");
    worker.stop();
    worker.push(item("a/after"));
    ASSERT_EQ(keys().size(), 22u);  // before push returned
    const std::vector<Completion> records = vccbs_test::completions();
    EXPECT_EQ(records.back().key, "a/after");
    EXPECT_EQ(records.back().thread, std::this_thread::get_id());
    EXPECT_NE(records.front().thread, std::this_thread::get_id());
}

KAsyncWorker* g_worker = nullptr;

// During the drain the worker no longer queues: an item pushed from a callback
// is processed inside that callback.
TEST_F(Worker, ItemPushedFromACallbackWhileDrainingRunsInline) {
    g_worker = new KAsyncWorker();
    g_worker->start();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = [](const std::string& what) {
            if (what == "a/gate-begin") {
                while (g_worker->running()) std::this_thread::yield();
            } else if (what == "a/outer-begin") {
                g_worker->push(item("a/inner"));
            }
        };
    }
    g_worker->push(item("a/gate"));
    g_worker->push(item("a/outer"));
    delete g_worker;  // the gate item waits until this has begun
    g_worker = nullptr;
    // inner is recorded before outer: it ran inside outer's callback.
    EXPECT_EQ(keys(), (std::vector<std::string>{"a/gate", "a/inner", "a/outer"}));
}

TEST_F(Worker, ThrowingCallbackIsCalledOnceAndTheWorkerGoesOn) {
    KAsyncWorker worker;
    worker.start();
    worker.push(item("a/throws", throwingCallback));
    worker.push(item("a/next"));
    ASSERT_TRUE(vccbs_test::waitForCompletions(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(keys(), (std::vector<std::string>{"a/throws", "a/next"}));
}

// The core destroyed from a completion callback: no self-join; the items still
// queued are processed once, in order, before the destruction returns.
TEST_F(Worker, DestroyedFromItsOwnCallback) {
    g_worker = new KAsyncWorker();
    g_worker->start();
    std::atomic<bool> queued{false};
    std::atomic<bool> destroyed{false};
    std::vector<std::string> seenWhenDestroyed;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hook = [&](const std::string& what) {
            if (what != "a/first-begin") return;
            while (!queued) std::this_thread::yield();
            delete g_worker;
            g_worker = nullptr;
            seenWhenDestroyed = keys();
            destroyed = true;
        };
    }
    g_worker->push(item("a/first"));
    g_worker->push(item("a/second"));
    g_worker->push(item("a/third"));
    queued = true;
    ASSERT_TRUE(vccbs_test::waitForCompletions(3));
    while (!destroyed) std::this_thread::yield();
    EXPECT_EQ(seenWhenDestroyed, (std::vector<std::string>{"a/second", "a/third"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(keys(), (std::vector<std::string>{"a/second", "a/third", "a/first"}));
}

}  // namespace
