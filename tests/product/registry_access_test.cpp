// Registry strings as the product code reads them, the desktop user's hive and
// impersonation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/session.h"
#include "product/registry_access.h"
#include "product_test_util.h"
#include "support/registry_helper.h"
#include "support/scenario.h"

using namespace vccbs;
using product_test::narrow;
using product_test::widen;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

std::string testKey(const std::string& leaf) {
    return "Software\\VccbsTests\\access-" + std::to_string(platform::currentProcessId()) + "\\" + leaf;
}

}  // namespace

// Each refusal says why: the value missing, of another type, too long for the
// buffer or without its terminator, the key missing, no root.
TEST(QueryRegString, AcceptsOnlyTerminatedStringsThatFit) {
    const std::string key = testKey("query");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    constexpr std::uint32_t kOk = platform::kErrorSuccess, kInvalid = KResult::kInvalidData;
    const std::string kQuery = "registry: query value",
                      kType = "registry string: not REG_SZ or REG_EXPAND_SZ";
    struct Case {
        const char* name;
        RegValue value;  // type 0: not written
        std::uint32_t capacity;
        std::uint32_t code;
        std::string context;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain", RegValue::string("C:\\Suite"), 260, kOk, "", "C:\\Suite"},
        {"empty", RegValue::string(""), 260, kOk, "", ""},
        {"expand", RegValue::expandString("%ProgramFiles%\\x"), 260, kOk, "", "%ProgramFiles%\\x"},
        {"dword", RegValue::dword(7), 260, kInvalid, kType, ""},
        {"multi", RegValue::multiString({"a"}), 260, kInvalid, kType, ""},
        {"binary", RegValue::binary(vccbs_test::utf16leBytes("ab") + std::string(2, '\0')), 260, kInvalid,
         kType, ""},
        {"exact fit", RegValue::string("abcd"), 5, kOk, "", "abcd"},
        {"too long", RegValue::string("abcde"), 5, platform::kErrorMoreData, kQuery, ""},
        {"unterminated", RegValue::raw(platform::kRegSz, vccbs_test::utf16leBytes("abc")), 260, kInvalid,
         "registry string: no terminator inside the buffer", ""},
        {"missing", RegValue(), 260, platform::kErrorFileNotFound, kQuery, ""},
    };
    for (const Case& c : cases) {
        if (c.value.type != 0) {
            ASSERT_TRUE(
                vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, c.name, c.value));
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<platform::wchar> buffer(c.capacity + 8, 0x7777);
        const KResult answer =
            queryRegString(platform::regCurrentUser(), widen(key), widen(c.name), buffer.data(), c.capacity);
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.context(), c.context);
        if (answer) {
            EXPECT_EQ(narrow(buffer.data()), c.text);
        }
        for (std::size_t i = c.capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0x7777) << "overrun at " << i;
    }
    platform::wchar buffer[16];
    const KResult noKey =
        queryRegString(platform::regCurrentUser(), widen(key + "\\none"), widen("x"), buffer, 16);
    EXPECT_EQ(noKey.code(), platform::kErrorFileNotFound);
    EXPECT_EQ(noKey.context(), std::string("registry: open key"));
    EXPECT_EQ(queryRegString(nullptr, widen(key), widen("plain"), buffer, 16).code(),
              platform::kErrorInvalidParameter);
}

TEST(QueryRegString, FindsMachineValueOnlyInThe32BitView) {
    const std::string key = testKey("view32");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::LocalMachine, key);
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::LocalMachine, RegView::Wow32, key, "Where",
                                             RegValue::string("wow")));
    platform::wchar buffer[260] = {};
    ASSERT_TRUE(queryRegString(platform::regLocalMachine(), widen(key), widen("Where"), buffer, 260));
    EXPECT_EQ(narrow(buffer), "wow");
    EXPECT_EQ(narrow(readUserOrMachineString(widen(key), widen("Where"), false)), "wow");

    // The first open that succeeds is used, even when the value is missing there.
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::LocalMachine, RegView::Native, key, "Other",
                                             RegValue::dword(1)));
    EXPECT_EQ(queryRegString(platform::regLocalMachine(), widen(key), widen("Where"), buffer, 260).code(),
              platform::kErrorFileNotFound);
}

TEST(ReadUserOrMachineString, FallsBackToTheMachineWhenTheUserValueIsMissingOrEmpty) {
    const std::string key = testKey("fallback");
    vccbs_test::ScopedRegistryKey cleanUser(RegHive::CurrentUser, key);
    vccbs_test::ScopedRegistryKey cleanMachine(RegHive::LocalMachine, key);
    auto set = [&](RegHive hive, const char* name, const RegValue& value) {
        ASSERT_TRUE(vccbs_test::setRegistryValue(hive, RegView::Native, key, name, value));
    };
    set(RegHive::CurrentUser, "both", RegValue::string("user"));
    set(RegHive::LocalMachine, "both", RegValue::string("machine"));
    set(RegHive::CurrentUser, "emptyUser", RegValue::string(""));
    set(RegHive::LocalMachine, "emptyUser", RegValue::string("machine"));
    set(RegHive::LocalMachine, "machineOnly", RegValue::string("machine"));
    set(RegHive::CurrentUser, "dwordUser", RegValue::dword(3));
    set(RegHive::LocalMachine, "dwordUser", RegValue::string("machine"));
    set(RegHive::CurrentUser, "userOnly", RegValue::string("user"));
    set(RegHive::LocalMachine, "emptyBoth", RegValue::string(""));
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {{"both", "user"},         {"emptyUser", "machine"}, {"machineOnly", "machine"},
                 {"dwordUser", "machine"}, {"userOnly", "user"},     {"emptyBoth", ""},
                 {"nowhere", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(narrow(readUserOrMachineString(widen(key), widen(c.name), false)), c.expected) << c.name;
}

TEST(Impersonation, ProcessOfTheDesktopUserDoesNotImpersonate) {
    bool impersonated = false;
    impersonateInteractiveUser(impersonated);
    EXPECT_FALSE(impersonated);
    revertImpersonation(impersonated);
    EXPECT_NE(interactiveUserHive(), nullptr);
    EXPECT_EQ(interactiveUserHive(), interactiveUserHive());
#if defined(_WIN32)
    // Under Wine every process runs in the desktop session, beside explorer.exe.
    platform::TokenHandle token = findShellToken();
    EXPECT_NE(token, platform::invalidToken());
    platform::closeToken(token);
#else
    EXPECT_EQ(findShellToken(), platform::invalidToken());
#endif
}

#if defined(_WIN32)
TEST(Impersonation, ThreadThatAlreadyImpersonatesIsLeftAlone) {
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    bool impersonated = false;
    impersonateInteractiveUser(impersonated);
    EXPECT_FALSE(impersonated);
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));  // still impersonating
    if (token) CloseHandle(token);
    RevertToSelf();
}
#endif

// The desktop user's own hive, apart from the process's (POSIX: a second set of
// .reg files); run in a child so that the hive is opened there first.
VCCBS_SCENARIO(interactiveHive) {
    const std::string key = "Software\\VccbsTests\\hive";
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "who",
                                                      RegValue::string("process")));
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::InteractiveUser, RegView::Native, key, "who",
                                                      RegValue::string("desktop")));
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::InteractiveUser, RegView::Native, key, "blank",
                                                      RegValue::string("")));
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::LocalMachine, RegView::Native, key, "blank",
                                                      RegValue::string("machine")));
    VCCBS_SCENARIO_CHECK(narrow(readUserOrMachineString(widen(key), widen("who"), true)) == "desktop");
    VCCBS_SCENARIO_CHECK(narrow(readUserOrMachineString(widen(key), widen("who"), false)) == "process");
    VCCBS_SCENARIO_CHECK(narrow(readUserOrMachineString(widen(key), widen("blank"), true)) == "machine");
    return 0;
}

TEST(InteractiveUserHive, IsTheDesktopUsersOwn) {
    if (!vccbs_test::interactiveHiveSeparate())
        GTEST_SKIP() << "under Wine the prefix user is the desktop user: no hive of another user";
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_REGISTRY_INTERACTIVE"] = "{dir}/desktop";
    auto result = vccbs_test::runScenario("interactiveHive", options);
    EXPECT_TRUE(result.ok()) << result.describe();
}
