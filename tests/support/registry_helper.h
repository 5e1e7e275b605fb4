// Sets registry values for tests, on both platforms through one interface: the
// registry itself on Windows (RegCreateKeyExW / RegSetValueExW), .reg files in the
// folder named by VCCBS_REGISTRY (or VCCBS_REGISTRY_INTERACTIVE for the desktop
// user's separate hive) on POSIX. When the variable is unset, a temporary folder
// is made and the variable set in this process.
//
// Under Wine the prefix is shared by every test: tests that write hold the CTest
// resource lock "wine_registry" and use keys of their own, removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vccbs_test {

enum class RegHive {
    CurrentUser,      // HKEY_CURRENT_USER of the process
    LocalMachine,     // HKEY_LOCAL_MACHINE
    InteractiveUser,  // the desktop user's own hive (POSIX; the same as CurrentUser on Windows)
};

enum class RegView { Native, Wow32 };  // Wow32: KEY_WOW64_32KEY

struct RegValue {
    std::uint32_t type = 0;
    std::string bytes;  // exactly as stored

    // Texts are UTF-8 and stored as UTF-16LE with their terminator.
    static RegValue string(const std::string& text);
    static RegValue expandString(const std::string& text);
    static RegValue dword(std::uint32_t value);
    static RegValue qword(std::uint64_t value);
    static RegValue multiString(const std::vector<std::string>& texts);
    static RegValue binary(const std::string& bytes);
    // Any type with bytes as given: e.g. a REG_SZ without its terminator.
    static RegValue raw(std::uint32_t type, const std::string& bytes);
};

// UTF-16LE bytes of a UTF-8 text, without a terminator.
std::string utf16leBytes(const std::string& utf8);

// subkey is relative to the hive root, with backslashes ("Software\\Quarnel\\...").
bool setRegistryValue(RegHive hive, RegView view, const std::string& subkey, const std::string& name,
                      const RegValue& value);
bool deleteRegistryValue(RegHive hive, RegView view, const std::string& subkey, const std::string& name);
// Removes the key with its subkeys; true also when it did not exist.
bool deleteRegistryKey(RegHive hive, RegView view, const std::string& subkey);

// Whether the desktop user can be given a hive other than the process's own
// (true on POSIX; under Wine the prefix user is always the desktop user).
bool interactiveHiveSeparate();

// Deletes the key (with subkeys) in both views of the hive when it goes out of scope.
class ScopedRegistryKey {
public:
    ScopedRegistryKey(RegHive hive, std::string subkey) : m_hive(hive), m_subkey(std::move(subkey)) {}
    ~ScopedRegistryKey() {
        deleteRegistryKey(m_hive, RegView::Native, m_subkey);
        deleteRegistryKey(m_hive, RegView::Wow32, m_subkey);
    }
    ScopedRegistryKey(const ScopedRegistryKey&) = delete;
    ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;

private:
    RegHive m_hive;
    std::string m_subkey;
};

}  // namespace vccbs_test
