// vccbs-pack plugin-path FOLDER [OUT.reg]: the encrypted "dllPath" value that
// tells the library where the plugin-configuration module lies.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "file_access.h"
#include "crypt/base64.h"
#include "crypt/cbc_cipher.h"
#include "crypt/settings.h"
#include "platform/module.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vccbs_pack {

namespace {

const char kEntryKey[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry";

// Base64 of AES-128-CBC (PKCS #7) of the folder's UTF-8 text, with the plugin
// path key and IV of this build.
bool encryptFolder(const std::string& utf8Folder, std::string& value) {
    std::string cipher;
    if (!vccbs::aesCbcEncrypt(vccbs::settingValue(vccbs::Setting::pluginPathKey),
                              vccbs::settingValue(vccbs::Setting::pluginPathIv), utf8Folder, cipher))
        return false;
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

#if defined(_WIN32)
bool setUserValue(const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kEntryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExA(key, "dllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}
#endif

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
    if (args.size() == 2) {
        const std::string text = regFragment(value);
        std::string reason;
        if (args[1] == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);  // checked by the command layer
        } else if (!replaceFile(args[1], text, reason)) {
            std::fprintf(stderr, "vccbs-pack: cannot write %s: %s (the file is unchanged)\n", args[1].c_str(),
                         reason.c_str());
            return kFailed;
        }
        return kOk;
    }
#if defined(_WIN32)
    if (!setUserValue(value)) {
        std::fprintf(stderr, "vccbs-pack: cannot set HKEY_CURRENT_USER\\%s\\dllPath\n", kEntryKey);
        return kFailed;
    }
    std::printf("HKEY_CURRENT_USER\\%s\\dllPath set\n", kEntryKey);
#else
    const std::string text = regFragment(value);
    std::fwrite(text.data(), 1, text.size(), stdout);
#endif
    return kOk;
}

}  // namespace vccbs_pack
