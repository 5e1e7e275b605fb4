#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/upper_case.h"
#include "platform/posix/utf.h"
#include "platform/posix/xdg_folders.h"

namespace vccbs::platform {

bool shellSpecialFolder(int csidl, wchar* out, unsigned capacity) {
    if (!out || capacity == 0) return false;
    out[0] = 0;
    if (csidl != 26) return false;
    std::string folder;
    if (!posix::xdgConfigHome(folder)) return false;
    wstring wide = posix::utf8ToUtf16(folder);
    if (wide.size() >= capacity) return false;
    wide.copy(out, wide.size());
    out[wide.size()] = 0;
    return true;
}

namespace {

// The value of the variable name (UTF-8): an exact match first, else the first
// variable whose name is the same through Windows' upper-case table, since
// Windows compares environment names without regard to case (%Data_Dir% expands
// DATA_DIR there). Null when none is set; a name with '=' is never set.
const char* findVariable(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return nullptr;
    if (const char* value = std::getenv(name.c_str())) return value;
    const std::u16string wanted = posix::upperCaseCopy(posix::utf8ToUtf16(name));
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        if (!eq || eq == *entry) continue;
        const std::size_t length = static_cast<std::size_t>(eq - *entry);
        if (posix::upperCaseCopy(posix::utf8ToUtf16(*entry, length)) == wanted) return eq + 1;
    }
    return nullptr;
}

}  // namespace

wstring expandEnvironmentStrings(const wstring& text) {
    wstring out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find(u'%', pos);
        std::size_t close = open == wstring::npos ? wstring::npos : text.find(u'%', open + 1);
        if (close == wstring::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        std::string name = posix::utf16ToUtf8(text.substr(open + 1, close - open - 1));
        const char* value = findVariable(name);
        if (value) {
            out += posix::utf8ToUtf16(value);
            pos = close + 1;
        } else {
            out += text.substr(open, close - open);  // kept; the closing % may open the next name
            pos = close;
        }
    }
    return out;
}

}  // namespace vccbs::platform
