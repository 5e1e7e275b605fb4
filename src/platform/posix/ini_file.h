// INI (private-profile) lookups with the observable rules of the Windows calls.
#ifndef VCCBS_PLATFORM_POSIX_INI_FILE_H
#define VCCBS_PLATFORM_POSIX_INI_FILE_H

#include <cstdint>
#include <string>

namespace vccbs::platform::posix {

// The value of key in section of an INI file's bytes (UTF-16LE, UTF-16BE or UTF-8
// with BOM, otherwise text in the active code page); false when the file has no
// such key or the key has no '='. Lines end at CR, LF or CRLF; a section name, key
// or value ends at its first NUL.
bool iniFindValue(const std::string& fileBytes, const std::u16string& section, const std::u16string& key,
                  std::u16string& value);

// What GetPrivateProfileStringW copies: value (or the default when absent) with
// one pair of enclosing quotes removed, cut to capacity - 1 units.
std::uint32_t iniCopyResult(const std::u16string* value, const std::u16string& defaultValue, char16_t* out,
                            std::uint32_t capacity);

// What GetPrivateProfileIntW makes of a value: leading blanks skipped, an
// optional sign, the lower-case prefixes 0x/0o/0b, then digits up to the first
// other character.
std::uint32_t iniParseInt(const std::u16string& value);

// GetPrivateProfileIntW as Wine answers it: the value (null when the key is
// absent) goes through the string call's rules into a buffer of kIniIntBuffer
// units, so one pair of quotes is stripped and longer text is cut; an empty
// result gives the default (also for "" once its quotes are stripped).
constexpr std::uint32_t kIniIntBuffer = 30;
std::uint32_t iniIntResult(const std::u16string* value, int defaultValue);

}  // namespace vccbs::platform::posix

#endif
