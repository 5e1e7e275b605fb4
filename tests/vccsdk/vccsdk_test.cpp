// The reference SDK module driven directly through its handler, as the library
// drives it: the real module file, loaded by path, on a real database file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "module_loader.h"
#include "support/scenario.h"

namespace {

using vccsdk_test::SdkModule;

// Its extension also names the copies that loadCopy makes, so the path must contain a dot: strrchr
// gives null without one.
const char* const kModulePath = VCCSDK_MODULE_PATH;

// The module under test; a second copy of the file is a second, independent
// instance in this process (its own handler, its own connections).
SdkModule& primaryModule() {
    // Loaded on the first call and shared by every test in the process. Tests therefore part ways
    // by destroying their handler and creating a new one, not by reloading the module.
    static SdkModule m = vccsdk_test::loadSdkModule(kModulePath);
    return m;
}

std::string readFileOrEmpty(const std::string& path) { return vccbs_test::readFile(path); }

// Copies the module file to `path` and loads that copy.
SdkModule loadCopy(const std::string& path) {
    // Empty bytes or a failed write give a default SdkModule, so callers check ok() before they
    // create a handler.
    const std::string bytes = readFileOrEmpty(kModulePath);
    if (bytes.empty() || !vccbs_test::writeFile(path, bytes)) return SdkModule();
    // The system loader returns the library already in memory when the same file is loaded again,
    // so a second instance needs a file of its own.
    return vccsdk_test::loadSdkModule(path);
}

// A handler's answer to a read: whether there was a value, and the value.
struct ReadResult {
    // Tells a missing entry from one that holds an empty value; both leave `value` empty.
    bool found;
    std::string value;
};

// Judges by the buffer alone and ignores what read() returns. A handler that left the buffer
// untouched on a miss would leave the bogus pointer in place, and the code below would follow it
// instead of reporting "not found".
ReadResult readValue(ICCHandler* h, const char* table, const char* key) {
    CCBuffer buffer{reinterpret_cast<char*>(1), 7};  // the handler must reset it
    h->read(table, key, &buffer, 0);
    if (!buffer.data) return {false, std::string()};
    // A negative length means the text ends at its NUL; otherwise the length counts the bytes and
    // no terminator is relied on.
    std::string v = buffer.length < 0 ? std::string(buffer.data)
                                      : std::string(buffer.data, static_cast<std::size_t>(buffer.length));
    // The caller owns the returned memory and releases it with free(), after the value has been
    // copied out.
    std::free(buffer.data);
    return {true, v};
}

// Returns the keys in the order the handler lists them, which the tests compare as is. A refused
// listing gives the single entry "<failed>", so it cannot pass for an empty table.
std::vector<std::string> keysOf(ICCHandler* h, const char* table) {
    vccbs::VCCBasicMultiKeyList list;
    std::vector<std::string> out;
    if (!h->tableKeys(table, list.getKeyList(), 0)) return {"<failed>"};
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list.at(i).str());
    return out;
}

// Gives each test a fresh database file and a newly created handler of the shared module.
class VccsdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(primaryModule().ok()) << "cannot load " << kModulePath;
        m_db = m_dir.file("store.db");
        // Set before the handler is created and initialised, so that it opens this test's file.
        vccsdk_test::setEnv("VCCSDK_STORE", m_db);
        m_handler = primaryModule().create();
        ASSERT_NE(m_handler, nullptr);
        ASSERT_TRUE(m_handler->init(nullptr));
        // init() alone proves little: it also returns true for a store that cannot be opened, and
        // only isUsable() tells the two apart.
        ASSERT_TRUE(m_handler->isUsable());
    }
    // Runs even when SetUp stopped early, hence the null check. The handler goes before m_dir is
    // destroyed, since it works on a file in that folder.
    void TearDown() override {
        if (m_handler) primaryModule().destroy();
        vccsdk_test::setEnv("VCCSDK_STORE", "");
    }

    vccbs_test::TempDir m_dir{"vccsdk-test"};
    std::string m_db;
    // Belongs to the module and ends through its destroy(), not through delete. A test that
    // destroys it must store the new one here, or TearDown works with a stale pointer.
    ICCHandler* m_handler = nullptr;
};

TEST_F(VccsdkTest, WritesReadsAndRemovesPerTable) {
    ICCHandler* h = m_handler;
    // Names that would change the SQL if they were ever pasted into it.
    const char* const tables[] = {"maintable", "knc_x", "", "a'b\"; DROP TABLE entries; --", "\xe4\xb8\xad"};
    // All tables are filled before any is read back. They share the same keys but k/1 holds the
    // table's own name, so an entry that landed in another table would show up as a wrong value in
    // the second loop.
    for (const char* t : tables) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(readValue(h, t, "k/1").found);
        EXPECT_TRUE(h->write(t, "k/1", t, false, 0));
        EXPECT_TRUE(h->write(t, "k/'2", "v2", true, 0));
        EXPECT_TRUE(h->write(t, "k/empty", "", false, 0));
    }
    for (const char* t : tables) {
        SCOPED_TRACE(t);
        ReadResult r = readValue(h, t, "k/1");
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.value, t);  // every table holds its own entry
        EXPECT_EQ(readValue(h, t, "k/'2").value, "v2");
        r = readValue(h, t, "k/empty");
        EXPECT_TRUE(r.found);  // an empty value is a value
        EXPECT_EQ(r.value, "");
        // Keys come in byte order: after "k/" the quote (0x27) sorts before "1" (0x31), and that
        // before "e" (0x65).
        EXPECT_EQ(keysOf(h, t), (std::vector<std::string>{"k/'2", "k/1", "k/empty"}));
    }
    EXPECT_TRUE(h->write("maintable", "k/1", "replaced", false, 0));
    EXPECT_EQ(readValue(h, "maintable", "k/1").value, "replaced");

    EXPECT_TRUE(h->remove("maintable", "k/1", false, 0));
    EXPECT_FALSE(readValue(h, "maintable", "k/1").found);
    EXPECT_TRUE(h->remove("maintable", "k/1", true, 0));  // absent afterwards either way
    // The removals above named the same key in another table and must not reach this one.
    EXPECT_EQ(readValue(h, "knc_x", "k/1").value, "knc_x");

    EXPECT_TRUE(h->dropTable("knc_x", 0));
    // A dropped table lists as empty, not as a failure, which would read "<failed>".
    EXPECT_EQ(keysOf(h, "knc_x"), std::vector<std::string>{});
    EXPECT_EQ(keysOf(h, "maintable"), (std::vector<std::string>{"k/'2", "k/empty"}));
    EXPECT_EQ(readValue(h, "", "k/1").value, "");
}

// Each call passes exactly one null among otherwise valid arguments, so a refusal can only be due
// to that argument.
TEST_F(VccsdkTest, NullArgumentsAreRefused) {
    ICCHandler* h = m_handler;
    CCBuffer buffer{nullptr, 0};
    EXPECT_FALSE(h->read(nullptr, "k/1", &buffer, 0));
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_FALSE(h->read("t", "k/1", nullptr, 0));
    EXPECT_FALSE(h->write("t", nullptr, "v", false, 0));
    EXPECT_FALSE(h->write("t", "k/1", nullptr, false, 0));
    EXPECT_FALSE(h->remove(nullptr, "k/1", false, 0));
    EXPECT_FALSE(h->dropTable(nullptr, 0));
    EXPECT_FALSE(h->tableKeys("t", nullptr, 0));
    EXPECT_FALSE(h->batchWrite("t", nullptr, false, 0));
}

TEST_F(VccsdkTest, RawBatchesStoreAsGivenInOneCall) {
    ICCHandler* h = m_handler;
    vccbs::VCCBasicMultiConfigs configs;
    configs.append("plain", "1");  // stored as given: no "/" needed
    configs.append("a/b", "two words");
    configs.append("a/empty", "");
    ASSERT_TRUE(h->batchWrite("knc_batch", configs.getConfigs(), false, 0));
    EXPECT_EQ(readValue(h, "knc_batch", "plain").value, "1");
    EXPECT_EQ(readValue(h, "knc_batch", "a/b").value, "two words");
    EXPECT_TRUE(readValue(h, "knc_batch", "a/empty").found);

    vccbs::VCCBasicMultiKeyList wanted;
    wanted.append("a/b");
    // A key without an entry adds nothing to the result and does not fail the read.
    wanted.append("absent/key");
    wanted.append("plain");
    vccbs::VCCBasicMultiConfigs got;
    got.append("plain", "kept");  // the first value of a key stays
    ASSERT_TRUE(h->batchRead("knc_batch", wanted.getKeyList(), got.getConfigs(), true, 0));
    // "plain" was there before the call and "a/b" was read; "absent/key" is left out.
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got.getValue("a/b").str(), "two words");
    EXPECT_EQ(got.getValue("plain").str(), "kept");

    vccbs::VCCBasicMultiKeyList gone;
    gone.append("plain");
    gone.append("absent/key");
    // Succeeds although one of the two keys does not exist, just as a single removal of an absent
    // key does.
    ASSERT_TRUE(h->batchRemove("knc_batch", gone.getKeyList(), false, 0));
    EXPECT_EQ(keysOf(h, "knc_batch"), (std::vector<std::string>{"a/b", "a/empty"}));
}

// With the flag set the module stores entries in the form single writes give
// them: key through the service's slot 17, value through slot 19 in crypt mode 0.
TEST_F(VccsdkTest, FlaggedBatchesStoreTheSingleWriteForm) {
    vccbs::IBasicService* s = vccbs::basicService();
    ASSERT_NE(s, nullptr);
    // Computes the stored form the test expects. Comparing it with what the module stored works
    // only because the same text encrypts to the same result each time.
    auto encrypted = [&](bool key, const std::string& text) {
        vccbs::string out;
        const bool ok = key ? s->encryptKey(text.data(), text.size(), out, 0)
                            : s->encryptValue(text.data(), text.size(), out, 0);
        return ok ? out.str() : std::string("<failed>");
    };
    // Checked first, because "<failed>" on the expected side would make the comparisons below
    // meaningless.
    ASSERT_NE(encrypted(true, "grp/one"), "<failed>") << "the service cannot encrypt keys";

    ICCHandler* h = m_handler;
    vccbs::VCCBasicMultiConfigs configs;
    configs.append("grp/one", "first value");
    configs.append("grp/sub/two", "2");
    configs.append("grp/empty", "");
    ASSERT_TRUE(h->batchWrite("maintable", configs.getConfigs(), true, 0));

    const std::vector<std::string> stored = keysOf(h, "maintable");
    EXPECT_EQ(stored.size(), 3u);
    for (const char* k : {"grp/one", "grp/sub/two", "grp/empty"}) {
        SCOPED_TRACE(k);
        const std::string ek = encrypted(true, k);
        EXPECT_NE(ek, k);
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test.
        EXPECT_EQ(ek.rfind("grp/", 0), 0u);  // the first component stays readable
        const ReadResult r = readValue(h, "maintable", ek.c_str());
        ASSERT_TRUE(r.found);
        const std::string plain = configs.getValue(k).str();
        // An empty value is stored empty, without going through the encryption.
        EXPECT_EQ(r.value, plain.empty() ? std::string() : encrypted(false, plain));
    }

    // A key that cannot be encrypted fails the whole batch: nothing is stored.
    for (const char* bad : {"tail/", "/"}) {
        SCOPED_TRACE(bad);
        vccbs::VCCBasicMultiConfigs mixed;
        // The good entry comes first, so a batch that stored entries one by one before meeting the
        // bad key would leave this one behind.
        mixed.append("grp/new", "x");
        mixed.append(bad, "y");
        EXPECT_FALSE(h->batchWrite("knc_bad", mixed.getConfigs(), true, 0));
        EXPECT_EQ(keysOf(h, "knc_bad"), std::vector<std::string>{});
    }

    vccbs::VCCBasicMultiKeyList gone;
    gone.append("grp/one");
    // The flag makes the module encrypt the given key before looking for it: the plain "grp/one"
    // is passed, and the entry under its encrypted form disappears.
    ASSERT_TRUE(h->batchRemove("maintable", gone.getKeyList(), true, 0));
    EXPECT_FALSE(readValue(h, "maintable", encrypted(true, "grp/one").c_str()).found);
    EXPECT_EQ(keysOf(h, "maintable").size(), 2u);
}

// A verifier with a fixed verdict that counts how often it is asked.
class FixedVerify : public ICCFactoryConfigVerify {
public:
    explicit FixedVerify(bool answer) : m_answer(answer) {}
    bool verify() override {
        ++calls;
        return m_answer;
    }
    std::atomic<int> calls{0};

private:
    bool m_answer;
};

TEST_F(VccsdkTest, FactoryReadsFollowTheVerifier) {
    ICCHandler* h = m_handler;
    ASSERT_TRUE(h->write("factory_1.2", "Support/x", "on", false, 0));
    auto readFactory = [&](std::int32_t& state) {
        CCBuffer b{nullptr, 0};
        h->readFactory("factory_1.2", "Support/x", &b, &state, 0);
        std::string v = b.data ? std::string(b.data, static_cast<std::size_t>(b.length)) : "<none>";
        // Needs no check for a miss, since free() does nothing with a null pointer.
        std::free(b.data);
        return v;
    };

    // Without a verifier: an ordinary read, the state untouched.
    EXPECT_FALSE(h->hasFactoryConfigVerify());
    std::int32_t state = 0;
    EXPECT_EQ(readFactory(state), "on");
    EXPECT_EQ(state, 0);

    struct Case {
        bool current;
        const char* expected;
        std::int32_t state;
    };
    // An accepted read gives the value and state 1, a rejected one no value and state 2. `state`
    // keeps the result of the round before, so the third case shows that 1 is really written again
    // after the 2.
    for (const Case& c : {Case{true, "on", 1}, Case{false, "<none>", 2}, Case{true, "on", 1}}) {
        SCOPED_TRACE(c.current);
        FixedVerify verify(c.current);
        h->setFactoryConfigVerify(&verify);
        EXPECT_TRUE(h->hasFactoryConfigVerify());
        EXPECT_EQ(readFactory(state), c.expected);
        EXPECT_EQ(state, c.state);
        // The verifier is new in each round, so the count covers this one read.
        EXPECT_EQ(verify.calls.load(), 1);
        // The handler holds a pointer to `verify`, which goes out of scope at the end of the
        // round, so it must be detached first.
        h->setFactoryConfigVerify(nullptr);
    }
}

TEST_F(VccsdkTest, ASecondInstanceSeesEveryCommitAtOnce) {
    SdkModule other = loadCopy(m_dir.file("copy/vccsdk_copy" + std::string(std::strrchr(kModulePath, '.'))));
    ASSERT_TRUE(other.ok());
    ICCHandler* second = other.create();
    ASSERT_NE(second, nullptr);
    // Different handlers confirm that the copy was loaded as an instance of its own, not as the
    // module already in memory.
    ASSERT_NE(second, m_handler);
    // Opens the same file as m_handler, because VCCSDK_STORE still holds the path from SetUp.
    ASSERT_TRUE(second->init(nullptr));
    ASSERT_TRUE(second->isUsable());

    // An ordinary write must be visible to the other instance as soon as it returns, just like a
    // durable one; the flag decides about syncing, not about visibility.
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        const std::string v = flush ? "durable" : "fast";
        ASSERT_TRUE(m_handler->write("maintable", "p/q", v.c_str(), flush, 0));
        EXPECT_EQ(readValue(second, "maintable", "p/q").value, v);
    }
    // The opposite direction: the second instance changes the store and the first one sees it.
    ASSERT_TRUE(second->remove("maintable", "p/q", false, 0));
    EXPECT_FALSE(readValue(m_handler, "maintable", "p/q").found);
    other.destroy();
}

TEST_F(VccsdkTest, HandlerComesBackAfterDelete) {
    ASSERT_TRUE(m_handler->write("maintable", "x/y", "1", false, 0));
    primaryModule().destroy();
    // Kept in the fixture's member so that TearDown ends the handler that is now alive.
    m_handler = primaryModule().create();
    ASSERT_NE(m_handler, nullptr);
    EXPECT_EQ(primaryModule().create(), m_handler);  // one handler per module
    // The new handler has to be initialised again; the entry it then finds came from the file, not
    // from the old handler's memory.
    ASSERT_TRUE(m_handler->init(nullptr));
    EXPECT_EQ(readValue(m_handler, "maintable", "x/y").value, "1");
}

// Threads of one handler and of a second instance on the same file at once.
TEST_F(VccsdkTest, ConcurrentCallersLoseNothing) {
    SdkModule other =
        loadCopy(m_dir.file("copy/vccsdk_threads" + std::string(std::strrchr(kModulePath, '.'))));
    ASSERT_TRUE(other.ok());
    ICCHandler* second = other.create();
    ASSERT_TRUE(second && second->init(nullptr) && second->isUsable());

    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads use the second instance and even ones the first. With three tables,
            // table 0 gets threads 0, 3 and 6, so both instances write to the same tables.
            ICCHandler* h = t % 2 ? second : m_handler;
            const std::string table = "knc_t" + std::to_string(t % 3);
            for (int i = 0; i < kRounds; ++i) {
                // The key carries the thread number, so no other thread touches this entry and the
                // read after the write must return exactly this value.
                const std::string key = "k" + std::to_string(t) + "/" + std::to_string(i);
                const std::string value = "v" + std::to_string(i);
                if (!h->write(table.c_str(), key.c_str(), value.c_str(), i % 10 == 0, 0)) ++failures;
                if (readValue(h, table.c_str(), key.c_str()).value != value) ++failures;
                if (i % 3 == 0 && !h->remove(table.c_str(), key.c_str(), false, 0)) ++failures;
                if (i % 7 == 0) {
                    vccbs::VCCBasicMultiConfigs batch;
                    // The "b" prefix keeps batch entries apart from the "k" keys, so the removals
                    // above never hit them.
                    batch.append(("b" + std::to_string(t) + "/" + std::to_string(i)).c_str(), "b");
                    if (!h->batchWrite(table.c_str(), batch.getConfigs(), false, 0)) ++failures;
                    vccbs::VCCBasicMultiKeyList keys;
                    if (!h->tableKeys(table.c_str(), keys.getKeyList(), 0)) ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    std::size_t expected = 0;
    // What one thread leaves behind: of 60 rounds, the 20 divisible by 3 remove their key, leaving
    // 40, and rounds 0, 7, ... 56 add 9 batch entries. That is 49 per thread and 392 for all 8.
    for (int i = 0; i < kRounds; ++i) expected += (i % 3 != 0) + (i % 7 == 0);
    std::size_t total = 0;
    // Counted through the first handler alone, so the entries written by the second instance must
    // be visible to it.
    for (int t = 0; t < 3; ++t) total += keysOf(m_handler, ("knc_t" + std::to_string(t)).c_str()).size();
    EXPECT_EQ(total, expected * kThreads);
    other.destroy();
}

// A store that cannot be a database makes the handler unusable, not a crash.
TEST(VccsdkStoreFailure, UnopenableStoreMakesTheHandlerUnusable) {
    ASSERT_TRUE(primaryModule().ok());
    vccbs_test::TempDir dir("vccsdk-bad");
    const std::string notADatabase = dir.file("garbage.db");
    // Filled with text, so it lacks the header by which SQLite recognises a database file.
    ASSERT_TRUE(vccbs_test::writeFile(notADatabase, std::string(4096, 'x')));
    // A plain file in the place where the store's path needs a folder, so that folder cannot be
    // made.
    const std::string blocker = dir.file("plainfile");
    ASSERT_TRUE(vccbs_test::writeFile(blocker, "x"));
    for (const std::string& path : {notADatabase, vccbs_test::joinPath(blocker, "sub/store.db")}) {
        SCOPED_TRACE(path);
        vccsdk_test::setEnv("VCCSDK_STORE", path);
        ICCHandler* h = primaryModule().create();
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->init(nullptr));
        EXPECT_FALSE(h->isUsable());
        EXPECT_FALSE(h->write("maintable", "a/b", "v", true, 0));
        EXPECT_FALSE(readValue(h, "maintable", "a/b").found);
        EXPECT_EQ(keysOf(h, "maintable"), std::vector<std::string>{"<failed>"});
        // Without this the next create() would return the same handler, still tied to the path of
        // this round.
        primaryModule().destroy();
    }
    // The failed opening and the refused write must leave the foreign file's bytes as they were.
    EXPECT_EQ(vccbs_test::readFile(notADatabase), std::string(4096, 'x'));
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

// etcd settings that are refused make the handler unusable, and nothing is made:
// no store folder, no mirror. On Windows the PEM settings are refused too: the
// members' certificates are checked against the Windows certificate store.
TEST(VccsdkEtcdSettings, RefusedSettingsMakeTheHandlerUnusableAndCreateNothing) {
    ASSERT_TRUE(primaryModule().ok());
    vccbs_test::TempDir dir("vccsdk-etcd-refused");
    const std::string folder = dir.file("store");
    // The trailing "/" names a folder that does not exist yet, so its absence later shows that
    // nothing was made.
    vccsdk_test::setEnv("VCCSDK_STORE", folder + "/");
    const std::string pem = dir.file("ca.pem");
    ASSERT_TRUE(vccbs_test::writeFile(pem, "not used"));
    struct Case {
        std::string endpoints, caCert;
    };
    // In turn: an endpoint without a scheme, one with a path, and one with a user name and
    // password.
    std::vector<Case> refused = {
        {"127.0.0.1:2379", ""}, {"http://h:1/path", ""}, {"https://user:pw@h:1", ""}};
#if defined(_WIN32)
    // The endpoint is well formed and the certificate file exists, so the refusal comes from the
    // certificate setting itself.
    refused.push_back(Case{"https://127.0.0.1:9", pem});
#endif
    for (const Case& c : refused) {
        SCOPED_TRACE(c.endpoints);
        vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", c.endpoints);
        vccsdk_test::setEnv("VCCSDK_ETCD_CACERT", c.caCert);
        ICCHandler* h = primaryModule().create();
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->init(nullptr));
        EXPECT_FALSE(h->isUsable());
        EXPECT_FALSE(h->write("maintable", "a/b", "v", false, 0));
        EXPECT_FALSE(readValue(h, "maintable", "a/b").found);
        primaryModule().destroy();
        // Looked at after the handler is gone, so anything made while it shut down would count
        // too.
        EXPECT_FALSE(vccbs_test::fileExists(folder)) << folder;
    }
    // The environment belongs to the whole process, so later tests would otherwise start with
    // these refused settings.
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_CACERT", "");
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

// The store's folder is made when missing, and a folder in VCCSDK_STORE holds
// store.db: an existing one, or one named with a trailing "/" (made by the first
// write, which succeeds).
TEST(VccsdkStoreLocation, FolderIsMadeAndNamedFolderHoldsTheFile) {
    ASSERT_TRUE(primaryModule().ok());
    vccbs_test::TempDir dir("vccsdk-loc");
    struct Case {
        std::string env;
        std::string file;
    };
    const std::string folder = dir.file("existing");
    // Puts a file in the folder so that it already exists when the handler meets it.
    ASSERT_TRUE(vccbs_test::writeFile(vccbs_test::joinPath(folder, "marker"), "x"));
    // A full file path whose folders are missing, an existing folder named without a slash, and a
    // missing folder that only its trailing "/" marks as one.
    for (const Case& c : {Case{dir.file("new/deeper/s.db"), dir.file("new/deeper/s.db")},
                          Case{folder, vccbs_test::joinPath(folder, "store.db")},
                          Case{dir.file("fresh/sub") + "/", dir.file("fresh/sub/store.db")}}) {
        SCOPED_TRACE(c.env);
        vccsdk_test::setEnv("VCCSDK_STORE", c.env);
        ICCHandler* h = primaryModule().create();
        ASSERT_TRUE(h->init(nullptr));
        EXPECT_TRUE(h->isUsable());
        EXPECT_TRUE(h->write("maintable", "a/b", "v", true, 0));
        primaryModule().destroy();
        EXPECT_TRUE(vccbs_test::fileExists(c.file));
    }
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

// Two processes of one user on one file: each sees what the other committed.
VCCBS_SCENARIO(vccsdkWriter) {
    // Takes a key prefix and the number of entries to write. The store comes from the environment
    // that the parent process sets.
    const std::vector<std::string>& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 2);
    SdkModule& m = primaryModule();
    VCCBS_SCENARIO_CHECK(m.ok());
    ICCHandler* h = m.create();
    VCCBS_SCENARIO_CHECK(h && h->init(nullptr) && h->isUsable());
    const std::string prefix = args[0];
    const int count = std::atoi(args[1].c_str());
    for (int i = 0; i < count; ++i) {
        const std::string key = prefix + "/" + std::to_string(i);
        VCCBS_SCENARIO_CHECK(h->write("maintable", key.c_str(), prefix.c_str(), i % 5 == 0, 0));
    }
    // The parent wrote this marker before starting the child, so it must be visible here.
    CCBuffer b{nullptr, 0};
    h->read("maintable", "parent/marker", &b, 0);
    const bool sawParent = b.data != nullptr;
    std::free(b.data);
    m.destroy();
    // Code 3 is returned only when every write succeeded but the parent's marker was not seen.
    return sawParent ? 0 : 3;
}

TEST_F(VccsdkTest, TwoProcessesShareTheStore) {
    // Has to come before the children start, because each of them looks for it. It is an ordinary
    // write, so other processes must see it without a sync.
    ASSERT_TRUE(m_handler->write("maintable", "parent/marker", "1", false, 0));
    vccbs_test::ScenarioOptions options;
    options.env["VCCSDK_STORE"] = m_db;
    options.args = {"childA", "200"};
    // Copied after the store path is set, so both children open the same file and differ only in
    // their key prefix.
    vccbs_test::ScenarioOptions optionsB = options;
    optionsB.args = {"childB", "200"};

    // Both children write at the same time while this process writes too.
    vccbs_test::ScenarioResult a, b;
    // Each child runs on a thread of its own so that the loop below overlaps with both. The
    // results are read only after the joins.
    std::thread ta([&] { a = vccbs_test::runScenario("vccsdkWriter", options); });
    std::thread tb([&] { b = vccbs_test::runScenario("vccsdkWriter", optionsB); });
    int parentFailures = 0;
    for (int i = 0; i < 100; ++i)
        if (!m_handler->write("maintable", ("parent/" + std::to_string(i)).c_str(), "p", false, 0))
            ++parentFailures;
    ta.join();
    tb.join();
    EXPECT_TRUE(a.ok()) << a.describe();
    EXPECT_TRUE(b.ok()) << b.describe();
    EXPECT_EQ(parentFailures, 0);
    EXPECT_EQ(readValue(m_handler, "maintable", "childA/199").value, "childA");
    EXPECT_EQ(readValue(m_handler, "maintable", "childB/0").value, "childB");
    // One marker, 100 entries from the parent and 200 from each child make 501. The prefixes
    // differ and "parent/marker" is none of "parent/0" to "parent/99", so no write replaces
    // another and a smaller number means a lost one.
    EXPECT_EQ(keysOf(m_handler, "maintable").size(), 1u + 100u + 200u + 200u);
}

}  // namespace
