#include "product/shell_folders.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/system_version.h"
#include "product/registry_access.h"
#include "product/test_switches.h"
#include "util/no_destructor.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

constexpr std::uint32_t kKeyQueryValue = 0x0001;  // KEY_QUERY_VALUE
// Counted in bytes, as the registry query expects: 520 bytes hold 260 UTF-16 units.
constexpr std::size_t kValueBytes = 520;
constexpr int kCommonAppData = 35;

const wchar kUserShellFolders[] =
    VCCBS_W("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
const wchar kCurrentVersion[] = VCCBS_W("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");

// The process-wide table; row 35 is rewritten in place on old systems, so every
// reader copies a row under the lock.
struct ShellFolderTable {
    std::mutex mutex;
    ShellFolderRow rows[10] = {
        {26, ShellFolderRoot::CurrentUser, kUserShellFolders, VCCBS_W("AppData"), nullptr},
        {5, ShellFolderRoot::CurrentUser, kUserShellFolders, VCCBS_W("Personal"), nullptr},
        {16, ShellFolderRoot::CurrentUser, kUserShellFolders, VCCBS_W("Desktop"), nullptr},
        {40, ShellFolderRoot::CurrentUser, wstring(), wstring(), VCCBS_W("%USERPROFILE%")},
        {28, ShellFolderRoot::CurrentUser, kUserShellFolders, VCCBS_W("Local AppData"), nullptr},
        {2, ShellFolderRoot::CurrentUser, kUserShellFolders, VCCBS_W("Programs"), nullptr},
        {46, ShellFolderRoot::LocalMachine, kUserShellFolders, VCCBS_W("Common Documents"), nullptr},
        {kCommonAppData, ShellFolderRoot::LocalMachine,
         VCCBS_W("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"), VCCBS_W("ProgramData"),
         nullptr},
        {43, ShellFolderRoot::LocalMachine, kCurrentVersion, VCCBS_W("CommonFilesDir"), nullptr},
        {38, ShellFolderRoot::LocalMachine, kCurrentVersion, VCCBS_W("ProgramFilesDir"), nullptr},
    };
};

ShellFolderTable& table() {
    static KNoDestructor<ShellFolderTable> t;
    return *t;
}

bool olderThanWindows6() {
    if constexpr (kTestSwitches) {
        if (testSwitches().olderSystem) return true;
    }
    return !platform::systemVersionAtLeast(6, 0, 0);
}

// Takes the table's lock itself, so it must not be called with that lock held: std::mutex is not
// recursive. Repeated calls write the same two texts, and the row's root stays LocalMachine.
void rewriteCommonAppData() {
    ShellFolderTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (ShellFolderRow& row : t.rows) {
        if (row.csidl != kCommonAppData) continue;
        row.subkey = kUserShellFolders;
        row.valueName = VCCBS_W("Common AppData");
    }
}

// Copies the expansion of text into out, or leaves out empty when it does not fit.
void expandInto(const wstring& text, wchar* out, std::uint32_t capacity) {
    const wstring expanded = platform::expandEnvironmentStrings(text);
    // Equality fails too, because the terminator needs a unit: a capacity of 260 takes at most 259
    // units of text. Writing out[0] relies on the caller having refused a capacity of 0.
    if (expanded.size() >= capacity) {
        out[0] = 0;
        return;
    }
    expanded.copy(out, expanded.size());
    out[expanded.size()] = 0;
}

// One attempt: the value's text into text, or why there is none.
KResult readRowValue(const ShellFolderRow& row, wstring& text) {
    text.clear();
    platform::RegKey root =
        row.root == ShellFolderRoot::CurrentUser ? platform::regCurrentUser() : platform::regLocalMachine();
    platform::RegKey key = nullptr;
    const KResult opened = platform::regOpenKey(root, row.subkey, kKeyQueryValue, &key);
    if (!opened) return opened;
    wchar buffer[kValueBytes / 2] = {};
    std::uint32_t type = platform::kRegNone;
    std::uint32_t size = kValueBytes;
    const KResult read = platform::regQueryValue(key, row.valueName, &type, buffer, &size);
    platform::regCloseKey(key);
    if (!read) return read;
    // A value that fills the buffer without its terminator does not fit: no
    // folder, rather than the folder its first 259 units would name.
    if (size >= kValueBytes && buffer[kValueBytes / 2 - 1] != 0)
        return KResult::failure(platform::kErrorMoreData, "shell folder: no terminator inside the buffer");
    text = buffer;
    if (text.empty()) return KResult::failure(KResult::kNotFound, "shell folder: empty value");
    return KResult::success();
}

}  // namespace

bool shellFolderRow(int csidl, ShellFolderRow& row) {
    ShellFolderTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const ShellFolderRow& r : t.rows) {
        if (r.csidl != csidl) continue;
        // A copy, not a reference, since the strings of a row may be reassigned once the lock is
        // released.
        row = r;
        return true;
    }
    return false;
}

KResult folderFromRegistry(int csidl, wchar* out, std::uint32_t capacity, int attempts) {
    if (!out || capacity == 0)
        return KResult::failure(platform::kErrorInvalidParameter, "shell folder: no buffer");
    ShellFolderRow row;
    if (!shellFolderRow(csidl, row))
        return KResult::failure(KResult::kNotFound, "shell folder: no registry place for the folder");
    if (row.fixedText) {
        expandInto(row.fixedText, out, capacity);
        return KResult::success();
    }
    if (csidl == kCommonAppData && olderThanWindows6()) {
        rewriteCommonAppData();
        shellFolderRow(csidl, row);
    }
    KResult reason = KResult::failure(KResult::kNotFound, "shell folder: no attempt");
    for (int attempt = 0; attempt < attempts; ++attempt) {
        wstring text;
        reason = readRowValue(row, text);
        if (reason) {
            expandInto(text, out, capacity);
            return reason;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reason;
}

}  // namespace vccbs
