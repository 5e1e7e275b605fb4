// Helpers shared by the environment tests: UTF-16 <-> UTF-8 for assertions, the
// folder of the test executable and the fixture modules, platform file names.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace env_test {

vccbs::platform::wstring widen(const std::string& utf8);
std::string narrow(const vccbs::platform::wstring& text);

// The folder of this test executable (UTF-8).
std::string exeFolder();
// "<name>.dll" or "<name>.so".
std::string moduleFile(const std::string& name);
// The base configuration fixture module as built.
std::string basecfgFixture();
// Copies a file; false when it cannot be read or written.
bool copyFile(const std::string& from, const std::string& to);

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

}  // namespace env_test

namespace env_test {
// Runs a program with arguments and waits for it; its exit code, or -1 when it
// could not be started or did not end normally.
int runProgram(const std::string& exe, const std::vector<std::string>& args);
}  // namespace env_test
