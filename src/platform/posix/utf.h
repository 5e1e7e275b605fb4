// UTF-8 <-> UTF-16 for the POSIX implementation: file names, .reg and INI text.
// Ill-formed sequences become U+FFFD (see utf8ToUtf16); nothing here fails.
#ifndef VCCBS_PLATFORM_POSIX_UTF_H
#define VCCBS_PLATFORM_POSIX_UTF_H

#include <cstddef>
#include <string>

namespace vccbs::platform::posix {

// Decodes UTF-8 as MultiByteToWideChar(65001, 0) does (the answers recorded under
// Wine agree case by case): an ill-formed sequence becomes one U+FFFD for the
// bytes read up to the first one that cannot continue it, that byte starting
// afresh. A lead byte takes its continuation bytes one by one and stops after the
// first that makes an overlong form or a surrogate ("E0 80", "ED A0" are one
// U+FFFD each), or before the one that would pass U+10FFFF ("F4 90" is one); C0,
// C1 and F5 to FF stand alone. So "F5 80 80" gives three, "E1 80 41" one and 'A'.
// A sequence whose lead byte asks for more bytes than remain ends the text with
// one U+FFFD for all that is left.
inline std::u16string utf8ToUtf16(const char* s, std::size_t n) {
    std::u16string out;
    out.reserve(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i++];
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c));
            continue;
        }
        const unsigned more = c < 0xC2 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF5 ? 3 : 0;
        if (more > n - i) {
            out.push_back(0xFFFD);
            break;
        }
        static const unsigned kMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
        unsigned cp = c & kMask[more];
        bool ok = more > 0;
        for (unsigned k = 0; ok && k < more; ++k) {
            const unsigned b = p[i] ^ 0x80u;
            const unsigned next = (cp << 6) | b;
            const unsigned left = more - 1 - k;  // continuation bytes still to come
            // Not a continuation byte, or past U+10FFFF: the byte is not taken.
            if (b >= 0x40 || (left == 1 && next >= (0x110000u >> 6))) {
                ok = false;
                break;
            }
            cp = next;
            ++i;
            // Overlong forms and surrogates end the sequence after this byte.
            const bool overlong =
                (left == 2 && cp < 0x10) || (left == 1 && cp < 0x20) || (left == 0 && cp < 0x80);
            if (overlong || (left == 1 && cp >= (0xD800u >> 6) && cp <= (0xDFFFu >> 6))) ok = false;
        }
        if (!ok) {
            out.push_back(0xFFFD);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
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
