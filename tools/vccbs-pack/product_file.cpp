/*
 * Holds a product file in memory as lines, each with its own line ending, and keeps the signature
 * trailer apart, so that saving gives back every byte that was not edited. load fills this state,
 * setEntry changes or adds lines in it, and save joins it again; nothing reaches the disk before
 * save. entries and setEntry recognise sections and entries through the same two helpers. Names
 * and values are handled as stored, without decrypting.
 */
#include "product_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "product/product_config.h"

namespace vccbs_pack {

namespace {

// One ";" and 512 hexadecimal digits, with no line end after them.
constexpr std::size_t kTrailerBytes = 513;

// Strips blanks and tabs only; the CR of a line end is already split off by load.
std::string trim(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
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

// The section name of a "[name]" line, or false.
bool sectionOf(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const std::size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// The trimmed name and value of a "name=value" line, or false.
bool entryOf(const std::string& line, std::string& name, std::string& value) {
    // Splits at the first "=", so "a=b=c" has the name "a" and the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    name = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !name.empty() && name[0] != '[';
}

}  // namespace

// A file that does not exist loads as an empty one and counts as success, which lets an entry be
// set in a new file.
bool ProductFile::load(const std::string& path, std::string& error) {
    m_lines.clear();
    m_ends.clear();
    m_trailer.clear();
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            bytes = all.str();
        } else if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
            std::fclose(probe);
            error = "cannot read " + path;
            return false;
        }
    }
    // The trailer is cut off before the lines are split, so it can never be taken for an entry or
    // have one added after it.
    if (bytes.size() >= kTrailerBytes &&
        vccbs::oemTrailerWellFormed(bytes.substr(bytes.size() - kTrailerBytes))) {
        const std::size_t start = bytes.size() - kTrailerBytes;
        if (start != 0 && bytes[start - 1] != '\n') {
            error = path + ": the signature trailer at its end does not stand on a line of its own";
            return false;
        }
        m_trailer = bytes.substr(start);
        bytes.resize(start);
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        if (nl == std::string::npos) {
            m_lines.push_back(bytes.substr(pos));
            m_ends.push_back("");
            break;
        }
        // For an empty line nl equals pos, and the byte before it belongs to the previous line or,
        // at the file's start, does not exist.
        const bool cr = nl > pos && bytes[nl - 1] == '\r';
        m_lines.push_back(bytes.substr(pos, nl - pos - (cr ? 1 : 0)));
        m_ends.push_back(cr ? "\r\n" : "\n");
        pos = nl + 1;
    }
    return true;
}

bool ProductFile::save(const std::string& path, std::string& error) const {
    std::string bytes;
    // m_lines and m_ends run in parallel: "a\r\nb" is held as "a", "b" with the ends "\r\n" and
    // "". Whoever inserts into one must insert into the other at the same index.
    for (std::size_t i = 0; i < m_lines.size(); ++i) bytes += m_lines[i] + m_ends[i];
    bytes += m_trailer;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so the stream is tested only afterwards; an earlier test could
    // miss a failed write.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Section names are compared without regard to ASCII case, entry names byte for byte as stored.
void ProductFile::setEntry(const std::string& section, const std::string& name, const std::string& value) {
    // Every line ends before a new one follows, whatever the last line had.
    auto terminateLast = [this] {
        if (!m_ends.empty() && m_ends.back().empty()) m_ends.back() = "\r\n";
    };
    bool inSection = false, found = false;
    std::size_t insertAt = 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        std::string s, n, v;
        if (sectionOf(m_lines[i], s)) {
            if (found) break;  // only the first occurrence of a section is read
            inSection = sameAscii(s, section);
            found = inSection;
            insertAt = i + 1;
            continue;
        }
        if (!inSection) continue;
        if (entryOf(m_lines[i], n, v)) {
            if (n == name) {
                m_lines[i] = name + "=" + value;
                return;
            }
            // Moves past the last entry seen, so blank lines that close a section stay below the
            // new one: with "[S]", "a=1", "", "[T]" it ends at 2.
            insertAt = i + 1;
        }
    }
    if (found) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), name + "=" + value);
        m_ends.insert(m_ends.begin() + static_cast<std::ptrdiff_t>(insertAt), "\r\n");
        // The new line became the last one, and its predecessor may have had no line end; without
        // this, "a=1" and "b=2" would be saved as "a=1b=2".
        if (insertAt == m_lines.size() - 1 && insertAt > 0 && m_ends[insertAt - 1].empty())
            m_ends[insertAt - 1] = "\r\n";
        return;
    }
    terminateLast();
    m_lines.push_back("[" + section + "]");
    m_ends.push_back("\r\n");
    m_lines.push_back(name + "=" + value);
    m_ends.push_back("\r\n");
}

std::vector<Entry> ProductFile::entries() const {
    std::vector<Entry> out;
    std::string section;
    // Entries ahead of the first header are left out. A flag is needed because "[]" is a header
    // with an empty name.
    bool any = false;
    for (const std::string& line : m_lines) {
        std::string s, n, v;
        if (sectionOf(line, s)) {
            section = s;
            any = true;
        } else if (any && entryOf(line, n, v)) {
            out.push_back({section, n, v});
        }
    }
    return out;
}

}  // namespace vccbs_pack
