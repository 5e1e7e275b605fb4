// The exported functions and the service object: the switch decision, the
// lifetime of the components, the queued flush and its drain.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "recording_client.h"
#include "support/completion.h"
#include "support/registry_helper.h"
#include "support/scenario.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VCCBS_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VCCBS_TEST_SANITIZED 1
#endif

namespace {

using vccbs_test::Completion;
using vccbs_test::completionCount;
using vccbs_test::completions;
using vccbs_test::recordCompletion;
using vccbs_test::waitForCompletions;

const char kSwitchKey[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vconfigcentersdk";

// For a completion callback on the worker's thread: waits until the host's
// clear has stopped the worker (it has begun its drain). From then on a queued
// write is processed at once on the pushing thread, so a probe write's callback
// has run when flushWrite returns; a probe queued before that stays queued
// behind the items of the test and is drained with them. The probes' callbacks
// count apart from the recorded completions.
std::atomic<int> g_probesDone{0};
std::atomic<bool> g_probeGaveUp{false};
void onProbe(bool, const qn_mutable_string&, const qn_mutable_string&, const vccbs::UserData&) { ++g_probesDone; }

void waitForTheHostsDrain() {
    const auto deadline = std::chrono::steady_clock::now() + vccbs_test::kCompletionPatience;
    for (;;) {
        const int before = g_probesDone;
        if (vccbs::flushWrite("a/probe", "p", onProbe, vccbs::UserData()) && g_probesDone > before) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            g_probeGaveUp = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---- Switch decision --------------------------------------------------------

const char kCommonKey[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";

using vccbs_test::kSep;
using vccbs_test::kModuleSuffix;

// Lays out an installation in the scenario's folder with the base configuration
// fixture module answering `config`, and names it in the registry.
bool installBaseConfig(const std::string& config) {
    const std::string root = vccbs_test::scenarioFolder() + kSep + "suite";
    const std::string dir = root + kSep + "raruvu6";
    const std::string module = vccbs_test::readFile(vccbs_test::executableFolder() + kSep + "fixtures" +
                                                    kSep + "vbaseconfigcenter64" + kModuleSuffix);
    if (module.empty()) return false;
    return vccbs_test::writeFile(dir + kSep + "vbaseconfigcenter64" + kModuleSuffix, module) &&
           vccbs_test::writeFile(dir + kSep + "basecfg.txt", config) &&
           vccbs_test::setRegistryValue(vccbs_test::RegHive::CurrentUser, vccbs_test::RegView::Native,
                                        kCommonKey, "InstallRoot", vccbs_test::RegValue::string(root));
}

// The installation's product.dat, written by openssl, base64 and tr
// (tests/product/make_fixtures.sh): "Alpha" is "product-alpha", "Flag" is "true".
bool installProductFile() {
    const std::string root = vccbs_test::scenarioFolder() + kSep + "suite";
    const std::string file = vccbs_test::readFile(std::string(VCCBS_PRODUCT_FIXTURES) + kSep + "product.dat");
    return !file.empty() &&
           vccbs_test::writeFile(root + kSep + "raruvu6" + kSep + "cfgs" + kSep + "product.dat", file) &&
           vccbs_test::setRegistryValue(vccbs_test::RegHive::CurrentUser, vccbs_test::RegView::Native,
                                        kCommonKey, "InstallRoot", vccbs_test::RegValue::string(root));
}

// The service switched off, by the registry ("false", also without its
// terminator: the value is read into a zeroed buffer, so the sixth unit is the
// buffer's NUL) or by the capability "UseVccSdk" of the base configuration
// module: every function answers its default, no callback runs, and the store
// module is never loaded. functionalConfig passes the factory table by and
// still answers from the installation's product configuration.
VCCBS_SCENARIO(switchedOff) {
    using namespace vccbs_test;
    ScopedRegistryKey cleanup(RegHive::CurrentUser, kSwitchKey);
    ScopedRegistryKey cleanupCommon(RegHive::CurrentUser, kCommonKey);
    const std::string kind = scenarioArgs().at(0);
    VCCBS_SCENARIO_CHECK(installProductFile());
    if (kind == "capability") {
        VCCBS_SCENARIO_CHECK(installBaseConfig("support UseVccSdk off\n"));
    } else {
        const RegValue v =
            kind == "unterminated" ? RegValue::raw(1, utf16leBytes("false")) : RegValue::string(kind);
        VCCBS_SCENARIO_CHECK(
            setRegistryValue(RegHive::CurrentUser, RegView::Native, kSwitchKey, "isSwitchNewSdk", v));
    }
    VCCBS_SCENARIO_CHECK(vccbs::basicService() == nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::value("a/b", "dflt") == "dflt");
    VCCBS_SCENARIO_CHECK(vccbs::flushRead("a/b", "dflt") == "dflt");
    VCCBS_SCENARIO_CHECK(!vccbs::setValue("a/b", "v"));
    VCCBS_SCENARIO_CHECK(!vccbs::remove("a/b"));
    VCCBS_SCENARIO_CHECK(!vccbs::flushWrite("a/b", "v", recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(!vccbs::flushRemove("a/b", recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::functionalConfig("feature").empty());
    VCCBS_SCENARIO_CHECK(!vccbs::functionalConfigBool("feature"));
    VCCBS_SCENARIO_CHECK(vccbs::functionalConfig("Alpha") == "product-alpha");
    VCCBS_SCENARIO_CHECK(vccbs::functionalConfigBool("Flag"));
    vccbs::clearBasicService();
    VCCBS_SCENARIO_CHECK(vccbs::basicService() == nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    VCCBS_SCENARIO_CHECK(completionCount() == 0);
    VCCBS_SCENARIO_CHECK(!recording::loaded());
    return 0;
}

// Any other content leaves the decision to the capability, which is on without
// a base configuration module.
VCCBS_SCENARIO(switchedOn) {
    using namespace vccbs_test;
    ScopedRegistryKey cleanup(RegHive::CurrentUser, kSwitchKey);
    const std::string kind = scenarioArgs().at(0);
    RegValue v;
    if (kind == "dword") {
        v = RegValue::dword(0);
    } else if (kind != "none") {
        v = RegValue::string(kind);
    }
    if (kind != "none") {
        VCCBS_SCENARIO_CHECK(
            setRegistryValue(RegHive::CurrentUser, RegView::Native, kSwitchKey, "isSwitchNewSdk", v));
    }
    VCCBS_SCENARIO_CHECK(vccbs::basicService() != nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::basicService() == vccbs::basicService());
    return 0;
}

TEST(SwitchDecision, FalseOrTheCapabilitySwitchesTheServiceOff) {
    for (const char* kind : {"false", "unterminated", "capability"}) {
        vccbs_test::ScenarioOptions options;
        options.args = {kind};
        auto r = vccbs_test::runScenario("switchedOff", options);
        EXPECT_TRUE(r.ok()) << kind << ": " << r.describe();
    }
}

TEST(SwitchDecision, OtherContentLeavesItOn) {
    for (const char* kind : {"none", "False", "0", "falsey", "fals", "", "dword"}) {
        vccbs_test::ScenarioOptions options;
        options.args = {kind};
        auto r = vccbs_test::runScenario("switchedOn", options);
        EXPECT_TRUE(r.ok()) << kind << ": " << r.describe();
    }
}

// Racing first callers: the decision is made once. The fixture module prints a
// line per capability question and answers slowly, so that every thread arrives
// while the first is still asking.
VCCBS_SCENARIO(switchDecidedOnceUnderRacingCallers) {
    const std::string answer = vccbs_test::scenarioArgs().at(0);
    vccbs_test::ScopedRegistryKey cleanupCommon(vccbs_test::RegHive::CurrentUser, kCommonKey);
    VCCBS_SCENARIO_CHECK(installBaseConfig("trace\ndelay 200\nsupport UseVccSdk " + answer + "\n"));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<vccbs::IBasicService*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            seen[i] = vccbs::basicService();
        });
    }
    while (ready < 16) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    for (auto* s : seen) VCCBS_SCENARIO_CHECK(s == seen[0]);
    VCCBS_SCENARIO_CHECK((seen[0] != nullptr) == (answer == "on"));
    VCCBS_SCENARIO_CHECK(vccbs::basicService() == seen[0]);
    return 0;
}

TEST(SwitchDecision, IsMadeOnceUnderRacingFirstCallers) {
    for (const char* answer : {"on", "off"}) {
        vccbs_test::ScenarioOptions options;
        options.args = {answer};
        auto r = vccbs_test::runScenario("switchDecidedOnceUnderRacingCallers", options);
        ASSERT_TRUE(r.ok()) << answer << ": " << r.describe();
        std::size_t asked = 0;
        for (std::size_t at = r.out.find("support UseVccSdk"); at != std::string::npos;
             at = r.out.find("support UseVccSdk", at + 1))
            ++asked;
        EXPECT_EQ(asked, 1u) << answer << ": " << r.out;
    }
}

// ---- The service object -------------------------------------------------------

#if defined(__linux__)
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
#endif

// The base configuration module prints each capability question, and the first
// basicService() asks it "UseVccSdk" before it builds the service: an empty-key
// flush that reached the service would print that line before the marker.
VCCBS_SCENARIO(emptyKeyDoesNotCreateTheService) {
    vccbs_test::ScopedRegistryKey cleanupCommon(vccbs_test::RegHive::CurrentUser, kCommonKey);
    VCCBS_SCENARIO_CHECK(installBaseConfig("trace\n"));
    VCCBS_SCENARIO_CHECK(!vccbs::flushWrite("", "v", recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(!vccbs::flushRemove("", recordCompletion, vccbs::UserData()));
    std::printf("empty keys refused\n");
#if defined(__linux__)
    const int before = threadCount();
#endif
    VCCBS_SCENARIO_CHECK(vccbs::basicService() != nullptr);
#if defined(__linux__)
    // The worker's thread is made by the first queued item, not with the service.
    VCCBS_SCENARIO_CHECK(threadCount() == before);
#endif
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/b", "v", recordCompletion, vccbs::UserData()));
#if defined(__linux__)
    VCCBS_SCENARIO_CHECK(threadCount() > before);
#endif
    VCCBS_SCENARIO_CHECK(waitForCompletions(1));
    VCCBS_SCENARIO_CHECK(completionCount() == 1);
    std::fflush(stdout);
    return 0;
}

TEST(Service, EmptyKeyFlushIsRefusedBeforeTheServiceExists) {
    auto r = vccbs_test::runScenario("emptyKeyDoesNotCreateTheService");
    ASSERT_TRUE(r.ok()) << r.describe();
    const std::size_t marker = r.out.find("empty keys refused");
    const std::size_t asked = r.out.find("support UseVccSdk");
    ASSERT_NE(marker, std::string::npos) << r.out;
    ASSERT_NE(asked, std::string::npos) << r.out;
    EXPECT_LT(marker, asked) << r.out;
}

// Concurrent first callers all get the one service.
VCCBS_SCENARIO(concurrentFirstCalls) {
    std::atomic<bool> go{false};
    std::vector<vccbs::IBasicService*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = vccbs::basicService();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (auto* s : seen) VCCBS_SCENARIO_CHECK(s != nullptr && s == seen[0]);
    return 0;
}

#if defined(__linux__) && !defined(VCCBS_TEST_SANITIZED)
// Holds the address space to what the process uses plus 2 MiB, less than a
// thread's stack, until the object goes.
class RoomForNoThread {
public:
    RoomForNoThread() {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        getrlimit(RLIMIT_AS, &m_saved);
        rlimit tight = m_saved;
        tight.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (2u << 20);
        m_set = setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~RoomForNoThread() { setrlimit(RLIMIT_AS, &m_saved); }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// The service needs no thread of its own to be built. When the worker's thread
// cannot be made (no room for its stack), a queued write runs on the calling
// thread, as while the worker is not running, with one line on standard error,
// and the next queued write tries the thread again.
VCCBS_SCENARIO(workerThatCannotStartRunsQueuedWorkInline) {
    vccbs::IBasicService* s = nullptr;
    {
        RoomForNoThread tight;
        VCCBS_SCENARIO_CHECK(tight.set());
        s = vccbs::basicService();
    }
    VCCBS_SCENARIO_CHECK(s != nullptr);
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    {
        RoomForNoThread tight;
        VCCBS_SCENARIO_CHECK(tight.set());
        for (std::size_t i = 1; i <= 2; ++i) {
            VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/inline", "v", recordCompletion, vccbs::UserData()));
            VCCBS_SCENARIO_CHECK(completionCount() == i);  // done before flushWrite returned
        }
    }
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/queued", "w", recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(waitForCompletions(3));
    const std::vector<Completion> done = completions();
    for (std::size_t i = 0; i < 3; ++i) VCCBS_SCENARIO_CHECK(done[i].ok);
    VCCBS_SCENARIO_CHECK(done[0].thread == std::this_thread::get_id());
    VCCBS_SCENARIO_CHECK(done[1].thread == std::this_thread::get_id());
    VCCBS_SCENARIO_CHECK(done[2].thread != std::this_thread::get_id());
    VCCBS_SCENARIO_CHECK(done[2].key == "a/queued");
    return 0;
}

TEST(Service, WorkerThatCannotStartLeavesQueuedWorkToTheCaller) {
    auto r = vccbs_test::runScenario("workerThatCannotStartRunsQueuedWorkInline");
    EXPECT_TRUE(r.ok()) << r.describe();
    std::size_t lines = 0;
    for (std::size_t at = r.err.find("vccbs: the worker thread could not be started ("); at != std::string::npos;
         at = r.err.find("vccbs: the worker thread could not be started (", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << r.err;
    EXPECT_EQ(r.err.find("stopped an exception"), std::string::npos) << r.err;
}
#endif

#if defined(__linux__)
// In the child, beside a sparse .reg file of a terabyte: the library reads the
// registry, writes and reads a value. Without a sanitizer (which needs the
// address space) the address space is then held to what the process uses plus
// 512 MiB, and a value the crypt layer cannot encode within that makes
// std::bad_alloc, which stops at the library's edge: false, and the library
// still works.
VCCBS_SCENARIO(hugeFilesAndTightMemory) {
    VCCBS_SCENARIO_CHECK(vccbs::setValue("huge/k", "small"));
    VCCBS_SCENARIO_CHECK(vccbs::value("huge/k", "d") == "small");
#if !defined(VCCBS_TEST_SANITIZED)
    const qn_mutable_string big(std::string(std::size_t(700) << 20, 'v').c_str());
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight{};
    getrlimit(RLIMIT_AS, &tight);
    tight.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t(512) << 20);
    VCCBS_SCENARIO_CHECK(setrlimit(RLIMIT_AS, &tight) == 0);
    VCCBS_SCENARIO_CHECK(!vccbs::setValue("huge/big", big));
    VCCBS_SCENARIO_CHECK(vccbs::value("huge/k", "d") == "small");
    std::fputs("tight memory checked\n", stderr);
#endif
    return 0;
}

// What the library reads whole is bounded by its size before it is read: a
// sparse .reg file of a terabyte is skipped with one line (it made std::bad_alloc
// leave the library, or took minutes), and no exception leaves the API.
TEST(Service, HugeFilesAndTightMemoryLeaveTheLibraryWorking) {
    vccbs_test::TempDir dir;
    const std::string huge = dir.file("registry/huge.reg");
    ASSERT_TRUE(vccbs_test::writeFile(huge, "Windows Registry Editor Version 5.00\r\n"));
    ASSERT_EQ(::truncate(huge.c_str(), off_t(1) << 40), 0);
    vccbs_test::ScenarioOptions options;
    options.folder = dir.path();
    options.timeoutSeconds = 60;
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("hugeFilesAndTightMemory", options);
    EXPECT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.err.find("huge.reg: skipped: it is larger than 16 MiB (1099511627776 bytes)"), std::string::npos)
        << r.err;
#if !defined(VCCBS_TEST_SANITIZED)
    EXPECT_NE(r.err.find(": stopped an exception (std::bad_alloc); answered the default"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tight memory checked"), std::string::npos) << r.err;
#endif
}
#endif

TEST(Service, ConcurrentFirstCallsBuildOneService) {
    auto r = vccbs_test::runScenario("concurrentFirstCalls");
    EXPECT_TRUE(r.ok()) << r.describe();
}

VCCBS_SCENARIO(clearAndInit) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s != nullptr);
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    VCCBS_SCENARIO_CHECK(!s->reservedQuery());
    vccbs::clearBasicService();
    VCCBS_SCENARIO_CHECK(recording::count("delete") == 1);
    VCCBS_SCENARIO_CHECK(vccbs::basicService() == s);
    VCCBS_SCENARIO_CHECK(!s->reservedQuery());
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) == nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::value("a/b", "dflt") == "dflt");
    VCCBS_SCENARIO_CHECK(!vccbs::setValue("a/b", "v"));
    VCCBS_SCENARIO_CHECK(!vccbs::flushWrite("a/b", "v", recordCompletion, vccbs::UserData()));
    qn_mutable_string out;
    VCCBS_SCENARIO_CHECK(!s->encryptKey("a/b", 3, out, 0));
    VCCBS_SCENARIO_CHECK(!s->decryptKey("a/b", 3, out, 0));
    VCCBS_SCENARIO_CHECK(!s->encryptValue("v", 1, out, 0));
    VCCBS_SCENARIO_CHECK(!s->decryptValue("v", 1, out, 0));
    vccbs::clearBasicService();  // clearing an empty service does nothing

    // A new core loads nothing: the module is loaded once per process.
    VCCBS_SCENARIO_CHECK(s->init());
    VCCBS_SCENARIO_CHECK(s->init());
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) == nullptr);
    VCCBS_SCENARIO_CHECK(recording::count("create") == 1);
    VCCBS_SCENARIO_CHECK(vccbs::value("a/b", "dflt") == "dflt");
    // Handing the callbacks over by hand gives it a handler again.
    s->setHandlerCallbacks(
        reinterpret_cast<CCCreateHandlerCallback>(recording::symbol("createCCHandlerCallback")),
        reinterpret_cast<CCDeleteHandlerCallback>(recording::symbol("deleteCCHandlerCallback")));
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    VCCBS_SCENARIO_CHECK(recording::count("create") == 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    VCCBS_SCENARIO_CHECK(completionCount() == 0);
    return 0;
}

TEST(Service, ClearEmptiesItAndInitRebuildsWithoutAHandler) {
    auto r = vccbs_test::runScenario("clearAndInit");
    EXPECT_TRUE(r.ok()) << r.describe();
}

// Items queued just before clear are processed, callbacks included, before clear
// returns, and before the handler is deleted.
int g_deletesSeenInCallbacks = 0;
void onDoneCountingDeletes(bool ok, const qn_mutable_string& key, const qn_mutable_string& value,
                           const vccbs::UserData& user) {
    g_deletesSeenInCallbacks += recording::count("delete");
    recordCompletion(ok, key, value, user);
}

VCCBS_SCENARIO(clearDrainsTheQueue) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    recording::command("delay_writes=2");
    vccbs::UserData user;
    user["who"] = "me";
    const std::thread::id self = std::this_thread::get_id();
    for (int i = 0; i < 40; ++i) {
        const std::string key = "a/k" + std::to_string(i);
        if (i % 4 == 3) {
            VCCBS_SCENARIO_CHECK(vccbs::flushRemove(key.c_str(), onDoneCountingDeletes, user));
        } else {
            VCCBS_SCENARIO_CHECK(vccbs::flushWrite(key.c_str(), "v", onDoneCountingDeletes, user));
        }
    }
    vccbs::clearBasicService();
    VCCBS_SCENARIO_CHECK(completionCount() == 40);
    VCCBS_SCENARIO_CHECK(g_deletesSeenInCallbacks == 0);
    VCCBS_SCENARIO_CHECK(recording::count("delete") == 1);
    const std::vector<Completion> calls = completions();
    for (int i = 0; i < 40; ++i) {
        const Completion& c = calls[i];
        VCCBS_SCENARIO_CHECK(c.key == "a/k" + std::to_string(i));
        VCCBS_SCENARIO_CHECK(c.value == (i % 4 == 3 ? "" : "v"));
        VCCBS_SCENARIO_CHECK(c.user == "who=me;");
        VCCBS_SCENARIO_CHECK(c.thread != self);
    }
    return 0;
}

TEST(Service, ClearDrainsQueuedItemsFirst) {
    auto r = vccbs_test::runScenario("clearDrainsTheQueue");
    EXPECT_TRUE(r.ok()) << r.describe();
}

// clear from inside a completion callback. With no clear running, the callback's
// clear drains the queue itself: the remaining items are processed once, in
// order, before it returns.
std::atomic<bool> g_queued{false};
std::size_t g_callsWhenCleared = 0;
void onDoneClearing(bool ok, const qn_mutable_string& key, const qn_mutable_string& value,
                    const vccbs::UserData& user) {
    while (!g_queued) std::this_thread::yield();
    vccbs::clearBasicService();
    g_callsWhenCleared = completionCount();
    recordCompletion(ok, key, value, user);
}

VCCBS_SCENARIO(clearFromACallback) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/first", "v", onDoneClearing, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/second", "v", recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::flushRemove("a/third", recordCompletion, vccbs::UserData()));
    g_queued = true;
    VCCBS_SCENARIO_CHECK(waitForCompletions(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    VCCBS_SCENARIO_CHECK(completionCount() == 3);
    VCCBS_SCENARIO_CHECK(g_callsWhenCleared == 2);
    const std::vector<Completion> calls = completions();
    VCCBS_SCENARIO_CHECK(calls[0].key == "a/second" && calls[1].key == "a/third" && calls[2].key == "a/first");
    VCCBS_SCENARIO_CHECK(recording::count("delete") == 1);
    VCCBS_SCENARIO_CHECK(vccbs::basicService() == s);
    return 0;
}

// A callback's clear while the host's clear drains the queue returns at once;
// the host's clear finishes, each callback once, in order.
std::atomic<bool> g_hostClearing{false};
void onDoneWaitingForTheHostsClear(bool ok, const qn_mutable_string& key, const qn_mutable_string& value,
                                   const vccbs::UserData& user) {
    while (!g_hostClearing) std::this_thread::yield();
    waitForTheHostsDrain();
    recordCompletion(ok, key, value, user);
}
void onDoneClearingInside(bool ok, const qn_mutable_string& key, const qn_mutable_string& value,
                          const vccbs::UserData& user) {
    vccbs::clearBasicService();
    g_callsWhenCleared = completionCount();
    recordCompletion(ok, key, value, user);
}

VCCBS_SCENARIO(clearInsideTheHostsClear) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/first", "v", onDoneWaitingForTheHostsClear, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/second", "v", onDoneClearingInside, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/third", "v", onDoneClearingInside, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::flushRemove("a/fourth", recordCompletion, vccbs::UserData()));
    g_hostClearing = true;
    vccbs::clearBasicService();
    VCCBS_SCENARIO_CHECK(!g_probeGaveUp);
    VCCBS_SCENARIO_CHECK(completionCount() == 4);
    VCCBS_SCENARIO_CHECK(g_callsWhenCleared == 2);  // the nested clears drained nothing
    {
        const std::vector<Completion> calls = completions();
        VCCBS_SCENARIO_CHECK(calls[0].key == "a/first" && calls[1].key == "a/second" &&
                             calls[2].key == "a/third" && calls[3].key == "a/fourth");
        for (const Completion& c : calls) VCCBS_SCENARIO_CHECK(c.ok);  // the handler was still there
    }
    VCCBS_SCENARIO_CHECK(recording::count("delete") == 1);
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) == nullptr);
    // The service works again after init.
    VCCBS_SCENARIO_CHECK(s->init());
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/fifth", "v", recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(waitForCompletions(5));
    vccbs::clearBasicService();
    return 0;
}

// A completion callback that queues another write or removal while the host's
// clear drains the queue: the worker no longer takes items, so the new one is
// processed at once on the callback's thread, against the handler that is still
// there, and its own callback has run when the call returns.
std::atomic<int> g_queuedInsideAnswer{-1};
std::size_t g_callsAfterQueuingInside = 0;
std::thread::id g_queuingThread;
void onDoneQueuingInside(bool ok, const qn_mutable_string& key, const qn_mutable_string& value,
                         const vccbs::UserData& user) {
    while (!g_hostClearing) std::this_thread::yield();
    waitForTheHostsDrain();
    g_queuingThread = std::this_thread::get_id();
    const bool remove = vccbs_test::scenarioArgs().at(0) == "remove";
    const bool queued = remove ? vccbs::flushRemove("a/inner", recordCompletion, vccbs::UserData())
                               : vccbs::flushWrite("a/inner", "w", recordCompletion, vccbs::UserData());
    g_queuedInsideAnswer = queued ? 1 : 0;
    g_callsAfterQueuingInside = completionCount();
    recordCompletion(ok, key, value, user);
}

VCCBS_SCENARIO(queueInsideTheHostsClear) {
    const bool remove = vccbs_test::scenarioArgs().at(0) == "remove";
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) != nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/first", "v", onDoneQueuingInside, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs::flushWrite("a/second", "v", recordCompletion, vccbs::UserData()));
    g_hostClearing = true;
    vccbs::clearBasicService();
    VCCBS_SCENARIO_CHECK(!g_probeGaveUp);
    VCCBS_SCENARIO_CHECK(g_queuedInsideAnswer == 1);
    VCCBS_SCENARIO_CHECK(g_callsAfterQueuingInside == 1);  // the inner item's callback ran inside
    VCCBS_SCENARIO_CHECK(completionCount() == 3);
    {
        const std::vector<Completion> calls = completions();
        VCCBS_SCENARIO_CHECK(calls[0].key == "a/inner" && calls[1].key == "a/first" && calls[2].key == "a/second");
        VCCBS_SCENARIO_CHECK(calls[0].thread == g_queuingThread);
        VCCBS_SCENARIO_CHECK(calls[0].value == (remove ? "" : "w"));
        for (const Completion& c : calls) VCCBS_SCENARIO_CHECK(c.ok);  // the handler was still there
    }
    // The handler saw the inner item with its flush flag, before it was deleted.
    const std::string log = recording::log();
    const std::size_t inner = log.find(remove ? "remove|maintable|" : "write|maintable|");
    VCCBS_SCENARIO_CHECK(inner != std::string::npos);
    VCCBS_SCENARIO_CHECK(log.find("delete") > inner);
    VCCBS_SCENARIO_CHECK(recording::count("delete") == 1);
    return 0;
}

TEST(Service, AWriteQueuedByACallbackDuringTheHostsClearRunsAtOnce) {
    for (const char* kind : {"write", "remove"}) {
        vccbs_test::ScenarioOptions options;
        options.args = {kind};
        auto r = vccbs_test::runScenario("queueInsideTheHostsClear", options);
        EXPECT_TRUE(r.ok()) << kind << ": " << r.describe();
    }
}

#if !defined(_WIN32)
// At process end the library drains the queue itself; a callback's clear inside
// that drain returns at once. The parent sees each callback once.
void onDonePrintingAndClearing(bool ok, const qn_mutable_string& key, const qn_mutable_string&,
                               const vccbs::UserData&) {
    // The first item may be done before the host has queued the rest and
    // returned: its clear would then be the draining one, not one inside the
    // drain at process end.
    waitForTheHostsDrain();
    if (g_probeGaveUp) return;  // no line: the parent reports the item missing
    vccbs::clearBasicService();
    std::printf("done %s %d\n", key.c_str(), ok ? 1 : 0);
    std::fflush(stdout);
}

VCCBS_SCENARIO(clearInsideTheExitDrain) {
    VCCBS_SCENARIO_CHECK(vccbs::basicService()->handler(vccbs::BSReadOptions()) != nullptr);
    recording::command("delay_writes=5");
    for (int i = 0; i < 10; ++i) {
        VCCBS_SCENARIO_CHECK(vccbs::flushWrite(("a/exit" + std::to_string(i)).c_str(), "v",
                                               onDonePrintingAndClearing, vccbs::UserData()));
    }
    return 0;  // the process ends with the items still queued
}
#endif

TEST(Service, ClearFromACompletionCallback) {
    struct Case {
        const char* scenario;
        int exitDrainItems;  // items the parent expects reported once each
    };
    const Case cases[] = {
        {"clearFromACallback", 0},
        {"clearInsideTheHostsClear", 0},
#if !defined(_WIN32)
        {"clearInsideTheExitDrain", 10},
#endif
    };
    for (const Case& c : cases) {
        auto r = vccbs_test::runScenario(c.scenario);
        EXPECT_TRUE(r.ok()) << c.scenario << ": " << r.describe();
        for (int i = 0; i < c.exitDrainItems; ++i) {
            const std::string line = "done a/exit" + std::to_string(i) + " 1\n";
            const std::size_t first = r.out.find(line);
            EXPECT_NE(first, std::string::npos) << c.scenario << ": " << r.out;
            EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << c.scenario << ": " << r.out;
        }
    }
}

#if !defined(_WIN32)
// At process end the queue is drained by the library itself (Windows hosts call
// clearBasicService() instead).
void onDonePrinting(bool ok, const qn_mutable_string& key, const qn_mutable_string&, const vccbs::UserData&) {
    std::printf("done %s %d\n", key.c_str(), ok ? 1 : 0);
    std::fflush(stdout);
}

VCCBS_SCENARIO(exitDrainsTheQueue) {
    VCCBS_SCENARIO_CHECK(vccbs::basicService()->handler(vccbs::BSReadOptions()) != nullptr);
    recording::command("delay_writes=5");
    for (int i = 0; i < 20; ++i) {
        VCCBS_SCENARIO_CHECK(vccbs::flushWrite(("a/exit" + std::to_string(i)).c_str(), "v", onDonePrinting,
                                               vccbs::UserData()));
    }
    return 0;  // the process ends with the items still queued
}

TEST(Service, ProcessEndDrainsTheQueue) {
    auto r = vccbs_test::runScenario("exitDrainsTheQueue");
    ASSERT_TRUE(r.ok()) << r.describe();
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(r.out.find("done a/exit" + std::to_string(i) + " "), std::string::npos) << r.out;
    }
}
#endif

}  // namespace
