// The client's choice of member for each attempt, with a transport that answers
// from a script per endpoint: which answers move it on, when it pauses, when it
// gives up, what it calls refused, and the line for a skipped member.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "etcd_client.h"

namespace {

using vccsdk::EtcdClient;
using vccsdk::HttpAnswer;
using Clock = std::chrono::steady_clock;

// What one endpoint does on every attempt.
enum class Behaviour { kServe, kRefuseConnection, kHang, kNoLeader, kBadCertificate, kDenied };

// Answers from the behaviour map without opening a connection or waiting, so even a hang returns
// at once with timedOut set. It records each attempt in asked and timeouts at the same index; the
// tests read both afterwards to learn which member was tried, in what order and with what bound.
class ScriptedTransport : public vccsdk::HttpTransport {
public:
    std::map<std::string, Behaviour> behaviour;  // by endpoint
    std::vector<std::string> asked;              // endpoint of each attempt
    std::vector<long> timeouts;                  // the bound given to each attempt

    HttpAnswer post(const std::string& url, const std::string&, const std::string&, long timeoutMs) override {
        const std::string endpoint = url.substr(0, url.find("/v3/"));
        asked.push_back(endpoint);
        timeouts.push_back(timeoutMs);
        HttpAnswer a;
        // An endpoint without an entry is inserted with the enum's zero value, kServe, so a test
        // scripts only the members that misbehave.
        switch (behaviour[endpoint]) {
            case Behaviour::kServe:
                a.kind = HttpAnswer::kAnswered;
                a.status = 200;
                a.body = R"({"header":{"cluster_id":"42","revision":"7"}})";
                break;
            case Behaviour::kRefuseConnection:
                // Only the error text is set; kind stays at HttpAnswer's default, as it does for a
                // hang, which differs by its timedOut flag.
                a.error = "connection refused";
                break;
            case Behaviour::kHang:
                a.error = "timed out";
                a.timedOut = true;
                break;
            case Behaviour::kNoLeader:
                a.kind = HttpAnswer::kAnswered;
                a.status = 503;
                a.body = R"({"error":"etcdserver: no leader","code":14})";
                break;
            case Behaviour::kBadCertificate:
                a.kind = HttpAnswer::kRefused;
                a.error = "SSL certificate problem: unable to get local issuer certificate";
                break;
            case Behaviour::kDenied:
                a.kind = HttpAnswer::kAnswered;
                a.status = 403;
                a.body = R"({"error":"etcdserver: permission denied","code":7})";
                break;
        }
        return a;
    }
};

// A client wired to a scripted transport and to a logger that collects its lines. The order of the
// fields matters: client comes last, so the transport, mutex and lines it works with are built
// before it and destroyed after it.
struct Rig {
    explicit Rig(std::vector<std::string> endpoints, long deadlineMs = 3000, long requestTimeoutMs = 1000)
        : client(EtcdClient::Options{endpoints, "", "", deadlineMs, requestTimeoutMs}, transport,
                 [this](const std::string& line) {
                     std::lock_guard<std::mutex> lock(mutex);
                     lines.push_back(line);
                 }) {
        // A new client may start at any member, so the first endpoint is made the preferred one;
        // the expected orders of attempts in the tests depend on it.
        client.preferEndpoint(endpoints.front());
    }
    EtcdClient::Result call() { return client.call("/v3/kv/range", nlohmann::json{{"key", "YQ=="}}); }

    ScriptedTransport transport;
    std::mutex mutex;
    std::vector<std::string> lines;
    EtcdClient client;
};

const std::string kA = "http://a:1", kB = "http://b:2", kC = "http://c:3";

TEST(EtcdClient, EachAttemptHasItsOwnBoundAndAHungMemberIsPassedBy) {
    Rig r({kA, kB, kC}, 5000, 1000);
    r.transport.behaviour[kA] = Behaviour::kHang;
    const EtcdClient::Result result = r.call();
    ASSERT_EQ(result.status, EtcdClient::Status::kOk) << result.error;
    EXPECT_EQ(r.transport.asked, (std::vector<std::string>{kA, kB}));
    EXPECT_EQ(r.transport.timeouts.front(), 1000);  // not the whole deadline
    EXPECT_EQ(result.endpoint, kB);
    // The next call starts with the member that answered.
    EXPECT_EQ(r.client.preferredEndpoint(), kB);
    // Forgets the two attempts of the first call, so the list shows the second call alone: kB and
    // no new try of kA.
    r.transport.asked.clear();
    ASSERT_EQ(r.call().status, EtcdClient::Status::kOk);
    EXPECT_EQ(r.transport.asked, (std::vector<std::string>{kB}));
}

TEST(EtcdClient, MovesOnFromEachKindOfTroubleToAMemberThatServes) {
    const struct {
        const char* name;
        Behaviour first;
        bool lineExpected;  // a skipped member the log names
    } cases[] = {
        {"connection refused", Behaviour::kRefuseConnection, true},
        {"timed out", Behaviour::kHang, false},
        {"no leader", Behaviour::kNoLeader, false},
        {"certificate of another CA", Behaviour::kBadCertificate, true},
    };
    // Each case gets a fresh Rig, so neither the preferred member nor the collected lines carry
    // over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r({kA, kB});
        r.transport.behaviour[kA] = c.first;
        const EtcdClient::Result result = r.call();
        EXPECT_EQ(result.status, EtcdClient::Status::kOk) << result.error;
        EXPECT_EQ(r.transport.asked, (std::vector<std::string>{kA, kB}));
        // An ASSERT, because the check below reads lines[0] and needs it to exist.
        ASSERT_EQ(r.lines.size(), c.lineExpected ? 1u : 0u);
        if (c.lineExpected) {
            EXPECT_NE(r.lines[0].find(kA + " skipped"), std::string::npos) << r.lines[0];
        }
        // Once per member and process.
        r.client.preferEndpoint(kA);
        // kB answered the first call and would be asked first now; with kA preferred again the
        // client meets the same trouble a second time, and the number of lines must stay as it
        // was.
        EXPECT_EQ(r.call().status, EtcdClient::Status::kOk);
        EXPECT_EQ(r.lines.size(), c.lineExpected ? 1u : 0u);
    }
}

TEST(EtcdClient, HowACallEndsWhenNoMemberServes) {
    // members[i] is the behaviour of the i-th endpoint, so the length of the list is also the size
    // of the cluster. A nonzero maxAttempts is compared for equality: the case must make exactly
    // that many attempts, no fewer.
    const struct {
        const char* name;
        std::vector<Behaviour> members;
        EtcdClient::Status status;
        bool answered;
        std::size_t maxAttempts;  // 0: until the deadline (more than one round)
    } cases[] = {
        // Every member refuses at once: one round, not the whole deadline.
        {"all refuse the connection",
         {Behaviour::kRefuseConnection, Behaviour::kRefuseConnection, Behaviour::kRefuseConnection},
         EtcdClient::Status::kUnreachable,
         false,
         3},
        // An election: the members answer, the call keeps trying; no outage.
        {"no leader anywhere",
         {Behaviour::kNoLeader, Behaviour::kRefuseConnection, Behaviour::kNoLeader},
         EtcdClient::Status::kUnreachable,
         true,
         0},
        {"all hang", {Behaviour::kHang, Behaviour::kHang}, EtcdClient::Status::kUnreachable, false, 0},
        // The settings are refused only when every member that answers refuses them.
        {"every member fails TLS",
         {Behaviour::kBadCertificate, Behaviour::kBadCertificate},
         EtcdClient::Status::kRefused,
         true,
         2},
        {"TLS fails at one, the others are down",
         {Behaviour::kBadCertificate, Behaviour::kRefuseConnection},
         EtcdClient::Status::kRefused,
         true,
         2},
        {"TLS fails at one, another hangs",
         {Behaviour::kBadCertificate, Behaviour::kHang},
         EtcdClient::Status::kUnreachable,
         false,
         0},
        {"the cluster's own refusal",
         {Behaviour::kDenied, Behaviour::kServe},
         EtcdClient::Status::kFailed,
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string all[] = {kA, kB, kC};
        // Takes as many of the three endpoints as the case has members: two behaviours give kA and
        // kB.
        const std::vector<std::string> endpoints(all, all + c.members.size());
        // A short deadline keeps the cases that retry until it runs out to about 600 ms each. The
        // scripted answers take no time themselves, so the 150 ms bound is never waited for.
        Rig r(endpoints, 600, 150);
        for (std::size_t i = 0; i < c.members.size(); ++i) r.transport.behaviour[endpoints[i]] = c.members[i];
        const EtcdClient::Result result = r.call();
        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_EQ(result.answered, c.answered);
        if (c.maxAttempts) {
            EXPECT_EQ(r.transport.asked.size(), c.maxAttempts);
        } else {
            // More attempts than members proves a second round: with two members at least three
            // attempts, with three at least four.
            EXPECT_GT(r.transport.asked.size(), c.members.size());
        }
        EXPECT_FALSE(result.error.empty());
    }
}

// Builds its clients without Rig, which would fix the first member through preferEndpoint. Each
// client has its own transport, so asked.front() is that client's own first choice.
TEST(EtcdClient, ANewClientStartsAtAnyMember) {
    // Nothing known: over many clients every member is the first asked at least once.
    std::map<std::string, int> first;
    // Stops as soon as all three members have been seen first. If the choice is even, one given
    // member is missed by all 300 clients with a chance of (2/3)^300, so the test does not fail by
    // bad luck in practice.
    for (int i = 0; i < 300 && first.size() < 3; ++i) {
        ScriptedTransport t;
        EtcdClient c(EtcdClient::Options{{kA, kB, kC}, "", "", 1000, 1000}, t);
        c.call("/v3/kv/range", nlohmann::json::object());
        ++first[t.asked.front()];
    }
    EXPECT_EQ(first.size(), 3u);
}

}  // namespace
