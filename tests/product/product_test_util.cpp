#include "product_test_util.h"

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/registry.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace product_test {

using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";
const char kUserShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::string moduleFile(const std::string& name) { return name + vccbs::platform::moduleSuffix(); }

std::string pkgshimFixture() { return std::string(VCCBS_PKGSHIM_FIXTURE_DIR) + kSep + moduleFile("pkgshim"); }

std::string basecfgFixture() {
    return std::string(VCCBS_BASECFG_FIXTURE_DIR) + kSep + moduleFile("vbaseconfigcenter64");
}

bool copyFile(const std::string& from, const std::string& to) {
    if (!vccbs_test::fileExists(from)) return false;
    return vccbs_test::writeFile(to, vccbs_test::readFile(from));
}

std::string fixture(const std::string& name) { return std::string(VCCBS_PRODUCT_FIXTURES) + kSep + name; }

// An empty name leaves that file out, which is how a test gets an installation without oem.ini or
// product.dat.
Installation::Installation(const std::string& oem, const std::string& product) {
    if (!oem.empty()) copy(oem, "oem.ini");
    if (!product.empty()) copy(product, "product.dat");
}

// Reports with ADD_FAILURE because the constructor calls this and a fatal assertion cannot return
// from a constructor. The test goes on after the failure. A fixture without content counts as
// unreadable.
void Installation::copy(const std::string& from, const std::string& to) {
    const std::string bytes = vccbs_test::readFile(fixture(from));
    if (bytes.empty() || !vccbs_test::writeFile(file(to), bytes))
        ADD_FAILURE() << "cannot copy the fixture " << fixture(from);
}

std::string Installation::file(const std::string& name) const {
    return m_dir.path() + kSep + "cfgs" + kSep + name;
}

// The registry gets the root, but the caller gets the folder below it: for "/t/suite", InstallRoot
// is "/t/suite" and the result "/t/suite/raruvu6".
std::string layOutInstall(const std::string& root) {
    const std::string install = root + kSep + "raruvu6";
    vccbs_test::writeFile(install + kSep + "marker", "");
    vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kCommon, "InstallRoot",
                                 RegValue::string(root));
    return install;
}

namespace {
// A null config writes no text file and still succeeds, whereas an empty string writes an empty
// one. The text file goes beside the module copy, directly in the install folder.
bool addModule(const std::string& from, const std::string& install, const std::string& name,
               const std::string& configFile, const char* config) {
    const std::string bytes = vccbs_test::readFile(from);
    if (bytes.empty() || !vccbs_test::writeFile(install + kSep + moduleFile(name), bytes)) return false;
    return !config || vccbs_test::writeFile(install + kSep + configFile, config);
}
}  // namespace

bool addBaseModule(const std::string& install, const char* config) {
    return addModule(basecfgFixture(), install, "vbaseconfigcenter64", "basecfg.txt", config);
}

bool addPackageModule(const std::string& install, const char* text) {
    return addModule(pkgshimFixture(), install, "pkgshim", "pkgshim.txt", text);
}

namespace {
vccbs::platform::RegKey rootOf(RegHive hive) {
    return hive == RegHive::LocalMachine ? vccbs::platform::regLocalMachine()
                                         : vccbs::platform::regCurrentUser();
}
}  // namespace

SavedRegistryValue::SavedRegistryValue(RegHive hive, std::string subkey, std::string name)
    : m_hive(hive), m_subkey(std::move(subkey)), m_name(std::move(name)) {
    vccbs::platform::RegKey key = nullptr;
    if (!vccbs::platform::regOpenKey(rootOf(hive), widen(m_subkey), vccbs::platform::kRegRead, &key)) return;
    std::uint32_t type = 0, size = 0;
    if (vccbs::platform::regQueryValue(key, widen(m_name), &type, nullptr, &size)) {
        std::string bytes(size, '\0');
        if (vccbs::platform::regQueryValue(key, widen(m_name), &type, bytes.data(), &size)) {
            bytes.resize(size);
            m_present = true;
            m_value = RegValue::raw(type, bytes);
        }
    }
    vccbs::platform::regCloseKey(key);
}

// A value that was not found at construction is deleted, so one that the test created does not
// outlive it.
SavedRegistryValue::~SavedRegistryValue() {
    if (m_present)
        vccbs_test::setRegistryValue(m_hive, RegView::Native, m_subkey, m_name, m_value);
    else
        vccbs_test::deleteRegistryValue(m_hive, RegView::Native, m_subkey, m_name);
}

}  // namespace product_test
