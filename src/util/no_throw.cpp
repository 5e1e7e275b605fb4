#include "util/no_throw.h"

#include <cstdio>

#include "platform/debug.h"

namespace vccbs {

void reportStoppedException(const char* where, const std::exception* e) noexcept {
    char line[300];
    const char* what = nullptr;
    if (e) {
        try {
            what = e->what();
        } catch (...) {
            what = nullptr;
        }
    }
    std::snprintf(line, sizeof line, "vccbs: %s: stopped an exception (%s); answered the default\n",
                  where ? where : "?", what ? what : "not a std::exception");
    platform::debugOutput(line);
}

}  // namespace vccbs
