#include "platform/posix/ini_file.h"

#include "platform/posix/utf.h"
#include "platform/text.h"

namespace vccbs::platform::posix {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0x1A;
}

void trimRange(const std::u16string& s, std::size_t& b, std::size_t& e) {
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
}

// Folds only A to Z; other letters must match exactly.
bool equalNoCase(const std::u16string& s, std::size_t b, std::size_t e, const std::u16string& name) {
    if (e - b != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t x = s[b + i], y = name[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

std::u16string trimmed(const std::u16string& s) {
    std::size_t b = 0, e = s.size();
    trimRange(s, b, e);
    return s.substr(b, e - b);
}

// Cuts the range at its first NUL: the Windows calls keep names and values as
// C strings, so "ab\0cd" reads as "ab" (the line itself still ends at its line end).
void cutAtNul(const std::u16string& s, std::size_t b, std::size_t& e) {
    for (std::size_t i = b; i < e; ++i)
        if (s[i] == 0) {
            e = i;
            return;
        }
}

// UTF-16BE with BOM, read as the Windows calls read it.
std::u16string decodeUtf16Be(const std::string& bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                            static_cast<unsigned char>(bytes[i + 1])));
    return out;
}

// UTF-16LE, UTF-16BE or UTF-8 with BOM; otherwise text in the active code page.
std::u16string decodeIniText(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) return decodeUtf16Be(bytes);
    const bool bom = (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) ||
                     (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0);
    const unsigned cp = activeCodePage();
    if (bom || cp == kCodePageUtf8 || bytes.empty() || bytes.size() > 0x7FFFFFFF)
        return decodeTextFile(bytes);
    const int count = static_cast<int>(bytes.size());
    const int units = multiByteToWide(cp, bytes.data(), count, nullptr, 0);
    if (units <= 0) return decodeTextFile(bytes);
    std::u16string text(static_cast<std::size_t>(units), u'\0');
    multiByteToWide(cp, bytes.data(), count, reinterpret_cast<wchar*>(&text[0]), units);
    return text;
}

}  // namespace

bool iniFindValue(const std::string& fileBytes, const std::u16string& section, const std::u16string& key,
                  std::u16string& value) {
    const std::u16string text = decodeIniText(fileBytes);
    const std::u16string wantSection = trimmed(section);
    const std::u16string wantKey = trimmed(key);
    enum { Before, Inside, After } state = wantSection.empty() ? Inside : Before;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A line ends at CR, LF or CRLF, as the Windows calls read INI files.
        std::size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string::npos) end = text.size();
        std::size_t b = pos, e = end;
        pos = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
        trimRange(text, b, e);
        if (b == e) continue;  // a ';' line is an ordinary key, as the Windows calls read it
        if (text[b] == u'[') {
            std::size_t close = text.rfind(u']', e - 1);
            if (close == std::u16string::npos || close <= b) continue;
            std::size_t nb = b + 1, ne = close;
            trimRange(text, nb, ne);
            cutAtNul(text, nb, ne);
            if (state == Inside) {
                state = After;  // only the first section of a name is searched
                break;
            }
            if (state == Before && equalNoCase(text, nb, ne, wantSection)) state = Inside;
            continue;
        }
        if (state != Inside) continue;
        std::size_t eq = text.find(u'=', b);
        bool hasValue = eq != std::u16string::npos && eq < e;
        std::size_t kb = b, ke = hasValue ? eq : e;
        trimRange(text, kb, ke);
        cutAtNul(text, kb, ke);
        if (!equalNoCase(text, kb, ke, wantKey)) continue;
        if (!hasValue) return false;  // the first of duplicate keys wins, even without a value
        std::size_t vb = eq + 1, ve = e;
        trimRange(text, vb, ve);
        cutAtNul(text, vb, ve);
        value = text.substr(vb, ve - vb);
        return true;
    }
    return false;
}

std::uint32_t iniCopyResult(const std::u16string* value, const std::u16string& defaultValue, char16_t* out,
                            std::uint32_t capacity) {
    if (!out || capacity == 0) return 0;
    std::u16string text;
    if (value) {
        text = *value;
    } else {
        text = defaultValue;
        while (!text.empty() && text.back() == u' ') text.pop_back();
    }
    // One matching pair of quotes is dropped, from the default too; a lone quote character is
    // kept, being shorter than 2.
    if (text.size() >= 2 && (text[0] == u'"' || text[0] == u'\'') && text.back() == text[0])
        text = text.substr(1, text.size() - 2);
    // capacity is at least 1 here, so capacity - 1 cannot wrap; a capacity of 4 keeps abc of
    // abcdef.
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    text.copy(out, n);
    out[n] = 0;
    return static_cast<std::uint32_t>(n);
}

std::uint32_t iniParseInt(const std::u16string& value) {
    std::size_t i = 0;
    while (i < value.size() && isBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
    unsigned base = 10;
    if (i + 1 < value.size() && value[i] == u'0') {
        char16_t p = value[i + 1];
        // Lower case only, as Wine reads them: "0X1F" is 0.
        if (p == u'x') base = 16;
        if (p == u'o') base = 8;
        if (p == u'b') base = 2;
        // Skips the prefix: 0x1F reads 1F in base 16 and gives 31, while 010 has no prefix and
        // gives 10.
        if (base != 10) i += 2;
    }
    std::uint32_t result = 0;
    for (; i < value.size(); ++i) {
        char16_t c = value[i];
        unsigned d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        if (d >= base) break;
        // Overflow wraps modulo 2^32, so 4294967297 gives 1.
        result = result * base + d;
    }
    return negative ? 0u - result : result;
}

std::uint32_t iniIntResult(const std::u16string* value, int defaultValue) {
    if (!value) return static_cast<std::uint32_t>(defaultValue);
    char16_t text[kIniIntBuffer];
    // Going through the buffer drops quotes and cuts long values before parsing. An empty value
    // gives the default, while a value without leading digits, such as xyz, gives 0.
    if (iniCopyResult(value, std::u16string(), text, kIniIntBuffer) == 0)
        return static_cast<std::uint32_t>(defaultValue);
    return iniParseInt(text);
}

}  // namespace vccbs::platform::posix
