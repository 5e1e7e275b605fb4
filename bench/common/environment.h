// Environment set-up shared by the benchmarks that run the library on a store
// of their own: each points the library's folders at a fresh directory before
// the first call into it.
#pragma once

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bench {

// Sets the process environment variable <name> to <value>, replacing any value.
// On Windows both the process block (read by the library through the platform
// layer) and the C runtime's copy (read by getenv) are set, so either reader
// sees the same value.
inline void setEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace bench
