// Arbitrary bytes into the converters and the parsers. The input is copied into a
// heap buffer of exactly its size, so that AddressSanitizer reports any read past
// its end. The first byte chooses the code page, the position and the base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "strings/convert.h"

namespace {

const char* const kCodePages[] = {"65001", "1252", "936", "932", "950", "12345"};

template <class T>
std::unique_ptr<T[]> exactCopy(const T* data, std::size_t count) {
    std::unique_ptr<T[]> p(new T[count ? count : 1]);
    if (count) std::memcpy(p.get(), data, count * sizeof(T));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    ++data;
    --size;
#if !defined(_WIN32)
    setenv("VCCBS_ACP", kCodePages[control % (sizeof kCodePages / sizeof *kCodePages)], 1);
#endif
    const auto bytes = exactCopy(reinterpret_cast<const char*>(data), size);
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(size);

    // Narrow to wide and back; a UTF-16 view of the same bytes the other way.
    const vccbs::WideString fromUtf8 = vccbs::utf8ToWide(bytes.get(), count);
    const vccbs::WideString fromAcp = vccbs::acpToWide(bytes.get(), count);
    (void)vccbs::wideToUtf8(fromUtf8.data(), fromUtf8.size());
    (void)vccbs::wideToAcp(fromAcp.data(), fromAcp.size());
    const std::size_t unitCount = size / 2;
    std::unique_ptr<qn_utf16_char[]> units(new qn_utf16_char[unitCount ? unitCount : 1]);
    std::memcpy(units.get(), data, unitCount * 2);
    const std::string utf8 = vccbs::wideToUtf8(units.get(), unitCount);
    (void)vccbs::wideToAcp(units.get(), unitCount);
    // Valid UTF-16 without surrogates survives the library's codec both ways.
    const vccbs::WideString back = vccbs::utf8ToWide(utf8.data(), static_cast<std::ptrdiff_t>(utf8.size()));
    bool plain = true;
    for (std::size_t i = 0; i < unitCount; ++i) plain = plain && (units[i] & 0xF800) != 0xD800;
    if (plain && (back.size() != unitCount || std::memcmp(back.data(), units.get(), unitCount * 2) != 0))
        abort();

    // NUL-terminated forms: a terminated copy, read with a negative count.
    std::unique_ptr<char[]> terminated(new char[size + 1]);
    std::memcpy(terminated.get(), data, size);
    terminated[size] = '\0';
    (void)vccbs::utf8ToWide(terminated.get(), -1);
    (void)vccbs::acpToWide(terminated.get(), -1);
    (void)vccbs::asciiCaseCopy(terminated.get(), (control & 1) != 0);

    // The parsers, from a position chosen by the control byte and in every base.
    std::size_t start = size ? control % (size + 1) : 0;
    std::size_t pos = start;
    (void)vccbs::parseBool(bytes.get(), size, false, &pos);
    if (pos < start || pos > size) abort();
    const int base = static_cast<int>(control % 40) - 1;
    pos = start;
    (void)vccbs::parseInt(bytes.get(), size, 0, &pos, base);
    if (pos < start || pos > size) abort();
    (void)vccbs::parseBool(bytes.get(), size, true);
    (void)vccbs::parseInt(bytes.get(), size, 0, nullptr, base);
    return 0;
}
