// A plugin-configuration module for tests, with the seven exports the library
// resolves. It reads its script at every call: from the end of its own file,
// after a line "#vccbs-fixture-script" (a test appends it, so that the answers
// are part of the bytes the library checked and loaded; a file rewritten under
// a loaded module shows in them when the module runs from that file), else
// from the file that $VCCBS_PLUGINCONFIG_SCRIPT names (an absolute path: a
// module checked and loaded on Linux runs from a sealed copy, which has no
// folder of its own), else from "pluginconfig.txt" in its own folder. Each
// line is one of
//   version <text>               getPluginConfigVersion's text (no line: null)
//   path <app> <plugin> <text>   getPluginPath's text for that application and
//                                plugin ("*" matches any); "<null>" answers null
//   trace                        every call prints "<export>\n" to standard
//                                output (a test counts "dcUninit" calls, say)
// Built with every export, and (FIXTURE_NO_GET_PLUGIN_PATH) without
// "getPluginPath", for the missing-export case; on Linux also linked to a
// library of its own (FIXTURE_USES_DEPENDENCY), whose text a path of
// "<dependency>" answers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/fixture_module.h"

typedef fixture::Unit unit;

#if defined(FIXTURE_USES_DEPENDENCY)
extern "C" const char* pluginconfigFixtureDependencyText();
#endif

namespace {

using fixture::ownFolder;

const std::string& folder() {
    static const std::string* f = new std::string(ownFolder());
    return *f;
}

struct Config {
    bool trace = false;
    bool hasVersion = false;
    std::string version;
    struct Path {
        std::string app, plugin, text;
    };
    std::vector<Path> paths;
};

const char kScriptMarker[] = "\n#vccbs-fixture-script\n";

// The script appended to the module's own file, read afresh from that file
// (its last 16 KiB); empty when there is none.
std::string appendedScript() {
    std::ifstream self(fixture::ownFile(), std::ios::binary);
    if (!self) return std::string();
    self.seekg(0, std::ios::end);
    const std::streamoff size = self.tellg();
    const std::streamoff from = size > 16384 ? size - 16384 : 0;
    self.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    if (!self.read(&tail[0], static_cast<std::streamsize>(tail.size()))) return std::string();
    const std::size_t at = tail.rfind(kScriptMarker);
    return at == std::string::npos ? std::string() : tail.substr(at + sizeof kScriptMarker - 1);
}

Config readConfig() {
    Config c;
    const std::string script = appendedScript();
    std::istringstream appended(script);
    std::ifstream beside;
    const char* named = std::getenv("VCCBS_PLUGINCONFIG_SCRIPT");
    if (script.empty()) beside.open(named && *named ? std::string(named) : folder() + "/pluginconfig.txt");
    std::istream& in = script.empty() ? static_cast<std::istream&>(beside) : appended;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::string rest;
        if (kind == "trace") {
            c.trace = true;
        } else if (kind == "version") {
            std::getline(words, rest);
            c.hasVersion = true;
            c.version = rest.empty() ? rest : rest.substr(1);
        } else if (kind == "path") {
            Config::Path p;
            words >> p.app >> p.plugin;
            std::getline(words, rest);
            p.text = rest.empty() ? rest : rest.substr(1);
            c.paths.push_back(p);
        }
    }
    return c;
}

void trace(const Config& c, const char* name) {
    if (!c.trace) return;
    std::printf("%s\n", name);
    std::fflush(stdout);
}

// Strings handed out, so that releaseString can tell a foreign pointer.
std::mutex g_mutex;
std::set<const unit*> g_handedOut;

const unit* handOut(const std::string& ascii) {
    unit* text = static_cast<unit*>(std::calloc(ascii.size() + 1, sizeof(unit)));
    for (std::size_t i = 0; i < ascii.size(); ++i)
        text[i] = static_cast<unit>(static_cast<unsigned char>(ascii[i]));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handedOut.insert(text);
    return text;
}

}  // namespace

FIXTURE_EXPORT void getPluginConfigVersion(const unit** version) {
    const Config c = readConfig();
    trace(c, "getPluginConfigVersion");
    if (version) *version = c.hasVersion ? handOut(c.version) : nullptr;
}

FIXTURE_EXPORT void releaseString(const unit** text) {
    const Config c = readConfig();
    if (!text || !*text) {
        trace(c, "releaseString null");
        return;
    }
    bool known;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        known = g_handedOut.erase(*text) == 1;
    }
    trace(c, known ? "releaseString" : "releaseString foreign");
    if (known) std::free(const_cast<unit*>(*text));
    *text = nullptr;
}

#if !defined(FIXTURE_NO_GET_PLUGIN_PATH)
FIXTURE_EXPORT void getPluginPath(const char* app, const char* plugin, bool, const unit** path) {
    const Config c = readConfig();
    trace(c, "getPluginPath");
    if (!path) return;
    *path = nullptr;
    for (const Config::Path& p : c.paths) {
        if ((p.app == "*" || (app && p.app == app)) && (p.plugin == "*" || (plugin && p.plugin == plugin))) {
#if defined(FIXTURE_USES_DEPENDENCY)
            if (p.text == "<dependency>") {
                *path = handOut(pluginconfigFixtureDependencyText());
                return;
            }
#endif
            if (p.text != "<null>") *path = handOut(p.text);
            return;
        }
    }
}
#endif

FIXTURE_EXPORT void dcUninit() { trace(readConfig(), "dcUninit"); }
FIXTURE_EXPORT bool isPluginConfiged(const char*) { return false; }
FIXTURE_EXPORT bool hasPlugin(const char*) { return false; }
FIXTURE_EXPORT void getPluginResourcePath(const char*, const unit** path) {
    if (path) *path = nullptr;
}
