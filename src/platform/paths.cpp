// What the two implementations of paths.h and files.h share.
#include "platform/paths.h"
#include "platform/files.h"
#include "platform/module.h"

namespace vccbs::platform {

wstring joinPath(const wstring& folder, const wstring& name) {
    if (folder.empty()) return name;
    wstring path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    // Windows takes either separator, so a folder given with '/' keeps it; on
    // POSIX the platform's separator is '/' itself.
    const wchar last = folder.back();
    if (last != static_cast<wchar>(pathSeparator()) && last != wchar('/'))
        path.push_back(static_cast<wchar>(pathSeparator()));
    path += name;
    return path;
}

InputFile::~InputFile() {
    if (m_file) std::fclose(m_file);
}

std::size_t InputFile::read(void* buffer, std::size_t size) {
    if (!m_file || size == 0) return 0;
    const std::size_t count = std::fread(buffer, 1, size, m_file);
    if (count < size && std::ferror(m_file)) m_failed = true;
    return count;
}

}  // namespace vccbs::platform
