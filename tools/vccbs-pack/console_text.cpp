// Command-line and console text: the active code page (UTF-8 on Linux), while
// the product files hold UTF-8.
#include "commands.h"
#include "strings/convert.h"

namespace vccbs_pack {

std::string consoleToUtf8(const std::string& text) {
    const vccbs::WideString wide = vccbs::acpToWide(text.data(), static_cast<std::ptrdiff_t>(text.size()));
    return vccbs::wideToUtf8(wide.data(), wide.size());
}

std::string utf8ToConsole(const std::string& text) {
    const vccbs::WideString wide = vccbs::utf8ToWide(text.data(), static_cast<std::ptrdiff_t>(text.size()));
    return vccbs::wideToAcp(wide.data(), wide.size());
}

}  // namespace vccbs_pack
