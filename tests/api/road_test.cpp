// The road of a value through the service, the cache, the crypt layer and the
// handler of the recording SDK module, in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "recording_client.h"
#include "support/completion.h"
#include "support/debug_capture.h"
#include "support/scenario.h"

namespace {

using vccbs_test::awaitCompletions;
using vccbs_test::Completion;
using vccbs_test::recordCompletion;

// Splits the log lines of one kind at each bar. Field 0 is the kind itself, so
// "remove|maintable|KEY|0" has the table at 1, the encrypted key at 2 and the flush flag at 3.
std::vector<std::vector<std::string>> logLines(const std::string& kind) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(recording::log());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream parts(line);
        while (std::getline(parts, field, '|')) fields.push_back(field);
        // The bar is part of the comparison, so asking for "read" does not also collect
        // "readFactory|..." lines.
        if (line.size() > kind.size() && line.compare(0, kind.size() + 1, kind + "|") == 0) {
            // getline reports no field after a closing bar: "tableKeys|" would split into one
            // field. The empty one is added by hand so that an empty last field can still be
            // indexed.
            if (line.back() == '|') fields.push_back("");
            out.push_back(fields);
        }
    }
    return out;
}

// Encrypts a key through the service with mode 0, for finding it in the log or placing it in the
// store. The comparisons rely on the same key giving the same text each time.
std::string encryptedKey(const char* key) {
    qn_mutable_string out;
    vccbs::basicService()->encryptKey(key, std::strlen(key), out, 0);
    return out.str();
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        s = vccbs::basicService();
        ASSERT_NE(s, nullptr);
        // Asking for the handler is what loads the module. It has to come before the commands
        // below, which do nothing while no module is loaded.
        ASSERT_NE(s->handler(vccbs::BSReadOptions()), nullptr);
        // The module lives on from test to test, so the log and any failing, throwing or delayed
        // writes left by the previous test are undone here.
        recording::command("reset,ok_writes,delay_writes=0");
        vccbs_test::clearCompletions();
    }
    // A key of this test alone: the value cache lives as long as the process.
    std::string key(const char* tail) const {
        return std::string("road/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/" +
               tail;
    }
    vccbs::IBasicService* s = nullptr;
};

TEST_F(Road, TableNamesReachTheHandler) {
    // Type 1 puts "knc_" before a name but leaves an empty one empty; type 0 turns an empty name
    // into "maintable". Types 0 and 2 pass the name "N" on unchanged.
    struct Case {
        int type;
        const char* name;
        const char* table;
    } cases[] = {{0, "", "maintable"}, {1, "N", "knc_N"}, {1, "", ""}, {0, "N", "N"}, {2, "N", "N"}};
    for (const Case& c : cases) {
        // Empties the log for each case, so that exactly one write is expected and the first read
        // found belongs to this case.
        recording::command("reset");
        vccbs::BSWriteOptions w;
        w.tableType = c.type;
        w.tableName = c.name;
        EXPECT_TRUE(vccbs::setValue(key("t").c_str(), "v", w));
        const auto writes = logLines("write");
        ASSERT_EQ(writes.size(), 1u) << c.type << c.name;
        EXPECT_EQ(writes[0][1], c.table);
        EXPECT_EQ(writes[0][2], encryptedKey(key("t").c_str()));
        EXPECT_NE(writes[0][3], "v");  // values are encrypted
        EXPECT_EQ(writes[0][4], "0");  // not flushed
        vccbs::BSReadOptions r;
        r.tableType = c.type;
        r.tableName = c.name;
        // value() could be answered from the cache that the write has just filled. flushRead goes
        // to the handler, so this shows that the entry is found in the same table and decrypts to
        // the original text.
        EXPECT_EQ(vccbs::flushRead(key("t").c_str(), "d", r).str(), "v");
        EXPECT_EQ(logLines(c.type == 2 ? "readFactory" : "read").at(0)[1], c.table);
    }
}

TEST_F(Road, ValueIsServedFromTheCacheAfterWrites) {
    const std::string k = key("k");
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "d");  // miss: asks the handler
    EXPECT_EQ(logLines("read").size(), 1u);
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "d");  // known to have no value
    EXPECT_EQ(logLines("read").size(), 1u);
    EXPECT_TRUE(vccbs::setValue(k.c_str(), "new"));
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "new");
    EXPECT_TRUE(vccbs::remove(k.c_str()));
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "d");
    // Still the one read from the first miss: the write and the removal each updated the cache, so
    // the later lookups, even the one without a value, did not reach the handler.
    EXPECT_EQ(logLines("read").size(), 1u);
    const auto removes = logLines("remove");
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0][3], "0");
    // flushRead always asks the handler, and refreshes the cache.
    EXPECT_TRUE(vccbs::setValue(k.c_str(), "again"));
    recording::command("fail_writes");
    EXPECT_FALSE(vccbs::setValue(k.c_str(), "failed"));  // the cache keeps the new state
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "failed");
    // The refused write left "again" in the store while the cache held "failed". flushRead fetches
    // the stored text and puts it in the cache, which the next line confirms.
    EXPECT_EQ(vccbs::flushRead(k.c_str(), "d").str(), "again");
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "again");
}

TEST_F(Road, StoredValueThatDecryptsToEmpty) {
    const std::string k = key("empty");
    qn_mutable_string emptyCipher;
    s->encryptValue("", 0, emptyCipher, 0);
    // Placed straight into the store, because setValue would also fill the cache and the first
    // lookup below would then never reach the handler.
    recording::put("maintable", encryptedKey(k.c_str()).c_str(), emptyCipher.c_str());
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "");   // read: the text, even empty
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "d");  // cached: empty means no value
}

TEST_F(Road, FactoryReadsPassTheCoreState) {
    vccbs::BSReadOptions r;
    r.tableType = vccbs::TableFactory;
    vccbs::value(key("f").c_str(), "d", r);
    const auto reads = logLines("readFactory");
    ASSERT_EQ(reads.size(), 1u);
    // The name is "factory_" followed by the stored factory version, which is empty at this point.
    // A test that stores a version must remove it again, as the last case of
    // FactoryVersionNamesTheFactoryTableAndVerifies does.
    EXPECT_EQ(reads[0][1], "factory_");
    EXPECT_EQ(reads[0][3], "state");
    // The only plain read is that of the factory version, which names the table.
    for (const auto& read : logLines("read")) EXPECT_EQ(read[1], "versioninfo");
}

// A key that cannot be encrypted never reaches the handler, and a refused write
// leaves the cache as it was.
TEST_F(Road, KeysThatCannotBeEncryptedStopBeforeTheHandler) {
    // Both keys have nothing after their last slash, like "b/" in the BatchRead test.
    for (const char* k : {"/", "endsin/"}) {
        recording::command("reset");
        EXPECT_FALSE(vccbs::setValue(k, "v")) << k;
        EXPECT_FALSE(vccbs::remove(k)) << k;
        EXPECT_EQ(vccbs::value(k, "d").str(), "d") << k;
        EXPECT_EQ(vccbs::flushRead(k, "d").str(), "d") << k;
        // True means only that the item was queued; the failure arrives later through the
        // callback. Two keys with a write and a removal each make the four completions awaited
        // below.
        EXPECT_TRUE(vccbs::flushWrite(k, "v", recordCompletion, vccbs::UserData())) << k;
        EXPECT_TRUE(vccbs::flushRemove(k, recordCompletion, vccbs::UserData())) << k;
        EXPECT_EQ(recording::log(), "") << k;
    }
    const auto done = awaitCompletions(4);
    ASSERT_EQ(done.size(), 4u);
    for (const Completion& d : done) EXPECT_FALSE(d.ok);
}

TEST_F(Road, QueuedWritesAndRemovalsReportThroughTheCallback) {
    vccbs::UserData user;
    user["a"] = "1";
    user["b"] = "2";
    const std::string k = key("q");
    EXPECT_TRUE(vccbs::flushWrite(k.c_str(), "v1", recordCompletion, user));
    EXPECT_TRUE(vccbs::flushRemove(k.c_str(), recordCompletion, user));
    recording::command("fail_writes");  // may land before or after the two above
    auto done = awaitCompletions(2);
    recording::command("ok_writes");
    // The result flag of these two is deliberately not checked, since it depends on when the
    // worker reached them relative to fail_writes.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].key, k);
    EXPECT_EQ(done[0].value, "v1");
    EXPECT_EQ(done[1].value, "");  // removals report an empty value
    for (const Completion& d : done) {
        EXPECT_EQ(d.user, "a=1;b=2;");
        EXPECT_NE(d.thread, std::this_thread::get_id());
    }
    const auto writes = logLines("write");
    // A refused write is logged like an accepted one, so one line is expected whichever way the
    // race above went.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][4], "1");  // flushed
    EXPECT_EQ(logLines("remove").at(0)[3], "1");
    // Queued operations do not touch the cache.
    EXPECT_TRUE(vccbs::setValue(k.c_str(), "cached"));
    EXPECT_TRUE(vccbs::flushWrite(k.c_str(), "queued", recordCompletion, user));
    // The number is a total since SetUp, so the third completion is that of the write just queued.
    // Without the wait, flushRead below could run before "queued" is in the store.
    ASSERT_TRUE(vccbs_test::waitForCompletions(3));
    EXPECT_EQ(vccbs::value(k.c_str(), "d").str(), "cached");
    EXPECT_EQ(vccbs::flushRead(k.c_str(), "d").str(), "queued");
}

TEST_F(Road, ThrowingHandlerReportsFalseOnceAndTheWorkerGoesOn) {
    recording::command("throw_writes");
    EXPECT_TRUE(vccbs::flushWrite(key("a").c_str(), "v", recordCompletion, vccbs::UserData()));
    // The first item has to finish before ok_writes is sent; otherwise the worker might reach it
    // after the switch and the write would succeed.
    auto done = awaitCompletions(1);
    recording::command("ok_writes");
    EXPECT_TRUE(vccbs::flushWrite(key("b").c_str(), "v", recordCompletion, vccbs::UserData()));
    done = awaitCompletions(2);
    // Leaves time for a wrong second report of the first item to arrive before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_FALSE(done[0].ok);
    EXPECT_TRUE(done[1].ok);
    EXPECT_EQ(vccbs_test::completionCount(), 2u);  // never twice
}

// A handler that throws on the host's own thread: the exception stops at the
// library's edge, the exported function and the service's slot answer false,
// and one line names each stop; the next call works.
TEST_F(Road, ThrowingHandlerOnTheHostsThreadAnswersFalseWithOneLine) {
    recording::command("throw_writes");
    std::string text;
    {
        vccbs_test::DebugOutputCapture capture;
        EXPECT_FALSE(vccbs::setValue(key("a").c_str(), "v"));
        EXPECT_FALSE(s->setValue(key("b").c_str(), "v", vccbs::BSWriteOptions()));
        text = capture.text();
    }
    // Both lines name the service's method, although the first call went through the exported
    // function: the exception is stopped once, at the inner edge, and the outer one adds no line.
    EXPECT_EQ(text,
              "vccbs: IBasicService::setValue: stopped an exception (write failed); answered the default\n"
              "vccbs: IBasicService::setValue: stopped an exception (write failed); answered the default\n");
    recording::command("ok_writes");
    EXPECT_TRUE(vccbs::setValue(key("a").c_str(), "v"));
    EXPECT_EQ(vccbs::value(key("a").c_str(), "d").str(), "v");
}

TEST_F(Road, EmptyKeyThroughTheServiceIsQueuedAndReportsFalse) {
    // The exported flushWrite refuses an empty key, but the service's own method accepts it into
    // the queue. The failure is then reported by the callback, and the handler sees nothing.
    EXPECT_TRUE(s->flushWrite("", "v", recordCompletion, vccbs::UserData(), vccbs::BSWriteOptions()));
    const auto done = awaitCompletions(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].ok);
    EXPECT_EQ(done[0].key, "");
    EXPECT_EQ(recording::log(), "");
}

TEST_F(Road, TableWideOperations) {
    vccbs::BSBatchOptions options;  // the main table, flag true
    options.callback = recordCompletion;
    options.userData["u"] = "x";
    EXPECT_TRUE(s->dropTable(options));
    vccbs::VCCBasicMultiConfigs configs;
    configs.append("p/one", "1");
    configs.append("p/two", "2");
    EXPECT_TRUE(s->batchWrite(configs, options));
    configs.clear();  // the item holds its own copy
    vccbs::VCCBasicMultiKeyList keys;
    keys.append("p/one");
    EXPECT_TRUE(s->batchRemove(keys, options));
    const auto done = awaitCompletions(3);
    ASSERT_EQ(done.size(), 3u);
    // These operations concern a whole table or collection, so their completions carry no single
    // key or value, just the result and the user data.
    for (const Completion& d : done) {
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.key, "");
        EXPECT_EQ(d.value, "");
        EXPECT_EQ(d.user, "u=x;");
    }
    EXPECT_EQ(logLines("drop").at(0)[1], "maintable");
    // Collections go to the handler as they are.
    EXPECT_EQ(logLines("batchWrite").at(0),
              (std::vector<std::string>{"batchWrite", "maintable", "1", "p/one=1", "p/two=2"}));
    // After the kind come the table, the flag and then the items. The keys appear in plain text
    // here, whereas setValue and remove hand the handler encrypted ones.
    EXPECT_EQ(logLines("batchRemove").at(0),
              (std::vector<std::string>{"batchRemove", "maintable", "1", "p/one"}));
}

TEST_F(Road, TableKeysAppendsDecryptedKeys) {
    vccbs::BSWriteOptions w;
    w.tableType = 1;
    w.tableName = "keys";
    ASSERT_TRUE(vccbs::setValue("k/one", "1", w));
    ASSERT_TRUE(vccbs::setValue("k/two", "2", w));
    // put() writes to the store directly, past the naming rule for type 1, so the table must be
    // given with its "knc_" prefix.
    recording::put("knc_keys", "undecryptable@?", "x");
    std::list<qn_mutable_string> list{"kept"};
    vccbs::BSReadOptions r;
    r.tableType = 1;
    r.tableName = "keys";
    ASSERT_TRUE(s->tableKeys(list, r));
    std::vector<std::string> seen;
    for (const auto& k : list) seen.push_back(k.str());
    ASSERT_GE(seen.size(), 3u);
    // Entries already in the list stay in front. The order of the appended keys is not fixed here,
    // so they are searched for.
    EXPECT_EQ(seen[0], "kept");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "k/one"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "k/two"), seen.end());
    EXPECT_EQ(logLines("tableKeys").at(0)[1], "knc_keys");
}

TEST_F(Road, BatchRead) {
    // Entries as the store holds them, in the table named as given (here: empty).
    qn_mutable_string v1, v2;
    s->encryptValue("one", 3, v1, 0);
    s->encryptValue("two", 3, v2, 0);
    recording::put("", encryptedKey("b/one").c_str(), v1.c_str());
    recording::put("", encryptedKey("b/two").c_str(), v2.c_str());
    vccbs::VCCBasicMultiKeyList keys;
    keys.append("b/one");
    keys.append("b/");  // cannot be encrypted
    keys.append("b/two");

    vccbs::BSBatchOptions strict;  // default options: strict
    strict.callback = recordCompletion;
    vccbs::VCCBasicMultiConfigs result;
    // In strict mode the one key that cannot be encrypted fails the whole call before the handler
    // is asked, and the result stays empty.
    EXPECT_FALSE(s->batchRead(keys, result, strict));
    EXPECT_EQ(result.size(), 0u);
    EXPECT_TRUE(logLines("batchRead").empty());

    vccbs::BSBatchOptions lenient;
    lenient.cryptMode = 0;
    lenient.callback = recordCompletion;
    result.append("b/two", "old");
    EXPECT_TRUE(s->batchRead(keys, result, lenient));
    EXPECT_EQ(result.getValue("b/one").str(), "one");
    EXPECT_EQ(result.getValue("b/two").str(), "old");  // the first value stays
    const auto reads = logLines("batchRead");
    ASSERT_EQ(reads.size(), 1u);
    // batchRead passes the table name on as given, so the empty name stays empty, whereas
    // dropTable with default options reached "maintable". The entries above were therefore put
    // under "".
    EXPECT_EQ(reads[0][1], "");
    EXPECT_EQ(reads[0][2], "0");
    // Kind, table and flag make three fields, and the keys "b/one" and "b/two" the other two; "b/"
    // was left out.
    EXPECT_EQ(reads[0].size(), 5u);  // two keys asked for
    // Read without waiting, because batchRead calls back on the calling thread before it returns.
    const std::vector<Completion> done = vccbs_test::completions();
    ASSERT_EQ(done.size(), 1u);  // the strict failure called nothing
    EXPECT_TRUE(done[0].ok);
    EXPECT_EQ(done[0].thread, std::this_thread::get_id());
}

TEST_F(Road, FactoryVersionNamesTheFactoryTableAndVerifies) {
    vccbs::BSWriteOptions version;
    version.tableName = "versioninfo";
    const char* kVersionKey = "virizuvevor/common/factory/versionNumber";
    // The installed version without setup.cfg is "0.0.0.0".
    struct Case {
        const char* stored;
        int verified;
    } cases[] = {{"0.0.0.0", 1}, {"0.0.0.0 ", 0}, {"00.0.0.0", 0}, {"0.0.0", 0}, {"", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.stored[0] ? vccbs::setValue(kVersionKey, c.stored, version)
                                : vccbs::remove(kVersionKey, version));
        // The verifier compares exact text: a trailing space, an extra leading zero or a missing
        // part makes it answer 0, even where the numbers would be equal.
        EXPECT_EQ(recording::verify(), c.verified) << c.stored;
        vccbs::BSWriteOptions factory;
        factory.tableType = vccbs::TableFactory;
        // Drops the log line of the version write above, so that the first write found below is
        // the one to the factory table. That table is named after the stored version even when
        // verification fails.
        recording::command("reset");
        EXPECT_TRUE(vccbs::setValue(key("sw").c_str(), "on", factory));
        EXPECT_EQ(logLines("write").at(0)[1], std::string("factory_") + c.stored);
    }
}

TEST_F(Road, FunctionalConfigReadsTheFactoryTableFirst) {
    vccbs::BSWriteOptions factory;
    factory.tableType = vccbs::TableFactory;
    ASSERT_TRUE(vccbs::setValue(key("feature").c_str(), "true", factory));
    EXPECT_EQ(vccbs::functionalConfig(key("feature").c_str()).str(), "true");
    EXPECT_TRUE(vccbs::functionalConfigBool(key("feature").c_str()));
    // A name that is found nowhere gives an empty text, which the boolean form answers as false.
    EXPECT_EQ(vccbs::functionalConfig(key("absent").c_str()).str(), "");
    EXPECT_FALSE(vccbs::functionalConfigBool(key("absent").c_str()));
}

// ---- In processes of their own -------------------------------------------------

// Without a handler, writes answer false but the cache takes the value.
VCCBS_SCENARIO(writesWithoutAHandler) {
    // Needs a process of its own: the module is loaded once per process and follows its script
    // from then on, so a process that already has a handler cannot lose it this way.
    VCCBS_SCENARIO_CHECK(vccbs::basicService()->handler(vccbs::BSReadOptions()) == nullptr);
    VCCBS_SCENARIO_CHECK(!vccbs::setValue("a/k", "set"));
    VCCBS_SCENARIO_CHECK(vccbs::value("a/k", "d") == "set");
    VCCBS_SCENARIO_CHECK(!vccbs::remove("a/k"));
    VCCBS_SCENARIO_CHECK(vccbs::value("a/k", "d") == "d");
    // Uses a key that was never set, so there is neither a cached value nor a handler to ask and
    // the default remains.
    VCCBS_SCENARIO_CHECK(vccbs::flushRead("a/other", "d") == "d");
    return 0;
}

TEST(RoadAlone, WritesWithoutAHandlerStillFillTheCache) {
    vccbs_test::ScenarioOptions options;
    options.env["RECORDING_SDK_SCRIPT"] = "create_null";
    auto r = vccbs_test::runScenario("writesWithoutAHandler", options);
    EXPECT_TRUE(r.ok()) << r.describe();
}

// A value that the device-bound key cannot encrypt never blanks the stored one.
VCCBS_SCENARIO(unencryptableValueIsRefused) {
    // With a handler present, the refusal below can only come from the encryption and not from a
    // missing store.
    VCCBS_SCENARIO_CHECK(vccbs::basicService()->handler(vccbs::BSReadOptions()) != nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::setValue("a/k", "old"));
    vccbs::BSWriteOptions device;
    device.cryptMode = vccbs::CryptDevice;
    // Removes the line of the successful write above; the final check expects no write at all.
    recording::command("reset");
    // Differs from a write that the handler refuses, after which the cache keeps the new value:
    // here the call stops at the encryption, before the cache is touched.
    VCCBS_SCENARIO_CHECK(!vccbs::setValue("a/k", "new", device));
    VCCBS_SCENARIO_CHECK(vccbs::value("a/k", "d") == "old");
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/k", "new", recordCompletion, vccbs::UserData(), device));
    const auto done = awaitCompletions(1);
    VCCBS_SCENARIO_CHECK(done.size() == 1 && !done[0].ok);
    VCCBS_SCENARIO_CHECK(logLines("write").empty());
    return 0;
}

TEST(RoadAlone, ValueThatCannotBeEncryptedIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "the device key lives in the system's key store, which a test cannot make unusable here";
#endif
    vccbs_test::ScenarioOptions options;
    options.files.push_back({"blocker", "a file where the key folder should be"});
    // The key folder would have to lie beneath "blocker", which is a regular file, so it cannot be
    // created and no device key is available.
    options.env["VCCBS_KEYSTORE"] = "{dir}/blocker/keys";
    auto r = vccbs_test::runScenario("unencryptableValueIsRefused", options);
    EXPECT_TRUE(r.ok()) << r.describe();
}

}  // namespace
