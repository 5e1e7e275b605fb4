// What the plugin tests share: the registry keys of the plugin platform, the
// fixture module with its script appended, and a module folder laid out with a
// digest list signed by the tests' key.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypt/base64.h"
#include "crypt/cbc_cipher.h"
#include "crypt/md5.h"
#include "crypt/rsa_sign.h"
#include "crypt/settings.h"
#include "platform/module.h"
#include "support/scenario.h"
#include "support/text_util.h"

// Skips a test whose digest lists are signed with the tests' key in a build
// that does not verify with that key.
#if defined(VCCBS_TEST_SIGNING_KEYS)
#define VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS() static_cast<void>(0)
#else
#define VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS() \
    GTEST_SKIP() << "needs a build configured with -DVCCBS_TEST_SIGNING_KEYS=ON"
#endif

namespace vccbs_test::plugin {

using vccbs::platform::wstring;
using vccbs_test::narrow;
using vccbs_test::widen;

inline const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";
inline const char kPluginMgr[] = "Software\\quarnel\\Rerezu\\6.0\\common\\PluginMgr";
inline const char kEntry[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry";
inline const char kPrefix[] = "KPluginConfigProxy::";

inline std::string moduleName() {
    return std::string("vpluginconfigcenter64") + vccbs::platform::moduleSuffix();
}

inline std::string md5Text(const std::string& text) {
    const wstring digest =
        vccbs::md5HexString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return std::string(digest.begin(), digest.end());
}

inline std::string fixtureModule(const std::string& variant) {
    return vccbs_test::readFile(
        vccbs_test::joinPath(VCCBS_PLUGINCONFIG_FIXTURE_DIR, variant + "/" + moduleName()));
}

// The registry's "dllPath" form of a folder: Base64 of AES-128-CBC of its UTF-8 text.
inline std::string encryptedFolder(const std::string& folder) {
    std::string cipher;
    vccbs::aesCbcEncrypt(vccbs::settingValue(vccbs::Setting::pluginPathKey),
                         vccbs::settingValue(vccbs::Setting::pluginPathIv), folder, cipher);
    std::string text(vccbs::base64EncodedLength(cipher.size()), '\0');
    text.resize(
        vccbs::base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), &text[0]));
    return text;
}

// A module folder: the fixture (variant) with its script and a digest list
// signed with the tests' key, listing the module's own digest (or a wrong one;
// or a list whose body is changed after signing).
struct ModuleFolder {
    std::string variant = "full";
    std::string script;
    bool signedList = true;
    bool wrongDigest = false;
    bool changedAfterSigning = false;
    std::string bytes;  // when not empty: these bytes in the module's place, listed as it would be
};

// body followed by its signature made with the tests' 2048-bit key.
inline std::string signedList(const std::string& body) {
    const std::string key =
        vccbs_test::readFile(vccbs_test::joinPath(VCCBS_PLUGIN_TEST_DATA, "keys/digest-test-2048.pk8.der"));
    return body + vccbs::rsaSha1SignHex(key, md5Text(body));
}

// The fixture module with its script appended (see pluginconfig_fixture.cpp):
// what it answers is part of the bytes that are checked.
inline std::string scriptedModule(const std::string& variant, const std::string& script) {
    const std::string bytes = fixtureModule(variant);
    return bytes.empty() ? bytes : bytes + "\n#vccbs-fixture-script\n" + script;
}

inline bool writeModuleFolder(const std::string& folder, const ModuleFolder& m) {
    const std::string bytes = m.bytes.empty() ? scriptedModule(m.variant, m.script) : m.bytes;
    if (bytes.empty()) return false;
    if (!vccbs_test::writeFile(vccbs_test::joinPath(folder, moduleName()), bytes)) return false;
    if (!m.signedList) return true;
    const std::string body =
        "[General]\r\n" + moduleName() + "=" + md5Text(m.wrongDigest ? bytes + "x" : bytes) + "\r\n";
    std::string list = signedList(body);
    if (m.changedAfterSigning) list.insert(body.size(), "; changed\r\n");  // the entry itself still holds
    return vccbs_test::writeFile(vccbs_test::joinPath(folder, "md5.ini"), list);
}

inline void layOut(const std::string& folder, const ModuleFolder& m) {
    ASSERT_TRUE(writeModuleFolder(folder, m)) << folder;
}

// A signed module folder whose module places every plugin at path.
inline ModuleFolder answering(const std::string& path) {
    ModuleFolder m;
    m.script = "path * * " + path + "\n";
    return m;
}

}  // namespace vccbs_test::plugin
