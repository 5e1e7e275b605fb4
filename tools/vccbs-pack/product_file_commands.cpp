// The rows of the product-file commands: set and list.
#include "commands.h"

namespace vccbs_pack {

std::vector<vccbs_cli::Command> productFileCommands() {
    vccbs_cli::Command set;
    set.name = "set";
    set.synopsis = "FILE SECTION NAME VALUE";
    set.summary = "write one entry (replacing one of that name)";
    set.help =
        "Encrypts NAME and VALUE and writes them as an entry of SECTION in FILE (made,\n"
        "with its folders, when missing). An entry of the same name in the section's\n"
        "first occurrence gets the new value; otherwise the entry is added at the end\n"
        "of that section, or in a new section at the end of the file. Every other byte\n"
        "stays as it was, the file keeps its encoding (UTF-8, UTF-16LE or UTF-16BE with\n"
        "a byte-order mark, otherwise the active code page) and its line ends, and a\n"
        "signature trailer at the end stays the last line. The new text goes to a\n"
        "temporary file beside FILE, which is flushed to the disk and renamed over it:\n"
        "a write that fails leaves FILE as it was.\n"
        "\n"
        "Refused (exit 2): a SECTION with a line break or \"]\", and a VALUE longer\n"
        "than the library reads (its stored form may have 2,047 characters: at most\n"
        "1,519 bytes). Refused (exit 1): a FILE that is not a readable regular file,\n"
        "and one whose last 513 bytes have the trailer's form without standing on a\n"
        "line of their own. Written with a warning: a trailer that a line end follows\n"
        "(the library then ignores the file as an oem.ini when its checks are on), and\n"
        "in oem.ini a NAME whose lower-cased form another entry of the section has\n"
        "(the library looks the lower-cased name up first).\n";
    set.minArgs = set.maxArgs = 4;
    set.handler = [](const vccbs_cli::Invocation& call) { return runSet(call.args()); };

    vccbs_cli::Command list;
    list.name = "list";
    list.synopsis = "FILE";
    list.summary = "print the entries decrypted";
    list.help =
        "Prints FILE's entries decrypted: \"[SECTION]\" lines and NAME=VALUE lines in\n"
        "file order (values as stored, quotes included), and a last line when the file\n"
        "ends in a signature trailer. Exits 1 when FILE is missing or not a readable\n"
        "regular file, or when an entry name does not decrypt; a value that does not\n"
        "decrypt is listed as empty, with a warning.\n";
    list.minArgs = list.maxArgs = 1;
    list.handler = [](const vccbs_cli::Invocation& call) { return runList(call.args()); };
    return {set, list};
}

}  // namespace vccbs_pack
