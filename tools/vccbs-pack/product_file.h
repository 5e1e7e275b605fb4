// A product file (oem.ini or product.dat) as text lines, edited in place: entries
// are added or replaced, everything else stays byte for byte, and a signature
// trailer at the end of the file stays its last line.
#pragma once

#include <string>
#include <vector>

namespace vccbs_pack {

struct Entry {
    std::string section;  // as written between the brackets
    std::string name;     // the key as stored (encrypted text form)
    std::string value;    // the value as stored
};

class ProductFile {
public:
    // Reads the file; a missing file is an empty one. False (with a reason) when
    // it cannot be read, or when its last 513 bytes have the trailer's form but
    // do not stand on a line of their own (an edit would change that line).
    bool load(const std::string& path, std::string& error);
    // Writes the text back, the trailer (if any) last, nothing after it.
    bool save(const std::string& path, std::string& error) const;

    // Replaces the value of the first entry named name in section (section names
    // compared ignoring ASCII case, as the readers do), or adds the entry at the
    // end of the section's first occurrence, or a new section at the end.
    void setEntry(const std::string& section, const std::string& name, const std::string& value);

    // Every entry line (name=value) in file order.
    std::vector<Entry> entries() const;
    bool hasTrailer() const { return !m_trailer.empty(); }

private:
    std::vector<std::string> m_lines;  // without their line ends
    std::vector<std::string> m_ends;   // "\r\n", "\n" or "" (the last line)
    std::string m_trailer;             // the last 513 bytes when they are a trailer line
};

}  // namespace vccbs_pack
