#include "user_registry.h"

namespace vccbs_pack {

bool hasUserRegistry() { return false; }

bool setUserRegistryValue(const char*, const char*, const std::string&) { return false; }

}  // namespace vccbs_pack
