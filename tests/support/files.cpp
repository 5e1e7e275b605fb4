// Temporary folders and whole-file helpers of the tests.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "support/scenario.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vccbs_test {

namespace {

fs::path toPath(const std::string& utf8) { return fs::u8path(utf8); }

std::string fromPath(const fs::path& path) { return path.u8string(); }

unsigned long currentProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

std::string executablePath() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return std::string();
    path.resize(n);
    return fromPath(fs::path(path));
#else
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : fromPath(path);
#endif
}

std::string executableFolder() {
    const std::string path = executablePath();
    return path.empty() ? std::string() : fromPath(toPath(path).parent_path());
}

std::string joinPath(const std::string& base, const std::string& relative) {
    std::string result = base;
    if (!result.empty() && result.back() != '/' && result.back() != kSep) result += kSep;
    for (char c : relative) result += (c == '/') ? kSep : c;
    return result;
}

TempDir::TempDir(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << prefix << '-' << currentProcessId() << '-' << counter++ << '-' << std::hex << random();
        const fs::path candidate = base / name.str();
        // create_directory returns false for a folder that already exists, so one made by somebody
        // else is not taken over; the next attempt draws a new counter and random number.
        if (fs::create_directory(candidate, error)) {
            m_path = fromPath(candidate);
            return;
        }
    }
    std::fprintf(stderr, "TempDir: cannot create a folder in %s\n", fromPath(base).c_str());
    std::abort();
}

TempDir::~TempDir() {
    if (m_keep || m_path.empty()) return;
    std::error_code error;
    // Key files and read-only fixtures must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(toPath(m_path), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(toPath(m_path), error);
}

std::string TempDir::file(const std::string& relative) const { return joinPath(m_path, relative); }

// Replaces the whole file, making missing parent folders first. A failure to make them shows when
// the file cannot be opened, which gives false.
bool writeFile(const std::string& path, const std::string& content) {
    const fs::path target = toPath(path);
    std::error_code error;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    if (!stream) return false;
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Buffered bytes may be written out only at the close, so the stream is checked after it.
    stream.close();
    return !stream.fail();
}

// A file that cannot be opened and an empty one both give an empty string.
std::string readFile(const std::string& path) {
    std::ifstream stream(toPath(path), std::ios::binary);
    if (!stream) return {};
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(toPath(path), error);
}

bool makeDirectory(const std::string& path) {
    std::error_code error;
    fs::create_directories(toPath(path), error);
    // Asks for the state itself, because create_directories also returns false when the folder was
    // there already.
    return fs::is_directory(toPath(path), error);
}

}  // namespace vccbs_test
