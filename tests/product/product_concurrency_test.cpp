// The product configuration and the packaged-app module from several threads at
// once; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "product/package_shim.h"
#include "product/product_config.h"
#include "product_test_util.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs;
using product_test::Installation;
using product_test::narrow;
using product_test::widen;

namespace {

std::string lookUp(KProductConfig& config, const std::string& key) {
    return narrow(config.functionalValue(widen(key)));
}

}  // namespace

TEST(ProductConfig, ConcurrentFirstLookupsAllGetTheValue) {
    Installation install("oem.ini", "product.dat");
    // No lookup is made before the threads start, so they meet an object that has not yet answered
    // anything.
    KProductConfig config(install.wide(), false);
    std::atomic<bool> go{false};
    // Sized up front, so each thread writes its own element and needs no lock. The elements are
    // read only after the joins.
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Even threads ask for a value found only in product.dat, odd ones for a value that
            // oem.ini supplies. Both files are thus read under contention, with four threads on
            // each key.
            answers[i] = lookUp(config, i % 2 ? "Support/MixedCase" : "Support/Alpha");
        });
    // The threads spin until this point, so that they start together and not one by one as they
    // are created.
    go = true;
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], i % 2 ? "oem-lower" : "product-alpha") << i;
}

// Threads that arrive together all get the one instance (in a child: the
// instance is process-wide).
VCCBS_SCENARIO(racingFirstCallers) {
    std::atomic<bool> go{false};
    // Starts as null, so a thread that stored nothing is caught by the null check below and does
    // not pass as "the same pointer".
    std::vector<KProductConfig*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &productConfig();
        });
    go = true;
    for (std::thread& t : threads) t.join();
    // Runs on the main thread after the joins, so a failed check ends the scenario with no thread
    // still running.
    for (KProductConfig* p : seen) VCCBS_SCENARIO_CHECK(p == seen[0] && p != nullptr);
    return 0;
}

TEST(ProductConfigInstance, RacingFirstCallersShareOneInstance) {
    auto result = vccbs_test::runScenario("racingFirstCallers");
    EXPECT_TRUE(result.ok()) << result.describe();
}

TEST(PackageShim, ThreadsLoadTheModuleOnce) {
    vccbs_test::TempDir dir("vccbs-shim");
    const std::string path = dir.file(product_test::moduleFile("pkgshim"));
    ASSERT_TRUE(vccbs_test::writeFile(path, vccbs_test::readFile(product_test::pkgshimFixture())));
    PackageShim shim(widen(path));
    std::atomic<bool> go{false};
    std::vector<platform::ProcAddress> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            shim.getProc(i % 2 ? "appDataPath" : "noSuchExport", seen[i]);
        });
    go = true;
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i] != nullptr, i % 2 == 1) << i;
}
