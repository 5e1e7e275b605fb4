// INI (private-profile) lookups with the observable rules of the Windows calls.
#ifndef VCCBS_PLATFORM_POSIX_INI_FILE_H
#define VCCBS_PLATFORM_POSIX_INI_FILE_H

#include <cstdint>
#include <string>

namespace vccbs::platform::posix {

// The value of key in section of an INI file's bytes (UTF-16LE or UTF-8 with BOM,
// otherwise text in the active code page); false when the file has no such key or
// the key has no '='.
bool iniFindValue(const std::string& fileBytes, const std::u16string& section, const std::u16string& key,
                  std::u16string& value);

// What GetPrivateProfileStringW copies: value (or the default when absent) with
// one pair of enclosing quotes removed, cut to capacity - 1 units.
std::uint32_t iniCopyResult(const std::u16string* value, const std::u16string& defaultValue, char16_t* out,
                            std::uint32_t capacity);

// What GetPrivateProfileIntW makes of a value: leading blanks skipped, an
// optional sign, 0x/0o/0b prefixes, then digits up to the first other character.
std::uint32_t iniParseInt(const std::u16string& value);

}  // namespace vccbs::platform::posix

#endif
