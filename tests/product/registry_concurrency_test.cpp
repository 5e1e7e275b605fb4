// Registry reads from several threads while the values change, and the
// once-per-process desktop hive under a race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/session.h"
#include "product/install.h"
#include "product/registry_access.h"
#include "product_test_util.h"
#include "support/registry_helper.h"

using namespace vccbs;
using product_test::narrow;
using product_test::widen;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

TEST(RegistryConcurrency, ReadersSeeWholeValuesWhileTheyChange) {
    const std::string key = "Software\\VccbsTests\\threads-" + std::to_string(platform::currentProcessId());
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    const std::string first(40, 'a'), second(90, 'b');
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v",
                                             RegValue::string(first)));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string text = narrow(readUserOrMachineString(widen(key), widen("v"), false));
                if (text != first && text != second) ++bad;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v",
                                                 RegValue::string(i % 2 ? first : second)));
    while (reads.load() < 100) std::this_thread::yield();
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(RegistryConcurrency, DesktopHiveIsOpenedOnce) {
    std::vector<platform::RegKey> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = interactiveUserHive(); });
    for (auto& t : threads) t.join();
    for (platform::RegKey k : seen) EXPECT_EQ(k, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST(RegistryConcurrency, FileVersionsFromManyThreads) {
    const platform::wstring exe = platform::hostExecutablePathW();
    const std::string expected = narrow(fileVersionString(exe));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                if (narrow(fileVersionString(exe)) != expected) ++bad;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}
