// Stress: mixed operations from many threads on the real reference store, then
// clearBasicService(). Every queued callback must run exactly once, and the store
// must then hold the last acknowledged write of every key. The store lives in a
// tmpfs folder where there is one (/dev/shm): the test is about order and
// exactly-once callbacks, not about syncs.
//
// Two children share the store: the first runs the workload and writes down what
// each key must hold; the second, a fresh process with an empty cache, reads every
// key back through the store and lists the table.
//
// Sizes: 4 threads x 5,000 operations (2,000 under ThreadSanitizer), or
// VCCBS_STRESS_THREADS x VCCBS_STRESS_OPS (scripts/stress.sh runs 15 x 100,000);
// VCCBS_STRESS_SEED picks another sequence of operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <set>
#include <string>

#include <vccbs/vccbs.h>

#include "support/scenario.h"
#include "support/text_util.h"
#include "workload.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VCCBS_STRESS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VCCBS_STRESS_TSAN 1
#endif

namespace {

int envInt(const char* name, int fallback) {
    const std::string v = vccbs_test::getEnv(name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}

unsigned long long field(const std::string& out, const std::string& name) {
    const std::string tag = name + "=";
    std::size_t at = out.find(tag);
    while (at != std::string::npos && at != 0 && out[at - 1] != '\n') at = out.find(tag, at + 1);
    return at == std::string::npos ? ~0ull : std::strtoull(out.c_str() + at + tag.size(), nullptr, 10);
}

bool handlerPresent() {
    vccbs::IBasicService* s = vccbs::basicService();
    return s && s->handler(vccbs::BSReadOptions()) != nullptr;
}

VCCBS_SCENARIO(stressWrite) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 4);
    stress::Sizes sizes;
    sizes.threads = std::atoi(args[0].c_str());
    sizes.operationsPerThread = std::atoi(args[1].c_str());
    const auto seed = static_cast<std::uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10));
    VCCBS_SCENARIO_CHECK(handlerPresent());  // the reference store is loaded
    stress::Outcome o;
    stress::Expected expected;
    stress::run(sizes, seed, o, expected);
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(args[3], stress::serialise(expected)));
    std::printf("writes=%llu\n", static_cast<unsigned long long>(o.writes));
    std::printf(
        "tried=%llu\nacknowledged=%llu\nqueued=%llu\ncallbacks_once=%llu\ncallbacks_wrong=%llu\n"
        "failures=%llu\nmismatches=%llu\n",
        static_cast<unsigned long long>(o.tried), static_cast<unsigned long long>(o.acknowledged),
        static_cast<unsigned long long>(o.queued), static_cast<unsigned long long>(o.callbacksOnce),
        static_cast<unsigned long long>(o.callbacksWrong), static_cast<unsigned long long>(o.failures),
        static_cast<unsigned long long>(o.mismatches));
    std::fflush(stdout);
    return 0;
}

VCCBS_SCENARIO(stressVerify) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    const stress::Expected expected = stress::parse(vccbs_test::readFile(args[0]));
    VCCBS_SCENARIO_CHECK(!expected.empty());
    VCCBS_SCENARIO_CHECK(handlerPresent());
    unsigned long long matched = 0, lost = 0, extra = 0;
    std::set<std::string> present;
    for (const auto& e : expected) {
        const std::string got =
            vccbs::flushRead(qn_mutable_string(e.first.c_str()), qn_mutable_string(stress::kAbsent)).str();
        if (got == e.second) {
            ++matched;
        } else if (++lost <= 10) {
            std::fprintf(stderr, "%s: stored %s, last acknowledged %s\n", e.first.c_str(),
                         got == stress::kAbsent ? "(none)" : got.c_str(),
                         e.second == stress::kAbsent ? "(none)" : e.second.c_str());
        }
        if (e.second != stress::kAbsent) present.insert(e.first);
    }
    // The table holds exactly the keys that must have a value.
    std::list<qn_mutable_string> keys;
    VCCBS_SCENARIO_CHECK(vccbs::basicService()->tableKeys(keys, vccbs::BSReadOptions()));
    std::set<std::string> listed;
    for (const auto& k : keys) listed.insert(k.str());
    for (const std::string& k : listed) extra += present.count(k) == 0;
    for (const std::string& k : present) lost += listed.count(k) == 0;
    std::printf("keys=%llu\nmatched=%llu\nlost=%llu\nextra=%llu\n",
                static_cast<unsigned long long>(expected.size()), matched, lost, extra);
    std::fflush(stdout);
    return 0;
}

// A temporary folder in tmpfs where there is one: the scenario folders, the
// store and the expected state all go there.
void preferTmpfs() {
#if defined(_WIN32)
    if (vccbs_test::underWine() && vccbs_test::fileExists("Z:\\dev\\shm")) {
        vccbs_test::setEnv("TMP", "Z:\\dev\\shm");
        vccbs_test::setEnv("TEMP", "Z:\\dev\\shm");
    }
#else
    if (vccbs_test::fileExists("/dev/shm")) vccbs_test::setEnv("TMPDIR", "/dev/shm");
#endif
}

TEST(Stress, MixedOperationsThenClearKeepTheLastAcknowledgedWriteOfEveryKey) {
    preferTmpfs();
    stress::Sizes sizes;
#if defined(VCCBS_STRESS_TSAN)
    sizes.operationsPerThread = 2000;
#endif
    sizes.threads = envInt("VCCBS_STRESS_THREADS", sizes.threads);
    sizes.operationsPerThread = envInt("VCCBS_STRESS_OPS", sizes.operationsPerThread);
    const std::string seed = std::to_string(envInt("VCCBS_STRESS_SEED", 1));
    vccbs_test::TempDir dir("vccbs-stress");
    const std::string expectedFile = vccbs_test::joinPath(dir.path(), "expected.txt");

    vccbs_test::ScenarioOptions options;
    options.env["VCCSDK_STORE"] = vccbs_test::joinPath(dir.path(), "store.db");
    options.timeoutSeconds = envInt("VCCBS_STRESS_TIMEOUT", 600);
    options.args = {std::to_string(sizes.threads), std::to_string(sizes.operationsPerThread), seed,
                    expectedFile};
    const auto w = vccbs_test::runScenario("stressWrite", options);
    ASSERT_TRUE(w.ok()) << w.describe();
    const unsigned long long queued = field(w.out, "queued");
    EXPECT_EQ(field(w.out, "tried"), static_cast<unsigned long long>(sizes.threads) *
                                         static_cast<unsigned long long>(sizes.operationsPerThread));
    EXPECT_GT(queued, 0u) << w.out;
    EXPECT_EQ(field(w.out, "callbacks_once"), queued) << w.out;
    EXPECT_EQ(field(w.out, "callbacks_wrong"), 0u) << w.out;
    EXPECT_EQ(field(w.out, "failures"), 0u) << w.out;
    EXPECT_EQ(field(w.out, "mismatches"), 0u) << w.out;

    options.args = {expectedFile};
    const auto v = vccbs_test::runScenario("stressVerify", options);
    ASSERT_TRUE(v.ok()) << v.describe();
    EXPECT_EQ(field(v.out, "matched"), field(v.out, "keys")) << v.describe();
    EXPECT_EQ(field(v.out, "lost"), 0u) << v.describe();
    EXPECT_EQ(field(v.out, "extra"), 0u) << v.describe();

    // tried: writes issued (setValue, remove, queued operations); survived: the
    // writes acknowledged (calls that returned true, callbacks that reported
    // true); lost: keys whose stored state is not their last acknowledged write,
    // plus queued operations whose callback did not run exactly once.
    std::printf(
        "stress %d threads x %d operations (%llu of them reads), seed %s: %llu queued, %llu callbacks "
        "exactly once, %llu keys checked\n",
        sizes.threads, sizes.operationsPerThread, field(w.out, "tried") - field(w.out, "writes"),
        seed.c_str(), queued, field(w.out, "callbacks_once"), field(v.out, "keys"));
    EXPECT_EQ(field(w.out, "acknowledged"), field(w.out, "writes")) << w.out;
    std::printf("stress | tried | survived | lost\nstress | %llu | %llu | %llu\n", field(w.out, "writes"),
                field(w.out, "acknowledged"), field(v.out, "lost") + field(w.out, "callbacks_wrong"));
}

}  // namespace
