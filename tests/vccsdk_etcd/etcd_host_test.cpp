// The command-line host and the real module against a real cluster: each
// "machine" is a process with its own registry, key store and mirror; the
// cluster is shared. Also a cluster with TLS and user/password authentication.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "e2e/run_program.h"
#include "etcd_cluster.h"
#include "etcd_settings.h"
#include "store_rig.h"
#include "support/scenario.h"

namespace {

using e2e_test::ProgramResult;
using e2e_test::runProgram;
using etcd_test::EtcdCluster;
using Env = std::map<std::string, std::string>;

// The proof is a completed TCP connect on loopback. A port that is bound but has no listener
// refuses the connection, so a port that is merely held by holdFreePort gives false until its
// server listens.
bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after the start of the last match, so overlapping matches
    // count as well: "aa" in "aaa" gives 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool exists(const std::string& path) {
    struct stat st;
    // Any failure of stat gives false, a missing parent folder included, so a test may ask about a
    // machine whose folders were never made. A symbolic link counts by its target.
    return ::stat(path.c_str(), &st) == 0;
}

// One machine: its own registry, device key store and store folder.
Env machine(const vccbs_test::TempDir& dir, const std::string& name, const Env& etcd) {
    // The map starts as a copy of the etcd settings, so changing the caller's map later does not
    // reach a machine made earlier. The same name in the same test gives the same folders, which
    // is how a test runs one machine again with other settings.
    Env env = etcd;
    env["VCCBS_REGISTRY"] = dir.file(name + "/registry");
    env["VCCBS_KEYSTORE"] = dir.file(name + "/keys");
    env["XDG_DATA_HOME"] = dir.file(name + "/data");
    // The user's settings file is looked for below this folder (vccsdk/vccsdk.conf), so pointing
    // it into the test's folder keeps a file of the person running the tests out of the result.
    env["XDG_CONFIG_HOME"] = dir.file(name + "/config");
    // Both store files land in this folder: store.db for the embedded store and the file named by
    // mirrorFile for the etcd store. Which of them exists tells a test which store a machine used.
    env["VCCSDK_STORE"] = dir.file(name + "/store/");
    return env;
}

std::string mirrorFile(const vccbs_test::TempDir& dir, const std::string& name) {
    return dir.file(name + "/store/store-etcd-mirror.db");
}

// Each call is a process of its own, so nothing held in memory passes from one command to the
// next. What a later command sees comes from the machine's folders or from the cluster.
ProgramResult host(const Env& env, const std::vector<std::string>& args) {
    return runProgram(VCCBS_HOST_PATH, args, env);
}

// The tests here share one cluster, because starting three members for each test would be slow,
// and keep apart by using a different prefix each. The folder m_dir belongs to the single test, so
// machine "a" of one test has nothing in common with machine "a" of another.
class EtcdHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cluster = new EtcdCluster(EtcdCluster::Options{});
        // The outcome is stored instead of asserted, and SetUp then fails each test with the
        // stored message before its body can use a cluster that did not start.
        s_ready = s_cluster->start(s_error);
    }
    static void TearDownTestSuite() {
        // The cluster is held by a plain static pointer, so its destructor, which stops the etcd
        // processes, runs only through this delete.
        delete s_cluster;
        s_cluster = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << s_error; }

    // Lists the client URLs of all members, so a command does not depend on one particular member.
    Env etcd(const std::string& prefix) {
        return Env{{"VCCSDK_ETCD_ENDPOINTS", s_cluster->endpoints()}, {"VCCSDK_ETCD_PREFIX", prefix}};
    }

    static EtcdCluster* s_cluster;
    static bool s_ready;
    static std::string s_error;
    vccbs_test::TempDir m_dir{"vccsdk-etcd-host"};
};

EtcdCluster* EtcdHostTest::s_cluster = nullptr;
bool EtcdHostTest::s_ready = false;
std::string EtcdHostTest::s_error;

TEST_F(EtcdHostTest, TwoMachinesWithTheirOwnMirrorsShareOneCluster) {
    const Env a = machine(m_dir, "a", etcd("/share/"));
    const Env b = machine(m_dir, "b", etcd("/share/"));
    ProgramResult r = host(a, {"set", "app/color", "blue"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    r = host(b, {"get", "--flush", "app/color"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "blue\n");
    r = host(b, {"keys"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The whole output is compared, so a second key below this prefix would fail the test. That is
    // why no other test may write under /share/.
    EXPECT_EQ(r.out, "app/color\n");
    r = host(a, {"set", "app/color", "red"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // Machine b has already read "blue", and a's change went to the cluster alone, so "red" shows
    // that this read was not answered from what b had kept.
    r = host(b, {"get", "--flush", "app/color"});
    EXPECT_EQ(r.out, "red\n") << r.describe();
    // Each machine keeps a mirror of its own; neither uses the embedded store file.
    EXPECT_TRUE(exists(mirrorFile(m_dir, "a")));
    EXPECT_TRUE(exists(mirrorFile(m_dir, "b")));
    EXPECT_FALSE(exists(m_dir.file("a/store/store.db")));
}

TEST_F(EtcdHostTest, TheClusterHoldsNoPlaintextKeyTailOrValue) {
    // One value is written without --crypt and one with --crypt 1, so the search below covers both
    // ways of storing.
    const Env a = machine(m_dir, "a", etcd("/plain/"));
    ProgramResult r = host(a, {"set", "app/secretname", "plain value 42"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    r = host(a, {"set", "--crypt", "1", "app/devicename", "device value 43"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::string out;
    // etcdctl prints each key followed by its value, so one output serves to search key names and
    // values alike.
    ASSERT_EQ(s_cluster->etcdctl("get --prefix /plain/", out), 0) << out;
    EXPECT_NE(out.find("/plain/maintable/app/"), std::string::npos) << out;  // the group stays in clear
    // The prefix itself contains the word "plain", so the value is searched for as "plain value",
    // with the space, which the prefix cannot match.
    for (const char* plain : {"secretname", "plain value", "devicename", "device value"})
        EXPECT_EQ(out.find(plain), std::string::npos) << plain << " in " << out;
}

TEST_F(EtcdHostTest, DeviceBoundValuesDoNotRoam) {
    // Both machines use one prefix, so they see the same entries; what sets them apart is the key
    // store folder that machine() gives each of them.
    const Env a = machine(m_dir, "a", etcd("/roam/"));
    const Env b = machine(m_dir, "b", etcd("/roam/"));
    ASSERT_EQ(host(a, {"set", "--crypt", "1", "app/token", "only-on-a"}).exitCode, 0);
    ASSERT_EQ(host(a, {"set", "app/shared", "for-everyone"}).exitCode, 0);
    ProgramResult r = host(a, {"get", "--crypt", "1", "app/token"});
    EXPECT_EQ(r.out, "only-on-a\n") << r.describe();
    // Machine b has another device key: no value, not garbage.
    r = host(b, {"get", "--crypt", "1", "--flush", "app/token"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    // Crypt mode 0 values roam, and b's keys listing still works.
    r = host(b, {"get", "--flush", "app/shared"});
    EXPECT_EQ(r.out, "for-everyone\n") << r.describe();
    // The listing shows app/token although b cannot read its value: key names stay readable on a
    // machine with another device key. The two names must follow each other in this order.
    r = host(b, {"keys"});
    EXPECT_NE(r.out.find("app/shared\napp/token\n"), std::string::npos) << r.describe();
    // b's own device-bound values work for b, and not for a; a's still work for a.
    ASSERT_EQ(host(b, {"set", "--crypt", "1", "app/b-token", "only-on-b"}).exitCode, 0);
    r = host(b, {"get", "--crypt", "1", "app/b-token"});
    EXPECT_EQ(r.out, "only-on-b\n") << r.describe();
    r = host(a, {"get", "--crypt", "1", "--flush", "app/b-token"});
    EXPECT_EQ(r.out, "") << r.describe();
    // Repeated after b's writes to show that b making a device key of its own did not disturb what
    // a stored before.
    r = host(a, {"get", "--crypt", "1", "--flush", "app/token"});
    EXPECT_EQ(r.out, "only-on-a\n") << r.describe();
}

TEST_F(EtcdHostTest, WithoutEndpointsTheEmbeddedStoreIsUsed) {
    // With an empty Env neither endpoints nor prefix are set, and the config folder is new, so no
    // settings file supplies them either.
    const Env a = machine(m_dir, "a", Env{});
    ASSERT_EQ(host(a, {"set", "app/local", "here"}).exitCode, 0);
    EXPECT_TRUE(exists(m_dir.file("a/store/store.db")));
    EXPECT_FALSE(exists(mirrorFile(m_dir, "a")));
    std::string out;
    ASSERT_EQ(s_cluster->etcdctl("get --prefix --keys-only /", out), 0);
    EXPECT_EQ(out.find("local"), std::string::npos);
}

// Endpoints where nothing listens, and that never answered this machine: the
// mirror holds nothing of that cluster, and writes fail.
TEST_F(EtcdHostTest, UnknownEndpointsDownAnswerNothingAndWritesFail) {
    // This map is changed further down, after machine() has copied it, so a keeps the working
    // endpoints while offline gets the dead ones.
    Env down = etcd("/down/");
    const Env a = machine(m_dir, "a", down);
    ASSERT_EQ(host(a, {"set", "app/seen", "last seen"}).exitCode, 0);
    down["VCCSDK_ETCD_ENDPOINTS"] = "http://127.0.0.1:9,http://127.0.0.1:7";
    const Env offline = machine(m_dir, "a", down);
    // The machine "offline" has the same folders as a, so its mirror does hold app/seen, learned
    // from the real cluster. An empty answer shows that the entry is not passed off as belonging
    // to other endpoints.
    ProgramResult r = host(offline, {"get", "--flush", "app/seen"});
    EXPECT_EQ(r.out, "") << r.describe();
    EXPECT_NE(r.err.find("unreachable"), std::string::npos) << r.describe();
    r = host(offline, {"set", "app/seen", "offline write"});
    EXPECT_NE(r.exitCode, 0) << r.describe();
    // Reading "last seen" rather than "offline write" also shows that the failed write was not
    // kept and sent later.
    r = host(a, {"get", "--flush", "app/seen"});  // back on the cluster
    EXPECT_EQ(r.out, "last seen\n") << r.describe();
}

// Both passwords are placed unquoted into the shell script that sets up the TLS cluster, so they
// must stay free of spaces and characters that the shell treats specially.
const char* const kRootPassword = "R00t-Secret";
const char* const kAlicePassword = "Al1ce-Pa55word";

// Writes text to path with the given mode (exactly, whatever the umask).
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The function returns void because gtest's ASSERT macros need that. A failed one leaves this
    // function only, and the calling test goes on with the failure recorded.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // The mode given to a new file depends on the umask, and opening an existing file leaves its
    // mode as it was. Setting it explicitly covers both, which matters where the same settings
    // file is rewritten with a different mode.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The settings file beside the module: a copy of the host and the module in a
// folder of the test's own, where the library looks for the module.
TEST_F(EtcdHostTest, SettingsFileBesideTheModule) {
    const std::string bin = m_dir.file("bin");
    const std::string addons = bin + "/addons/vccsdk";
    std::string out;
    // The library beside the host, where its run path looks.
    ASSERT_EQ(etcd_test::runShell("mkdir -p " + addons + " && cp " VCCBS_HOST_PATH " " + bin +
                                      "/vccbs && cp -L $(dirname " VCCBS_HOST_PATH ")/libvccbs.so.0 " + bin +
                                      "/ && cp " + VCCSDK_MODULE_PATH + " " + addons + "/",
                                  out),
              0)
        << out;
    // This copy has to be started through runProgram directly; host() runs the built program,
    // which would look for the module and its settings file elsewhere.
    const std::string hostCopy = bin + "/vccbs";
    const std::string conf = addons + "/vccsdk.conf";
    // Mode 0644 is accepted here because the file holds no password; the same mode is refused
    // further down once a PASSWORD line is added.
    writeFile(conf,
              "# deployed by the administrator\nENDPOINTS=" + s_cluster->endpoints() + "\nPREFIX=/conf/\n",
              0644);
    const Env a = machine(m_dir, "a", Env{});
    // http:// endpoints alone need no transport module: the module's own client
    // serves them.
    ProgramResult r = runProgram(hostCopy, {"set", "app/fromconf", "x"}, a);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // An https:// endpoint needs the TLS transport, a module of its own beside
    // the store module: without it the store is unusable and says which file it
    // missed.
    const Env tls = machine(m_dir, "tls", Env{{"VCCSDK_ETCD_ENDPOINTS", "https://127.0.0.1:9"}});
    r = runProgram(hostCopy, {"set", "app/tls", "x"}, tls);
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.err.find(addons + "/vccsdk_curl.so cannot be loaded"), std::string::npos) << r.describe();
    ASSERT_EQ(
        etcd_test::runShell(
            "cp $(dirname " + std::string(VCCSDK_MODULE_PATH) + ")/vccsdk_curl.so " + addons + "/", out),
        0)
        << out;
    // With the transport module there, a process with http:// endpoints alone
    // still never maps libcurl, one with an https:// endpoint does (the
    // loader's list of the files it opens).
    Env traced = a;
    // The glibc loader writes this trace to standard error, which is why r.err is searched.
    // Finding vccsdk.so first matters: with no trace at all, the check that libcurl is absent
    // would pass without showing anything.
    traced["LD_DEBUG"] = "files";
    r = runProgram(hostCopy, {"set", "app/fromconf", "x"}, traced);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.err.find("vccsdk.so"), std::string::npos);  // the trace is there
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << "libcurl was mapped";
    Env tlsTraced = tls;
    tlsTraced["LD_DEBUG"] = "files";
    // Nothing answers at this endpoint, so a short deadline keeps the run brief. The exit code is
    // not checked; what counts is that libcurl was loaded and that a dead endpoint is not reported
    // as unusable settings.
    tlsTraced["VCCSDK_ETCD_DEADLINE_MS"] = "300";
    r = runProgram(hostCopy, {"get", "app/tls"}, tlsTraced);
    EXPECT_EQ(r.err.find("unusable"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("libcurl"), std::string::npos);
    EXPECT_EQ(s_cluster->etcdctl("get --prefix --keys-only /conf/maintable/app/", out), 0);
    EXPECT_NE(out.find("/conf/maintable/app/"), std::string::npos) << out;
    // The environment wins, setting by setting: its prefix, the file's endpoints.
    const Env b = machine(m_dir, "b", Env{{"VCCSDK_ETCD_PREFIX", "/conf-env/"}});
    r = runProgram(hostCopy, {"set", "app/fromenv", "y"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(s_cluster->etcdctl("get --prefix --keys-only /conf-env/", out), 0);
    EXPECT_NE(out.find("/conf-env/maintable/app/"), std::string::npos) << out;
    // A password in a file that others may read: refused, and the password is not shown.
    const std::string password = "F1le-Pa55word";
    writeFile(conf, "ENDPOINTS=https://127.0.0.1:9\nUSER=u\nPASSWORD=" + password + "\n", 0644);
    const Env c = machine(m_dir, "c", Env{});
    r = runProgram(hostCopy, {"set", "app/refused", "z"}, c);
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.err.find("group or others may read"), std::string::npos) << r.describe();
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.describe();
    // No mirror file means that the refusal came before the store was opened for this machine.
    EXPECT_FALSE(exists(mirrorFile(m_dir, "c")));
    // Readable by its owner only: accepted (the endpoint is down: offline, not refused).
    writeFile(conf, "ENDPOINTS=https://127.0.0.1:9\nUSER=u\nPASSWORD=" + password + "\nDEADLINE_MS=300\n",
              0600);
    r = runProgram(hostCopy, {"get", "app/refused"}, c);
    EXPECT_EQ(r.err.find("unusable"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("unreachable"), std::string::npos) << r.describe();
}

// The indented lines of the README's section on per-user prefixes, in order.
bool readmeRecipe(std::string& recipe, std::string& error) {
    FILE* f = std::fopen(VCCSDK_README_PATH, "rb");
    if (!f) {
        error = "cannot read " VCCSDK_README_PATH;
        return false;
    }
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    // If the heading is missing, start is npos and start + 1 wraps to 0, so the second search is
    // harmless and the check below reports the error. If the section is the last one, end is npos
    // and the loop stops at the end of the text.
    const std::size_t start = text.find("### Limiting each user to that user's prefix");
    const std::size_t end = text.find("\n### ", start + 1);
    if (start == std::string::npos) {
        error = "no recipe in the README";
        return false;
    }
    std::size_t pos = start;
    while (pos < end && pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        // Only the first four spaces are removed, so deeper indentation inside a command survives:
        // six leading spaces become two. Prose and blank lines are dropped. The text is appended
        // to recipe, so the caller passes in an empty string.
        if (line.rfind("    ", 0) == 0) recipe += line.substr(4) + "\n";
        pos = eol + 1;
    }
    // Without this command the cluster would accept requests from anyone with a client
    // certificate, and the tests of passwords and roles would have nothing to refuse them.
    if (recipe.find("auth enable") == std::string::npos) {
        error = "the README's recipe never enables authentication";
        return false;
    }
    return true;
}

// The user's own settings file, and files that are there but may not be used.
TEST_F(EtcdHostTest, TheUsersSettingsFileAndFilesThatCannotBeRead) {
    // Not const, because the prefix variable is added and removed again below to switch between
    // the environment and the file.
    Env a = machine(m_dir, "a", Env{});
    const std::string confDir = a["XDG_CONFIG_HOME"] + "/vccsdk";
    std::string out;
    // machine() only names paths and creates nothing, so the folder has to exist before writeFile
    // can open a file in it.
    ASSERT_EQ(etcd_test::runShell("mkdir -p " + confDir, out), 0) << out;
    const std::string conf = confDir + "/vccsdk.conf";
    writeFile(conf, "ENDPOINTS=" + s_cluster->endpoints() + "\nPREFIX=/userconf/\n", 0600);
    ProgramResult r = host(a, {"set", "app/fromuser", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(s_cluster->etcdctl("get --prefix --keys-only /userconf/maintable/app/", out), 0);
    EXPECT_NE(out.find("/userconf/maintable/app/"), std::string::npos) << out;
    // The environment still wins.
    a["VCCSDK_ETCD_PREFIX"] = "/userconf-env/";
    ASSERT_EQ(host(a, {"set", "app/fromenv", "y"}).exitCode, 0);
    EXPECT_EQ(s_cluster->etcdctl("get --prefix --keys-only /userconf-env/", out), 0);
    EXPECT_NE(out.find("/userconf-env/maintable/app/"), std::string::npos) << out;
    // From here on the settings file is again the one source of settings, so the next refusal can
    // be traced to its mode alone.
    a.erase("VCCSDK_ETCD_PREFIX");
    // One that others may change is not the user's own.
    writeFile(conf, "ENDPOINTS=" + s_cluster->endpoints() + "\nPREFIX=/userconf/\n", 0666);
    r = host(a, {"set", "app/fromuser", "z"});
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.err.find(conf + " belongs to another user or others may change it"), std::string::npos)
        << r.describe();
    // An unusable file stops the command; it does not lead to the embedded store being used in
    // place of the cluster.
    EXPECT_NE(r.err.find("unusable"), std::string::npos) << r.describe();
    ::unlink(conf.c_str());

    // Readable by root alone, beside the module, when another user runs the host:
    // the module is unusable, and nothing goes to that user's embedded store.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        // A plain return leaves the test passed on the strength of the part above, which ran in
        // full.
        std::printf("the part with another user needs root and setpriv: skipped\n");
        return;
    }
    // The number needs no account on the system, since chown and setpriv both accept plain numeric
    // ids.
    const unsigned kOther = 64123;
    const std::string bin = m_dir.file("bin");
    const std::string addons = bin + "/addons/vccsdk";
    // The other user has to reach and run these copies, so read access is given to the whole test
    // folder. The capital X adds execute permission to folders and to files that already have it,
    // not to plain data files.
    ASSERT_EQ(etcd_test::runShell("mkdir -p " + addons + " && cp " VCCBS_HOST_PATH " " + bin +
                                      "/vccbs && cp -L $(dirname " VCCBS_HOST_PATH ")/libvccbs.so.0 " + bin +
                                      "/ && cp " VCCSDK_MODULE_PATH " $(dirname " VCCSDK_MODULE_PATH
                                      ")/vccsdk_curl.so " +
                                      addons + "/ && chmod -R a+rX " + m_dir.path(),
                                  out),
              0)
        << out;
    // This must come after the chmod -R above, which would otherwise make the settings file
    // readable to everyone, and the refusal under test would not happen.
    writeFile(addons + "/vccsdk.conf", "ENDPOINTS=" + s_cluster->endpoints() + "\nPREFIX=/rootonly/\n", 0600);
    const Env other = machine(m_dir, "other", Env{});
    // The machine's folder is handed to the other user, so that user could create a store there.
    // The missing store files checked below are then the module's decision and not a lack of
    // permission.
    ASSERT_EQ(
        etcd_test::runShell("mkdir -p " + m_dir.file("other") + " && chown -R " + std::to_string(kOther) +
                                ":" + std::to_string(kOther) + " " + m_dir.file("other"),
                            out),
        0)
        << out;
    // Supplementary groups are cleared as well, so no group of root's is left to the process.
    r = runProgram("/usr/bin/setpriv",
                   {"--reuid=" + std::to_string(kOther), "--regid=" + std::to_string(kOther),
                    "--clear-groups", "--", bin + "/vccbs", "set", "app/never", "stored"},
                   other);
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.err.find("vccsdk.conf beside the module is there but this user may not read it"),
              std::string::npos)
        << r.describe();
    // Exactly one line is expected, so a message repeated for each operation would fail here.
    EXPECT_EQ(count(r.err, "unusable"), 1u) << r.describe();
    EXPECT_FALSE(exists(m_dir.file("other/store/store.db")));
    EXPECT_FALSE(exists(mirrorFile(m_dir, "other")));
}

// A cluster with TLS, client certificates and user/password authentication.
class EtcdTlsTest : public ::testing::Test {
protected:
    // Each step needs the one before it: certificates, a cluster using them, then the accounts. A
    // step that fails leaves its reason in s_error and returns with s_ready still false, so SetUp
    // fails every test with that reason.
    static void SetUpTestSuite() {
        s_dir = new vccbs_test::TempDir("vccsdk-etcd-tls");
        s_certs = new etcd_test::TestCertificates;
        if (!etcd_test::makeCertificates(s_dir->path(), *s_certs, s_error)) return;
        EtcdCluster::Options options;
        // The options hold a pointer, not a copy, so the certificates must exist for as long as
        // the cluster does.
        options.tls = s_certs;
        s_cluster = new EtcdCluster(options);
        if (!s_cluster->start(s_error)) return;
        // root, then alice whose role reaches only her own prefix: the README's
        // recipe, run as written.
        std::string recipe;
        if (!readmeRecipe(recipe, s_error)) return;
        const std::string script = s_dir->file("recipe.sh");
        FILE* f = std::fopen(script.c_str(), "wb");
        if (!f) {
            s_error = "cannot write " + script;
            return;
        }
        // With set -eu the script ends at the first failing command and at any variable that is
        // not set, so a recipe that relies on something not exported here fails instead of running
        // half through.
        const std::string text = "set -eu\nexport ETCDCTL_API=3 ETCDCTL_ENDPOINTS=" + s_cluster->endpoints() +
                                 " ETCDCTL_CACERT=" + s_certs->ca + " ETCDCTL_CERT=" + s_certs->clientCert +
                                 " ETCDCTL_KEY=" + s_certs->clientKey + " ROOT_PASSWORD=" + kRootPassword +
                                 " ALICE_PASSWORD=" + kAlicePassword + "\n" + recipe;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::string out;
        if (etcd_test::runShell("bash " + script, out, 60) != 0) {
            s_error = "the README's recipe failed: " + out + "\n" + recipe;
            return;
        }
        s_ready = true;
    }
    static void TearDownTestSuite() {
        // The cluster goes first because it points to the certificates, and the folder with the
        // PEM files goes last. Pointers that an early return left null are harmless to delete.
        delete s_cluster;
        delete s_certs;
        delete s_dir;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << s_error; }

    // A complete set of working settings; tests change single entries of it. The prefix is the
    // same for every test of this class, unlike in EtcdHostTest, so tests are kept apart by their
    // key names.
    Env settings() const {
        return Env{{"VCCSDK_ETCD_ENDPOINTS", s_cluster->endpoints()},
                   {"VCCSDK_ETCD_PREFIX", "/vccbs/alice/"},
                   {"VCCSDK_ETCD_CACERT", s_certs->ca},
                   {"VCCSDK_ETCD_CERT", s_certs->clientCert},
                   {"VCCSDK_ETCD_KEY", s_certs->clientKey},
                   {"VCCSDK_ETCD_USER", "alice"},
                   {"VCCSDK_ETCD_PASSWORD", kAlicePassword}};
    }
    // Runs as root because alice's role covers her own prefix only, and a key written outside it
    // has to show up too. EXPECT is used since ASSERT cannot be used in a function that returns a
    // value.
    std::string allKeys() {
        std::string out;
        EXPECT_EQ(s_cluster->etcdctl("get --prefix --keys-only /", out, std::string("root:") + kRootPassword),
                  0)
            << out;
        return out;
    }

    static vccbs_test::TempDir* s_dir;
    static etcd_test::TestCertificates* s_certs;
    static EtcdCluster* s_cluster;
    static bool s_ready;
    static std::string s_error;
    vccbs_test::TempDir m_dir{"vccsdk-etcd-host"};
};

vccbs_test::TempDir* EtcdTlsTest::s_dir = nullptr;
etcd_test::TestCertificates* EtcdTlsTest::s_certs = nullptr;
EtcdCluster* EtcdTlsTest::s_cluster = nullptr;
bool EtcdTlsTest::s_ready = false;
std::string EtcdTlsTest::s_error;

TEST_F(EtcdTlsTest, WorksWithTheRightSettings) {
    const Env a = machine(m_dir, "a", settings());
    ProgramResult r = host(a, {"set", "app/tls", "over tls"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // Machine b has its own empty mirror, so the value it reads must have come through the
    // cluster.
    const Env b = machine(m_dir, "b", settings());
    r = host(b, {"get", "--flush", "app/tls"});
    EXPECT_EQ(r.out, "over tls\n") << r.describe();
    EXPECT_NE(allKeys().find("/vccbs/alice/maintable/app/"), std::string::npos);
}

TEST_F(EtcdTlsTest, WrongSettingsMakeTheModuleUnusableAndWriteNothing) {
    // Each case changes the working settings in one respect, so the expected part of the message
    // points to that one cause.
    struct Case {
        const char* name;
        std::map<std::string, std::string> change;  // "" removes the setting
        const char* messagePart;
    } cases[] = {
        {"wrong CA", {{"VCCSDK_ETCD_CACERT", s_certs->otherCa}}, "refused the settings"},
        {"no client certificate",
         {{"VCCSDK_ETCD_CERT", ""}, {"VCCSDK_ETCD_KEY", ""}},
         "refused the settings"},
        {"wrong password", {{"VCCSDK_ETCD_PASSWORD", "Wr0ng-Pa55word"}}, "authentication failed"},
        {"prefix outside the user's role", {{"VCCSDK_ETCD_PREFIX", "/vccbs/bob/"}}, "permission denied"},
        {"password over http", {{"VCCSDK_ETCD_ENDPOINTS", "http://127.0.0.1:9"}}, "plain http://"},
    };
    // The listing is taken as root over the whole cluster, so the comparison at the end notices a
    // key added under any prefix, /vccbs/bob/ included.
    const std::string before = allKeys();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = settings();
        for (const auto& kv : c.change) env[kv.first] = kv.second;
        // A new machine for each case: a mirror left by an earlier case would otherwise spoil the
        // check that none was made.
        const std::string name = "m" + std::to_string(n++);
        const Env m = machine(m_dir, name, env);
        const ProgramResult r = host(m, {"set", "app/refused", "never stored"});
        EXPECT_NE(r.exitCode, 0) << r.describe();
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.describe();
        EXPECT_NE(r.err.find("unusable"), std::string::npos) << r.describe();
        // Both the right and the wrong password are searched for in both output streams, since an
        // error message might quote either one.
        for (const char* secret : {kAlicePassword, "Wr0ng-Pa55word"})
            EXPECT_EQ(r.err.find(secret) == std::string::npos && r.out.find(secret) == std::string::npos,
                      true);
        EXPECT_FALSE(exists(mirrorFile(m_dir, name)));
        EXPECT_FALSE(exists(m_dir.file(name + "/store/store.db")));
    }
    EXPECT_EQ(allKeys(), before);
}

// A first listed "member" whose certificate another CA signed: skipped with one
// line, the others serve.
TEST_F(EtcdTlsTest, AMemberWithAnotherCasCertificateIsSkipped) {
    int hold = -1;
    const int port = etcd_test::holdFreePort(hold);
    ASSERT_GT(port, 0);
    // Closes the holding socket however the test ends, an early return from an ASSERT included. It
    // has to stay open until the server is done, or another process could be handed the port.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{hold};
    std::string out;
    // The server's own output is discarded, so the process id from echo is all that reaches out.
    // That id belongs to timeout, which passes the signal sent later on to openssl, and which ends
    // the server after 60 s if the test never gets that far.
    ASSERT_EQ(etcd_test::runShell(
                  "cd " + s_certs->folder +
                      " && (timeout 60 openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) +
                      " -cert other-ca.crt -key other-ca.key </dev/null >/dev/null 2>&1 & echo $!)",
                  out),
              0)
        << out;
    const pid_t server = static_cast<pid_t>(std::atol(out.c_str()));
    // Text that is not a number gives 0, and kill with 0 would signal the test's own process
    // group, so the test must stop here in that case.
    ASSERT_GT(server, 0) << out;
    // Wait (bounded) until it listens.
    for (int i = 0; i < 100 && !listening(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above gives up after 100 tries with pauses of 20 ms, roughly 2 s, so this check
    // tells a server that came up from a wait that ran out.
    ASSERT_TRUE(listening(port)) << "openssl s_server does not listen on the held port " << port;
    Env env = settings();
    const std::string bad = "https://127.0.0.1:" + std::to_string(port);
    env["VCCSDK_ETCD_ENDPOINTS"] = bad + "," + s_cluster->endpoints();
    const Env a = machine(m_dir, "a", env);
    ProgramResult r = host(a, {"set", "app/past-bad-member", "served"});
    ::kill(server, SIGTERM);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.err.find("unusable"), std::string::npos) << r.describe();
    std::size_t lines = 0;
    for (std::size_t at = r.err.find(bad + " skipped"); at != std::string::npos;
         at = r.err.find(bad + " skipped", at + 1))
        ++lines;
    EXPECT_LE(lines, 1u) << r.describe();  // none when the start fell on another member
    // Machine b does not list the bad endpoint, so reading the value there shows that the write
    // reached the real cluster.
    r = host(machine(m_dir, "b", settings()), {"get", "--flush", "app/past-bad-member"});
    EXPECT_EQ(r.out, "served\n") << r.describe();
}

TEST_F(EtcdTlsTest, ARefusedTokenIsRenewedOnce) {
    // The store runs inside the test process, so its client keeps its login across the restart
    // below. A host command would log in afresh each time and never present an old token.
    etcd_test::StoreRig::Options o;
    o.endpoints = s_cluster->endpoints();
    o.prefix = "/vccbs/alice/";
    o.caCert = s_certs->ca;
    o.cert = s_certs->clientCert;
    o.key = s_certs->clientKey;
    o.user = "alice";
    o.password = kAlicePassword;
    etcd_test::StoreRig r(o, m_dir.file("mirror.db"));
    // This first write makes the client log in and hold a token, which the restarted members then
    // no longer know.
    ASSERT_TRUE(r.store->put(etcd_test::bytes("t"), etcd_test::bytes("k"), etcd_test::bytes("1"), false));
    // The members forget their tokens when they restart.
    s_cluster->stopAll();
    std::string error;
    for (int i = 0; i < s_cluster->size(); ++i) ASSERT_TRUE(s_cluster->restart(i, error)) << error;
    // Waiting comes after the last restart because a single member of three has no majority and
    // could not elect a leader by itself.
    ASSERT_TRUE(s_cluster->waitReady(error)) << error;
    EXPECT_TRUE(r.store->put(etcd_test::bytes("t"), etcd_test::bytes("k"), etcd_test::bytes("2"), false))
        << (r.logLines().empty() ? "" : r.logLines().back());
    std::string v;
    bool found = false;
    // Reads the value back, so a write that was reported as good but not carried out after the
    // renewed login would be noticed.
    ASSERT_TRUE(r.store->get(etcd_test::bytes("t"), etcd_test::bytes("k"), v, found));
    EXPECT_EQ(v, "2");
}

// The PEM files are read once, with the settings: a file replaced afterwards
// (another CA's certificate in the CA's place) or a FIFO put there is never
// opened; the transport uses the bytes read. A helper opens each FIFO for
// writing after a while, so that a transport that did open one fails instead
// of waiting forever.
TEST_F(EtcdTlsTest, ThePemFilesReadWithTheSettingsAreTheOnesUsed) {
    struct Case {
        const char* name;
        bool fifos;  // FIFOs in the three files' places, else another CA's certificate as the CA
    } cases[] = {{"another CA's certificate in the CA's place", false}, {"FIFOs in their places", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_dir.file("pem" + std::to_string(n++));
        std::string out;
        ASSERT_EQ(
            etcd_test::runShell("mkdir -p " + folder + " && cp " + s_certs->ca + " " + folder +
                                    "/ca.crt && cp " + s_certs->clientCert + " " + folder +
                                    "/client.crt && cp " + s_certs->clientKey + " " + folder + "/client.key",
                                out),
            0)
            << out;
        Env env = settings();
        env["VCCSDK_ETCD_CACERT"] = folder + "/ca.crt";
        env["VCCSDK_ETCD_CERT"] = folder + "/client.crt";
        env["VCCSDK_ETCD_KEY"] = folder + "/client.key";
        vccsdk::SettingsSources sources;
        // The lambda holds env by reference, and env lives to the end of the loop pass. A name
        // that is not set is answered with an empty string.
        sources.environment = [&env](const std::string& name) {
            auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
        };
        vccsdk::EtcdSettings s;
        std::string error;
        ASSERT_EQ(vccsdk::resolveEtcdSettings(sources, s, error), vccsdk::SettingsOutcome::kEtcd) << error;
        // These are the paths in the test's own folder, so replacing them leaves the suite's
        // certificates untouched for the other tests.
        const std::string files[] = {s.caCert, s.cert, s.key};
        if (c.fifos) {
            for (const std::string& f : files)
                ASSERT_TRUE(::unlink(f.c_str()) == 0 && ::mkfifo(f.c_str(), 0600) == 0);
        } else {
            ASSERT_EQ(etcd_test::runShell("cp " + s_certs->otherCa + " " + s.caCert, out), 0) << out;
        }
        std::atomic<bool> done{false};
        // Between the start of this thread and its join there must be no early return, as an
        // ASSERT would cause: destroying a thread that is still joinable ends the whole program.
        // The checks on the result therefore come after the join.
        std::thread unblock([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!done && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (!done && c.fifos) {
                for (const std::string& f : files) {
                    // Opening a FIFO for writing without blocking fails while no reader has it
                    // open, so this succeeds only if something is reading the file. Closing at
                    // once gives that reader an empty file.
                    const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) ::close(fd);  // a reader waits: it reads the end at once
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // Built after the files were replaced, and given both their paths and the contents read
        // earlier, so using the paths would now give a different result. It is declared before the
        // client that uses it and so is destroyed after it.
        vccsdk::CurlTransport transport(
            vccsdk::TransportOptions{1000, s.caCert, s.cert, s.key, s.caCertPem, s.certPem, s.keyPem});
        vccsdk::EtcdClient client(vccsdk::EtcdClient::Options{s.endpoints, s.user, s.password, 5000, 1000},
                                  transport);
        const auto started = std::chrono::steady_clock::now();
        // etcd's JSON interface carries keys in base64. The key lies within alice's prefix, and a
        // range request for a key that does not exist still succeeds, so no other test has to run
        // first.
        const vccsdk::EtcdClient::Result r =
            client.call("/v3/kv/range", {{"key", vccsdk::base64Encode(s.prefix + "t/k")}});
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
        // Has to be set before the join: with FIFOs the helper's second loop ends on this flag
        // alone.
        done = true;
        unblock.join();
        // This catches the replaced CA: a transport that read the file again would not accept the
        // members' certificates, which another CA signed.
        EXPECT_EQ(r.status, vccsdk::EtcdClient::Status::kOk) << r.error;
        // The limit matches the helper's wait of 3 s before it touches the FIFOs: a transport
        // stuck opening one could not have finished sooner.
        EXPECT_LT(tookMs, 3000) << "a PEM file was opened again";
    }
}

}  // namespace
