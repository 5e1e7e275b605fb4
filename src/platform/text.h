// Code pages: the process's active code page and conversions between multibyte
// text and UTF-16, with the semantics of MultiByteToWideChar / WideCharToMultiByte
// called with flags 0 (invalid input is converted, never rejected).
#ifndef VCCBS_PLATFORM_TEXT_H
#define VCCBS_PLATFORM_TEXT_H

#include <string>

#include "platform/types.h"

namespace vccbs::platform {

constexpr unsigned kCodePageUtf8 = 65001;

// GetACP() on Windows; on POSIX 65001 unless VCCBS_ACP names another code page.
unsigned activeCodePage();

// Converts count bytes of text in code page cp (count > 0). With out == nullptr
// returns the number of UTF-16 units needed; otherwise writes at most capacity
// units and returns the number written. 0 on failure (unknown code page, ...).
int multiByteToWide(unsigned cp, const char* in, int count, wchar* out, int capacity);

// The reverse direction: count UTF-16 units to code page cp, no default character.
int wideToMultiByte(unsigned cp, const wchar* in, int count, char* out, int capacity);

// Narrow text in the active code page to the file system's encoding (UTF-8 on
// POSIX); the identity on Windows, whose narrow calls take ACP text themselves.
// Empty when the text cannot be converted exactly.
std::string acpToFileSystem(const std::string& acp);

}  // namespace vccbs::platform

#endif
