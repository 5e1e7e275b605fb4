// What store_location.cpp asks of each platform, implemented once per platform
// in store_location_posix.cpp and store_location_win32.cpp (as the library's
// src/platform does): where the store lies by default, how long a path may be,
// and how its folder and files are made safe to open. Internal to the module.
#ifndef VCCSDK_STORE_LOCATION_PLATFORM_H
#define VCCSDK_STORE_LOCATION_PLATFORM_H

#include <cstddef>
#include <filesystem>
#include <string>

#include "regular_file.h"
#include "store_location.h"

namespace vccsdk::detail {

// VCCSDK_STORE, else the platform's per-user data folder + vccsdk/store.db;
// empty when the environment names none.
std::filesystem::path storePath();
// The message when storePath() is empty.
extern const char* const kNoLocation;
// The longest path the system takes, in the path's own units.
extern const std::size_t kMaxPathUnits;
// The path as UTF-8 text.
std::string pathText(const std::filesystem::path& p);
// Makes the store's folder when missing and accepts it (POSIX: the user's own,
// written by nobody else, reached without another user's link); false with the
// message in error.
bool openFolder(const std::filesystem::path& folder, const std::string& file, std::string& error);
// False (with the message) for a database path that would make SQLite wait.
bool checkFile(const std::string& file, std::string& error);
// Narrows this user's existing -wal and -shm files before the store opens them.
void restrictCompanions(const std::string& file);

// Shared by both platforms' readModuleConf (store_location.cpp).
inline std::string quoted(const std::string& path) { return "\"" + path + "\""; }
// A settings file, not a data file: what lies past this is not read.
constexpr std::size_t kMaxConfBytes = std::size_t{1} << 20;
ConfRead confOutcome(FileRead read);

}  // namespace vccsdk::detail

#endif  // VCCSDK_STORE_LOCATION_PLATFORM_H
