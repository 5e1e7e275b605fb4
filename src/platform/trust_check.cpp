// The trust check in force: the platform's own, or, in the tests' archive
// (VCCBS_TEST_SWITCHES), the one a test installed. The shipped library has
// neither the hook nor setTrustCheckForTests.
#include "platform/signing.h"

#if defined(VCCBS_TEST_SWITCHES)
#include <atomic>
#endif

namespace vccbs::platform {

#if defined(VCCBS_TEST_SWITCHES)

namespace {
std::atomic<TrustCheck> g_trustCheck{nullptr};
}  // namespace

bool verifyFileTrust(const wstring& path) {
    const TrustCheck check = g_trustCheck.load();
    return (check ? check(path) : verifyFileTrustStatus(path)) == 0;
}

TrustCheck setTrustCheckForTests(TrustCheck check) { return g_trustCheck.exchange(check); }

#else

bool verifyFileTrust(const wstring& path) { return verifyFileTrustStatus(path) == 0; }

#endif

}  // namespace vccbs::platform
