// The commands of vccbs-pack. Each command group's file declares its rows
// (name, synopsis, help, argument counts, handler) for the command layer of
// tools/common; each command's work is a file of its own.
#pragma once

#include <string>
#include <vector>

#include "command.h"

namespace vccbs_pack {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kEnvironment = 3 };

// The rows of the product-file commands (set, list) and of the plugin commands
// (plugin-path, sign-digests).
std::vector<vccbs_cli::Command> productFileCommands();
std::vector<vccbs_cli::Command> pluginCommands();

// The commands' work; arguments in the active code page.
int runSet(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runPluginPath(const std::vector<std::string>& args);
int runSignDigests(const std::vector<std::string>& args);

// Narrow text of the command line or the console (the active code page) to UTF-8
// and back.
std::string consoleToUtf8(const std::string& text);
std::string utf8ToConsole(const std::string& text);

}  // namespace vccbs_pack
