// The command layer of the project's command-line tools (vccbs, vccbs-pack).
//
// A tool is a list of command rows. Each row names a command, the arguments it
// takes, its help text, its options and its handler; the parser (CLI11) and the
// help texts are both made from the rows, so what a command's help lists is
// exactly what it accepts, and a command accepts no option of another.
//
//   const vccbs_cli::Command kGet{
//       "get", "KEY", "print a value",
//       "Prints the value of KEY.\n",
//       {{"--flush", "", "read through the store"}, {"--default", "TEXT", "printed when KEY has none"}},
//       1, 1, &runGet};
//   int main(int argc, char** argv) { return vccbs_cli::run(kTool, {kGet, ...}, argc, argv); }
//
// What the layer does for every tool:
// - "TOOL --help", "TOOL -h", "TOOL help [COMMAND]", "TOOL COMMAND --help" (or -h)
//   print help on standard output and exit 0; "TOOL --version" prints the tool's
//   version text.
// - Options take their value as "--opt value" or "--opt=value"; a flag takes none.
//   The last of a repeated option counts. "--" ends the options: what follows is
//   arguments, also when it begins with "-". A lone "-" is an argument.
// - A usage error (unknown command or option, a missing option value, a wrong
//   number of arguments, or a UsageError thrown by the handler) prints
//   "TOOL: COMMAND: message" and a line that names the command's help on standard
//   error and exits Tool::usageExit. An unknown option is followed by the
//   command's help itself.
// - Standard output is checked: when what a command printed (through writeOut or
//   std::cout) could not be written, the tool says so and exits Tool::outputExit,
//   whatever the handler answered.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vccbs_cli {

// One option of a command.
struct Option {
    std::string names;  // "--crypt", or a short and a long name: "-z,--null"
    std::string value;  // the value's name in the help ("N", "TEXT"); empty for a flag
    std::string help;   // one line or more; later lines are indented in the help
};

// What the handler gets: the parsed options and arguments of one command line.
class Invocation {
public:
    const std::string& command() const { return m_command; }
    const std::string& tool() const { return m_tool; }
    // The arguments after the options, in order.
    const std::vector<std::string>& args() const { return m_args; }
    // True when the option (by its long name, "--crypt") was given.
    bool has(const std::string& name) const;
    // The option's value, or fallback when it was not given. For a flag, "1".
    std::string value(const std::string& name, const std::string& fallback = std::string()) const;
    // The option's value as a whole decimal number in [low, high], or fallback
    // when the option was not given. Anything else throws UsageError, which names
    // the option and the range.
    long long number(const std::string& name, long long low, long long high, long long fallback) const;

    // Filled by the layer.
    std::string m_tool, m_command;
    std::vector<std::string> m_args;
    std::map<std::string, std::string> m_values;
};

// A handler returns the exit status.
using Handler = std::function<int(const Invocation&)>;

struct Command {
    std::string name;
    std::string synopsis;  // the arguments, as in "KEY VALUE" or "[FILE]"; "" for none
    std::string summary;   // one line for the tool's list of commands
    std::string help;      // what the command does, in full; ends with a line end
    std::vector<Option> options;
    int minArgs = 0;
    int maxArgs = 0;  // -1: no upper bound
    Handler handler;
};

struct Tool {
    std::string name;      // the program name in messages and help: "vccbs"
    std::string intro;     // the general help before its list of commands
    std::string epilogue;  // the general help after it
    std::function<std::string()> version;  // the text of --version
    int usageExit = 2;
    int outputExit = 3;  // standard output could not be written
    int errorExit = 1;   // a handler ended in an exception other than UsageError
};

// Thrown by a handler for bad input (exit Tool::usageExit with the message).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv against the rows, runs the command's handler and returns the exit
// status.
int run(const Tool& tool, const std::vector<Command>& commands, int argc, char** argv);

// The help of one command and the tool's general help, as --help prints them.
std::string commandHelp(const Tool& tool, const Command& command);
std::string toolHelp(const Tool& tool, const std::vector<Command>& commands);

// Writes to standard output. False when the bytes could not be written; the
// layer then ends the command with Tool::outputExit, so a handler may go on.
bool writeOut(const char* data, std::size_t size);
bool writeOut(const std::string& text);

// From now on standard output takes bytes as they are, on Windows too (where
// the C run time writes "\n" as "\r\n"): for NUL-separated lists and raw values.
void useBinaryOutput();

// All of standard input, byte for byte (on Windows too, where the C run time
// would otherwise turn "\r\n" into "\n"). A read that fails throws UsageError.
std::string readStandardInput();

// Joins row lists: main.cpp lists each command group's rows.
std::vector<Command> join(const std::vector<std::vector<Command>>& groups);

}  // namespace vccbs_cli
