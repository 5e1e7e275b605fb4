// The version of the operating system.
#ifndef VCCBS_PLATFORM_SYSTEM_VERSION_H
#define VCCBS_PLATFORM_SYSTEM_VERSION_H

namespace vccbs::platform {

// VerifyVersionInfoW: the system is at least major.minor with at least service
// pack servicePackMajor. Always true on POSIX (the question is about old Windows
// releases only).
bool systemVersionAtLeast(unsigned major, unsigned minor, unsigned servicePackMajor);

}  // namespace vccbs::platform

#endif
