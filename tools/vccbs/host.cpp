#include "host.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <mutex>

#include "conf_places.h"
#include "diagnosis.h"

namespace vccbs_host {

const char* const kDeviceKeyName = "virizuvevor/common/vrt/cryptfilenamekey";

namespace {

// How long a queued operation may take before the host gives up waiting.
constexpr std::chrono::seconds kQueueTimeout(120);

struct CompletionState {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    bool ok = false;
};

CompletionState g_completion;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of the UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return c == 0 ? 0 : 1;
    if ((c & 0xe0) == 0xc0) n = 2, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 3, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

}  // namespace

std::vector<Option> tableOptions() {
    return {{"--type", "N", "table type: 0 main table (default), 1 \"knc_\" + NAME\n(needs --table), 2 factory table"},
            {"--table", "NAME", "table name (type 0 or 2: the table itself;\ntype 1: the part after knc_)"}};
}

std::vector<Option> withOptions(std::vector<Option> options, const std::vector<Option>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

vccbs::string missingValue() { return vccbs::string("\0vccbs:missing\0", 15); }

std::string notTextLine(const std::string& key, std::uint32_t crypt) {
    return "vccbs: " + quotedKey(key) + ": the value is not text" +
           (crypt == vccbs::CryptDevice ? "" : "; it may have been written with --crypt 1 (read it so)") +
           "; --raw prints it as it is\n";
}

Option cryptOption(const std::string& defaultText) {
    return {"--crypt", "N",
            "the value's crypt mode: 1 encrypted with this user's\n"
            "device-bound key; 0 XOR-obfuscated, which anyone with the\n"
            "library can read (default " +
                defaultText + ")"};
}

Option forceOption() {
    return {"--force", "",
            "also remove the entry that names this user's device key\n(" + std::string(kDeviceKeyName) +
                "):\nevery value written with --crypt 1 becomes unreadable for good"};
}

Table tableOf(const Invocation& inv) {
    Table t;
    t.type = static_cast<std::int32_t>(inv.number("--type", 0, 2, 0));
    t.name = inv.value("--table");
    if (t.type == vccbs::TablePrefixed && t.name.empty())
        throw UsageError("--type 1 needs --table NAME (the table is \"knc_\" + NAME)");
    return t;
}

std::uint32_t cryptOf(const Invocation& inv) { return static_cast<std::uint32_t>(inv.number("--crypt", 0, 1, 0)); }

std::string resolvedTableName(const Table& t) {
    switch (t.type) {
        case vccbs::TableMain:
            return t.name.empty() ? "maintable" : t.name;
        case vccbs::TablePrefixed:
            return "knc_" + t.name;
        default: {
            if (!t.name.empty()) return t.name;
            vccbs::BSReadOptions version;
            version.tableName = "versioninfo";
            return "factory_" + vccbs::value("virizuvevor/common/factory/versionNumber", "", version).str();
        }
    }
}

bool isMainTable(const Table& t) { return t.type == vccbs::TableMain && (t.name.empty() || t.name == "maintable"); }

namespace {
// The table and crypt mode of the library's options of any kind.
template <class Options>
Options optionsFor(const Table& t, std::uint32_t crypt) {
    Options o;
    o.tableType = t.type;
    o.cryptMode = crypt;
    o.tableName = vccbs::string(t.name);
    return o;
}
}  // namespace

vccbs::BSReadOptions readOptions(const Table& t, std::uint32_t crypt) {
    return optionsFor<vccbs::BSReadOptions>(t, crypt);
}

vccbs::BSWriteOptions writeOptions(const Table& t, std::uint32_t crypt) {
    return optionsFor<vccbs::BSWriteOptions>(t, crypt);
}

vccbs::BSBatchOptions batchOptions(const Table& t, std::uint32_t cryptMode) {
    vccbs::BSBatchOptions o = optionsFor<vccbs::BSBatchOptions>(t, cryptMode);
    o.callback = &onComplete;
    return o;
}

// The library transforms everything after the first "/", and takes a key
// without "/" whole as both parts (NAME/NAME). Only a key with nothing after its
// first "/" has nothing to transform.
void checkKey(const std::string& key, const std::string& where) {
    if (key.empty()) throw UsageError(where + "empty key; keys have the form GROUP/NAME");
    if (key.find('\0') != std::string::npos) throw UsageError(where + "the key holds a NUL byte");
    const std::size_t slash = key.find('/');
    if (slash + 1 == key.size())
        throw UsageError(where + "key " + (quotedKey(key) == key ? "\"" + key + "\"" : quotedKey(key)) +
                         " has nothing after its first \"/\"; keys have the form GROUP/NAME");
}

void refuseDeviceKeyRemoval(const Invocation& inv, const std::string& what, const std::string& forceDoes,
                            const std::string& tail) {
    if (inv.has("--force")) return;
    throw UsageError(what + ": without it every value written with --crypt 1 becomes unreadable for good; --force " +
                     forceDoes + " all the same" + tail);
}

std::string reportedKey(const std::string& key) {
    return key.find('/') != std::string::npos ? key : key + "/" + key;
}

bool isText(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string quotedKey(const std::string& key) {
    bool plain = !key.empty() && key[0] != '"';
    for (std::size_t i = 0; plain && i < key.size();) {
        const std::size_t n = utf8Length(key, i);
        if (n == 0 || key[i] == '=' || (n == 1 && isControl(static_cast<unsigned char>(key[i])))) plain = false;
        i += n ? n : 1;
    }
    if (plain) return key;
    std::string out = "\"";
    for (std::size_t i = 0; i < key.size();) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        const std::size_t n = utf8Length(key, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (n == 0 || isControl(c)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.append(key, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

bool unquoteKey(const std::string& line, char stopAt, std::string& key, std::string& rest) {
    key.clear();
    rest.clear();
    if (line.empty() || line[0] != '"') {
        const std::size_t stop = stopAt ? line.find(stopAt) : std::string::npos;
        key = line.substr(0, stop);
        if (stop != std::string::npos) rest = line.substr(stop);
        return true;
    }
    for (std::size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            rest = line.substr(i + 1);
            return true;
        }
        if (c != '\\') {
            key += c;
            continue;
        }
        if (++i >= line.size()) return false;
        switch (line[i]) {
            case '"': key += '"'; break;
            case '\\': key += '\\'; break;
            case 'n': key += '\n'; break;
            case 'r': key += '\r'; break;
            case 't': key += '\t'; break;
            case 'x': {
                if (i + 2 >= line.size()) return false;
                const std::string hex = line.substr(i + 1, 2);
                char* end = nullptr;
                const long v = std::strtol(hex.c_str(), &end, 16);
                if (*end != '\0' || v <= 0) return false;
                key += static_cast<char>(v);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

namespace {
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64Decode(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const char* at = c ? std::strchr(kBase64, c) : nullptr;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (!at || pad) return false;
            v = (v << 6) | static_cast<std::uint32_t>(at - kBase64);
        }
        bytes += static_cast<char>((v >> 16) & 0xff);
        if (pad < 2) bytes += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) bytes += static_cast<char>(v & 0xff);
    }
    return true;
}

bool printLine(const std::string& text) { return vccbs_cli::writeOut(text + "\n"); }

bool tableKeys(const Invocation& inv, const Table& table, std::vector<std::string>& keys) {
    keys.clear();
    vccbs::IBasicService* s = vccbs::basicService();
    std::list<vccbs::string> listed;
    if (!s || !s->tableKeys(listed, readOptions(table, 0))) {
        if (storeUsable(inv)) std::cerr << "vccbs: the store could not list table " << resolvedTableName(table) << "\n";
        return false;
    }
    for (const vccbs::string& k : listed) keys.push_back(k.str());
    std::sort(keys.begin(), keys.end());
    return true;
}

std::vector<Line> numberedLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back({++number, text.substr(start, end - start)});
        start = end + 1;
    }
    return lines;
}

std::string readInput(const std::vector<std::string>& args, std::string& source) {
    namespace fs = std::filesystem;
    if (args.empty() || args[0] == "-") {
        source = "<stdin>";
        return vccbs_cli::readStandardInput();
    }
    source = args[0];
    // The argument is in the command line's own encoding, as the library's
    // narrow paths are.
    std::error_code ec;
    if (fs::is_directory(fs::path(source), ec)) throw UsageError("\"" + source + "\" is a folder, not a file");
    std::ifstream file(source, std::ios::binary);
    if (!file) throw UsageError("cannot read \"" + source + "\"");
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw UsageError("cannot read \"" + source + "\"");
    return bytes;
}

void onComplete(bool ok, const vccbs::string&, const vccbs::string&, const vccbs::UserData&) {
    std::lock_guard<std::mutex> lock(g_completion.mutex);
    g_completion.ok = ok;
    g_completion.called = true;
    g_completion.done.notify_all();
}

bool waitForCompletion(bool queued) {
    if (!queued) {
        std::cerr << "vccbs: the operation could not be queued\n";
        return false;
    }
    std::unique_lock<std::mutex> lock(g_completion.mutex);
    if (!g_completion.done.wait_for(lock, kQueueTimeout, [] { return g_completion.called; })) {
        std::cerr << "vccbs: no completion within " << kQueueTimeout.count() << " s\n";
        return false;
    }
    g_completion.called = false;
    return g_completion.ok;
}

bool storeUsable(const Invocation&) {
    if (!storeFailed()) return true;
    explainFailure(FailedCommand{});
    return false;
}

// The line comes from diagnosis.h; the exit status from what it found.
int explainFailure(const Invocation&, Access access, std::uint32_t crypt, std::chrono::steady_clock::duration took,
                   const std::string& missingMessage) {
    const FailedCommand command{access == Access::kWrite, crypt == vccbs::CryptDevice, took};
    const Findings found = observe(command);
    const std::string line = failureLine(command, found);
    if (found.serviceOff || found.storeFailed || !found.keyStoreHint.empty() || !found.deviceKeyLock.empty() ||
        access == Access::kWrite) {
        if (!line.empty()) std::cerr << "vccbs: " << line << "\n";
        return kEnvironment;
    }
    if (!missingMessage.empty()) std::cerr << "vccbs: " << missingMessage << "\n";
    return kFalse;
}

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// ENDPOINTS of a settings file as the module reads it: NAME=value lines, "#"
// comment lines, names and values trimmed; an empty value counts as none.
std::string endpointsOf(std::istream& in) {
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        if (trimmed(line.substr(0, eq)) == "ENDPOINTS") return trimmed(line.substr(eq + 1));
    }
    return std::string();
}

const char* placeName(vccsdk::ConfPlace place) {
    switch (place) {
        case vccsdk::ConfPlace::kUser:
            return "the user's vccsdk.conf";
        case vccsdk::ConfPlace::kSystem:
            return "the system's vccsdk.conf";
        default:
            return "vccsdk.conf beside the module";
    }
}

}  // namespace

std::string versionText() {
    std::string text = std::string("vccbs ") + VCCBS_VERSION + "\n";
    const std::filesystem::path module = defaultStoreModulePath();
    text += "store module: " + (module.empty() ? std::string("addons/vccsdk/ beside the program") : module.u8string()) +
            (fileExists(module) ? "" : " (missing)") + "\n";
    const std::string endpoints = environment("VCCSDK_ETCD_ENDPOINTS");
    if (!endpoints.empty()) return text + "store: etcd cluster " + endpoints + " (VCCSDK_ETCD_ENDPOINTS)\n";
    // The settings files in the module's order (conf_places.h); the first that
    // names endpoints chooses the cluster.
    const std::string user =
        vccsdk::userConfPathFrom(environment("XDG_CONFIG_HOME"), vccsdk::userHomeFrom(environment("HOME")),
                                 environment("APPDATA"));
    const std::string beside = module.empty() ? std::string() : (module.parent_path() / vccsdk::confFileName()).u8string();
    for (const vccsdk::ConfFilePlace& conf : vccsdk::confPlaces(user, beside)) {
        const std::filesystem::path path = std::filesystem::u8path(conf.path);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in || !std::filesystem::is_regular_file(path, ec))
            return text + "store: none: " + conf.path + " cannot be read, so the module refuses its settings\n";
        const std::string named = endpointsOf(in);
        if (!named.empty()) return text + "store: etcd cluster " + named + " (" + placeName(conf.place) + ", " + conf.path + ")\n";
    }
    const std::string file = environment("VCCSDK_STORE");
    if (!file.empty()) return text + "store: embedded SQLite file " + file + " (VCCSDK_STORE)\n";
    return text + "store: embedded SQLite file of this user (the module's default place)\n";
}

}  // namespace vccbs_host
