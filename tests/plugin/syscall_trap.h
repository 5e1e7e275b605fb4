// Linux: stops one thread at each file open and read it makes, so that a test
// can change files at an exact point of the library's work (between a module's
// check and its load, say) and then let the call go on. Built on seccomp's
// user notification: a filter on the trapped thread alone hands each openat,
// read and pread64 to a supervising thread, which runs the test's hook and
// then lets the call proceed unchanged. Nothing here on Windows.
#pragma once

#if !defined(_WIN32)

#include <functional>
#include <string>

namespace vccbs_test {

struct TrappedCall {
    enum Kind { Open, Read } kind;
    // Open: the path as passed; Read: what the descriptor names
    // (/proc/self/fd/N resolved).
    std::string path;
};

// Runs body on a new thread whose opens and reads each stop and call hook
// (on the calling thread) before they proceed. Returns false, with a reason,
// when the trap cannot be set (a kernel without user notification, say).
bool runTrapped(const std::function<void()>& body, const std::function<void(const TrappedCall&)>& hook,
                std::string* reason);

}  // namespace vccbs_test

#endif
