#include "env_test_util.h"

#include "platform/module.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace env_test {

std::string exeFolder() {
    std::string path = narrow(vccbs::platform::hostExecutablePathW(4096));
    std::size_t cut = path.find_last_of(kSep);
    // The separator is cut off too, so callers add kSep themselves: "/opt/t/tests" gives "/opt/t".
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string moduleFile(const std::string& name) { return name + vccbs::platform::moduleSuffix(); }

std::string basecfgFixture() {
    return exeFolder() + kSep + "fixtures" + kSep + moduleFile("vbaseconfigcenter64");
}

bool copyFile(const std::string& from, const std::string& to) {
    // Tells a missing source from an empty one, which is copied as an empty file.
    if (!vccbs_test::fileExists(from)) return false;
    return vccbs_test::writeFile(to, vccbs_test::readFile(from));
}

}  // namespace env_test

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace env_test {

int runProgram(const std::string& exe, const std::vector<std::string>& args) {
#if defined(_WIN32)
    const vccbs::platform::wstring app = widen(exe);
    std::wstring line = L"\"" + std::wstring(app.begin(), app.end()) + L"\"";
    for (const std::string& arg : args) {
        vccbs::platform::wstring w = widen(arg);
        line += L" \"" + std::wstring(w.begin(), w.end()) + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write to the command line, so it gets a mutable, null-terminated copy.
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(L'\0');
    if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
#else
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the forked child without running the exit
        // handlers or flushing the stdio buffers it copied from the parent.
        _exit(126);
    }
    int status = 0;
    // A child ended by a signal has no exit code and gives -1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
}

}  // namespace env_test
