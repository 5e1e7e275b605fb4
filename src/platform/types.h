// Types shared by the platform interface: UTF-16 text is 16-bit on both platforms
// (wchar_t on Windows, char16_t on POSIX).
#ifndef VCCBS_PLATFORM_TYPES_H
#define VCCBS_PLATFORM_TYPES_H

#include <string>

#include <vccbs/mutable_string.h>

namespace vccbs::platform {

typedef qn_utf16_char wchar;
typedef std::basic_string<qn_utf16_char> wstring;

}  // namespace vccbs::platform

// A UTF-16 literal of the platform's 16-bit character type.
#if defined(_WIN32)
#define VCCBS_W(s) L##s
#else
#define VCCBS_W(s) u##s
#endif

#endif
