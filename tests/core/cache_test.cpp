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

// A read from the store prepares its store before the read (the key's slot is
// prefetched without the lock) and stores with that hash after it, while other
// threads grow the same table's array many times over; run under
// ThreadSanitizer. Every key ends with its own value, found by a plain lookup.
TEST(Cache, PreparedStoresWhileTheArrayGrows) {
    KBasicCCCacheManager manager;
    vccbs::KBasicCCCache& cache = manager.cacheFor("maintable");
    const int kThreads = 4;
    const int kKeys = 20000;
    auto keyOf = [](int t, int i) {
        return qn_mutable_string(("k/" + std::to_string(t) + "/" + std::to_string(i)).c_str());
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                const qn_mutable_string key = keyOf(t, i);
                if (t % 2 == 0) {
                    cache.store(key, key);
                } else {
                    const std::size_t hash = cache.prepareStore(key);
                    cache.store(key, hash, key);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            qn_mutable_string out;
            ASSERT_TRUE(cache.lookup(keyOf(t, i), out)) << t << " " << i;
            ASSERT_EQ(out, keyOf(t, i));
        }
    }
}

// Many tables, each with its own values: the names' caches stay apart and each
// name keeps the cache it got first while the index grows.
TEST(Cache, TenThousandTablesKeepTheirOwnValues) {
    const int kTables = 10000;
    KBasicCCCacheManager cache;
    auto nameOf = [](int i) { return "table/" + std::to_string(i) + (i % 3 ? "" : "/with a longer name"); };
    ASSERT_TRUE(cache.store(nameOf(0).c_str(), "k", "value 0"));
    const auto first = cache.tableCache(nameOf(0).c_str());
    for (int i = 1; i < kTables; ++i) {
        ASSERT_TRUE(cache.store(nameOf(i).c_str(), "k", ("value " + std::to_string(i)).c_str()));
        qn_mutable_string out;
        // Each new table is found at once, and an early one still is.
        ASSERT_TRUE(cache.lookup(nameOf(i).c_str(), "k", out)) << i;
        ASSERT_TRUE(cache.lookup(nameOf(i / 2).c_str(), "k", out)) << i;
        ASSERT_EQ(out.str(), "value " + std::to_string(i / 2));
    }
    EXPECT_EQ(cache.tableCount(), static_cast<std::size_t>(kTables));
    EXPECT_EQ(cache.tableCache(nameOf(0).c_str()).get(), first.get());
    for (int i = 0; i < kTables; ++i) {
        qn_mutable_string out;
        ASSERT_TRUE(cache.lookup(nameOf(i).c_str(), "k", out)) << i;
        ASSERT_EQ(out.str(), "value " + std::to_string(i));
        ASSERT_FALSE(cache.lookup(nameOf(i).c_str(), "K", out)) << i;
    }
    qn_mutable_string out;
    EXPECT_FALSE(cache.lookup("table/unknown", "k", out));
    EXPECT_EQ(cache.tableCount(), static_cast<std::size_t>(kTables + 1));  // the lookup made its cache
}

// Several threads create the same 10,000 tables at once, each in its own order,
// and each stores its own key in every table: a name created by two threads must
// end with one cache holding both keys, and a table found once is never lost
// while the index grows. Run under ThreadSanitizer.
TEST(Cache, TablesCreatedFromSeveralThreadsKeepTheirOwnValues) {
    const int kTables = 10000;
    const int kThreads = 4;
    KBasicCCCacheManager cache;
    std::atomic<int> ready{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string key = "thread/" + std::to_string(t);
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int n = 0; n < kTables; ++n) {
                // Thread t walks the names with its own stride, prime to the
                // count, so that each visits every name once.
                static const long long kStrides[] = {1, 3, 7, 9};
                const int i = static_cast<int>((n * kStrides[t] + t * 977) % kTables);
                const std::string table = "t" + std::to_string(i);
                const std::string value = table + "=" + key;
                if (!cache.store(table.c_str(), key.c_str(), value.c_str())) ++bad;
                qn_mutable_string out;
                if (!cache.lookup(table.c_str(), key.c_str(), out) || out.str() != value) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(cache.tableCount(), static_cast<std::size_t>(kTables));
    for (int i = 0; i < kTables; ++i) {
        const std::string table = "t" + std::to_string(i);
        for (int t = 0; t < kThreads; ++t) {
            const std::string key = "thread/" + std::to_string(t);
            qn_mutable_string out;
            ASSERT_TRUE(cache.lookup(table.c_str(), key.c_str(), out)) << table << " " << key;
            ASSERT_EQ(out.str(), table + "=" + key);
        }
    }
}

// Keys that share prefixes and lengths, with embedded NULs, so that probes walk
// past entries whose hashes or first bytes agree.
qn_mutable_string manyKey(int i) {
    std::string k = "g/" + std::to_string(i % 97) + std::string(1, '\0') + std::to_string(i);
    return qn_mutable_string(k.data(), static_cast<std::ptrdiff_t>(k.size()));
}

// The table's map grows many times while keys are added, and overwrites keep
// one entry per key; every key keeps its own last value.
TEST(Cache, FiftyThousandKeysSurviveGrowthAndOverwrites) {
    KBasicCCCacheManager cache;
    const int n = 50000;
    for (int i = 0; i < n; ++i) ASSERT_TRUE(cache.store("maintable", manyKey(i), std::to_string(i).c_str()));
    for (int i = 0; i < n; i += 2) ASSERT_TRUE(cache.store("maintable", manyKey(i), ""));
    for (int i = 0; i < n; ++i) {
        qn_mutable_string out("untouched");
        ASSERT_TRUE(cache.lookup("maintable", manyKey(i), out)) << i;
        ASSERT_EQ(out.str(), i % 2 ? std::to_string(i) : std::string()) << i;
    }
    qn_mutable_string out;
    EXPECT_FALSE(cache.lookup("maintable", manyKey(n), out));
    const std::string cut = "g/" + std::to_string(5 % 97);  // a key's text up to its NUL
    EXPECT_FALSE(cache.lookup("maintable", cut.c_str(), out));
}

// Values that grow and shrink through every block size, up to past the largest
// one the map's pool keeps (those come from the C heap), so that blocks are
// rewritten in place, given back and handed out again to other keys: every key
// keeps its own last value after each round.
TEST(Cache, ValuesChangingSizeKeepTheirOwnBlocks) {
    KBasicCCCacheManager cache;
    const int keys = 3000;
    for (int round = 0; round < 12; ++round) {
        const auto valueOf = [round](int i) {
            return std::string(static_cast<std::size_t>((i * 7 + round * 53) % 320),
                               static_cast<char>('a' + (i + round) % 26));
        };
        for (int i = 0; i < keys; ++i) ASSERT_TRUE(cache.store("maintable", manyKey(i), valueOf(i).c_str()));
        for (int i = 0; i < keys; ++i) {
            qn_mutable_string out;
            ASSERT_TRUE(cache.lookup("maintable", manyKey(i), out)) << i;
            ASSERT_EQ(out.str(), valueOf(i)) << "key " << i << " round " << round;
        }
    }
}

}  // namespace
