// The key and value crypt layer: the XOR paths of keys and values, and the device
// path's handling of its key name (a store it can trust, or none at all).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "crypt/crypt_layer.h"
#include "crypt/device_crypt.h"
#include "crypt/xor_cipher.h"
#include "platform/interprocess.h"
#include "support/scenario.h"
#include "test_keystore.h"

namespace vccbs {
namespace {

qn_mutable_string q(const std::string& s) { return qn_mutable_string(s.data(), std::ptrdiff_t(s.size())); }
std::string s(const qn_mutable_string& v) { return std::string(v.data(), v.size()); }

std::string xorText(const std::string& plain) {
    qn_mutable_string out;
    EXPECT_TRUE(KBasicXOR::instance().encrypt(q(plain), out));
    return s(out);
}

// An in-memory store of the key name; it may refuse writes or forget them.
class MemoryNameStore : public DeviceKeyNameStore {
public:
    bool acceptWrites = true;
    bool keepsWrites = true;
    std::string name;
    std::atomic<int> writes{0};

    qn_mutable_string read() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return q(name);
    }
    bool write(const qn_mutable_string& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++writes;
        if (!acceptWrites) return false;
        if (keepsWrites) name = s(value);
        return true;
    }

private:
    std::mutex m_mutex;
};

// The real device crypt, counting its opens and making new keys small (1024
// bits) so that tests about key creation stay quick.
std::atomic<int> g_opens{0};
class CountingCrypt : public KBasicCNGCrypt {
public:
    bool open(const char* name, std::uint32_t) override {
        ++g_opens;
        return KBasicCNGCrypt::open(name, 1024);
    }
};
KDeviceBindCrypt* makeCountingCrypt() { return new CountingCrypt(); }

bool isGuidName(const std::string& n) {
    if (n.size() != 38 || n.front() != '{' || n.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = n[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(CryptLayerKeys, FirstComponentStaysInClear) {
    MemoryNameStore store;
    KBasicCCCrypt layer(&store);
    struct Case {
        std::string key;
        std::string encrypted;
    } cases[] = {
        {"virizuvevor/common/vrt/cryptfilenamekey", "virizuvevor/" + xorText("common/vrt/cryptfilenamekey")},
        {"a/b", "a/" + xorText("b")},
        {"/leading", "/" + xorText("leading")},
        {"a/b/c", "a/" + xorText("b/c")},
        {"a//", "a/" + xorText("/")},
    };
    for (const Case& c : cases) {
        for (std::uint32_t mode : {0u, 1u, 7u}) {
            qn_mutable_string out;
            ASSERT_TRUE(layer.encryptKey(q(c.key), out, mode)) << c.key;
            EXPECT_EQ(s(out), c.encrypted) << c.key;
            qn_mutable_string back;
            ASSERT_TRUE(layer.decryptKey(out, back, mode)) << c.key;
            EXPECT_EQ(s(back), c.key);
        }
    }
    EXPECT_EQ(g_opens.load(), 0);  // keys never touch the device key
}

// A key without '/' is its own head and tail, both ways: "abc" and "abc/abc"
// are stored alike, and the stored form reads back as "abc/abc".
TEST(CryptLayerKeys, KeyWithoutSlashIsHeadAndTail) {
    MemoryNameStore store;
    KBasicCCCrypt layer(&store);
    for (const std::string key : {"abc", "x", "Switch.Name-1"}) {
        SCOPED_TRACE(key);
        const std::string stored = key + "/" + xorText(key);
        qn_mutable_string out("unchanged");
        ASSERT_TRUE(layer.encryptKey(q(key), out, 0));
        EXPECT_EQ(s(out), stored);
        ASSERT_TRUE(layer.encryptKey(q(key + "/" + key), out, 1));
        EXPECT_EQ(s(out), stored);
        qn_mutable_string back;
        ASSERT_TRUE(layer.decryptKey(q(stored), back, 0));
        EXPECT_EQ(s(back), key + "/" + key);
        // decryptKey takes a slash-less input the same way.
        const std::string tail = xorText(key);
        if (tail.find('/') == std::string::npos) {
            ASSERT_TRUE(layer.decryptKey(q(tail), back, 0));
            EXPECT_EQ(s(back), tail + "/" + key);
        }
    }
}

TEST(CryptLayerKeys, KeysWithoutTransformablePartAreRefused) {
    MemoryNameStore store;
    KBasicCCCrypt layer(&store);
    for (const char* key : {"", "trailing/", "/"}) {
        qn_mutable_string out("unchanged");
        EXPECT_FALSE(layer.encryptKey(q(key), out, 0)) << key;
        EXPECT_FALSE(layer.decryptKey(q(key), out, 0)) << key;
        EXPECT_EQ(s(out), "unchanged") << key;
    }
}

TEST(CryptLayerValues, EveryModeButOneIsXor) {
    MemoryNameStore store;
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    for (std::uint32_t mode : {0u, 2u, 3u, 0xFFFFFFFFu}) {
        qn_mutable_string out;
        ASSERT_TRUE(layer.encryptValue(q("value text"), out, mode));
        EXPECT_EQ(s(out), xorText("value text"));
        qn_mutable_string back;
        ASSERT_TRUE(layer.decryptValue(out, back, mode));
        EXPECT_EQ(s(back), "value text");
        out = qn_mutable_string("x");
        EXPECT_FALSE(layer.encryptValue(q(""), out, mode));
        EXPECT_FALSE(layer.decryptValue(q(""), out, mode));
    }
    EXPECT_EQ(g_opens.load(), 0);
    EXPECT_EQ(store.writes.load(), 0);
}

TEST(CryptLayerDevice, StoredNameIsUsed) {
    VCCBS_SKIP_UNDER_WINE("NCryptOpenKey");
    test::sharedKey();
    MemoryNameStore store;
    store.name = test::sharedKeyName();
    KBasicCCCrypt layer(&store);
    qn_mutable_string cipher;
    ASSERT_TRUE(layer.encryptValue(q("device value"), cipher, 1));
    EXPECT_EQ(cipher.size(), 685u);
    qn_mutable_string plain;
    ASSERT_TRUE(test::sharedKey().decrypt(cipher, plain));
    EXPECT_EQ(s(plain), "device value");
    plain = qn_mutable_string();
    EXPECT_TRUE(layer.decryptValue(cipher, plain, 1));
    EXPECT_EQ(s(plain), "device value");
    EXPECT_EQ(store.writes.load(), 0);
}

TEST(CryptLayerDevice, WithoutUsableStoreNoKeyIsMade) {
    struct Case {
        bool acceptWrites;
        bool keepsWrites;
    } cases[] = {{false, false}, {true, false}};
    for (const Case& c : cases) {
        MemoryNameStore store;
        store.acceptWrites = c.acceptWrites;
        store.keepsWrites = c.keepsWrites;
        g_opens = 0;
        KBasicCCCrypt layer(&store, &makeCountingCrypt);
        qn_mutable_string out("unchanged");
        EXPECT_FALSE(layer.encryptValue(q("v"), out, 1));
        EXPECT_EQ(s(out), "unchanged");
        EXPECT_FALSE(layer.decryptValue(q("abc@!"), out, 1));
        EXPECT_EQ(s(out), "");
        EXPECT_TRUE(layer.decryptValue(q("abc@ "), out, 1));  // the invalid marker needs no key
        EXPECT_EQ(s(out), "@Invalid");
        EXPECT_EQ(g_opens.load(), 0);       // no key was opened or created
        EXPECT_GE(store.writes.load(), 1);  // each call tried again
    }
}

TEST(CryptLayerDevice, FirstUseWritesNewNameThenCreatesItsKey) {
    MemoryNameStore store;
    g_opens = 0;
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    qn_mutable_string cipher;
    ASSERT_TRUE(layer.encryptValue(q("first"), cipher, 1));
    EXPECT_TRUE(isGuidName(store.name)) << store.name;
    EXPECT_EQ(store.writes.load(), 1);
    EXPECT_EQ(g_opens.load(), 1);
    KBasicCNGCrypt byName;
    ASSERT_TRUE(byName.open(store.name.c_str(), 1024));
    if (!test::underWine()) {
        qn_mutable_string plain;
        EXPECT_TRUE(byName.decrypt(cipher, plain));
        EXPECT_EQ(s(plain), "first");
    }
    // Open now: no further name or open.
    ASSERT_TRUE(layer.encryptValue(q("second"), cipher, 1));
    EXPECT_EQ(g_opens.load(), 1);
    EXPECT_EQ(store.writes.load(), 1);
    byName.deleteKey();
}

TEST(CryptLayerDevice, ConcurrentFirstUseOpensOnce) {
    VCCBS_SKIP_UNDER_WINE("NCryptOpenKey");
    test::sharedKey();
    MemoryNameStore store;
    store.name = test::sharedKeyName();
    g_opens = 0;
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            qn_mutable_string out;
            if (layer.encryptValue(q("together"), out, 1) && out.size() == 685) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8);
    EXPECT_EQ(g_opens.load(), 1);
}

#if !defined(_WIN32)
TEST(CryptLayerDevice, UnopenableKeyLeadsToNewNameAndKey) {
    MemoryNameStore store;
    store.name = newGuidString().str();
    ASSERT_TRUE(vccbs_test::writeFile(test::keyStoreDir() + "/" + store.name + ".key", "damaged"));
    const std::string old = store.name;
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    qn_mutable_string cipher;
    ASSERT_TRUE(layer.encryptValue(q("renewed"), cipher, 1));
    EXPECT_NE(store.name, old);
    EXPECT_TRUE(isGuidName(store.name));
    qn_mutable_string plain;
    EXPECT_TRUE(layer.decryptValue(cipher, plain, 1));
    EXPECT_EQ(s(plain), "renewed");
}
#endif

TEST(CryptLayerGuid, NewGuidStringsAreLowerCaseAndDistinct) {
    std::vector<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string g = newGuidString().str();
        EXPECT_TRUE(isGuidName(g)) << g;
        EXPECT_EQ(g[15], '4') << g;  // version 4
        for (const auto& other : seen) EXPECT_NE(g, other);
        seen.push_back(g);
    }
}

TEST(CryptLayerUserLock, ExcludesAnotherHolderUntilUnlocked) {
    platform::UserLock first("crypt-test-lock");
    ASSERT_TRUE(first.lock());
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        platform::UserLock second("crypt-test-lock");
        if (second.lock()) acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());  // still held by the first
    first.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

// Key files in the folder of this run's key store.
int keyFileCount() {
    int count = 0;
#if !defined(_WIN32)
    if (DIR* dir = opendir(test::keyStoreDir().c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0) ++count;
        }
        closedir(dir);
    }
#endif
    return count;
}

// No service in this process (no registry, no SDK): crypt mode 1 through the
// library's own name store fails and leaves no key behind.
VCCBS_SCENARIO(deviceModeWithoutService) {
    KBasicCCCrypt layer;
    qn_mutable_string out("unchanged");
    VCCBS_SCENARIO_CHECK(!layer.encryptValue(q("v"), out, 1));
    VCCBS_SCENARIO_CHECK(s(out) == "unchanged");
    VCCBS_SCENARIO_CHECK(!layer.encryptValue(q("v"), out, 1));  // tried again, same answer
    VCCBS_SCENARIO_CHECK(keyFileCount() == 0);
    qn_mutable_string xorOut;
    VCCBS_SCENARIO_CHECK(layer.encryptValue(q("v"), xorOut, 0));
    return 0;
}

TEST(CryptLayerDevice, WithoutServiceCryptModeOneFailsAndMakesNoKey) {
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_CRYPT_TEST_KEYSTORE"] = "{dir}/keys";
    const auto result = vccbs_test::runScenario("deviceModeWithoutService", options);
    ASSERT_TRUE(result.ok()) << result.describe();
}

}  // namespace
}  // namespace vccbs
