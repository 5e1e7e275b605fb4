#include "product/test_switches.h"

namespace vccbs {

namespace {
TestSwitches& switches() {
    static TestSwitches* s = new TestSwitches();  // never destroyed, read until the process ends
    return *s;
}
}  // namespace

const TestSwitches& testSwitches() { return switches(); }

TestSwitches* mutableTestSwitches() { return &switches(); }

}  // namespace vccbs
