// Environment variables.
#ifndef VCCBS_PLATFORM_ENVIRONMENT_H
#define VCCBS_PLATFORM_ENVIRONMENT_H

#include <string>

namespace vccbs::platform {

// The variable's value; false when it is not set.
bool environmentVariable(const char* name, std::string& value);

}  // namespace vccbs::platform

#endif
