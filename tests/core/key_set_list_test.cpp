#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/key_set_list.h"

namespace {

using vccbs::KKeySetList;

std::vector<std::string> contents(const KKeySetList& list) {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < list.size(); ++i) out.emplace_back(list.at(i));
    return out;
}

TEST(KeySetList, KeepsFirstOccurrenceInOrderAndIgnoresNull) {
    struct Step {
        bool remove;
        const char* key;
    };
    struct Case {
        std::vector<Step> steps;
        std::vector<std::string> expected;
    } cases[] = {
        {{{false, "b"}, {false, "a"}, {false, "b"}, {false, "c"}, {false, "a"}}, {"b", "a", "c"}},
        {{{false, "x"}, {false, nullptr}, {false, ""}, {false, ""}}, {"x", ""}},
        {{{false, "a"}, {false, "b"}, {false, "c"}, {true, "b"}, {false, "b"}}, {"a", "c", "b"}},
        {{{false, "a"}, {true, "zzz"}, {true, nullptr}, {true, "a"}, {true, "a"}}, {}},
        {{{true, "a"}, {false, "A"}, {false, "a"}}, {"A", "a"}},  // letter case matters
    };
    for (const Case& c : cases) {
        KKeySetList list;
        for (const Step& s : c.steps) s.remove ? list.remove(s.key) : list.append(s.key);
        EXPECT_EQ(contents(list), c.expected);
        EXPECT_EQ(list.at(list.size()), nullptr);
    }
}

// Enough keys to grow the index many times, every one given three times, some
// removed on the way: the list holds each remaining key once, in first order.
TEST(KeySetList, LargeFillWithRepeatsAndRemovals) {
    KKeySetList list;
    std::vector<std::string> expected;
    std::unordered_set<std::string> removed;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20000; ++i) {
            const std::string k = "t/key" + std::to_string((i * 7919) % 20000);
            list.append(k.c_str());
            if (round == 0) expected.push_back(k);
        }
        if (round == 0) {
            for (int i = 0; i < 20000; i += 1000) {
                const std::string k = "t/key" + std::to_string(i);
                list.remove(k.c_str());
                removed.insert(k);
            }
        }
    }
    // Removed keys came back in the second round, at its position of them.
    std::vector<std::string> want;
    for (const std::string& k : expected)
        if (!removed.count(k)) want.push_back(k);
    for (int i = 0; i < 20000; ++i) {
        const std::string k = "t/key" + std::to_string((i * 7919) % 20000);
        if (removed.count(k)) want.push_back(k);
    }
    EXPECT_EQ(contents(list), want);
}

// Keys in byte order, as stores list them, each given twice in a row; then keys
// out of order: repeats of earlier keys are still refused once the order breaks,
// and removals before and after the break keep the rest in place.
TEST(KeySetList, SortedFillThenKeysOutOfOrder) {
    KKeySetList list;
    std::vector<std::string> want;
    for (int i = 0; i < 5000; ++i) {
        char k[16];
        std::snprintf(k, sizeof k, "k%05d", i);
        list.append(k);
        list.append(k);
        want.push_back(k);
    }
    list.remove("k00100");  // before the break
    want.erase(want.begin() + 100);
    for (const char* k : {"k02500", "k00000", "a", "k04999", "a", "k00100"}) list.append(k);
    want.push_back("a");
    want.push_back("k00100");
    list.remove("k00200");  // after it
    want.erase(want.begin() + 199);
    list.append("k00200");
    want.push_back("k00200");
    EXPECT_EQ(contents(list), want);
}

}  // namespace
