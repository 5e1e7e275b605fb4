/*
 * Answers every minimum-version question with yes, whatever numbers are asked.
 */
#include "platform/system_version.h"

namespace vccbs::platform {

bool systemVersionAtLeast(unsigned, unsigned, unsigned) { return true; }

}  // namespace vccbs::platform
