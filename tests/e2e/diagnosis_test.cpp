// The host's own diagnosis of a failed command (tools/vccbs/diagnosis.h): the
// line it chooses for what its checks found, the checks themselves (loading the
// module, probing the device-key lock), and the real host in a folder of its own
// with a store module that is no module, or one that lacks the handler's exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "conf_places.h"
#include "diagnosis.h"
#include "host_environment.h"
#include "run_program.h"
#include "support/scenario.h"

#if defined(_WIN32)
#include <windows.h>

#include <shlobj.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using e2e_test::ProgramResult;
using vccbs_host::FailedCommand;
using vccbs_host::Findings;

// 61 s stands for a command that waited out its lock. The expected texts in the case table below
// spell the number as "61 s", so a change here has to be made there too.
constexpr std::chrono::seconds kSlow(61);

// failureLine works from the two structs alone, so each case is built by hand and needs no module,
// store or lock. The checks that fill Findings on a real machine have their own tests further
// down.
TEST(HostDiagnosis, TheLineSaysWhatTheChecksFound) {
    // The initializers are positional: the first flag is set for writes, the second for commands
    // that use the device key, and the last field is the time the command took. Reordering the
    // struct's two flags would still compile and swap their meaning here.
    const FailedCommand read{false, false, std::chrono::milliseconds(3)};
    const FailedCommand deviceRead{false, true, std::chrono::milliseconds(3)};
    const FailedCommand slowDeviceRead{false, true, kSlow};
    const FailedCommand write{true, false, std::chrono::milliseconds(3)};
    const FailedCommand slowWrite{true, false, kSlow};
    const FailedCommand deviceWrite{true, true, std::chrono::milliseconds(3)};
    const FailedCommand slowDeviceWrite{true, true, kSlow};
    Findings off;
    off.serviceOff = true;
    Findings missing;
    missing.storeFailed = true;
    missing.modulePath = "/opt/app/addons/vccsdk/vccsdk.so";
    // Each of these findings is a copy of the one before with one thing changed, so storeFailed
    // stays set in all three. Only moduleExists and moduleLoadError tell them apart: no file, a
    // file that does not load, and a module that loads but whose store fails.
    Findings unloadable = missing;
    unloadable.moduleExists = true;
    unloadable.moduleLoadError = "/opt/app/addons/vccsdk/vccsdk.so: invalid ELF header";
    Findings storeFailed = unloadable;
    storeFailed.moduleLoadError.clear();
    Findings noKeyFolder;
    noKeyFolder.keyStoreHint = "crypt mode 1 has no key store folder: set VCCBS_KEYSTORE";
    Findings lockHeld;
    lockHeld.deviceKeyLock = "/home/u/.local/share/vccbs/keys/devicekey.lock";
    Findings etcd;
    etcd.etcdEndpoints = true;
    const Findings nothing;

    struct Case {
        const char* name;
        FailedCommand command;
        Findings found;
        std::string part;   // a part of the line; empty: no line at all
        std::string never;  // what the line must not say
    };
    // Several commands appear twice with different findings, to pin which fact decides.
    // slowDeviceWrite blames the device-key lock when lockHeld names it, and the store's busy
    // timeout when nothing was found; slowDeviceRead with nothing found gives no line, as a read
    // without a value can be an ordinary answer.
    const Case cases[] = {
        {"service off", read, off, "switched off for this user", ""},
        {"no module file", write, missing, "no store module: /opt/app/addons/vccsdk/vccsdk.so is missing",
         ""},
        {"no module", read, unloadable,
         "the store module /opt/app/addons/vccsdk/vccsdk.so could not be loaded: "
         "/opt/app/addons/vccsdk/vccsdk.so: invalid ELF header",
         "its store failed"},
        {"a store that failed", deviceRead, storeFailed, "but its store failed", "could not be loaded"},
        {"no key folder", deviceWrite, noKeyFolder, "set VCCBS_KEYSTORE", ""},
        {"device-key lock held", slowDeviceWrite, lockHeld,
         "gave up waiting for the device-key lock /home/u/.local/share/vccbs/keys/devicekey.lock, which "
         "another "
         "process held for the whole wait (61 s)",
         "busy timeout"},
        {"device-key read, lock held", slowDeviceRead, lockHeld,
         "gave up waiting for the device-key lock /home/u/.local/share/vccbs/keys/devicekey.lock, which "
         "another process held for the whole wait (61 s); no value was read",
         "no value, or"},
        {"slow device-key write, lock free", slowDeviceWrite, nothing, "busy timeout (61 s)",
         "device-key lock"},
        {"slow device-key read, lock free", slowDeviceRead, nothing, "", ""},
        {"slow write on etcd", slowWrite, etcd, "did not answer for 61 s", ""},
        {"slow write", slowWrite, nothing, "stayed locked by another process for the whole busy timeout", ""},
        {"device-key write", deviceWrite, nothing, "the device-bound key could not be opened or made", ""},
        {"write", write, nothing, "refused the write", ""},
        {"read of a working store", read, nothing, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = vccbs_host::failureLine(c.command, c.found);
        // An empty part cannot be searched for, since find("") succeeds at position 0 in any
        // string. The whole line is compared with "" instead.
        if (c.part.empty()) {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_NE(line.find(c.part), std::string::npos) << line;
        // Without this guard an empty `never` would fail its case: find("") returns 0, not npos.
        if (!c.never.empty()) {
            EXPECT_EQ(line.find(c.never), std::string::npos) << line;
        }
        // The host tests below cut the reason out of stderr at the first line end, which works
        // only while the diagnosis stays on one line.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

// Covers the three outcomes in turn: a file the loader rejects, a module that loads but lacks the
// handler's export, and the real store module, for which the empty string means no error.
TEST(HostDiagnosis, ModuleLoadErrorGivesTheLoadersMessageOrTheMissingExport) {
    vccbs_test::TempDir dir("vccbs-diagnosis-module");
    const std::string text = dir.file("text-module");
    ASSERT_TRUE(vccbs_test::writeFile(text, "this is no module\n"));
    const std::string noModule = vccbs_host::moduleLoadError(fs::u8path(text));
    EXPECT_FALSE(noModule.empty());
#if !defined(_WIN32)
    EXPECT_NE(noModule.find(text), std::string::npos) << noModule;  // dlerror names the file
#endif
    // This text is fixed by the host, not by the system's loader, so it can be compared whole. The
    // host test below expects the same words on stderr.
    EXPECT_EQ(vccbs_host::moduleLoadError(fs::u8path(VCCBS_OTHER_MODULE_PATH)),
              "it lacks the export createCCHandlerCallback");
    EXPECT_EQ(vccbs_host::moduleLoadError(fs::u8path(VCCSDK_MODULE_PATH)), "");
}

// Another holder of the device-key lock: a second descriptor (handle) of this
// process, which the lock counts as another holder.
class DeviceKeyLockHolder {
public:
    // Creates the lock file if it is absent and tries for the lock without waiting. A failed open
    // and a lock already taken both end in held() being false, so a test has to check held()
    // before it relies on the lock.
    explicit DeviceKeyLockHolder(const std::string& path) {
#if defined(_WIN32)
        // The share flags let the probe open the same file while this handle is open; without them
        // its open would fail before it ever reached the lock.
        m_file = CreateFileW(fs::u8path(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED at = {};
        // Locks one byte at offset 0, the position given by the zeroed OVERLAPPED. Windows locks
        // byte ranges, so another locker conflicts only if its range includes that byte.
        m_held = m_file != INVALID_HANDLE_VALUE &&
                 LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
#else
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock belongs to the open file description, so a second open in the same process does
        // conflict with it. A POSIX record lock (fcntl) would not, and the probe would see the
        // file as free.
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
#endif
    }
    // Closing the only handle or descriptor also gives up the lock, so no separate unlock is
    // needed. The file itself stays.
    ~DeviceKeyLockHolder() {
#if defined(_WIN32)
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
#else
        if (m_fd >= 0) ::close(m_fd);
#endif
    }
    bool held() const { return m_held; }

private:
#if defined(_WIN32)
    HANDLE m_file = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
    bool m_held = false;
};

// Returns the path the probe will look at. Elsewhere than on Windows it also points VCCBS_KEYSTORE
// at the temporary folder, for the whole process, and the caller has to unset it. On Windows the
// path lies in the user's local application data, and an empty string means that folder was not
// found.
std::string deviceKeyLockPath(const vccbs_test::TempDir& dir) {
#if defined(_WIN32)
    (void)dir;
    wchar_t base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                base)))
        return std::string();
    const fs::path folder = fs::path(base) / L"vccbs";
    // CreateFileW makes a missing file but not a missing folder, so the folder has to exist before
    // the holder opens the lock.
    fs::create_directories(folder);
    return (folder / L"devicekey.lock").u8string();
#else
    vccbs_test::setEnv("VCCBS_KEYSTORE", dir.path());
    return dir.file("devicekey.lock");
#endif
}

TEST(HostDiagnosis, TheDeviceKeyLockProbeSeesAnotherHolder) {
    vccbs_test::TempDir dir("vccbs-diagnosis-lock");
    const std::string path = deviceKeyLockPath(dir);
    ASSERT_FALSE(path.empty());
    {
        // The enclosing block sets how long the lock is held: the probe must name the path inside
        // it and return an empty string once the holder is destroyed.
        DeviceKeyLockHolder holder(path);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(vccbs_host::heldDeviceKeyLock(), path);
    }
    EXPECT_EQ(vccbs_host::heldDeviceKeyLock(), "");  // free again
    EXPECT_TRUE(vccbs_test::fileExists(path));
#if !defined(_WIN32)
    // Never made by the probe.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(vccbs_host::heldDeviceKeyLock(), "");
    EXPECT_FALSE(vccbs_test::fileExists(path));
    // The variable is process-wide, and the folder it names is deleted when this test ends; later
    // tests must not inherit it.
    vccbs_test::unsetEnv("VCCBS_KEYSTORE");
#endif
}

// The real host, copied with its library into a folder of the test's own.
class HostFolderTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs the host with
    // a half-prepared environment.
    void SetUp() override { ASSERT_TRUE(e2e_test::prepareHostEnvironment(m_dir, m_db, m_env)); }

    // The host and its library in <dir>/bin, with `module` as its store module;
    // the host's path.
    std::string layOut(const std::string& moduleBytes) {
        // Tests may call this more than once in the same folder, as the load-error test does for
        // each of its cases. Hence overwrite_existing for the copies, while the module file is
        // simply written anew.
        const fs::path bin = fs::u8path(m_dir.file("bin"));
        const fs::path program = fs::u8path(VCCBS_HOST_PATH);
        fs::create_directories(bin / "addons" / "vccsdk");
        fs::copy_file(program, bin / program.filename(), fs::copy_options::overwrite_existing);
#if defined(_WIN32)
        fs::copy_file(program.parent_path() / "vccbs.dll", bin / "vccbs.dll",
                      fs::copy_options::overwrite_existing);
        const char* module = "vccsdk.dll";
#else
        fs::copy_file(program.parent_path() / "libvccbs.so.0", bin / "libvccbs.so.0",
                      fs::copy_options::overwrite_existing);
        const char* module = "vccsdk.so";
#endif
        // Kept in a member because the tests build the expected messages from it; it is empty
        // until layOut has run.
        m_module = (bin / "addons" / "vccsdk" / module).u8string();
        // EXPECT and not ASSERT, because the fatal form returns without a value and so does not
        // compile in a function that returns a string.
        EXPECT_TRUE(vccbs_test::writeFile(m_module, moduleBytes));
        return (bin / program.filename()).u8string();
    }

    vccbs_test::TempDir m_dir{"vccbs-diagnosis-host"};
    std::string m_db;
    std::string m_module;
    std::map<std::string, std::string> m_env;
};

TEST_F(HostFolderTest, AModuleThatCannotBeLoadedIsReportedWithTheLoadersMessage) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;  // after "could not be loaded: "; empty: any non-empty text
    };
    const Case cases[] = {
        {"no module", "not a shared object, only text\n", ""},
        {"no handler exports", vccbs_test::readFile(VCCBS_OTHER_MODULE_PATH),
         "it lacks the export createCCHandlerCallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unreadable VCCBS_OTHER_MODULE_PATH would otherwise leave an empty file to load, and
        // the case would test something else than a missing export.
        ASSERT_FALSE(c.bytes.empty());
        const std::string host = layOut(c.bytes);
        // One write and one device-key read, since a load failure must be reported alike for both.
        // The first list spells out its type because the loop deduces the element type from it;
        // the second is then converted.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", "a/b", "v"}, {"get", "--crypt", "1", "a/b"}}) {
            SCOPED_TRACE(args[0]);
            const ProgramResult r = e2e_test::runProgram(host, args, m_env);
            EXPECT_EQ(r.exitCode, 3) << r.describe();  // the environment failed
            const std::string head = "vccbs: the store module " + m_module + " could not be loaded: ";
            const std::size_t at = r.err.find(head);
            ASSERT_NE(at, std::string::npos) << r.describe();
            // Takes the text between the head and the line end. With the head at 0, 10 characters
            // long, and the line end at 15, the length is 15 - 0 - 10 = 5. The ASSERT above
            // matters, as the sum makes no sense when `at` is npos.
            const std::string reason =
                r.err.substr(at + head.size(), r.err.find('\n', at) - at - head.size());
            if (c.reason.empty()) {
                // The loader's wording differs between systems, so only the presence of some real
                // text is checked.
                EXPECT_GT(reason.size(), 3u) << r.describe();
            } else {
                EXPECT_EQ(reason, c.reason) << r.describe();
            }
            EXPECT_EQ(r.err.find("its store failed"), std::string::npos) << r.describe();
            EXPECT_EQ(r.err.find("no value"), std::string::npos) << r.describe();
        }
    }
}

// --version names the store the module will choose: the settings files in the
// module's order (conf_places.h: the user's, the system's, the one beside the
// module), read as the module reads them.
TEST(HostConfPlaces, TheOrderIsTheUsersTheSystemsThenTheOneBesideTheModule) {
    const std::vector<vccsdk::ConfFilePlace> places = vccsdk::confPlaces("/u/vccsdk.conf", "/m/vccsdk.conf");
    std::vector<vccsdk::ConfPlace> order;
    for (const auto& p : places) order.push_back(p.place);
#if defined(_WIN32)
    EXPECT_EQ(order, (std::vector<vccsdk::ConfPlace>{vccsdk::ConfPlace::kUser, vccsdk::ConfPlace::kBesideModule}));
#else
    ASSERT_EQ(order, (std::vector<vccsdk::ConfPlace>{vccsdk::ConfPlace::kUser, vccsdk::ConfPlace::kSystem,
                                                     vccsdk::ConfPlace::kBesideModule}));
    EXPECT_EQ(places[1].path, std::string(VCCSDK_SYSCONFDIR) + "/vccbs/vccsdk.conf");
    // These three calls give the fallback order: an absolute first path is used, a relative one is
    // ignored in favour of .config under the home, and with no absolute path at all the result is
    // empty, meaning no user file.
    EXPECT_EQ(vccsdk::userConfPathFrom("/x", "/h", ""), "/x/vccsdk/vccsdk.conf");
    EXPECT_EQ(vccsdk::userConfPathFrom("relative", "/h", ""), "/h/.config/vccsdk/vccsdk.conf");
    EXPECT_EQ(vccsdk::userConfPathFrom("", "relative", ""), "");
    EXPECT_EQ(vccsdk::userHomeFrom("/h"), "/h");
    const std::string fromDatabase = vccsdk::userHomeFrom("relative");  // the user database's
    // The answer depends on the account running the test, so only its form is checked: empty or
    // absolute.
    EXPECT_TRUE(fromDatabase.empty() || fromDatabase[0] == '/') << fromDatabase;
#endif
    // An empty path drops its place from the list. Both the user's and the module's go here, which
    // leaves 3 - 2 = 1 place, the system's, or 2 - 2 = 0 on Windows.
    EXPECT_EQ(vccsdk::confPlaces("", "").size(), places.size() - 2);
}

TEST_F(HostFolderTest, VersionNamesTheClusterOfTheFirstSettingsFileThatNamesOne) {
    const std::string host = layOut(vccbs_test::readFile(VCCSDK_MODULE_PATH));
    const std::string beside = (fs::u8path(m_module).parent_path() / "vccsdk.conf").u8string();
    const std::string user = m_dir.file("config/vccsdk/vccsdk.conf");
    // Starts a new host on each call, so every check sees the settings files and m_env as they are
    // at that moment.
    auto version = [&] {
        const ProgramResult r = e2e_test::runProgram(host, {"--version"}, m_env);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        return r.out;
    };
    EXPECT_NE(version().find("store module: " + m_module + "\n"), std::string::npos) << version();
    // The indent, the spaces around "=" and the trailing space are deliberate: the expected output
    // below has the endpoint without them.
    ASSERT_TRUE(vccbs_test::writeFile(beside, "# the module's\n  ENDPOINTS = https://127.0.0.1:2379 \n"));
    EXPECT_NE(version().find("store: etcd cluster https://127.0.0.1:2379 (vccsdk.conf beside the module, " + beside),
              std::string::npos)
        << version();
#if !defined(_WIN32)
    // The user's own file wins; an empty value there names no cluster, as in the module.
    ASSERT_TRUE(vccbs_test::writeFile(user, "PREFIX=/p/\nENDPOINTS=\n"));
    EXPECT_NE(version().find("(vccsdk.conf beside the module"), std::string::npos) << version();
    ASSERT_TRUE(vccbs_test::writeFile(user, "ENDPOINTS=http://127.0.0.1:8\n"));
    EXPECT_NE(version().find("store: etcd cluster http://127.0.0.1:8 (the user's vccsdk.conf, " + user + ")"),
              std::string::npos)
        << version();
    // A file that is there but no file to read makes the module refuse its settings.
    fs::remove(user);
    // A folder under the file's name exists but cannot be read as a file. The host must then
    // report no store at all and not fall through to the file beside the module, which still names
    // a cluster.
    fs::create_directories(fs::u8path(user));
    EXPECT_NE(version().find("store: none: " + user + " cannot be read"), std::string::npos) << version();
#endif
    // The environment variable outranks every settings file, including the unreadable user path
    // still in place outside Windows.
    m_env["VCCSDK_ETCD_ENDPOINTS"] = "http://127.0.0.1:9";
    EXPECT_NE(version().find("store: etcd cluster http://127.0.0.1:9 (VCCSDK_ETCD_ENDPOINTS)"), std::string::npos);
}

// A read of a store that failed says that the store failed, never that there
// is no value (nor, in crypt mode 1, that the key cannot decrypt it).
TEST_F(HostFolderTest, AReadOfAFailingStoreSaysTheStoreFailed) {
    const std::string host = layOut(vccbs_test::readFile(VCCSDK_MODULE_PATH));
    // Overwrites the store file with bytes SQLite cannot open as a database, while the module
    // itself stays loadable; that separates this failure from the load errors above.
    ASSERT_TRUE(vccbs_test::writeFile(m_db, std::string(2048, 'x')));  // no database
    for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "--crypt", "1", "a/b"},
                                                 {"get", "--crypt", "0", "a/b"},
                                                 {"get", "--crypt", "1", "--flush", "a/b"}}) {
        // Only the flush case has five arguments, so the traces read "1", "0" and "1 flush".
        SCOPED_TRACE(args[2] + (args.size() > 4 ? " flush" : ""));
        const ProgramResult r = e2e_test::runProgram(host, args, m_env);
        EXPECT_EQ(r.exitCode, 3) << r.describe();  // the environment failed
        EXPECT_NE(r.err.find("vccbs: the store module is there"), std::string::npos) << r.describe();
        EXPECT_NE(r.err.find("its store failed"), std::string::npos) << r.describe();
        EXPECT_EQ(r.err.find("no value"), std::string::npos) << r.describe();
        EXPECT_EQ(r.err.find("cannot decrypt"), std::string::npos) << r.describe();
    }
    // A default does not hide the failed store.
    const ProgramResult r = e2e_test::runProgram(host, {"get", "--default", "d", "a/b"}, m_env);
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    // The default "d" must not be printed: it stands in for a missing value, and here it is
    // unknown whether there is one.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("its store failed"), std::string::npos) << r.describe();
}

}  // namespace
