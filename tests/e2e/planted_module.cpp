// A module that another local user plants where a victim's host might load it
// from (as vccsdk.so, vso.so or vbaseconfigcenter64.so): it says so on standard
// error the moment it is loaded, and does nothing else. A test that finds the
// line knows the victim's process ran the attacker's code.
#include <cstdio>

namespace {

__attribute__((constructor)) void announce() {
    std::fputs("vccbs test: the planted module was loaded\n", stderr);
    std::fflush(stderr);
}

}  // namespace
