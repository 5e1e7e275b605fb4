#include "platform/process.h"

#include <cstdlib>

namespace vccbs::platform {

bool runAtProcessExit(void (*fn)()) { return std::atexit(fn) == 0; }

bool executableNamesHaveSuffix() { return false; }

}  // namespace vccbs::platform
