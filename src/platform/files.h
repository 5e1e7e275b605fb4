// Files, folders and INI (private-profile) reads. Paths are UTF-16.
#ifndef VCCBS_PLATFORM_FILES_H
#define VCCBS_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/types.h"

namespace vccbs::platform {

// PathFileExistsW: files and folders alike.
bool pathExists(const wstring& path);
// GetFileAttributesW succeeds and the entry is not a folder (on POSIX: stat
// succeeds and it is not a directory).
bool isExistingFile(const wstring& path);

// Whether what lies in the folder at path can only have been put there by the
// process's user or by root, so that code found there may be judged at all.
// POSIX: the path is walked from the root without following a link another
// user may have planted (see posix/folder_walk.h), and the folder must be owned
// by the user or by root and not writable by group or others; a refusal is told
// in one line of debug output. Windows: true (the folder's access list is the
// system's to enforce).
bool isTrustedFolder(const wstring& path);

// GetPrivateProfileStringW: copies at most capacity - 1 units and a NUL into out;
// returns the number of units copied. On POSIX the project's own reader with the
// same observable rules (see design notes on INI reading).
std::uint32_t iniReadString(const wstring& section, const wstring& key, const wstring& defaultValue,
                            wchar* out, std::uint32_t capacity, const wstring& path);
// The same answer for the file whose whole content is fileBytes, looked up in
// those bytes themselves (a file that was verified is not read a second time).
// Both platforms use the project's reader, which gives the Windows call's answers.
std::uint32_t iniReadStringFromBytes(const std::string& fileBytes, const wstring& section, const wstring& key,
                                     const wstring& defaultValue, wchar* out, std::uint32_t capacity);
// GetPrivateProfileIntW.
std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path);

// A file opened for binary reading through the C run time (_wfopen "rb" on
// Windows; on POSIX the UTF-8 path opened without blocking and kept only when it
// is a regular file, so a folder counts as not opened, as on Windows, and a FIFO
// does not block). Closed when the object goes.
class InputFile {
public:
    explicit InputFile(const wstring& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // Reads up to size bytes into buffer; returns the count, 0 at the end of the
    // file, on a read error or when the file is not open.
    std::size_t read(void* buffer, std::size_t size);
    // Whether a read failed (as opposed to reaching the end of the file).
    bool failed() const { return m_failed; }
    // The file's size in bytes, or -1 when it is not open or cannot be told.
    std::int64_t size();
    // Moves to offset bytes from the start (fseeko / _fseeki64), so that a
    // caller that wants the end of a file reads that alone. False on failure.
    bool seekTo(std::int64_t offset);

private:
    std::FILE* m_file = nullptr;
    bool m_failed = false;
};

}  // namespace vccbs::platform

#endif
