/*
 * Passes narrow text to the Windows debugger output; null is ignored.
 */
#include "platform/debug.h"

#include <windows.h>

namespace vccbs::platform {

void debugOutput(const char* text) {
    if (text) OutputDebugStringA(text);
}

}  // namespace vccbs::platform
