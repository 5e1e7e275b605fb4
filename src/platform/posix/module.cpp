#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/debug.h"
#include "platform/open_file.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf.h"
#include "platform/text.h"
#include "util/no_destructor.h"

namespace vccbs::platform {

const char* moduleSuffix() { return ".so"; }
char pathSeparator() { return '/'; }
const char* executableSuffix() { return ""; }

namespace {

// dlopen of a file that is regular: a FIFO (or a device) put where a module should
// be would make dlopen's own open wait for a writer for ever, so the path is
// first opened without blocking and checked on that descriptor.
KResult openRegularModule(const std::string& path, ModuleHandle& module) {
    module = nullptr;
    const posix::UniqueFd file(posix::openRegularFile(path));  // closed again at once
    if (!file) {
        const std::uint32_t code = posix::windowsOpenError(errno);
        // LoadLibrary answers a missing file as a missing module.
        const bool missing = code == kErrorFileNotFound || code == kErrorPathNotFound;
        return KResult::failure(missing ? kErrorModNotFound : code, "module: no regular file at the path");
    }
    module = dlopen(path.c_str(), RTLD_NOW);
    return module ? KResult::success() : KResult::failure(kErrorBadExeFormat, "module: dlopen");
}

}  // namespace

KResult loadModule(const std::string& acpPath, ModuleHandle& module) {
    module = nullptr;
    std::string path = acpToFileSystem(acpPath);
    if (path.empty()) return KResult::failure(kErrorInvalidParameter, "module: empty path");
    return openRegularModule(path, module);
}

KResult loadModule(const wstring& path, ModuleHandle& module) {
    module = nullptr;
    if (path.empty()) return KResult::failure(kErrorInvalidParameter, "module: empty path");
    return openRegularModule(posix::utf16ToUtf8(path), module);
}

KResult loadOpenedModule(OpenedFile& file, ModuleHandle& module) {
    module = nullptr;
    if (!file.isOpen()) return KResult::failure(kErrorInvalidParameter, "module: no open file");
    module = dlopen(posix::utf16ToUtf8(file.contentPath()).c_str(), RTLD_NOW);
    if (!module) return KResult::failure(kErrorBadExeFormat, "module: dlopen");
    file.release();
    return KResult::success();
}

ProcAddress findExport(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<ProcAddress>(dlsym(module, name));
}

void pinLibrary() {}

namespace {

// The line about an unreadable program path, once per process (several
// process-wide values ask for the path).
void reportOnce(const std::string& line) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) debugOutput(line.c_str());
}

// /proc/self/exe read whole: the buffer grows until the link's text fits in it
// with room to spare (readlink fills a buffer that is too small and says nothing
// of the cut). The kernel gives at most a page of path (ENAMETOOLONG beyond).
std::string readExecutablePath() {
    constexpr std::size_t kLimit = 1 << 20;
    std::string buffer(512, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n < 0) {
            reportOnce("vccbs: cannot read the program's path from /proc/self/exe: " +
                       std::string(std::strerror(errno)) + "\n");
            return std::string();
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (buffer.size() >= kLimit) {
            reportOnce("vccbs: the program's path from /proc/self/exe is too long: no program folder\n");
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Read once per process: the program a process runs does not change under it,
// and the module lookups and several process-wide values each ask for it.
const std::string& executablePath() {
    static KNoDestructor<std::string> path(readExecutablePath());
    return *path.get();
}

const wstring& executablePathW() {
    static KNoDestructor<wstring> path(posix::utf8ToUtf16(executablePath()));
    return *path.get();
}

}  // namespace

std::string hostExecutablePathA(unsigned) { return executablePath(); }

wstring hostExecutablePathW(unsigned) { return executablePathW(); }

wstring libraryModuleFolder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<const void*>(&libraryModuleFolder), &info) || !info.dli_fname)
        return wstring();
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return wstring();
    std::string folder = resolved;
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return wstring();
    folder.resize(slash);
    return posix::utf8ToUtf16(folder + "/vccbs");
}

wstring systemDirectory() { return wstring(); }

bool fileVersion(const wstring&, std::uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    return false;
}

}  // namespace vccbs::platform
