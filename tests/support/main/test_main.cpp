// main() of the test executables: runs the scenario named on the command line
// ("--vccbs-scenario=<name>", see support/scenario.h), or else the tests.
#include <gtest/gtest.h>

#include "support/scenario.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (vccbs_test::runRequestedScenario(argc, argv, &exitCode)) return exitCode;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
