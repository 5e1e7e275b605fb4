// Moving a store: export and import, as JSON Lines. One line per entry:
//   {"table": NAME, "type": N, "key": KEY, "value": VALUE, "crypt": 0 or 1}
// A key or value that is not UTF-8 is written as "key_base64" or "value_base64"
// instead. "table" and "type" are the table as --table and --type name it.
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "host.h"

namespace vccbs_host {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

void putBytes(json& line, const char* field, const std::string& bytes) {
    if (isText(bytes))
        line[field] = bytes;
    else
        line[std::string(field) + "_base64"] = base64Encode(bytes);
}

int runExport(const Invocation& inv) {
    const Table table = tableOf(inv);
    // The line names the table as JSON text: a name that is not UTF-8 would go
    // to another table on import.
    if (!isText(table.name)) throw UsageError("the table name is not UTF-8 text, which an export line cannot name");
    if (!storeUsable(inv)) return kEnvironment;
    std::vector<std::string> listed;
    if (!tableKeys(inv, table, listed)) return kEnvironment;
    const vccbs::string missing = missingValue();
    // Without a device key named in the store no value can be device-bound, and
    // no read here makes a key.
    vccbs::BSReadOptions nameRead;
    nameRead.tableName = "maintable";
    const bool deviceKey = !(vccbs::flushRead(vs(kDeviceKeyName), missing, nameRead) == missing);
    bool complete = true;
    for (const std::string& key : listed) {
        const vccbs::string k = vs(key);
        if (isMainTable(table) && key == kDeviceKeyName) {
            std::cerr << "vccbs: " << kDeviceKeyName
                      << " is left out: it names this machine's device key, which does not move\n";
            continue;
        }
        // The store does not say which crypt mode wrote a value. Read with crypt
        // mode 0, a device-bound value is its cipher text up to the first NUL,
        // which may by chance be text (even empty): so a value that decrypts with
        // the device key is that key's, which a crypt-mode-0 value never does
        // (an empty value reads as empty either way, and is exported as crypt 0).
        std::uint32_t crypt = vccbs::CryptXor;
        vccbs::string v = vccbs::flushRead(k, missing, readOptions(table, crypt));
        if (v == missing) continue;  // removed meanwhile
        const vccbs::string device =
            deviceKey ? vccbs::flushRead(k, missing, readOptions(table, vccbs::CryptDevice)) : missing;
        if (!(device == missing) && !(device.empty() && v.empty())) {
            crypt = vccbs::CryptDevice;
            v = device;
        } else if (!isText(v.str())) {
            std::cerr << "vccbs: " << quotedKey(key)
                      << ": not exported: its value is neither text nor decrypted by this user's device key\n";
            complete = false;
            continue;
        }
        json line = json::object();
        line["table"] = table.name;
        line["type"] = table.type;
        putBytes(line, "key", key);
        putBytes(line, "value", v.str());
        line["crypt"] = crypt;
        printLine(line.dump());
    }
    return complete ? kOk : kFalse;
}

struct Imported {
    int line;
    std::string key, value;
    std::uint32_t crypt;
};

std::string bytesField(const json& line, const char* field) {
    const std::string b64 = std::string(field) + "_base64";
    const bool plain = line.contains(field), coded = line.contains(b64);
    if (plain == coded) throw UsageError("needs \"" + std::string(field) + "\" or \"" + b64 + "\", one of them");
    const json& v = plain ? line[field] : line[b64];
    if (!v.is_string()) throw UsageError("\"" + std::string(plain ? field : b64) + "\" must be a string");
    std::string bytes = v.get<std::string>();
    if (coded && !base64Decode(v.get<std::string>(), bytes))
        throw UsageError("\"" + b64 + "\" is not Base64");
    if (bytes.find('\0') != std::string::npos) throw UsageError("\"" + std::string(field) + "\" holds a NUL byte");
    return bytes;
}

int runImport(const Invocation& inv) {
    std::string source;
    const std::string text = readInput(inv.args(), source);
    // Every line is checked before anything is written.
    std::map<std::pair<std::int32_t, std::string>, std::vector<Imported>> tables;
    std::vector<std::pair<std::int32_t, std::string>> order;
    std::map<std::pair<std::pair<std::int32_t, std::string>, std::string>, int> seen;
    for (const Line& numbered : numberedLines(text)) {
        const std::string& raw = numbered.text;
        const int number = numbered.number;
        if (raw.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            json line;
            try {
                line = json::parse(raw);
            } catch (const json::exception& e) {
                throw UsageError(std::string("not JSON: ") + e.what());
            }
            if (!line.is_object()) throw UsageError("not a JSON object");
            for (const auto& field : line.items())
                if (field.key() != "table" && field.key() != "type" && field.key() != "key" &&
                    field.key() != "key_base64" && field.key() != "value" && field.key() != "value_base64" &&
                    field.key() != "crypt")
                    throw UsageError("unknown field \"" + field.key() + "\"");
            Table table;
            if (line.contains("type")) {
                if (!line["type"].is_number_integer() || line["type"].get<long long>() < 0 ||
                    line["type"].get<long long>() > 2)
                    throw UsageError("\"type\" must be 0, 1 or 2");
                table.type = line["type"].get<std::int32_t>();
            }
            if (line.contains("table")) {
                if (!line["table"].is_string()) throw UsageError("\"table\" must be a string");
                table.name = line["table"].get<std::string>();
            }
            if (table.type == vccbs::TablePrefixed && table.name.empty())
                throw UsageError("type 1 needs a \"table\" name");
            Imported entry{number, bytesField(line, "key"), bytesField(line, "value"), 0};
            if (!line.contains("crypt") || !line["crypt"].is_number_integer() ||
                (line["crypt"].get<long long>() != 0 && line["crypt"].get<long long>() != 1))
                throw UsageError("\"crypt\" must be 0 or 1");
            entry.crypt = line["crypt"].get<std::uint32_t>();
            checkKey(entry.key);
            if (isMainTable(table) && entry.key == kDeviceKeyName) {
                std::cerr << "vccbs: " << source << ":" << number << ": " << kDeviceKeyName
                          << " is left out: it names the device key of the machine it came from\n";
                continue;
            }
            const auto id = std::make_pair(table.type, table.name);
            const auto dup = seen.emplace(std::make_pair(id, reportedKey(entry.key)), number);
            if (!dup.second)
                throw UsageError("key " + quotedKey(entry.key) + " is given again (first on line " +
                                 std::to_string(dup.first->second) + ")");
            if (!tables.count(id)) order.push_back(id);
            tables[id].push_back(std::move(entry));
        } catch (const UsageError& e) {
            throw UsageError(source + ":" + std::to_string(number) + ": " + e.what() + "; nothing was imported");
        }
    }

    // Encrypted in full before the first write: a device key that fails stores nothing.
    if (!storeUsable(inv)) return kEnvironment;  // also says why when the service is off
    vccbs::IBasicService* s = vccbs::basicService();
    const Clock::time_point start0 = Clock::now();
    std::vector<vccbs::VCCBasicMultiConfigs> batches(order.size());
    for (std::size_t t = 0; t < order.size(); ++t)
        for (const Imported& e : tables[order[t]]) {
            vccbs::string key, value;
            if (!s->encryptKey(e.key.data(), e.key.size(), key, vccbs::CryptXor) ||
                (!e.value.empty() && !s->encryptValue(e.value.data(), e.value.size(), value, e.crypt))) {
                std::cerr << "vccbs: " << source << ":" << e.line << ": the entry could not be encrypted; nothing was imported\n";
                return explainFailure(inv, Access::kWrite, e.crypt, Clock::now() - start0);
            }
            batches[t].append(key, value);
        }
    std::vector<std::string> done;
    for (std::size_t t = 0; t < order.size(); ++t) {
        const Table table{order[t].first, order[t].second};
        // Entries go to the store as given: encrypted above.
        const vccbs::BSBatchOptions options = batchOptions(table, vccbs::CryptXor);
        const Clock::time_point start = Clock::now();
        if (!waitForCompletion(s->batchWrite(batches[t], options))) {
            std::cerr << "vccbs: table " << resolvedTableName(table) << " was not imported";
            if (!done.empty()) {
                std::cerr << "; imported before:";
                for (const std::string& name : done) std::cerr << " " << name;
            }
            std::cerr << "\n";
            return explainFailure(inv, Access::kWrite, 0, Clock::now() - start);
        }
        done.push_back(resolvedTableName(table));
    }
    return kOk;
}

}  // namespace

std::vector<vccbs_cli::Command> transferCommands() {
    return {
        {"export", "", "print every entry of a table as JSON Lines",
         "Prints every entry of the table, one JSON object a line:\n"
         "  {\"table\": NAME, \"type\": N, \"key\": KEY, \"value\": VALUE, \"crypt\": 0 or 1}\n"
         "in key order (\"key_base64\" or \"value_base64\" for bytes that are not UTF-8),\n"
         "for import on this or another machine, user or store. WARNING: values written\n"
         "with --crypt 1 are decrypted with this user's device key and printed in clear;\n"
         "keep the output as you keep those secrets. A value that neither reads as text\n"
         "nor decrypts is named and left out (exit 1). The entry that names this\n"
         "machine's device key is left out.\n",
         tableOptions(), 0, 0, &runExport},
        {"import", "[FILE]", "write the JSON Lines of export (FILE or standard input)",
         "Reads the lines export prints from FILE (or standard input) and writes them,\n"
         "crypt-mode-1 values encrypted with this user's device key. Every line is\n"
         "checked first: a malformed line is named with its number and nothing is\n"
         "stored. Each table is written in one batch, all of it or nothing; existing\n"
         "entries of other keys stay.\n",
         {}, 0, 1, &runImport},
    };
}

}  // namespace vccbs_host
