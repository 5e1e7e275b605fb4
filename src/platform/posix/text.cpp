// Code pages on POSIX: the active code page comes from VCCBS_ACP (65001 when it is
// unset or not a number). Code page 936 is converted with its own table (see
// cp936.h), UTF-8 is decoded by posix/utf.h (one U+FFFD for each maximal subpart
// of an ill-formed sequence, as Windows does); the others run through iconv, with
// the replacement rules of the Windows functions called with flags 0: an invalid
// or incomplete input sequence becomes U+FFFD, a character the target code page lacks becomes '?' (U+FFFD when
// the target is UTF-8). 20936 is converted as GB2312 (EUC-CN) with '?' for
// whatever GB2312 lacks, both ways, like the other double-byte Chinese page; Wine
// has no 20936 to compare with, so this rule is not verified against Windows.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "platform/posix/cp936.h"
#include "platform/posix/utf.h"
#include "platform/text.h"

namespace vccbs::platform {

namespace {

// iconv's name for a Windows code page number; nullptr when there is none.
const char* iconvName(unsigned cp) {
    if (cp >= 1250 && cp <= 1258) {
        static const char* const kWindows[] = {"CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
                                               "CP1255", "CP1256", "CP1257", "CP1258"};
        return kWindows[cp - 1250];
    }
    if (cp >= 28591 && cp <= 28599) {
        static const char* const kIso[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3",
                                           "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
                                           "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
        return kIso[cp - 28591];
    }
    switch (cp) {
        case 65001:
            return "UTF-8";
        case 20936:
            return "GB2312";
        case 54936:
            return "GB18030";
        case 932:
            return "CP932";
        case 949:
            return "CP949";
        case 950:
            return "BIG5";
        case 874:
            return "CP874";
        case 437:
            return "CP437";
        case 737:
            return "CP737";
        case 775:
            return "CP775";
        case 850:
            return "CP850";
        case 852:
            return "CP852";
        case 855:
            return "CP855";
        case 857:
            return "CP857";
        case 860:
            return "CP860";
        case 861:
            return "CP861";
        case 862:
            return "CP862";
        case 863:
            return "CP863";
        case 864:
            return "CP864";
        case 865:
            return "CP865";
        case 866:
            return "CP866";
        case 869:
            return "CP869";
        case 1361:
            return "JOHAB";
        case 10000:
            return "MACINTOSH";
        case 20127:
            return "ASCII";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 20932:
            return "EUC-JP";
        case 51932:
            return "EUC-JP";
        case 51949:
            return "EUC-KR";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        default:
            return nullptr;
    }
}

// The UTF-16 form iconv reads and writes: the platform's 16-bit units in host order.
const char* utf16Name() {
    const unsigned short probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "UTF-16LE" : "UTF-16BE";
}

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(to && from ? iconv_open(to, from) : kInvalid) {}
    ~Converter() {
        if (ok()) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != kInvalid; }
    iconv_t get() const { return m_cd; }

private:
    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
    iconv_t m_cd;
};

// What stands for an input sequence that iconv rejects: appends the replacement to
// out and returns how many input bytes it stands for, or kReject to fail.
typedef std::function<size_t(const char* src, size_t left, std::string& out)> Replacer;
constexpr size_t kReject = static_cast<size_t>(-1);

// Runs the whole input through cd into out. Rejected sequences go to replace;
// without one they fail the conversion.
bool convertAll(iconv_t cd, const char* in, size_t inBytes, std::string& out, const Replacer& replace) {
    char* src = const_cast<char*>(in);
    size_t left = inBytes;
    char buf[1024];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t rc = iconv(cd, &src, &left, &dst, &room);
        const int err = errno;
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
        if ((err != EILSEQ && err != EINVAL) || !replace) return false;
        size_t n = replace(src, left, out);
        if (n == kReject) return false;
        if (err == EINVAL) n = left;  // an incomplete sequence at the end: one replacement for the rest
        src += n;
        left -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Return a stateful target to its initial shift state.
    char* dst = buf;
    size_t room = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.append(buf, static_cast<size_t>(dst - buf));
    return true;
}

constexpr unsigned kCodePageGbk = 936;
constexpr unsigned kCodePageGb2312 = 20936;

// The Windows single-byte code pages leave a few of the bytes 0x80 to 0x9F
// undefined and map them to the C1 control of the same value, both ways; iconv
// rejects them.
bool isSingleByteWindowsPage(unsigned cp) { return cp == 874 || (cp >= 1250 && cp <= 1258); }

bool isUndefinedByte(unsigned cp, unsigned char b) {
    if (!isSingleByteWindowsPage(cp) || b < 0x80 || b > 0x9F) return false;
    Converter conv("UTF-16LE", iconvName(cp));
    if (!conv.ok()) return false;
    char in = static_cast<char>(b);
    char* src = &in;
    size_t left = 1;
    char buf[8];
    char* dst = buf;
    size_t room = sizeof buf;
    return iconv(conv.get(), &src, &left, &dst, &room) == static_cast<size_t>(-1);
}

void appendUnit(std::string& out, char16_t u) { out.append(reinterpret_cast<const char*>(&u), 2); }

// Decoding: U+FFFD for each rejected byte (or the C1 control, see above; '?' in
// code page 20936).
Replacer decodeReplacer(unsigned cp) {
    return [cp](const char* src, size_t left, std::string& out) -> size_t {
        const unsigned char b = left ? static_cast<unsigned char>(*src) : 0;
        const char16_t replacement = cp == kCodePageGb2312 ? u'?' : char16_t(0xFFFD);
        appendUnit(out, left && isUndefinedByte(cp, b) ? char16_t(b) : replacement);
        return left ? 1 : 0;
    };
}

// Encoding: '?' (U+FFFD in UTF-8) for each rejected unit; a surrogate pair the
// code page lacks gives two, as the Windows function does.
Replacer encodeReplacer(unsigned cp) {
    return [cp](const char* src, size_t left, std::string& out) -> size_t {
        char16_t u = 0;
        if (left >= 2) std::memcpy(&u, src, 2);
        if (u >= 0x80 && u <= 0x9F && isUndefinedByte(cp, static_cast<unsigned char>(u)))
            out.push_back(static_cast<char>(u));
        else
            out += cp == kCodePageUtf8 ? "\xEF\xBF\xBD" : "?";
        return left < 2 ? left : 2;
    };
}

// Exact conversion to UTF-8: only the undefined bytes of a single-byte page (their
// C1 controls) are accepted besides what iconv converts.
Replacer exactUtf8Replacer(unsigned cp) {
    return [cp](const char* src, size_t left, std::string& out) -> size_t {
        const unsigned char b = left ? static_cast<unsigned char>(*src) : 0;
        if (!left || !isUndefinedByte(cp, b)) return kReject;
        out.push_back(static_cast<char>(0xC2));
        out.push_back(static_cast<char>(b));
        return 1;
    };
}

// Copies the result into the caller's buffer: size query, exact fit or failure
// (0 when it does not fit, as the Windows functions answer).
template <class T>
int deliver(const std::string& bytes, T* out, int capacity) {
    const size_t units = bytes.size() / sizeof(T);
    if (units > static_cast<size_t>(INT_MAX)) return 0;
    const int n = static_cast<int>(units);
    if (!out) return n;
    if (n > capacity) return 0;
    std::memcpy(out, bytes.data(), units * sizeof(T));
    return n;
}

}  // namespace

unsigned activeCodePage() {
    const char* v = getenv("VCCBS_ACP");
    if (!v || !*v) return kCodePageUtf8;
    char* end = nullptr;
    errno = 0;
    const unsigned long cp = strtoul(v, &end, 10);
    if (errno != 0 || *end != '\0' || cp == 0 || cp > 65535) return kCodePageUtf8;
    return static_cast<unsigned>(cp);
}

int multiByteToWide(unsigned cp, const char* in, int count, wchar* out, int capacity) {
    if (!in || count <= 0 || (out && capacity <= 0)) return 0;
    if (cp == kCodePageUtf8 || cp == kCodePageGbk) {
        const std::u16string units = cp == kCodePageUtf8 ? posix::utf8ToUtf16(in, static_cast<size_t>(count))
                                                         : posix::cp936Decode(in, static_cast<size_t>(count));
        return deliver(std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2), out,
                       capacity);
    }
    Converter conv(utf16Name(), iconvName(cp));
    if (!conv.ok()) return 0;
    std::string units;
    if (!convertAll(conv.get(), in, static_cast<size_t>(count), units, decodeReplacer(cp))) return 0;
    return deliver(units, out, capacity);
}

int wideToMultiByte(unsigned cp, const wchar* in, int count, char* out, int capacity) {
    if (!in || count <= 0 || (out && capacity <= 0)) return 0;
    if (cp == kCodePageGbk) return deliver(posix::cp936Encode(in, static_cast<size_t>(count)), out, capacity);
    Converter conv(iconvName(cp), utf16Name());
    if (!conv.ok()) return 0;
    std::string bytes;
    if (!convertAll(conv.get(), reinterpret_cast<const char*>(in), static_cast<size_t>(count) * 2, bytes,
                    encodeReplacer(cp)))
        return 0;
    return deliver(bytes, out, capacity);
}

std::string acpToFileSystem(const std::string& acp) {
    const unsigned cp = activeCodePage();
    if (cp == kCodePageUtf8 || acp.empty()) return acp;
    if (cp == kCodePageGbk) {
        bool exact = false;
        const std::u16string units = posix::cp936Decode(acp.data(), acp.size(), &exact);
        return exact ? posix::utf16ToUtf8(units) : std::string();
    }
    Converter conv("UTF-8", iconvName(cp));
    if (!conv.ok()) return std::string();
    std::string utf8;
    if (!convertAll(conv.get(), acp.data(), acp.size(), utf8, exactUtf8Replacer(cp))) return std::string();
    return utf8;
}

}  // namespace vccbs::platform
