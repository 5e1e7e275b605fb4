/*
 * Registers nothing on Windows and says so by returning false.
 */
#include "platform/process.h"

namespace vccbs::platform {

bool runAtProcessExit(void (*)()) { return false; }

}  // namespace vccbs::platform
