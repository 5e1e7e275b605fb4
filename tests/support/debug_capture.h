// Captures what this process writes to the platform's debug output while an
// object of this class lives: standard error on POSIX (redirected to a file),
// OutputDebugStringA on Windows (through a vectored exception handler that sees
// each DBG_PRINTEXCEPTION_C and lets it go on). One capture at a time.
#pragma once

#include <string>

namespace vccbs_test {

class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Everything written so far, exactly as written.
    std::string text();

private:
    struct State;
    State* m_state;
};

}  // namespace vccbs_test
