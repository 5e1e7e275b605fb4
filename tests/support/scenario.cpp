// The scenario runner: re-executes the test executable in a child process with a
// fresh folder and environment, and dispatches "--vccbs-scenario=<name>" in the
// child. posix_spawn on POSIX, CreateProcessW on Windows.
#include "support/scenario.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. currentEnvironment() walks the array up to its
// null entry.
extern char** environ;
#endif

namespace vccbs_test {

namespace {

const char kScenarioFlag[] = "--vccbs-scenario=";

// A function-local static is built on first use, so scenarios registered during static
// initialisation find a live map whatever order the source files initialise in.
std::map<std::string, ScenarioFunction>& registry() {
    static std::map<std::string, ScenarioFunction> scenarios;
    return scenarios;
}

// Filled by runRequestedScenario() before the scenario function runs; stays empty in a process
// that was not asked for a scenario.
std::vector<std::string>& childArgs() {
    static std::vector<std::string> args;
    return args;
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty: an empty string matches at every position and the loop would
// not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string normalizeLineEnds(const std::string& text) { return replaceAll(text, "\r\n", "\n"); }

// The child's variables: the parent's, then the fresh folder's, then the caller's.
// Names compare case-insensitively on Windows, as its environment does.
struct EnvName {
    // With this order "Path" and "PATH" are one key on Windows, so an override replaces the
    // inherited variable instead of adding a second one. On POSIX they stay two variables.
    bool operator()(const std::string& a, const std::string& b) const {
#ifdef _WIN32
        return _stricmp(a.c_str(), b.c_str()) < 0;
#else
        return a < b;
#endif
    }
};
using Environment = std::map<std::string, std::string, EnvName>;

// Every path the child could otherwise inherit through these names is pointed into `dir`, which
// keeps scenarios apart from each other and from the user's own settings.
void applyFreshFolder(Environment& env, const std::string& dir) {
    env["VCCBS_SCENARIO_DIR"] = dir;
    env["VCCBS_REGISTRY"] = joinPath(dir, "registry");
    env["VCCBS_KEYSTORE"] = joinPath(dir, "keys");
    env["VCCSDK_STORE"] = joinPath(dir, "store");
    env["XDG_CONFIG_HOME"] = joinPath(dir, "config");
    env["XDG_DATA_HOME"] = joinPath(dir, "data");
}

// Runs after applyFreshFolder() so that the caller can override its variables. With dir "/tmp/a",
// the value "{dir}/x.reg" becomes "/tmp/a/x.reg".
void applyOptions(Environment& env, const ScenarioOptions& options, const std::string& dir) {
    for (const auto& [name, value] : options.env) env[name] = replaceAll(value, "{dir}", dir);
    // Removal comes last: a name listed in both `env` and `unset` ends up removed.
    for (const auto& name : options.unset) env.erase(name);
}

#ifdef _WIN32

// The first call only measures, the second fills the buffer. The length is passed explicitly, so
// no terminator is counted; empty text returns early because the API rejects a length of zero.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// The reverse of widen(), with the same measure-then-fill pair of calls.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

// Splits the process environment into variables and entries that are no ordinary variables. The
// latter go to `driveEntries` unchanged, for spawnAndWait() to put back into the child's block.
Environment currentEnvironment(std::vector<std::wstring>& driveEntries) {
    Environment env;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // "=C:=C:\..." entries carry the current folders of drives.
        size_t equals = text.find(L'=', 1);
        if (text[0] == L'=' || equals == std::wstring::npos) {
            driveEntries.push_back(text);
            continue;
        }
        env[narrow(text.substr(0, equals))] = narrow(text.substr(equals + 1));
    }
    if (block) FreeEnvironmentStringsW(block);
    return env;
}

// Quotes one argument so that CommandLineToArgvW and the C run time read it back.
std::wstring quoteArgument(const std::wstring& arg) {
    // Plain arguments pass unchanged. An empty one must be quoted, as "", or it would vanish from
    // the child's argument list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Before a quote, n backslashes become 2n + 1: the pairs read back as n, the odd one
            // escapes the quote. With n = 1, a\"b is written as "a\\\"b".
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            // Backslashes before any other character are literal and keep their number.
            quoted.append(backslashes, L'\\');
        }
        quoted += arg[i];
    }
    return quoted + L"\"";
}

// The handle must be inheritable, because the child receives it as a standard stream.
// CREATE_ALWAYS empties a file left at that path.
HANDLE openInheritable(const std::wstring& path, bool write) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &attributes, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts this executable again with the scenario flag, waits for it within the time limit and
// fills in how it ended. The output itself stays in the two files, which runScenario() reads
// afterwards.
void spawnAndWait(const std::string& name, const ScenarioOptions& options, const Environment& env,
                  const std::vector<std::wstring>& driveEntries, const std::string& outPath,
                  const std::string& errPath, ScenarioResult& result) {
    std::wstring exe(32768, L'\0');
    // The call returns the length without the terminator, so the resize trims the buffer to the
    // path itself.
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));

    std::wstring commandLine = quoteArgument(exe) + L" " + quoteArgument(widen(kScenarioFlag + name));
    for (const auto& arg : options.args) commandLine += L" " + quoteArgument(widen(arg));

    // Each entry ends with a null and one more null closes the block. The block is wide text,
    // which is why CREATE_UNICODE_ENVIRONMENT is passed below.
    std::wstring block;
    for (const auto& entry : driveEntries) block += entry + L'\0';
    for (const auto& [key, value] : env) block += widen(key) + L"=" + widen(value) + L'\0';
    block += L'\0';

    // Reading from NUL gives end of file at once, so a child that reads its input does not wait
    // for a console.
    HANDLE in = openInheritable(L"NUL", false);
    HANDLE out = openInheritable(widen(outPath), true);
    HANDLE err = openInheritable(widen(errPath), true);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable data(). Handle inheritance
    // must be on for the three standard handles to reach the child.
    BOOL created = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
    // The child holds its own copies by now; the parent's are closed whether or not the start
    // succeeded.
    for (HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!created) {
        result.err = "CreateProcessW failed with error " + std::to_string(GetLastError());
        return;
    }
    result.started = true;
    CloseHandle(process.hThread);
    DWORD timeout = static_cast<DWORD>(options.timeoutSeconds) * 1000;
    if (WaitForSingleObject(process.hProcess, timeout) == WAIT_TIMEOUT) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 124);
        // TerminateProcess only requests the end. Without this second wait the exit code could
        // still read as "still active" and the child could still hold its output files.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // 0xC0000005 becomes a negative int here; describe() casts it back to unsigned to print it in
    // hex.
    result.exitCode = static_cast<int>(code);
    // Exception codes (access violation 0xC0000005, ...) are NTSTATUS errors.
    result.crashed = (code & 0xF0000000u) == 0xC0000000u;
}

LONG WINAPI endOnUnhandledException(EXCEPTION_POINTERS*) {
    // End the process with the exception code instead of starting a debugger.
    return EXCEPTION_EXECUTE_HANDLER;
}

// Keeps Windows from showing error dialogs, which would hold a crashed child until the timeout
// instead of letting it end with its exception code.
void prepareChildProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endOnUnhandledException);
}

#else  // POSIX

// Splits at the first '=', so a value may contain more of them. Entries without one are left out.
Environment currentEnvironment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals) continue;
        env[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    return env;
}

// The POSIX counterpart: same inputs and result, but the time limit is kept by polling, since
// waitpid() has no timeout of its own.
void spawnAndWait(const std::string& name, const ScenarioOptions& options, const Environment& env,
                  const std::string& outPath, const std::string& errPath, ScenarioResult& result) {
    const std::string exe = executablePath();
    std::vector<std::string> args{exe, kScenarioFlag + name};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must be complete before this loop and
    // unchanged until the spawn. `entries` and `envp` below follow the same rule.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    // These actions run in the child before the program starts: input comes from /dev/null, and
    // both outputs go to new or emptied files that only the owner can access.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int error = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (error != 0) {
        result.err = "posix_spawn failed: " + std::string(std::strerror(error));
        return;
    }
    result.started = true;

    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int status = 0;
    for (;;) {
        // Gives the pid once the child has ended and 0 while it runs. An interrupted call counts
        // as "still running" and is tried again after the sleep.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            result.err = "waitpid failed: " + std::string(std::strerror(errno));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; it also reaps the child,
            // which would otherwise remain a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed for its timeout also ends by a signal, but that is not its own crash.
        result.crashed = !result.timedOut;
        result.signal = WTERMSIG(status);
        // Shell convention: SIGSEGV (11) gives 139, and a child killed at the timeout (SIGKILL, 9)
        // gives 137.
        result.exitCode = 128 + result.signal;
    }
}

// Nothing to set up here: a crash ends the process by a signal, which waitpid() reports to the
// parent.
void prepareChildProcess() {}

#endif

}  // namespace

// emplace() keeps an existing entry, so a repeated name is detected rather than replaced. With
// VCCBS_SCENARIO this runs before main(), so a duplicate stops the executable before any test
// starts.
bool registerScenario(const char* name, ScenarioFunction function) {
    auto inserted = registry().emplace(name, function).second;
    if (!inserted) {
        std::fprintf(stderr, "scenario '%s' is declared twice\n", name);
        std::abort();
    }
    return true;
}

const std::vector<std::string>& scenarioArgs() { return childArgs(); }

// Relies on the variable that runScenario() puts into the child's environment; empty where it is
// not set.
std::string scenarioFolder() { return getEnv("VCCBS_SCENARIO_DIR"); }

std::string getEnv(const std::string& name) {
#ifdef _WIN32
    std::wstring wideName = widen(name);
    // Without a buffer the call returns the size including the terminator, and 0 for an unset
    // variable. The second call returns the length without it, which the resize uses.
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return narrow(value);
#else
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
#endif
}

void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The C run time keeps a copy of its own for getenv (in the ANSI code page);
    // the Unicode value of the process environment is set last.
    _putenv((name + "=" + value).c_str());
    SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnv(const std::string& name) {
#ifdef _WIN32
    // An empty value makes _putenv() remove the variable from the C run time's copy; the null
    // below removes it from the process environment.
    _putenv((name + "=").c_str());
    SetEnvironmentVariableW(widen(name).c_str(), nullptr);
#else
    unsetenv(name.c_str());
#endif
}

void reportCheckFailure(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
}

// The order of the tests matters: a child that never started has no meaningful exit code, and a
// timeout outranks the status left by the kill. A SIGSEGV reads "child crashed (signal 11, status
// 0x8b)".
std::string ScenarioResult::describe() const {
    std::ostringstream text;
    if (!started) {
        text << "child not started";
    } else if (timedOut) {
        text << "child timed out";
    } else if (crashed) {
        text << "child crashed (" << (signal ? "signal " + std::to_string(signal) : "exception code");
        text << ", status 0x" << std::hex << static_cast<unsigned>(exitCode) << std::dec << ")";
    } else {
        text << "child exited with " << exitCode;
    }
    text << "\n--- stdout ---\n" << out << "\n--- stderr ---\n" << err;
    return text.str();
}

// Prepares folder, files and environment in that order, then starts the child. A failure before
// the start leaves `started` false and puts the reason in `err`.
ScenarioResult runScenario(const std::string& name, const ScenarioOptions& options) {
    ScenarioResult result;
    // Owns the folder only when the caller gave none. It is removed on return, so result.folder
    // then names a folder that is gone; to look at files afterwards, set options.folder.
    std::unique_ptr<TempDir> fresh;
    std::string dir = options.folder;
    if (dir.empty()) {
        fresh = std::make_unique<TempDir>("vccbs-scenario");
        dir = fresh->path();
    }
    result.folder = dir;
    makeDirectory(joinPath(dir, "registry"));
    makeDirectory(joinPath(dir, "store"));
    for (const auto& [path, content] : options.files) {
        if (!writeFile(joinPath(dir, path), content)) {
            result.err = "cannot write " + path;
            return result;
        }
    }

#ifdef _WIN32
    std::vector<std::wstring> driveEntries;
    Environment env = currentEnvironment(driveEntries);
#else
    Environment env = currentEnvironment();
#endif
    applyFreshFolder(env, dir);
    applyOptions(env, options, dir);

    // A separate folder keeps the captured output out of the one the scenario sees. It is removed
    // on return, so both files must be read before that.
    TempDir capture("vccbs-capture");
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
#ifdef _WIN32
    spawnAndWait(name, options, env, driveEntries, outPath, errPath, result);
#else
    spawnAndWait(name, options, env, outPath, errPath, result);
#endif
    // Only a started child has output to read; otherwise `err` keeps the launch error from
    // spawnAndWait().
    if (result.started) {
        result.out = normalizeLineEnds(readFile(outPath));
        result.err = normalizeLineEnds(readFile(errPath));
    }
    return result;
}

bool runRequestedScenario(int argc, char** argv, int* exitCode) {
    // The flag must be the first argument. sizeof includes the terminating null, so the 1 taken
    // off leaves a prefix comparison, and the scenario name starts right behind the '='.
    if (argc < 2 || std::strncmp(argv[1], kScenarioFlag, sizeof(kScenarioFlag) - 1) != 0) return false;
    const std::string name = argv[1] + sizeof(kScenarioFlag) - 1;
    childArgs().assign(argv + 2, argv + argc);
    prepareChildProcess();
    auto found = registry().find(name);
    if (found == registry().end()) {
        std::fprintf(stderr, "unknown scenario '%s'\n", name.c_str());
        *exitCode = 127;
        // True even for an unknown name: the request was handled, and the caller must not go on to
        // run the tests.
        return true;
    }
    *exitCode = found->second();
    // Pushes buffered output into the capture files even if the caller ends the process without
    // the usual stdio cleanup.
    std::fflush(stdout);
    std::fflush(stderr);
    return true;
}

}  // namespace vccbs_test
