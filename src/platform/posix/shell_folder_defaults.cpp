/*
 * Looks up a registry root, key path and value name in a fixed table and turns the matching row's
 * XDG folder into REG_SZ bytes. The key check and the value lookup walk the same table, so a new
 * row serves both. Names are compared exactly, so callers must pass them already folded to upper
 * case.
 */
#include "platform/posix/shell_folder_defaults.h"

#include "platform/posix/utf.h"
#include "platform/posix/xdg_folders.h"
#include "platform/registry.h"

namespace vccbs::platform::posix {

namespace {

enum class Folder { ConfigHome, DataHome, ConfigDir };

struct Row {
    RegRoot root;
    const char16_t* const* path;  // folded components, null-terminated
    const char16_t* value;        // folded value name
    Folder folder;
};

// Folded (upper-case) names, as the tree holds them.
const char16_t* const kUserShellFolders[] = {
    u"SOFTWARE", u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"EXPLORER", u"USER SHELL FOLDERS", nullptr};
const char16_t* const kShellFolders[] = {u"SOFTWARE", u"MICROSOFT",     u"WINDOWS", u"CURRENTVERSION",
                                         u"EXPLORER", u"SHELL FOLDERS", nullptr};
const char16_t* const kProfileList[] = {u"SOFTWARE",       u"MICROSOFT",   u"WINDOWS NT",
                                        u"CURRENTVERSION", u"PROFILELIST", nullptr};

// No two rows share root, path and value name, so their order does not matter.
const Row kRows[] = {
    {RegRoot::CurrentUser, kUserShellFolders, u"APPDATA", Folder::ConfigHome},
    {RegRoot::CurrentUser, kUserShellFolders, u"LOCAL APPDATA", Folder::DataHome},
    {RegRoot::CurrentUser, kShellFolders, u"APPDATA", Folder::ConfigHome},
    {RegRoot::CurrentUser, kShellFolders, u"LOCAL APPDATA", Folder::DataHome},
    {RegRoot::LocalMachine, kUserShellFolders, u"COMMON APPDATA", Folder::ConfigDir},
    {RegRoot::LocalMachine, kShellFolders, u"COMMON APPDATA", Folder::ConfigDir},
    {RegRoot::LocalMachine, kProfileList, u"PROGRAMDATA", Folder::ConfigDir},
};

// Matches the whole path only: a two-component path fails the size check at i = 2, and a subkey of
// a listed key fails the final length comparison.
bool samePath(const char16_t* const* components, const RegPath& path) {
    std::size_t i = 0;
    for (; components[i]; ++i)
        if (i >= path.size() || path[i] != components[i]) return false;
    return i == path.size();
}

bool folderOf(Folder folder, std::string& out) {
    switch (folder) {
        case Folder::ConfigHome:
            return xdgConfigHome(out);
        case Folder::DataHome:
            return xdgDataHome(out);
        case Folder::ConfigDir:
            out = xdgConfigDir();
            return true;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

}  // namespace

bool isShellFolderKey(RegRoot root, const RegPath& path) {
    for (const Row& row : kRows)
        if (row.root == root && samePath(row.path, path)) return true;
    return false;
}

bool shellFolderDefault(RegRoot root, const RegPath& path, const std::u16string& foldedName,
                        RegValueData& out) {
    for (const Row& row : kRows) {
        if (row.root != root || foldedName != row.value || !samePath(row.path, path)) continue;
        std::string folder;
        // Returns before out is touched, so a missing folder leaves the caller's value as it was.
        if (!folderOf(row.folder, folder)) return false;
        // The terminator counts as part of the data: "/etc/xdg" is 8 units, 9 with the null, so 18
        // bytes.
        const std::u16string units = utf8ToUtf16(folder.data(), folder.size()) + u'\0';
        out.type = kRegSz;
        out.bytes.clear();
        for (char16_t unit : units) {
            // Low byte first whatever the host's byte order, as registry strings are UTF-16LE: '/'
            // becomes 2F 00.
            out.bytes.push_back(static_cast<char>(unit & 0xFF));
            out.bytes.push_back(static_cast<char>(unit >> 8));
        }
        return true;
    }
    return false;
}

}  // namespace vccbs::platform::posix
