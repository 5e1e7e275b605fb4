#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/debug.h"
#include "platform/posix/folder_walk.h"
#include "platform/posix/ini_file.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf.h"

namespace vccbs::platform {

namespace {

bool readWholeFile(const wstring& path, std::string& bytes) {
    return !path.empty() && posix::readRegularFile(posix::utf16ToUtf8(path), bytes);
}

}  // namespace

InputFile::InputFile(const wstring& path) {
    if (path.empty()) return;
    // Kept only when regular, as the whole-file reads do: a FIFO put in the
    // file's place must not make the caller wait for a writer, and a folder,
    // which fopen would open here, is not a file on Windows either.
    posix::UniqueFd fd(posix::openRegularFile(posix::utf16ToUtf8(path)));
    if (!fd) return;
    if (fcntl(fd.get(), F_SETFL, O_RDONLY) == 0 && (m_file = fdopen(fd.get(), "rb")))
        fd.release();  // m_file's now
}

std::int64_t InputFile::size() {
    struct stat st;
    if (!m_file || fstat(fileno(m_file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool InputFile::seekTo(std::int64_t offset) {
    return m_file && offset >= 0 && fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool pathExists(const wstring& path) {
    if (path.empty()) return false;
    struct stat st;
    return stat(posix::utf16ToUtf8(path).c_str(), &st) == 0;
}

bool isExistingFile(const wstring& path) {
    if (path.empty()) return false;
    struct stat st;
    return stat(posix::utf16ToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isTrustedFolder(const wstring& path) {
    if (path.empty()) return false;
    const std::string utf8 = posix::utf16ToUtf8(path);
    const posix::WalkResult walked = posix::walkPath(utf8, posix::WalkOptions());
    const posix::UniqueFd walkedFolder(walked.fd);  // only its outcome and status count here
    if (walked.outcome == posix::Walked::absent) return false;
    std::string why = walked.why;
    if (walked.outcome == posix::Walked::opened) {
        if (posix::trustedByUser(walked.status)) return true;
        why = utf8 + " may be written by another user (owner uid " + std::to_string(walked.status.st_uid) +
              ", mode " + posix::modeText(walked.status.st_mode) + "): refused";
    }
    debugOutput(("vccbs: " + why + "\n").c_str());
    return false;
}

std::uint32_t iniReadString(const wstring& section, const wstring& key, const wstring& defaultValue,
                            wchar* out, std::uint32_t capacity, const wstring& path) {
    std::string bytes;
    std::u16string value;
    bool found = readWholeFile(path, bytes) && posix::iniFindValue(bytes, section, key, value);
    return posix::iniCopyResult(found ? &value : nullptr, defaultValue, out, capacity);
}

std::uint32_t iniReadStringFromBytes(const std::string& fileBytes, const wstring& section, const wstring& key,
                                     const wstring& defaultValue, wchar* out, std::uint32_t capacity) {
    std::u16string value;
    const bool found = posix::iniFindValue(fileBytes, section, key, value);
    return posix::iniCopyResult(found ? &value : nullptr, defaultValue, out, capacity);
}

std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path) {
    std::string bytes;
    std::u16string value;
    bool found = readWholeFile(path, bytes) && posix::iniFindValue(bytes, section, key, value);
    return posix::iniIntResult(found ? &value : nullptr, defaultValue);
}

}  // namespace vccbs::platform
