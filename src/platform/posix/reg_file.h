// The registry editor's export format (.reg), read into a tree of keys. Used by
// the POSIX registry emulation.
#ifndef VCCBS_PLATFORM_POSIX_REG_FILE_H
#define VCCBS_PLATFORM_POSIX_REG_FILE_H

#include <cstdint>
#include <map>
#include <string>

namespace vccbs::platform::posix {

struct RegValueData {
    std::uint32_t type = 0;
    std::string bytes;  // exactly as RegQueryValueExW returns them
};

struct RegKeyData {
    std::map<std::u16string, RegValueData> values;  // by folded name; "" is the default value
};

// Keys by folded full path: "hkcu" or "hklm", then "\component" for each level.
typedef std::map<std::u16string, RegKeyData> RegTree;

// Folds a key or value name for comparison (names are case-insensitive).
std::u16string foldRegName(const std::u16string& name);

// Applies one file's contents (UTF-8 or UTF-16LE with BOM) to the tree: sections
// create keys and their parents, [-...] deletes a key with its subkeys, "name"=-
// deletes a value. Lines that cannot be read are skipped.
void applyRegFile(const std::string& fileBytes, RegTree& tree);

}  // namespace vccbs::platform::posix

#endif
