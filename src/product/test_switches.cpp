#include "product/test_switches.h"

namespace vccbs {

namespace {
TestSwitches& switches() {
    static TestSwitches* s = new TestSwitches();  // never destroyed, read until the process ends
    return *s;
}
}  // namespace

const TestSwitches& testSwitches() { return switches(); }

TestSwitches* mutableTestSwitches() {
#if defined(VCCBS_TEST_SWITCHES)
    return &switches();
#else
    return nullptr;
#endif
}

}  // namespace vccbs
