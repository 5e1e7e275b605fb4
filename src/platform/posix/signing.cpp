#include "platform/signing.h"

namespace vccbs::platform {

// No publisher trust on POSIX: modules are judged by the signed digest list.
long verifyFileTrustStatus(const wstring&) { return static_cast<long>(0x800B0100L); }
bool signerDisplayName(const wstring&, wstring& name) {
    name.clear();
    return false;
}

}  // namespace vccbs::platform
