// Small helpers the tests share: UTF-8 <-> UTF-16 for building fixtures and
// reading results, and whether the tests run under Wine.
//
// The conversions come from the system's own converter (iconv on Linux,
// MultiByteToWideChar / WideCharToMultiByte with the flags that reject invalid
// input on Windows), never from the library's code, which is what the tests
// examine. They take well-formed text only: ill-formed input (a lone surrogate, a
// truncated or overlong sequence) throws std::invalid_argument, so a test cannot
// derive an expected value for such text from a helper; tests of ill-formed text
// spell out the expected units or bytes themselves.
#ifndef VCCBS_TEST_TEXT_UTIL_H
#define VCCBS_TEST_TEXT_UTIL_H

#include <string>

#include <vccbs/mutable_string.h>

namespace vccbs_test {

// Well-formed UTF-8 to UTF-16 code units.
std::u16string utf8ToUtf16(const std::string& utf8);
// Well-formed UTF-16 code units to UTF-8.
std::string utf16ToUtf8(const std::u16string& text);

// The library's 16-bit text (its platform::wstring: std::wstring on Windows,
// std::u16string elsewhere), from well-formed UTF-8 and back: the two above in
// the library's character type. Every test uses these rather than a copy.
using WideText = std::basic_string<qn_utf16_char>;
WideText widen(const std::string& utf8);
std::string narrow(const WideText& text);

// True when the process runs under Wine (ntdll exports wine_get_version).
bool underWine();

}  // namespace vccbs_test

#endif
