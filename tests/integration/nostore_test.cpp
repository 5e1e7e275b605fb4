// The library in a folder without the store module (no addons/vccsdk/ beside
// this executable): crypt mode 1 has no store to keep its key's name in.
#include <gtest/gtest.h>

#include <string>

#include "integ_util.h"
#include "support/scenario.h"

namespace {

TEST(DeviceKeyWithoutModule, CryptModeOneFailsAndMakesNoKey) {
    vccbs_test::TempDir dir("vccbs-integ");
    vccbs_test::ScenarioOptions o;
    o.env["VCCSDK_STORE"] = dir.file("store.db");
    o.env["VCCBS_KEYSTORE"] = dir.file("keys");
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("deviceWithoutStore", o);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(integ::keyFileNames(dir.file("keys")).empty());
    EXPECT_FALSE(vccbs_test::fileExists(dir.file("store.db")));
}

}  // namespace
