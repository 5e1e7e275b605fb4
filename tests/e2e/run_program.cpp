#include "run_program.h"

#include <cstring>

#include "support/scenario.h"
#include "support/text_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace e2e_test {

namespace {

std::string normaliseLineEnds(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

#if defined(_WIN32)
using vccbs_test::widen;

// One argument quoted the way the C run time splits a command line.
std::wstring quote(const std::wstring& a) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. One pending backslash before a quote
        // comes out as three and the quote: a pair for the backslash and one to escape the quote.
        // Before other characters the count stays as it was.
        if (c == L'"')
            q.append(backslashes * 2 + 1, L'\\');
        else
            q.append(backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

HANDLE openInheritable(const std::string& path, bool write) {
    // The TRUE makes the handle inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

std::string ProgramResult::describe() const {
    return "started=" + std::to_string(started) + " exit=" + std::to_string(exitCode) +
           (startError.empty() ? std::string() : " (" + startError + ")") + "\n--- stdout\n" + out +
           "--- stderr\n" + err;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
    ProgramResult r;
    vccbs_test::TempDir scratch("vccbs-run");
    const std::string inPath = scratch.file("stdin");
    const std::string outPath = scratch.file("stdout");
    const std::string errPath = scratch.file("stderr");
    // On failure the result keeps its defaults, started false and exit code -1, and no child is
    // launched.
    if (!vccbs_test::writeFile(inPath, input)) {
        r.startError = "cannot write " + inPath;
        return r;
    }

#if defined(_WIN32)
    std::wstring commandLine = quote(widen(program));
    for (const std::string& a : args) commandLine += L" " + quote(widen(a));

    // The parent's environment with the overrides (names compared without case).
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry = p;
            // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose
            // name itself begins with '='.
            const std::size_t eq = entry.find(L'=', 1);
            if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    // Erasing and assigning go through the caseless comparison, so an override for "PATH" replaces
    // an inherited "Path" instead of adding a second one.
    for (const auto& kv : env) {
        if (kv.second.empty())
            vars.erase(widen(kv.first));
        else
            vars[widen(kv.first)] = widen(kv.second);
    }
    std::wstring block;
    // CreateProcessW expects each entry to end in a null and one more null to end the block: A=1,
    // null, B=2, null, null.
    for (const auto& kv : vars) block += kv.first + L"=" + kv.second + L'\0';
    block += L'\0';

    HANDLE in = openInheritable(inPath, false);
    HANDLE out = openInheritable(outPath, true);
    HANDLE err = openInheritable(errPath, true);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // Under a loaded wineserver a start has been seen to fail now and then; the
    // program itself is what the tests examine, so a failed start is tried again.
    for (int attempt = 0; attempt < 3 && !r.started; ++attempt) {
        if (attempt > 0) Sleep(200);
        // The command line is passed as a writable buffer because CreateProcessW may modify it.
        // Handle inheritance must be on for the three redirected streams to reach the child.
        r.started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &si, &pi) != 0;
        if (!r.started) r.startError = "CreateProcessW error " + std::to_string(GetLastError());
    }
    // An earlier failed attempt may have left its error text although a later one succeeded.
    if (r.started) r.startError.clear();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (r.started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        // Codes above the int range turn negative: 0xC0000005 is reported as -1073741819.
        r.exitCode = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
#else
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& kv : env) {
        if (kv.second.empty())
            vars.erase(kv.first);
        else
            vars[kv.first] = kv.second;
    }
    std::vector<std::string> envText;
    for (const auto& kv : vars) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // The pointers lead into the strings of envText, so that vector must be complete before the
    // first one is taken; a later push_back could move the strings. The same holds for argText and
    // argv.
    for (std::string& s : envText) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argText) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // posix_spawn returns the error number itself, so the message is built from that value and not
    // from errno.
    r.started = spawned == 0;
    if (!r.started) r.startError = std::string("posix_spawn: ") + std::strerror(spawned);
    posix_spawn_file_actions_destroy(&actions);
    if (r.started) {
        int status = 0;
        pid_t waited;
        // A signal handled by the parent can interrupt the wait, which is then simply resumed.
        do waited = waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        // Death by a signal is mapped as shells do it: signal 9 gives 137.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
#endif
    r.out = normaliseLineEnds(vccbs_test::readFile(outPath));
    r.err = normaliseLineEnds(vccbs_test::readFile(errPath));
    return r;
}

}  // namespace e2e_test
