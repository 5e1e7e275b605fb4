#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/create_once.h"

namespace {

using vccbs::createOnce;

TEST(CreateOnce, ThreadsArrivingTogetherShareOneObjectMadeOnce) {
    std::atomic<int*> slot{nullptr};
    std::atomic<int> creations{0};
    std::atomic<bool> go{false};
    std::vector<int*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            seen[t] = createOnce(slot, [&] {
                ++creations;
                // Long enough that the other threads arrive while it runs.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return new int(42);
            });
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(creations.load(), 1);
    ASSERT_NE(seen[0], nullptr);
    for (int* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(slot.load(), seen[0]);
    delete seen[0];
}

// A creation that throws must neither leave the busy marker behind nor hand a
// caller that was waiting for it a null object: that caller makes it itself.
TEST(CreateOnce, AFailedCreationIsRetriedByTheCallerThatWaited) {
    std::atomic<int*> slot{nullptr};
    std::atomic<bool> failing{false};
    std::atomic<bool> waiterCalling{false};
    std::thread first([&] {
        EXPECT_THROW(createOnce(slot,
                                [&]() -> int* {
                                    failing = true;
                                    while (!waiterCalling.load()) std::this_thread::yield();
                                    // Lets the waiter reach its wait for the busy marker.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    throw std::runtime_error("creation failed on purpose");
                                }),
                     std::runtime_error);
    });
    while (!failing.load()) std::this_thread::yield();
    waiterCalling = true;
    int* made = createOnce(slot, [] { return new int(7); });
    first.join();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*made, 7);
    EXPECT_EQ(slot.load(), made);
    // Later calls get the same object without creating another.
    EXPECT_EQ(createOnce(slot, []() -> int* { throw std::logic_error("no second creation"); }), made);
    delete made;
}

}  // namespace
