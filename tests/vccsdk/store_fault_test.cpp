// Faults of the disk under the library and the reference store: the failing VFS
// of tests/support/sqlite/fault_vfs.h fails the k-th write, sync, lock or open of
// one operation with SQLITE_IOERR, SQLITE_FULL or SQLITE_BUSY, k swept over every
// such call the operation makes. The library's public API drives the real module,
// found beside this executable (addons/vccsdk), in a child process per sweep.
//
// Each fault fails the k-th call alone, or that call and every later one until
// the operation has answered. After each fault: the operation answered false or true; the library's cache is
// as the library promises (a failed setValue or remove keeps its new state;
// queued and batch operations never touch it); the database passes
// integrity_check and holds exactly what was acknowledged (a write that answered
// true is there, one that answered false left the old state); the next operation
// works.
//
// Linux only: the module shares the system's SQLite with this test only there
// (under Windows the module carries its own SQLite, out of the VFS's reach).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <vccbs/vccbs.h>

#include "support/completion.h"
#include "support/scenario.h"
#include "support/sqlite/fault_vfs.h"

namespace {

namespace vfs = vccbs_test::fault_vfs;
using vccbs::BSBatchOptions;
using vccbs::BSReadOptions;
using vccbs::BSWriteOptions;
using vccbs::VCCBasicMultiConfigs;
using vccbs::VCCBasicMultiKeyList;
using vccbs_test::awaitCompletion;
using vccbs_test::expectCompletion;
using vccbs_test::recordCompletion;

const char kAbsent[] = "<absent>";

BSWriteOptions dropTableWrite() {
    BSWriteOptions o;
    o.tableType = 1;
    o.tableName = "fdrop";
    return o;
}
BSReadOptions dropTableRead() {
    BSReadOptions o;
    o.tableType = 1;
    o.tableName = "fdrop";
    return o;
}

// An operation under test. Its keys live in the main table, or in the table of
// dropTable (knc_fdrop) for the drop.
struct Operation {
    const char* name;
    std::vector<std::string> keys;
    bool inDropTable;
    bool removes;    // afterwards the keys are absent (else they hold the new value)
    bool cacheSees;  // setValue and remove change the cache; queued and batch operations do not
    std::function<bool(const std::string& value)> run;
};

std::vector<Operation> operations() {
    auto batchOptions = [] {
        BSBatchOptions o;  // crypt mode 1: the module stores the single-write form
        o.callback = &recordCompletion;
        return o;
    };
    return {
        {"setValue",
         {"f/set"},
         false,
         false,
         true,
         [](const std::string& v) { return vccbs::setValue("f/set", vccbs::string(v)); }},
        {"remove", {"f/rm"}, false, true, true, [](const std::string&) { return vccbs::remove("f/rm"); }},
        {"flushWrite",
         {"f/fw"},
         false,
         false,
         false,
         [](const std::string& v) {
             expectCompletion();
             return vccbs::flushWrite("f/fw", vccbs::string(v), &recordCompletion, vccbs::UserData()) &&
                    awaitCompletion();
         }},
        {"flushRemove",
         {"f/fr"},
         false,
         true,
         false,
         [](const std::string&) {
             expectCompletion();
             return vccbs::flushRemove("f/fr", &recordCompletion, vccbs::UserData()) && awaitCompletion();
         }},
        {"dropTable",
         {"d/1", "d/2"},
         true,
         true,
         false,
         [batchOptions](const std::string&) {
             BSBatchOptions o = batchOptions();
             o.tableType = 1;
             o.tableName = "fdrop";
             expectCompletion();
             return vccbs::basicService()->dropTable(o) && awaitCompletion();
         }},
        {"batchWrite",
         {"b/1", "b/2", "b/3"},
         false,
         false,
         false,
         [batchOptions](const std::string& v) {
             VCCBasicMultiConfigs c;
             for (const char* k : {"b/1", "b/2", "b/3"}) c.append(k, vccbs::string(v));
             expectCompletion();
             return vccbs::basicService()->batchWrite(c, batchOptions()) && awaitCompletion();
         }},
        {"batchRemove",
         {"r/1", "r/2"},
         false,
         true,
         false,
         [batchOptions](const std::string&) {
             VCCBasicMultiKeyList k;
             k.append("r/1");
             k.append("r/2");
             expectCompletion();
             return vccbs::basicService()->batchRemove(k, batchOptions()) && awaitCompletion();
         }},
    };
}

std::string storeFile() { return vccbs_test::joinPath(vccbs_test::getEnv("VCCSDK_STORE"), "store.db"); }

// PRAGMA integrity_check through the real VFS, past the shim.
bool storeIntact() {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(storeFile().c_str(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK;
    sqlite3_stmt* s = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
         sqlite3_step(s) == SQLITE_ROW &&
         std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok;
}

std::string cached(const Operation& op, const std::string& key) {
    return op.inDropTable ? vccbs::value(vccbs::string(key), kAbsent, dropTableRead()).str()
                          : vccbs::value(vccbs::string(key), kAbsent).str();
}
std::string stored(const Operation& op, const std::string& key) {
    return op.inDropTable ? vccbs::flushRead(vccbs::string(key), kAbsent, dropTableRead()).str()
                          : vccbs::flushRead(vccbs::string(key), kAbsent).str();
}
bool setOld(const Operation& op, const std::string& key, const std::string& v) {
    return op.inDropTable ? vccbs::setValue(vccbs::string(key), vccbs::string(v), dropTableWrite())
                          : vccbs::setValue(vccbs::string(key), vccbs::string(v));
}

// Tallies of one row of the report.
struct Tally {
    int tried = 0;
    int failed = 0;    // answered false
    int survived = 0;  // every check held
    int lost = 0;      // an acknowledged write missing or wrong in the store
};

int g_serial = 0;
std::string freshValue(const char* what) { return std::string(what) + " " + std::to_string(++g_serial); }

// Runs one operation, optionally under a fault, and checks everything after it.
// Problems are appended to `problems`.
void trial(const Operation& op, bool armed, vfs::Call call, long k, int code, bool persistent, Tally& tally,
           std::vector<std::string>& problems) {
    // Known state: every key holds an old value, which the cache holds too.
    std::map<std::string, std::string> old;
    for (const std::string& key : op.keys) {
        old[key] = freshValue("old");
        if (!setOld(op, key, old[key]) || cached(op, key) != old[key]) {
            problems.push_back(std::string(op.name) + ": cannot set up " + key);
            return;
        }
    }
    const std::string fresh = freshValue("new");
    if (armed) vfs::arm(call, k, code, persistent);
    const bool answered = op.run(fresh);
    vfs::disarm();

    std::ostringstream where;
    where << op.name << " with " << vfs::callName(call) << " " << k << (persistent ? " and later ones" : "")
          << " failing (code " << code << "), answered " << (answered ? "true" : "false");
    bool good = true;
    auto problem = [&](const std::string& text) {
        problems.push_back(where.str() + ": " + text);
        good = false;
    };
    for (const std::string& key : op.keys) {
        const std::string after = op.removes ? kAbsent : fresh;
        // The cache first: flushRead refreshes it.
        const std::string wantCache = op.cacheSees ? after : old[key];
        if (cached(op, key) != wantCache) problem("cache of " + key + " is " + cached(op, key));
        const std::string want = answered ? after : old[key];
        const std::string got = stored(op, key);
        if (got != want) {
            problem("store holds " + got + " for " + key + ", expected " + want);
            if (answered) ++tally.lost;
        }
    }
    if (!storeIntact()) problem("integrity_check failed");
    const std::string probe = freshValue("probe");
    if (!vccbs::setValue("f/probe", vccbs::string(probe)) ||
        vccbs::flushRead("f/probe", kAbsent).str() != probe)
        problem("the next operation failed");
    ++tally.tried;
    if (!answered) ++tally.failed;
    if (good) ++tally.survived;
}

const int kCodes[] = {SQLITE_IOERR, SQLITE_FULL, SQLITE_BUSY};
const char* codeName(int code) {
    return code == SQLITE_IOERR ? "SQLITE_IOERR" : code == SQLITE_FULL ? "SQLITE_FULL" : "SQLITE_BUSY";
}

// The calls of one kind that an operation makes, counted over a run without faults.
long callsOf(const Operation& op, vfs::Call call) {
    for (const std::string& key : op.keys) setOld(op, key, freshValue("old"));
    vfs::reset();
    op.run(freshValue("count"));
    return vfs::count(call);
}

// The sweep over writes, syncs and locks of every operation, in one process.
VCCBS_SCENARIO(faultSweep) {
    VCCBS_SCENARIO_CHECK(vfs::install());
    VCCBS_SCENARIO_CHECK(vccbs::setValue("f/start", "1"));  // loads the module, opens the store
    std::vector<std::string> problems;
    std::map<std::string, Tally> rows;
    long seen = 0;  // calls the shim saw: none means the module's SQLite is not the one it wraps
    for (const Operation& op : operations()) {
        for (vfs::Call call : {vfs::Call::Write, vfs::Call::Sync, vfs::Call::Lock}) {
            const long n = callsOf(op, call);
            seen += n;
            for (int code : kCodes) {
                // Once: the k-th call alone fails. From then on: the k-th and every later one,
                // until the operation has answered. (A lock that stays busy is the busy
                // timeout, where SQLite's own retries of the WAL locks take 10 s; the
                // store's failure test holds a real lock for that case.)
                for (bool persistent : {false, true}) {
                    if (persistent && code == SQLITE_BUSY) continue;
                    Tally& t = rows[std::string(op.name) + " | " + vfs::callName(call) + " | " +
                                    codeName(code) + (persistent ? " from then on" : " once")];
                    for (long k = 1; k <= n; ++k) trial(op, true, call, k, code, persistent, t, problems);
                }
            }
        }
        Tally control;
        trial(op, false, vfs::Call::Write, 0, 0, false, control, problems);
        if (control.failed) problems.push_back(std::string(op.name) + " fails without a fault");
    }
    VCCBS_SCENARIO_CHECK(seen > 0);
    for (const auto& [row, t] : rows)
        std::printf("%s | %d | %d | %d | %d\n", row.c_str(), t.tried, t.failed, t.survived, t.lost);
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    vccbs::clearBasicService();
    return problems.empty() ? 0 : 1;
}

// Opens: only the first operation of a process opens the store's files, so each
// fault runs in a process of its own. Arguments: operation index, code, k; k = 0
// counts the opens of the first operation and prints "opens=<n>".
VCCBS_SCENARIO(openFault) {
    const std::vector<std::string>& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 3);
    VCCBS_SCENARIO_CHECK(vfs::install());
    const std::vector<Operation> ops = operations();
    const Operation& op = ops.at(static_cast<std::size_t>(std::atoi(args[0].c_str())));
    const int code = std::atoi(args[1].c_str());
    const long k = std::atol(args[2].c_str());
    if (k == 0) {
        vfs::reset();
        VCCBS_SCENARIO_CHECK(op.run("first"));
        std::printf("opens=%ld\n", vfs::count(vfs::Call::Open));
        vccbs::clearBasicService();
        return 0;
    }
    vfs::arm(vfs::Call::Open, k, code);
    const bool answered = op.run("first");
    vfs::disarm();
    std::printf("answered=%d fired=%ld\n", answered ? 1 : 0, vfs::fired());
    for (const std::string& key : op.keys) {
        const std::string want = answered && !op.removes ? "first" : kAbsent;
        const std::string got = stored(op, key);
        if (got != want)
            std::fprintf(stderr, "store holds %s for %s, expected %s\n", got.c_str(), key.c_str(),
                         want.c_str());
        VCCBS_SCENARIO_CHECK(got == want);
    }
    VCCBS_SCENARIO_CHECK(storeIntact());
    VCCBS_SCENARIO_CHECK(vccbs::setValue("f/probe", "after"));  // the next operation works
    VCCBS_SCENARIO_CHECK(vccbs::flushRead("f/probe", kAbsent).str() == "after");
    vccbs::clearBasicService();
    return 0;
}

TEST(StoreFaults, EveryWriteSyncAndLockFaultLeavesAnAcknowledgedStore) {
    vccbs_test::ScenarioOptions options;
    options.timeoutSeconds = 240;
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("faultSweep", options);
    EXPECT_TRUE(r.ok()) << r.describe();
    // operation | call | code and persistence | tried | answered false | survived | lost
    std::printf("%s", r.out.c_str());
}

TEST(StoreFaults, EveryOpenFaultLeavesAnAcknowledgedStore) {
    const std::vector<Operation> ops = operations();
    int tried = 0, survived = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].removes) continue;  // removals of absent keys: nothing to lose
        vccbs_test::ScenarioOptions count;
        count.args = {std::to_string(i), "0", "0"};
        const vccbs_test::ScenarioResult c = vccbs_test::runScenario("openFault", count);
        ASSERT_TRUE(c.ok()) << c.describe();
        const long opens = std::atol(c.out.substr(c.out.find("opens=") + 6).c_str());
        EXPECT_GE(opens, 1) << ops[i].name;
        for (int code : kCodes) {
            for (long k = 1; k <= opens; ++k) {
                SCOPED_TRACE(std::string(ops[i].name) + " " + codeName(code) + " open " + std::to_string(k));
                vccbs_test::ScenarioOptions options;
                options.args = {std::to_string(i), std::to_string(code), std::to_string(k)};
                const vccbs_test::ScenarioResult r = vccbs_test::runScenario("openFault", options);
                ++tried;
                EXPECT_TRUE(r.ok()) << r.describe();
                if (r.ok()) ++survived;
            }
        }
    }
    std::printf("open faults | %d | %d\n", tried, survived);
}

}  // namespace
