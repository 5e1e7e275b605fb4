// The key store of a crypt test executable: on POSIX a temporary folder set as
// VCCBS_KEYSTORE before any test runs; one 4096-bit key made once per run and
// shared by the tests that are not about creating keys.
#ifndef VCCBS_TESTS_CRYPT_TEST_KEYSTORE_H
#define VCCBS_TESTS_CRYPT_TEST_KEYSTORE_H

#include <string>

#include "crypt/device_crypt.h"

namespace vccbs::test {

// POSIX: the folder of this run's key files; empty on Windows.
const std::string& keyStoreDir();

// The key made once per run, open, and its name.
KBasicCNGCrypt& sharedKey();
const std::string& sharedKeyName();

// Under Wine 8, NCryptOpenKey and NCryptDecrypt are not supported and a taken
// name is not refused.
bool underWine();
#define VCCBS_SKIP_UNDER_WINE(what)                                              \
    do {                                                                         \
        if (::vccbs::test::underWine()) GTEST_SKIP() << "Wine 8 lacks " << what; \
    } while (false)

}  // namespace vccbs::test

#endif
