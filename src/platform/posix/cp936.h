// Code page 936 as Windows converts it: GBK with 0x80 = U+20AC, 0xFF = U+F8F5 and
// its private-use mappings, with the answers of MultiByteToWideChar and
// WideCharToMultiByte called with flags 0. Not GB18030 (that is 54936), and
// not iconv's CP936, which lacks 0xFF and the private-use pairs. The table is
// generated from Wine's own conversions (tools/gen/cp936).
#ifndef VCCBS_PLATFORM_POSIX_CP936_H
#define VCCBS_PLATFORM_POSIX_CP936_H

#include <cstddef>
#include <string>

namespace vccbs::platform::posix {

// Decodes n bytes: a lead byte cut at the end or followed by NUL becomes '?' (the
// NUL is kept), a lead byte with any other byte outside the trail ranges becomes
// one '?' for both. *exact (when given) is false when anything was replaced.
std::u16string cp936Decode(const char* in, std::size_t n, bool* exact = nullptr);

// Encodes n units: a unit the code page lacks becomes its best-fit byte where
// Windows has one, else '?' (one for each unit of a surrogate pair).
std::string cp936Encode(const char16_t* in, std::size_t n);

}  // namespace vccbs::platform::posix

#endif
