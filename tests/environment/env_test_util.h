// Helpers shared by the environment tests: UTF-16 <-> UTF-8 for assertions, the
// folder of the test executable and the fixture modules, platform file names.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace env_test {

using vccbs_test::narrow;
using vccbs_test::widen;

// The folder of this test executable (UTF-8).
std::string exeFolder();
// "<name>.dll" or "<name>.so".
std::string moduleFile(const std::string& name);
// The base configuration fixture module as built.
std::string basecfgFixture();
// Copies a file; false when it cannot be read or written.
bool copyFile(const std::string& from, const std::string& to);

using vccbs_test::kSep;

}  // namespace env_test

namespace env_test {
// Runs a program with arguments and waits for it; its exit code, or -1 when it
// could not be started or did not end normally.
int runProgram(const std::string& exe, const std::vector<std::string>& args);
}  // namespace env_test
