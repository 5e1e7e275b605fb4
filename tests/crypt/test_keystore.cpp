#include "test_keystore.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include "crypt/crypt_layer.h"
#include "support/scenario.h"

namespace vccbs::test {
namespace {

#if !defined(_WIN32)
// Before main: every key of the run, the children's included, lives here. A
// child started by the scenario runner keeps the folder its parent gave it.
struct RunKeyStore {
    vccbs_test::TempDir dir{"vccbs-keys"};
    std::string path;
    RunKeyStore() {
        const char* given = getenv("VCCBS_CRYPT_TEST_KEYSTORE");
        path = given && *given ? given : dir.path() + "/keys";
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

KBasicCNGCrypt& sharedKey() {
    static KBasicCNGCrypt* key = [] {
        KBasicCNGCrypt* k = new KBasicCNGCrypt();
        EXPECT_TRUE(k->open(sharedKeyName().c_str(), 4096));
        return k;
    }();
    return *key;
}

bool underWine() {
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

}  // namespace vccbs::test
