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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "crypt/crypt_layer.h"
#include "crypt/device_crypt.h"
#include "crypt/xor_cipher.h"
#include "platform/interprocess.h"
#include "platform/keystore.h"
#include "support/scenario.h"
#include "test_keystore.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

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
    KResult open(const char* name, std::uint32_t) override {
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
            // The service hands on a caller's range, which may lie in out itself.
            qn_mutable_string inPlace = q(c.key);
            ASSERT_TRUE(layer.encryptKey(inPlace.view(), inPlace, mode)) << c.key;
            EXPECT_EQ(s(inPlace), c.encrypted) << c.key;
            ASSERT_TRUE(layer.decryptKey(inPlace.view(), inPlace, mode)) << c.key;
            EXPECT_EQ(s(inPlace), c.key);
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

// A stored tail is decrypted as any stored text is: the list forms and the
// invalid marker too, and a tail too short for one byte gives an empty one.
TEST(CryptLayerKeys, StoredTailsOfEveryForm) {
    MemoryNameStore store;
    KBasicCCCrypt layer(&store);
    const struct {
        std::string stored, clear;
    } cases[] = {
        {"a/" + xorText("plain tail"), "a/plain tail"},
        {"a/@I", "a/@Invalid"},
        {"a/" + xorText("x") + "," + xorText("y") + "@L", "a/x y"},
        {"a/A", "a/"},
    };
    for (const auto& c : cases) {
        qn_mutable_string clear;
        ASSERT_TRUE(layer.decryptKey(q(c.stored), clear, 0)) << c.stored;
        EXPECT_EQ(s(clear), c.clear) << c.stored;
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
        qn_mutable_string inPlace = q("a value longer than the string's own room");
        ASSERT_TRUE(layer.encryptValue(inPlace.view(), inPlace, mode));
        EXPECT_EQ(s(inPlace), xorText("a value longer than the string's own room"));
        ASSERT_TRUE(layer.decryptValue(inPlace.view(), inPlace, mode));
        EXPECT_EQ(s(inPlace), "a value longer than the string's own room");
        out = qn_mutable_string("x");
        EXPECT_FALSE(layer.encryptValue(q(""), out, mode));
        EXPECT_FALSE(layer.decryptValue(q(""), out, mode));
    }
    EXPECT_EQ(g_opens.load(), 0);
    EXPECT_EQ(store.writes.load(), 0);
}

TEST(CryptLayerDevice, StoredNameIsUsed) {
    VCCBS_SKIP_UNDER_WINE("NCryptOpenKey");
    vccbs_test::sharedKey();
    MemoryNameStore store;
    store.name = vccbs_test::sharedKeyName();
    KBasicCCCrypt layer(&store);
    qn_mutable_string cipher;
    ASSERT_TRUE(layer.encryptValue(q("device value"), cipher, 1));
    EXPECT_EQ(cipher.size(), 685u);
    qn_mutable_string plain;
    ASSERT_TRUE(vccbs_test::sharedKey().decrypt(cipher, plain));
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
        const KResult encrypted = layer.encryptValue(q("v"), out, 1);
        EXPECT_FALSE(encrypted);
        EXPECT_EQ(encrypted.code(), KResult::kNotFound);
        EXPECT_STREQ(encrypted.context(), "device key: no store keeps its name");
        EXPECT_EQ(s(out), "unchanged");
        const KResult decrypted = layer.decryptValue(q("abc@!"), out, 1);
        EXPECT_FALSE(decrypted);
        EXPECT_EQ(decrypted.code(), KResult::kNotFound);  // the unopened crypt has no key
        EXPECT_STREQ(decrypted.context(), "device crypt: no open key");
        EXPECT_EQ(s(out), "");
        EXPECT_TRUE(layer.decryptValue(q("abc@ "), out, 1));  // the invalid marker needs no key
        EXPECT_EQ(s(out), "@Invalid");
        EXPECT_EQ(g_opens.load(), 0);       // no key was opened or created
        EXPECT_GE(store.writes.load(), 1);  // each call tried again
    }
}

// A new name is a random (version 4) GUID in its registry form: the version
// digit and the variant's first digit sit where the GUID's numbers, written most
// significant digit first, put them.
TEST(CryptLayerDevice, NewNamesAreRandomGuids) {
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        const std::string n = newGuidString().str();
        ASSERT_TRUE(isGuidName(n)) << n;
        EXPECT_EQ(n[15], '4') << n;
        EXPECT_NE(std::string("89ab").find(n[20]), std::string::npos) << n;
        for (const std::string& earlier : names) EXPECT_NE(n, earlier);
        names.push_back(n);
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
    if (!vccbs_test::underWine()) {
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
    vccbs_test::sharedKey();
    MemoryNameStore store;
    store.name = vccbs_test::sharedKeyName();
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
    ASSERT_TRUE(vccbs_test::writePrivateFile(vccbs_test::keyFilePath(store.name), "damaged"));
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

// Takes every free file descriptor but `spare` of them, until destroyed.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(int spare) {
        m_fds.reserve(1024);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_fds.push_back(fd);
        for (int i = 0; i < spare && !m_fds.empty(); ++i) {
            close(m_fds.back());
            m_fds.pop_back();
        }
    }
    ~DescriptorSqueeze() {
        for (int fd : m_fds) close(fd);
    }

private:
    std::vector<int> m_fds;
};

// With 0, 1, 2, ... descriptors to spare, each open the device key needs (lock
// file, folder, key file, random source) fails with EMFILE in turn, until the key
// opens. A failing call must not take the key for a damaged one: it writes no new
// name (args: the stored name).
VCCBS_SCENARIO(deviceKeyUnderDescriptorLimit) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    rlimit limit;
    VCCBS_SCENARIO_CHECK(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max < 256 ? limit.rlim_max : 256;
    VCCBS_SCENARIO_CHECK(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    MemoryNameStore store;
    store.name = args[0];
    {
        // The sanitizers' type checks need descriptors of their own the first time
        // they meet a type: one call without a limit meets them all.
        KBasicCCCrypt layer(&store, &makeCountingCrypt);
        qn_mutable_string out;
        VCCBS_SCENARIO_CHECK(layer.encryptValue(q("without a limit"), out, 1));
    }
    int failures = 0;
    bool opened = false;
    for (int spare = 0; spare <= 16 && !opened; ++spare) {
        KBasicCCCrypt layer(&store, &makeCountingCrypt);
        DescriptorSqueeze squeeze(spare);
        qn_mutable_string out("unchanged");
        const KResult r = layer.encryptValue(q("under a limit"), out, 1);
        opened = r.ok();
        if (!opened) {
            ++failures;
            VCCBS_SCENARIO_CHECK(s(out) == "unchanged");
            // The lock file, or the key store's refusal to take the key for a
            // missing one: never "no key of that name".
            const std::string context = r.context();
            VCCBS_SCENARIO_CHECK(r.code() != platform::keystore::kBadKeyset);
            // Out of descriptors: the lock's folder or file cannot be opened
            // (ERROR_OPEN_FAILED), or the key store's open fails.
            VCCBS_SCENARIO_CHECK(((context == "user lock: key-store folder" || context == "user lock: lock file") &&
                                  r.code() == 110) ||
                                 context == "keystore::openKey" || context == "keystore::openProvider");
        }
        VCCBS_SCENARIO_CHECK(store.writes.load() == 0);
        VCCBS_SCENARIO_CHECK(store.name == args[0]);
    }
    VCCBS_SCENARIO_CHECK(opened);
    VCCBS_SCENARIO_CHECK(failures >= 2);  // at least the lock file and the key file
    return 0;
}

// A later process decrypts with the stored name (args: the name, the ciphertext).
VCCBS_SCENARIO(decryptsWithStoredName) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 2);
    MemoryNameStore store;
    store.name = args[0];
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    qn_mutable_string plain;
    VCCBS_SCENARIO_CHECK(layer.decryptValue(q(args[1]), plain, 1));
    VCCBS_SCENARIO_CHECK(s(plain) == "earlier");
    VCCBS_SCENARIO_CHECK(store.writes.load() == 0);
    return 0;
}

TEST(CryptLayerDevice, KeyThatCannotBeOpenedNowKeepsItsName) {
    MemoryNameStore store;
    store.name = newGuidString().str();
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    qn_mutable_string cipher;
    ASSERT_TRUE(layer.encryptValue(q("earlier"), cipher, 1));
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_KEYSTORE"] = vccbs_test::keyStoreDir();
    options.args = {store.name};
    const auto limited = vccbs_test::runScenario("deviceKeyUnderDescriptorLimit", options);
    ASSERT_TRUE(limited.ok()) << limited.describe();
    EXPECT_NE(limited.err.find("Too many open files"), std::string::npos) << limited.err;
    options.args = {store.name, s(cipher)};
    const auto later = vccbs_test::runScenario("decryptsWithStoredName", options);
    EXPECT_TRUE(later.ok()) << later.describe();
}

// Runs as the other user (args: the stored name): its key folder is its own but
// left open to all, and the other user has put a key there under its key's name.
VCCBS_SCENARIO(victimMeetsPlantedKey) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    VCCBS_SCENARIO_CHECK(geteuid() == vccbs_test::kOtherUid);
    MemoryNameStore store;
    store.name = args[0];
    KBasicCCCrypt layer(&store, &makeCountingCrypt);
    qn_mutable_string out("unchanged");
    const KResult r = layer.encryptValue(q("victim's secret"), out, 1);
    VCCBS_SCENARIO_CHECK(!r);
    // Refused by the key store, not taken for a missing key.
    VCCBS_SCENARIO_CHECK(r.code() == platform::keystore::kFailure);
    VCCBS_SCENARIO_CHECK(std::string(r.context()) == "keystore::openKey");
    VCCBS_SCENARIO_CHECK(s(out) == "unchanged");
    VCCBS_SCENARIO_CHECK(store.writes.load() == 0);  // a refused key is not "no key"
    return 0;
}

// Re-runs a scenario as the other user (args: its name and arguments).
VCCBS_SCENARIO(asOtherUser) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(!args.empty());
    return vccbs_test::runAsOtherUser(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}

// The tests run as root, whom file modes do not stop: the victim runs under an
// unprivileged account, and this process is the other user who planted a key it
// can read (before, the victim encrypted with that key and the planter decrypted).
TEST(CryptLayerOtherUsers, KeyPlantedInAnOpenFolderIsRefused) {
    vccbs_test::sharedKey();
    vccbs_test::TempDir dir("vccbs-victim");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string keys = dir.path() + "/keys";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    ASSERT_EQ(chmod(keys.c_str(), 0777), 0);
    ASSERT_EQ(chown(keys.c_str(), vccbs_test::kOtherUid, vccbs_test::kOtherUid), 0);
    const std::string name = newGuidString().str();
    const std::string planted = keys + "/" + name + ".key";
    ASSERT_TRUE(
        vccbs_test::writeFile(planted, vccbs_test::readFile(vccbs_test::keyFilePath(vccbs_test::sharedKeyName()))));
    ASSERT_EQ(chmod(planted.c_str(), 0644), 0);

    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_KEYSTORE"] = keys;
    options.args = {"victimMeetsPlantedKey", name};
    const auto result = vccbs_test::runScenario("asOtherUser", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_NE(
        result.err.find("the folder " + keys + " was open to other users (mode 0777): narrowed to 0700"),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(planted + " belongs to another user: refused"), std::string::npos)
        << result.err;
    struct stat st;
    ASSERT_EQ(stat(keys.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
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

constexpr std::uint32_t kLongWait = 60000;

// Another object waits like another process would. Under Wine, with one account,
// only the exclusion and the bound can be tried: that another account can neither
// take nor refuse the lock (it lives in the user's own folder) needs a second one.
TEST(CryptLayerUserLock, ExcludesAnotherHolderUntilUnlocked) {
    platform::UserLock first("crypt-test-lock");
    ASSERT_TRUE(first.lock(kLongWait));
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        platform::UserLock second("crypt-test-lock");
        if (second.lock(kLongWait)) acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());  // still held by the first
    first.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(CryptLayerUserLock, WaitEndsAtItsBound) {
    platform::UserLock first("crypt-test-bound");
    ASSERT_TRUE(first.lock(kLongWait));
    platform::UserLock second("crypt-test-bound");
    const auto start = std::chrono::steady_clock::now();
    const KResult timedOut = second.lock(300);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(timedOut.code(), KResult::kWaitTimeout);
    EXPECT_STREQ(timedOut.context(), "user lock: held by another past the wait");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(30));
    first.unlock();
    EXPECT_TRUE(second.lock(300));
}

#if !defined(_WIN32)
// A lock file that is not a regular file (a FIFO here) is refused by the key
// store's rules: the lock answers so at once instead of waiting.
TEST(CryptLayerUserLock, ALockFileTheKeyStoreRefusesIsNotWaitedFor) {
    const std::string folder = platform::keystore::keyStoreFolder(true);
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/crypt-test-refused.lock";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    platform::UserLock lock("crypt-test-refused");
    const KResult r = lock.lock(kLongWait);
    unlink(path.c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code(), 5u);  // ERROR_ACCESS_DENIED
    EXPECT_STREQ(r.context(), "user lock: lock file");
}
#endif

// A crypt-mode-1 call that does not get the device-key lock in time fails and
// writes nothing (no key name, no key); once the lock is free, the next call works.
TEST(CryptLayerDevice, LockNotHadInTimeFailsTheCallAndWritesNothing) {
    platform::UserLock holder(kDeviceKeyLockName);
    ASSERT_TRUE(holder.lock(kLongWait));
    MemoryNameStore store;
    g_opens = 0;
    KBasicCCCrypt layer(&store, &makeCountingCrypt, 200);
    const auto start = std::chrono::steady_clock::now();
    qn_mutable_string out("unchanged");
    const KResult r = layer.encryptValue(q("waits"), out, 1);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code(), KResult::kWaitTimeout);
    EXPECT_STREQ(r.context(), "user lock: held by another past the wait");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(s(out), "unchanged");
    EXPECT_EQ(store.writes.load(), 0);
    EXPECT_EQ(g_opens.load(), 0);

    holder.unlock();
    ASSERT_TRUE(layer.encryptValue(q("waits"), out, 1));
    EXPECT_EQ(store.writes.load(), 1);
    KBasicCNGCrypt byName;
    ASSERT_TRUE(byName.open(store.name.c_str(), 1024));
    byName.deleteKey();
}

// Key files in the folder of this run's key store.
int keyFileCount() {
    int count = 0;
#if !defined(_WIN32)
    if (DIR* dir = opendir(vccbs_test::keyStoreDir().c_str())) {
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
    const KResult r = layer.encryptValue(q("v"), out, 1);
    VCCBS_SCENARIO_CHECK(!r);
    VCCBS_SCENARIO_CHECK(r.code() == KResult::kNotFound);
    VCCBS_SCENARIO_CHECK(std::string(r.context()) == "device key: no store keeps its name");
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
}  // namespace vccbs_test
