#include "product/test_switches.h"

#include "util/no_destructor.h"

namespace vccbs {

namespace {
TestSwitches& switches() {
    static KNoDestructor<TestSwitches> s;  // read until the process ends
    return *s;
}
}  // namespace

const TestSwitches& testSwitches() { return switches(); }

TestSwitches* mutableTestSwitches() { return &switches(); }

}  // namespace vccbs
