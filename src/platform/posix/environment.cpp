/*
 * Copies what getenv finds into value; a null name counts as not set, and value then stays
 * untouched.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace vccbs::platform {

bool environmentVariable(const char* name, std::string& value) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return false;
    value = v;
    return true;
}

}  // namespace vccbs::platform
