// Another local user against the host (Linux): an attacker child and a victim
// child, each under a uid of its own (setpriv), the attacker able to write only
// what a shared folder such as /tmp lets anyone write. Nothing of the
// attacker's may run in the victim's process, and the victim is told in one line
// what was refused. Needs root (to start children under other uids); skipped
// otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/scenario.h"

namespace {

namespace fs = std::filesystem;
using e2e_test::ProgramResult;

constexpr unsigned kVictimUid = 64101;
constexpr unsigned kAttackerUid = 64102;
const char* const kSetpriv = "/usr/bin/setpriv";
const char* const kPlantedLine = "the planted module was loaded";

class OtherUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start children under other uids";
        if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
        open(m_dir.path(), 0755);
        // What the attacker copies from: a folder every user may read.
        m_public = m_dir.file("public");
        ASSERT_TRUE(vccbs_test::makeDirectory(m_public));
        fs::copy_file(VCCBS_PLANTED_MODULE_PATH, m_public + "/planted.so");
        open(m_public, 0755);
        open(m_public + "/planted.so", 0755);
        // The victim's own folder: its store, registry, key store and settings.
        m_home = m_dir.file("victim");
        ASSERT_TRUE(vccbs_test::makeDirectory(m_home + "/registry"));
        ASSERT_TRUE(vccbs_test::writeFile(m_home + "/registry/.keep", ""));
        m_env["HOME"] = m_home;
        m_env["VCCSDK_STORE"] = m_home + "/store.db";
        m_env["VCCBS_REGISTRY"] = m_home + "/registry";
        m_env["VCCBS_KEYSTORE"] = m_home + "/keys";
        m_env["XDG_DATA_HOME"] = m_home + "/data";
        m_env["XDG_CONFIG_HOME"] = m_home + "/config";
        giveTo(m_home, kVictimUid);
        open(m_home, 0700);
    }

    static void open(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

    // Hands a folder and everything in it to a user.
    static void giveTo(const std::string& path, unsigned uid) {
        ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }

    // The host with its library and its store module, copied into folder (made
    // when missing) and handed to the victim.
    static std::string installHost(const std::string& folder) {
        const fs::path bin = fs::path(VCCBS_HOST_PATH).parent_path();
        fs::create_directories(folder + "/addons/vccsdk");
        fs::copy_file(VCCBS_HOST_PATH, folder + "/vccbs");
        fs::copy_file(bin / "libvccbs.so.0", folder + "/libvccbs.so.0");
        for (const auto& entry : fs::directory_iterator(bin / "addons" / "vccsdk"))
            fs::copy_file(entry.path(), folder + "/addons/vccsdk/" + entry.path().filename().string());
        giveTo(folder, kVictimUid);
        return folder + "/vccbs";
    }

    static ProgramResult as(unsigned uid, const std::vector<std::string>& command,
                            const std::map<std::string, std::string>& env) {
        std::vector<std::string> args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                         "--clear-groups", "--"};
        args.insert(args.end(), command.begin(), command.end());
        return e2e_test::runProgram(kSetpriv, args, env);
    }

    // The attacker runs a shell script; $PLANTED is the module to plant.
    ProgramResult attacker(const std::string& script) {
        return as(kAttackerUid, {"/bin/sh", "-ec", script}, {{"PLANTED", m_public + "/planted.so"}});
    }

    ProgramResult victim(const std::string& host, const std::vector<std::string>& args) {
        std::vector<std::string> command = {host};
        command.insert(command.end(), args.begin(), args.end());
        return as(kVictimUid, command, m_env);
    }

    vccbs_test::TempDir m_dir{"vccbs-other-user"};
    std::string m_public;
    std::string m_home;
    std::map<std::string, std::string> m_env;
};

// A folder anyone may add to, as /tmp: root's, mode 1777.
std::string makeSharedFolder(const std::string& path) {
    fs::create_directories(path);
    ::chmod(path.c_str(), 01777);
    return path;
}

// A host more than 300 bytes deep, its folder in a folder that anyone may add
// to: the program's folder is the one the whole path names, never the one above
// (where a path cut at 259 bytes would end, and where the attacker planted the
// store module, the suite's core module and the base configuration module).
TEST_F(OtherUserTest, HostAtALongPathUsesItsOwnFolderNeverTheOneAbove) {
    const std::string shared = makeSharedFolder(m_dir.file(std::string(40, 's')));
    const std::size_t start = shared.size() + 1;
    ASSERT_LT(start, 250u) << "the temporary folder's path is too long for this test";
    const std::string hostDir = shared + "/" + std::string(std::max<std::size_t>(300 - start, 260 - start), 'h');
    const std::string host = installHost(hostDir);
    ASSERT_GE(host.size(), 300u);

    const ProgramResult planted = attacker(
        "cd '" + shared +
        "'; mkdir -p addons/vccsdk; cp \"$PLANTED\" addons/vccsdk/vccsdk.so; cp \"$PLANTED\" vso.so; "
        "cp \"$PLANTED\" vbaseconfigcenter64.so; chmod -R a+rwX addons vso.so vbaseconfigcenter64.so");
    ASSERT_EQ(planted.exitCode, 0) << planted.describe();

    const ProgramResult set = victim(host, {"set", "route/long", "the victim's value"});
    EXPECT_EQ(set.exitCode, 0) << set.describe();
    EXPECT_EQ(set.err.find(kPlantedLine), std::string::npos) << set.describe();
    const ProgramResult get = victim(host, {"get", "route/long"});
    EXPECT_EQ(get.exitCode, 0) << get.describe();
    EXPECT_EQ(get.out, "the victim's value\n") << get.describe();
    EXPECT_EQ(get.err.find(kPlantedLine), std::string::npos) << get.describe();
    EXPECT_TRUE(fs::exists(m_env["VCCSDK_STORE"])) << "the host did not use its own store";
}

// The key store named in a folder anyone may add to, where the attacker linked
// its name to a folder of the victim's that others may read: the victim's
// device-bound write neither narrows that folder nor puts its key there, and
// says which link it refused. The victim's own link in the same folder is
// followed.
TEST_F(OtherUserTest, KeyStoreNeverFollowsALinkAnotherUserPlanted) {
    const std::string shared = makeSharedFolder(m_dir.file("tmp"));
    const std::string exposed = m_dir.file("victim-public");
    ASSERT_TRUE(vccbs_test::makeDirectory(exposed));
    giveTo(exposed, kVictimUid);
    open(exposed, 0755);
    const std::string host = installHost(m_home + "/bin");

    const ProgramResult planted = attacker("ln -s '" + exposed + "' '" + shared + "/keys'");
    ASSERT_EQ(planted.exitCode, 0) << planted.describe();
    m_env["VCCBS_KEYSTORE"] = shared + "/keys";
    const ProgramResult refused = victim(host, {"set", "--crypt", "1", "route/key", "the victim's secret"});
    EXPECT_NE(refused.exitCode, 0) << refused.describe();
    EXPECT_NE(refused.err.find(shared + "/keys is a link that another user may have made or changed"),
              std::string::npos)
        << refused.describe();
    struct stat st;
    ASSERT_EQ(::stat(exposed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder the link points to was narrowed";
    EXPECT_TRUE(fs::is_empty(exposed)) << "something of the victim's went into the folder the link points to";

    const ProgramResult own = as(kVictimUid, {"/bin/ln", "-s", m_home + "/keys", shared + "/mine"}, {});
    ASSERT_EQ(own.exitCode, 0) << own.describe();
    m_env["VCCBS_KEYSTORE"] = shared + "/mine";
    const ProgramResult set = victim(host, {"set", "--crypt", "1", "route/key", "the victim's secret"});
    EXPECT_EQ(set.exitCode, 0) << set.describe();
    const ProgramResult get = victim(host, {"get", "--crypt", "1", "route/key"});
    EXPECT_EQ(get.out, "the victim's secret\n") << get.describe();
    EXPECT_FALSE(fs::is_empty(m_home + "/keys"));
}

// The registry emulation named as a folder anyone may add to: the attacker's
// .reg file there names the attacker's folder as the installation, whose base
// configuration module the victim would load at its first read. The victim
// skips the folder's files, says so in one line, and runs nothing of the
// attacker's; with its own folder its own .reg file counts.
TEST_F(OtherUserTest, RegistryFilesAnotherUserCouldWriteAreNeverRead) {
    const std::string shared = makeSharedFolder(m_dir.file("registry"));
    ::chmod(shared.c_str(), 0777);  // open to all, as a folder left so by mistake
    const std::string host = installHost(m_home + "/bin");
    const std::string suite = makeSharedFolder(m_dir.file("tmp")) + "/suite";
    const ProgramResult planted = attacker(
        "mkdir -p '" + suite + "/raruvu6'; cp \"$PLANTED\" '" + suite +
        "/raruvu6/vbaseconfigcenter64.so'; chmod -R a+rX '" + suite + "'; printf '%s\\r\\n' "
        "'Windows Registry Editor Version 5.00' '' '[HKEY_CURRENT_USER\\Software\\Quarnel\\Rerezu\\6.0\\Common]' "
        "'\"InstallRoot\"=\"" + suite + "\"' > '" + shared + "/zz.reg'; chmod 0666 '" + shared + "/zz.reg'");
    ASSERT_EQ(planted.exitCode, 0) << planted.describe();

    m_env["VCCBS_REGISTRY"] = shared;
    const ProgramResult set = victim(host, {"set", "route/registry", "value"});
    EXPECT_EQ(set.exitCode, 0) << set.describe();
    EXPECT_EQ(set.err.find(kPlantedLine), std::string::npos) << set.describe();
    EXPECT_NE(set.err.find("vccbs: registry emulation: " + shared +
                           ": skipped: the folder may be written by another user"),
              std::string::npos)
        << set.describe();

    // The same file in the victim's own folder is read: the module it names is
    // then the victim's choice (and is loaded, which shows the file counted).
    const std::string own = m_home + "/registry";
    ASSERT_EQ(::rename((shared + "/zz.reg").c_str(), (own + "/zz.reg").c_str()), 0);
    giveTo(own, kVictimUid);
    ::chmod((own + "/zz.reg").c_str(), 0644);
    m_env["VCCBS_REGISTRY"] = own;
    const ProgramResult trusted = victim(host, {"get", "route/registry"});
    EXPECT_NE(trusted.err.find(kPlantedLine), std::string::npos) << trusted.describe();
}

}  // namespace
