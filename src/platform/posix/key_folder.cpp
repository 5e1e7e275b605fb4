/*
 * Opens the key-store folder and its files, handing out a descriptor only after checking what it
 * refers to. With create, openParentMaking walks the path and makes missing parents; openKeyFolder
 * then makes and opens the last component, and acceptFolder checks it. openKeyFile works relative
 * to that folder descriptor, so the folder comes first. Both openers leave fd at -1 unless they
 * return Found::yes, and the caller closes what it receives.
 */
#include "platform/posix/key_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug.h"

namespace vccbs::platform::keystore {
namespace {

#ifdef O_PATH
// Folders on the way are only passed through: search permission is enough.
constexpr int kPassThrough = O_PATH;
#else
constexpr int kPassThrough = O_RDONLY;
#endif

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

// Walks path one component at a time from a descriptor, making what is missing
// (0700). No recursion and no copies of the path per level, so a path of any depth
// costs time linear in its length. fd receives the parent of the last component.
Found openParentMaking(const std::string& path, int& parent, std::string& last) {
    // A relative path starts at the current directory. AT_FDCWD is a marker and not an open
    // descriptor, so it must not be closed.
    int dir = AT_FDCWD;
    if (!path.empty() && path[0] == '/') {
        dir = ::open("/", kPassThrough | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            keyStoreNotice("cannot make the folders of " + path + ": " + systemErrorText(errno));
            return Found::failed;
        }
    }
    std::size_t at = 0;
    for (;;) {
        while (at < path.size() && path[at] == '/') ++at;
        // When no '/' is left, find gives npos and min turns that into the path's length.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string component = path.substr(at, end - at);
        std::size_t next = end;
        while (next < path.size() && path[next] == '/') ++next;
        // For "/a/b/" the first round opens "a" and the second stops here with "b", since the
        // trailing '/' was skipped. The open parent descriptor passes to the caller, which closes
        // it.
        if (next >= path.size()) {  // the last component
            parent = dir;
            last = component.empty() ? std::string(".") : component;  // "/" itself
            return Found::yes;
        }
        int child = ::openat(dir, component.c_str(), kPassThrough | O_DIRECTORY | O_CLOEXEC);
        if (child < 0 && errno == ENOENT) {
            // EEXIST means that another process made the folder since the failed open, so it is
            // opened like one made here.
            if (::mkdirat(dir, component.c_str(), 0700) != 0 && errno != EEXIST)
                child = -1;
            else
                child = ::openat(dir, component.c_str(), kPassThrough | O_DIRECTORY | O_CLOEXEC);
        }
        // Saved before close, which may change errno.
        const int error = errno;
        if (dir != AT_FDCWD) ::close(dir);
        if (child < 0) {
            keyStoreNotice("cannot make the folders of " + path + ": " + systemErrorText(error));
            return Found::failed;
        }
        dir = child;
        at = next;
    }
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
    // Without create these values stand, and the whole path is opened in one call.
    int parent = AT_FDCWD;
    std::string last = path;
    if (create) {
        const Found walked = openParentMaking(path, parent, last);
        if (walked != Found::yes) return walked;
        // EEXIST covers a folder that is already there. If the name belongs to something else, the
        // open below fails with ENOTDIR and the path is refused.
        if (::mkdirat(parent, last.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            if (parent != AT_FDCWD) ::close(parent);
            keyStoreNotice("cannot make the folder " + path + ": " + systemErrorText(error));
            return error == ENOTDIR ? Found::refused : Found::failed;
        }
    }
    // Opened for reading and not with kPassThrough, because fchmod in acceptFolder does not work
    // on an O_PATH descriptor.
    const int opened = ::openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (parent != AT_FDCWD) ::close(parent);
    if (opened < 0) {
        // With create, ENOENT means that the folder vanished after it was made or found, which
        // counts as a failure and not as absence.
        if (error == ENOENT && !create) return Found::absent;
        if (error == ENOTDIR) {
            keyStoreNotice(path + " is not a folder: refused");
            return Found::refused;
        }
        keyStoreNotice("cannot open the folder " + path + ": " + systemErrorText(error));
        return Found::failed;
    }
    const Found accepted = acceptFolder(opened, path);
    if (accepted != Found::yes) {
        ::close(opened);
        return accepted;
    }
    fd = opened;
    return Found::yes;
}

Found openKeyFile(int folder, const std::string& folderPath, const std::string& name, bool create, int& fd) {
    fd = -1;
    const std::string path = folderPath + "/" + name;
    // O_NOFOLLOW makes a link under this name fail with ELOOP. O_NONBLOCK lets the open of a FIFO
    // return, so that the file-type check below can refuse it. The 0600 applies only to a file
    // made by this call.
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int opened = ::openat(folder, name.c_str(), flags, 0600);
    if (opened < 0) {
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
    if (::fstat(opened, &st) != 0) {
        keyStoreNotice("cannot check " + path + ": " + systemErrorText(errno));
        found = Found::failed;
    } else if (!S_ISREG(st.st_mode)) {
        keyStoreNotice(path + " is not a regular file: refused");
        found = Found::refused;
    } else if (st.st_uid != ::geteuid()) {
        keyStoreNotice(path + " belongs to another user: refused");
        found = Found::refused;
    } else if (st.st_mode & 077) {
        // Unlike the folder, a file with group or other bits is not narrowed: a mode of 0640
        // leaves 040 here and the file is refused.
        keyStoreNotice(path + " is open to other users (mode " + octal(st.st_mode) + "): refused");
        found = Found::refused;
    }
    if (found != Found::yes) {
        ::close(opened);
        return found;
    }
    fd = opened;
    return Found::yes;
}

}  // namespace vccbs::platform::keystore
