// Small helpers the tests share: UTF-8 <-> UTF-16 for building fixtures (the
// library's own converters are what the tests examine, so they are not used
// here), and whether the tests run under Wine.
#ifndef VCCBS_TEST_TEXT_UTIL_H
#define VCCBS_TEST_TEXT_UTIL_H

#include <string>

namespace vccbs_test {

// Well-formed UTF-8 to UTF-16 code units; a truncated sequence is taken byte by byte.
std::u16string utf8ToUtf16(const std::string& utf8);
// UTF-16 code units to UTF-8; a lone surrogate is written as its 3-byte form.
std::string utf16ToUtf8(const std::u16string& text);

// True when the process runs under Wine (ntdll exports wine_get_version).
bool underWine();

}  // namespace vccbs_test

#endif
