/*
 * Passes keys and values through the service's encryption, and judges the outcome both by the
 * service's answer and by whether any text came out.
 */
#include "core/encoding.h"

namespace vccbs {

bool encodeKey(IBasicService* service, const qn_mutable_string& key, std::uint32_t cryptMode,
               qn_mutable_string& out) {
    // Cleared before the service check, so a refusal leaves no old text.
    out = qn_mutable_string();
    if (!service) return false;
    return service->encryptKey(key.data(), key.size(), out, cryptMode) && !out.empty();
}

bool encodeValue(IBasicService* service, const qn_mutable_string& value, std::uint32_t cryptMode,
                 qn_mutable_string& out) {
    out = qn_mutable_string();
    if (!service) return false;
    const bool ok = service->encryptValue(value.data(), value.size(), out, cryptMode);
    if (value.empty()) return true;
    return ok && !out.empty();
}

}  // namespace vccbs
