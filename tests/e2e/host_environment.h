// The environment the host's end-to-end tests run the real host with: a fresh
// store, registry, key folder and data and settings folders under one folder.
#pragma once

#include <map>
#include <string>

#include "support/scenario.h"

namespace e2e_test {

// Fills env with the variables that point the host into dir (the store is
// dir/store.db, also put into db); false when the registry folder cannot be made.
inline bool prepareHostEnvironment(const vccbs_test::TempDir& dir, std::string& db,
                                   std::map<std::string, std::string>& env) {
    db = dir.file("store.db");
    env["VCCSDK_STORE"] = db;
    env["VCCBS_REGISTRY"] = dir.file("registry");
    env["VCCBS_KEYSTORE"] = dir.file("keys");
    env["XDG_DATA_HOME"] = dir.file("data");
    env["XDG_CONFIG_HOME"] = dir.file("config");
    return vccbs_test::writeFile(dir.file("registry/.keep"), "");
}

}  // namespace e2e_test
