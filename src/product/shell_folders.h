// Special folders read from the registry instead of the shell: the table of
// registry places of ten CSIDLs and the reader that retries while a value is
// missing (the shell may still be writing the user's profile at logon).
#ifndef VCCBS_PRODUCT_SHELL_FOLDERS_H
#define VCCBS_PRODUCT_SHELL_FOLDERS_H

#include <cstdint>

#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

enum class ShellFolderRoot { CurrentUser, LocalMachine };

// One place of shellFolderTable. fixedText, when not null, is the folder itself
// (environment variables still to expand) and subkey and valueName are empty.
struct ShellFolderRow {
    int csidl;
    ShellFolderRoot root;
    platform::wstring subkey;
    platform::wstring valueName;
    const platform::wchar* fixedText;
};

// The row of csidl as it stands now (row 35 may have been rewritten); false when
// the table has no row for it.
bool shellFolderRow(int csidl, ShellFolderRow& row);

// The folder of csidl from its registry place into out (capacity UTF-16 units,
// NUL-terminated), environment variables expanded with the process's
// environment. Answers success, or why there is no folder (out untouched):
// kErrorInvalidParameter for no buffer, KResult::kNotFound for a csidl without
// a row ("shell folder: no registry place for the folder"), else the last
// attempt's reason: the registry's (kErrorFileNotFound from "registry: open
// key" or "registry: query value"), kErrorMoreData ("shell folder: no
// terminator inside the buffer") or KResult::kNotFound ("shell folder: empty
// value").
// - A fixed text is expanded at once.
// - Otherwise up to `attempts` times: open the row's key (KEY_QUERY_VALUE), read
//   the value, whatever its type, into a zeroed 520-byte buffer; a value that
//   fills the buffer without a terminator is no folder (never a cut one). A
//   non-empty text is expanded and success returned. Else wait 100 ms and try
//   again; the last attempt waits too. A missing value thus costs about
//   attempts * 100 ms.
// - An expansion that does not fit in out leaves out empty (a cut path would name
//   another folder) and still answers success, as the shell's call would succeed.
// - On a system older than Windows 6.0 the first request for CSIDL 35 moves that
//   row to "Common AppData" under the machine's "User Shell Folders" for good.
// Safe from any thread; the table is guarded by one lock, never held while the
// registry is read.
KResult folderFromRegistry(int csidl, platform::wchar* out, std::uint32_t capacity, int attempts);

}  // namespace vccbs

#endif
