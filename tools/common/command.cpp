/*
 * Runs a command-line tool from a table of commands: picks the command named by the first
 * argument, parses the rest into an Invocation, calls the handler and turns the outcome into an
 * exit status. run() answers help and version requests itself, and otherwise passes through
 * parseCommand(), whose Usage errors and the handler's UsageError both end as a message on
 * standard error. Write failures on standard output are kept in two file-wide variables that
 * writeOut() and finishOutput() share, so a failure in the middle of a handler still decides the
 * exit status at the end. A handler reads its options through Invocation, under their long names.
 */
#include "command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace vccbs_cli {

namespace {

// The first failure of a write to standard output, as errno gave it (0: none).
int g_outputError = 0;
// Kept apart from g_outputError because a stream can report a failure while errno is 0; the
// message then leaves out the reason.
bool g_outputFailed = false;

// Reads errno at once, so call it straight after the failing operation. Later failures keep the
// first error.
void noteOutputFailure() {
    if (!g_outputFailed) g_outputError = errno;
    g_outputFailed = true;
}

// The names of an option row: "-z,--null" is "-z" and "--null".
std::vector<std::string> namesOf(const Option& option) {
    // The loop runs at least once, so even an empty row gives one (empty) name and longName() may
    // call front(). For "-z,--null" the cuts are 0 to 2 and 3 to 9; start then becomes 10, past
    // the size of 9, and the loop ends.
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= option.names.size()) {
        std::size_t comma = option.names.find(',', start);
        if (comma == std::string::npos) comma = option.names.size();
        names.push_back(option.names.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// The long name of an option row ("--null" of "-z,--null"), else its first name.
std::string longName(const Option& option) {
    const std::vector<std::string> names = namesOf(option);
    for (const std::string& name : names)
        if (name.rfind("--", 0) == 0) return name;
    return names.front();
}

// Used only to print the help row. The parser recognizes the two spellings through isHelp(), so a
// change here needs the same change there.
const Option kHelpOption{"-h,--help", "", "print this help"};

// An option row "-o,--out" with the value "FILE" becomes "-o, --out FILE"; a flag has no value
// part.
std::string optionLabel(const Option& option) {
    std::string label;
    for (const std::string& name : namesOf(option)) label += (label.empty() ? "" : ", ") + name;
    if (!option.value.empty()) label += " " + option.value;
    return label;
}

// Lines of "  LABEL  text", the text's later lines indented under its first.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    // One long label must not push every text to the right, so the column stops at 22. With labels
    // of 10 and 30 characters, the width is 22: the first is padded by 14 and its text starts
    // after 2 + 10 + 14 = 26 characters, the second stands on a line of its own with its text
    // below, indented by the same 26.
    width = std::min<std::size_t>(width, 22);
    std::string out;
    for (const auto& row : rows) {
        std::string line = "  " + row.first;
        const std::string indent(width + 4, ' ');
        if (row.first.size() > width) {
            out += line + "\n";
            line = indent;
        } else {
            line += std::string(width + 2 - row.first.size(), ' ');
        }
        std::size_t start = 0;
        bool first = true;
        // The test of first lets a row with an empty text still print its label. A newline at the
        // very end of a text adds no blank line, since start is then already at the size.
        while (start < row.second.size() || first) {
            std::size_t end = row.second.find('\n', start);
            if (end == std::string::npos) end = row.second.size();
            out += (first ? line : indent) + row.second.substr(start, end - start) + "\n";
            first = false;
            start = end + 1;
        }
    }
    return out;
}

// The pointer goes into the caller's vector and is good only while that vector is unchanged. With
// duplicate names the first one wins.
const Command* findCommand(const std::vector<Command>& commands, const std::string& name) {
    for (const Command& c : commands)
        if (c.name == name) return &c;
    return nullptr;
}

// Matches any spelling in the row, short or long, but only as a whole: "-ofile" is not found as
// "-o" and is left for CLI11 to split.
const Option* findOption(const Command& command, const std::string& name) {
    for (const Option& o : command.options)
        for (const std::string& n : namesOf(o))
            if (n == name) return &o;
    return nullptr;
}

bool isHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// Checks and flushes standard output; the exit status when it failed.
int finishOutput(const Tool& tool, int code) {
    std::cout.flush();
    if (!std::cout) noteOutputFailure();
    // Cleared so that an error flag left on the stream by an earlier write is not reported with an
    // unrelated errno.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteOutputFailure();
    if (!g_outputFailed) return code;
    std::fprintf(stderr, "%s: standard output could not be written%s%s\n", tool.name.c_str(),
                 g_outputError ? ": " : "", g_outputError ? std::strerror(g_outputError) : "");
    // Replaces whatever status the command had, even a usage or handler error.
    return tool.outputExit;
}

// A parse error raised inside this unit. showHelp chooses between the command's whole help (an
// unknown option) and a one-line hint (the other errors).
class Usage : public std::runtime_error {
public:
    Usage(const std::string& message, bool showHelp) : std::runtime_error(message), m_showHelp(showHelp) {}
    bool showHelp() const { return m_showHelp; }

private:
    bool m_showHelp;
};

// Parses the arguments after the command name into inv; true when --help was given.
bool parseCommand(const Command& command, const std::vector<std::string>& given, Invocation& inv) {
    // "--" ends the options. CLI11 passes what follows a "--" in a subcommand's
    // arguments on to the parent, so the split is made here, skipping the values
    // of options that take one.
    std::vector<std::string> head, tail;
    // Once set, everything is positional, even "--help" or a second "--".
    bool ended = false;
    bool wantsHelp = false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string& a = given[i];
        if (ended) {
            tail.push_back(a);
            continue;
        }
        if (a == "--") {
            ended = true;
            continue;
        }
        // "--opt=value" goes to CLI11 as "--opt" "value": it would read an empty
        // value ("--default=") as none and take the next argument instead.
        const std::size_t eq = a.find('=');
        // For "--default=" the head gets "--default" and then an empty string. A flag or an
        // unknown name with "=" stays in one piece and goes to CLI11 as it is.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            const Option* o = findOption(command, a.substr(0, eq));
            if (o && !o->value.empty()) {
                head.push_back(a.substr(0, eq));
                head.push_back(a.substr(eq + 1));
                continue;
            }
        }
        head.push_back(a);
        if (isHelp(a)) wantsHelp = true;
        // A lone "-" is an ordinary argument, hence the size test.
        if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) {
            const Option* o = findOption(command, a);
            if (o && !o->value.empty()) {
                // "--" is never taken as a value here; the form "--opt=--" passes it.
                if (i + 1 >= given.size() || given[i + 1] == "--")
                    throw Usage("option " + a + " needs a value (" + o->value + ")", false);
                // Taking the value here moves i past it, so a value that reads "--help" does not
                // ask for help.
                head.push_back(given[++i]);
            }
        }
    }
    // Decided before CLI11 runs, so help is given even beside unknown options or a wrong number of
    // arguments.
    if (wantsHelp) return true;

    CLI::App app(command.summary, inv.m_tool + " " + command.name);
    // Called without a name, this removes CLI11's own help flag, which would otherwise end the
    // parse with an exception of its own.
    app.set_help_flag();
    // Unknown options are collected for remaining() instead of failing the parse, so they can be
    // reported below together with the full help.
    app.allow_extras(true);
    // Options begin with "-" on every platform: CLI11's Windows build would read
    // "/x" as an option too, and so an absolute path such as /tmp/a.ini.
    app.allow_windows_style_options(false);
    // CLI11 keeps references to these elements until parse() fills them. A std::map does not move
    // its elements when others are added; a vector that grows would leave the references dangling.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    std::map<std::string, CLI::Option*> parsed;
    for (const Option& o : command.options) {
        const std::string name = longName(o);
        CLI::Option* option = o.value.empty() ? app.add_flag(o.names, flags[name], o.help)
                                              : app.add_option(o.names, values[name], o.help);
        // A repeated option is no error: "--n 1 --n 2" gives 2.
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        parsed[name] = option;
    }
    std::vector<std::string> positional;
    app.add_option("arguments", positional)->expected(0, -1);
    std::vector<std::string> reversed(head.rbegin(), head.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw Usage(e.what(), false);
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) throw Usage("unknown option \"" + extras.front() + "\"", true);

    for (const auto& entry : parsed) {
        // Options not given get no entry, which is what lets has() and the fallbacks tell "absent"
        // from "given as empty".
        if (entry.second->count() == 0) continue;
        const auto flag = flags.find(entry.first);
        if (flag != flags.end()) {
            // A flag given as "--null=false" was counted but is false, so it stays absent.
            if (flag->second) inv.m_values[entry.first] = "1";
        } else {
            inv.m_values[entry.first] = values[entry.first];
        }
    }
    inv.m_args = positional;
    // What followed "--" comes last, which keeps the order of the command line. The count below
    // covers both parts.
    inv.m_args.insert(inv.m_args.end(), tail.begin(), tail.end());
    const int n = static_cast<int>(inv.m_args.size());
    // A negative maxArgs means no upper limit. The expected text reads "1" for 1 and 1, "at least
    // 1" for 1 and -1, and "1 to 2" for 1 and 2.
    if (n < command.minArgs || (command.maxArgs >= 0 && n > command.maxArgs)) {
        std::string expected = command.minArgs == command.maxArgs ? std::to_string(command.minArgs)
                               : command.maxArgs < 0
                                   ? "at least " + std::to_string(command.minArgs)
                                   : std::to_string(command.minArgs) + " to " + std::to_string(command.maxArgs);
        throw Usage("wrong number of arguments (" + std::to_string(n) + ", expected " + expected +
                        "); usage: " + inv.m_tool + " " + command.name + " [options]" +
                        (command.synopsis.empty() ? "" : " " + command.synopsis),
                    false);
    }
    return false;
}

}  // namespace

// The name must be the one longName() gives: "--null" for the row "-z,--null", since "-z" is never
// a key.
bool Invocation::has(const std::string& name) const { return m_values.count(name) != 0; }

std::string Invocation::value(const std::string& name, const std::string& fallback) const {
    const auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

// The fallback is returned as it is, without a range check, so it can be a value outside low to
// high that marks "not given".
long long Invocation::number(const std::string& name, long long low, long long high, long long fallback) const {
    const auto it = m_values.find(name);
    if (it == m_values.end()) return fallback;
    const std::string& text = it->second;
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    // strtoll would skip leading spaces and accept a "+"; this refuses both, and the empty text.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        throw UsageError(name + " needs a number from " + range + ", not \"" + text + "\"");
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches a number too large for long long, and *end catches leftovers: "12x" stops at
    // "x", and a lone "-" converts nothing, leaving end on the "-".
    if (errno != 0 || *end != '\0' || v < low || v > high)
        throw UsageError(name + " needs a number from " + range + ", not \"" + text + "\"");
    return v;
}

std::string commandHelp(const Tool& tool, const Command& command) {
    std::string out = "usage: " + tool.name + " " + command.name + " [options]" +
                      (command.synopsis.empty() ? "" : " " + command.synopsis) + "\n\n" + command.help;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option& o : command.options) rows.emplace_back(optionLabel(o), o.help);
    rows.emplace_back(optionLabel(kHelpOption), kHelpOption.help);
    return out + "\noptions:\n" + table(rows);
}

std::string toolHelp(const Tool& tool, const std::vector<Command>& commands) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& c : commands)
        rows.emplace_back(c.name + (c.synopsis.empty() ? "" : " " + c.synopsis), c.summary);
    return tool.intro + "\ncommands:\n" + table(rows) + tool.epilogue;
}

// False also when an earlier write failed, so a handler can stop a long output early. True is not
// yet proof of delivery, as stdio may still hold the bytes; finishOutput() flushes and checks
// them.
bool writeOut(const char* data, std::size_t size) {
    if (size == 0) return !g_outputFailed;
    if (std::fwrite(data, 1, size, stdout) != size) {
        noteOutputFailure();
        return false;
    }
    return !g_outputFailed;
}

bool writeOut(const std::string& text) { return writeOut(text.data(), text.size()); }

void useBinaryOutput() {
#if defined(_WIN32)
    // Text already buffered must leave before the mode changes, or its newlines would go out
    // untranslated.
    std::cout.flush();
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

std::string readStandardInput() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    // Lets the message below name a reason only if reading set one.
    errno = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, n);
    // A failed read (standard input a folder, say) is no input that ended.
    if (std::ferror(stdin))
        throw UsageError(std::string("standard input could not be read") + (errno ? ": " : "") +
                         (errno ? std::strerror(errno) : ""));
    return bytes;
}

// The order of the groups is the order in the tool's help, and of two commands with one name
// findCommand() takes the earlier.
std::vector<Command> join(const std::vector<std::vector<Command>>& groups) {
    std::vector<Command> all;
    for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

int run(const Tool& tool, const std::vector<Command>& commands, int argc, char** argv) {
    // Skips the program name; an argc of 0 gives an empty list instead of a range that runs
    // backwards.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    auto general = [&](const std::string& message) {
        std::fprintf(stderr, "%s: %s\nRun \"%s --help\" for the commands.\n", tool.name.c_str(), message.c_str(),
                     tool.name.c_str());
        return tool.usageExit;
    };
    if (args.empty()) return general("no command given");
    const std::string& first = args[0];
    if (isHelp(first) || first == "help") {
        // "help NAME" and "--help NAME" both print that command's help; arguments after NAME are
        // ignored.
        if (args.size() > 1) {
            const Command* c = findCommand(commands, args[1]);
            if (!c) return general("unknown command \"" + args[1] + "\"");
            writeOut(commandHelp(tool, *c));
        } else {
            writeOut(toolHelp(tool, commands));
        }
        return finishOutput(tool, 0);
    }
    if (first == "--version") {
        writeOut(tool.version ? tool.version() : tool.name + "\n");
        return finishOutput(tool, 0);
    }
    const Command* command = findCommand(commands, first);
    if (!command) return general("unknown command \"" + first + "\"");

    Invocation inv;
    // Set before parsing, because parseCommand() puts the tool's name into its messages.
    inv.m_tool = tool.name;
    inv.m_command = command->name;
    const std::string hint = "Run \"" + tool.name + " " + command->name + " --help\" for its usage.\n";
    auto usage = [&](const std::string& message, bool showHelp) {
        std::fprintf(stderr, "%s: %s: %s\n", tool.name.c_str(), command->name.c_str(), message.c_str());
        if (showHelp)
            std::fputs(commandHelp(tool, *command).c_str(), stderr);
        else
            std::fputs(hint.c_str(), stderr);
        // A handler may have written output before it threw a UsageError, so this path checks
        // standard output too.
        return finishOutput(tool, tool.usageExit);
    };
    try {
        if (parseCommand(*command, std::vector<std::string>(args.begin() + 1, args.end()), inv)) {
            writeOut(commandHelp(tool, *command));
            return finishOutput(tool, 0);
        }
    } catch (const Usage& e) {
        return usage(e.what(), e.showHelp());
    }
    int code = tool.errorExit;
    try {
        code = command->handler(inv);
    } catch (const UsageError& e) {
        // Bad values found by number() or a failed readStandardInput() arrive here and end with
        // usageExit and the hint, not with errorExit.
        return usage(e.what(), false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", tool.name.c_str(), command->name.c_str(), e.what());
        code = tool.errorExit;
    }
    return finishOutput(tool, code);
}

}  // namespace vccbs_cli
