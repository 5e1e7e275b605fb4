// Writes src/platform/posix/cp936_table.h from Wine's own conversions of code
// page 936: run under Wine (see generate.sh), it converts every single byte,
// every lead and trail byte pair and every UTF-16 unit with
// MultiByteToWideChar / WideCharToMultiByte (flags 0), checks that the rules the
// POSIX converter applies around the table hold (ASCII as it is, a lead byte cut
// at the end or followed by NUL gives '?', a lead with any other trail outside
// the table's ranges gives one '?' for both bytes, no unit writes more than two
// bytes), and writes the table, then reads it back and compares it with Wine's
// answers once more. Exit code 0 when the header was written.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kCp = 936;
constexpr int kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr int kTrailsPerLead = 190;  // 0x40-0x7E and 0x80-0xFE

int trailAt(int i) { return i < 63 ? 0x40 + i : 0x80 + (i - 63); }
bool isTrail(int t) { return t >= 0x40 && t <= 0xFE && t != 0x7F; }

[[noreturn]] void fail(const char* what, unsigned a, unsigned b = 0) {
    std::fprintf(stderr, "gen_cp936: %s (%X %X)\n", what, a, b);
    std::exit(1);
}

std::vector<WCHAR> decode(const std::string& bytes) {
    WCHAR out[8];
    int n = MultiByteToWideChar(kCp, 0, bytes.data(), static_cast<int>(bytes.size()), out, 8);
    if (n <= 0) fail("MultiByteToWideChar failed", static_cast<unsigned char>(bytes[0]));
    return std::vector<WCHAR>(out, out + n);
}

std::string encode(WCHAR unit) {
    char out[8];
    int n = WideCharToMultiByte(kCp, 0, &unit, 1, out, 8, nullptr, nullptr);
    if (n <= 0 || n > 2) fail("WideCharToMultiByte gave no or more than two bytes", unit);
    return std::string(out, static_cast<std::size_t>(n));
}

// The units of every lead/trail pair in the table's order.
std::vector<WCHAR> pairTable() {
    std::vector<WCHAR> table;
    for (int lead = kLeadFirst; lead <= kLeadLast; ++lead) {
        if (!IsDBCSLeadByteEx(kCp, static_cast<BYTE>(lead))) fail("not a lead byte", lead);
        for (int t = 0; t < 256; ++t) {
            std::vector<WCHAR> u = decode(std::string{static_cast<char>(lead), static_cast<char>(t)});
            if (t == 0) {
                if (u.size() != 2 || u[0] != '?' || u[1] != 0) fail("lead and NUL", lead);
            } else if (!isTrail(t)) {
                if (u.size() != 1 || u[0] != '?') fail("lead and a byte outside the trail ranges", lead, t);
            } else {
                if (u.size() != 1 || u[0] == '?')
                    fail("a pair in the trail ranges is not one character", lead, t);
                table.push_back(u[0]);
            }
        }
        std::vector<WCHAR> cut = decode(std::string(1, static_cast<char>(lead)));
        if (cut.size() != 1 || cut[0] != '?') fail("a cut lead byte", lead);
    }
    return table;
}

// The table as a stream of 16-bit words: a word with the top bit set starts a run
// of (word & 0x7FFF) consecutive units from the next word; any other word n is
// followed by n units as they are.
std::vector<unsigned> pack(const std::vector<WCHAR>& table) {
    constexpr std::size_t kMinRun = 4;
    std::vector<unsigned> words;
    std::vector<WCHAR> literal;
    auto flush = [&] {
        if (literal.empty()) return;
        words.push_back(static_cast<unsigned>(literal.size()));
        words.insert(words.end(), literal.begin(), literal.end());
        literal.clear();
    };
    for (std::size_t i = 0; i < table.size();) {
        std::size_t n = 1;
        while (i + n < table.size() && table[i + n] == table[i] + n && n < 0x7FFF) ++n;
        if (n >= kMinRun) {
            flush();
            words.push_back(0x8000u | static_cast<unsigned>(n));
            words.push_back(table[i]);
        } else {
            literal.insert(literal.end(), table.begin() + static_cast<long>(i),
                           table.begin() + static_cast<long>(i + n));
            if (literal.size() > 0x7000) flush();
        }
        i += n;
    }
    flush();
    return words;
}

std::vector<WCHAR> unpack(const std::vector<unsigned>& words) {
    std::vector<WCHAR> table;
    for (std::size_t i = 0; i < words.size();) {
        unsigned w = words[i++];
        if (w & 0x8000) {
            for (unsigned k = 0; k < (w & 0x7FFF); ++k) table.push_back(static_cast<WCHAR>(words[i] + k));
            ++i;
        } else {
            for (unsigned k = 0; k < w; ++k) table.push_back(static_cast<WCHAR>(words[i++]));
        }
    }
    return table;
}

// What the POSIX converter derives for encoding: the first sequence (ASCII, the
// single bytes, then the pairs in order) that decodes to a unit; 0 for none.
std::vector<unsigned> inverse(WCHAR byte80, WCHAR byteFF, const std::vector<WCHAR>& table) {
    std::vector<unsigned> enc(0x10000, 0);
    for (unsigned b = 1; b < 0x80; ++b) enc[b] = b;
    if (!enc[byte80]) enc[byte80] = 0x80;
    if (!enc[byteFF]) enc[byteFF] = 0xFF;
    for (std::size_t i = 0; i < table.size(); ++i) {
        unsigned seq = static_cast<unsigned>((kLeadFirst + i / kTrailsPerLead) << 8) |
                       static_cast<unsigned>(trailAt(static_cast<int>(i % kTrailsPerLead)));
        if (!enc[table[i]]) enc[table[i]] = seq;
    }
    return enc;
}

// The converter the header serves, on whole strings: decoding as the rules above say.
std::vector<WCHAR> modelDecode(const std::string& s, WCHAR byte80, WCHAR byteFF,
                               const std::vector<WCHAR>& table) {
    std::vector<WCHAR> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<WCHAR>(b));
        } else if (b == 0x80 || b == 0xFF) {
            out.push_back(b == 0x80 ? byte80 : byteFF);
        } else if (i + 1 == s.size() || s[i + 1] == 0) {
            out.push_back('?');
        } else {
            const int t = static_cast<unsigned char>(s[++i]);
            out.push_back(isTrail(t) ? table[static_cast<std::size_t>((b - kLeadFirst) * kTrailsPerLead +
                                                                      (t < 0x80 ? t - 0x40 : t - 0x80 + 63))]
                                     : static_cast<WCHAR>('?'));
        }
    }
    return out;
}

// Random strings through Wine and through the model: the per-sequence answers
// the table holds must also be what Wine gives for text of many sequences.
void checkStrings(WCHAR byte80, WCHAR byteFF, const std::vector<WCHAR>& table,
                  const std::vector<unsigned>& encoding) {
    const unsigned char kBytes[] = {0x00, 0x20, 0x3F, 0x40, 0x41, 0x7E, 0x7F, 0x80,
                                    0x81, 0xA1, 0xA2, 0xB0, 0xD6, 0xE3, 0xFE, 0xFF};
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 200000; ++round) {
        std::string s;
        const unsigned n = 1 + next() % 9;
        for (unsigned k = 0; k < n; ++k)
            s.push_back(static_cast<char>(next() % 2 ? kBytes[next() % sizeof kBytes] : next() & 0xFF));
        WCHAR w[32];
        const int got = MultiByteToWideChar(kCp, 0, s.data(), static_cast<int>(s.size()), w, 32);
        if (std::vector<WCHAR>(w, w + (got > 0 ? got : 0)) != modelDecode(s, byte80, byteFF, table))
            fail("a string decodes otherwise than its sequences", static_cast<unsigned char>(s[0]), n);
        std::vector<WCHAR> units;
        for (unsigned k = 0; k < n; ++k)
            units.push_back(static_cast<WCHAR>(next() % 3 ? next() : 0xD7F0 + next() % 0x40));
        char b[64];
        const int len = WideCharToMultiByte(kCp, 0, units.data(), static_cast<int>(units.size()), b, 64,
                                            nullptr, nullptr);
        std::string expected;
        for (WCHAR u : units) {
            unsigned v = encoding[u];
            if (v > 0xFF) expected.push_back(static_cast<char>(v >> 8));
            expected.push_back(static_cast<char>(v & 0xFF));
        }
        if (std::string(b, static_cast<std::size_t>(len > 0 ? len : 0)) != expected)
            fail("a text encodes otherwise than its units", units[0], n);
    }
}

unsigned bytesValue(const std::string& s) {
    unsigned v = 0;
    for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_cp936 OUTPUT.h\n");
        return 2;
    }
    for (int b = 0; b < 0x80; ++b) {
        std::vector<WCHAR> u = decode(std::string(1, static_cast<char>(b)));
        if (u.size() != 1 || u[0] != b) fail("ASCII byte", b);
        if (encode(static_cast<WCHAR>(b)) != std::string(1, static_cast<char>(b))) fail("ASCII unit", b);
    }
    for (int b = 0x80; b < kLeadFirst; ++b)
        if (IsDBCSLeadByteEx(kCp, static_cast<BYTE>(b))) fail("0x80 is a lead byte", b);
    if (IsDBCSLeadByteEx(kCp, 0xFF)) fail("0xFF is a lead byte", 0xFF);
    const WCHAR byte80 = decode("\x80")[0], byteFF = decode("\xFF")[0];
    const std::vector<WCHAR> table = pairTable();
    const std::vector<unsigned> words = pack(table);
    if (unpack(words) != table) fail("packing does not round-trip", 0);

    const std::vector<unsigned> derived = inverse(byte80, byteFF, table);
    std::vector<std::pair<unsigned, unsigned>> extras;  // unit, bytes ('?' is 0x3F)
    for (unsigned u = 0x80; u < 0x10000; ++u) {
        const unsigned wine = bytesValue(encode(static_cast<WCHAR>(u)));
        const unsigned ours = derived[u] ? derived[u] : '?';
        if (wine != ours) extras.emplace_back(u, wine);
    }

    std::vector<unsigned> encoding(0x10000);
    for (unsigned u = 0; u < 0x10000; ++u) encoding[u] = bytesValue(encode(static_cast<WCHAR>(u)));
    checkStrings(byte80, byteFF, table, encoding);

    FILE* out = std::fopen(argv[1], "wb");
    if (!out) fail("cannot write the output", 0);
    std::fprintf(out,
                 "// Code page 936 as Wine 8 converts it, generated by tools/gen/cp936/gen_cp936.cpp\n"
                 "// (tools/gen/cp936/generate.sh); do not edit. Used by text.cpp.\n"
                 "#ifndef VCCBS_PLATFORM_POSIX_CP936_TABLE_H\n#define VCCBS_PLATFORM_POSIX_CP936_TABLE_H\n\n"
                 "#include <cstdint>\n\n// clang-format off\nnamespace vccbs::platform::posix::cp936 {\n\n"
                 "// Bytes 0x00-0x7F are ASCII; 0x81-0xFE lead a pair; these two stand alone.\n"
                 "constexpr char16_t kByte80 = 0x%04X;\nconstexpr char16_t kByteFF = 0x%04X;\n\n"
                 "// Trails 0x40-0x7E and 0x80-0xFE (190 a lead), leads 0x81-0xFE in order.\n"
                 "constexpr int kLeadFirst = 0x%02X, kLeadLast = 0x%02X, kTrailsPerLead = %d;\n\n"
                 "// The units of every pair in that order, packed: a word with the top bit set\n"
                 "// starts a run of (word & 0x7FFF) consecutive units from the next word; any\n"
                 "// other word n is followed by n units as they are.\n"
                 "constexpr std::uint16_t kPairs[] = {",
                 byte80, byteFF, kLeadFirst, kLeadLast, kTrailsPerLead);
    for (std::size_t i = 0; i < words.size(); ++i)
        std::fprintf(out, "%s0x%04X,", i % 12 == 0 ? "\n    " : " ", words[i]);
    std::fprintf(out,
                 "\n};\n\n"
                 "// Encoding takes the first sequence that decodes to a unit (ASCII, the two\n"
                 "// single bytes, then the pairs in order) and '?' for a unit none decodes to,\n"
                 "// except for these units: {unit, bytes}, the bytes as one number (one or two).\n"
                 "struct EncodeException {\n    std::uint16_t unit;\n    std::uint16_t bytes;\n};\n"
                 "constexpr EncodeException kEncodeExceptions[] = {");
    for (std::size_t i = 0; i < extras.size(); ++i)
        std::fprintf(out, "%s{0x%04X, 0x%04X},", i % 6 == 0 ? "\n    " : " ", extras[i].first,
                     extras[i].second);
    if (extras.empty()) std::fprintf(out, "{0, 0}");
    std::fprintf(out,
                 "\n};\n\n}  // namespace vccbs::platform::posix::cp936\n// clang-format on\n\n#endif\n");
    std::fclose(out);
    std::fprintf(stderr, "gen_cp936: %zu pairs in %zu words, %zu encoding exceptions\n", table.size(),
                 words.size(), extras.size());
    return 0;
}
