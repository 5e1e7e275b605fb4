// What diagnosis.cpp leaves to each platform, implemented once per platform in
// diagnosis_posix.cpp and diagnosis_win32.cpp (as the library's src/platform
// does): the functions of diagnosis.h that look at the system's loader, files
// and locks. Internal to the host.
#ifndef VCCBS_TOOLS_DIAGNOSIS_PLATFORM_H
#define VCCBS_TOOLS_DIAGNOSIS_PLATFORM_H

namespace vccbs_host::detail {

// The two exports the library looks up in a store module.
inline constexpr const char* kHandlerExports[] = {"createCCHandlerCallback", "deleteCCHandlerCallback"};

}  // namespace vccbs_host::detail

#endif  // VCCBS_TOOLS_DIAGNOSIS_PLATFORM_H
