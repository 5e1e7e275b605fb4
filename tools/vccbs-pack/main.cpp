// vccbs-pack: the tool of the people who prepare installations. It writes and
// lists the encrypted entries of the product files (cfgs/oem.ini and
// cfgs/product.dat) with the library's own cipher and the build's product-file
// key. This file only wires the commands together.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using vccbs_pack::PackCommand;

const char* const kGeneralHelp =
    "usage: vccbs-pack <command> [arguments]\n"
    "\n"
    "Writes and lists the encrypted entries of an installation's product files,\n"
    "cfgs/oem.ini (the OEM's settings) and cfgs/product.dat (the product's own).\n"
    "Names and values are encrypted with AES-256 under the product-file key of\n"
    "this build (the VCCBS_PRODUCT_FILE_KEY setting): files for another build are\n"
    "readable only when both use the same key.\n"
    "\n"
    "commands:\n"
    "  set FILE SECTION NAME VALUE   write one entry (replacing one of that name)\n"
    "  list FILE                     print the entries decrypted\n"
    "  plugin-path FOLDER [OUT.reg]  the encrypted location of the plugin-configuration module\n"
    "  sign-digests FOLDER KEY       write FOLDER/md5.ini, the signed digests of its files\n"
    "\n"
    "Functional switches live in section \"Support\": the switch NAME is read from\n"
    "oem.ini under NAME lower-cased, then under NAME as written, then from\n"
    "product.dat under NAME as written. Double quotes around an oem.ini value are\n"
    "removed when it is read; product.dat values are read as they are.\n"
    "\n"
    "Signature trailer of oem.ini: a last line of \";\" and 512 upper-case\n"
    "hexadecimal digits, with nothing after it. The library's trailer check tests\n"
    "the trailer's form only, not a signature. When the checks are on (the base\n"
    "configuration's TovraCheckOemSignature), an oem.ini without a trailer is\n"
    "ignored. This tool keeps an existing trailer byte for byte as the file's last\n"
    "line and never makes one up.\n"
    "\n"
    "Run \"vccbs-pack <command> --help\" for a command's help.\n"
    "Exit status: 0 success, 1 failure, 2 usage error or bad input.\n";

const PackCommand kCommands[] = {
    {"set", "set FILE SECTION NAME VALUE",
     "Encrypts NAME and VALUE and writes them as an entry of SECTION in FILE (made,\n"
     "with its folders, when missing). An entry of the same name in the section's\n"
     "first occurrence gets the new value; otherwise the entry is added at the end\n"
     "of that section, or in a new section at the end of the file. Every other byte\n"
     "stays as it was, the file keeps its encoding (UTF-8 or UTF-16LE with a\n"
     "byte-order mark, otherwise the active code page) and a signature trailer at\n"
     "the end stays the last line. The new text goes to a temporary file beside\n"
     "FILE, which is flushed to the disk and renamed over it: a write that fails\n"
     "leaves FILE as it was.\n"
     "\n"
     "Refused (exit 2): a SECTION with a line break or \"]\", and a VALUE longer\n"
     "than the library reads (its stored form may have 2,047 characters: at most\n"
     "1,519 bytes). Refused (exit 1): a FILE that is not a readable regular file,\n"
     "and one whose last 513 bytes have the trailer's form without standing on a\n"
     "line of their own. Written with a warning: a trailer that a line end follows\n"
     "(the library then ignores the file as an oem.ini when its checks are on), and\n"
     "in oem.ini a NAME whose lower-cased form another entry of the section has\n"
     "(the library looks the lower-cased name up first).\n",
     4, 4, &vccbs_pack::runSet},
    {"list", "list FILE",
     "Prints FILE's entries decrypted: \"[SECTION]\" lines and NAME=VALUE lines in\n"
     "file order (values as stored, quotes included), and a last line when the file\n"
     "ends in a signature trailer. Exits 1 when FILE is missing or not a readable\n"
     "regular file, or when an entry name does not decrypt; a value that does not\n"
     "decrypt is listed as empty, with a warning.\n",
     1, 1, &vccbs_pack::runList},
    {"plugin-path", "plugin-path FOLDER [OUT.reg]",
     "Encrypts FOLDER, the folder of the plugin-configuration module\n"
     "(vpluginconfigcenter64), into the form of the registry value \"dllPath\" of\n"
     "HKEY_CURRENT_USER\\Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry:\n"
     "Base64 of AES-128-CBC with the plugin-path key and IV of this build\n"
     "(VCCBS_PLUGIN_PATH_KEY, VCCBS_PLUGIN_PATH_IV). A separator is added at the end\n"
     "when FOLDER has none. With OUT.reg (\"-\" for standard output) writes a .reg\n"
     "fragment that sets it; without, sets the value for the current user on Windows\n"
     "and prints the fragment elsewhere (the Linux build reads the registry from .reg\n"
     "files named by VCCBS_REGISTRY). The module is still loaded only from a trusted\n"
     "place and only with a trusted signature or a signed md5.ini.\n",
     1, 2, &vccbs_pack::runPluginPath},
    {"sign-digests", "sign-digests FOLDER KEY",
     "Writes FOLDER/md5.ini: section [General] lists the lower-case hexadecimal MD5 of\n"
     "every file in FOLDER under its file name, followed by the trailer, the\n"
     "hexadecimal RSA PKCS #1 v1.5 SHA-1 signature of the body's MD5 digits made with\n"
     "the private key in KEY (PEM or DER). The trailer has twice the key's modulus\n"
     "length in digits: 128 for a 512-bit key, 512 for 2048 bits; the library must be\n"
     "built with the public half (VCCBS_DIGEST_LIST_KEY). Use a key of at least 2048\n"
     "bits: a 512-bit list is an integrity check, not protection. An existing md5.ini\n"
     "is replaced.\n",
     2, 2, &vccbs_pack::runSignDigests},
};

const PackCommand* findCommand(const char* name) {
    for (const PackCommand& command : kCommands)
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

int usage(const char* message) {
    std::fprintf(stderr, "vccbs-pack: %s\n%s", message, kGeneralHelp);
    return vccbs_pack::kUsage;
}

void printCommandHelp(const PackCommand& command) {
    std::printf("usage: vccbs-pack %s\n\n%s", command.synopsis, command.help);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("a command is needed");
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
        std::printf("%s", kGeneralHelp);
        return vccbs_pack::kOk;
    }
    if (std::strcmp(name, "help") == 0) {
        const PackCommand* command = argc > 2 ? findCommand(argv[2]) : nullptr;
        if (argc > 2 && !command) return usage("unknown command");
        if (command)
            printCommandHelp(*command);
        else
            std::printf("%s", kGeneralHelp);
        return vccbs_pack::kOk;
    }
    const PackCommand* command = findCommand(name);
    if (!command) return usage("unknown command");
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const std::string& arg : args)
        if (arg == "--help") {
            printCommandHelp(*command);
            return vccbs_pack::kOk;
        }
    if (args.size() < command->minArgs || args.size() > command->maxArgs) {
        std::fprintf(stderr, "vccbs-pack: wrong number of arguments\nusage: vccbs-pack %s\n",
                     command->synopsis);
        return vccbs_pack::kUsage;
    }
    return command->run(args);
}
