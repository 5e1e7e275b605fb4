// Registry emulation from .reg files: VCCBS_REGISTRY (HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE of the process) and VCCBS_REGISTRY_INTERACTIVE (the desktop
// user's HKEY_CURRENT_USER). Each names one file or a folder of *.reg files read
// in name order; the files are read again whenever their names, sizes, times
// (modification and status change) or inodes change, and compared byte for
// byte while they are too recent for their times to tell. What a file holds that
// Windows refuses (keys too deep, names too long) is skipped, with one line on
// standard error for each file that held any. Beneath the files of
// VCCBS_REGISTRY lie the built-in shell-folder values (shell_folder_defaults.h).
//
// The files decide what the library loads (the installation's folder, say), so
// a .reg file counts only when it, and the folder that holds it, are owned by
// the process's user or by root and not writable by group or others; the path
// is walked without following a link another user may have planted
// (folder_walk.h). Anything else is skipped, with one line on standard error
// each time what the variable names changes.
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/debug.h"
#include "platform/posix/folder_walk.h"
#include "platform/posix/reg_file.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/shell_folder_defaults.h"
#include "platform/posix/unique_fd.h"
#include "util/no_destructor.h"

namespace vccbs::platform {

namespace {

using posix::RegTree;

// Writes one line to standard error for what a file held that Windows refuses
// (the Windows build has a real registry and logs nothing).
void reportRefusals(const std::string& file, const posix::RegFileRefusals& r) {
    if (!r.any()) return;
    std::string line = "vccbs: registry emulation: " + file + ": skipped";
    const char* sep = " ";
    if (r.tooDeep) {
        line += sep + std::to_string(r.tooDeep) + " key(s) deeper than " +
                std::to_string(posix::kRegMaxDepth) + " levels";
        sep = ", ";
    }
    if (r.keyNameTooLong) {
        line += sep + std::to_string(r.keyNameTooLong) + " key(s) with a name longer than " +
                std::to_string(posix::kRegMaxKeyName) + " characters";
        sep = ", ";
    }
    if (r.valueNameTooLong)
        line += sep + std::to_string(r.valueNameTooLong) + " value(s) with a name longer than " +
                std::to_string(posix::kRegMaxValueName) + " characters";
    line += "\n";
    debugOutput(line.c_str());
}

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

std::string ownerText(const struct stat& st) {
    return "owner uid " + std::to_string(st.st_uid) + ", mode " + posix::modeText(st.st_mode);
}

// Why a file of the registry, or the folder that holds it, may not be trusted or
// read; empty when both may.
std::string distrust(const struct stat& file, const struct stat& holder) {
    if (!posix::trustedByUser(holder))
        return "the folder that holds it may be written by another user (" + ownerText(holder) + ")";
    if (!posix::trustedByUser(file)) return "it may be written by another user (" + ownerText(file) + ")";
    if (static_cast<unsigned long long>(file.st_size) > posix::kMaxWholeFileBytes)
        return "it is larger than " + std::to_string(posix::kMaxWholeFileBytes >> 20) + " MiB (" +
               std::to_string(static_cast<long long>(file.st_size)) + " bytes)";
    return std::string();
}

// A walked descriptor, closed when it goes.
struct Walked {
    posix::WalkResult result;
    posix::UniqueFd owner;  // of result.fd
    explicit Walked(const std::string& path) {
        posix::WalkOptions options;
        options.folder = false;
        result = posix::walkPath(path, options);
        owner.reset(result.fd);
    }
    Walked(const Walked&) = delete;
    Walked& operator=(const Walked&) = delete;
    bool opened() const { return result.outcome == posix::Walked::opened; }
};

// The files that count, read through descriptors of a walk that followed no
// link another user may have planted, and the lines for what was skipped.
struct TrustedFiles {
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    std::vector<std::string> refusals;

    void refuse(const std::string& path, const std::string& why) {
        refusals.push_back("vccbs: registry emulation: " + path + ": skipped: " + why + "\n");
    }
    // Takes the regular file fd (status st, in a folder of status holder) when
    // it may be trusted; anything that is not a regular file is no .reg file.
    void take(const std::string& path, int fd, const struct stat& st, const struct stat& holder) {
        if (!S_ISREG(st.st_mode)) return;
        const std::string why = distrust(st, holder);
        if (!why.empty()) {
            refuse(path, why);
            return;
        }
        std::string bytes;
        posix::readRegularDescriptor(fd, st, path, bytes);  // a read that fails counts as empty
        paths.push_back(path);
        contents.push_back(std::move(bytes));
    }
};

// An entry of a trusted folder (fd, status folder): opened without following a
// link; a link is walked.
void readEntry(int fd, const struct stat& folder, const std::string& path, const std::string& name,
               TrustedFiles& files) {
    const posix::UniqueFd opened(
        ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened) {
        if (errno != ELOOP) return;  // gone since the listing, or not to be opened: no file
        Walked walked(path);
        if (walked.opened())
            files.take(path, walked.result.fd, walked.result.status, walked.result.holder);
        else if (walked.result.outcome != posix::Walked::absent)
            files.refuse(path, walked.result.why);
        return;
    }
    struct stat st;
    if (::fstat(opened.get(), &st) == 0) files.take(path, opened.get(), st, folder);
}

TrustedFiles readTrusted(const char* location) {
    TrustedFiles files;
    Walked walked(location);
    const posix::WalkResult& w = walked.result;
    if (w.outcome == posix::Walked::absent) return files;
    if (!walked.opened()) {
        files.refuse(location, w.why);
        return files;
    }
    if (!S_ISDIR(w.status.st_mode)) {
        files.take(location, w.fd, w.status, w.holder);
        return files;
    }
    if (!posix::trustedByUser(w.status)) {
        files.refuse(location,
                     "the folder may be written by another user (" + ownerText(w.status) + "): none of its files is read");
        return files;
    }
    std::vector<std::string> names;
    posix::UniqueFd listed(::openat(w.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (DIR* dir = listed ? fdopendir(listed.get()) : nullptr) {
        listed.release();  // the listing's now
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) readEntry(w.fd, w.status, std::string(location) + "/" + name, name, files);
    return files;
}

// Moves with every tree built from another content (registryGeneration).
std::atomic<std::uint64_t> g_generation{1};

// What a thread's registry look window (RegistryLookWindow) found: per source
// the tree its first look answered and the generation that tree was built at.
struct LookWindow {
    struct Kept {
        std::shared_ptr<const RegTree> tree;
        std::uint64_t builtAt = 0;
    };
    Kept kept[2];  // [Source::index()]
};
thread_local int t_windowDepth = 0;
thread_local LookWindow* t_window = nullptr;

// One set of .reg files and the tree last read from them. The stamps, taken at
// every look, only tell whether anything changed (a change of owner or mode
// moves a file's status time too); what counts is decided when the files are
// read, through a trusted walk.
class Source {
public:
    Source(const char* variable, bool shellFolders, int index)
        : m_variable(variable), m_shellFolders(shellFolders), m_index(index) {}

    // Whether the built-in shell-folder values lie beneath the files' content.
    bool shellFolders() const { return m_shellFolders; }

    // The tree the registry answers from now; inside a look window, the one the
    // window's first look found.
    std::shared_ptr<const RegTree> tree() {
        LookWindow* window = t_window;
        if (window && window->kept[m_index].tree) return window->kept[m_index].tree;
        std::uint64_t builtAt = 0;
        std::shared_ptr<const RegTree> found = look(builtAt);
        if (window) window->kept[m_index] = {found, builtAt};
        return found;
    }

    // Whether the tree built at builtAt is still the one a look would answer
    // from (no other content read since).
    bool current(std::uint64_t builtAt) const { return m_builtAt.load(std::memory_order_acquire) == builtAt; }

    bool configured() const {
        const char* value = std::getenv(m_variable);
        return value && *value;
    }

private:
    std::shared_ptr<const RegTree> look(std::uint64_t& builtAt) {
        std::vector<FileStamp> stamps = currentStamps();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tree && stamps == m_stamps && !racy()) {
            builtAt = m_builtAt.load(std::memory_order_relaxed);
            return m_tree;
        }
        const long long readAt = nowNs();
        const char* location = std::getenv(m_variable);
        TrustedFiles files = location && *location ? readTrusted(location) : TrustedFiles();
        // Each refusal is told once, until what it refuses changes.
        for (const std::string& line : files.refusals)
            if (std::find(m_refusals.begin(), m_refusals.end(), line) == m_refusals.end())
                debugOutput(line.c_str());
        m_refusals = std::move(files.refusals);
        if (!m_tree || files.contents != m_contents || files.paths != m_paths) {
            auto tree = std::make_shared<RegTree>();
            for (std::size_t i = 0; i < files.contents.size(); ++i)
                reportRefusals(files.paths[i], posix::applyRegFile(files.contents[i], *tree));
            m_tree = tree;
            m_builtAt.store(g_generation.fetch_add(1, std::memory_order_acq_rel) + 1,
                            std::memory_order_release);
            m_contents = std::move(files.contents);
            m_paths = std::move(files.paths);
        }
        m_stamps = std::move(stamps);
        m_readAt = readAt;
        builtAt = m_builtAt.load(std::memory_order_relaxed);
        return m_tree;
    }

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

    static void stampStatus(FileStamp& stamp, const std::string& path, const struct stat& st) {
        stamp.path = path;
        stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        stamp.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        stamp.size = static_cast<long long>(st.st_size);
        stamp.inode = static_cast<unsigned long long>(st.st_ino);
    }

    static bool stampOf(const std::string& path, FileStamp& stamp) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        stampStatus(stamp, path, st);
        return true;
    }

    // The folder itself is stamped too: its owner or mode changing decides
    // whether its files count.
    std::vector<FileStamp> currentStamps() {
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
        FileStamp folder;
        stampStatus(folder, location, st);
        stamps.push_back(folder);
        for (const std::string& name : regFileNames(location, st)) {
            FileStamp stamp;
            if (stampOf(std::string(location) + "/" + name, stamp)) stamps.push_back(stamp);
        }
        return stamps;
    }

    // The *.reg names of the folder, in name order. A process asks the registry
    // dozens of times while it starts, so the last listing is kept and used again
    // while the folder's own stamp is unchanged: adding, removing or renaming an
    // entry moves the folder's times (a file changed in place moves only its own,
    // which its stamp shows). A folder changed too recently for its times to
    // tell is listed again.
    std::vector<std::string> regFileNames(const char* location, const struct stat& st) {
        FileStamp folder;
        folder.path = location;
        folder.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        folder.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        folder.inode = static_cast<unsigned long long>(st.st_ino);
        {
            std::lock_guard<std::mutex> lock(m_listingMutex);
            if (m_listed && folder == m_folder &&
                m_listedAt - std::max(folder.mtimeNs, folder.ctimeNs) >= kClockSlackNs)
                return m_names;
        }
        const long long listedAt = nowNs();
        std::vector<std::string> names;
        if (DIR* dir = opendir(location)) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0) names.push_back(name);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        std::lock_guard<std::mutex> lock(m_listingMutex);
        m_folder = folder;
        m_names = names;
        m_listedAt = listedAt;
        m_listed = true;
        return names;
    }

    const char* m_variable;
    const bool m_shellFolders;
    const int m_index;  // its place in a LookWindow
    std::mutex m_mutex;
    std::shared_ptr<const RegTree> m_tree;
    std::atomic<std::uint64_t> m_builtAt{0};  // the generation m_tree was built at
    std::vector<FileStamp> m_stamps;
    std::vector<std::string> m_contents;  // the bytes m_tree was built from
    std::vector<std::string> m_paths;     // and the files they came from
    std::vector<std::string> m_refusals;  // the lines of the last read
    long long m_readAt = 0;               // when they were last read
    // The folder's last listing (regFileNames), guarded by m_listingMutex.
    std::mutex m_listingMutex;
    bool m_listed = false;
    FileStamp m_folder;
    std::vector<std::string> m_names;
    long long m_listedAt = 0;
};

Source& processSource() {
    static KNoDestructor<Source> source("VCCBS_REGISTRY", true, 0);
    return *source;
}

Source& interactiveSource() {
    // No built-in shell folders: the environment names the process user's
    // folders, not the desktop user's.
    static KNoDestructor<Source> source("VCCBS_REGISTRY_INTERACTIVE", false, 1);
    return *source;
}

// A root or an open key: which files it reads, its root and its folded path.
struct Handle {
    Source* source;
    posix::RegRoot root;
    posix::RegPath path;
    bool isRoot;
};

Handle* processUserRoot() {
    static KNoDestructor<Handle> root(Handle{&processSource(), posix::RegRoot::CurrentUser, {}, true});
    return root.get();
}
Handle* machineRoot() {
    static KNoDestructor<Handle> root(Handle{&processSource(), posix::RegRoot::LocalMachine, {}, true});
    return root.get();
}
Handle* interactiveUserRoot() {
    static KNoDestructor<Handle> root(Handle{&interactiveSource(), posix::RegRoot::CurrentUser, {}, true});
    return root.get();
}

// Appends the folded components of subkey to the base's path; the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE goes to SOFTWARE\Wow6432Node.
posix::RegPath joinPath(const Handle& base, const wstring& subkey, bool view32) {
    posix::RegPath path = base.path;
    std::size_t start = 0;
    while (start <= subkey.size()) {
        std::size_t end = subkey.find(u'\\', start);
        if (end == wstring::npos) end = subkey.size();
        if (end > start) path.push_back(posix::foldRegName(subkey.substr(start, end - start)));
        start = end + 1;
    }
    if (view32 && base.root == posix::RegRoot::LocalMachine && !path.empty() && path[0] == u"SOFTWARE" &&
        (path.size() < 2 || path[1] != u"WOW6432NODE"))
        path.insert(path.begin() + 1, u"WOW6432NODE");
    return path;
}

// Whether the key at path exists: in the files, or as a key of built-in shell
// folders that no file deleted. Only the shell-folder key itself is built in, not
// the keys above it: a registry without files still has no "Software" key, so
// what a reader finds above the shell folders is what the files hold.
bool keyExists(const Source& source, const RegTree& tree, posix::RegRoot root, const posix::RegPath& path) {
    if (tree.find(root, path)) return true;
    return source.shellFolders() && posix::isShellFolderKey(root, path) && !tree.deleted(root, path);
}

// The value a query answers: the files' value, else the built-in shell folder
// unless a file deleted the value or its key. Null when there is none.
const posix::RegValueData* findValue(const Source& source, const RegTree& tree, posix::RegRoot root,
                                     const posix::RegPath& path, const std::u16string& folded,
                                     posix::RegValueData& builtIn) {
    const posix::RegKeyData* key = tree.find(root, path);
    if (key) {
        auto v = key->values.find(folded);
        if (v != key->values.end()) return &v->second;
        if (key->deletedValues.count(folded)) return nullptr;
    }
    if (!source.shellFolders() || tree.deleted(root, path)) return nullptr;
    return posix::shellFolderDefault(root, path, folded, builtIn) ? &builtIn : nullptr;
}

// The contexts of the calls' answers, as the Win32 implementation names them.
constexpr const char* kOpenKey = "registry: open key";
constexpr const char* kQueryValue = "registry: query value";
constexpr const char* kOpenCurrentUser = "registry: open the current user's hive";

// Copies a value into a buffer of room bytes (at least its size). A string
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) whose last two bytes are not NUL (stored
// without its terminator, or of odd length) gets a NUL unit after it when the
// buffer has room for one, as RegQueryValueExW does; the size it reports stays the
// stored size. A one-byte value counts as ending in NUL only when that byte is.
void copyValue(const posix::RegValueData& value, unsigned char* data, std::uint32_t room) {
    const std::string& bytes = value.bytes;
    std::memcpy(data, bytes.data(), bytes.size());
    const bool text = value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz;
    const std::size_t n = bytes.size();
    if (!text || n == 0 || room < n + 2) return;
    const bool endsInNul = bytes[n - 1] == 0 && (n == 1 || bytes[n - 2] == 0);
    if (!endsInNul) data[n] = data[n + 1] = 0;
}

}  // namespace

RegKey regCurrentUser() { return processUserRoot(); }
RegKey regLocalMachine() { return machineRoot(); }

KResult regOpenKey(RegKey root, const wstring& subkey, std::uint32_t access, RegKey* out) {
    if (!out) return KResult::failure(kErrorInvalidParameter, kOpenKey);
    *out = nullptr;
    Handle* base = static_cast<Handle*>(root);
    if (!base) return KResult::failure(kErrorInvalidHandle, kOpenKey);
    if (!subkey.empty() && subkey[0] == u'\\') return KResult::failure(kErrorBadPathname, kOpenKey);
    posix::RegPath path = joinPath(*base, subkey, (access & kRegWow64_32) != 0);
    std::shared_ptr<const posix::RegTree> tree = base->source->tree();
    if (!keyExists(*base->source, *tree, base->root, path))
        return KResult::failure(kErrorFileNotFound, kOpenKey);
    *out = new Handle{base->source, base->root, std::move(path), false};
    return KResult::success();
}

void regCloseKey(RegKey key) {
    Handle* handle = static_cast<Handle*>(key);
    if (handle && !handle->isRoot) delete handle;
}

KResult regQueryValue(RegKey key, const wstring& name, std::uint32_t* type, void* data, std::uint32_t* size) {
    Handle* handle = static_cast<Handle*>(key);
    if (!handle) return KResult::failure(kErrorInvalidHandle, kQueryValue);
    if (data && !size) return KResult::failure(kErrorNoAccess, kQueryValue);
    std::shared_ptr<const posix::RegTree> tree = handle->source->tree();
    if (!keyExists(*handle->source, *tree, handle->root, handle->path))
        return KResult::failure(kErrorFileNotFound, kQueryValue);
    posix::RegValueData builtIn;
    const posix::RegValueData* v =
        findValue(*handle->source, *tree, handle->root, handle->path, posix::foldRegName(name), builtIn);
    if (!v) return KResult::failure(kErrorFileNotFound, kQueryValue);
    const std::string& bytes = v->bytes;
    if (type) *type = v->type;
    KResult result = KResult::success();
    if (data) {
        if (*size < bytes.size())
            result = KResult::failure(kErrorMoreData, kQueryValue);
        else
            copyValue(*v, static_cast<unsigned char*>(data), *size);
    }
    if (size) *size = static_cast<std::uint32_t>(bytes.size());
    return result;
}

KResult regOpenCurrentUser(std::uint32_t, RegKey* out) {
    if (!out) return KResult::failure(kErrorInvalidParameter, kOpenCurrentUser);
    *out = interactiveSource().configured() ? interactiveUserRoot() : processUserRoot();
    return KResult::success();
}

std::uint64_t registryGeneration() {
    // Each source looked at (and read again if its files changed) first, so that
    // the number read after covers what the next answers will come from.
    processSource().tree();
    interactiveSource().tree();
    const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
    // Inside a look window the answers come from what the window found: its
    // number, unless another thread has read a newer content of either source
    // since (then no number describes them).
    if (const LookWindow* window = t_window) {
        if (!processSource().current(window->kept[0].builtAt) ||
            !interactiveSource().current(window->kept[1].builtAt))
            return 0;
    }
    return generation;
}

RegistryLookWindow::RegistryLookWindow() {
    if (t_windowDepth++ == 0) t_window = new LookWindow;
}

RegistryLookWindow::~RegistryLookWindow() {
    if (--t_windowDepth == 0) {
        delete t_window;
        t_window = nullptr;
    }
}

}  // namespace vccbs::platform
