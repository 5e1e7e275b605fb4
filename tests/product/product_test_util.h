// Helpers of the product tests: an installation laid out in a folder, the fixture
// modules, and registry values saved and put back (under Wine the tests share the
// prefix's registry, whose shell-folder values other programs need).
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace product_test {

using vccbs_test::kSep;
using vccbs_test::narrow;
using vccbs_test::widen;

extern const char kCommon[];            // Software\Quarnel\Rerezu\6.0\Common
extern const char kUserShellFolders[];  // ...\Explorer\User Shell Folders

// "<name>.dll" or "<name>.so".
std::string moduleFile(const std::string& name);
// The fixture modules as built.
std::string pkgshimFixture();
std::string basecfgFixture();
// Copies a file; false when it cannot be read or written.
bool copyFile(const std::string& from, const std::string& to);

// Lays out <root>/raruvu6 (with a marker file) and points "InstallRoot" of the
// process's user hive at root. Returns the raruvu6 folder.
std::string layOutInstall(const std::string& root);
// Copies a fixture module into the install folder; config goes to its text file
// (basecfg.txt / pkgshim.txt) unless null.
bool addBaseModule(const std::string& install, const char* config);
bool addPackageModule(const std::string& install, const char* text);

// A product-file fixture written by make_fixtures.sh.
std::string fixture(const std::string& name);

// A temporary installation folder with cfgs/oem.ini and cfgs/product.dat copied
// from the fixtures ("" leaves a file out).
class Installation {
public:
    Installation(const std::string& oem, const std::string& product);
    std::string path() const { return m_dir.path(); }
    vccbs::platform::wstring wide() const { return widen(m_dir.path()); }
    // Copies a fixture to cfgs/<to>.
    void copy(const std::string& from, const std::string& to);
    std::string file(const std::string& name) const;

private:
    vccbs_test::TempDir m_dir{"vccbs-product"};
};

// Saves a registry value (or its absence) and puts it back when destroyed.
class SavedRegistryValue {
public:
    SavedRegistryValue(vccbs_test::RegHive hive, std::string subkey, std::string name);
    ~SavedRegistryValue();
    SavedRegistryValue(const SavedRegistryValue&) = delete;
    SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;

private:
    vccbs_test::RegHive m_hive;
    std::string m_subkey, m_name;
    bool m_present = false;
    vccbs_test::RegValue m_value;
};

// Runs fn and returns the milliseconds it took.
template <class F>
long long millisecondsOf(F fn);

}  // namespace product_test

#include <chrono>

template <class F>
long long product_test::millisecondsOf(F fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}
