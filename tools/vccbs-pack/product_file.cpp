#include "product_file.h"

#include <vector>

#include "crypt/aes.h"
#include "file_access.h"
#include "platform/text.h"
#include "product/product_cipher.h"
#include "product/product_config.h"
#include "strings/convert.h"

namespace vccbs_pack {

namespace {

constexpr std::size_t kTrailerBytes = 513;
const char kUtf8Bom[] = "\xEF\xBB\xBF";
const char kUtf16LeBom[] = "\xFF\xFE";
const char kUtf16BeBom[] = "\xFE\xFF";

// The blanks that the library's INI reader drops around names and values.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A name or value as the reader takes it: trimmed, then cut at its first NUL.
std::string readerText(const std::string& s) {
    std::string t = trim(s);
    const std::size_t nul = t.find('\0');
    if (nul != std::string::npos) t.resize(nul);
    return t;
}

// Folds only A to Z, whatever the locale; bytes of other characters must match exactly.
bool sameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The section name of a "[name]" line (up to its last ']', as the reader takes
// it), or false.
bool sectionOf(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const std::size_t close = t.rfind(']');
    if (close == std::string::npos || close == 0) return false;
    name = readerText(t.substr(1, close - 1));
    return true;
}

// The trimmed name and value of a "name=value" line, or false.
bool entryOf(const std::string& line, std::string& name, std::string& value) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    name = readerText(line.substr(0, eq));
    value = readerText(line.substr(eq + 1));
    return !name.empty() && name[0] != '[';
}

std::string wideToUtf8(const std::u16string& units) {
    return vccbs::wideToUtf8(reinterpret_cast<const qn_utf16_char*>(units.data()), units.size());
}

std::u16string utf8ToUnits(const std::string& text) {
    const vccbs::WideString wide = vccbs::utf8ToWide(text.data(), static_cast<std::ptrdiff_t>(text.size()));
    return std::u16string(wide.data(), wide.data() + wide.size());
}

}  // namespace

std::string ProductFile::decode(const std::string& raw) const {
    if (raw.empty()) return std::string();
    if (m_encoding == FileEncoding::kUtf16Le || m_encoding == FileEncoding::kUtf16Be) {
        const std::size_t low = m_encoding == FileEncoding::kUtf16Le ? 0 : 1;
        std::u16string units;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i + low]) |
                                                  (static_cast<unsigned char>(raw[i + 1 - low]) << 8)));
        return wideToUtf8(units);
    }
    const unsigned cp = vccbs::platform::activeCodePage();
    if (m_encoding == FileEncoding::kUtf8Bom || cp == vccbs::platform::kCodePageUtf8) return raw;
    const int count = static_cast<int>(raw.size());
    const int n = vccbs::platform::multiByteToWide(cp, raw.data(), count, nullptr, 0);
    if (n <= 0) return raw;  // as the reader: text it cannot convert is read as UTF-8
    std::u16string units(static_cast<std::size_t>(n), u'\0');
    vccbs::platform::multiByteToWide(cp, raw.data(), count,
                                     reinterpret_cast<vccbs::platform::wchar*>(&units[0]), n);
    return wideToUtf8(units);
}

bool ProductFile::encode(const std::string& utf8, std::string& raw) const {
    raw.clear();
    if (m_encoding == FileEncoding::kUtf16Le || m_encoding == FileEncoding::kUtf16Be) {
        const bool little = m_encoding == FileEncoding::kUtf16Le;
        for (char16_t unit : utf8ToUnits(utf8)) {
            const char lowByte = static_cast<char>(unit & 0xFF), highByte = static_cast<char>(unit >> 8);
            raw.push_back(little ? lowByte : highByte);
            raw.push_back(little ? highByte : lowByte);
        }
        return true;
    }
    const unsigned cp = vccbs::platform::activeCodePage();
    if (m_encoding == FileEncoding::kUtf8Bom || cp == vccbs::platform::kCodePageUtf8 || utf8.empty()) {
        raw = utf8;
        return true;
    }
    const std::u16string units = utf8ToUnits(utf8);
    const auto* in = reinterpret_cast<const vccbs::platform::wchar*>(units.data());
    const int count = static_cast<int>(units.size());
    const int n = vccbs::platform::wideToMultiByte(cp, in, count, nullptr, 0);
    if (n <= 0) return false;
    raw.assign(static_cast<std::size_t>(n), '\0');
    vccbs::platform::wideToMultiByte(cp, in, count, &raw[0], n);
    return decode(raw) == utf8;  // a character the code page lacks would become '?'
}

void ProductFile::splitLines(const std::string& body) {
    const bool wide = m_encoding == FileEncoding::kUtf16Le || m_encoding == FileEncoding::kUtf16Be;
    const std::size_t unit = wide ? 2 : 1;
    const std::size_t low = m_encoding == FileEncoding::kUtf16Be ? 1 : 0;
    // Whether the unit at `at` is the ASCII character c.
    auto isUnit = [&](std::size_t at, char c) {
        return at + unit <= body.size() && body[at + low] == c && (!wide || body[at + 1 - low] == '\0');
    };
    // CR, LF and CRLF each end a line, as the reader splits them.
    std::size_t start = 0;
    for (std::size_t at = 0; at + unit <= body.size(); at += unit) {
        const bool cr = isUnit(at, '\r');
        if (!cr && !isUnit(at, '\n')) continue;
        const std::size_t stop = at;
        if (cr && isUnit(at + unit, '\n')) at += unit;
        Line line;
        line.raw = body.substr(start, stop - start);
        line.end = body.substr(stop, at + unit - stop);
        line.text = decode(line.raw);
        if (m_newLineEnd.empty()) m_newLineEnd = line.end;
        m_lines.push_back(std::move(line));
        start = at + unit;
    }
    if (start < body.size()) {
        Line line;
        line.raw = body.substr(start);
        line.text = decode(line.raw);
        m_lines.push_back(std::move(line));
    }
    if (m_newLineEnd.empty()) encode("\r\n", m_newLineEnd);
}

bool ProductFile::load(const std::string& path, bool missingIsEmpty, std::string& error) {
    m_lines.clear();
    m_trailer.clear();
    m_bom.clear();
    m_newLineEnd.clear();
    m_warnings.clear();
    m_encoding = FileEncoding::kCodePage;
    std::string bytes, reason;
    switch (readWholeFile(path, bytes, reason)) {
        case ReadResult::kRead:
            break;
        case ReadResult::kMissing:
            if (!missingIsEmpty) {
                error = "cannot read " + path + ": no such file";
                return false;
            }
            break;
        case ReadResult::kFailed:
            error = "cannot read " + path + ": " + reason;
            return false;
    }
    if (bytes.compare(0, 2, kUtf16LeBom) == 0) {
        m_encoding = FileEncoding::kUtf16Le;
        m_bom = kUtf16LeBom;
    } else if (bytes.compare(0, 3, kUtf8Bom) == 0) {
        m_encoding = FileEncoding::kUtf8Bom;
        m_bom = kUtf8Bom;
    } else if (bytes.compare(0, 2, kUtf16BeBom) == 0) {
        m_encoding = FileEncoding::kUtf16Be;
        m_bom = kUtf16BeBom;
    }
    if (bytes.size() >= m_bom.size() + kTrailerBytes &&
        vccbs::oemTrailerWellFormed(bytes.substr(bytes.size() - kTrailerBytes))) {
        const std::size_t start = bytes.size() - kTrailerBytes;
        if (start != m_bom.size() && bytes[start - 1] != '\n' && bytes[start - 1] != '\r') {
            error = path + ": the signature trailer at its end does not stand on a line of its own";
            return false;
        }
        m_trailer = bytes.substr(start);
        bytes.resize(start);
    }
    splitLines(bytes.substr(m_bom.size()));
    if (m_trailer.empty()) {
        // A trailer on the last line that is not the file's last 513 bytes.
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            const std::string text = trim(it->text);
            if (text.empty()) continue;
            if (text.size() == kTrailerBytes && vccbs::oemTrailerWellFormed(text))
                m_warnings.push_back(
                    path +
                    ": its last line has the signature trailer's form, but the library checks the file's "
                    "last 513 bytes" +
                    std::string(m_encoding == FileEncoding::kUtf16Le || m_encoding == FileEncoding::kUtf16Be
                                    ? " as bytes, which in UTF-16 never hold it"
                                    : ", and a line end follows the trailer") +
                    ": with the OEM checks on (TovraCheckOemSignature) the library ignores this file as an "
                    "oem.ini");
            break;
        }
    }
    return true;
}

bool ProductFile::save(const std::string& path, std::string& error) const {
    std::string bytes = m_bom;
    for (const Line& line : m_lines) bytes += line.raw + line.end;
    bytes += m_trailer;
    std::string reason;
    if (!replaceFile(path, bytes, reason)) {
        error = "cannot write " + path + ": " + reason + " (the file is unchanged)";
        return false;
    }
    return true;
}

ProductFile::Line ProductFile::makeLine(const std::string& utf8) const {
    Line line;
    encode(utf8, line.raw);
    line.text = utf8;
    line.end = m_newLineEnd;
    return line;
}

bool ProductFile::setEntry(const std::string& section, const std::string& name, const std::string& value,
                           std::string& error) {
    const std::string wanted = trim(section);
    bool inSection = false, found = false;
    std::size_t insertAt = 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        std::string s, n, v;
        if (sectionOf(m_lines[i].text, s)) {
            if (found) break;  // only the first occurrence of a section is read
            inSection = sameAscii(s, wanted);
            found = inSection;
            insertAt = i + 1;
            continue;
        }
        if (!inSection) continue;
        if (entryOf(m_lines[i].text, n, v)) {
            if (sameAscii(n, name)) {
                const std::string end = m_lines[i].end;
                m_lines[i] = makeLine(name + "=" + value);
                m_lines[i].end = end;
                return true;
            }
            insertAt = i + 1;
        }
    }
    std::string header;
    if (!found && !encode("[" + section + "]", header)) {
        error = "the section name cannot be written in this file's code page";
        return false;
    }
    // Every line ends before a new one follows, whatever the last line had.
    auto terminateBefore = [this](std::size_t at) {
        if (at > 0 && m_lines[at - 1].end.empty()) m_lines[at - 1].end = m_newLineEnd;
    };
    if (found) {
        terminateBefore(insertAt);
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), makeLine(name + "=" + value));
        return true;
    }
    terminateBefore(m_lines.size());
    m_lines.push_back(makeLine("[" + section + "]"));
    m_lines.push_back(makeLine(name + "=" + value));
    return true;
}

std::vector<Entry> ProductFile::entries() const {
    std::vector<Entry> out;
    std::string section;
    bool any = false;
    for (const Line& line : m_lines) {
        std::string s, n, v;
        if (sectionOf(line.text, s)) {
            section = s;
            any = true;
        } else if (any && entryOf(line.text, n, v)) {
            out.push_back({section, n, v});
        }
    }
    return out;
}

std::vector<Entry> ProductFile::sectionEntries(const std::string& section) const {
    std::vector<Entry> out;
    const std::string wanted = trim(section);
    bool inSection = false, found = false;
    std::string name;
    for (const Line& line : m_lines) {
        std::string s, n, v;
        if (sectionOf(line.text, s)) {
            if (found) break;
            inSection = found = sameAscii(s, wanted);
            name = s;
        } else if (inSection && entryOf(line.text, n, v)) {
            out.push_back({name, n, v});
        }
    }
    return out;
}

bool decryptStoredText(const std::string& stored, std::string& plain) {
    plain.clear();
    if (stored.empty()) return true;
    const std::string cipher = vccbs::productBytesFromText(stored);
    if (cipher.empty() || cipher.size() % 16 != 0) return false;
    std::vector<unsigned char> out(cipher.size());
    std::uint32_t length = 0;
    if (!vccbs::aesDecryptPadded(reinterpret_cast<const unsigned char*>(vccbs::productFileKey().data()),
                                 reinterpret_cast<const unsigned char*>(cipher.data()), out.data(),
                                 static_cast<std::uint32_t>(cipher.size()), &length))
        return false;
    plain.assign(out.begin(), out.begin() + length);
    const std::size_t nul = plain.find('\0');
    if (nul != std::string::npos) plain.resize(nul);
    return true;
}

}  // namespace vccbs_pack
