// Values that share a block are copied, assigned and destroyed on many threads
// at once. Run under ThreadSanitizer (data races on the count or the block) and
// AddressSanitizer (a block freed twice or used after free, or leaked); the
// count read through the layout must come back to exactly the live sharers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "string_probe.h"

using namespace strings_test;

namespace {

const int kThreads = 8;
const int kRounds = 20000;

template <class C>
void churn(const std::vector<qn_basic_mutable_string<C>>& sources, unsigned seed, std::atomic<bool>& go) {
    std::mt19937 rng(seed);
    std::vector<qn_basic_mutable_string<C>> mine(6);
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
        const auto& src = sources[rng() % sources.size()];
        auto& slot = mine[rng() % mine.size()];
        switch (rng() % 6) {
            case 0:
                slot = src;  // copy assignment, often into a value of the same block
                break;
            case 1: {
                qn_basic_mutable_string<C> copy(src);  // copy and destroy
                EXPECT_EQ(copy.size(), src.size());
                break;
            }
            case 2:
                slot = qn_basic_mutable_string<C>();  // release
                break;
            case 3:
                slot = src.substr(1, src.size() - 1);  // window or short copy
                break;
            case 4:
                slot = mine[rng() % mine.size()];  // between the thread's own values
                break;
            case 5:
                // A write to the thread's own value: copies the block when shared.
                if (!slot.empty()) slot.set_at(0, static_cast<C>('#'));
                break;
        }
    }
}

template <class C>
void runChurn() {
    std::vector<qn_basic_mutable_string<C>> sources;
    for (std::size_t n : {3u, 14u, 40u, 100u}) sources.push_back(make(text<C>(n)));
    std::vector<std::basic_string<C>> texts;
    for (const auto& s : sources) texts.push_back(contents(s));

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { churn<C>(sources, 1234u + static_cast<unsigned>(t), go); });
    go = true;
    for (auto& th : threads) th.join();

    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(contents(sources[i]), texts[i]);
        // Every sharer made by the threads is gone: only the source holds its block.
        if (probe(sources[i]).heap) {
            EXPECT_EQ(refs(sources[i]), 1u) << i;
        }
    }
}

TEST(StringConcurrency, CopiesAssignmentsAndDestructionOfSharers) {
    runChurn<char>();
    runChurn<qn_utf16_char>();
}

TEST(StringConcurrency, LastSharersDestroyedTogether) {
    // Many threads each drop one of the last references to the same block at the
    // same moment; the block is freed once (a second free or a leak fails under
    // AddressSanitizer / LeakSanitizer).
    for (int round = 0; round < 200; ++round) {
        std::vector<qn_mutable_string> sharers(kThreads);
        {
            qn_mutable_string original(text<char>(64).c_str());
            for (auto& s : sharers) s = original;
            ASSERT_EQ(refs(original), static_cast<std::uint32_t>(kThreads + 1));
        }
        ASSERT_EQ(refs(sharers[0]), static_cast<std::uint32_t>(kThreads));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                sharers[t] = qn_mutable_string();
            });
        for (auto& th : threads) th.join();
    }
}

const qn_mutable_string& sharedStatic() {
    static const qn_mutable_string value(text<char>(48).c_str());
    return value;
}

TEST(StringConcurrency, FunctionLocalStaticCopiedOutByEveryThread) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                qn_mutable_string copy = sharedStatic();
                if (copy.size() != 48 || copy.data()[47] != text<char>(48)[47]) mismatches.fetch_add(1);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(refs(sharedStatic()), 1u);
}

}  // namespace
