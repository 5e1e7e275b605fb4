// Registry reads. On Windows the registry itself, in the 64- and 32-bit views;
// on POSIX a read-only emulation from .reg files named by VCCBS_REGISTRY (one
// file, or a folder whose *.reg files are read in name order, a later file
// winning), re-read when the files change. Key and value names are
// case-insensitive (on POSIX through Windows' own upper-case table,
// posix/upper_case.h); the 32-bit view redirects HKEY_LOCAL_MACHINE\SOFTWARE only. The emulation skips what the
// registry refuses (keys deeper than 512 levels, key names longer than 255
// characters, value names longer than 16,383) and says so in one line on standard
// error for each file that holds any.
// Beneath the files, the POSIX emulation of the process's own hives holds the
// shell-folder values that have an XDG counterpart (posix/shell_folder_defaults.h):
// "AppData" and "Local AppData" of the user's shell-folder keys
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer
// \User Shell Folders and \Shell Folders) are
// $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else ~/.local/share), as
// REG_SZ, computed from the environment at each query; "Common AppData" of the
// machine's shell folders and "ProgramData" of its ProfileList are the first
// $XDG_CONFIG_DIRS entry (else /etc/xdg). A value a file sets wins; a value or key
// a file deletes stays deleted. Those keys open without a file, the keys above
// them only when a file creates them. The desktop user's separate hive
// (VCCBS_REGISTRY_INTERACTIVE) has none of them.
#ifndef VCCBS_PLATFORM_REGISTRY_H
#define VCCBS_PLATFORM_REGISTRY_H

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/types.h"
#include "util/result.h"

namespace vccbs::platform {

// An open key or a root. Roots are never closed.
typedef void* RegKey;
RegKey regCurrentUser();   // HKEY_CURRENT_USER of the process's own user
RegKey regLocalMachine();  // HKEY_LOCAL_MACHINE

// Access masks as the Windows calls take them; the view flags select the 64- or
// 32-bit view.
constexpr std::uint32_t kRegRead = 0x20019;       // KEY_READ
constexpr std::uint32_t kRegAllAccess = 0xF003F;  // KEY_ALL_ACCESS
constexpr std::uint32_t kRegWow64_64 = 0x0100;    // KEY_WOW64_64KEY
constexpr std::uint32_t kRegWow64_32 = 0x0200;    // KEY_WOW64_32KEY

// The calls below answer what the Windows call answers as the code of a
// KResult (util/result.h, codes of platform/errors.h): success, or the Windows
// error code with the call as its context ("registry: open key", "registry:
// query value", "registry: open the current user's hive"). The Win32
// implementation turns the call's status into that answer in one place; the
// POSIX emulation gives the same codes.

// RegOpenKeyExW: kErrorFileNotFound for a missing key, kErrorBadPathname for a
// subkey that starts with '\\', another Windows code otherwise (the system's
// registry may answer kErrorAccessDenied; the emulation does not check access).
// *out is null on failure.
KResult regOpenKey(RegKey root, const wstring& subkey, std::uint32_t access, RegKey* out);
void regCloseKey(RegKey key);

// Value types.
constexpr std::uint32_t kRegNone = 0, kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4,
                        kRegMultiSz = 7, kRegQword = 11;

// RegQueryValueExW: *size is the buffer size in bytes on entry and the value's
// size on return; data may be null to ask for the size. A REG_SZ, REG_EXPAND_SZ or
// REG_MULTI_SZ stored without its terminating NUL (or of odd length) gets a NUL
// unit after it when the buffer has room for one; *size stays the stored size.
// Answers success, kErrorFileNotFound (the value or its key is missing),
// kErrorMoreData (buffer too small; *type and *size still set) or another code.
KResult regQueryValue(RegKey key, const wstring& name, std::uint32_t* type, void* data, std::uint32_t* size);

// RegOpenCurrentUser for the calling thread's user (the impersonated user while a
// thread impersonates). On POSIX: the desktop user's own hive when the test
// environment gives one (VCCBS_REGISTRY_INTERACTIVE, .reg files like
// VCCBS_REGISTRY holding HKEY_CURRENT_USER), else the process's HKEY_CURRENT_USER.
KResult regOpenCurrentUser(std::uint32_t access, RegKey* out);

// A number that moves whenever what the registry answers may have changed; 0
// when that is not known (Windows: the system's registry), so that every answer
// must be read again. A caller may keep an answer while the number is the same
// and not 0. On POSIX it moves when the .reg files (VCCBS_REGISTRY,
// VCCBS_REGISTRY_INTERACTIVE) are read with another content; asking costs one
// look at their stamps, as one key opening does.
std::uint64_t registryGeneration();

// One answer read from the registry, kept while registryGeneration() stays the
// same (never while it is 0): get() answers the kept one, or calls read() and
// keeps what it answers. Two threads that both find nothing kept may both read;
// the last to finish is kept. Safe from any thread.
template <class T>
class RegistryKeptAnswer {
public:
    template <class Read>
    T get(Read read) {
        const std::uint64_t generation = registryGeneration();
        if (generation != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_generation == generation) return m_answer;
        }
        T answer = read();
        if (generation != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_generation = generation;
            m_answer = answer;
        }
        return answer;
    }

private:
    std::mutex m_mutex;
    std::uint64_t m_generation = 0;  // 0: nothing kept
    T m_answer{};
};

// While one lives on a thread, that thread's registry calls answer from what the
// first of them found: the files are looked at once for the whole stretch, not
// once per call. For a stretch of the library's own reads with no outside code
// between them (a decision that reads a dozen values): a change made meanwhile
// counts from the next stretch on, as it would had it come a moment later.
// Windows nest (the outermost one decides); registryGeneration() inside one
// answers the number of the content it answers from, or 0 when another thread
// has read a newer content meanwhile. No effect on Windows (the system's registry
// is asked at every call).
class RegistryLookWindow {
public:
    RegistryLookWindow();
    ~RegistryLookWindow();
    RegistryLookWindow(const RegistryLookWindow&) = delete;
    RegistryLookWindow& operator=(const RegistryLookWindow&) = delete;
};

}  // namespace vccbs::platform

#endif
