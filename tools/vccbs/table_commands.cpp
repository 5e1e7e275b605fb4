// Whole tables: keys, drop.
#include <iostream>

#include <nlohmann/json.hpp>

#include "host.h"

namespace vccbs_host {

namespace {

using Clock = std::chrono::steady_clock;

int runKeys(const Invocation& inv) {
    const Table table = tableOf(inv);
    const bool nul = inv.has("--null");
    const bool json = inv.has("--json");
    if (nul && json) throw UsageError("-z and --json are two formats; give one");
    if (nul) vccbs_cli::useBinaryOutput();
    const std::string prefix = inv.value("--prefix");
    std::vector<std::string> keys;
    if (!tableKeys(inv, table, keys)) return kEnvironment;
    for (const std::string& key : keys) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        if (nul) {
            vccbs_cli::writeOut(key.data(), key.size() + 1);  // with its terminating NUL
        } else if (json) {
            const nlohmann::json line =
                isText(key) ? nlohmann::json{{"key", key}} : nlohmann::json{{"key_base64", base64Encode(key)}};
            printLine(line.dump());
        } else {
            printLine(quotedKey(key));
        }
    }
    return kOk;
}

int runDrop(const Invocation& inv) {
    const Table table = tableOf(inv);
    if (isMainTable(table))
        refuseDeviceKeyRemoval(
            inv, "the main table holds the entry that names this user's device key (" + std::string(kDeviceKeyName) + ")",
            "drops it");
    const vccbs::BSBatchOptions options = batchOptions(table, vccbs::BSBatchOptions().cryptMode);
    vccbs::IBasicService* s = vccbs::basicService();
    const Clock::time_point start = Clock::now();
    if (waitForCompletion(s && s->dropTable(options))) return kOk;
    return explainFailure(inv, Access::kWrite, 0, Clock::now() - start);
}

}  // namespace

std::vector<vccbs_cli::Command> tableCommands() {
    return {
        {"keys", "", "list the keys of a table, sorted",
         "Prints the keys of the table in byte order, one per line. A key that holds a\n"
         "control character (a line break, say), an \"=\" or bytes that are not UTF-8,\n"
         "or that begins with a double quote, is printed in double quotes with C\n"
         "escapes (\\\" \\\\ \\n \\r \\t \\xHH); batch-get, batch-set and batch-remove read\n"
         "it back so. -z prints each key as it is, ended by a NUL byte; --json prints\n"
         "one JSON object a line, {\"key\": KEY} (or {\"key_base64\": ...} for a key\n"
         "that is not UTF-8).\n",
         withOptions({{"--prefix", "TEXT", "only the keys that begin with TEXT"},
               {"-z,--null", "", "end each key with a NUL byte instead of a line end, unquoted"},
               {"--json", "", "one JSON object a line"}},
              tableOptions()),
         0, 0, &runKeys},
        {"drop", "", "remove every entry of a table (queued; waits)",
         "Queues the removal of every entry of the table and waits for its completion.\n"
         "The main table, which holds the entry that names this user's device key, is\n"
         "dropped only with --force.\n",
         withOptions({{"--force", "", "drop the main table too: every value written with --crypt 1\n"
                                "becomes unreadable for good"}},
              tableOptions()),
         0, 0, &runDrop},
    };
}

}  // namespace vccbs_host
