// Loading of the SDK module and installation of its handler, through the real
// lookup beside this executable, with the recording module scripted per process.
#include <gtest/gtest.h>

#include <string>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "recording_client.h"
#include "support/scenario.h"

namespace {

ICCHandler* currentHandler() {
    vccbs::IBasicService* s = vccbs::basicService();
    return s ? s->handler(vccbs::BSReadOptions()) : nullptr;
}

VCCBS_SCENARIO(moduleInstalled) {
    VCCBS_SCENARIO_CHECK(!recording::loaded());
    vccbs::basicService();
    VCCBS_SCENARIO_CHECK(!recording::loaded());  // loaded only when a handler is needed
    ICCHandler* h = currentHandler();
    VCCBS_SCENARIO_CHECK(h != nullptr);
    VCCBS_SCENARIO_CHECK(recording::loaded());
    VCCBS_SCENARIO_CHECK(currentHandler() == h);
    // Run arguments answer "no value"; the verifier is handed over when asked for.
    VCCBS_SCENARIO_CHECK(recording::log() ==
                         "create\ninit|0\nhasFactoryConfigVerify\nsetFactoryConfigVerify\n");
    return 0;
}

TEST(ModuleLoad, InstallsTheHandlerOnFirstNeed) {
    auto r = vccbs_test::runScenario("moduleInstalled");
    EXPECT_TRUE(r.ok()) << r.describe();
}

// The script names what the module does; the second argument whether a handler
// results, the third the log expected after two requests.
VCCBS_SCENARIO(moduleScripted) {
    const bool expectHandler = vccbs_test::scenarioArgs().at(0) == "handler";
    const std::string expectedLog = vccbs_test::scenarioArgs().at(1);
    VCCBS_SCENARIO_CHECK((currentHandler() != nullptr) == expectHandler);
    VCCBS_SCENARIO_CHECK((currentHandler() != nullptr) == expectHandler);  // no second load
    VCCBS_SCENARIO_CHECK(recording::log() == expectedLog);
    return 0;
}

TEST(ModuleLoad, ScriptedFailuresAndReentry) {
    const std::string installed = "hasFactoryConfigVerify\nsetFactoryConfigVerify\n";
    struct Case {
        const char* script;
        bool handler;
        std::string log;
    } cases[] = {
        {"create_null", false, "create\n"},
        {"init_fail", false, "create\ninit|0\n"},
        {"unusable", false, "create\ninit|0\n" + installed},
        {"has_verify", true, "create\ninit|0\nhasFactoryConfigVerify\n"},
        // Calls back into the library while being installed: answered without the
        // handler (the default), no deadlock.
        {"reenter_create", true, "create\nreentered|create|default\ninit|0\n" + installed},
        {"reenter_init", true, "create\ninit|0\nreentered|init|default\n" + installed},
        {"reenter_verify", true, "create\ninit|0\n" + installed + "verified|0\n"},
    };
    for (const Case& c : cases) {
        vccbs_test::ScenarioOptions options;
        options.env["RECORDING_SDK_SCRIPT"] = c.script;
        options.args = {c.handler ? "handler" : "none", c.log};
        options.timeoutSeconds = 30;
        auto r = vccbs_test::runScenario("moduleScripted", options);
        EXPECT_TRUE(r.ok()) << c.script << ": " << r.describe();
    }
}

// A handler that reports itself unusable stays installed and is used once it is.
VCCBS_SCENARIO(becomesUsable) {
    VCCBS_SCENARIO_CHECK(currentHandler() == nullptr);
    recording::command("usable");
    VCCBS_SCENARIO_CHECK(currentHandler() != nullptr);
    VCCBS_SCENARIO_CHECK(recording::count("create") == 1);
    return 0;
}

TEST(ModuleLoad, UnusableHandlerIsAskedAgain) {
    vccbs_test::ScenarioOptions options;
    options.env["RECORDING_SDK_SCRIPT"] = "unusable";
    auto r = vccbs_test::runScenario("becomesUsable", options);
    EXPECT_TRUE(r.ok()) << r.describe();
}

}  // namespace
