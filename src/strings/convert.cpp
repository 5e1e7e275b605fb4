// Conversions between narrow text and UTF-16, and the boolean and integer parsers.
#include "strings/convert.h"

#include <climits>
#include <cstring>

#include "platform/text.h"

namespace vccbs {

namespace {

typedef unsigned char byte;

// Length up to the first NUL for a negative count; NULL is empty.
std::size_t narrowLength(const char* p, std::ptrdiff_t count) {
    if (count >= 0) return p ? static_cast<std::size_t>(count) : 0;
    return p ? std::strlen(p) : 0;
}

// Following bytes a UTF-8 lead byte takes with it, and the units it makes.
int trailBytes(byte b) {
    if (b >= 0xC0 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF7) return 3;
    return 0;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The value of an allowed character as a digit, or 99 when it is not one.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// strtol of a 32-bit long, as the Windows C run time does it: an optional sign, a
// "0x"/"0X" prefix for base 16 (and base 0, which reads a leading 0 as octal), then
// digits. Sets consumed to the characters converted (0 when no digit was read, the
// prefix included) and overflow when the value does not fit in 32 bits.
std::int32_t strtol32(const char* s, std::size_t n, int base, std::size_t& consumed, bool& overflow) {
    consumed = 0;
    overflow = false;
    if (base < 0 || base == 1 || base > 36) return 0;
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if ((base == 0 || base == 16) && i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (base == 0) base = i < n && s[i] == '0' ? 8 : 10;
    const std::uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    std::uint64_t value = 0;
    bool any = false;
    for (; i < n; ++i) {
        const int d = digitValue(s[i]);
        if (d >= base) break;
        any = true;
        if (!overflow) {
            value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            if (value > limit) overflow = true;
        }
    }
    if (!any) return 0;
    consumed = i;
    if (overflow) return negative ? INT32_MIN : INT32_MAX;
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
}

// The run of ASCII letters at the start of text (reading at most one character
// more than the word has) is exactly the word in one of its three spellings; a
// following non-letter does not prevent the match.
bool matchWord(const char* text, std::size_t length, const char* lower, const char* capital,
               const char* upper) {
    const std::size_t wordLength = std::strlen(lower);
    const std::size_t readable = length < wordLength + 1 ? length : wordLength + 1;
    std::size_t run = 0;
    while (run < readable && isAsciiLetter(text[run])) ++run;
    if (run != wordLength) return false;
    return std::memcmp(text, lower, run) == 0 || std::memcmp(text, capital, run) == 0 ||
           std::memcmp(text, upper, run) == 0;
}

}  // namespace

unsigned effectiveCodePage() {
    const unsigned cp = platform::activeCodePage();
    return cp == 936 || cp == 20936 ? 54936 : cp;
}

WideString acpToWide(const char* chars, std::ptrdiff_t count) {
    const std::size_t length = narrowLength(chars, count);
    if (length == 0) return WideString();
    const unsigned cp = effectiveCodePage();
    if (cp == platform::kCodePageUtf8) return utf8ToWide(chars, static_cast<std::ptrdiff_t>(length));
    if (length > static_cast<std::size_t>(INT_MAX)) return WideString();
    const int in = static_cast<int>(length);
    const int n = platform::multiByteToWide(cp, chars, in, nullptr, 0);
    if (n <= 0) return WideString();
    WideString w;
    qn_utf16_char* p = w.begin_exclusive_writing(static_cast<std::size_t>(n));
    const int written = platform::multiByteToWide(cp, chars, in, p, n);
    w.end_exclusive_writing(p, written < 0 ? 0 : static_cast<std::size_t>(written));
    return w;
}

WideString utf8ToWide(const char* bytes, std::ptrdiff_t count) {
    const std::size_t length = narrowLength(bytes, count);
    if (length == 0) return WideString();
    const byte* in = reinterpret_cast<const byte*>(bytes);

    // Pass one: the number of UTF-16 units. A lead byte takes its following bytes
    // whatever they are; a four-byte lead always makes a surrogate pair.
    std::size_t units = 0;
    for (std::size_t i = 0; i < length;) {
        // ASCII and stray continuation bytes: one unit each.
        const std::size_t runStart = i;
        while (i < length && in[i] < 0xC0) ++i;
        units += i - runStart;
        if (i == length) break;
        const int trail = trailBytes(in[i]);
        units += trail == 3 ? 2 : 1;
        const std::size_t left = length - i - 1;
        i += 1 + (static_cast<std::size_t>(trail) < left ? static_cast<std::size_t>(trail) : left);
    }

    WideString w;
    qn_utf16_char* out = w.begin_exclusive_writing(units);
    std::size_t o = 0;
    for (std::size_t i = 0; i < length;) {
        while (i < length && in[i] < 0xC0) out[o++] = static_cast<qn_utf16_char>(in[i++]);
        if (i == length) break;
        const byte b = in[i];
        const int trail = trailBytes(b);
        // Following bytes, 0 where the input has ended.
        std::uint32_t t[3] = {0, 0, 0};
        std::size_t taken = 0;
        for (; taken < static_cast<std::size_t>(trail) && i + 1 + taken < length; ++taken)
            t[taken] = in[i + 1 + taken];
        i += 1 + taken;
        switch (trail) {
            case 0:
                out[o++] = static_cast<qn_utf16_char>(b);
                break;
            case 1:
                out[o++] = static_cast<qn_utf16_char>(((b & 0x1Fu) << 6) + (t[0] & 0x3Fu));
                break;
            case 2:
                out[o++] =
                    static_cast<qn_utf16_char>(((b & 0x0Fu) << 12) | ((t[0] & 0x3Fu) << 6) | (t[1] & 0x3Fu));
                break;
            default: {
                const std::uint32_t c =
                    (((b & 0x07u) << 18) | ((t[0] & 0x3Fu) << 12) | ((t[1] & 0x3Fu) << 6) | (t[2] & 0x3Fu)) -
                    0x10000u;
                out[o++] = static_cast<qn_utf16_char>(0xD800u | ((c >> 10) & 0x3FFu));
                out[o++] = static_cast<qn_utf16_char>(0xDC00u | (c & 0x3FFu));
                break;
            }
        }
    }
    w.end_exclusive_writing(out, o);
    return w;
}

std::string wideToAcp(const qn_utf16_char* units, std::size_t count) {
    if (count == 0 || !units) return std::string();
    const unsigned cp = effectiveCodePage();
    if (cp == platform::kCodePageUtf8) return wideToUtf8(units, count);
    if (count > static_cast<std::size_t>(INT_MAX)) return std::string();
    const int in = static_cast<int>(count);
    const int n = platform::wideToMultiByte(cp, units, in, nullptr, 0);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    const int written = platform::wideToMultiByte(cp, units, in, &s[0], n);
    s.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return s;
}

std::string wideToUtf8(const qn_utf16_char* units, std::size_t count) {
    if (count == 0 || !units) return std::string();
    auto isHigh = [](std::uint32_t u) { return (u & 0xFC00u) == 0xD800u; };

    // Pass one: the number of bytes. A high surrogate takes the next unit with it
    // whatever that unit is; alone at the end it still makes four bytes.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t u = units[i];
        ++bytes;
        if (isHigh(u)) {
            // The pair's two units and 2 more, or the lone unit and 3 more.
            if (i + 1 < count) ++i;
            bytes += 3;
        } else if (u > 0x7F) {
            bytes += u < 0x800 ? 1 : 2;
        }
    }

    std::string s(bytes, '\0');
    std::size_t o = 0;
    auto put = [&](std::uint32_t b) { s[o++] = static_cast<char>(static_cast<byte>(b)); };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t u = units[i];
        if (isHigh(u)) {
            const std::uint32_t lo = i + 1 < count ? static_cast<std::uint32_t>(units[++i]) : 0u;
            const std::uint32_t c = (((u & 0x3FFu) << 10) | (lo & 0x3FFu)) + 0x10000u;
            put(0xF0u | (c >> 18));
            put(0x80u | ((c >> 12) & 0x3Fu));
            put(0x80u | ((c >> 6) & 0x3Fu));
            put(0x80u | (lo & 0x3Fu));
        } else if (u < 0x80) {
            put(u);
        } else if (u < 0x800) {
            put(0xC0u | ((u >> 6) & 0x1Fu));
            put(0x80u | (u & 0x3Fu));
        } else {
            put(0xE0u | (u >> 12));
            put(0x80u | ((u >> 6) & 0x3Fu));
            put(0x80u | (u & 0x3Fu));
        }
    }
    return s;
}

StdWideString asciiToWide(const char* text) {
    StdWideString out;
    for (; text && *text; ++text)
        out.push_back(static_cast<qn_utf16_char>(static_cast<unsigned char>(*text)));
    return out;
}

StdWideString toWString(const qn_mutable_string& s, bool utf8) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
    const WideString w = utf8 ? utf8ToWide(s.data(), n) : acpToWide(s.data(), n);
    return StdWideString(w.data(), w.size());
}

qn_mutable_string fromWString(const StdWideString& w, bool utf8) {
    std::string narrow;
    if (utf8) {
        narrow = wideToUtf8(w.data(), w.size());
        const std::size_t nul = narrow.find('\0');
        if (nul != std::string::npos) narrow.resize(nul);
    } else {
        narrow = wideToAcp(w.data(), w.size());
    }
    return qn_mutable_string(narrow.data(), static_cast<std::ptrdiff_t>(narrow.size()));
}

namespace {

// Where parsing starts: the caller's position, or 0. False when there is nothing
// left to parse there (the position, if any, stays as it was).
bool parseStart(const char* text, std::size_t length, const std::size_t* position, std::size_t& start) {
    start = position ? *position : 0;
    return text && start < length;
}

}  // namespace

bool parseBool(const char* text, std::size_t length, bool defaultValue, std::size_t* position) {
    std::size_t start = 0;
    if (!parseStart(text, length, position, start)) return defaultValue;
    const char* p = text + start;
    const std::size_t left = length - start;
    const char c = p[0];
    if (c == 'f' || c == 'F') {
        if (!matchWord(p, left, "false", "False", "FALSE")) return defaultValue;
        if (position) *position += 5;
        return false;
    }
    if (c == 't' || c == 'T') {
        if (!matchWord(p, left, "true", "True", "TRUE")) return defaultValue;
        if (position) *position += 4;
        return true;
    }
    if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        std::size_t consumed = 0;
        const std::int32_t v = parseInt(p, left, 0, &consumed, 0);
        if (consumed == 0) return defaultValue;
        if (position) *position += consumed;
        return v != 0;
    }
    return defaultValue;
}

std::int32_t parseInt(const char* text, std::size_t length, std::int32_t defaultValue, std::size_t* position,
                      int base) {
    std::size_t start = 0;
    if (!parseStart(text, length, position, start)) return defaultValue;
    const char* p = text + start;
    const std::size_t left = length - start;
    const bool letters = !(base >= 1 && base <= 10);
    constexpr std::size_t kMaxRun = 42;
    std::size_t run = 0;
    while (run < left && run < kMaxRun) {
        const char c = p[run];
        if (!(c == '+' || c == '-' || (c >= '0' && c <= '9') || (letters && isAsciiLetter(c)))) break;
        ++run;
    }
    if (run == 0) return defaultValue;
    std::size_t consumed = 0;
    bool overflow = false;
    const std::int32_t v = strtol32(p, run, base, consumed, overflow);
    if (consumed == 0 || overflow) return defaultValue;
    if (position) *position += consumed;
    return v;
}

qn_mutable_string asciiCaseCopy(const char* s, bool lower) {
    qn_mutable_string r(s);
    const char from = lower ? 'A' : 'a';
    const char to = lower ? 'a' : 'A';
    for (std::size_t i = 0, n = r.size(); i < n; ++i) {
        const char c = r[i];
        if (c >= from && c <= from + 25) r.set_at(i, static_cast<char>(c - from + to));
    }
    return r;
}

}  // namespace vccbs
