// Package identity: whether the process runs as a packaged application.
#ifndef VCCBS_PLATFORM_PACKAGE_H
#define VCCBS_PLATFORM_PACKAGE_H

namespace vccbs::platform {

// kNoPackageCall: the system has no GetCurrentPackageFamilyName (always so on
// POSIX, where no process has a package identity).
constexpr long kNoPackageCall = -1;

// GetCurrentPackageFamilyName, found by name in the already loaded kernel32,
// called with a length of 0 and no buffer: 122 (ERROR_INSUFFICIENT_BUFFER) for a
// packaged process, 15700 (APPMODEL_ERROR_NO_PACKAGE) for another one, or
// kNoPackageCall.
long packageFamilyNameStatus();

}  // namespace vccbs::platform

#endif
