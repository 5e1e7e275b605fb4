// The registry editor's export format (.reg), read into a tree of keys. Used by
// the POSIX registry emulation.
#ifndef VCCBS_PLATFORM_POSIX_REG_FILE_H
#define VCCBS_PLATFORM_POSIX_REG_FILE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vccbs::platform::posix {

// What the Windows registry refuses, and so the reader skips: keys more than
// kRegMaxDepth levels below their root, key names (one path component) longer
// than kRegMaxKeyName characters, value names longer than kRegMaxValueName.
constexpr std::size_t kRegMaxDepth = 512;
constexpr std::size_t kRegMaxKeyName = 255;
constexpr std::size_t kRegMaxValueName = 16383;

struct RegValueData {
    std::uint32_t type = 0;
    std::string bytes;  // exactly as RegQueryValueExW returns them
};

// One key: its values and its subkeys, each by folded name ("" is the default
// value). A tree of nodes rather than a map of full paths, so that memory and
// time stay linear in the file's size however deep the keys are.
struct RegKeyData {
    std::map<std::u16string, RegValueData> values;
    std::map<std::u16string, std::unique_ptr<RegKeyData>> subkeys;
    // Values a file deleted ("name"=-) that no later line set again: the
    // emulation's built-in values (the shell folders) stay deleted there.
    std::set<std::u16string> deletedValues;
};

// The keys files deleted ([-...]), as a tree of names: a node marked deleted
// stands for that key with everything below it.
struct RegDeletedKeys {
    bool deleted = false;
    std::map<std::u16string, std::unique_ptr<RegDeletedKeys>> below;
};

// The two roots the emulation holds.
enum class RegRoot { CurrentUser, LocalMachine };

// Folded path components below a root.
typedef std::vector<std::u16string> RegPath;

class RegTree {
public:
    RegTree();
    RegKeyData& root(RegRoot root) { return root == RegRoot::CurrentUser ? *m_user : *m_machine; }
    const RegKeyData& root(RegRoot root) const { return root == RegRoot::CurrentUser ? *m_user : *m_machine; }
    // The key at path below root; nullptr when there is none.
    const RegKeyData* find(RegRoot root, const RegPath& path) const;
    // The key at path, created with the keys above it.
    RegKeyData& create(RegRoot root, const RegPath& path);
    // Removes the key at path with its subkeys (a root only loses its content),
    // and remembers the deletion even when the key was not there.
    void remove(RegRoot root, const RegPath& path);
    // Whether a file deleted the key at path, a key above it or its root's
    // content, whether or not a later section created the key again: what the
    // emulation would hold there without the files is gone.
    bool deleted(RegRoot root, const RegPath& path) const;

private:
    std::unique_ptr<RegKeyData> m_user, m_machine;
    RegDeletedKeys m_userDeleted, m_machineDeleted;
};

// Folds a key or value name for comparison: names are case-insensitive through
// Windows' upper-case table (upper_case.h).
std::u16string foldRegName(const std::u16string& name);

// What a file held that the reader skipped because Windows refuses it.
struct RegFileRefusals {
    std::size_t tooDeep = 0;           // sections of keys deeper than kRegMaxDepth
    std::size_t keyNameTooLong = 0;    // sections with a component longer than kRegMaxKeyName
    std::size_t valueNameTooLong = 0;  // value lines with a name longer than kRegMaxValueName
    bool any() const { return tooDeep || keyNameTooLong || valueNameTooLong; }
};

// Applies one file's contents (UTF-8 or UTF-16LE with BOM) to the tree: sections
// create keys and their parents, [-...] deletes a key with its subkeys, "name"=-
// deletes a value. Lines that cannot be read are skipped; a refused section is
// skipped with its values. Time and memory are linear in the file's size.
RegFileRefusals applyRegFile(const std::string& fileBytes, RegTree& tree);

}  // namespace vccbs::platform::posix

#endif
