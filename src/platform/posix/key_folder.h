// The key-store folder and the files in it, opened so that nothing another user
// controls is trusted: the folder must belong to the process's user (a folder of
// the user's that group or others may enter is narrowed to 0700), and its files
// are opened relative to the folder's descriptor, without following links, and
// accepted only as regular files of the user with no group or other bits.
//
// What is refused or narrowed is told in one line of debug output (standard
// error), since a refusal makes crypt mode 1 fail until the user sees to it.
#ifndef VCCBS_PLATFORM_POSIX_KEY_FOLDER_H
#define VCCBS_PLATFORM_POSIX_KEY_FOLDER_H

#include <string>

namespace vccbs::platform::keystore {

// The outcome of opening the folder or one of its files.
enum class Found {
    yes,      // opened and accepted
    absent,   // does not exist (or, for the folder, no environment names one)
    refused,  // exists but is not trusted (owner, mode, link, kind), or too long a path
    failed,   // could not be opened or checked now (EACCES, EMFILE, EIO, ...)
};

// The configured folder ($VCCBS_KEYSTORE, else $XDG_DATA_HOME/vccbs/keys, else
// $HOME/.local/share/vccbs/keys) without trailing '/'; empty when none is set.
std::string configuredKeyFolder();

// Opens the folder at path into fd (a directory descriptor, close-on-exec),
// walked from the root without following a link another user may have planted
// (folder_walk.h; such a link is refused, and the folder behind it is never
// narrowed); with create, the missing folders of its path are made on the way
// (0700). A path of PATH_MAX characters or more is refused.
Found openKeyFolder(const std::string& path, bool create, int& fd);

// The same for the configured folder, whose path goes to *path.
Found openKeyFolder(bool create, int& fd, std::string* path = nullptr);

// One line of debug output about the key store.
void keyStoreNotice(const std::string& what);

// The system's text for an errno value.
std::string systemErrorText(int error);

// Opens a file of the folder: for reading, or (with create) for reading and
// writing, made 0600 when it does not exist. Never blocks on a FIFO.
Found openKeyFile(int folder, const std::string& folderPath, const std::string& name, bool create, int& fd);

}  // namespace vccbs::platform::keystore

#endif
