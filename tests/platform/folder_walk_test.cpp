// The walk from the root that follows a link only where no other user can have
// made or changed it (POSIX). Links owned by another user are made by root
// (lchown), so the cases that need one are skipped when this process is not root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/posix/folder_walk.h"
#include "support/scenario.h"

namespace {

using vccbs::platform::posix::walkPath;
using vccbs::platform::posix::Walked;
using vccbs::platform::posix::WalkOptions;
using vccbs::platform::posix::WalkResult;

constexpr uid_t kOther = 65534;

struct Opened {
    Walked outcome;
    ino_t inode = 0;
    std::string why;
};

Opened walk(const std::string& path, bool create = false) {
    WalkOptions options;
    options.create = create;
    WalkResult r = walkPath(path, options);
    Opened o{r.outcome, r.status.st_ino, r.why};
    if (r.fd >= 0) ::close(r.fd);
    return o;
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class FolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        m_target = m_dir.file("target");
        ASSERT_TRUE(vccbs_test::makeDirectory(m_target + "/inner"));
    }
    // A folder of the given mode and owner, holding a link "l" of the given owner to target.
    std::string linkIn(const std::string& name, mode_t mode, uid_t folderOwner, uid_t linkOwner,
                       const std::string& target) {
        const std::string folder = m_dir.file(name);
        EXPECT_TRUE(vccbs_test::makeDirectory(folder));
        EXPECT_EQ(::symlink(target.c_str(), (folder + "/l").c_str()), 0);
        EXPECT_EQ(::lchown((folder + "/l").c_str(), linkOwner, linkOwner), 0);
        EXPECT_EQ(::chown(folder.c_str(), folderOwner, folderOwner), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder + "/l";
    }
    vccbs_test::TempDir m_dir{"vccbs-walk"};
    std::string m_target;
};

TEST_F(FolderWalk, FollowsALinkOnlyWhereNoOtherUserCanHaveMadeOrChangedIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links and folders to another user";
    const uid_t self = ::geteuid();
    struct Case {
        const char* what;
        mode_t mode;
        uid_t folderOwner, linkOwner;
        bool followed;
    } const cases[] = {
        {"the user's link in the user's folder", 0755, self, self, true},
        {"another user's link in the user's folder", 0755, self, kOther, false},
        {"the user's link in another user's folder", 0755, kOther, self, false},
        {"the user's link in a folder others may write", 0757, self, self, false},
        {"the user's link in a folder the group may write", 0775, self, self, false},
        {"the user's link in a sticky folder anyone may write", 01777, self, self, true},
        {"another user's link in a sticky folder", 01777, self, kOther, false},
        {"the user's link in another user's sticky folder", 01777, kOther, self, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = linkIn("f" + std::to_string(n++), c.mode, c.folderOwner, c.linkOwner, m_target);
        for (const std::string& path : {link, link + "/inner"}) {  // the last component, and one on the way
            const Opened o = walk(path);
            if (c.followed) {
                EXPECT_EQ(o.outcome, Walked::opened) << path << ": " << o.why;
                EXPECT_EQ(o.inode, inodeOf(path));
            } else {
                EXPECT_EQ(o.outcome, Walked::refused) << path;
                EXPECT_NE(o.why.find(link + " is a link that another user may have made or changed"),
                          std::string::npos)
                    << o.why;
            }
        }
    }
}

TEST_F(FolderWalk, FollowsChainsAndRelativeLinksAndMakesWhatIsMissing) {
    ASSERT_EQ(::symlink("target", m_dir.file("relative").c_str()), 0);
    ASSERT_EQ(::symlink(m_dir.file("relative").c_str(), m_dir.file("chain").c_str()), 0);
    ASSERT_EQ(::symlink("../target", m_dir.file("target/up").c_str()), 0);
    struct Case {
        std::string path;
        std::string same;
    } const cases[] = {
        {m_dir.file("chain/inner"), m_target + "/inner"},
        {m_dir.file("relative/up/inner"), m_target + "/inner"},
        {m_dir.file("relative/inner/.."), m_target},
        {m_dir.file("chain") + "//inner/", m_target + "/inner"},
    };
    for (const Case& c : cases) {
        const Opened o = walk(c.path);
        EXPECT_EQ(o.outcome, Walked::opened) << c.path << ": " << o.why;
        EXPECT_EQ(o.inode, inodeOf(c.same)) << c.path;
    }
    // Made through the link, at its target, each missing folder 0700.
    const Opened made = walk(m_dir.file("chain/new/deeper"), true);
    ASSERT_EQ(made.outcome, Walked::opened) << made.why;
    struct stat st;
    ASSERT_EQ(::stat((m_target + "/new/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(made.inode, st.st_ino);
}

TEST_F(FolderWalk, AbsentFilesInTheWayLoopsAndLongPaths) {
    ASSERT_TRUE(vccbs_test::writeFile(m_dir.file("file"), "x"));
    ASSERT_EQ(::symlink("loop", m_dir.file("loop").c_str()), 0);
    struct Case {
        std::string path;
        Walked outcome;
        const char* why;
    } const cases[] = {
        {m_dir.file("missing/x"), Walked::absent, "does not exist"},
        {m_dir.file("file/x"), Walked::refused, "file is not a folder: refused"},
        {m_dir.file("file"), Walked::refused, "file is not a folder: refused"},
        {m_dir.file("loop/x"), Walked::refused, "too many links"},
        {"/" + std::string(PATH_MAX, 'a'), Walked::refused, "characters is too long: refused"},
    };
    for (const Case& c : cases) {
        const Opened o = walk(c.path);
        EXPECT_EQ(o.outcome, c.outcome) << c.path;
        EXPECT_NE(o.why.find(c.why), std::string::npos) << o.why;
    }
    EXPECT_EQ(walk("/").outcome, Walked::opened);
    EXPECT_EQ(walk("/").inode, inodeOf("/"));
}

}  // namespace
