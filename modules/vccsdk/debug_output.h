// The module's one line of diagnosis per store failure: standard error on Linux,
// the debug output (OutputDebugStringA) on Windows. The library itself logs
// nothing about the store; without these lines a user sees only "false".
#ifndef VCCSDK_DEBUG_OUTPUT_H
#define VCCSDK_DEBUG_OUTPUT_H

#include <string>

namespace vccsdk {

// Writes "vccsdk: " followed by the line and a line end, in one write.
void debugLine(const std::string& line);

}  // namespace vccsdk

#endif  // VCCSDK_DEBUG_OUTPUT_H
