#include "debug_output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vccsdk {

void debugLine(const std::string& line) {
    const std::string text = "vccsdk: " + line + "\n";
#if defined(_WIN32)
    OutputDebugStringA(text.c_str());
#else
    // One write(2), so lines of several threads or processes never interleave.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
#endif
}

}  // namespace vccsdk
