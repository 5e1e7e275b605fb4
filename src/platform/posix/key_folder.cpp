#include "platform/posix/key_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug.h"
#include "platform/posix/folder_walk.h"
#include "platform/posix/unique_fd.h"

namespace vccbs::platform::keystore {
namespace {

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// strerror_r comes in a GNU form (returns the text) and an XSI one (fills buf).
[[maybe_unused]] const char* errorText(int, const char* buffer) { return buffer; }
[[maybe_unused]] const char* errorText(const char* text, const char*) { return text; }

std::string octal(mode_t mode) {
    char text[8];
    // The mask drops the file-type bits: a folder's st_mode of 040755 prints as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Checks an opened folder: the user's own, with no group or other bits (narrowed
// when the user left it open).
Found acceptFolder(int fd, const std::string& path) {
    // The check reads the open descriptor and not the path, so it holds for the folder in use even
    // if the path is renamed or replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        keyStoreNotice("cannot check the folder " + path + ": " + systemErrorText(errno));
        return Found::failed;
    }
    // Tested before the mode, so that another user's folder is never passed to fchmod, which would
    // succeed for root.
    if (st.st_uid != ::geteuid()) {
        keyStoreNotice("the folder " + path + " belongs to another user: refused");
        return Found::refused;
    }
    // A mode of 0750 leaves 050 here and is narrowed; 0700 leaves 0 and passes. st keeps the mode
    // from before the change, which is what the notices show.
    if (st.st_mode & 077) {
        if (::fchmod(fd, 0700) != 0) {
            keyStoreNotice("the folder " + path + " is open to other users (mode " + octal(st.st_mode) +
                           ") and cannot be narrowed: refused");
            return Found::refused;
        }
        keyStoreNotice("the folder " + path + " was open to other users (mode " + octal(st.st_mode) +
                       "): narrowed to 0700");
    }
    return Found::yes;
}

}  // namespace

std::string configuredKeyFolder() {
    std::string folder = environment("VCCBS_KEYSTORE");
    if (folder.empty()) {
        const std::string data = environment("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is passed over in favour of HOME. VCCBS_KEYSTORE has no such
        // test, so a relative value there is taken from the current directory.
        if (!data.empty() && data[0] == '/') {
            folder = data + "/vccbs/keys";
        } else {
            const std::string home = environment("HOME");
            if (home.empty()) return std::string();
            folder = home + "/.local/share/vccbs/keys";
        }
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string systemErrorText(int error) {
    char buffer[128] = "";
    // The return type of strerror_r picks the errorText overload at compile time; the other one
    // stays unused, hence maybe_unused on both.
    return errorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

void keyStoreNotice(const std::string& what) { debugOutput(("vccbs key store: " + what + "\n").c_str()); }

Found openKeyFolder(bool create, int& fd, std::string* pathOut) {
    const std::string path = configuredKeyFolder();
    if (pathOut) *pathOut = path;
    return openKeyFolder(path, create, fd);
}

Found openKeyFolder(const std::string& path, bool create, int& fd) {
    fd = -1;
    if (path.empty()) return Found::absent;
    // No system call takes a longer path; refusing it up front also keeps a hostile
    // environment from making thousands of folders.
    if (path.size() >= PATH_MAX) {
        keyStoreNotice("the folder path of " + std::to_string(path.size()) +
                       " characters is too long: refused");
        return Found::refused;
    }
    // Walked from the root without following a link another user may have
    // planted: the folder reached is never one such a link points to, so no
    // folder of the user's is narrowed or filled with keys on another's say.
    posix::WalkOptions options;
    options.create = create;
    const posix::WalkResult walked = posix::walkPath(path, options);
    if (walked.outcome == posix::Walked::absent && !create) return Found::absent;
    if (walked.outcome == posix::Walked::refused) {
        keyStoreNotice(walked.why);
        return Found::refused;
    }
    if (walked.outcome != posix::Walked::opened) {
        keyStoreNotice("cannot open the folder " + path + ": " + walked.why);
        return Found::failed;
    }
    posix::UniqueFd opened(walked.fd);
    const Found accepted = acceptFolder(opened.get(), path);
    if (accepted != Found::yes) return accepted;
    fd = opened.release();
    return Found::yes;
}

Found openKeyFile(int folder, const std::string& folderPath, const std::string& name, bool create, int& fd) {
    fd = -1;
    const std::string path = folderPath + "/" + name;
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    posix::UniqueFd opened(::openat(folder, name.c_str(), flags, 0600));
    if (!opened) {
        const int error = errno;
        if (error == ENOENT) return Found::absent;
        if (error == ELOOP) {
            keyStoreNotice(path + " is a link: refused");
            return Found::refused;
        }
        keyStoreNotice("cannot open " + path + ": " + systemErrorText(error));
        return Found::failed;
    }
    struct stat st;
    Found found = Found::yes;
    if (::fstat(opened.get(), &st) != 0) {
        keyStoreNotice("cannot check " + path + ": " + systemErrorText(errno));
        found = Found::failed;
    } else if (!S_ISREG(st.st_mode)) {
        keyStoreNotice(path + " is not a regular file: refused");
        found = Found::refused;
    } else if (st.st_uid != ::geteuid()) {
        keyStoreNotice(path + " belongs to another user: refused");
        found = Found::refused;
    } else if (st.st_mode & 077) {
        keyStoreNotice(path + " is open to other users (mode " + octal(st.st_mode) + "): refused");
        found = Found::refused;
    }
    if (found != Found::yes) return found;
    fd = opened.release();
    return Found::yes;
}

}  // namespace vccbs::platform::keystore
