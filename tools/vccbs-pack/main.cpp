// vccbs-pack: the tool of the people who prepare installations. It writes and
// lists the encrypted entries of the product files (cfgs/oem.ini and
// cfgs/product.dat) with the library's own cipher and the build's product-file
// key, and writes the plugin path and signed digest lists. Each command group
// declares its rows in a file of its own (product_file_commands.cpp,
// plugin_commands.cpp); tools/common/command.h makes the parser and the help
// from them. This file only lists the groups.
#include "commands.h"

namespace {

const char* const kIntro =
    "usage: vccbs-pack <command> [arguments]\n"
    "\n"
    "Writes and lists the encrypted entries of an installation's product files,\n"
    "cfgs/oem.ini (the OEM's settings) and cfgs/product.dat (the product's own).\n"
    "Names and values are encrypted with AES-256 under the product-file key of\n"
    "this build (the VCCBS_PRODUCT_FILE_KEY setting): files for another build are\n"
    "readable only when both use the same key.\n";

const char* const kEpilogue =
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
    "Exit status: 0 success; 1 failure; 2 usage error or bad input; 3 standard\n"
    "output could not be written.\n";

}  // namespace

int main(int argc, char** argv) {
    vccbs_cli::Tool tool;
    tool.name = "vccbs-pack";
    tool.intro = kIntro;
    tool.epilogue = kEpilogue;
    tool.version = [] { return std::string("vccbs-pack " VCCBS_PACK_VERSION "\n"); };
    tool.usageExit = vccbs_pack::kUsage;
    tool.outputExit = vccbs_pack::kEnvironment;
    tool.errorExit = vccbs_pack::kFailed;
    return vccbs_cli::run(
        tool, vccbs_cli::join({vccbs_pack::productFileCommands(), vccbs_pack::pluginCommands()}), argc, argv);
}
