// Switches that let the white-box tests reach paths that Linux and Wine cannot
// show: a process with a package identity, a Windows release older than 6.0,
// and a failed creation of the product configuration.
// They exist only in the tests' archive (vccbs_testing), whose copies of the
// files that read them are compiled with VCCBS_TEST_SWITCHES; the shipped library
// and the tools' archive are compiled without, whatever the options, and hold
// neither the switches nor a read of them (src/CMakeLists.txt). A reader tests
// kTestSwitches with `if constexpr`, so that there the read is not compiled.
#ifndef VCCBS_PRODUCT_TEST_SWITCHES_H
#define VCCBS_PRODUCT_TEST_SWITCHES_H

#include <atomic>

namespace vccbs {

#if defined(VCCBS_TEST_SWITCHES)
inline constexpr bool kTestSwitches = true;
#else
inline constexpr bool kTestSwitches = false;
#endif

struct TestSwitches {
    // isPackagedProcess answers true; read once, at its first call.
    std::atomic<bool> packagedProcess{false};
    // The system counts as older than Windows 6.0 for the CSIDL 35 rewrite.
    std::atomic<bool> olderSystem{false};
    // The next so many creations of the product configuration throw.
    std::atomic<int> failProductConfigCreations{0};
};

// Defined in the tests' archive only: the switches as the library reads them,
// and the same switches to turn.
const TestSwitches& testSwitches();
TestSwitches* mutableTestSwitches();

}  // namespace vccbs

#endif
