// Case-insensitive names on POSIX (registry key and value names, environment
// names) compare by the Unicode simple upper-case mapping, unit by unit, as the
// Windows calls fold names: "名称ä" is "名称Ä", a Cyrillic name matches in either
// case. Only characters of the Basic Multilingual Plane change; surrogates and
// characters without a simple mapping stay as they are.
#ifndef VCCBS_PLATFORM_POSIX_UPPER_CASE_H
#define VCCBS_PLATFORM_POSIX_UPPER_CASE_H

#include <string>

namespace vccbs::platform::posix {

char16_t upperCase(char16_t c);
std::u16string upperCaseCopy(const std::u16string& text);

}  // namespace vccbs::platform::posix

#endif
