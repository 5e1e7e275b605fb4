/*
 * Runs a throwaway etcd cluster for tests as child processes of the test. The constructor makes a
 * temporary folder and fixes each member's address and ports; start then spawns the members and
 * polls until a health check passes. Single members can be killed, paused, resumed, stopped and
 * restarted on the same ports and data, since the port holds and the folder last until the
 * destructor. Questions to the cluster go through the etcdctl program, run by a shell helper with
 * a time limit, which also drives openssl to make the test certificates.
 */
#include "etcd_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace etcd_test {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel's range of ephemeral ports (the local ports of outgoing
// connections and of binds to port 0): [low, high].
void ephemeralRange(int& low, int& high) {
    // These values stand when the file cannot be read or holds no sensible pair, so the caller has
    // a usable range in any case.
    low = 32768;
    high = 60999;
    FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (!f) return;
    int l = 0, h = 0;
    if (std::fscanf(f, "%d %d", &l, &h) == 2 && l > 0 && h >= l && h <= 65535) {
        low = l;
        high = h;
    }
    std::fclose(f);
}

}  // namespace

// Returns a loopback port and, in holdFd, the socket that keeps it reserved; the caller owns that
// socket and closes it when the port is no longer needed. On failure the result is 0 and holdFd is
// -1. Ephemeral ports are left out because the kernel could hand one to an outgoing connection
// while a member is down.
int holdFreePort(int& holdFd) {
    holdFd = -1;
    int low = 0, high = 0;
    ephemeralRange(low, high);
    // The ports outside the ephemeral range, above the privileged ones.
    std::vector<std::pair<int, int>> ranges;
    // With the default range 32768 to 60999 this gives 1024 to 32767 (31744 ports) and 61000 to
    // 65535 (4536 ports), a count of 36280.
    if (low > 1024) ranges.emplace_back(1024, low - 1);
    if (high < 65535) ranges.emplace_back(high + 1, 65535);
    int count = 0;
    for (const auto& r : ranges) count += r.second - r.first + 1;
    // An ephemeral range that covers everything from 1024 up leaves nothing to choose from, and
    // the modulo below would divide by zero.
    if (count == 0) return 0;
    // A start of its own per process and call, so that test processes started
    // together do not all try the same ports first.
    static unsigned calls = 0;
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^
                    static_cast<unsigned>(Clock::now().time_since_epoch().count()) ^ (++calls * 40503u);
    for (int attempt = 0; attempt < 500; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the modulo.
        int index = static_cast<int>((seed >> 8) % static_cast<unsigned>(count));
        int port = 0;
        // Maps the index onto the ranges as if they were joined. With the default ranges, index
        // 32000 lies past the 31744 ports of the first; 256 remain, which gives port 61256 in the
        // second.
        for (const auto& r : ranges) {
            if (index <= r.second - r.first) {
                port = r.first + index;
                break;
            }
            index -= r.second - r.first + 1;
        }
        // etcd's defaults (a member of the system's own may run there) and the
        // partition test's fixed ports.
        if (port == 2379 || port == 2380 || port == 12379 || port == 12380) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // Bound without SO_REUSEADDR: fails while any socket holds the port (a
        // server, a connection in TIME_WAIT, another test's hold). Then marked
        // SO_REUSEADDR and kept, never listening: a server that binds with
        // SO_REUSEADDR (etcd, openssl s_server) may bind it, a later probe of
        // this kind may not.
        const int on = 1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
            // The socket stays open on success; on any other path it is closed before the next
            // attempt.
            holdFd = fd;
            return port;
        }
        ::close(fd);
    }
    return 0;
}

namespace {

// Prefers a folder in memory, which spares the members' frequent syncs a real disk; otherwise
// TMPDIR if set and not empty, then /tmp.
std::string tmpfsRoot() {
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// Polls until the child has ended and reaps it, so no zombie is left. False means it was still
// running at the time limit.
bool waitExit(pid_t pid, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int i = 0; i < 100000 && Clock::now() < end; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A negative result, such as for a child already reaped, also counts as ended: there is
        // nothing left to wait for.
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// Returns the command's exit code, or -1 if the shell could not be started or did not exit
// normally; output receives stdout and stderr together. The command is placed between single
// quotes, so it must not contain one itself. On expiry, timeout sends SIGTERM, then SIGKILL 5
// seconds later, and reports 124 for a command that ended on the first.
int runShell(const std::string& command, std::string& output, int timeoutSeconds) {
    output.clear();
    const std::string full =
        "timeout -k 5 " + std::to_string(timeoutSeconds) + " sh -c '" + command + "' 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a CA, a server and a client certificate signed by it, and a second CA that signs neither.
// The folder must exist, and its path goes unquoted into the script. The paths in out are filled
// in even when openssl fails, so only the result tells whether the files are there.
bool makeCertificates(const std::string& folder, TestCertificates& out, std::string& error) {
    out.folder = folder;
    out.ca = folder + "/ca.crt";
    out.serverCert = folder + "/server.crt";
    out.serverKey = folder + "/server.key";
    out.clientCert = folder + "/client.crt";
    out.clientKey = folder + "/client.key";
    out.otherCa = folder + "/other-ca.crt";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string d = folder;
    const std::string script =
        "set -e; cd " + d + "; " + "openssl req -x509 " + ec +
        " -keyout ca.key -out ca.crt -subj /CN=vccbs-test-ca -days 2; " + "openssl req -x509 " + ec +
        " -keyout other-ca.key -out other-ca.crt -subj /CN=vccbs-other-ca -days 2; " +
        "printf \"subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth,clientAuth\\n\" > server.ext; " +
        "printf \"extendedKeyUsage=clientAuth\\n\" > client.ext; " + "openssl req " + ec +
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1; " +
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile server.ext; " +
        // No CommonName: etcd refuses gateway requests whose client certificate has one.
        "openssl req " + ec + " -keyout client.key -out client.csr -subj /O=vccbs-test-client; " +
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 "
        "-extfile client.ext; chmod 600 *.key";
    std::string output;
    if (runShell(script, output, 60) != 0) {
        error = "openssl failed: " + output;
        return false;
    }
    return true;
}

EtcdCluster::EtcdCluster(Options options) : m_options(options) {
    // The fallback when no folder can be made under tmpfsRoot. If this fails too, m_root stays
    // empty and launch refuses to start anything.
    char pattern[] = "/tmp/vccbs-etcd-XXXXXX";
    std::string base = tmpfsRoot() + "/vccbs-etcd-XXXXXX";
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    const char* made = ::mkdtemp(buffer.data());
    m_root = made ? made : (::mkdtemp(pattern) ? pattern : "");
    // All names and ports are settled here, before any launch, because each member's command line
    // lists the peer URLs of the whole cluster.
    for (int i = 0; i < options.members; ++i) {
        Member m;
        m.name = "m" + std::to_string(i);
        m.dataDir = m_root + "/" + m.name;
        const bool own = static_cast<std::size_t>(i) < options.addresses.size();
        m.host = own ? options.addresses[i] : "127.0.0.1";
        m.clientPort = own ? 12379 : holdPort();
        m.peerPort = own ? 12380 : holdPort();
        m_members.push_back(m);
    }
}

int EtcdCluster::holdPort() {
    int fd = -1;
    const int port = holdFreePort(fd);
    // Kept until the destructor, so that a killed member finds its port still reserved when it
    // restarts.
    if (fd >= 0) m_portHolds.push_back(fd);
    return port;
}

// Members go first, since they use both the ports and the folder.
EtcdCluster::~EtcdCluster() {
    stopAll();
    for (int fd : m_portHolds) ::close(fd);
    std::string ignored;
    // The name check keeps the recursive removal to folders made from this class's own pattern.
    if (!m_root.empty() && m_root.find("vccbs-etcd-") != std::string::npos)
        runShell("rm -rf " + m_root, ignored);
}

std::string EtcdCluster::clientUrl(int member) const {
    return std::string(m_options.tls ? "https" : "http") + "://" + m_members[member].host + ":" +
           std::to_string(m_members[member].clientPort);
}

// Keeps empty parts: "a,b" gives two entries, "a," gives "a" and an empty one, and an empty list
// gives one empty entry.
std::vector<std::string> splitEndpoints(const std::string& list) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos <= list.size();) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        out.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

std::string EtcdCluster::endpoints() const {
    std::string out;
    for (int i = 0; i < size(); ++i) out += (i ? "," : "") + clientUrl(i);
    return out;
}

std::string EtcdCluster::initialCluster() const {
    std::string out;
    for (const Member& m : m_members)
        out += (out.empty() ? "" : ",") + m.name + "=http://" + m.host + ":" + std::to_string(m.peerPort);
    return out;
}

// Spawns one member and records its pid. True means only that the process was started; waitReady
// tells whether it serves.
bool EtcdCluster::launch(int i, bool fresh, std::string& error) {
    Member& m = m_members[i];
    // A port of 0 is what holdPort returns when it found none.
    if (m.clientPort == 0 || m.peerPort == 0 || m_root.empty()) {
        error = "no free port or temporary folder";
        return false;
    }
    std::vector<std::string> args = {
        "etcd",
        "--name=" + m.name,
        "--data-dir=" + m.dataDir,
        "--listen-client-urls=" + clientUrl(i),
        "--advertise-client-urls=" + clientUrl(i),
        "--listen-peer-urls=http://" + m.host + ":" + std::to_string(m.peerPort),
        "--initial-advertise-peer-urls=http://" + m.host + ":" + std::to_string(m.peerPort),
        "--initial-cluster=" + initialCluster(),
        "--initial-cluster-token=vccbs-test",
        std::string("--initial-cluster-state=") + (fresh ? "new" : "existing"),
        "--logger=zap",
        "--log-level=warn",
        "--log-outputs=" + m_root + "/" + m.name + ".log"};
    if (m_options.tls) {
        args.push_back("--cert-file=" + m_options.tls->serverCert);
        args.push_back("--key-file=" + m_options.tls->serverKey);
        args.push_back("--trusted-ca-file=" + m_options.tls->ca);
        args.push_back("--client-cert-auth");
    }
    // Members beyond the end of the netns list run in the test's own namespace.
    if (static_cast<std::size_t>(i) < m_options.netns.size())
        args.insert(args.begin(), {"ip", "netns", "exec", m_options.netns[i]});  // ip execs etcd: same pid
    // argv points into the strings of args, so args must be complete by now and stay unchanged
    // until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = m_root + "/" + m.name + ".out";
    // Opened for appending, so output from before a restart is kept; the dup2 that follows sends
    // stderr to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot start etcd (is the etcd-server package installed?)";
        return false;
    }
    m.pid = pid;
    return true;
}

// Launches every member before waiting, because a member alone in a larger cluster has no quorum
// and would not become healthy. If one launch fails, those already started run on until they are
// stopped, at the latest by the destructor.
bool EtcdCluster::start(std::string& error) {
    for (int i = 0; i < size(); ++i)
        if (!launch(i, true, error)) return false;
    return waitReady(error);
}

// Does nothing for a member that runs, and does not wait for one it starts; call waitReady for
// that.
bool EtcdCluster::restart(int member, std::string& error) {
    if (running(member)) return true;
    return launch(member, false, error);
}

// Ends the member as a crash would, with no chance to shut down; its data folder stays for a
// restart.
void EtcdCluster::kill(int member) {
    Member& m = m_members[member];
    if (m.pid <= 0) return;
    ::kill(m.pid, SIGKILL);
    // Reaps the process before the pid is forgotten, so that the member is gone when the call
    // returns.
    waitExit(m.pid, 10000);
    m.pid = -1;
}

// The process keeps its pid and its sockets while stopped, so to clients it looks hung rather than
// down.
void EtcdCluster::pause(int member) {
    if (m_members[member].pid > 0) ::kill(m_members[member].pid, SIGSTOP);
}

void EtcdCluster::resume(int member) {
    if (m_members[member].pid > 0) ::kill(m_members[member].pid, SIGCONT);
}

void EtcdCluster::stop(int member) {
    Member& m = m_members[member];
    if (m.pid <= 0) return;
    ::kill(m.pid, SIGTERM);
    ::kill(m.pid, SIGCONT);  // a paused member takes the signal only once it runs
    // A member without a quorum may linger in its shutdown: a crash then.
    if (!waitExit(m.pid, 2000)) {
        ::kill(m.pid, SIGKILL);
        waitExit(m.pid, 10000);
    }
    m.pid = -1;
}

// Signals all members before waiting for the first, so that their shutdowns run side by side
// instead of one after another.
void EtcdCluster::stopAll() {
    for (int i = 0; i < size(); ++i)
        if (m_members[i].pid > 0) {
            ::kill(m_members[i].pid, SIGTERM);
            ::kill(m_members[i].pid, SIGCONT);
        }
    for (int i = 0; i < size(); ++i) stop(i);
}

// Runs etcdctl against the given endpoints, or all members if none are given, and returns what
// runShell returns. args goes to the shell as it is, so spaces split it and it must hold no single
// quote. The 30 second limit lies above etcdctl's own 10, so normally etcdctl reports the timeout
// itself.
int EtcdCluster::etcdctl(const std::string& args, std::string& output, const std::string& user,
                         const std::string& endpoints) {
    const std::string in =
        m_options.ctlNetns.empty() ? std::string() : "ip netns exec " + m_options.ctlNetns + " ";
    std::string command = "ETCDCTL_API=3 " + in +
                          "etcdctl --dial-timeout=2s --command-timeout=10s --endpoints=" +
                          (endpoints.empty() ? this->endpoints() : endpoints);
    if (m_options.tls)
        command += " --cacert=" + m_options.tls->ca + " --cert=" + m_options.tls->clientCert +
                   " --key=" + m_options.tls->clientKey;
    if (!user.empty()) command += " --user=" + user;
    return runShell(command + " " + args, output, 30);
}

// Asks each running member about itself alone, so one that does not answer costs only its own
// turn. Returns the index of the first that calls itself leader, or -1 if none does.
int EtcdCluster::leader() {
    for (int i = 0; i < size(); ++i) {
        if (!running(i)) continue;
        std::string out;
        // "url, id, version, db size, is leader, ..." per endpoint.
        if (etcdctl("endpoint status", out, std::string(), clientUrl(i)) != 0) continue;
        std::istringstream fields(out);
        std::string field;
        int column = 0;
        while (std::getline(fields, field, ',')) {
            // Counted from 0, column 4 is the fifth field, "is leader"; nothing after it matters,
            // hence the break.
            if (column == 4) {
                if (field.find("true") != std::string::npos) return i;
                break;
            }
            ++column;
        }
    }
    return -1;
}

// Only running members are asked, so a cluster with some members killed can still become ready if
// the rest have a quorum.
bool EtcdCluster::waitReady(std::string& error, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    for (int attempt = 0; attempt < 300 && Clock::now() < end; ++attempt) {
        std::string running;
        for (int i = 0; i < size(); ++i)
            if (this->running(i)) running += (running.empty() ? "" : ",") + clientUrl(i);
        // With no process left, further polling cannot succeed.
        if (running.empty()) break;
        // A health check is a quorum read through raft: it passes once there is a leader.
        if (etcdctl("endpoint health", out, std::string(), running) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Carries the output of the last health check, which is empty if no member was running from
    // the start.
    error = "the cluster did not become ready: " + out;
    return false;
}

}  // namespace etcd_test
