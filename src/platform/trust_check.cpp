// The trust check in force: the platform's own, or the one a test installed.
#include <atomic>

#include "platform/signing.h"

namespace vccbs::platform {

namespace {
std::atomic<TrustCheck> g_trustCheck{nullptr};
}  // namespace

bool verifyFileTrust(const wstring& path) {
    const TrustCheck check = g_trustCheck.load();
    return (check ? check(path) : verifyFileTrustStatus(path)) == 0;
}

TrustCheck setTrustCheckForTests(TrustCheck check) { return g_trustCheck.exchange(check); }

}  // namespace vccbs::platform
