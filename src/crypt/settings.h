// Build settings that stand in for built-in keys and names (see
// cmake/VccbsSettings.cmake). Each value is restored from its scrambled stored
// form once per process, on first use, into storage that is never destroyed, so
// work that still runs while the process ends never meets a destroyed key.
#ifndef VCCBS_CRYPT_SETTINGS_H
#define VCCBS_CRYPT_SETTINGS_H

#include <string>

namespace vccbs {

enum class Setting {
    xorKey,          // 64 bytes, none of them 0
    productFileKey,  // 32 bytes
    pluginPathKey,   // 16 bytes
    pluginPathIv,    // 16 bytes
    digestListKey,   // DER SubjectPublicKeyInfo of an RSA key of 512 to 4096 bits
    publisherName1,  // text
    publisherName2,  // text
};

// The setting's bytes. The reference stays valid until the process ends.
const std::string& settingValue(Setting setting);

}  // namespace vccbs

#endif
