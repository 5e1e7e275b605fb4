// The current user's registry, where the platform has one: the packaging tool's
// only registry write. One file per platform: user_registry_win32.cpp,
// user_registry_posix.cpp.
#pragma once

#include <string>

namespace vccbs_pack {

// Whether this platform has a registry to write (Windows); elsewhere the
// library reads .reg files (VCCBS_REGISTRY) and the tool prints a fragment.
bool hasUserRegistry();

// Sets the REG_SZ value name of HKEY_CURRENT_USER\key (made when missing) to
// value; false where there is no registry or the write failed.
bool setUserRegistryValue(const char* key, const char* name, const std::string& value);

}  // namespace vccbs_pack
