// A local etcd cluster for tests: members of Debian's etcd on 127.0.0.1, on
// held free ports (holdFreePort; never etcd's default 2379 and 2380, where the
// package may run its own member), data folders in a tmpfs folder where there is one. The fixture stops
// every member it started, by process id, at the latest in its destructor.
// Every wait is bounded in time and count.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace etcd_test {

// Certificates made with openssl for a TLS cluster (all PEM files in folder).
struct TestCertificates {
    std::string folder;
    std::string ca, serverCert, serverKey, clientCert, clientKey;
    std::string otherCa;  // a CA that signed none of these
};
// Makes the certificates in folder; false with the tool's output in error.
bool makeCertificates(const std::string& folder, TestCertificates& out, std::string& error);

// A loopback port for a server of the test: outside the kernel's ephemeral
// range (no outgoing connection's local port can take it while the server is
// down or not yet up) and held by a socket bound to it (holdFd; close it when
// the server is gone) that servers binding with SO_REUSEADDR share, while
// another test process's call never hands it out. 0 when none was found.
int holdFreePort(int& holdFd);

// The URLs of a comma-separated endpoint list (EtcdCluster::endpoints()), in order.
std::vector<std::string> splitEndpoints(const std::string& list);

// Runs a shell command (the caller's own fixed text and temporary paths only),
// bounded by timeoutSeconds; answers its exit status and standard output.
int runShell(const std::string& command, std::string& output, int timeoutSeconds = 30);

class EtcdCluster {
public:
    struct Options {
        int members = 3;
        const TestCertificates* tls = nullptr;  // client URLs over https, client certificates required
        // Members on addresses of their own, each in a network namespace (ip netns),
        // on fixed ports; etcdctl then runs in ctlNetns. Empty: 127.0.0.1, free ports.
        std::vector<std::string> addresses, netns;
        std::string ctlNetns;
    };
    explicit EtcdCluster(Options options);
    ~EtcdCluster();
    EtcdCluster(const EtcdCluster&) = delete;
    EtcdCluster& operator=(const EtcdCluster&) = delete;

    // Starts every member and waits (at most 30 s) until a leader commits.
    bool start(std::string& error);

    int size() const { return static_cast<int>(m_members.size()); }
    std::string clientUrl(int member) const;
    std::string endpoints() const;  // comma-separated client URLs
    bool running(int member) const { return m_members[member].pid > 0; }

    void kill(int member);    // SIGKILL, reaped
    void pause(int member);   // SIGSTOP: the member hangs, its connections stay open
    void resume(int member);  // SIGCONT
    void stop(int member);    // SIGTERM, reaped (SIGKILL after 2 s)
    bool restart(int member, std::string& error);
    void stopAll();

    // The index of the member that is leader now, -1 when none answers so.
    int leader();
    // Waits (at most timeoutMs) until a running member reports a leader and a write commits.
    bool waitReady(std::string& error, int timeoutMs = 30000);

    // etcdctl (API 3) with the cluster's TLS and the given user ("root:pw"), against
    // the given endpoints (all when empty). Answers the exit status.
    int etcdctl(const std::string& args, std::string& output, const std::string& user = std::string(),
                const std::string& endpoints = std::string());

private:
    struct Member {
        std::string name, dataDir, host;
        int clientPort = 0, peerPort = 0;
        pid_t pid = -1;
    };
    bool launch(int member, bool fresh, std::string& error);
    int holdPort();  // holdFreePort, held until the cluster goes
    std::string initialCluster() const;

    Options m_options;
    std::string m_root;
    std::vector<Member> m_members;
    std::vector<int> m_portHolds;
};

}  // namespace etcd_test
