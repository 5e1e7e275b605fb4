/*
 * Turns the environment and the texts of the settings files into one EtcdSettings or a one-line
 * refusal. parseConf first reads each file in full, so a malformed line refuses the settings even
 * where the environment would override it. Each name then takes its first non-empty value, and the
 * source of that value is remembered for the error lines and the password check. The checks fill a
 * local copy that is moved to the caller only at the end, so out stays untouched on kRefused and
 * kNoEtcd.
 */
#include "etcd_settings.h"

#include <cstdlib>
#include <map>

#include "regular_file.h"

namespace vccsdk {
namespace {

// This table is both the list of names a file may use and the list the resolution looks up. A new
// setting must be added here, or files that name it are refused and its environment variable is
// not read.
const char* const kNames[] = {
    "ENDPOINTS",          "PREFIX",      "CACERT",  "CERT", "KEY", "USER", "PASSWORD", "CONNECT_TIMEOUT_MS",
    "REQUEST_TIMEOUT_MS", "DEADLINE_MS", "RETRY_MS",    "MIRROR"};

// A CA bundle of the system is some 200 KiB; a PEM file far larger is no PEM file.
constexpr std::size_t kMaxPemBytes = 4u << 20;

bool knownName(const std::string& name) {
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

// Since "\r" counts as white space, files with CRLF line ends parse too. For "  a b \r" the first
// kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters remain: "a b".
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool hasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// name=value lines; "#" starts a comment line. False with a reason on a malformed file.
bool parseConf(const std::string& text, const std::string& file, std::map<std::string, std::string>& out,
               std::string& error) {
    std::size_t pos = 0;
    int lineNo = 0;
    // The test is <= so that empty text and the end after a final newline count as one empty line,
    // which is skipped. With "A=1\n" the second round starts at 4, the size, and moves pos to 5,
    // which ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        ++lineNo;
        pos = end + 1;
        // Only a "#" at the start of a line makes a comment; in a value it is kept, so a password
        // may contain one.
        if (line.empty() || line[0] == '#') continue;
        // The first "=" splits the line, so a value may itself contain "=".
        const std::size_t eq = line.find('=');
        const std::string where = file + ", line " + std::to_string(lineNo);
        if (eq == std::string::npos) {
            error = where + ": not a name=value line";
            return false;
        }
        const std::string name = trim(line.substr(0, eq));
        if (!knownName(name)) {
            error = where + ": unknown setting \"" + (hasControl(name) ? std::string("?") : name) + "\"";
            return false;
        }
        // A first line with an empty value is stored as well, so it also counts as given.
        if (out.count(name)) {
            error = where + ": " + name + " is given twice";
            return false;
        }
        out[name] = trim(line.substr(eq + 1));
    }
    return true;
}

// "http(s)://host[:port][/]" with a host, no user part, no path, no spaces.
bool validEndpoint(const std::string& url, std::string& normal) {
    std::size_t schemeEnd;
    if (url.rfind("http://", 0) == 0)
        schemeEnd = 7;
    else if (url.rfind("https://", 0) == 0)
        schemeEnd = 8;
    else
        return false;
    std::string rest = url.substr(schemeEnd);
    // Only one "/" is taken off; a second one is refused by the character check below.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty()) return false;
    for (unsigned char c : rest) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;  // '@' (credentials), '/', '?', spaces, controls
    }
    // The port, when given: digits only, 1 to 65535 (after "]" for an IPv6 host).
    const std::size_t bracket = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    // A host that starts with "[" needs its "]"; any other may have at most one colon, so an IPv6
    // address without brackets is refused.
    if (rest[0] == '[' ? bracket == std::string::npos : rest.find(':') != colon) return false;
    // A colon inside the brackets is part of the address. In "[::1]:2379" the "]" is at 4 and the
    // last colon at 5, so the port is "2379"; in "[::1]" the last colon is at 2, so there is no
    // port and nothing may follow the "]".
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = rest.substr(colon + 1);
        // Five digits at most keep the value below 100000, and a colon at 0 means that the host is
        // absent.
        if (port.empty() || port.size() > 5 || colon == 0) return false;
        long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return false;
    } else if (bracket != std::string::npos && bracket + 1 != rest.size()) {
        return false;
    }
    normal = url.substr(0, schemeEnd) + rest;
    return true;
}

bool parseNumber(const std::string& text, long low, long high, long& out) {
    // Nine digits give at most 999999999, which fits a 32-bit long, so the sum below cannot
    // overflow. On false, out keeps its former value.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

SettingsOutcome resolveEtcdSettings(const SettingsSources& sources, EtcdSettings& out, std::string& error) {
    // confs[i] holds the settings of sources.confs[i]; the lookup below relies on the shared index
    // to name the file.
    std::vector<std::map<std::string, std::string>> confs(sources.confs.size());
    for (std::size_t i = 0; i < sources.confs.size(); ++i)
        if (!parseConf(sources.confs[i].text, sources.confs[i].name, confs[i], error))
            return SettingsOutcome::kRefused;

    std::map<std::string, std::string> value;
    std::map<std::string, const ConfFile*> fromConf;  // null: from the environment
    for (const char* n : kNames) {
        const std::string env =
            sources.environment ? sources.environment(std::string("VCCSDK_ETCD_") + n) : std::string();
        // An environment variable set to nothing counts as unset, so the files are still asked.
        if (!env.empty()) {
            value[n] = env;
            fromConf[n] = nullptr;
            continue;
        }
        for (std::size_t i = 0; i < confs.size(); ++i) {
            auto it = confs[i].find(n);
            // An empty value such as "CERT=" does not hide one in a later file.
            if (it == confs[i].end() || it->second.empty()) continue;
            value[n] = it->second;
            fromConf[n] = &sources.confs[i];
            break;
        }
    }
    auto setting = [&](const char* n) { return value.count(n) ? value[n] : std::string(); };
    // Names a setting as the user wrote it: "PREFIX in vccsdk.conf beside the module" for a file,
    // VCCSDK_ETCD_PREFIX for the environment. The second form also serves a setting found nowhere.
    auto origin = [&](const char* n) {
        const ConfFile* f = fromConf.count(n) ? fromConf[n] : nullptr;
        return f ? n + std::string(" in ") + f->name : "VCCSDK_ETCD_" + std::string(n);
    };

    if (setting("ENDPOINTS").empty()) return SettingsOutcome::kNoEtcd;

    EtcdSettings s;
    bool anyHttp = false;
    std::string list = setting("ENDPOINTS");
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = trim(list.substr(pos, comma - pos));
        pos = comma + 1;
        std::string normal;
        if (!validEndpoint(item, normal)) {
            error = origin("ENDPOINTS") +
                    ": not a list of http:// or https:// addresses (host and a port from 1 to 65535 only)";
            return SettingsOutcome::kRefused;
        }
        // One plain endpoint among several is enough to refuse a password below, since fail-over
        // may take a call to any of them.
        if (normal.rfind("http://", 0) == 0) anyHttp = true;
        s.endpoints.push_back(normal);
    }

    s.prefix = setting("PREFIX");
    if (s.prefix.empty()) {
        const std::string user = sources.userName ? sources.userName() : std::string();
        if (user.empty()) {
            error = "no user name for the default prefix: set VCCSDK_ETCD_PREFIX";
            return SettingsOutcome::kRefused;
        }
        s.prefix = "/vccbs/" + user + "/";
    }
    // The default prefix passes through here too, so a user name with control characters is
    // refused. back() needs the prefix to be non-empty, which the branch above ensures.
    if (s.prefix.back() != '/' || hasControl(s.prefix)) {
        error = origin("PREFIX") + ": must end with \"/\" and hold no control characters";
        return SettingsOutcome::kRefused;
    }

    s.user = setting("USER");
    s.password = setting("PASSWORD");
    if (s.user.empty() != s.password.empty()) {
        error = s.user.empty() ? origin("PASSWORD") + " is set without a USER"
                               : origin("USER") + " is set without a PASSWORD";
        return SettingsOutcome::kRefused;
    }
    if (!s.password.empty() && anyHttp) {
        error = "a password is set but an endpoint is plain http://: use https:// endpoints";
        return SettingsOutcome::kRefused;
    }
    // Only the file that supplied the password matters. The pointer is null when it came from the
    // environment, so it must be tested before openToOthers is read.
    if (!s.password.empty() && fromConf["PASSWORD"] && fromConf["PASSWORD"]->openToOthers) {
        error = fromConf["PASSWORD"]->name +
                " holds a PASSWORD but group or others may read it: make it readable by its owner only";
        return SettingsOutcome::kRefused;
    }

    s.caCert = setting("CACERT");
    s.cert = setting("CERT");
    s.key = setting("KEY");
    if (s.cert.empty() != s.key.empty()) {
        error = s.cert.empty() ? origin("KEY") + " is set without a CERT"
                               : origin("CERT") + " is set without a KEY";
        return SettingsOutcome::kRefused;
    }
    // The pointers lead into s, so the loop below reads each file straight into the settings.
    const struct {
        const char* name;
        std::string* bytes;
    } pems[] = {{"CACERT", &s.caCertPem}, {"CERT", &s.certPem}, {"KEY", &s.keyPem}};
    for (const auto& pem : pems) {
        const std::string f = setting(pem.name);
        if (f.empty()) continue;
        bool openToOthers = false;
        // One byte more than the limit is asked for, to tell a full file from a cut one: 4194304
        // bytes pass, while a larger file arrives as 4194305 and is refused below.
        const FileRead read = readRegularFile(f, kMaxPemBytes + 1, *pem.bytes, openToOthers);
        const std::string shown = "\"" + (hasControl(f) ? std::string("?") : f) + "\"";
        if (read != FileRead::kRead) {
            error = origin(pem.name) +
                    (read == FileRead::kNotRegular ? ": not a regular file " : ": no readable file ") + shown;
            return SettingsOutcome::kRefused;
        }
        if (pem.bytes->size() > kMaxPemBytes || pem.bytes->empty()) {
            error = origin(pem.name) + ": " + shown +
                    (pem.bytes->empty() ? " is empty"
                                        : " is larger than " + std::to_string(kMaxPemBytes >> 20) + " MiB");
            return SettingsOutcome::kRefused;
        }
    }

    // Only RETRY_MS may be 0. Every upper bound has at most seven digits, within the nine that
    // parseNumber takes.
    struct Number {
        const char* name;
        long low, high;
        long* target;
    } numbers[] = {{"CONNECT_TIMEOUT_MS", 1, 600000, &s.connectTimeoutMs},
                   {"REQUEST_TIMEOUT_MS", 1, 600000, &s.requestTimeoutMs},
                   {"DEADLINE_MS", 1, 3600000, &s.deadlineMs},
                   {"RETRY_MS", 0, 3600000, &s.retryMs}};
    for (const Number& n : numbers) {
        const std::string text = setting(n.name);
        // An absent setting skips parseNumber, so the default from EtcdSettings stays in place.
        if (!text.empty() && !parseNumber(text, n.low, n.high, *n.target)) {
            error = origin(n.name) + ": not a number of milliseconds from " + std::to_string(n.low) + " to " +
                    std::to_string(n.high);
            return SettingsOutcome::kRefused;
        }
    }
    // fullMirror is already true, so "full" and an absent setting need no branch; other spellings,
    // such as "Full", are refused.
    const std::string mirror = setting("MIRROR");
    if (mirror == "touched")
        s.fullMirror = false;
    else if (!mirror.empty() && mirror != "full") {
        error = origin("MIRROR") + ": must be \"full\" (the default) or \"touched\"";
        return SettingsOutcome::kRefused;
    }
    out = std::move(s);
    return SettingsOutcome::kEtcd;
}

}  // namespace vccsdk
