// vccbs: a command-line host of the configuration library. It uses the library
// exactly as any host does, through <vccbs/vccbs.h> alone, and finds the reference
// store beside itself (addons/vccsdk/).
//
// Output is made for scripts: a value alone on its line, keys one per line, batch
// reads as key=value lines; messages go to standard error. Exit status: 0 success,
// 1 when the answer is false or missing, 2 for a usage error. When the answer is
// false the host says why where it can tell (tools/vccbs/diagnosis.h).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <vccbs/vccbs.h>

#include "diagnosis.h"

namespace {

enum ExitCode { kOk = 0, kFalse = 1, kUsage = 2 };

// How long a queued operation may take before the host gives up waiting.
constexpr std::chrono::seconds kQueueTimeout(120);

const char* const kGeneralHelp =
    "usage: vccbs <command> [options] [arguments]\n"
    "\n"
    "Reads and writes configuration values through the configuration library.\n"
    "\n"
    "commands:\n"
    "  get KEY               print a value (cached read; --flush reads the store)\n"
    "  set KEY VALUE         write a value (VALUE \"-\": read from standard input)\n"
    "  remove KEY            remove a value\n"
    "  queue-set KEY VALUE   queue a write and wait for its completion (\"-\" as for set)\n"
    "  queue-remove KEY      queue a removal and wait for its completion\n"
    "  keys                  list the keys of a table, one per line, sorted\n"
    "  drop                  remove every entry of a table (queued; waits)\n"
    "  batch-set [FILE]      write key=value lines from FILE or standard input\n"
    "  batch-remove [FILE]   remove the keys listed in FILE or standard input\n"
    "  batch-get [FILE]      print key=value for the keys listed in FILE or stdin\n"
    "  switch NAME           print a functional switch (--bool: as true/false)\n"
    "\n"
    "Keys have the form GROUP/NAME; everything after the first \"/\" is stored\n"
    "transformed, GROUP in clear. A key without \"/\" is taken as NAME/NAME: \"abc\"\n"
    "and \"abc/abc\" name the same entry, and keys lists it as \"abc/abc\". A key\n"
    "whose only \"/\" is its last character is refused.\n"
    "\n"
    "Stores (the SDK module beside this program, addons/vccsdk/, chooses at start):\n"
    "  embedded (default)  a SQLite file of this user: VCCSDK_STORE, else\n"
    "                      $XDG_DATA_HOME/vccsdk/store.db (%LOCALAPPDATA%\\vccsdk on Windows)\n"
    "  etcd cluster        one store for many machines: set VCCSDK_ETCD_ENDPOINTS to\n"
    "                      https://host:port,... (or ENDPOINTS=... in vccsdk.conf beside\n"
    "                      the module); VCCSDK_ETCD_PREFIX, _CACERT, _CERT, _KEY, _USER,\n"
    "                      _PASSWORD as needed. A local mirror answers reads while the\n"
    "                      cluster is unreachable; writes then fail.\n"
    "\n"
    "Run \"vccbs <command> --help\" for the options of a command.\n"
    "Exit status: 0 success, 1 the answer is false or missing, 2 usage error.\n";

const char* const kTableOptionsHelp =
    "  --type N       table type: 0 main table (default), 1 \"knc_\" + NAME, 2 factory table\n"
    "  --table NAME   table name (type 0 or 2: the table itself; type 1: the part after knc_)\n";

struct Command {
    const char* name;
    const char* synopsis;
    const char* help;  // what the command does, and its options
    int minArgs;
    int maxArgs;
    bool batch;   // crypt mode 1 by default, like the library's batch options
    bool writes;  // changes the store (a failure after a long wait was a lock)
};

const Command kCommands[] = {
    {"get", "get [options] KEY",
     "Prints the value of KEY. Without --flush the library's cache may answer.\n"
     "When there is no value to print (none is stored, or a crypt-mode-1 value that\n"
     "this user's device key cannot decrypt), it prints nothing, says so on standard\n"
     "error and exits 1, unless --default gives the text to print instead.\n"
     "  --flush        read through the store, refreshing the cache\n"
     "  --default TEXT printed (exit 0) when KEY has no value\n"
     "  --crypt N      value crypt mode: 1 device-bound key, other values XOR (default 0)\n",
     1, 1, false, false},
    {"set", "set [options] KEY VALUE",
     "Writes VALUE under KEY. With VALUE \"-\" the value is standard input, all of\n"
     "it but one line end at its very end, so that a secret need not appear in the\n"
     "process list (a value \"-\" itself: printf -- - | vccbs set KEY -).\n"
     "  --crypt N      value crypt mode: 1 encrypted with this user's device-bound\n"
     "                 key; 0 (default) or any other: XOR-obfuscated, which anyone\n"
     "                 with the library can read\n",
     2, 2, false, true},
    {"remove", "remove [options] KEY", "Removes KEY.\n", 1, 1, false, true},
    {"queue-set", "queue-set [options] KEY VALUE",
     "Queues a durable write of VALUE under KEY on the library's worker and waits\n"
     "for its completion callback; exits 1 when the callback reports failure.\n"
     "VALUE \"-\" reads the value from standard input, as set does.\n"
     "  --crypt N      value crypt mode, as for set (default 0)\n",
     2, 2, false, true},
    {"queue-remove", "queue-remove [options] KEY",
     "Queues a durable removal of KEY and waits for its completion callback.\n", 1, 1, false, true},
    {"keys", "keys [options]", "Prints the keys of the table, one per line, in byte order.\n", 0, 0, false,
     false},
    {"drop", "drop [options]",
     "Queues the removal of every entry of the table and waits for its completion.\n", 0, 0, true, true},
    {"batch-set", "batch-set [options] [FILE]",
     "Writes the entries of FILE (or standard input, also for \"-\") in one batch:\n"
     "one KEY=VALUE per line, split at the first \"=\". Empty lines and lines that\n"
     "start with \"#\" are skipped; a trailing carriage return is dropped. A line\n"
     "with a NUL byte is refused, and then nothing of the batch is stored.\n"
     "  --crypt N      1 (default): keys and values are stored as set --crypt 0\n"
     "                 stores them: XOR-obfuscated (not encrypted: anyone with the\n"
     "                 library can read them; the device-bound key is not used),\n"
     "                 readable by get, keys and batch-get;\n"
     "                 0: stored byte for byte as given, in the clear (for entries\n"
     "                 that are already in the store's form)\n",
     0, 1, true, true},
    {"batch-remove", "batch-remove [options] [FILE]",
     "Removes the keys of FILE (or standard input), one KEY per line, in one batch.\n"
     "  --crypt N      1 (default): the keys as get and set name them; 0: as stored\n",
     0, 1, true, true},
    {"batch-get", "batch-get [options] [FILE]",
     "Reads the keys of FILE (or standard input), one KEY per line, and prints\n"
     "KEY=VALUE for each key that has a value; exits 1 when one has none.\n"
     "  --crypt N      1 (default): stop at the first key that cannot be encoded;\n"
     "                 0: skip such keys\n",
     0, 1, true, false},
    {"switch", "switch [options] NAME",
     "Prints the functional switch NAME (the factory table first, then the\n"
     "product settings); exits 1 when it is empty.\n"
     "  --bool         print true or false; exit 0 for true, 1 for false\n",
     1, 1, false, false},
};

struct Options {
    const Command* command = nullptr;
    std::vector<std::string> args;
    std::int32_t tableType = 0;
    std::string tableName;
    std::uint32_t cryptMode = 0;
    bool cryptGiven = false;
    bool hasDefault = false;
    std::string defaultValue;
    bool flush = false;
    bool asBool = false;
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

void printCommandHelp(const Command& c) {
    std::cout << "usage: vccbs " << c.synopsis << "\n\n" << c.help;
    if (std::strcmp(c.name, "switch") != 0) std::cout << kTableOptionsHelp;
    std::cout << "  --help         this text\n";
}

bool parseNumber(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

Options parseArguments(int argc, char** argv) {
    Options o;
    int i = 1;
    if (i >= argc) throw UsageError("no command given");
    const std::string first = argv[i++];
    if (first == "--help" || first == "-h" || first == "help") {
        o.help = true;
        if (i < argc) o.command = findCommand(argv[i]);
        return o;
    }
    o.command = findCommand(first);
    if (!o.command) throw UsageError("unknown command \"" + first + "\"");

    bool optionsEnded = false;
    auto valueOf = [&](const std::string& option) -> std::string {
        if (i >= argc) throw UsageError(option + " needs a value");
        return argv[i++];
    };
    while (i < argc) {
        const std::string a = argv[i++];
        if (optionsEnded || a.size() < 2 || a[0] != '-' || a == "-") {
            o.args.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--type") {
            long long v = 0;
            if (!parseNumber(valueOf(a), -2147483648LL, 2147483647LL, v))
                throw UsageError("--type needs a number (0 main table, 1 knc_ table, 2 factory table)");
            o.tableType = static_cast<std::int32_t>(v);
        } else if (a == "--table") {
            o.tableName = valueOf(a);
        } else if (a == "--crypt") {
            long long v = 0;
            if (!parseNumber(valueOf(a), 0, 4294967295LL, v))
                throw UsageError("--crypt needs a number (0 or 1)");
            o.cryptMode = static_cast<std::uint32_t>(v);
            o.cryptGiven = true;
        } else if (a == "--default" && std::strcmp(o.command->name, "get") == 0) {
            o.defaultValue = valueOf(a);
            o.hasDefault = true;
        } else if (a == "--flush" && std::strcmp(o.command->name, "get") == 0) {
            o.flush = true;
        } else if (a == "--bool" && std::strcmp(o.command->name, "switch") == 0) {
            o.asBool = true;
        } else {
            throw UsageError("unknown option \"" + a + "\" for " + o.command->name);
        }
    }
    if (o.help) return o;
    if (!o.cryptGiven && o.command->batch) o.cryptMode = vccbs::CryptDevice;
    const int n = static_cast<int>(o.args.size());
    if (n < o.command->minArgs || n > o.command->maxArgs)
        throw UsageError(std::string("wrong number of arguments; usage: vccbs ") + o.command->synopsis);
    return o;
}

// Keys are GROUP/NAME: the library transforms everything after the first "/",
// and a key without "/" is taken whole as both parts (NAME/NAME). Only a key with
// nothing after its first "/" has nothing to transform.
void checkKey(const std::string& key, const std::string& where) {
    if (key.empty()) throw UsageError(where + "empty key; keys have the form GROUP/NAME");
    const std::size_t slash = key.find('/');
    if (slash + 1 == key.size())
        throw UsageError(where + "key \"" + key +
                         "\" has nothing after its first \"/\"; keys have the form GROUP/NAME");
}

// The name under which the library reports a key: a key without "/" comes back
// as NAME/NAME.
vccbs::string reportedKey(const vccbs::string& key) {
    if (key.find('/') != vccbs::string::npos) return key;
    vccbs::string both = key;
    both.append("/");
    both.append(key);
    return both;
}

std::string lineLabel(const Options& o, int number) {
    const std::string source = o.args.empty() || o.args[0] == "-" ? "<stdin>" : o.args[0];
    return source + ":" + std::to_string(number) + ": ";
}

// The lines of a batch file: (line number, text), without skipped lines.
std::vector<std::pair<int, std::string>> readBatchLines(const Options& o) {
    std::ifstream file;
    std::istream* in = &std::cin;
    std::string source = "standard input";
    if (!o.args.empty() && o.args[0] != "-") {
        source = o.args[0];
        file.open(source, std::ios::binary);
        if (!file) throw UsageError("cannot read \"" + source + "\"");
        in = &file;
    }
    std::vector<std::pair<int, std::string>> lines;
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The library's keys and values end at a NUL byte: such a line would be
        // stored cut short.
        if (line.find('\0') != std::string::npos)
            throw UsageError(lineLabel(o, number) + "the line holds a NUL byte; nothing was stored");
        lines.emplace_back(number, line);
    }
    return lines;
}

// The VALUE argument, or standard input for "-" (without one line end at its end).
std::string valueArgument(const Options& o) {
    if (o.args[1] != "-") return o.args[1];
    std::ostringstream text;
    text << std::cin.rdbuf();
    std::string value = text.str();
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
        if (!value.empty() && value.back() == '\r') value.pop_back();
    }
    if (value.find('\0') != std::string::npos)
        throw UsageError("the value on standard input holds a NUL byte; nothing was stored");
    return value;
}

// --- waiting for completion callbacks ----------------------------------------

struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    bool ok = false;
};

Completion g_completion;

void onComplete(bool ok, const vccbs::string&, const vccbs::string&, const vccbs::UserData&) {
    std::lock_guard<std::mutex> lock(g_completion.mutex);
    g_completion.ok = ok;
    g_completion.called = true;
    g_completion.done.notify_all();
}

int waitForCompletion(bool queued) {
    if (!queued) {
        std::cerr << "vccbs: the operation could not be queued\n";
        return kFalse;
    }
    std::unique_lock<std::mutex> lock(g_completion.mutex);
    if (!g_completion.done.wait_for(lock, kQueueTimeout, [] { return g_completion.called; })) {
        std::cerr << "vccbs: no completion within " << kQueueTimeout.count() << " s\n";
        return kFalse;
    }
    return g_completion.ok ? kOk : kFalse;
}

// --- commands -------------------------------------------------------------------

// BSReadOptions and BSWriteOptions have the same fields.
template <class SingleKeyOptions>
SingleKeyOptions singleKeyOptions(const Options& o) {
    SingleKeyOptions r;
    r.tableType = o.tableType;
    r.cryptMode = o.cryptMode;
    r.tableName = vccbs::string(o.tableName);
    return r;
}

vccbs::BSReadOptions readOptions(const Options& o) { return singleKeyOptions<vccbs::BSReadOptions>(o); }
vccbs::BSWriteOptions writeOptions(const Options& o) { return singleKeyOptions<vccbs::BSWriteOptions>(o); }

vccbs::BSBatchOptions batchOptions(const Options& o) {
    vccbs::BSBatchOptions b;
    b.tableType = o.tableType;
    b.cryptMode = o.cryptMode;
    b.tableName = vccbs::string(o.tableName);
    b.callback = &onComplete;
    return b;
}

// The table name the library gives single-key operations for a type and name;
// batch reads take the table name as it is, so the host names it the same way.
std::string tableNameFor(const Options& o) {
    switch (o.tableType) {
        case 0:
            return o.tableName.empty() ? "maintable" : o.tableName;
        case 1:
            return o.tableName.empty() ? std::string() : "knc_" + o.tableName;
        case 2: {
            if (!o.tableName.empty()) return o.tableName;
            vccbs::BSReadOptions version;
            version.tableName = "versioninfo";
            return "factory_" + vccbs::value("virizuvevor/common/factory/versionNumber", "", version).str();
        }
        default:
            return o.tableName;
    }
}

void printLine(const vccbs::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

int runGet(const Options& o) {
    checkKey(o.args[0], "");
    // Values from the store never hold a NUL byte, so this default is never a value.
    const vccbs::string missing("\0vccbs:missing\0", 15);
    const vccbs::string key(o.args[0]);
    const vccbs::string v =
        o.flush ? vccbs::flushRead(key, missing, readOptions(o)) : vccbs::value(key, missing, readOptions(o));
    if (v == missing) {
        // A store that failed answers every read with the default: the reason
        // that follows (explainFailure) is the store's, not a missing value.
        if (!o.hasDefault && vccbs_host::storeFailed()) return kFalse;
        if (!o.hasDefault) {
            // The library answers the default both for no value and for a value
            // that does not decrypt (crypt mode 1 with another key than the writer's).
            std::cerr << "vccbs: " << o.args[0]
                      << (o.cryptMode == vccbs::CryptDevice
                              ? ": no value, or one this user's key cannot decrypt\n"
                              : ": no value\n");
            return kFalse;
        }
        printLine(vccbs::string(o.defaultValue));
        return kOk;
    }
    printLine(v);
    return kOk;
}

int runSet(const Options& o) {
    checkKey(o.args[0], "");
    const std::string value = valueArgument(o);
    return vccbs::setValue(vccbs::string(o.args[0]), vccbs::string(value), writeOptions(o)) ? kOk : kFalse;
}

int runRemove(const Options& o) {
    checkKey(o.args[0], "");
    return vccbs::remove(vccbs::string(o.args[0]), writeOptions(o)) ? kOk : kFalse;
}

int runQueueSet(const Options& o) {
    checkKey(o.args[0], "");
    const std::string value = valueArgument(o);
    return waitForCompletion(vccbs::flushWrite(vccbs::string(o.args[0]), vccbs::string(value), &onComplete,
                                               vccbs::UserData(), writeOptions(o)));
}

int runQueueRemove(const Options& o) {
    checkKey(o.args[0], "");
    return waitForCompletion(
        vccbs::flushRemove(vccbs::string(o.args[0]), &onComplete, vccbs::UserData(), writeOptions(o)));
}

int runKeys(const Options& o) {
    vccbs::IBasicService* s = vccbs::basicService();
    std::list<vccbs::string> keys;
    if (!s || !s->tableKeys(keys, readOptions(o))) return kFalse;
    keys.sort();  // the store's order is that of the encrypted keys
    for (const vccbs::string& k : keys) printLine(k);
    return kOk;
}

int runDrop(const Options& o) {
    vccbs::IBasicService* s = vccbs::basicService();
    return waitForCompletion(s && s->dropTable(batchOptions(o)));
}

int runBatchSet(const Options& o) {
    vccbs::VCCBasicMultiConfigs configs;
    for (const auto& line : readBatchLines(o)) {
        const std::size_t eq = line.second.find('=');
        if (eq == std::string::npos)
            throw UsageError(lineLabel(o, line.first) + "expected KEY=VALUE, got \"" + line.second + "\"");
        const std::string key = line.second.substr(0, eq);
        checkKey(key, lineLabel(o, line.first));
        configs.append(vccbs::string(key), vccbs::string(line.second.substr(eq + 1)));
    }
    vccbs::IBasicService* s = vccbs::basicService();
    return waitForCompletion(s && s->batchWrite(configs, batchOptions(o)));
}

vccbs::VCCBasicMultiKeyList readKeyList(const Options& o) {
    vccbs::VCCBasicMultiKeyList keys;
    for (const auto& line : readBatchLines(o)) {
        checkKey(line.second, lineLabel(o, line.first));
        keys.append(vccbs::string(line.second));
    }
    return keys;
}

int runBatchRemove(const Options& o) {
    const vccbs::VCCBasicMultiKeyList keys = readKeyList(o);
    vccbs::IBasicService* s = vccbs::basicService();
    return waitForCompletion(s && s->batchRemove(keys, batchOptions(o)));
}

int runBatchGet(const Options& o) {
    const vccbs::VCCBasicMultiKeyList keys = readKeyList(o);
    vccbs::IBasicService* s = vccbs::basicService();
    if (!s) return kFalse;
    vccbs::BSBatchOptions b = batchOptions(o);
    b.callback = nullptr;  // the answer is the result itself
    b.tableName = vccbs::string(tableNameFor(o));
    vccbs::VCCBasicMultiConfigs result;
    if (!s->batchRead(keys, result, b)) return kFalse;
    std::set<vccbs::string> found;
    for (std::size_t j = 0; j < result.size(); ++j) found.insert(result.getKey(j));
    bool all = true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const vccbs::string k = keys.at(i);
        const vccbs::string reported = reportedKey(k);
        if (!found.count(reported)) {
            all = false;
            continue;
        }
        vccbs::string line = k;
        line.append("=");
        line.append(result.getValue(reported));
        printLine(line);
    }
    return all ? kOk : kFalse;
}

int runSwitch(const Options& o) {
    if (o.asBool) {
        const bool on = vccbs::functionalConfigBool(vccbs::string(o.args[0]));
        std::cout << (on ? "true" : "false") << "\n";
        return on ? kOk : kFalse;
    }
    const vccbs::string v = vccbs::functionalConfig(vccbs::string(o.args[0]));
    if (v.empty()) return kFalse;
    printLine(v);
    return kOk;
}

int runCommand(const Options& o) {
    const std::string name = o.command->name;
    const std::pair<const char*, int (*)(const Options&)> table[] = {
        {"get", runGet},
        {"set", runSet},
        {"remove", runRemove},
        {"queue-set", runQueueSet},
        {"queue-remove", runQueueRemove},
        {"keys", runKeys},
        {"drop", runDrop},
        {"batch-set", runBatchSet},
        {"batch-remove", runBatchRemove},
        {"batch-get", runBatchGet},
        {"switch", runSwitch},
    };
    for (const auto& entry : table)
        if (name == entry.first) return entry.second(o);
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = parseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "vccbs: " << e.what() << "\nRun \"vccbs --help\" for the commands.\n";
        return kUsage;
    }
    if (o.help) {
        if (o.command)
            printCommandHelp(*o.command);
        else
            std::cout << kGeneralHelp;
        return kOk;
    }

    int code = kFalse;
    try {
        const auto start = std::chrono::steady_clock::now();
        code = runCommand(o);
        if (code == kFalse)
            vccbs_host::explainFailure(vccbs_host::FailedCommand{
                o.command->writes, o.cryptMode == vccbs::CryptDevice && !o.command->batch,
                std::chrono::steady_clock::now() - start});
    } catch (const UsageError& e) {
        std::cerr << "vccbs: " << e.what() << "\n";
        code = kUsage;
    } catch (const std::exception& e) {
        std::cerr << "vccbs: " << e.what() << "\n";
        code = kFalse;
    }
    std::fflush(stdout);
    // Queued work lands before the process ends, on every platform.
    vccbs::clearBasicService();
    return code;
}
