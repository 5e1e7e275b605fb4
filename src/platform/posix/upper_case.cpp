/*
 * Folds UTF-16 text one unit at a time, so the length never changes. ASCII is folded by
 * arithmetic; other units go through a table built on the first such lookup and then kept.
 */
#include "platform/posix/upper_case.h"

#include <array>

#include "platform/posix/upper_case_table.h"

namespace vccbs::platform::posix {

namespace {

// The generated runs, expanded once into one unit for each unit.
const std::array<char16_t, 0x10000>& table() {
    static const std::array<char16_t, 0x10000> upper = [] {
        std::array<char16_t, 0x10000> out{};
        // Starts as the identity, so units outside every run map to themselves.
        for (unsigned c = 0; c < out.size(); ++c) out[c] = static_cast<char16_t>(c);
        for (const upper_case::Run& run : upper_case::kRuns)
            for (unsigned c = run.first; c <= run.last; c += run.stride)
                out[c] = static_cast<char16_t>(static_cast<int>(c) + run.delta);
        return out;
    }();
    return upper;
}

}  // namespace

char16_t upperCase(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    // The table has 0x10000 entries, so any char16_t is a valid index.
    return table()[c];
}

std::u16string upperCaseCopy(const std::u16string& text) {
    std::u16string out(text);
    for (char16_t& c : out) c = upperCase(c);
    return out;
}

}  // namespace vccbs::platform::posix
