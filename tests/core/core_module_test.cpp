// The SDK module's load keeps its reason in the core: where none loads, the
// core can tell why, while the exported functions still answer their defaults.
#include <gtest/gtest.h>

#include <string>

#include "api/service.h"
#include "core/core.h"
#include "platform/errors.h"

// This test program has no store module beside it (addons/vccsdk/) nor one
// installed with the library, so every place tried names no file.
TEST(CoreModule, AStoreModuleThatDoesNotLoadKeepsItsReason) {
    vccbs::VCCBasicService service;
    vccbs::KBasicCCCore core(service);
    const vccbs::KResult before = core.moduleLoadResult();
    EXPECT_EQ(before.code(), vccbs::KResult::kNotFound);
    EXPECT_EQ(before.context(), std::string("sdk module: no place tried"));
    EXPECT_EQ(core.handler(), nullptr);
    const vccbs::KResult reason = core.moduleLoadResult();
    EXPECT_EQ(reason.code(), vccbs::platform::kErrorModNotFound) << reason.context();
    EXPECT_FALSE(vccbs::sdkModuleLoaded());
    core.stop();
}
