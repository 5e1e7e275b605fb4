// Switches that let the white-box tests reach paths that Linux and Wine cannot
// show: a process with a package identity, a Windows release older than 6.0,
// and a failed creation of the product configuration.
// They exist only in builds with tests (VCCBS_TEST_SWITCHES, set by CMake when
// VCCBS_BUILD_TESTS is on); elsewhere they stay off. They are internal, hidden
// symbols: a host of the shared library cannot reach them.
#ifndef VCCBS_PRODUCT_TEST_SWITCHES_H
#define VCCBS_PRODUCT_TEST_SWITCHES_H

#include <atomic>

namespace vccbs {

struct TestSwitches {
    // isPackagedProcess answers true; read once, at its first call.
    std::atomic<bool> packagedProcess{false};
    // The system counts as older than Windows 6.0 for the CSIDL 35 rewrite.
    std::atomic<bool> olderSystem{false};
    // The next so many creations of the product configuration throw.
    std::atomic<int> failProductConfigCreations{0};
};

// The switches as the library reads them (always off without VCCBS_TEST_SWITCHES).
const TestSwitches& testSwitches();
// The switches to turn; null without VCCBS_TEST_SWITCHES.
TestSwitches* mutableTestSwitches();

}  // namespace vccbs

#endif
