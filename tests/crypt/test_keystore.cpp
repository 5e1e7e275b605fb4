#include "test_keystore.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include <memory>

#include "crypt/crypt_layer.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace vccbs::test {
namespace {

#if !defined(_WIN32)
// Before main: every key of the run, the children's included, lives here. A
// child started by the scenario runner keeps the folder its parent gave it.
struct RunKeyStore {
    std::unique_ptr<vccbs_test::TempDir> dir;
    std::string path;
    RunKeyStore() {
        const char* given = getenv("VCCBS_CRYPT_TEST_KEYSTORE");
        if (given && *given) {
            path = given;
        } else {
            dir.reset(new vccbs_test::TempDir("vccbs-keys"));
            path = dir->path() + "/keys";
        }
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

bool underWine() { return vccbs_test::underWine(); }

}  // namespace vccbs::test
