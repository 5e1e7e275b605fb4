#include "test_keystore.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#endif

#include <gtest/gtest.h>

#include <memory>

#include "crypt/crypt_layer.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace vccbs_test {

using vccbs::KBasicCNGCrypt;
using vccbs::newGuidString;

namespace {

#if !defined(_WIN32)
// Before main: every key of the run lives here. A child started by the scenario
// runner knows the run's folder and keeps the key-store variables its parent gave
// it (the scenario runner's own folder unless the test says otherwise).
struct RunKeyStore {
    std::unique_ptr<vccbs_test::TempDir> dir;
    std::string path;
    RunKeyStore() {
        const char* given = getenv("VCCBS_CRYPT_TEST_KEYSTORE");
        if (given && *given) {
            path = given;
            return;
        }
        dir.reset(new vccbs_test::TempDir("vccbs-keys"));
        path = dir->path() + "/keys";
        setenv("VCCBS_KEYSTORE", path.c_str(), 1);
        setenv("VCCBS_CRYPT_TEST_KEYSTORE", path.c_str(), 1);
    }
};
RunKeyStore g_runKeyStore;
#endif

}  // namespace

const std::string& keyStoreDir() {
#if defined(_WIN32)
    static const std::string none;
    return none;
#else
    return g_runKeyStore.path;
#endif
}

#if !defined(_WIN32)
std::string keyFilePath(const std::string& name) { return keyStoreDir() + "/" + name + ".key"; }

bool writePrivateFile(const std::string& path, const std::string& content) {
    return vccbs_test::writeFile(path, content) && chmod(path.c_str(), 0600) == 0;
}

int runAsOtherUser(const std::string& name, const std::vector<std::string>& args) {
    char self[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) return 126;
    self[size] = '\0';
    const std::string uid = "--reuid=" + std::to_string(kOtherUid);
    const std::string gid = "--regid=" + std::to_string(kOtherUid);
    const std::string flag = "--vccbs-scenario=" + name;
    std::vector<const char*> argv = {"setpriv", uid.c_str(), gid.c_str(), "--clear-groups",
                                     "--",      self,        flag.c_str()};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    execvp("setpriv", const_cast<char* const*>(argv.data()));
    std::perror("setpriv");
    return 126;
}
#endif

const std::string& sharedKeyName() {
    static const std::string name = newGuidString().str();
    return name;
}

namespace {

KBasicCNGCrypt* g_sharedKey = nullptr;

// The run's key leaves the user's store with the run (on Windows the store is
// the user's own; on POSIX the folder goes as well).
class RemoveSharedKey : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_sharedKey) g_sharedKey->deleteKey();
    }
};
::testing::Environment* const g_removeSharedKey = ::testing::AddGlobalTestEnvironment(new RemoveSharedKey());

}  // namespace

KBasicCNGCrypt& sharedKey() {
    static KBasicCNGCrypt* key = [] {
        g_sharedKey = new KBasicCNGCrypt();
        EXPECT_TRUE(g_sharedKey->open(sharedKeyName().c_str(), 4096));
        return g_sharedKey;
    }();
    return *key;
}

}  // namespace vccbs_test
