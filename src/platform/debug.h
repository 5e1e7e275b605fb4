// Debug output: OutputDebugStringA on Windows, standard error on POSIX.
#ifndef VCCBS_PLATFORM_DEBUG_H
#define VCCBS_PLATFORM_DEBUG_H

namespace vccbs::platform {

void debugOutput(const char* text);

}  // namespace vccbs::platform

#endif
