#include "platform/process.h"

namespace vccbs::platform {

bool runAtProcessExit(void (*)()) { return false; }

bool executableNamesHaveSuffix() { return true; }

}  // namespace vccbs::platform
