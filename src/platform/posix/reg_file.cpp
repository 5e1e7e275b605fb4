/*
 * Reads registry export text into a RegTree. applyRegFile decodes the bytes, joins continued lines
 * and sorts the results: a section line goes through sectionPath and creates or removes a key, a
 * value line goes through applyValueLine and readData into the current section's key. Names are
 * folded on the way in, so RegTree compares them exactly and expects folded paths from its
 * callers. Deletions are also kept as marks in a second tree, which creating a key again does not
 * clear. Files applied to one tree build on each other, so their order matters.
 */
#include "platform/posix/reg_file.h"

#include <vector>

#include "platform/posix/upper_case.h"
#include "platform/posix/utf.h"

namespace vccbs::platform::posix {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string trim(const std::u16string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Folds ASCII letters only, which is enough for the fixed prefixes passed here; text that ends
// before the prefix does is no match.
bool startsWithNoCase(const std::u16string& s, std::size_t pos, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (pos + i >= s.size()) return false;
        char16_t c = s[pos + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        char p = prefix[i];
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
        if (c != static_cast<char16_t>(p)) return false;
    }
    return true;
}

// A section name such as HKEY_CURRENT_USER\Software\X: its root and folded
// components. False for roots the emulation does not hold.
bool sectionPath(const std::u16string& name, RegRoot& root, RegPath& path) {
    path.clear();
    bool first = true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find(u'\\', start);
        if (end == std::u16string::npos) end = name.size();
        if (end > start) {
            std::u16string part = foldRegName(name.substr(start, end - start));
            if (first) {
                if (part == u"HKEY_CURRENT_USER" || part == u"HKCU")
                    root = RegRoot::CurrentUser;
                else if (part == u"HKEY_LOCAL_MACHINE" || part == u"HKLM")
                    root = RegRoot::LocalMachine;
                else
                    return false;
                first = false;
            } else {
                path.push_back(std::move(part));
            }
        }
        start = end + 1;
    }
    // A name without any component has no root and is refused; a bare root is accepted with an
    // empty path.
    return !first;
}

// A quoted text starting at s[pos] == '"', with \\ and \" escapes; pos ends past
// the closing quote. False when the quote is not closed.
bool readQuoted(const std::u16string& s, std::size_t& pos, std::u16string& out) {
    ++pos;
    while (pos < s.size()) {
        char16_t c = s[pos++];
        if (c == u'"') return true;
        // A backslash makes the next character literal, whichever it is, so an escaped quote does
        // not end the text. Characters are appended to out, which callers pass in empty.
        if (c == u'\\' && pos < s.size()) c = s[pos++];
        out.push_back(c);
    }
    return false;
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Comma-separated two-digit hexadecimal bytes, blanks allowed around them.
bool readHexBytes(const std::u16string& s, std::size_t pos, std::string& out) {
    std::u16string rest = trim(s.substr(pos));
    // No digits at all is a valid value of zero bytes.
    if (rest.empty()) return true;
    std::size_t i = 0;
    while (true) {
        while (i < rest.size() && isBlank(rest[i])) ++i;
        if (i >= rest.size()) return true;  // a trailing comma
        int hi = i < rest.size() ? hexDigit(rest[i]) : -1;
        // "f,10" gives the bytes 0x0f and 0x10: the comma after f is no hex digit, so f stands
        // alone.
        int lo = i + 1 < rest.size() ? hexDigit(rest[i + 1]) : -1;
        if (hi < 0) return false;
        if (lo < 0) {  // a single digit byte
            out.push_back(static_cast<char>(hi));
            i += 1;
        } else {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
        while (i < rest.size() && isBlank(rest[i])) ++i;
        if (i == rest.size()) return true;
        if (rest[i] != u',') return false;
        ++i;
    }
}

// Low byte first whatever the host's byte order, then a two-byte terminator that counts in the
// value's size: "A" becomes 41 00 00 00.
std::string utf16Bytes(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The data after '=': "text", dword:, hex:, hex(N):. False when unreadable.
bool readData(const std::u16string& s, std::size_t pos, RegValueData& value) {
    if (pos < s.size() && s[pos] == u'"') {
        std::u16string text;
        if (!readQuoted(s, pos, text)) return false;
        // Anything but blanks after the closing quote makes the whole line unreadable.
        if (!trim(s.substr(pos)).empty()) return false;
        value.type = 1;
        value.bytes = utf16Bytes(text);
        return true;
    }
    if (startsWithNoCase(s, pos, "dword:")) {
        std::u16string digits = trim(s.substr(pos + 6));
        // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t v = 0;
        for (char16_t c : digits) {
            int d = hexDigit(c);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        value.type = 4;
        value.bytes.clear();
        // Stored low byte first: dword:1f gives 1f 00 00 00.
        for (int i = 0; i < 4; ++i) value.bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return true;
    }
    if (startsWithNoCase(s, pos, "hex:")) {
        value.type = 3;
        value.bytes.clear();
        return readHexBytes(s, pos + 4, value.bytes);
    }
    if (startsWithNoCase(s, pos, "hex(")) {
        std::size_t close = s.find(u')', pos + 4);
        // Between the parentheses stand one to eight hex digits, so the type fits in 32 bits:
        // hex(2): has its ')' at pos + 5, and pos + 12 is the last place allowed.
        if (close == std::u16string::npos || close == pos + 4 || close > pos + 12) return false;
        if (close + 1 >= s.size() || s[close + 1] != u':') return false;
        std::uint32_t type = 0;
        for (std::size_t i = pos + 4; i < close; ++i) {
            int d = hexDigit(s[i]);
            if (d < 0) return false;
            type = type * 16 + static_cast<std::uint32_t>(d);
        }
        value.type = type;
        value.bytes.clear();
        return readHexBytes(s, close + 2, value.bytes);
    }
    return false;
}

// The line must not be empty, since line[0] is read at once; applyRegFile passes only lines that
// start with '"' or '@'. For '@' the name stays empty, which is the key of the default value.
void applyValueLine(RegKeyData& key, const std::u16string& line, RegFileRefusals& refusals) {
    std::size_t pos = 0;
    std::u16string name;
    if (line[0] == u'@') {
        pos = 1;
    } else if (!readQuoted(line, pos, name)) {
        return;
    }
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != u'=') return;
    // Measured on the unescaped name, and only once '=' is found, so a line that is no assignment
    // is not counted as a refusal.
    if (name.size() > kRegMaxValueName) {
        ++refusals.valueNameTooLong;
        return;
    }
    ++pos;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    auto& values = key.values;
    std::u16string folded = foldRegName(name);
    // Only a lone '-' deletes. The name is recorded even if the key holds no such value, because a
    // built-in value may lie beneath it.
    if (pos < line.size() && line[pos] == u'-' && trim(line.substr(pos + 1)).empty()) {
        values.erase(folded);
        key.deletedValues.insert(folded);
        return;
    }
    RegValueData value;
    // The value is stored only when its data was read in full; an unreadable line leaves an
    // earlier value or deletion as it was.
    if (readData(line, pos, value)) {
        values[folded] = std::move(value);
        key.deletedValues.erase(folded);
    }
}

}  // namespace

std::u16string foldRegName(const std::u16string& name) { return upperCaseCopy(name); }

RegTree::RegTree() : m_user(new RegKeyData), m_machine(new RegKeyData) {}

const RegKeyData* RegTree::find(RegRoot r, const RegPath& path) const {
    const RegKeyData* key = &root(r);
    for (const std::u16string& part : path) {
        auto it = key->subkeys.find(part);
        if (it == key->subkeys.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

RegKeyData& RegTree::create(RegRoot r, const RegPath& path) {
    RegKeyData* key = &root(r);
    for (const std::u16string& part : path) {
        // operator[] adds an empty pointer for a new name, which is filled at once, so no null
        // child stays in the tree for find to follow.
        std::unique_ptr<RegKeyData>& child = key->subkeys[part];
        if (!child) child.reset(new RegKeyData);
        key = child.get();
    }
    return *key;
}

void RegTree::remove(RegRoot r, const RegPath& path) {
    // The mark is set before the keys are touched, since the search for the parent below may
    // return early. After a deletion of A, deleting A\B stops at A's mark and adds nothing; in the
    // other order, A's mark replaces the one on B.
    RegDeletedKeys* mark = r == RegRoot::CurrentUser ? &m_userDeleted : &m_machineDeleted;
    for (const std::u16string& part : path) {
        if (mark->deleted) break;  // already deleted with a key above it
        std::unique_ptr<RegDeletedKeys>& child = mark->below[part];
        if (!child) child.reset(new RegDeletedKeys);
        mark = child.get();
    }
    if (!mark->deleted) {
        mark->deleted = true;
        mark->below.clear();  // covered by this mark; keeps the marks linear in the file's size
    }
    // The root node itself must survive, because root() dereferences it unconditionally.
    if (path.empty()) {
        root(r).values.clear();
        root(r).subkeys.clear();
        return;
    }
    RegKeyData* parent = &root(r);
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto it = parent->subkeys.find(path[i]);
        if (it == parent->subkeys.end()) return;
        parent = it->second.get();
    }
    // Erasing the entry frees the whole subtree, so references from create() to keys in it become
    // invalid.
    parent->subkeys.erase(path.back());
}

bool RegTree::deleted(RegRoot r, const RegPath& path) const {
    const RegDeletedKeys* mark = r == RegRoot::CurrentUser ? &m_userDeleted : &m_machineDeleted;
    for (const std::u16string& part : path) {
        if (mark->deleted) return true;
        auto it = mark->below.find(part);
        if (it == mark->below.end()) return false;
        mark = it->second.get();
    }
    // The loop tests the marks above the key; this tests the key's own, or the root's for an empty
    // path.
    return mark->deleted;
}

RegFileRefusals applyRegFile(const std::string& fileBytes, RegTree& tree) {
    RegFileRefusals refusals;
    std::u16string text = decodeTextFile(fileBytes);
    RegKeyData* key = nullptr;  // null: outside any section the emulation holds
    std::u16string logical;
    RegPath path;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = trim(text.substr(pos, end - pos));
        // On a last line without a newline, pos passes text.size(), which ends the loop.
        pos = end + 1;
        // Only value data continues onto the next line: a comment or a section
        // that ends in a backslash ends there.
        const std::u16string& first = logical.empty() ? line : logical;
        // A backslash continues the line only if text follows, so data pending at the end of the
        // file is still applied. What counts is how the logical line began: a later piece starting
        // with '[' is still data.
        bool more = !line.empty() && line.back() == u'\\' && pos <= text.size() && first[0] != u';' &&
                    first[0] != u'[';
        if (more) line.pop_back();
        // Pieces are joined without a separator: "hex:01,\" followed by "  02" becomes
        // "hex:01,02".
        logical += logical.empty() ? line : trim(line);
        if (more) continue;
        line.swap(logical);
        logical.clear();
        if (line.empty() || line[0] == u';') continue;
        if (line[0] == u'[') {
            // Cleared before any check, so the values of a refused section are dropped instead of
            // landing in the previous key, and no pointer is left to a key that remove() frees.
            key = nullptr;
            // The last ']' closes the section, so a key name may contain one itself.
            std::size_t close = line.rfind(u']');
            if (close == std::u16string::npos) continue;
            std::u16string name = line.substr(1, close - 1);
            bool remove = !name.empty() && name[0] == u'-';
            RegRoot root = RegRoot::CurrentUser;
            if (!sectionPath(remove ? name.substr(1) : name, root, path)) continue;
            if (path.size() > kRegMaxDepth) {
                // Only sections that would create a key count as refusals; a deletion beyond the
                // limits is skipped silently.
                if (!remove) ++refusals.tooDeep;
                continue;
            }
            bool tooLong = false;
            for (const std::u16string& part : path) tooLong = tooLong || part.size() > kRegMaxKeyName;
            if (tooLong) {
                if (!remove) ++refusals.keyNameTooLong;
                continue;
            }
            if (remove)
                tree.remove(root, path);
            else
                key = &tree.create(root, path);
            continue;
        }
        if (key && (line[0] == u'"' || line[0] == u'@')) applyValueLine(*key, line, refusals);
    }
    return refusals;
}

}  // namespace vccbs::platform::posix
