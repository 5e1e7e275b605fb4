// Registry emulation from .reg files: VCCBS_REGISTRY (HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE of the process) and VCCBS_REGISTRY_INTERACTIVE (the desktop
// user's HKEY_CURRENT_USER). Each names one file or a folder of *.reg files read
// in name order; the files are read again whenever their names, sizes, times
// (modification and status change) or inodes change, and compared byte for
// byte while they are too recent for their times to tell.
#include "platform/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/reg_file.h"
#include "platform/posix/regular_file.h"

namespace vccbs::platform {

namespace {

using posix::RegTree;

struct FileStamp {
    std::string path;
    long long mtimeNs = 0;
    long long ctimeNs = 0;  // moves on every change, even when the file's time is set back
    long long size = 0;
    unsigned long long inode = 0;
    bool operator==(const FileStamp& o) const {
        return path == o.path && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && size == o.size &&
               inode == o.inode;
    }
};

// One set of .reg files and the tree last read from them.
class Source {
public:
    explicit Source(const char* variable) : m_variable(variable) {}

    std::shared_ptr<const RegTree> tree() {
        std::vector<FileStamp> stamps = currentStamps();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tree && stamps == m_stamps && !racy()) return m_tree;
        const long long readAt = nowNs();
        std::vector<std::string> contents;
        contents.reserve(stamps.size());
        for (const FileStamp& stamp : stamps) {
            std::string bytes;
            posix::readRegularFile(stamp.path, bytes);  // a file gone or replaced since: read as empty
            contents.push_back(std::move(bytes));
        }
        if (!m_tree || contents != m_contents) {
            auto tree = std::make_shared<RegTree>();
            for (const std::string& bytes : contents) posix::applyRegFile(bytes, *tree);
            m_tree = tree;
            m_contents = std::move(contents);
        }
        m_stamps = std::move(stamps);
        m_readAt = readAt;
        return m_tree;
    }

    bool configured() const {
        const char* value = std::getenv(m_variable);
        return value && *value;
    }

private:
    // A file's time has the resolution of the file system's clock, which may be
    // coarse: a rewrite of the same size soon after the last read can leave its
    // stamp unchanged. While any file is that young the contents are compared too.
    static constexpr long long kClockSlackNs = 2000000000LL;

    static long long nowNs() {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }

    bool racy() const {
        for (const FileStamp& stamp : m_stamps)
            if (m_readAt - std::max(stamp.mtimeNs, stamp.ctimeNs) < kClockSlackNs) return true;
        return false;
    }

    static bool stampOf(const std::string& path, FileStamp& stamp) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        stamp.path = path;
        stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        stamp.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        stamp.size = static_cast<long long>(st.st_size);
        stamp.inode = static_cast<unsigned long long>(st.st_ino);
        return true;
    }

    std::vector<FileStamp> currentStamps() const {
        std::vector<FileStamp> stamps;
        const char* location = std::getenv(m_variable);
        if (!location || !*location) return stamps;
        struct stat st;
        if (stat(location, &st) != 0) return stamps;
        if (!S_ISDIR(st.st_mode)) {
            FileStamp stamp;
            if (stampOf(location, stamp)) stamps.push_back(stamp);
            return stamps;
        }
        std::vector<std::string> names;
        if (DIR* dir = opendir(location)) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0) names.push_back(name);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            FileStamp stamp;
            if (stampOf(std::string(location) + "/" + name, stamp)) stamps.push_back(stamp);
        }
        return stamps;
    }

    const char* m_variable;
    std::mutex m_mutex;
    std::shared_ptr<const RegTree> m_tree;
    std::vector<FileStamp> m_stamps;
    std::vector<std::string> m_contents;  // the bytes m_tree was built from
    long long m_readAt = 0;               // when they were last read
};

Source& processSource() {
    static Source* source = new Source("VCCBS_REGISTRY");
    return *source;
}

Source& interactiveSource() {
    static Source* source = new Source("VCCBS_REGISTRY_INTERACTIVE");
    return *source;
}

// A root or an open key: which files it reads and its folded full path.
struct Handle {
    Source* source;
    std::u16string path;
    bool root;
};

Handle* processUserRoot() {
    static Handle* root = new Handle{&processSource(), u"hkcu", true};
    return root;
}
Handle* machineRoot() {
    static Handle* root = new Handle{&processSource(), u"hklm", true};
    return root;
}
Handle* interactiveUserRoot() {
    static Handle* root = new Handle{&interactiveSource(), u"hkcu", true};
    return root;
}

// Appends the folded components of subkey to path; the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE goes to SOFTWARE\Wow6432Node.
std::u16string joinPath(const std::u16string& base, const wstring& subkey, bool view32) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= subkey.size()) {
        std::size_t end = subkey.find(u'\\', start);
        if (end == wstring::npos) end = subkey.size();
        if (end > start) parts.push_back(posix::foldRegName(subkey.substr(start, end - start)));
        start = end + 1;
    }
    std::u16string path = base;
    for (const auto& part : parts) path += u"\\" + part;
    if (view32) {
        static const std::u16string software = u"hklm\\software";
        if (path.compare(0, software.size(), software) == 0 &&
            (path.size() == software.size() || path[software.size()] == u'\\')) {
            static const std::u16string node = u"\\wow6432node";
            if (path.compare(software.size(), node.size(), node) != 0 ||
                (path.size() > software.size() + node.size() && path[software.size() + node.size()] != u'\\'))
                path.insert(software.size(), node);
        }
    }
    return path;
}

}  // namespace

RegKey regCurrentUser() { return processUserRoot(); }
RegKey regLocalMachine() { return machineRoot(); }

long regOpenKey(RegKey root, const wstring& subkey, std::uint32_t access, RegKey* out) {
    if (!out) return 87;  // ERROR_INVALID_PARAMETER
    *out = nullptr;
    Handle* base = static_cast<Handle*>(root);
    if (!base) return 6;  // ERROR_INVALID_HANDLE
    std::u16string path = joinPath(base->path, subkey, (access & kRegWow64_32) != 0);
    std::shared_ptr<const posix::RegTree> tree = base->source->tree();
    bool isRoot = path == u"hkcu" || path == u"hklm";
    if (!isRoot && tree->find(path) == tree->end()) return kErrorFileNotFound;
    *out = new Handle{base->source, path, false};
    return kErrorSuccess;
}

void regCloseKey(RegKey key) {
    Handle* handle = static_cast<Handle*>(key);
    if (handle && !handle->root) delete handle;
}

long regQueryValue(RegKey key, const wstring& name, std::uint32_t* type, void* data, std::uint32_t* size) {
    Handle* handle = static_cast<Handle*>(key);
    if (!handle) return 6;
    if (data && !size) return 998;  // ERROR_NOACCESS
    std::shared_ptr<const posix::RegTree> tree = handle->source->tree();
    auto k = tree->find(handle->path);
    if (k == tree->end()) return kErrorFileNotFound;
    auto v = k->second.values.find(posix::foldRegName(name));
    if (v == k->second.values.end()) return kErrorFileNotFound;
    const std::string& bytes = v->second.bytes;
    if (type) *type = v->second.type;
    long result = kErrorSuccess;
    if (data) {
        if (*size < bytes.size())
            result = kErrorMoreData;
        else
            std::memcpy(data, bytes.data(), bytes.size());
    }
    if (size) *size = static_cast<std::uint32_t>(bytes.size());
    return result;
}

long regOpenCurrentUser(std::uint32_t, RegKey* out) {
    if (!out) return 87;
    *out = interactiveSource().configured() ? interactiveUserRoot() : processUserRoot();
    return kErrorSuccess;
}

}  // namespace vccbs::platform
