// The core reaches the ciphers and the handler through the service it was handed
// (slots 17 to 20 and 10), never through the process-wide one. A service that
// fails one crypt slot on cue, in front of an in-memory handler, shows what each
// road of the core does with that failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "api/service.h"
#include "support/completion.h"

namespace {

// A store in memory that logs each call that changes or reads it.
class MemoryHandler : public ICCHandler {
public:
    bool init(ICCRunArgs*) override { return true; }
    bool isUsable() override { return true; }
    // A hit hands the caller a malloc'd buffer that this handler doesn't keep or free. The copy
    // includes the terminating NUL but length leaves it out: a stored value of 3 bytes takes 4
    // bytes and reports 3. A miss returns false before out is touched.
    bool read(const char* table, const char* key, CCBuffer* out, int) override {
        log("read|" + std::string(table));
        auto it = m_entries.find(std::string(table) + "|" + key);
        if (it == m_entries.end()) return false;
        out->data = static_cast<char*>(std::malloc(it->second.size() + 1));
        std::memcpy(out->data, it->second.c_str(), it->second.size() + 1);
        out->length = static_cast<std::int32_t>(it->second.size());
        return true;
    }
    // The flush flag becomes the last field of the log line, so an unflushed write to maintable
    // logs "write|maintable|0". The tests compare these lines literally, so a change of format
    // must be made in both places.
    bool write(const char* table, const char* key, const char* value, bool flush, int) override {
        log(std::string("write|") + table + (flush ? "|1" : "|0"));
        m_entries[std::string(table) + "|" + key] = value;
        return true;
    }
    // Removing an absent key is still logged and still succeeds; a test below relies on this when
    // it removes a key that was never written.
    bool remove(const char* table, const char* key, bool flush, int) override {
        log(std::string("remove|") + table + (flush ? "|1" : "|0"));
        m_entries.erase(std::string(table) + "|" + key);
        return true;
    }
    bool dropTable(const char*, int) override { return true; }
    bool batchWrite(const char*, IConfigs*, bool, int) override { return true; }
    bool batchRemove(const char*, IKeyList*, bool, int) override { return true; }
    bool batchRead(const char*, IKeyList*, IConfigs*, bool, int) override { return true; }
    bool tableKeys(const char* table, IKeyList* out, int) override {
        log("tableKeys|" + std::string(table));
        // The separator is part of the prefix, so table "main" doesn't pick up the entries of
        // "maintable". Keys are appended without the prefix, in the form the core passed to write.
        const std::string prefix = std::string(table) + "|";
        for (const auto& e : m_entries)
            if (e.first.compare(0, prefix.size(), prefix) == 0) out->append(e.first.c_str() + prefix.size());
        return true;
    }
    bool hasFactoryConfigVerify() override { return true; }
    void setFactoryConfigVerify(ICCFactoryConfigVerify*) override {}
    bool readFactory(const char*, const char*, CCBuffer*, std::int32_t*, int) override { return false; }

    // Returns a copy taken under the lock, so a test can edit the result without changing the log.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void log(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(line);
    }

    // Guards m_calls only; m_entries relies on the rule stated beside it.
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, std::string> m_entries;  // written by one thread at a time here
};

// The handler callbacks take no argument, so this pointer is how the fixture reaches the handler
// the service had created. It holds one handler at a time, and deleteHandler resets it to null.
MemoryHandler* g_handler = nullptr;
ICCHandler* createHandler() { return g_handler = new MemoryHandler(); }
void deleteHandler() {
    delete g_handler;
    g_handler = nullptr;
}

// The real service, with one crypt slot that answers false while it is named.
class FailingService : public vccbs::VCCBasicService {
public:
    // A plain string without a lock: tests change it only between operations, and queued() waits
    // for the callback before it returns an answer.
    std::string failing;  // "encryptKey", "decryptKey", "encryptValue", "decryptValue" or empty

    // The && stops before the real cipher when this slot is named, so out stays as the caller
    // passed it. The three overrides below work the same way.
    bool encryptKey(const char* d, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return failing != "encryptKey" && VCCBasicService::encryptKey(d, n, out, mode);
    }
    bool decryptKey(const char* d, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return failing != "decryptKey" && VCCBasicService::decryptKey(d, n, out, mode);
    }
    bool encryptValue(const char* d, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return failing != "encryptValue" && VCCBasicService::encryptValue(d, n, out, mode);
    }
    bool decryptValue(const char* d, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return failing != "decryptValue" && VCCBasicService::decryptValue(d, n, out, mode);
    }
};

// The queued operation's answer through its callback (-1 when none came).
int queued(const std::function<bool()>& queue) {
    // Old completions are dropped first, so that front() below belongs to this operation.
    vccbs_test::clearCompletions();
    if (!queue() || !vccbs_test::waitForCompletions(1)) return -1;
    return vccbs_test::completions().front().ok ? 1 : 0;
}

// Each test starts with "a/stored" holding "old", written while all four crypt slots still work. A
// test then names the slot to fail, so a failure can only come from the operations that follow.
class CoreService : public ::testing::Test {
protected:
    void SetUp() override {
        m_service.setHandlerCallbacks(createHandler, deleteHandler);
        // The tests read the log through g_handler, so a handler must exist before they start.
        ASSERT_NE(m_service.handler(vccbs::BSReadOptions()), nullptr);
        ASSERT_TRUE(m_service.setValue("a/stored", "old", vccbs::BSWriteOptions()));
    }
    // What the handler was asked after the set-up's write.
    std::vector<std::string> callsSinceSetUp() {
        std::vector<std::string> calls = g_handler->calls();
        // Relies on the set-up's setValue having logged exactly one line, the first; erasing from
        // an empty log would be undefined.
        calls.erase(calls.begin());
        return calls;
    }

    FailingService m_service;
};

TEST_F(CoreService, AKeyThatDoesNotEncryptNeverReachesTheHandler) {
    m_service.failing = "encryptKey";
    EXPECT_FALSE(m_service.setValue("a/new", "v", vccbs::BSWriteOptions()));
    EXPECT_FALSE(m_service.remove("a/stored", vccbs::BSWriteOptions()));
    EXPECT_EQ(m_service.flushRead("a/new", "dflt", vccbs::BSReadOptions()), "dflt");
    EXPECT_EQ(queued([&] {
                  return m_service.flushWrite("a/new", "v", vccbs_test::recordCompletion, vccbs::UserData(), vccbs::BSWriteOptions());
              }),
              0);
    // 0, not -1: the operation is accepted into the queue and the failure arrives through its
    // callback.
    EXPECT_EQ(queued([&] {
                  return m_service.flushRemove("a/stored", vccbs_test::recordCompletion, vccbs::UserData(), vccbs::BSWriteOptions());
              }),
              0);
    // An empty log shows that the read was stopped too, not just the writes and removals.
    EXPECT_EQ(callsSinceSetUp(), std::vector<std::string>{});
    m_service.failing.clear();
    EXPECT_EQ(m_service.value("a/stored", "dflt", vccbs::BSReadOptions()), "old");  // the cache kept it
}

TEST_F(CoreService, AValueThatDoesNotEncryptIsRefusedBeforeTheCacheChanges) {
    m_service.failing = "encryptValue";
    EXPECT_FALSE(m_service.setValue("a/stored", "new", vccbs::BSWriteOptions()));
    EXPECT_EQ(queued([&] {
                  return m_service.flushWrite("a/stored", "new", vccbs_test::recordCompletion, vccbs::UserData(),
                                              vccbs::BSWriteOptions());
              }),
              0);
    // A removal has no value to encrypt: it goes on.
    EXPECT_TRUE(m_service.remove("a/other", vccbs::BSWriteOptions()));
    // The removal's line alone also proves that neither refused write reached the handler.
    EXPECT_EQ(callsSinceSetUp(), std::vector<std::string>{"remove|maintable|0"});
    EXPECT_EQ(m_service.value("a/stored", "dflt", vccbs::BSReadOptions()), "old");
}

TEST_F(CoreService, AStoredValueThatDoesNotDecryptReadsAsTheDefault) {
    m_service.failing = "decryptValue";
    EXPECT_EQ(m_service.flushRead("a/stored", "dflt", vccbs::BSReadOptions()), "dflt");
    // Checked before the second flushRead, which may log a read of its own.
    EXPECT_EQ(callsSinceSetUp(), std::vector<std::string>{"read|maintable"});
    m_service.failing.clear();
    // The same entry reads correctly once decryption works, so the failed read neither damaged it
    // nor left the default in its place.
    EXPECT_EQ(m_service.flushRead("a/stored", "dflt", vccbs::BSReadOptions()), "old");
}

TEST_F(CoreService, KeysThatDoNotDecryptAreLeftOutOfTheTablesKeys) {
    std::list<qn_mutable_string> keys;
    m_service.failing = "decryptKey";
    // The call still succeeds when a key can't be decrypted; that key is just missing from the
    // list.
    EXPECT_TRUE(m_service.tableKeys(keys, vccbs::BSReadOptions()));
    EXPECT_TRUE(keys.empty());
    m_service.failing.clear();
    EXPECT_TRUE(m_service.tableKeys(keys, vccbs::BSReadOptions()));
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front(), "a/stored");
}

}  // namespace
