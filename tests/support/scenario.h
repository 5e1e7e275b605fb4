// Scenarios: code that must run in a process of its own (what the library decides
// once per process), started by a test that re-executes its own executable.
//
// A test executable declares scenarios at namespace scope:
//
//     VCCBS_SCENARIO(readsSwitch) {
//         VCCBS_SCENARIO_CHECK(vccbs::functionalConfigBool("x", false));
//         return 0;
//     }
//
// and runs one from a test:
//
//     vccbs_test::ScenarioOptions options;
//     options.files.push_back({"registry/user.reg", regText});
//     options.env["VCCBS_ACP"] = "936";
//     auto result = vccbs_test::runScenario("readsSwitch", options);
//     EXPECT_TRUE(result.ok()) << result.describe();
//
// The child gets a fresh temporary folder (removed afterwards) and the variables
// VCCBS_SCENARIO_DIR (that folder), VCCBS_REGISTRY (<dir>/registry, an empty folder
// of .reg files), VCCBS_KEYSTORE (<dir>/keys, not created), VCCSDK_STORE
// (<dir>/store, an empty folder), XDG_CONFIG_HOME (<dir>/config) and XDG_DATA_HOME
// (<dir>/data), on top of the parent's environment; the options add, override or
// remove variables. The executable's main() (vccbs_test_main, linked by
// vccbs_add_test) runs the scenario named by "--vccbs-scenario=<name>" instead
// of the tests; a test executable with a main of its own calls
// vccbs_test::runRequestedScenario() first.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vccbs_test {

using ScenarioFunction = int (*)();

// Registers a scenario under a name; VCCBS_SCENARIO does this at static
// initialisation. Returns true (so that it can initialise a static).
bool registerScenario(const char* name, ScenarioFunction function);

struct ScenarioOptions {
    // Variables added to or overriding the child's environment (UTF-8). A value
    // may contain "{dir}", replaced by the child's folder.
    std::map<std::string, std::string> env;
    // Variables removed from the child's environment.
    std::vector<std::string> unset;
    // Files written before the child starts: path relative to the folder, content.
    std::vector<std::pair<std::string, std::string>> files;
    // Arguments after the scenario name, read in the child with scenarioArgs().
    std::vector<std::string> args;
    // Run in this existing folder (kept afterwards) instead of a fresh one.
    std::string folder;
    // The child is killed after this time and the result says so.
    int timeoutSeconds = 120;
};

struct ScenarioResult {
    bool started = false;  // the child process could be created
    int exitCode = -1;     // its exit status (Windows: the process exit code)
    bool crashed = false;  // ended by a signal (POSIX) or an exception code (Windows)
    int signal = 0;        // POSIX: the signal that ended it
    bool timedOut = false;
    std::string out;  // captured standard output, line ends "\r\n" read as "\n"
    std::string err;  // captured standard error, likewise
    std::string folder;

    bool ok() const { return started && !crashed && !timedOut && exitCode == 0; }
    // One line for failure messages, followed by the captured output.
    std::string describe() const;
};

// Runs the scenario `name` of this executable in a child process.
ScenarioResult runScenario(const std::string& name, const ScenarioOptions& options = {});

// In the child: the arguments given in ScenarioOptions::args, and its folder.
const std::vector<std::string>& scenarioArgs();
std::string scenarioFolder();

// When argv asks for a scenario, runs it and sets *exitCode; returns whether it
// did. An unknown scenario name exits with 127.
bool runRequestedScenario(int argc, char** argv, int* exitCode);

// Temporary folder with a unique name, removed with its content on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vccbs-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // The path of an entry inside the folder ("a/b" becomes a\b on Windows).
    std::string file(const std::string& relative) const;
    // Leaves the folder in place at destruction (for inspecting a failure).
    void keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

// The platform's path separator, for tests that build paths by hand, and the
// file name ending of a loadable module.
#if defined(_WIN32)
inline constexpr char kSep = '\\';
inline constexpr char kModuleSuffix[] = ".dll";
#else
inline constexpr char kSep = '/';
inline constexpr char kModuleSuffix[] = ".so";
#endif

// This test executable's path and its folder (UTF-8); empty when the system does
// not say.
std::string executablePath();
std::string executableFolder();

// Joins two path parts with the platform's separator; "/" in `relative` becomes
// the separator too.
std::string joinPath(const std::string& base, const std::string& relative);
// Writes a file in binary, creating the folders above it. Returns success.
bool writeFile(const std::string& path, const std::string& content);
// Reads a whole file in binary; empty when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Creates a folder and the folders above it. Returns whether it exists afterwards.
bool makeDirectory(const std::string& path);
// A variable of this process's environment (UTF-8), empty when unset.
std::string getEnv(const std::string& name);
// Sets or removes a variable of this process's environment (UTF-8), on both
// platforms (MinGW has no setenv). Under Wine, GetEnvironmentVariableW sees it.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

}  // namespace vccbs_test

// Declares and registers a scenario; the body returns the exit code.
#define VCCBS_SCENARIO(name)                                          \
    static int vccbsScenario_##name();                                \
    static const bool vccbsScenarioRegistered_##name =                \
        ::vccbs_test::registerScenario(#name, &vccbsScenario_##name); \
    static int vccbsScenario_##name()

// In a scenario: when the condition is false, prints it with its place on
// standard error and returns 1 from the scenario.
#define VCCBS_SCENARIO_CHECK(condition)                                       \
    do {                                                                      \
        if (!(condition)) {                                                   \
            ::vccbs_test::reportCheckFailure(#condition, __FILE__, __LINE__); \
            return 1;                                                         \
        }                                                                     \
    } while (false)

namespace vccbs_test {
void reportCheckFailure(const char* condition, const char* file, int line);
}
