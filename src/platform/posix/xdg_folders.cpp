/*
 * Picks each folder from the environment: the XDG variable first, then $HOME for the user's
 * folders or a fixed path for the machine's. The helpers write out only on success, so each ||
 * chain can fall through with the caller's string intact.
 */
#include "platform/posix/xdg_folders.h"

#include <cstdlib>

namespace vccbs::platform::posix {

namespace {

// The variable's value when it is an absolute path.
bool absoluteVariable(const char* name, std::string& out) {
    const char* value = std::getenv(name);
    // An empty value fails here too, as its first character is the terminator.
    if (!value || value[0] != '/') return false;
    out = value;
    return true;
}

// $HOME followed by below, when $HOME is set and not empty.
bool underHome(const char* below, std::string& out) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    out = std::string(home) + below;
    return true;
}

}  // namespace

bool xdgConfigHome(std::string& out) {
    return absoluteVariable("XDG_CONFIG_HOME", out) || underHome("/.config", out);
}

bool xdgDataHome(std::string& out) {
    return absoluteVariable("XDG_DATA_HOME", out) || underHome("/.local/share", out);
}

std::string xdgConfigDir() {
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
        const std::string list = dirs;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // For "rel::/opt/xdg" this passes over the relative entry and the empty one and
            // returns "/opt/xdg".
            if (end > start && list[start] == '/') return list.substr(start, end - start);
            start = end + 1;
        }
    }
    return "/etc/xdg";
}

}  // namespace vccbs::platform::posix
