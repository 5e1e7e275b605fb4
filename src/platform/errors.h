// The platform layer's error vocabulary: Windows error codes, on both platforms.
// A failing call of this layer answers a KResult (util/result.h) whose code is
// one of these (or another Windows code the system gave); the POSIX
// implementation answers the code the Windows call would give for the nearest
// cause. Each header says which codes its calls answer.
#ifndef VCCBS_PLATFORM_ERRORS_H
#define VCCBS_PLATFORM_ERRORS_H

#include <cstdint>

#include "util/result.h"

namespace vccbs::platform {

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kErrorPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t kErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kErrorInvalidHandle = 6;      // ERROR_INVALID_HANDLE
constexpr std::uint32_t kErrorReadFault = 30;         // ERROR_READ_FAULT
constexpr std::uint32_t kErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr std::uint32_t kErrorOpenFailed = 110;       // ERROR_OPEN_FAILED
constexpr std::uint32_t kErrorModNotFound = 126;      // ERROR_MOD_NOT_FOUND
constexpr std::uint32_t kErrorProcNotFound = 127;     // ERROR_PROC_NOT_FOUND
constexpr std::uint32_t kErrorBadPathname = 161;      // ERROR_BAD_PATHNAME
constexpr std::uint32_t kErrorBadExeFormat = 193;     // ERROR_BAD_EXE_FORMAT
constexpr std::uint32_t kErrorFileTooLarge = 223;     // ERROR_FILE_TOO_LARGE
constexpr std::uint32_t kErrorMoreData = 234;         // ERROR_MORE_DATA
constexpr std::uint32_t kErrorLockFailed = 0x167;     // ERROR_LOCK_FAILED
constexpr std::uint32_t kErrorNoAccess = 998;         // ERROR_NOACCESS
constexpr std::uint32_t kBadSignature = 0x80090006u;  // NTE_BAD_SIGNATURE
constexpr std::uint32_t kTrustBadDigest = 0x80096010u;  // TRUST_E_BAD_DIGEST

}  // namespace vccbs::platform

#endif
