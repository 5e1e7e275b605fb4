#include "platform/folders.h"

#include <cstdlib>

#include "platform/posix/utf.h"

namespace vccbs::platform {

bool shellSpecialFolder(int csidl, wchar* out, unsigned capacity) {
    if (!out || capacity == 0) return false;
    out[0] = 0;
    if (csidl != 26) return false;
    std::string folder;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        folder = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::string(home) + "/.config";
    } else {
        return false;
    }
    wstring wide = posix::utf8ToUtf16(folder);
    if (wide.size() >= capacity) return false;
    wide.copy(out, wide.size());
    out[wide.size()] = 0;
    return true;
}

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
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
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
