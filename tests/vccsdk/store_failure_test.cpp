// The reference module's store when the database or its folder is the problem:
// the line it writes to standard error for each failure, the modes of the files
// it makes, and the folders it refuses. The module is loaded by path and its
// handler driven directly.
//
// Linux only: file modes, owners and umask are POSIX notions, and on Windows the
// module's lines go to the debug output (OutputDebugStringA), which a test under
// Wine cannot read back. The tests run as root in CI, whom file modes do not
// stop: what another user may do is tried in a child under an unprivileged uid
// (setpriv), and skipped when this process is not root.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "module_loader.h"
#include "support/scenario.h"

extern char** environ;

namespace {

constexpr uid_t kOtherUid = 65534;  // nobody / nogroup on Debian
constexpr gid_t kOtherGid = 65534;
// A second unprivileged user, who plants files for kOtherUid to meet.
constexpr uid_t kAttackerUid = 65533;
constexpr gid_t kAttackerGid = 65533;

vccsdk_test::SdkModule& sdkModule() {
    static vccsdk_test::SdkModule m = vccsdk_test::loadSdkModule(VCCSDK_MODULE_PATH);
    return m;
}

// Standard error of this process, sent to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { finish(); }
    std::string finish() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        return vccbs_test::readFile(m_path);
    }

private:
    std::string m_path;
    int m_saved = -1;
};

// What one handler on VCCSDK_STORE = store does: whether it was usable, whether
// a durable write succeeded, and what the module wrote to standard error.
struct Attempt {
    bool usable;
    bool wrote;
    std::string err;
};

Attempt attemptWrite(const std::string& store, const std::string& capturePath) {
    vccbs_test::setEnv("VCCSDK_STORE", store);
    StderrCapture capture(capturePath);
    ICCHandler* h = sdkModule().create();
    Attempt a{false, false, std::string()};
    if (h && h->init(nullptr)) {
        a.usable = h->isUsable();
        a.wrote = h->write("maintable", "a/b", "value", true, 0);
    }
    sdkModule().destroy();
    a.err = capture.finish();
    vccbs_test::unsetEnv("VCCSDK_STORE");
    return a;
}

std::string modeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

bool isRoot() { return ::geteuid() == 0; }

struct ChildResult {
    bool started = false;
    int exitCode = -1;
    std::string err;
};

// Runs a scenario of this executable as uid (kOtherUid unless told) through
// setpriv, with the given variables added to this process's environment.
ChildResult runScenarioAsOtherUser(const std::string& scenario, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env, const vccbs_test::TempDir& scratch,
                                   uid_t uid = kOtherUid, gid_t gid = kOtherGid) {
    ChildResult result;
    const std::string errPath = scratch.file("child.err");
    std::vector<std::string> argvText = {"setpriv",
                                         "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(gid),
                                         "--clear-groups",
                                         "--",
                                         vccbs_test::executablePath(),
                                         "--vccbs-scenario=" + scenario};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.err = std::string("posix_spawnp setpriv: ") + std::strerror(rc);
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.started = true;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = vccbs_test::readFile(errPath);
    return result;
}

// Why kOtherUid cannot load this executable's library and module, or empty when
// it can: every folder above this executable must let others pass (a build tree
// cloned into a folder of mode 0700 does not), since a child under that uid reads
// them from the build tree.
std::string otherUserBlocker() {
    std::string path = vccbs_test::executablePath();
    for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/')) {
        path.resize(cut);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return "uid " + std::to_string(kOtherUid) + " cannot enter " + path +
                   ", above the build tree: its checks need a build that other users may read";
    }
    return std::string();
}

// A folder that kOtherUid may enter and list (TempDir makes its folders with the umask's mode).
void openToOthers(const std::string& dir) { ::chmod(dir.c_str(), 0755); }

// In the child: one durable write on VCCSDK_STORE; exit 0 when it succeeded, 3 when not.
VCCBS_SCENARIO(storeWriteOnce) {
    vccsdk_test::SdkModule& m = sdkModule();
    VCCBS_SCENARIO_CHECK(m.ok());
    ICCHandler* h = m.create();
    VCCBS_SCENARIO_CHECK(h && h->init(nullptr));
    const bool wrote = h->isUsable() && h->write("maintable", "a/b", "value", true, 0);
    m.destroy();
    return wrote ? 0 : 3;
}

// In the child: tries to read and write each file and to list and add to each
// folder ("dir:" prefix). Exit 0 when every attempt was refused; each attempt
// that succeeded is named on standard error.
VCCBS_SCENARIO(probeAccess) {
    int granted = 0;
    for (const std::string& arg : vccbs_test::scenarioArgs()) {
        if (arg.rfind("dir:", 0) == 0) {
            const std::string dir = arg.substr(4);
            const std::string planted = dir + "/planted";
            const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                ::close(fd);
                std::fprintf(stderr, "created %s\n", planted.c_str());
                ++granted;
            }
            if (::access(dir.c_str(), R_OK) == 0) {
                std::fprintf(stderr, "may list %s\n", dir.c_str());
                ++granted;
            }
            continue;
        }
        for (int flags : {O_RDONLY, O_WRONLY}) {
            const int fd = ::open(arg.c_str(), flags);
            if (fd >= 0) {
                ::close(fd);
                std::fprintf(stderr, "opened %s for %s\n", arg.c_str(),
                             flags == O_RDONLY ? "reading" : "writing");
                ++granted;
            }
        }
    }
    return granted == 0 ? 0 : 4;
}

const char kVictimSecret[] = "victim-secret-5f1c";

// In the child: one durable write of kVictimSecret on VCCSDK_STORE; exit 0 when
// it succeeded, 3 when not.
VCCBS_SCENARIO(storeWriteSecret) {
    vccsdk_test::SdkModule& m = sdkModule();
    VCCBS_SCENARIO_CHECK(m.ok());
    ICCHandler* h = m.create();
    VCCBS_SCENARIO_CHECK(h && h->init(nullptr));
    const bool wrote = h->isUsable() && h->write("maintable", "a/b", kVictimSecret, true, 0);
    m.destroy();
    return wrote ? 0 : 3;
}

// In the child (the attacker): plants the file named by the first argument, for
// any user to read and write: "db" an SQLite database with the store's table,
// "empty" an empty file.
VCCBS_SCENARIO(plantStoreFile) {
    const std::string path = vccbs_test::scenarioArgs().at(0);
    const std::string kind = vccbs_test::scenarioArgs().at(1);
    ::umask(0);
    if (kind == "db") {
        sqlite3* db = nullptr;
        VCCBS_SCENARIO_CHECK(sqlite3_open(path.c_str(), &db) == SQLITE_OK);
        VCCBS_SCENARIO_CHECK(
            sqlite3_exec(db,
                         "CREATE TABLE entries(tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT "
                         "NOT NULL, PRIMARY KEY(tbl, key)) WITHOUT ROWID",
                         nullptr, nullptr, nullptr) == SQLITE_OK);
        sqlite3_close(db);
    } else {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        VCCBS_SCENARIO_CHECK(fd >= 0);
        ::close(fd);
    }
    VCCBS_SCENARIO_CHECK(::chmod(path.c_str(), 0666) == 0);
    return 0;
}

class StoreFailureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sdkModule().ok()); }
    std::string capturePath() const { return m_dir.file("stderr.txt"); }
    vccbs_test::TempDir m_dir{"vccsdk-fail"};
};

// Each kind of broken store: the handler is unusable or its write fails, and the
// module says which file and what SQLite answered, in one line.
TEST_F(StoreFailureTest, EveryStoreFailureNamesTheFileAndSqlitesMessage) {
    // A real database, cut short.
    const std::string truncated = m_dir.file("truncated/store.db");
    {
        const Attempt made = attemptWrite(truncated, capturePath());
        ASSERT_TRUE(made.wrote) << made.err;
        ::truncate(truncated.c_str(), 2048);
    }
    const std::string random = m_dir.file("random/store.db");
    std::string noise(8192, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(vccbs_test::writeFile(random, noise));
    // VCCSDK_STORE names a folder, whose store.db is a folder too.
    const std::string folder = m_dir.file("folder");
    ASSERT_TRUE(vccbs_test::makeDirectory(folder + "/store.db"));
    // A FIFO, which SQLite would wait on forever.
    const std::string fifo = m_dir.file("fifo/store.db");
    ASSERT_TRUE(vccbs_test::makeDirectory(m_dir.file("fifo")));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Longer than SQLite's longest path (512 bytes), in components the system accepts.
    std::string tooLong = m_dir.path();
    for (int i = 0; i < 6; ++i) tooLong += "/" + std::string(100, static_cast<char>('a' + i));
    tooLong += "/store.db";

    struct Case {
        const char* name;
        std::string store;  // VCCSDK_STORE
        std::string file;   // the database file named in the line
        const char* message;
    };
    for (const Case& c : {Case{"truncated", truncated, truncated, "database disk image is malformed"},
                          Case{"random bytes", random, random, "file is not a database"},
                          Case{"a folder", folder, folder + "/store.db", "unable to open database file"},
                          Case{"path too long", tooLong, tooLong, "unable to open database file"},
                          Case{"a FIFO", fifo, fifo, "refused: not a regular file"}}) {
        SCOPED_TRACE(c.name);
        const Attempt a = attemptWrite(c.store, capturePath());
        EXPECT_FALSE(a.usable);
        EXPECT_FALSE(a.wrote);
        EXPECT_NE(a.err.find("vccsdk: store \"" + c.file + "\""), std::string::npos) << a.err;
        EXPECT_NE(a.err.find(c.message), std::string::npos) << a.err;
        if (c.message[0] != 'r') {  // not one the module refused before SQLite
            EXPECT_NE(a.err.find("(SQLite error "), std::string::npos) << a.err;
        }
    }
    EXPECT_EQ(vccbs_test::readFile(random), noise);  // a store that is not one is left alone
}

// A read-only database: opened, but every write refused, and the line says so.
// As root the file's mode stops nothing, so the writer is then a child under an
// unprivileged uid whose file it is.
TEST_F(StoreFailureTest, AReadOnlyStoreSaysSo) {
    const std::string dir = m_dir.file("ro");
    const std::string db = dir + "/store.db";
    ASSERT_TRUE(attemptWrite(db, capturePath()).wrote);
    ::chmod(db.c_str(), 0400);
    if (!isRoot()) {
        const Attempt a = attemptWrite(db, capturePath());
        EXPECT_FALSE(a.wrote);
        EXPECT_NE(a.err.find("vccsdk: store \"" + db + "\""), std::string::npos) << a.err;
        EXPECT_NE(a.err.find("readonly database"), std::string::npos) << a.err;
        return;
    }
    if (const std::string blocker = otherUserBlocker(); !blocker.empty()) GTEST_SKIP() << blocker;
    openToOthers(m_dir.path());
    ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherGid), 0);
    ASSERT_EQ(::chown(db.c_str(), kOtherUid, kOtherGid), 0);
    const ChildResult r = runScenarioAsOtherUser("storeWriteOnce", {}, {"VCCSDK_STORE=" + db}, m_dir);
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("vccsdk: store \"" + db + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("readonly database"), std::string::npos) << r.err;
}

// Another connection holds the write lock past the busy timeout: the write fails
// and the line says that it was busy, for how long, and SQLite's words.
TEST_F(StoreFailureTest, AWriteThatHitsTheBusyTimeoutSaysSo) {
    const std::string db = m_dir.file("busy/store.db");
    ASSERT_TRUE(attemptWrite(db, capturePath()).wrote);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    vccbs_test::setEnv("VCCSDK_BUSY_TIMEOUT_MS", "300");
    const Attempt a = attemptWrite(db, capturePath());
    vccbs_test::unsetEnv("VCCSDK_BUSY_TIMEOUT_MS");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(a.usable);
    EXPECT_FALSE(a.wrote);
    EXPECT_NE(a.err.find("vccsdk: store \"" + db + "\": write failed: busy"), std::string::npos) << a.err;
    EXPECT_NE(a.err.find("busy timeout (300 ms)"), std::string::npos) << a.err;
    EXPECT_NE(a.err.find("database is locked"), std::string::npos) << a.err;
    EXPECT_TRUE(attemptWrite(db, capturePath()).wrote);  // free again
}

// Folders the module makes are 0700 and the database, -wal and -shm 0600,
// whatever the umask; other users can neither read them nor add to the folder.
TEST_F(StoreFailureTest, TheStoreIsTheUsersAloneWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const std::string top = m_dir.file("umask" + std::to_string(mask));
        const std::string folder = top + "/deeper";
        const std::string db = folder + "/store.db";
        const mode_t before = ::umask(mask);
        vccbs_test::setEnv("VCCSDK_STORE", db);
        ICCHandler* h = sdkModule().create();
        ASSERT_TRUE(h && h->init(nullptr) && h->isUsable());
        ASSERT_TRUE(h->write("maintable", "a/b", "secret", true, 0));
        ::umask(before);
        // While the handler is open, so that its -wal and -shm files exist.
        EXPECT_EQ(modeOf(top), "0700");
        EXPECT_EQ(modeOf(folder), "0700");
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(db + suffix), "0600") << suffix;
        const std::string blocker = isRoot() && mask == 0 ? otherUserBlocker() : std::string();
        if (!blocker.empty())
            std::fprintf(stderr, "another user's access is not tried: %s\n", blocker.c_str());
        if (isRoot() && mask == 0 && blocker.empty()) {
            openToOthers(m_dir.path());
            const ChildResult r = runScenarioAsOtherUser(
                "probeAccess", {db, db + "-wal", db + "-shm", "dir:" + folder, "dir:" + top}, {}, m_dir);
            ASSERT_TRUE(r.started) << r.err;
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        sdkModule().destroy();
        vccbs_test::unsetEnv("VCCSDK_STORE");
    }
}

// A store made by an earlier version under umask 022 (database, -wal and -shm
// 0644, all three present while another connection holds it): the module narrows
// each file to 0600 when it opens the store.
TEST_F(StoreFailureTest, AnOlderStoreReadableByOthersIsNarrowed) {
    const std::string db = m_dir.file("older/store.db");
    ASSERT_TRUE(vccbs_test::makeDirectory(m_dir.file("older")));
    const mode_t before = ::umask(022);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ::umask(before);
    for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(modeOf(db + suffix), "0644") << suffix;
    EXPECT_TRUE(attemptWrite(db, capturePath()).wrote);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(db + suffix), "0600") << suffix;
    sqlite3_close(other);
}

// An existing store folder that belongs to another user, or that group or others
// may write, is refused with a line that says why; nothing is created in it. A
// folder of the user's own that others may only read is used.
TEST_F(StoreFailureTest, AFolderOfAnotherUserOrOpenToOthersIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        bool foreign;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"world-writable", 0777, false, "refused: other users may write the folder"},
        {"group-writable", 0770, false, "refused: other users may write the folder"},
        {"sticky and world-writable", 01777, false, "refused: other users may write the folder"},
        {"another user's", 0700, true, "refused: the folder"},
        {"readable by others", 0755, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && !isRoot()) continue;  // only root can give a folder away
        const std::string folder = m_dir.file(std::string("f") + std::to_string(&c - cases));
        ASSERT_TRUE(vccbs_test::makeDirectory(folder));
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(::chown(folder.c_str(), kOtherUid, kOtherGid), 0);
        }
        const Attempt a = attemptWrite(folder + "/store.db", capturePath());
        if (!*c.message) {
            EXPECT_TRUE(a.wrote) << a.err;
            continue;
        }
        EXPECT_FALSE(a.usable);
        EXPECT_FALSE(a.wrote);
        EXPECT_NE(a.err.find("vccsdk: store \"" + folder + "/store.db\": " + c.message), std::string::npos)
            << a.err;
        EXPECT_EQ(modeOf(folder + "/store.db"), "missing");
        EXPECT_EQ(modeOf(folder), [&] {
            char m[8];
            std::snprintf(m, sizeof m, "%04o", static_cast<unsigned>(c.mode));
            return std::string(m);
        }());  // left as it was
    }
}

// Another user planted files of the store in the victim's folder while it was
// open to all (0777); the victim's first use was refused for the folder, and the
// folder was narrowed as the line said. The planted files are still there, and
// their owner may hold them open: each one is refused at its open, with one line
// that names it and its owner, and the victim's value never reaches them.
TEST_F(StoreFailureTest, StoreFilesPlantedByAnotherUserAreRefused) {
    if (!isRoot()) GTEST_SKIP() << "two other users are needed: run as root";
    if (const std::string blocker = otherUserBlocker(); !blocker.empty()) GTEST_SKIP() << blocker;
    openToOthers(m_dir.path());
    struct Case {
        const char* suffix;  // the planted file: store.db<suffix>
        const char* kind;    // for plantStoreFile
    };
    for (const Case& c : {Case{"", "db"}, Case{"", "empty"}, Case{"-wal", "empty"}, Case{"-shm", "empty"},
                          Case{"-journal", "empty"}}) {
        SCOPED_TRACE(std::string("store.db") + c.suffix + " " + c.kind);
        const std::string folder = m_dir.file(std::string("planted") + c.suffix + c.kind);
        ASSERT_TRUE(vccbs_test::makeDirectory(folder));
        ASSERT_EQ(::chown(folder.c_str(), kOtherUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        const std::string db = folder + "/store.db";
        const std::string planted = db + c.suffix;
        const ChildResult plant = runScenarioAsOtherUser("plantStoreFile", {planted, c.kind}, {}, m_dir,
                                                         kAttackerUid, kAttackerGid);
        ASSERT_EQ(plant.exitCode, 0) << plant.err;
        // The victim's first use: the folder is refused; the victim narrows it.
        ChildResult r = runScenarioAsOtherUser("storeWriteSecret", {}, {"VCCSDK_STORE=" + db}, m_dir);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("other users may write the folder"), std::string::npos) << r.err;
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        r = runScenarioAsOtherUser("storeWriteSecret", {}, {"VCCSDK_STORE=" + db}, m_dir);
        const std::string line = "vccsdk: store \"" + db + "\": refused: \"" + planted +
                                 "\" belongs to another user (uid " + std::to_string(kAttackerUid) +
                                 "; this process runs as uid " + std::to_string(kOtherUid) + ")";
        EXPECT_EQ(r.exitCode, 3) << r.err;
        const std::size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.err;
        if (at != std::string::npos) {
            EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;  // once
        }
        // What the attacker reads from the files it planted (and may hold open).
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const std::string bytes = vccbs_test::readFile(db + suffix);
            EXPECT_EQ(bytes.find(kVictimSecret), std::string::npos) << db << suffix;
        }
        struct stat st;
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kAttackerUid);
        EXPECT_EQ(st.st_mode & 0777, 0666u);  // another user's file is left alone
    }
}

// Files of the store that are links or no regular files are refused at their
// open, whoever made them; the link's target is left untouched and the FIFO is
// never waited on.
TEST_F(StoreFailureTest, StoreFilesThatAreLinksOrFifosAreRefused) {
    const std::string elsewhere = m_dir.file("elsewhere");
    ASSERT_TRUE(vccbs_test::writeFile(elsewhere, ""));
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
    struct Case {
        const char* suffix;
        bool link;  // else a FIFO
        const char* message;
    };
    for (const Case& c :
         {Case{"", true, "is a symbolic link"}, Case{"-wal", true, "is a symbolic link"},
          Case{"-shm", true, "is a symbolic link"}, Case{"-wal", false, "is not a regular file"},
          Case{"-shm", false, "is not a regular file"}}) {
        SCOPED_TRACE(std::string(c.suffix) + (c.link ? " link" : " FIFO"));
        const std::string folder = m_dir.file(std::string("odd") + c.suffix + (c.link ? "link" : "fifo"));
        ASSERT_TRUE(vccbs_test::makeDirectory(folder));
        ::chmod(folder.c_str(), 0700);
        const std::string db = folder + "/store.db";
        const std::string odd = db + c.suffix;
        // Beside a store of the user's that holds a value: SQLite would delete a
        // stray -wal beside an empty database instead of opening it.
        if (*c.suffix) {
            ASSERT_TRUE(attemptWrite(db, capturePath()).wrote);
        }
        if (c.link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), odd.c_str()), 0);
        } else {
            ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
        }
        const Attempt a = attemptWrite(db, capturePath());
        EXPECT_FALSE(a.wrote);
        EXPECT_NE(a.err.find("vccsdk: store \"" + db + "\": refused: \"" + odd + "\" " + c.message),
                  std::string::npos)
            << a.err;
        EXPECT_EQ(modeOf(elsewhere), "0644");
        EXPECT_EQ(vccbs_test::readFile(elsewhere), "");
    }
}

// How VCCSDK_STORE, XDG_DATA_HOME and HOME name the store: a relative
// XDG_DATA_HOME counts for nothing, a file that is no store keeps its mode, a
// path no system call takes is refused before anything is made, and a path
// ending in ".." names a folder from the first open on.
TEST_F(StoreFailureTest, StorePathRules) {
    // A relative XDG_DATA_HOME: HOME's store, never one under the working folder.
    const std::string work = m_dir.file("work");
    const std::string home = m_dir.file("home");
    ASSERT_TRUE(vccbs_test::makeDirectory(work));
    ASSERT_TRUE(vccbs_test::makeDirectory(home));
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    const std::string savedHome = vccbs_test::getEnv("HOME");
    const std::string savedData = vccbs_test::getEnv("XDG_DATA_HOME");
    ASSERT_EQ(::chdir(work.c_str()), 0);
    vccbs_test::setEnv("HOME", home);
    vccbs_test::setEnv("XDG_DATA_HOME", "relative/data");
    vccbs_test::unsetEnv("VCCSDK_STORE");
    bool wrote = false;
    {
        StderrCapture capture(capturePath());
        ICCHandler* h = sdkModule().create();
        wrote = h && h->init(nullptr) && h->write("maintable", "a/b", "v", true, 0);
        sdkModule().destroy();
    }
    ASSERT_EQ(::chdir(saved), 0);
    vccbs_test::setEnv("HOME", savedHome);
    if (savedData.empty()) {
        vccbs_test::unsetEnv("XDG_DATA_HOME");
    } else {
        vccbs_test::setEnv("XDG_DATA_HOME", savedData);
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(modeOf(home + "/.local/share/vccsdk/store.db"), "0600");
    EXPECT_EQ(modeOf(work + "/relative"), "missing");

    // A file that is no database: refused by SQLite, its mode and bytes left alone.
    const std::string text = m_dir.file("notes/store.txt");
    ASSERT_TRUE(vccbs_test::writeFile(text, std::string(4096, 'n')));
    ASSERT_EQ(::chmod(m_dir.file("notes").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(text.c_str(), 0644), 0);
    Attempt a = attemptWrite(text, capturePath());
    EXPECT_FALSE(a.wrote);
    EXPECT_NE(a.err.find("file is not a database"), std::string::npos) << a.err;
    EXPECT_EQ(modeOf(text), "0644");
    EXPECT_EQ(vccbs_test::readFile(text), std::string(4096, 'n'));

    // PATH_MAX or more: one short line, no folder made.
    std::string deep = m_dir.file("deep");
    while (deep.size() < PATH_MAX + 10) deep += "/d";
    a = attemptWrite(deep + "/store.db", capturePath());
    EXPECT_FALSE(a.wrote);
    EXPECT_NE(a.err.find("vccsdk: the store path of "), std::string::npos) << a.err.substr(0, 300);
    EXPECT_NE(a.err.find(" characters is too long: refused"), std::string::npos) << a.err.substr(0, 300);
    EXPECT_LT(a.err.size(), 200u) << a.err.substr(0, 300);
    EXPECT_EQ(modeOf(m_dir.file("deep")), "missing");

    // <missing>/x/..: the folder <missing>, store.db inside, on the first open.
    const std::string missing = m_dir.file("missing");
    a = attemptWrite(missing + "/x/..", capturePath());
    EXPECT_TRUE(a.usable) << a.err;  // from init's open on, not on a retry
    EXPECT_TRUE(a.wrote) << a.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(modeOf(missing + "/store.db"), "0600");
}

// The store's folders are walked from the root: a link met on the way is
// followed only when no other user can have made or changed it. A link in a
// folder that others may write is refused with one line, and nothing is made
// where it points.
TEST_F(StoreFailureTest, ALinkAnotherUserCouldHaveMadeIsNotFollowed) {
    const std::string target = m_dir.file("target");
    ASSERT_TRUE(vccbs_test::makeDirectory(target));
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    // A folder open to all, without the sticky bit: anyone could have made its link.
    const std::string open = m_dir.file("open");
    ASSERT_TRUE(vccbs_test::makeDirectory(open));
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(target.c_str(), (open + "/store").c_str()), 0);
    Attempt a = attemptWrite(open + "/store/", capturePath());
    EXPECT_FALSE(a.wrote);
    EXPECT_NE(a.err.find("vccsdk: store \"" + open + "/store/store.db\": refused: " + open +
                         "/store is a link that another user may have made or changed"),
              std::string::npos)
        << a.err;
    EXPECT_EQ(modeOf(target + "/store.db"), "missing");
    EXPECT_EQ(modeOf(target), "0755");
    // The user's own link in a folder of the user's alone is followed.
    const std::string mine = m_dir.file("mine");
    ASSERT_TRUE(vccbs_test::makeDirectory(mine));
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (mine + "/store").c_str()), 0);
    a = attemptWrite(mine + "/store/", capturePath());
    EXPECT_TRUE(a.wrote) << a.err;
    EXPECT_EQ(modeOf(target + "/store.db"), "0600");
}

// In a shared folder such as /tmp (sticky, open to all), another user named a
// link after the victim's store folder, pointing to the victim's own folder:
// the victim's store is refused and nothing lands in that folder.
TEST_F(StoreFailureTest, AnotherUsersLinkInASharedFolderIsRefused) {
    if (!isRoot()) GTEST_SKIP() << "two other users are needed: run as root";
    if (const std::string blocker = otherUserBlocker(); !blocker.empty()) GTEST_SKIP() << blocker;
    openToOthers(m_dir.path());
    const std::string shared = m_dir.file("shared");
    ASSERT_TRUE(vccbs_test::makeDirectory(shared));
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string pub = m_dir.file("victim-public");
    ASSERT_TRUE(vccbs_test::makeDirectory(pub));
    ASSERT_EQ(::chown(pub.c_str(), kOtherUid, kOtherGid), 0);
    ASSERT_EQ(::chmod(pub.c_str(), 0755), 0);
    const std::string link = shared + "/store";
    ASSERT_EQ(::symlink(pub.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kAttackerUid, kAttackerGid), 0);  // the attacker's link
    const ChildResult r =
        runScenarioAsOtherUser("storeWriteSecret", {}, {"VCCSDK_STORE=" + link + "/"}, m_dir);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("refused: " + link + " is a link that another user may have made or changed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(modeOf(pub + "/store.db"), "missing");
    EXPECT_EQ(modeOf(pub), "0755");
    // The victim's own link there is followed (the sticky bit keeps others from replacing it).
    ASSERT_EQ(::lchown(link.c_str(), kOtherUid, kOtherGid), 0);
    const ChildResult own =
        runScenarioAsOtherUser("storeWriteSecret", {}, {"VCCSDK_STORE=" + link + "/"}, m_dir);
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(modeOf(pub + "/store.db"), "0600");
}

}  // namespace
