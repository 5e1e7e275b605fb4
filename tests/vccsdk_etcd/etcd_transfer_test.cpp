// A store moved with the host's export and import: from the embedded store of
// one machine into an etcd cluster as another user with a device key of its
// own, and back into a fresh embedded store, without a byte lost.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "etcd_cluster.h"
#include "support/scenario.h"

namespace {

using e2e_test::ProgramResult;
using Env = std::map<std::string, std::string>;

// One user on one machine: registry, device key folder and store of its own;
// with endpoints, the etcd backend (its mirror in the store folder).
Env user(const vccbs_test::TempDir& dir, const std::string& name, const std::string& endpoints) {
    Env env;
    env["VCCBS_REGISTRY"] = dir.file(name + "/registry");
    env["VCCBS_KEYSTORE"] = dir.file(name + "/keys");
    env["XDG_DATA_HOME"] = dir.file(name + "/data");
    env["XDG_CONFIG_HOME"] = dir.file(name + "/config");
    env["VCCSDK_STORE"] = dir.file(name + "/store/");
    if (!endpoints.empty()) {
        env["VCCSDK_ETCD_ENDPOINTS"] = endpoints;
        env["VCCSDK_ETCD_PREFIX"] = "/transfer/";
    }
    return env;
}

std::string run(const Env& env, const std::vector<std::string>& args, const std::string& input = std::string()) {
    const ProgramResult r = e2e_test::runProgram(VCCBS_HOST_PATH, args, env, input);
    EXPECT_EQ(r.exitCode, 0) << args[0] << "\n" << r.describe();
    return r.out;
}

TEST(StoreTransfer, EmbeddedToEtcdAndBackKeepsEveryEntry) {
    etcd_test::EtcdCluster::Options options;
    options.members = 1;
    etcd_test::EtcdCluster cluster(options);
    std::string error;
    ASSERT_TRUE(cluster.start(error)) << error;
    vccbs_test::TempDir dir{"vccsdk-etcd-transfer"};
    const Env embedded = user(dir, "a", "");
    const Env shared = user(dir, "b", cluster.endpoints());
    const Env back = user(dir, "c", "");

    const std::map<std::string, std::string> values = {
        {"app/line", "first\nsecond"}, {"app/eq", "a=b"}, {"app/empty", ""}, {"app/utf8", "grüße, 世界"}};
    for (const auto& v : values) run(embedded, {"set", v.first, "-"}, v.second + "\n");
    run(embedded, {"set", "--crypt", "1", "app/token", "s3cret"});
    run(embedded, {"set", "--type", "1", "--table", "extra", "app/typed", "in knc_extra"});
    const std::string dump = run(embedded, {"export"}) + run(embedded, {"export", "--type", "1", "--table", "extra"});

    run(shared, {"import"}, dump);
    EXPECT_EQ(run(shared, {"get", "--flush", "--crypt", "1", "app/token"}), "s3cret\n");
    EXPECT_EQ(run(shared, {"get", "--flush", "app/line"}), "first\nsecond\n");
    const std::string fromCluster =
        run(shared, {"export"}) + run(shared, {"export", "--type", "1", "--table", "extra"});
    EXPECT_EQ(fromCluster, dump);

    run(back, {"import"}, fromCluster);
    EXPECT_EQ(run(back, {"export"}) + run(back, {"export", "--type", "1", "--table", "extra"}), dump);
    EXPECT_EQ(run(back, {"get", "--crypt", "1", "app/token"}), "s3cret\n");
}

}  // namespace
