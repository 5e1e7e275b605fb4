// main() of the test executables: runs the scenario named on the command line
// ("--vccbs-scenario=<name>", see support/scenario.h), or else the tests.
#include <gtest/gtest.h>

#include "support/scenario.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // The files the tests make are made as a careful user makes them, whatever
    // the umask of whoever runs the tests: the library trusts no folder or file
    // (a .reg file, the plugin pool, a link's folder) that group or others may
    // write, so a umask of 002 would turn every fixture into another user's.
    umask(022);
#endif
    int exitCode = 0;
    if (vccbs_test::runRequestedScenario(argc, argv, &exitCode)) return exitCode;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
