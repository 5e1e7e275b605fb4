// Uses the installed public header and library as a host built elsewhere does:
// "write VALUE" stores consumer/key, "read VALUE" checks, in a later process,
// that the store gives it back. The store module is not beside this program:
// the library finds the one installed with it.
#include <vccbs/vccbs.h>

#include <cstdio>
#include <cstring>

static_assert(__cplusplus >= 201703L, "the package asks for C++17");

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const qn_mutable_string key("consumer/key");
    if (std::strcmp(argv[1], "write") == 0) {
        const bool ok = vccbs::setValue(key, qn_mutable_string(argv[2]));
        vccbs::clearBasicService();
        std::printf("setValue: %s\n", ok ? "true" : "false");
        return ok ? 0 : 1;
    }
    const qn_mutable_string answer = vccbs::flushRead(key, qn_mutable_string("(no value)"));
    std::printf("%s\n", answer.str().c_str());
    return answer.str() == argv[2] ? 0 : 1;
}
