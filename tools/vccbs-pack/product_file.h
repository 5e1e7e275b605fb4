// A product file (oem.ini or product.dat) as text lines, edited in place: entries
// are added or replaced, everything else stays byte for byte, and a signature
// trailer at the end of the file stays its last line.
//
// The file is read in the encodings of the library's INI reader: UTF-16LE,
// UTF-16BE or UTF-8 with a byte-order mark, otherwise text in the active code
// page; CR, LF and CRLF end a line, and a NUL ends a name or value. Lines
// are kept in the file's own encoding and line ends; text is decoded to UTF-8
// only to be searched, and new lines are written in the file's encoding, so an
// edit never changes the encoding or the bytes of another line.
#pragma once

#include <string>
#include <vector>

namespace vccbs_pack {

enum class FileEncoding { kCodePage, kUtf8Bom, kUtf16Le, kUtf16Be };

struct Entry {
    std::string section;  // between the brackets, UTF-8
    std::string name;     // the key as stored (encrypted text form), UTF-8
    std::string value;    // the value as stored, UTF-8
};

class ProductFile {
public:
    // Reads and parses the file. A missing file is an empty one when
    // missingIsEmpty, an error otherwise; anything but a readable regular file
    // is an error with its reason. Also false when the file's last 513 bytes
    // have the trailer's form but do not stand on a line of their own (an edit
    // would change that line).
    bool load(const std::string& path, bool missingIsEmpty, std::string& error);
    // Writes the text back (the trailer, if any, last, nothing after it) through
    // a temporary file renamed into place; missing parent folders are made.
    bool save(const std::string& path, std::string& error) const;

    // Replaces the value of the first entry named name (ASCII letter case
    // ignored, as the readers compare) in the first section named section, or
    // adds the entry at the end of that section, or a new section at the end.
    // False when section cannot be written in the file's encoding.
    bool setEntry(const std::string& section, const std::string& name, const std::string& value,
                  std::string& error);

    // Every entry line (name=value) in file order.
    std::vector<Entry> entries() const;
    // The entries of the first section named section: the only ones the
    // library reads for it.
    std::vector<Entry> sectionEntries(const std::string& section) const;
    bool hasTrailer() const { return !m_trailer.empty(); }
    FileEncoding encoding() const { return m_encoding; }
    // What the library will make of the file as it stands, said while loading
    // (a trailer that is not the last 513 bytes, for one).
    const std::vector<std::string>& warnings() const { return m_warnings; }

private:
    struct Line {
        std::string raw;   // the bytes in the file's encoding, without the line end
        std::string text;  // the same decoded to UTF-8
        std::string end;   // the line end's bytes, empty for a last line without one
    };
    bool encode(const std::string& utf8, std::string& raw) const;
    std::string decode(const std::string& raw) const;
    void splitLines(const std::string& body);
    Line makeLine(const std::string& utf8) const;

    FileEncoding m_encoding = FileEncoding::kCodePage;
    std::string m_bom;  // the byte-order mark as found
    std::vector<Line> m_lines;
    std::string m_newLineEnd;  // the file's first line end, CRLF when it has none
    std::string m_trailer;     // the last 513 bytes when they are a trailer line
    std::vector<std::string> m_warnings;
};

// The plaintext of a stored name or value (up to its first NUL byte), or false
// when it does not decrypt. An empty text decrypts to an empty plaintext.
bool decryptStoredText(const std::string& stored, std::string& plain);

// How many characters of an entry's stored value the library reads: its
// private-profile read has room for 2,048 units, the last one the NUL.
constexpr std::size_t kStoredValueLimit = 2047;

}  // namespace vccbs_pack
