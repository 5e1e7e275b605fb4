#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/cache.h"

namespace {

using vccbs::KBasicCCCacheManager;

TEST(Cache, LookupFollowsStoresPerTableAndExactKey) {
    KBasicCCCacheManager cache;
    ASSERT_TRUE(cache.store("maintable", "a/Key", "one"));
    ASSERT_TRUE(cache.store("maintable", "a/empty", ""));
    ASSERT_TRUE(cache.store("", "a/Key", "default-table"));
    ASSERT_TRUE(cache.store("maintable", "a/Key2", "first"));
    ASSERT_TRUE(cache.store("maintable", "a/Key2", "second"));

    struct Case {
        const char* table;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"maintable", "a/Key", true, "one"},
        {"maintable", "a/key", false, ""},        // letter case matters
        {"other", "a/Key", false, ""},            // another table
        {"", "a/Key", true, "default-table"},     // the empty name has a cache of its own
        {"maintable", "a/empty", true, ""},       // an empty entry is found
        {"maintable", "a/Key2", true, "second"},  // overwritten
        {"maintable", "", false, ""},
    };
    for (const Case& c : cases) {
        qn_mutable_string out("untouched");
        EXPECT_EQ(cache.lookup(c.table, c.key, out), c.found) << c.table << " " << c.key;
        if (c.found) {
            EXPECT_STREQ(out.c_str(), c.value) << c.table << " " << c.key;
        }
    }
}

TEST(Cache, EmptyKeyIsNeverStoredAndFirstLookupCreatesTheTable) {
    KBasicCCCacheManager cache;
    EXPECT_FALSE(cache.store("t", "", "v"));
    qn_mutable_string out;
    EXPECT_FALSE(cache.lookup("fresh", "k", out));
    // The lookup left a cache for the table; it is the one later stores use.
    auto before = cache.tableCache("fresh");
    ASSERT_TRUE(before);
    EXPECT_TRUE(cache.store("fresh", "k", "v"));
    EXPECT_EQ(cache.tableCache("fresh").get(), before.get());
    EXPECT_TRUE(before->lookup("k", out));
    EXPECT_STREQ(out.c_str(), "v");
    EXPECT_NE(cache.tableCache("").get(), before.get());
}

// Readers and writers of many tables at once; run under ThreadSanitizer.
TEST(Cache, ConcurrentLookupsAndStoresSeeWholeValues) {
    KBasicCCCacheManager cache;
    const int kThreads = 8;
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, &bad, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string table = "table" + std::to_string(i % 5);
                const std::string key = "k/" + std::to_string(i % 17);
                if (t % 2 == 0) {
                    // Every stored value is the key repeated, so a torn value shows.
                    cache.store(table.c_str(), key.c_str(), (key + key + key).c_str());
                } else {
                    qn_mutable_string out;
                    if (cache.lookup(table.c_str(), key.c_str(), out) && out.str() != key + key + key)
                        bad = true;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    qn_mutable_string out;
    EXPECT_TRUE(cache.lookup("table0", "k/0", out));
}

}  // namespace
