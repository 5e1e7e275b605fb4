// Uses the installed public header and library: the string type and the exported
// functions. Without a configuration store a read answers the caller's default.
#include <vccbs/vccbs.h>

#include <cstdio>

int main() {
    const qn_mutable_string fallback("installed-default");
    const qn_mutable_string answer = vccbs::value(qn_mutable_string("consumer/key"), fallback);
    std::printf("%s\n", answer.str().c_str());
    return answer.str() == "installed-default" ? 0 : 1;
}
