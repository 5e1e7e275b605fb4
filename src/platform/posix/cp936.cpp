/*
 * Converts between code page 936 bytes and UTF-16 units through two lookup tables built on first
 * use and kept for the process. The generated word list is unpacked into one unit per lead and
 * trail pair, which decoding indexes directly. Encoding uses the inverse, built by walking that
 * same array, so both directions rest on one source. Neither direction stops at bad input: a
 * substitute is written and the conversion goes on.
 */
#include "platform/posix/cp936.h"

#include <array>
#include <cstdint>

#include "platform/posix/cp936_table.h"

namespace vccbs::platform::posix {

namespace {

constexpr int kLeads = cp936::kLeadLast - cp936::kLeadFirst + 1;
constexpr std::size_t kPairCount = static_cast<std::size_t>(kLeads) * cp936::kTrailsPerLead;

bool isLead(unsigned b) { return b >= cp936::kLeadFirst && b <= cp936::kLeadLast; }
bool isTrail(unsigned t) { return t >= 0x40 && t <= 0xFE && t != 0x7F; }
// 0x40..0x7E give 0..62 and 0x80..0xFE give 63..189, closing the gap at 0x7F; t must have passed
// isTrail.
std::size_t trailIndex(unsigned t) { return t < 0x80 ? t - 0x40 : t - 0x80 + 63; }

// The generated table, unpacked once: the unit of every pair.
const std::array<char16_t, kPairCount>& pairUnits() {
    static const std::array<char16_t, kPairCount> units = [] {
        std::array<char16_t, kPairCount> out{};
        std::size_t at = 0;
        const std::size_t words = sizeof cp936::kPairs / sizeof cp936::kPairs[0];
        for (std::size_t i = 0; i < words && at < kPairCount;) {
            const unsigned w = cp936::kPairs[i++];
            // A word with the top bit set is a run: 0x8003 then 0x4E00 gives 0x4E00, 0x4E01,
            // 0x4E02. Otherwise the word counts the literal units that follow it.
            if (w & 0x8000) {
                for (unsigned k = 0; k < (w & 0x7FFF) && at < kPairCount; ++k)
                    out[at++] = static_cast<char16_t>(cp936::kPairs[i] + k);
                ++i;
            } else {
                for (unsigned k = 0; k < w && i < words && at < kPairCount; ++k)
                    out[at++] = static_cast<char16_t>(cp936::kPairs[i++]);
            }
        }
        return out;
    }();
    return units;
}

// The bytes of every unit as one number (one or two bytes), built once: the first
// sequence that decodes to a unit, then the generator's exceptions.
const std::array<std::uint16_t, 0x10000>& unitBytes() {
    static const std::array<std::uint16_t, 0x10000> bytes = [] {
        std::array<std::uint16_t, 0x10000> out{};
        for (unsigned b = 1; b < 0x80; ++b) out[b] = static_cast<std::uint16_t>(b);
        if (!out[cp936::kByte80]) out[cp936::kByte80] = 0x80;
        if (!out[cp936::kByteFF]) out[cp936::kByteFF] = 0xFF;
        const auto& units = pairUnits();
        for (std::size_t i = 0; i < kPairCount; ++i) {
            // The lowest pair wins when several decode to one unit, and the single bytes set above
            // win over any pair.
            if (out[units[i]]) continue;
            const unsigned lead = cp936::kLeadFirst + static_cast<unsigned>(i / cp936::kTrailsPerLead);
            const unsigned index = static_cast<unsigned>(i % cp936::kTrailsPerLead);
            const unsigned trail = index < 63 ? 0x40 + index : 0x80 + index - 63;
            out[units[i]] = static_cast<std::uint16_t>(lead << 8 | trail);
        }
        for (std::size_t u = 0x80; u < out.size(); ++u)
            if (!out[u]) out[u] = '?';
        // Done last, so that an exception replaces a pair or a '?' set above.
        for (const cp936::EncodeException& e : cp936::kEncodeExceptions)
            if (e.unit) out[e.unit] = e.bytes;
        return out;
    }();
    return bytes;
}

}  // namespace

std::u16string cp936Decode(const char* in, std::size_t n, bool* exact) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const auto& units = pairUnits();
    std::u16string out;
    out.reserve(n);
    bool replaced = false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char16_t>(b));
        } else if (!isLead(b)) {
            out.push_back(b == 0x80 ? cp936::kByte80 : cp936::kByteFF);
        } else if (i + 1 == n || p[i + 1] == 0) {
            // i stays on the lead, so the next pass emits the NUL as a character of its own.
            out.push_back(u'?');
            replaced = true;
        } else {
            const unsigned t = p[++i];
            if (isTrail(t)) {
                out.push_back(units[static_cast<std::size_t>(b - cp936::kLeadFirst) * cp936::kTrailsPerLead +
                                    trailIndex(t)]);
            } else {
                out.push_back(u'?');
                replaced = true;
            }
        }
    }
    if (exact) *exact = !replaced;
    return out;
}

std::string cp936Encode(const char16_t* in, std::size_t n) {
    const auto& bytes = unitBytes();
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // Entry 0 would hold the bytes of any pair whose table unit is 0, so NUL is encoded
        // without the lookup.
        const unsigned v = in[i] ? bytes[in[i]] : 0;
        if (v > 0xFF) out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

}  // namespace vccbs::platform::posix
