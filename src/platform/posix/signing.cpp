#include "platform/signing.h"

namespace vccbs::platform {

// No publisher trust on POSIX: modules are judged by the signed digest list.
bool verifyFileTrust(const wstring&) { return false; }
bool signerDisplayName(const wstring&, wstring& name) {
    name.clear();
    return false;
}

}  // namespace vccbs::platform
