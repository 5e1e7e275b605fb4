// Calls of etcd's v3 JSON gateway (POST /v3/...; keys and values in Base64),
// with fail-over between the endpoints and the user's authentication token.
//
// One call tries the endpoints in rounds, starting with the one that answered
// last (a process that knows none starts at one picked at random, so that a
// fleet's new processes do not all start at the first). Each attempt has its
// own bound (requestTimeoutMs) inside the call's deadline. The call moves on
// from an endpoint that does not answer in time, refuses the connection, fails
// TLS, or answers that it is not (or has no) leader. After a round in which a
// member answered that way or ran out of time, it pauses a moment (an election
// may be under way) and tries again, until the deadline; after a round in which
// every member refused the connection at once, it stops. The answer says whether
// any member answered at all: only a call that no member answered is an outage.
// TLS failures count as refused settings only when every member that answered
// failed TLS; a member that fails TLS or refuses the connection while another
// answers is skipped, with one line on the log per member and process.
//
// With a user, the client authenticates first; a token that the cluster refuses
// (it expired, or the member restarted) is renewed once and the call retried.
// Neither the password nor the token ever appears in an error text.
#ifndef VCCSDK_ETCD_CLIENT_H
#define VCCSDK_ETCD_CLIENT_H

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/mutex.h"
#include "http_transport.h"

namespace vccsdk {

std::string base64Encode(const std::string& bytes);
// False on text that is not Base64.
bool base64Decode(const std::string& text, std::string& bytes);
// The first key after every key that starts with prefix: the end of the
// prefix's range (a prefix that ends in "/" never carries).
std::string prefixEnd(std::string prefix);
// A Base64 field of one key-value of an answer; an absent field is empty (the
// gateway leaves out empty values; so is any field of what is no object). False
// when it is not Base64 text.
bool base64Field(const nlohmann::json& kv, const char* name, std::string& out);
// The cluster's ID in an answer's header (a decimal text), "" when absent or
// not decimal.
std::string clusterOf(const nlohmann::json& body);

class EtcdClient {
public:
    struct Options {
        std::vector<std::string> endpoints;  // "http(s)://host:port"
        std::string user, password;
        long deadlineMs = 5000;
        long requestTimeoutMs = 1000;  // one attempt at one endpoint
    };
    enum class Status {
        kOk,           // body holds the answer
        kUnreachable,  // no endpoint served the call within the deadline
        kRefused,      // TLS (at every member that answered) or authentication failed
        kFailed,       // the cluster answered with an error (error says which)
    };
    struct Result {
        Status status = Status::kUnreachable;
        std::string error;
        nlohmann::json body;
        // kUnreachable: some member answered (that it has no leader, say), so the
        // cluster is there but could not serve the call in time.
        bool answered = false;
        std::string endpoint;  // kOk: the endpoint that served the call
    };
    using Log = std::function<void(const std::string& line)>;

    EtcdClient(Options options, HttpTransport& transport, Log log = Log());

    // POSTs request to path ("/v3/kv/range" ...). Thread-safe.
    Result call(const std::string& path, const nlohmann::json& request);
    // The same with the request's JSON text made by the caller.
    Result callText(const std::string& path, const std::string& body);

    // The endpoint the next call starts with: the one that answered last. Set it
    // before the first call to one a former process found (an endpoint that is not
    // among the options is ignored).
    void preferEndpoint(const std::string& url);
    std::string preferredEndpoint();
    // The endpoint that served the last call; "" before any call was served.
    std::string answeredEndpoint();
    const std::vector<std::string>& endpoints() const { return m_options.endpoints; }
    // Called, outside the client's lock, on the first answer of the client and
    // whenever another endpoint than before has answered. Set before the first call.
    void onPreferredChange(std::function<void(const std::string& url)> f) { m_onPreferred = std::move(f); }

    // For a stream that the caller sends itself (the mirror's watch): the
    // transport, and the Authorization to send ("" without a user),
    // authenticating first when there is no token yet. renew: the one given
    // before was refused. Not kOk when authentication failed.
    HttpTransport& transport() { return m_transport; }
    long requestTimeoutMs() const { return m_options.requestTimeoutMs; }
    Result streamAuthorization(std::string& token, bool renew);

private:
    Result exchange(const std::string& path, const std::string& body, const std::string& token,
                    long long deadlineMs);
    Result authenticate(long long deadlineMs);
    std::string currentToken();

    // Writes the line about a skipped member once per member and process.
    void reportSkipped(std::size_t index, const std::string& why);

    Options m_options;
    HttpTransport& m_transport;
    Log m_log;
    std::function<void(const std::string&)> m_onPreferred;
    vccbs::KMutex m_mutex;
    std::size_t m_preferred VCCBS_GUARDED_BY(m_mutex) = 0;
    bool m_answered VCCBS_GUARDED_BY(m_mutex) = false;  // some call succeeded
    std::string m_token VCCBS_GUARDED_BY(m_mutex);
    std::vector<bool> m_reported VCCBS_GUARDED_BY(m_mutex);  // a skipped member's line was written
};

}  // namespace vccsdk

#endif  // VCCSDK_ETCD_CLIENT_H
