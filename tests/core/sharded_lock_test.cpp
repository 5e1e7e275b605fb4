#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sharded_lock.h"

namespace {

using vccbs::KShardedSharedMutex;
using vccbs::KSharedGuard;

// Two plain words a writer changes together under the exclusive side; a reader
// under the shared side must always see them equal. Run under ThreadSanitizer,
// a reader or writer that the lock lets through at the wrong moment is also a
// reported race.
struct Shared {
    KShardedSharedMutex lock;
    long first = 0;
    long second = 0;
    std::atomic<long> torn{0};
    std::atomic<bool> stop{false};

    void read() {
        KSharedGuard guard(lock);
        if (first != second) ++torn;
    }
    void write(long i) {
        std::lock_guard<KShardedSharedMutex> guard(lock);
        first = i;
        second = i;
    }
};

// Whether the scenario ends within a minute. A reader count left raised (an
// update lost between two threads of one slot, or a slot handed to a new thread
// while an old one still counts in it) makes the writer wait for ever, and the
// readers behind it; the scenario then runs on a thread left behind, on state it
// shares, and the test fails instead of hanging.
bool endsInTime(std::function<void()> scenario) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([scenario, done] {
        scenario();
        done->store(true);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done->load();
}

// More reading threads than the lock has slots of their own: the last ones share
// one slot, and all of them read while a writer keeps changing the pair.
TEST(ShardedLock, WriterExcludesReadersOnOwnAndSharedSlots) {
    auto s = std::make_shared<Shared>();
    const bool ended = endsInTime([s] {
        const int kReaders = static_cast<int>(KShardedSharedMutex::kSlots) + 8;
        std::atomic<int> ready{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t) {
            readers.emplace_back([&] {
                ++ready;
                for (long seen = 0; !s->stop.load(std::memory_order_relaxed) || seen < 20000; ++seen)
                    s->read();
            });
        }
        while (ready.load() < kReaders) std::this_thread::yield();
        for (long i = 1; i <= 2000; ++i) s->write(i);
        s->stop = true;
        for (auto& r : readers) r.join();
        s->write(2001);  // every count is back at zero
    });
    ASSERT_TRUE(ended) << "the writer or a reader waited for ever: a reader count stayed raised";
    EXPECT_EQ(s->torn.load(), 0);
    EXPECT_EQ(s->first, 2001);
}

// Threads that end give their slots back to new ones; waves of more threads than
// slots, each thread reading a few times, must leave every count at zero, and
// the pair whole, while a writer works throughout.
TEST(ShardedLock, SlotsOfEndedThreadsServeNewThreads) {
    auto s = std::make_shared<Shared>();
    const bool ended = endsInTime([s] {
        std::thread writer([s] {
            for (long i = 1; !s->stop.load(std::memory_order_relaxed); ++i) {
                s->write(i);
                // A writer that took the lock back at once would starve the
                // readers waiting for it (the lock does not queue them).
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        const int kWaves = 10;
        const int kPerWave = static_cast<int>(KShardedSharedMutex::kSlots) + 4;
        for (int w = 0; w < kWaves; ++w) {
            std::vector<std::thread> wave;
            for (int t = 0; t < kPerWave; ++t) {
                wave.emplace_back([s] {
                    for (int i = 0; i < 20; ++i) s->read();
                });
            }
            for (auto& th : wave) th.join();
        }
        s->stop = true;
        writer.join();
        s->write(0);  // every count is back at zero
    });
    ASSERT_TRUE(ended) << "the writer or a reader waited for ever: a reader count stayed raised";
    EXPECT_EQ(s->torn.load(), 0);
}

}  // namespace
