// UTF-8 <-> UTF-16 for the POSIX implementation: file names, .reg and INI text.
// Invalid sequences become U+FFFD; nothing here fails.
#ifndef VCCBS_PLATFORM_POSIX_UTF_H
#define VCCBS_PLATFORM_POSIX_UTF_H

#include <cstddef>
#include <string>

namespace vccbs::platform::posix {

// Decodes one sequence per pass: the lead byte gives the length, the following bytes add six bits
// each, and the result is range-checked before it is written.
inline std::u16string utf8ToUtf16(const char* s, std::size_t n) {
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes.
    out.reserve(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte (0x80 to 0xBF) gives 0.
        unsigned len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) {
            out.push_back(0xFFFD);
            // Skips one byte only, so valid text after a broken sequence survives: E4 41 gives
            // U+FFFD and then 'A'.
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits. For C3 A4 the mask is 0x1F, leaving 3, and the loop
        // makes (3 << 6) | 0x24 = 0xE4, 'ä'.
        unsigned cp = len == 1 ? c : (c & (0x7F >> len));
        bool ok = true;
        for (unsigned k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Smallest code point for each length, to refuse overlong forms: C0 80 decodes to 0, below
        // 0x80, and becomes two U+FFFD.
        static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

inline std::u16string utf8ToUtf16(const std::string& s) { return utf8ToUtf16(s.data(), s.size()); }

inline std::string utf16ToUtf8(const char16_t* s, std::size_t n) {
    std::string out;
    // Only a starting size: a single unit can take three bytes.
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned cp = s[i];
        // The bound on i + 1 comes first, so a high surrogate at the very end is not paired with a
        // unit past the input; it falls to the next branch as a lone one.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+4E2D splits into 4, 0x38 and 0x2D, giving E4 B8 AD.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

inline std::string utf16ToUtf8(const std::u16string& s) { return utf16ToUtf8(s.data(), s.size()); }

// Decodes a text file: UTF-16LE with BOM, UTF-8 with BOM, otherwise UTF-8.
inline std::u16string decodeTextFile(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string out;
        out.reserve(bytes.size() / 2);
        // Starts after the BOM, and an odd last byte is dropped because it has no partner.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return out;
    }
    // The BOM is cut off here so that it does not become a U+FEFF in front of the first line.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return utf8ToUtf16(bytes.data() + 3, bytes.size() - 3);
    return utf8ToUtf16(bytes);
}

}  // namespace vccbs::platform::posix

#endif
