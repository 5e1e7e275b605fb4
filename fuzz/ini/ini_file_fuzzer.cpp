// Arbitrary bytes as an INI file, queried for a section and key taken from the
// input's first line ("section\tkey") and for a few fixed names; results are
// copied into small buffers, which must never be overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/ini_file.h"
#include "platform/posix/utf.h"

using namespace vccbs::platform::posix;

namespace {

void query(const std::string& file, const std::u16string& section, const std::u16string& key) {
    std::u16string value;
    bool found = iniFindValue(file, section, key, value);
    for (std::uint32_t capacity : {0u, 1u, 2u, 7u, 300u}) {
        std::vector<char16_t> out(capacity ? capacity : 1, u'#');
        std::uint32_t n = iniCopyResult(found ? &value : nullptr, u"default ", out.data(), capacity);
        if (capacity > 0 && (n >= capacity || out[n] != 0)) std::abort();
        if (capacity == 0 && n != 0) std::abort();
    }
    if (found) iniParseInt(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = bytes.find('\n');
    const std::string first = bytes.substr(0, eol);
    const std::size_t tab = first.find('\t');
    query(bytes, utf8ToUtf16(first.substr(0, tab)),
          tab == std::string::npos ? u"" : utf8ToUtf16(first.substr(tab + 1)));
    query(bytes, u"Version", u"MajorVersion");
    query(bytes, u"", u"a");
    query(bytes, u"Info", u"BuildId");
    return 0;
}
