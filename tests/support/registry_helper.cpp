#include "support/registry_helper.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#endif

#include "support/scenario.h"
#include "support/text_util.h"

namespace vccbs_test {

namespace {

// Lowest byte first: 0x1234 in 2 bytes gives 34 12.
std::string littleEndian(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The length is given because the constructor from a plain literal would stop at the first null
// and give an empty string.
const std::string kTerminator("\0\0", 2);

}  // namespace

std::string utf16leBytes(const std::string& utf8) {
    std::string out;
    for (char16_t c : utf8ToUtf16(utf8)) out += littleEndian(c, 2);
    return out;
}

RegValue RegValue::string(const std::string& text) { return raw(1, utf16leBytes(text) + kTerminator); }
RegValue RegValue::expandString(const std::string& text) { return raw(2, utf16leBytes(text) + kTerminator); }
RegValue RegValue::dword(std::uint32_t value) { return raw(4, littleEndian(value, 4)); }
RegValue RegValue::qword(std::uint64_t value) { return raw(11, littleEndian(value, 8)); }
RegValue RegValue::binary(const std::string& bytes) { return raw(3, bytes); }
// Each text carries its own terminator and one more closes the list: a and b give 61 00 00 00 62
// 00 00 00 00 00.
RegValue RegValue::multiString(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& text : texts) bytes += utf16leBytes(text) + kTerminator;
    return raw(7, bytes + kTerminator);
}
RegValue RegValue::raw(std::uint32_t type, const std::string& bytes) {
    RegValue value;
    value.type = type;
    value.bytes = bytes;
    return value;
}

#if defined(_WIN32)

namespace {

HKEY rootOf(RegHive hive) { return hive == RegHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
// The 64-bit view is requested explicitly, so a 32-bit test process is not redirected to the
// 32-bit one.
REGSAM viewOf(RegView view) { return view == RegView::Wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

}  // namespace

bool setRegistryValue(RegHive hive, RegView view, const std::string& subkey, const std::string& name,
                      const RegValue& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(rootOf(hive), widen(subkey).c_str(), 0, nullptr, 0, KEY_WRITE | viewOf(view), nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The system counts a terminator the caller left out of a string's size when
    // one follows the data; non-zero bytes after it keep unterminated data as given.
    std::string data = value.bytes + std::string(4, '\x7F');
    LONG status =
        RegSetValueExW(key, widen(name).c_str(), 0, value.type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(value.bytes.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool deleteRegistryValue(RegHive hive, RegView view, const std::string& subkey, const std::string& name) {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(rootOf(hive), widen(subkey).c_str(), 0, KEY_SET_VALUE | viewOf(view), &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    status = RegDeleteValueW(key, widen(name).c_str());
    RegCloseKey(key);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool deleteRegistryKey(RegHive hive, RegView view, const std::string& subkey) {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(rootOf(hive), widen(subkey).c_str(), 0, KEY_ALL_ACCESS | viewOf(view), &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    status = RegDeleteKeyExW(rootOf(hive), widen(subkey).c_str(), viewOf(view), 0);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool interactiveHiveSeparate() { return false; }

#else

namespace {

std::mutex g_mutex;

// The .reg file the helper appends to for a hive: a file of its own inside the
// folder that the variable names (a temporary folder when unset), or the file
// itself when the variable names one.
std::string helperFile(RegHive hive) {
    // CurrentUser and LocalMachine share one location, where the section heading tells them apart;
    // InteractiveUser has a variable of its own.
    const char* variable = hive == RegHive::InteractiveUser ? "VCCBS_REGISTRY_INTERACTIVE" : "VCCBS_REGISTRY";
    std::string location = getEnv(variable);
    if (location.empty()) {
        char pattern[] = "/tmp/vccbs-registry-XXXXXX";
        if (!mkdtemp(pattern)) return std::string();
        location = pattern;
        setenv(variable, location.c_str(), 1);
        // Removed when the process ends; the temporary folder is this process's own.
        static std::vector<std::string>* made = new std::vector<std::string>();
        // The list is empty only before the first folder, so the exit handler is registered once;
        // the vector is never freed and can still be read at exit.
        if (made->empty())
            std::atexit([] {
                std::error_code ignored;
                for (const std::string& dir : *made) std::filesystem::remove_all(dir, ignored);
            });
        made->push_back(location);
    }
    struct stat st;
    // What exists is judged by its kind, a missing path by its ending: a missing /tmp/a.reg is
    // used as a file, a missing /tmp/a is made a folder.
    bool isFile = stat(location.c_str(), &st) == 0
                      ? !S_ISDIR(st.st_mode)
                      : location.size() > 4 && location.compare(location.size() - 4, 4, ".reg") == 0;
    if (isFile) return location;
    mkdir(location.c_str(), 0700);
    return location + "/zz-registry-helper.reg";
}

// Wow32 changes the heading only under Software of LocalMachine: Software\Foo becomes
// HKEY_LOCAL_MACHINE\Software\Wow6432Node\Foo. The comparison ignores ASCII case, while the
// heading keeps the caller's spelling. For user hives both views give the same heading.
std::string sectionName(RegHive hive, RegView view, const std::string& subkey) {
    std::string path = subkey;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (hive == RegHive::LocalMachine && view == RegView::Wow32) {
        std::string lower;
        for (char c : path) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        if (lower == "software" || lower.compare(0, 9, "software\\") == 0)
            path = path.substr(0, 8) + "\\Wow6432Node" + path.substr(8);
    }
    return std::string(hive == RegHive::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + path;
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Appends lines to the hive's file; the file is replaced by a rename, so a reader
// never sees it half written and always sees a new file.
bool append(RegHive hive, const std::string& text) {
    // Held from reading to renaming, so two threads cannot both extend the same old content and
    // lose one change.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string path = helperFile(hive);
    if (path.empty()) return false;
    std::string content = readFile(path);
    if (content.empty()) content = "Windows Registry Editor Version 5.00\r\n";
    content += "\r\n" + text;
    // Lies beside the target, since a rename replaces a file in one step only within one file
    // system.
    std::string temporary = path + ".tmp";
    if (!writeFile(temporary, content)) return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

bool setRegistryValue(RegHive hive, RegView view, const std::string& subkey, const std::string& name,
                      const RegValue& value) {
    char type[16];
    // The type is written in hexadecimal, so 11 becomes hex(b):, and the longest result, 14
    // characters, fits the buffer.
    std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.type));
    std::string line = (name.empty() ? std::string("@") : quoted(name)) + "=" + type;
    for (std::size_t i = 0; i < value.bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(value.bytes[i]));
        if (i > 0) line += ",";
        // Starts a continuation line after each 24 bytes; the comma goes before the backslash.
        if (i > 0 && i % 24 == 0) line += "\\\r\n  ";
        line += byte;
    }
    return append(hive, "[" + sectionName(hive, view, subkey) + "]\r\n" + line + "\r\n");
}

bool deleteRegistryValue(RegHive hive, RegView view, const std::string& subkey, const std::string& name) {
    return append(hive, "[" + sectionName(hive, view, subkey) + "]\r\n" +
                            (name.empty() ? std::string("@") : quoted(name)) + "=-\r\n");
}

// A minus before the key name marks the whole key as deleted. True means the entry was written,
// whether or not the key was set before.
bool deleteRegistryKey(RegHive hive, RegView view, const std::string& subkey) {
    return append(hive, "[-" + sectionName(hive, view, subkey) + "]\r\n");
}

bool interactiveHiveSeparate() { return true; }

#endif

}  // namespace vccbs_test
