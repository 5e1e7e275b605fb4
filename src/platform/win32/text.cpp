// Code pages on Windows: the process's ANSI code page and the system's conversion
// functions, called with flags 0 so that invalid input is replaced, not rejected.
#include <windows.h>

#include <string>

#include "platform/text.h"

namespace vccbs::platform {

unsigned activeCodePage() { return GetACP(); }

int multiByteToWide(unsigned cp, const char* in, int count, wchar* out, int capacity) {
    if (!in || count <= 0) return 0;
    return MultiByteToWideChar(cp, 0, in, count, out, out ? capacity : 0);
}

int wideToMultiByte(unsigned cp, const wchar* in, int count, char* out, int capacity) {
    if (!in || count <= 0) return 0;
    return WideCharToMultiByte(cp, 0, in, count, out, out ? capacity : 0, nullptr, nullptr);
}

std::string acpToFileSystem(const std::string& acp) { return acp; }

}  // namespace vccbs::platform
