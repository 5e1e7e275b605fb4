// Text conversions between narrow text (the active code page, or UTF-8) and
// UTF-16, and parsing of booleans and integers. Nothing here throws on bad input:
// invalid text converts by fixed rules, unparsable text gives the caller's default.
#ifndef VCCBS_STRINGS_CONVERT_H
#define VCCBS_STRINGS_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <vccbs/mutable_string.h>

namespace vccbs {

typedef qn_basic_mutable_string<qn_utf16_char> WideString;  // UTF-16 units
typedef std::basic_string<qn_utf16_char> StdWideString;

// The active code page, with 936 and 20936 read as 54936 (GB18030).
unsigned effectiveCodePage();

// count < 0: up to the first NUL.
WideString acpToWide(const char* chars, std::ptrdiff_t count);
WideString utf8ToWide(const char* bytes, std::ptrdiff_t count);
std::string wideToAcp(const qn_utf16_char* units, std::size_t count);
std::string wideToUtf8(const qn_utf16_char* units, std::size_t count);

StdWideString toWString(const qn_mutable_string& s, bool utf8);
// ASCII text (names, file names, registry paths written in the code) as UTF-16.
StdWideString asciiToWide(const char* text);
qn_mutable_string fromWString(const StdWideString& w, bool utf8);

// position (optional): where parsing starts; moved past what was consumed.
bool parseBool(const char* text, std::size_t length, bool defaultValue, std::size_t* position = nullptr);
std::int32_t parseInt(const char* text, std::size_t length, std::int32_t defaultValue,
                      std::size_t* position = nullptr, int base = 10);

// A copy of s with ASCII letters lowered (lower) or raised.
qn_mutable_string asciiCaseCopy(const char* s, bool lower);

}  // namespace vccbs

#endif
