// vccbs-pack plugin-path FOLDER [OUT.reg]: the encrypted "dllPath" value that
// tells the library where the plugin-configuration module lies.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "crypt/base64.h"
#include "crypt/cbc_cipher.h"
#include "crypt/settings.h"
#include "file_access.h"
#include "platform/module.h"
#include "product/registry_paths.h"
#include "user_registry.h"

namespace vccbs_pack {

namespace {

const char* const kEntryKey = vccbs::kPluginEntryKey;

// Base64 of AES-128-CBC (PKCS #7) of the folder's UTF-8 text, with the plugin
// path key and IV of this build.
bool encryptFolder(const std::string& utf8Folder, std::string& value) {
    // Holds raw bytes that may include NUL, so its length must come from size().
    std::string cipher;
    if (!vccbs::aesCbcEncrypt(vccbs::settingValue(vccbs::Setting::pluginPathKey),
                              vccbs::settingValue(vccbs::Setting::pluginPathIv), utf8Folder, cipher))
        return false;
    // base64Encode writes into storage that must already exist, so the string is first sized by
    // base64EncodedLength and then cut to the count the encoder returns.
    value.assign(vccbs::base64EncodedLength(cipher.size()), '\0');
    value.resize(
        vccbs::base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), &value[0]));
    return true;
}

// The registry editor's export format, which the Linux registry emulation reads.
std::string regFragment(const std::string& value) {
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + std::string(kEntryKey) +
           "]\r\n\"dllPath\"=\"" + value + "\"\r\n";
}

}  // namespace

int runPluginPath(const std::vector<std::string>& args) {
    std::string folder = consoleToUtf8(args[0]);
    if (folder.empty()) {
        std::fprintf(stderr, "vccbs-pack: the folder must not be empty\n");
        return kUsage;
    }
    // The library appends the module's file name directly.
    const char separator = vccbs::platform::pathSeparator();
    if (folder.back() != separator && folder.back() != '/') folder += separator;
    std::string value;
    if (!encryptFolder(folder, value)) {
        std::fprintf(stderr, "vccbs-pack: the folder could not be encrypted\n");
        return kFailed;
    }
    // Without OUT.reg: the user's registry, or where there is none the fragment
    // on standard output.
    const std::string out = args.size() == 2 ? args[1] : hasUserRegistry() ? std::string() : "-";
    if (!out.empty()) {
        const std::string text = regFragment(value);
        std::string reason;
        if (out == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);  // checked by the command layer
        } else if (!replaceFile(out, text, reason)) {
            std::fprintf(stderr, "vccbs-pack: cannot write %s: %s (the file is unchanged)\n", out.c_str(),
                         reason.c_str());
            return kFailed;
        }
        return kOk;
    }
    if (!setUserRegistryValue(kEntryKey, "dllPath", value)) {
        std::fprintf(stderr, "vccbs-pack: cannot set HKEY_CURRENT_USER\\%s\\dllPath\n", kEntryKey);
        return kFailed;
    }
    std::printf("HKEY_CURRENT_USER\\%s\\dllPath set\n", kEntryKey);
    return kOk;
}

}  // namespace vccbs_pack
