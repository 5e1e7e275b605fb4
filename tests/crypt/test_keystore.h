// The key store of a crypt test executable: on POSIX a temporary folder set as
// VCCBS_KEYSTORE before any test runs; one 4096-bit key made once per run and
// shared by the tests that are not about creating keys.
#ifndef VCCBS_TESTS_CRYPT_TEST_KEYSTORE_H
#define VCCBS_TESTS_CRYPT_TEST_KEYSTORE_H

#include <string>
#include <vector>

#include "crypt/device_crypt.h"
#include "support/text_util.h"

namespace vccbs_test {

// POSIX: the folder of this run's key files; empty on Windows.
const std::string& keyStoreDir();

#if !defined(_WIN32)
// The path of a name's key file in this run's folder.
std::string keyFilePath(const std::string& name);
// Writes a file as the key store would accept it: 0600, owned by the process's user.
bool writePrivateFile(const std::string& path, const std::string& content);
// The unprivileged account that tests of another local user run as.
constexpr unsigned kOtherUid = 65534;
// In a scenario: runs the scenario `name` of this executable again, with the same
// environment and the arguments given, as kOtherUid through setpriv (util-linux),
// and returns only if that cannot be started.
int runAsOtherUser(const std::string& name, const std::vector<std::string>& args);
#endif

// The key made once per run, open, and its name.
vccbs::KBasicCNGCrypt& sharedKey();
const std::string& sharedKeyName();

// Under Wine 8 (support/text_util.h: underWine), NCryptOpenKey and NCryptDecrypt
// are not supported and a taken name is not refused.
#define VCCBS_SKIP_UNDER_WINE(what)                                              \
    do {                                                                         \
        if (::vccbs_test::underWine()) GTEST_SKIP() << "Wine 8 lacks " << what; \
    } while (false)

}  // namespace vccbs_test

#endif
