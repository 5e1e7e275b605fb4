#include <windows.h>

#include "file_access.h"
#include "strings/convert.h"

namespace vccbs_pack {

namespace {

std::wstring widePath(const std::string& acp) {
    const vccbs::WideString wide = vccbs::acpToWide(acp.data(), static_cast<std::ptrdiff_t>(acp.size()));
    return std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

std::string systemReason(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = n && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

bool makeParents(const std::wstring& path, std::string& reason) {
    for (std::size_t pos = path.find_first_of(L"\\/", 1); pos != std::wstring::npos;
         pos = path.find_first_of(L"\\/", pos + 1)) {
        const std::wstring folder = path.substr(0, pos);
        if (folder.size() == 2 && folder[1] == L':') continue;  // a drive
        if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) continue;
        reason = "cannot make a folder of the path: " + systemReason(GetLastError());
        return false;
    }
    return true;
}

}  // namespace

ReadResult readWholeFile(const std::string& acpPath, std::string& bytes, std::string& reason) {
    bytes.clear();
    const std::wstring path = widePath(acpPath);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ReadResult::kMissing;
        reason = systemReason(error);
        return ReadResult::kFailed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = "it is a folder";
        return ReadResult::kFailed;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = systemReason(GetLastError());
        return ReadResult::kFailed;
    }
    ReadResult result = ReadResult::kRead;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        reason = "it is not a regular file";
        result = ReadResult::kFailed;
    } else {
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
                reason = systemReason(GetLastError());
                result = ReadResult::kFailed;
                break;
            }
            if (n == 0) break;
            bytes.append(buffer, n);
        }
    }
    CloseHandle(file);
    if (result != ReadResult::kRead) bytes.clear();
    return result;
}

bool replaceFile(const std::string& acpPath, const std::string& bytes, std::string& reason) {
    const std::wstring path = widePath(acpPath);
    if (!makeParents(path, reason)) return false;
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp =
            path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        file =
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot make a temporary file beside it: " + systemReason(GetLastError());
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        DWORD n = 0;
        const DWORD chunk =
            static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
        written = WriteFile(file, bytes.data() + done, chunk, &n, nullptr) && n > 0;
        done += n;
    }
    written = written && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!written) {
        reason = "cannot write the temporary file: " + systemReason(error);
        DeleteFileW(temp.c_str());
        return false;
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = "cannot rename the temporary file into place: " + systemReason(GetLastError());
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vccbs_pack
