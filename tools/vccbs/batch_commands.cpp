// Batches: batch-set, batch-remove, batch-get. Each maps its options onto the
// library's batch options exactly: --stored (batch-set) and --stored-keys
// (batch-remove) are crypt mode 0 of BSBatchOptions, entries handed to the store
// as given; without them crypt mode 1, which the reference store takes as
// "transform them as a single write with crypt mode 0 does"; --keep-going
// (batch-get) is crypt mode 0 of batchRead, which skips a key that cannot be
// encoded instead of failing. --crypt is the values' crypt mode, as everywhere.
#include <iostream>
#include <set>
#include <utility>

#include "host.h"

namespace vccbs_host {

namespace {

using Clock = std::chrono::steady_clock;

// The lines of a batch file without empty lines and "#" comments; a trailing
// carriage return is dropped. source is the file's name for messages.
std::vector<Line> batchLines(const Invocation& inv, std::string& source) {
    std::vector<Line> lines;
    for (Line& line : numberedLines(readInput(inv.args(), source))) {
        if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
        if (line.text.empty() || line.text[0] == '#') continue;
        // The library's keys and values end at a NUL byte: such a line would be
        // stored cut short.
        if (line.text.find('\0') != std::string::npos)
            throw UsageError(source + ":" + std::to_string(line.number) +
                             ": the line holds a NUL byte; nothing was stored");
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string where(const std::string& source, int number) { return source + ":" + std::to_string(number) + ": "; }

std::string keyOfLine(const std::string& source, const Line& line) {
    std::string key, rest;
    if (!unquoteKey(line.text, 0, key, rest) || !rest.empty())
        throw UsageError(where(source, line.number) + "a quoted key must end with its closing quote: " + line.text);
    return key;
}

// The store's form of a key, as a single write with any crypt mode makes it.
bool storedKey(const std::string& key, std::string& out) {
    vccbs::IBasicService* s = vccbs::basicService();
    vccbs::string e;
    if (!s || !s->encryptKey(key.data(), key.size(), e, vccbs::CryptXor) || e.empty()) return false;
    out = e.str();
    return true;
}

int runBatchSet(const Invocation& inv) {
    const Table table = tableOf(inv);
    const bool stored = inv.has("--stored");
    if (stored && inv.has("--crypt"))
        throw UsageError("--stored takes entries in the store's form; --crypt does not apply to them");
    const std::uint32_t crypt = cryptOf(inv);
    std::string source;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Line& line : batchLines(inv, source)) {
        std::string key, rest;
        if (!unquoteKey(line.text, '=', key, rest) || rest.empty() || rest[0] != '=')
            throw UsageError(where(source, line.number) + "expected KEY=VALUE, got \"" + line.text + "\"");
        if (!stored) checkKey(key, where(source, line.number));
        entries.emplace_back(key, rest.substr(1));
    }
    vccbs::BSBatchOptions options = batchOptions(table, stored ? vccbs::CryptXor : vccbs::CryptDevice);
    vccbs::IBasicService* s = vccbs::basicService();
    const Clock::time_point start = Clock::now();
    vccbs::VCCBasicMultiConfigs configs;
    for (const auto& entry : entries) {
        if (crypt != vccbs::CryptDevice) {
            configs.append(vs(entry.first), vs(entry.second));
            continue;
        }
        // The library's batch write has no device-bound form: the host encrypts
        // each entry as a single write with crypt mode 1 does and hands the
        // batch over as given, so that it still lands in one transaction.
        std::string key;
        vccbs::string value;
        if (!storedKey(entry.first, key) ||
            (!entry.second.empty() &&
             !s->encryptValue(entry.second.data(), entry.second.size(), value, vccbs::CryptDevice)))
            return explainFailure(inv, Access::kWrite, crypt, Clock::now() - start);
        configs.append(vs(key), value);
        options.cryptMode = vccbs::CryptXor;
    }
    if (waitForCompletion(s && s->batchWrite(configs, options))) return kOk;
    return explainFailure(inv, Access::kWrite, crypt, Clock::now() - start);
}

int runBatchRemove(const Invocation& inv) {
    const Table table = tableOf(inv);
    const bool stored = inv.has("--stored-keys");
    std::string source;
    vccbs::VCCBasicMultiKeyList keys;
    std::string nameKey = kDeviceKeyName;
    if (stored) storedKey(kDeviceKeyName, nameKey);
    for (const Line& line : batchLines(inv, source)) {
        const std::string key = keyOfLine(source, line);
        if (!stored) checkKey(key, where(source, line.number));
        if (isMainTable(table) && key == nameKey)
            refuseDeviceKeyRemoval(inv, where(source, line.number) + kDeviceKeyName + " names this user's device key",
                                   "removes it", "; nothing was removed");
        keys.append(vs(key));
    }
    vccbs::BSBatchOptions options = batchOptions(table, stored ? vccbs::CryptXor : vccbs::CryptDevice);
    vccbs::IBasicService* s = vccbs::basicService();
    const Clock::time_point start = Clock::now();
    if (waitForCompletion(s && s->batchRemove(keys, options))) return kOk;
    return explainFailure(inv, Access::kWrite, 0, Clock::now() - start);
}

int runBatchGet(const Invocation& inv) {
    const Table table = tableOf(inv);
    const std::uint32_t crypt = cryptOf(inv);
    const bool keepGoing = inv.has("--keep-going");
    std::string source;
    std::vector<std::string> keys;
    bool complete = true;
    for (const Line& line : batchLines(inv, source)) {
        const std::string key = keyOfLine(source, line);
        if (keepGoing) {
            try {
                checkKey(key);
            } catch (const UsageError& e) {
                std::cerr << "vccbs: " << where(source, line.number) << e.what() << "; skipped\n";
                complete = false;
                if (crypt == vccbs::CryptDevice) continue;  // read one by one below: leave it out
            }
        } else {
            checkKey(key, where(source, line.number));
        }
        keys.push_back(key);
    }
    if (!storeUsable(inv)) return kEnvironment;  // also says why when the service is off
    vccbs::IBasicService* s = vccbs::basicService();
    std::vector<std::pair<std::string, const std::string*>> found;  // key as given, value
    std::vector<std::string> values;
    values.reserve(keys.size());
    if (crypt == vccbs::CryptDevice) {
        // batchRead decrypts values with crypt mode 0 only: crypt-mode-1 values
        // are read one by one, as get --crypt 1 reads them.
        const vccbs::string missing = missingValue();
        for (const std::string& key : keys) {
            const vccbs::string v = vccbs::flushRead(vs(key), missing, readOptions(table, crypt));
            values.push_back(v == missing ? std::string() : v.str());
            found.emplace_back(key, v == missing ? nullptr : &values.back());
        }
    } else {
        vccbs::VCCBasicMultiKeyList list;
        for (const std::string& key : keys) list.append(vs(key));
        vccbs::BSBatchOptions options;
        options.tableType = table.type;
        options.tableName = vs(resolvedTableName(table));  // batchRead takes the table name as it is
        options.cryptMode = keepGoing ? vccbs::CryptXor : vccbs::CryptDevice;
        vccbs::VCCBasicMultiConfigs result;
        if (!s->batchRead(list, result, options)) {
            std::cerr << "vccbs: the store could not read the batch (the module's own message, if any, says why)\n";
            return kEnvironment;
        }
        std::set<std::string> present;
        for (std::size_t j = 0; j < result.size(); ++j) present.insert(result.getKey(j).str());
        for (const std::string& key : keys) {
            const std::string reported = reportedKey(key);
            if (!present.count(reported)) {
                found.emplace_back(key, nullptr);
                continue;
            }
            values.push_back(result.getValue(vs(reported)).str());
            found.emplace_back(key, &values.back());
        }
    }
    if (inv.has("--raw")) vccbs_cli::useBinaryOutput();
    for (const auto& entry : found) {
        const std::string shown = quotedKey(entry.first);
        if (!entry.second) {
            if (keepGoing && entry.first.find('/') + 1 == entry.first.size()) continue;  // named above
            std::cerr << "vccbs: " << shown
                      << (crypt == vccbs::CryptDevice ? ": no value, or one this user's key cannot decrypt\n"
                                                      : ": no value\n");
            complete = false;
            continue;
        }
        if (!isText(*entry.second) && !inv.has("--raw")) {
            std::cerr << notTextLine(entry.first, crypt);
            complete = false;
            continue;
        }
        if (entry.second->find_first_of("\r\n") != std::string::npos)
            std::cerr << "vccbs: " << shown
                      << ": the value holds a line break, which batch-set cannot read back; export keeps it\n";
        printLine(shown + "=" + *entry.second);
    }
    return complete ? kOk : kFalse;
}

const char* const kKeyLines =
    "Empty lines and lines that start with \"#\" are skipped; a trailing carriage\n"
    "return is dropped. A key in double quotes (as keys prints a key with a line\n"
    "break or an \"=\") is read with its C escapes. A line with a NUL byte is\n"
    "refused, and then nothing of the batch is done.\n";

}  // namespace

std::vector<vccbs_cli::Command> batchCommands() {
    return {
        {"batch-set", "[FILE]", "write KEY=VALUE lines from FILE or standard input",
         std::string("Writes the entries of FILE (or standard input, also for \"-\") in one batch:\n"
                     "one KEY=VALUE per line, split at the first \"=\".\n") +
             kKeyLines +
             "Entries are stored as set stores them with the same --crypt: readable by get,\n"
             "keys and batch-get with the same options. With --crypt 0 (the default) they\n"
             "are XOR-obfuscated, not encrypted: anyone with the library can read them.\n"
             "With --stored the entries are already in the store's form (a key's part\n"
             "after its first \"/\" and the value transformed) and are stored byte for byte\n"
             "as given.\n",
         withOptions({cryptOption("0"), {"--stored", "", "the entries are in the store's form: stored as given"}},
              tableOptions()),
         0, 1, &runBatchSet},
        {"batch-remove", "[FILE]", "remove the keys listed in FILE or standard input",
         std::string("Removes the keys of FILE (or standard input), one KEY per line, in one batch.\n") +
             kKeyLines +
             "The entry that names this user's device key is removed only with --force.\n",
         withOptions({{"--stored-keys", "", "the keys are in the store's form: removed as given"}, forceOption()},
              tableOptions()),
         0, 1, &runBatchRemove},
        {"batch-get", "[FILE]", "print KEY=VALUE for the keys listed in FILE or stdin",
         std::string("Reads the keys of FILE (or standard input), one KEY per line, and prints\n"
                     "KEY=VALUE for each key that has a value. A key without a value is named on\n"
                     "standard error and the command exits 1.\n") +
             kKeyLines +
             "A key that cannot be a key (nothing after its first \"/\") is a usage error\n"
             "(exit 2) unless --keep-going skips it. A value that is not text is left out\n"
             "(exit 1) unless --raw prints it.\n",
         withOptions({cryptOption("0"),
               {"--keep-going", "", "skip a key that cannot be a key, naming it, instead of stopping"},
               {"--raw", "", "print values as they are, also when they are not text"}},
              tableOptions()),
         0, 1, &runBatchGet},
    };
}

}  // namespace vccbs_host
