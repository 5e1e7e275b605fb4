// The rows of the plugin commands: plugin-path and sign-digests.
#include <string>

#include "commands.h"
#include "product/registry_paths.h"

namespace vccbs_pack {

std::vector<vccbs_cli::Command> pluginCommands() {
    vccbs_cli::Command path;
    path.name = "plugin-path";
    path.synopsis = "FOLDER [OUT.reg]";
    path.summary = "the encrypted location of the plugin-configuration module";
    path.help =
        "Encrypts FOLDER, the folder of the plugin-configuration module\n"
        "(vpluginconfigcenter64), into the form of the registry value \"dllPath\" of\n"
        "HKEY_CURRENT_USER\\" + std::string(vccbs::kPluginEntryKey) + ":\n" +
        "Base64 of AES-128-CBC with the plugin-path key and IV of this build\n"
        "(VCCBS_PLUGIN_PATH_KEY, VCCBS_PLUGIN_PATH_IV). A separator is added at the end\n"
        "when FOLDER has none. With OUT.reg (\"-\" for standard output) writes a .reg\n"
        "fragment that sets it; without, sets the value for the current user on Windows\n"
        "and prints the fragment elsewhere (the Linux build reads the registry from .reg\n"
        "files named by VCCBS_REGISTRY). The module is still loaded only from a trusted\n"
        "place and only with a trusted signature or a signed md5.ini.\n";
    path.minArgs = 1;
    path.maxArgs = 2;
    path.handler = [](const vccbs_cli::Invocation& call) { return runPluginPath(call.args()); };

    vccbs_cli::Command sign;
    sign.name = "sign-digests";
    sign.synopsis = "FOLDER KEY";
    sign.summary = "write FOLDER/md5.ini, the signed digests of its files";
    sign.help =
        "Writes FOLDER/md5.ini: section [General] lists the lower-case hexadecimal MD5 of\n"
        "every file in FOLDER under its file name, followed by the trailer, the\n"
        "hexadecimal RSA PKCS #1 v1.5 SHA-1 signature of the body's MD5 digits made with\n"
        "the private key in KEY (PEM or DER). The trailer has twice the key's modulus\n"
        "length in digits: 128 for a 512-bit key, 512 for 2048 bits; the library must be\n"
        "built with the public half (VCCBS_DIGEST_LIST_KEY). Use a key of at least 2048\n"
        "bits: a 512-bit list is an integrity check, not protection (a shorter key is\n"
        "warned of). A file whose name holds a line break, '=', '[' or ']', begins or\n"
        "ends with a blank, or equals another's but for letter case is refused and\n"
        "nothing is written. An existing md5.ini is replaced whole: the new list is\n"
        "written beside it, flushed and renamed into place.\n";
    sign.minArgs = sign.maxArgs = 2;
    sign.handler = [](const vccbs_cli::Invocation& call) { return runSignDigests(call.args()); };
    return {path, sign};
}

}  // namespace vccbs_pack
