// Where the module's store lies and how it is made ready, the part both
// platforms share; store_location_posix.cpp and store_location_win32.cpp hold
// the rest (store_location_platform.h).
#include "store_location.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "store_location_platform.h"

namespace vccsdk {

namespace fs = std::filesystem;
using detail::kMaxPathUnits;
using detail::kNoLocation;

namespace {

constexpr int kDefaultBusyTimeoutMs = 10000;
// One hour; the bound also guarantees that the value fits the int that busyTimeoutMs() returns.
constexpr long kMaxBusyTimeoutMs = 3600000;

std::size_t pathUnits(const fs::path& p) { return p.native().size(); }

}  // namespace

bool prepareStoreFile(std::string& file, std::string& error, bool mirror, bool existing) {
    fs::path p = detail::storePath();
    if (p.empty()) {
        error = kNoLocation;
        return false;
    }
    // No system call takes a longer path, and the line that names it would be as
    // long: refused before any folder is made.
    if (pathUnits(p) + std::strlen("/store-etcd-mirror.db") >= kMaxPathUnits) {
        error = "the store path of " + std::to_string(pathUnits(p)) + " characters is too long: refused";
        return false;
    }
    std::error_code ec;
    // A folder: an existing one, any path that ends with a separator, or one whose
    // last part is "." or ".." (made when missing).
    if (!p.has_filename() || p.filename() == "." || p.filename() == ".." || fs::is_directory(p, ec))
        p /= "store.db";
    if (mirror) p.replace_filename(p.stem().string() + "-etcd-mirror" + p.extension().string());
    file = detail::pathText(p);
    if (existing && !fs::exists(p, ec)) {
        error.clear();
        return false;
    }
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!detail::openFolder(folder, file, error) || !detail::checkFile(file, error)) return false;
    detail::restrictCompanions(file);
    return true;
}

ConfRead detail::confOutcome(FileRead read) {
    switch (read) {
        case FileRead::kRead:
            return ConfRead::kRead;
        case FileRead::kNotRegular:
            return ConfRead::kNotRegular;
        case FileRead::kUnreadable:
            return ConfRead::kUnreadable;
        case FileRead::kMissing:
            break;
    }
    return ConfRead::kNone;
}

int busyTimeoutMs() {
    const std::string text = environmentSetting("VCCSDK_BUSY_TIMEOUT_MS");
    if (text.empty()) return kDefaultBusyTimeoutMs;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > kMaxBusyTimeoutMs) return -1;
    return static_cast<int>(v);
}

}  // namespace vccsdk
