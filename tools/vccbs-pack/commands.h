// The commands of vccbs-pack: one table entry each (name, usage, help, argument
// counts, handler), one file each.
#pragma once

#include <string>
#include <vector>

namespace vccbs_pack {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct PackCommand {
    const char* name;
    const char* synopsis;
    const char* help;
    std::size_t minArgs;
    std::size_t maxArgs;
    int (*run)(const std::vector<std::string>& args);  // arguments in the active code page
};

int runSet(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runPluginPath(const std::vector<std::string>& args);
int runSignDigests(const std::vector<std::string>& args);

// Narrow text of the command line or the console (the active code page) to UTF-8
// and back.
std::string consoleToUtf8(const std::string& text);
std::string utf8ToConsole(const std::string& text);

}  // namespace vccbs_pack
