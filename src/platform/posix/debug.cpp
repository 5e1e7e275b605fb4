/*
 * Writes debug text as given, adding no newline, and flushes it; null writes nothing.
 */
#include "platform/debug.h"

#include <cstdio>

namespace vccbs::platform {

void debugOutput(const char* text) {
    if (!text) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace vccbs::platform
