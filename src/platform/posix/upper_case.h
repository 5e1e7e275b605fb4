// Case-insensitive names on POSIX (registry key and value names, environment
// names) compare unit by unit through Windows' own upper-case table (ntdll's
// RtlUpcaseUnicodeChar, recorded under Wine: upper_case_table.h): "名称ä" is
// "名称Ä", a Cyrillic name matches in either case. The table is close to the
// Unicode simple upper-case mapping but leaves 27 characters as they are that
// Unicode folds (ı, ſ, µ, ς, ǅ, the Greek symbol forms, ...), so "ı" does not
// match "I". Surrogates and characters without an upper case stay as they are.
#ifndef VCCBS_PLATFORM_POSIX_UPPER_CASE_H
#define VCCBS_PLATFORM_POSIX_UPPER_CASE_H

#include <string>

namespace vccbs::platform::posix {

char16_t upperCase(char16_t c);
std::u16string upperCaseCopy(const std::u16string& text);

}  // namespace vccbs::platform::posix

#endif
