// Helpers of the integration tests: what the parent test and its child processes
// both need to look at (the store's rows, the key store folder, the platform).
#pragma once

#include <string>
#include <vector>

namespace integ {

// The key path under which the library keeps the device key's name.
extern const char kKeyNamePath[];

// Crypt mode 1 needs the device key store; its tests skip under Wine when the
// gap of Wine's CNG shows. A child reports such a gap with this exit code.
constexpr int kWineGapExit = 77;

bool underWine();

// Keys are kept in files of a folder on Linux; on Windows they live in CNG.
bool keyStoreHasFiles();

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower-case hexadecimal digits.
bool isGuidName(const std::string& text);

// Only characters of the standard Base64 alphabet, no padding, not empty.
bool isBase64Text(const std::string& text);

struct Row {
    std::string table, key, value;
};
// Every entry of the reference store's database, read with SQLite itself.
// `ok` is false when the database cannot be read.
std::vector<Row> storeRows(const std::string& database, bool* ok = nullptr);

// Names of the entries of a folder (empty when it does not exist).
std::vector<std::string> folderEntries(const std::string& folder);
// The key names of the key store folder: its files "<GUID name>.key".
std::vector<std::string> keyFileNames(const std::string& folder);

// Writes a file under a temporary name and renames it, so that a reader that
// sees the name sees the whole content.
bool publishFile(const std::string& path, const std::string& content);
// Waits until a file exists; false after `seconds`. `spin` polls without
// sleeping, for a start line that two processes should leave together.
bool waitForFile(const std::string& path, int seconds, bool spin = false);

// "name=value" lines of a child's standard output: the value of `name`.
std::string outputField(const std::string& out, const std::string& name);

}  // namespace integ
