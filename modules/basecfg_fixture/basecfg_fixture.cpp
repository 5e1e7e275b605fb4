// A base configuration module for tests. It reads "basecfg.txt" from its own
// folder once, on the first call; each line is one of
//   support <name> on|off      a capability (capabilities not listed are on)
//   value <key> <field> <text> a setting (the text is the rest of the line)
//   trace                      each support call prints "support <name>" to
//                              standard output (a test counts the calls)
//   delay <ms>                 each support call first sleeps that long (a
//                              test widens a race of first callers)
// A setting that is not listed answers null with *ok false.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "../common/fixture_module.h"

namespace {

struct Config {
    std::map<std::string, bool> support;
    std::map<std::pair<std::string, std::string>, std::string> values;
    bool trace = false;
    int delayMs = 0;
};

using fixture::ownFolder;

const Config& config() {
    static const Config* loaded = [] {
        Config* c = new Config();
        std::ifstream in(ownFolder() + "/basecfg.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream words(line);
            std::string kind, a, b;
            words >> kind >> a;
            if (kind == "support") {
                words >> b;
                c->support[a] = b != "off";
            } else if (kind == "trace") {
                c->trace = true;
            } else if (kind == "delay") {
                c->delayMs = std::atoi(a.c_str());
            } else if (kind == "value") {
                words >> b;
                std::string text;
                std::getline(words, text);
                if (!text.empty() && text[0] == ' ') text.erase(0, 1);
                c->values[{a, b}] = text;
            }
        }
        return c;
    }();
    return *loaded;
}

}  // namespace

FIXTURE_EXPORT bool support(const char* name) {
    if (config().delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config().delayMs));
    if (config().trace) {
        std::printf("support %s\n", name ? name : "");
        std::fflush(stdout);
    }
    auto it = config().support.find(name ? name : "");
    return it == config().support.end() || it->second;
}

FIXTURE_EXPORT const char* value(const char* key, const char* field, bool* ok) {
    auto it = config().values.find({key ? key : "", field ? field : ""});
    if (ok) *ok = it != config().values.end();
    return it == config().values.end() ? nullptr : it->second.c_str();
}
