/*
 * Looks at what the library leaves on disk without going through the library, and lets processes
 * meet through files. Store rows come straight from SQLite; key names come from a folder listing
 * filtered first by suffix, then by GUID form. For a meeting, one process publishes a file and the
 * other polls for its name. No state is kept between calls, so parent and children can use these
 * helpers independently.
 */
#include "integ_util.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/scenario.h"
#include "support/text_util.h"

namespace integ {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be private to its source file.
const char kKeyNamePath[] = "virizuvevor/common/vrt/cryptfilenamekey";

bool underWine() { return vccbs_test::underWine(); }

bool keyStoreHasFiles() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isGuidName(const std::string& text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits follow the brace at index 0, so the first dash is at
        // 1 + 8 = 9 and the next at 9 + 5 = 14.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !isLowerHex(text[i])) return false;
    }
    return true;
}

bool isBase64Text(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

std::vector<Row> storeRows(const std::string& database, bool* ok) {
    std::vector<Row> rows;
    bool read = false;
    sqlite3* db = nullptr;
    // Read-only mode also keeps SQLite from creating a missing database, so looking never leaves a
    // file behind.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT tbl, key, value FROM entries ORDER BY tbl, key", -1, &statement,
                               nullptr) == SQLITE_OK) {
            auto text = [&](int column) {
                const unsigned char* t = sqlite3_column_text(statement, column);
                // NULL becomes an empty string. The byte count is taken after the text call, so it
                // fits the UTF-8 form and keeps embedded zero bytes.
                return t ? std::string(reinterpret_cast<const char*>(t),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
            };
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) rows.push_back({text(0), text(1), text(2)});
            // An error midway leaves the rows read so far in the result, so only `ok` tells a full
            // list from a partial one.
            read = rc == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths; a
    // null handle is harmless.
    sqlite3_close(db);
    if (ok) *ok = read;
    return rows;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error))
        names.push_back(entry.path().filename().u8string());
    return names;
}

std::vector<std::string> keyFileNames(const std::string& folder) {
    std::vector<std::string> keys;
    const std::string suffix = ".key";
    for (const std::string& entry : folderEntries(folder)) {
        // The length test comes first because the subtraction would wrap around for names shorter
        // than ".key".
        if (entry.size() <= suffix.size() ||
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = entry.substr(0, entry.size() - suffix.size());
        if (isGuidName(name)) keys.push_back(name);
    }
    return keys;
}

bool publishFile(const std::string& path, const std::string& content) {
    // The temporary name lies in the same folder, so the rename stays within one file system.
    const std::string temp = path + ".part";
    if (!vccbs_test::writeFile(temp, content)) return false;
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(temp), std::filesystem::u8path(path), error);
    return !error;
}

bool waitForFile(const std::string& path, int seconds, bool spin) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!vccbs_test::fileExists(path)) {
        // The deadline is tested after the file, so even zero seconds allow one look.
        if (std::chrono::steady_clock::now() > end) return false;
        if (spin)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string outputField(const std::string& out, const std::string& name) {
    std::istringstream lines(out);
    std::string line;
    // With "=" in the prefix, "name" does not match a line such as "names=x". The first match
    // wins, and a missing field reads like an empty one.
    const std::string prefix = name + "=";
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return std::string();
}

}  // namespace integ
