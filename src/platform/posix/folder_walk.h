// Opening a path so that no link another user planted is followed: the path is
// walked one component at a time from the root (or the working folder, for a
// relative path) with openat and O_NOFOLLOW, and a symbolic link met on the way,
// the last component included, is followed only when no other user can have put
// it there or changed it:
//   - the link and the folder that holds it are owned by the process's user or
//     by root, and that folder is not writable by group or others; or
//   - the folder has the sticky bit (as /tmp) and the link is the user's own.
// Anything else is refused. This serves what decides where a secret goes or
// which code runs: the key store's folder, the registry emulation's files and
// the plugin pool. Which owner the object at the end must have is the caller's
// rule (trustedByUser below is the one for read-only configuration).
#ifndef VCCBS_PLATFORM_POSIX_FOLDER_WALK_H
#define VCCBS_PLATFORM_POSIX_FOLDER_WALK_H

#include <sys/stat.h>

#include <string>

namespace vccbs::platform::posix {

enum class Walked {
    opened,   // fd is open
    absent,   // a component does not exist (and was not to be made)
    refused,  // a link that may not be followed, or a component that is no folder
    failed,   // a system call failed otherwise (why says which)
};

struct WalkOptions {
    // Make the missing folders of the path (mode 0700), the last one included.
    bool create = false;
    // The last component must be a folder (O_DIRECTORY); otherwise any kind,
    // opened without blocking.
    bool folder = true;
};

struct WalkResult {
    Walked outcome = Walked::failed;
    int fd = -1;                 // read-only, close-on-exec; the caller closes it
    struct stat status {};       // of fd
    struct stat holder {};       // of the folder that holds what fd is (after links)
    std::string why;             // for one line of debug output, when not opened
};

// Walks path as described above. A path of PATH_MAX characters or more is
// refused, and at most 40 links are followed (the kernel's own bound).
WalkResult walkPath(const std::string& path, const WalkOptions& options);

// Whether a file or folder of read-only configuration may be trusted: owned by
// the process's user or by root, and not writable by group or others.
bool trustedByUser(const struct stat& st);

// "0777": the permission bits of a mode, for messages.
std::string modeText(mode_t mode);

}  // namespace vccbs::platform::posix

#endif
