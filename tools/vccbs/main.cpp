// vccbs: a command-line host of the configuration library. It uses the library
// exactly as any host does, through <vccbs/vccbs.h> alone, and finds the reference
// store beside itself (addons/vccsdk/). Each command group declares its rows in a
// file of its own (value_commands.cpp, table_commands.cpp, batch_commands.cpp,
// transfer_commands.cpp); tools/common/command.h makes the parser and the help
// from them.
#include <vccbs/vccbs.h>

#include <utility>
#include <vector>

#include "command.h"
#include "host.h"

namespace {

const char* const kIntro =
    "usage: vccbs <command> [options] [arguments]\n"
    "\n"
    "Reads and writes configuration values through the configuration library.\n"
    "Values go to standard output, messages to standard error.\n";

const char* const kEpilogue =
    "\n"
    "Keys have the form GROUP/NAME; everything after the first \"/\" is stored\n"
    "transformed, GROUP in clear. A key without \"/\" is taken as NAME/NAME: \"abc\"\n"
    "and \"abc/abc\" name the same entry, and keys lists it as \"abc/abc\". A key\n"
    "whose only \"/\" is its last character is refused.\n"
    "\n"
    "--crypt N is a value's crypt mode in every command: 1 encrypted with this\n"
    "user's device-bound key, 0 (the default) XOR-obfuscated, which anyone with the\n"
    "library can read. A value is read back with the --crypt it was written with.\n"
    "\n"
    "Stores (the SDK module beside this program, addons/vccsdk/, chooses at start):\n"
    "  embedded (default)  a SQLite file of this user: VCCSDK_STORE, else\n"
    "                      $XDG_DATA_HOME/vccsdk/store.db (%LOCALAPPDATA%\\vccsdk\n"
    "                      on Windows)\n"
    "  etcd cluster        one store for many machines: set VCCSDK_ETCD_ENDPOINTS to\n"
    "                      https://host:port,... (or ENDPOINTS=... in a vccsdk.conf:\n"
    "                      the user's, the system's, or the one beside the module,\n"
    "                      the first that names endpoints); VCCSDK_ETCD_PREFIX,\n"
    "                      _CACERT, _CERT, _KEY, _USER, _PASSWORD as needed. A local\n"
    "                      mirror answers reads while the cluster is unreachable;\n"
    "                      writes then fail.\n"
    "\n"
    "Run \"vccbs <command> --help\" for the options of a command, \"vccbs --version\"\n"
    "for the version and the store in use.\n"
    "Exit status: 0 success; 1 no value or a false answer; 2 usage error or bad\n"
    "input; 3 the environment failed (no store module, the store or its database,\n"
    "a busy timeout, no device key, standard output that could not be written).\n";

}  // namespace

int main(int argc, char** argv) {
    // Set when a command or --version, which use the library, has run. Help and
    // usage errors never reach the library, and clearing a service that was not
    // made would make it (its switch decision, the base configuration module).
    bool usedLibrary = false;
    vccbs_cli::Tool tool;
    tool.name = "vccbs";
    tool.intro = kIntro;
    tool.epilogue = kEpilogue;
    tool.version = [&usedLibrary] {
        usedLibrary = true;
        return vccbs_host::versionText();
    };
    tool.usageExit = vccbs_host::kUsage;
    tool.outputExit = vccbs_host::kEnvironment;
    tool.errorExit = vccbs_host::kEnvironment;
    std::vector<vccbs_cli::Command> commands = vccbs_cli::join(
        {vccbs_host::valueCommands(), vccbs_host::tableCommands(), vccbs_host::batchCommands(),
         vccbs_host::transferCommands()});
    for (vccbs_cli::Command& command : commands) {
        command.handler = [&usedLibrary, run = std::move(command.handler)](const vccbs_cli::Invocation& inv) {
            usedLibrary = true;
            return run(inv);
        };
    }
    const int code = vccbs_cli::run(tool, commands, argc, argv);
    // Queued work lands before the process ends, on every platform.
    if (usedLibrary) vccbs::clearBasicService();
    return code;
}
