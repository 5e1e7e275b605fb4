#include "platform/posix/folder_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace vccbs::platform::posix {
namespace {

#ifdef O_PATH
// Folders on the way are only passed through: search permission is enough.
constexpr int kPassThrough = O_PATH;
#else
constexpr int kPassThrough = O_RDONLY;
#endif

// The kernel's own bound on links in one lookup (ELOOP beyond).
constexpr int kMaxLinks = 40;

std::string errorText(int error) { return std::strerror(error); }

// Pushes the components of path onto the stack of what is still to walk, the
// first component on top.
void pushComponents(std::vector<std::string>& pending, const std::string& path) {
    std::size_t end = path.size();
    while (end > 0) {
        while (end > 0 && path[end - 1] == '/') --end;
        std::size_t start = end;
        while (start > 0 && path[start - 1] != '/') --start;
        if (end > start) pending.push_back(path.substr(start, end - start));
        end = start;
    }
}

bool linkMayBeFollowed(const struct stat& link, const struct stat& folder) {
    const uid_t self = ::geteuid();
    if ((folder.st_mode & S_ISVTX) && link.st_uid == self) return true;
    const bool owners = (link.st_uid == self || link.st_uid == 0) && (folder.st_uid == self || folder.st_uid == 0);
    return owners && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string readLink(int dir, const std::string& name, const struct stat& st) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.c_str(), &target[0], target.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= PATH_MAX) return std::string();
        target.resize(target.size() * 2);
    }
}

// The walk's state: the folder reached so far and its text, for messages.
class Walker {
public:
    Walker(const std::string& path, const WalkOptions& options) : m_options(options) {
        restart(!path.empty() && path[0] == '/');
        pushComponents(m_pending, path);
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    WalkResult run() {
        if (!m_dir) return failure(errno, "cannot open " + m_where);
        if (m_pending.empty()) m_pending.push_back(".");  // the root or the working folder itself
        int rounds = 0;  // links followed, folders made and races lost: bounded together
        while (!m_pending.empty()) {
            if (++rounds > kMaxLinks + static_cast<int>(PATH_MAX)) return refusal(m_where + ": too many links");
            const std::string name = m_pending.back();
            m_pending.pop_back();
            const std::string here = join(name);
            struct stat st;
            if (::fstatat(m_dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                if (error == ENOENT && m_options.create) {
                    if (::mkdirat(m_dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                        return failure(errno, "cannot make the folder " + here);
                    m_pending.push_back(name);  // opened in the next round
                    continue;
                }
                if (error == ENOENT) return absent(here);
                if (error == ENOTDIR) return refusal(m_where + " is not a folder: refused");
                return failure(error, "cannot check " + here);
            }
            if (S_ISLNK(st.st_mode)) {
                const WalkResult followed = follow(name, here, st);
                if (followed.outcome != Walked::opened) return followed;
                continue;
            }
            if (m_pending.empty()) {
                bool again = false;
                WalkResult last = openLast(name, again);
                if (again) {  // changed since its check: look again
                    m_pending.push_back(name);
                    continue;
                }
                return last;
            }
            if (!S_ISDIR(st.st_mode)) return refusal(here + " is not a folder: refused");
            const int child = ::openat(m_dir.get(), name.c_str(), kPassThrough | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                const int error = errno;
                if (error == ELOOP || error == ENOTDIR || error == ENOENT) {  // changed since: look again
                    m_pending.push_back(name);
                    continue;
                }
                return failure(error, "cannot open the folder " + here);
            }
            m_dir.reset(child);
            m_where = here;
        }
        return failure(EINVAL, "cannot open " + m_where);  // not reached: the last component returns
    }

private:
    void restart(bool fromRoot) {
        m_dir.reset(::open(fromRoot ? "/" : ".", kPassThrough | O_DIRECTORY | O_CLOEXEC));
        m_where = fromRoot ? "" : ".";
    }

    std::string join(const std::string& name) const {
        if (m_where.empty()) return "/" + name;
        return m_where + "/" + name;
    }

    // A link at name: followed only when no other user can have made or changed
    // it; its target's components are walked in its place.
    WalkResult follow(const std::string& name, const std::string& here, const struct stat& link) {
        struct stat folder;
        if (::fstat(m_dir.get(), &folder) != 0) return failure(errno, "cannot check the folder of " + here);
        if (!linkMayBeFollowed(link, folder)) {
            char detail[160];
            std::snprintf(detail, sizeof detail,
                          " is a link that another user may have made or changed (the link's owner uid %u, its "
                          "folder's owner uid %u, mode %s): refused",
                          static_cast<unsigned>(link.st_uid), static_cast<unsigned>(folder.st_uid),
                          modeText(folder.st_mode).c_str());
            return refusal(here + detail);
        }
        if (++m_links > kMaxLinks) return refusal(here + ": too many links: refused");
        const std::string target = readLink(m_dir.get(), name, link);
        if (target.empty()) return failure(errno ? errno : EINVAL, "cannot read the link " + here);
        if (target[0] == '/') {
            restart(true);
            if (!m_dir) return failure(errno, "cannot open /");
        }
        pushComponents(m_pending, target);
        if (m_pending.empty()) m_pending.push_back(".");  // a link to "/" itself
        WalkResult ok;
        ok.outcome = Walked::opened;
        return ok;
    }

    WalkResult openLast(const std::string& name, bool& again) {
        const std::string here = name == "." ? (m_where.empty() ? "/" : m_where) : join(name);
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                          (m_options.folder ? O_DIRECTORY : 0);
        UniqueFd fd(::openat(m_dir.get(), name.c_str(), flags));
        if (!fd) {
            const int error = errno;
            if (error == ELOOP || (error == ENOENT && m_options.create)) {
                again = true;
                return WalkResult();
            }
            if (error == ENOENT) return absent(here);
            if (error == ENOTDIR) return refusal(here + " is not a folder: refused");
            return failure(error, "cannot open " + here);
        }
        WalkResult r;
        if (::fstat(fd.get(), &r.status) != 0 || ::fstat(m_dir.get(), &r.holder) != 0)
            return failure(errno, "cannot check " + here);
        r.outcome = Walked::opened;
        r.fd = fd.release();
        return r;
    }

    static WalkResult absent(const std::string& here) {
        WalkResult r;
        r.outcome = Walked::absent;
        r.why = here + " does not exist";
        return r;
    }
    static WalkResult refusal(const std::string& why) {
        WalkResult r;
        r.outcome = Walked::refused;
        r.why = why;
        return r;
    }
    static WalkResult failure(int error, const std::string& what) {
        WalkResult r;
        r.outcome = Walked::failed;
        r.why = what + ": " + errorText(error);
        return r;
    }

    const WalkOptions m_options;
    std::vector<std::string> m_pending;  // the components still to walk, the next on top
    UniqueFd m_dir;
    std::string m_where;  // the text of the folder m_dir, "" for the root
    int m_links = 0;
};

}  // namespace

WalkResult walkPath(const std::string& path, const WalkOptions& options) {
    if (path.empty()) {
        WalkResult r;
        r.outcome = Walked::absent;
        r.why = "no path";
        return r;
    }
    // No system call takes a longer path; refusing it up front also keeps a
    // hostile environment from making thousands of folders.
    if (path.size() >= PATH_MAX) {
        WalkResult r;
        r.outcome = Walked::refused;
        r.why = "the path of " + std::to_string(path.size()) + " characters is too long: refused";
        return r;
    }
    Walker walker(path, options);
    return walker.run();
}

bool trustedByUser(const struct stat& st) {
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace vccbs::platform::posix
