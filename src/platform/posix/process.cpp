/*
 * Registers fn with std::atexit; handlers run in reverse order of registration.
 */
#include "platform/process.h"

#include <cstdlib>

namespace vccbs::platform {

bool runAtProcessExit(void (*fn)()) { return std::atexit(fn) == 0; }

}  // namespace vccbs::platform
