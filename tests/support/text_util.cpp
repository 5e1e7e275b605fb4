/*
 * Converts test text between UTF-8 and UTF-16 with the system's converter and throws on ill-formed
 * input instead of substituting characters. On Windows each direction calls the API twice, once
 * for the length and once to fill the string. Elsewhere both directions go through one iconv loop,
 * with UTF-16 carried as little-endian bytes. The wide-text pair only copies units to and from the
 * library's character type around these two.
 */
#include "support/text_util.h"

#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>
#endif

namespace vccbs_test {

namespace {

[[noreturn]] void illFormed(const char* what) {
    throw std::invalid_argument(std::string("test text helper: ill-formed ") + what +
                                " (spell such text out as units or bytes in the test)");
}

#if !defined(_WIN32)
// Runs the whole input through iconv; throws on any invalid or cut sequence.
std::string convert(const char* to, const char* from, const char* in, std::size_t size, const char* what) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("test text helper: iconv_open failed");
    std::string out;
    char* src = const_cast<char*>(in);
    std::size_t left = size;
    char buf[4096];
    // Each pass converts what fits in buf; iconv advances src and lowers left, so E2BIG only means
    // another pass with an emptied buffer. An invalid sequence (EILSEQ) or one cut off at the end
    // (EINVAL) ends in the throw.
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
        // Saved at once, since the append below may change errno.
        const int err = errno;
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (rc == static_cast<std::size_t>(-1) && err != E2BIG) {
            // illFormed does not return, so the descriptor must be closed first.
            iconv_close(cd);
            illFormed(what);
        }
    }
    iconv_close(cd);
    return out;
}
#endif

}  // namespace

std::u16string utf8ToUtf16(const std::string& utf8) {
    // MultiByteToWideChar returns 0 for a zero length, which the check below would take for
    // ill-formed text.
    if (utf8.empty()) return std::u16string();
#if defined(_WIN32)
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) illFormed("UTF-8");
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return std::u16string(w.begin(), w.end());
#else
    const std::string bytes = convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), "UTF-8");
    std::u16string out;
    // Low byte first: 60 4F gives 0x60 | 0x4F << 8 = 0x4F60. Without the unsigned char casts, a
    // low byte from 0x80 up could sign-extend over the high one.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
#endif
}

std::string utf16ToUtf8(const std::u16string& text) {
    if (text.empty()) return std::string();
#if defined(_WIN32)
    const std::wstring w(text.begin(), text.end());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) illFormed("UTF-16");
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
#else
    std::string bytes;
    // Shifts and masks give the order UTF-16LE names, whatever the host's byte order.
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), "UTF-16");
#endif
}

WideText widen(const std::string& utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    return WideText(units.begin(), units.end());
}

std::string narrow(const WideText& text) { return utf16ToUtf8(std::u16string(text.begin(), text.end())); }

bool underWine() {
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace vccbs_test
