// An SDK module without "deleteCCHandlerCallback" is loaded but gives no handler.
#include <gtest/gtest.h>

#include <vccbs/vccbs.h>

#include "recording_client.h"
#include "support/scenario.h"

namespace {

// The null symbol and the zero count prove something only because loaded() is checked first:
// without a module, symbol() gives null and count() gives 0 as well. The default answer shows that
// reads still work without a handler.
VCCBS_SCENARIO(moduleWithoutDeleteExport) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s != nullptr);
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) == nullptr);
    VCCBS_SCENARIO_CHECK(recording::loaded());
    VCCBS_SCENARIO_CHECK(recording::symbol("deleteCCHandlerCallback") == nullptr);
    VCCBS_SCENARIO_CHECK(recording::count("create") == 0);
    VCCBS_SCENARIO_CHECK(vccbs::value("a/b", "dflt") == "dflt");
    return 0;
}

TEST(ModuleLoad, BothExportsAreNeeded) {
    auto r = vccbs_test::runScenario("moduleWithoutDeleteExport");
    EXPECT_TRUE(r.ok()) << r.describe();
}

}  // namespace
