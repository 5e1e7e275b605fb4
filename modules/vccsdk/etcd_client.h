// Calls of etcd's v3 JSON gateway (POST /v3/...; keys and values in Base64),
// with fail-over between the endpoints and the user's authentication token.
//
// One call tries the endpoints in turn, starting with the one that answered
// last, and moves on from an endpoint that cannot be reached or that answers
// that it is not (or has no) leader, until one answers or the deadline of the
// call has passed. With a user, the client authenticates first; a token that the
// cluster refuses (it expired, or the member restarted) is renewed once and the
// call retried. Neither the password nor the token ever appears in an error text.
#ifndef VCCSDK_ETCD_CLIENT_H
#define VCCSDK_ETCD_CLIENT_H

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_transport.h"

namespace vccsdk {

std::string base64Encode(const std::string& bytes);
// False on text that is not Base64.
bool base64Decode(const std::string& text, std::string& bytes);

class EtcdClient {
public:
    struct Options {
        std::vector<std::string> endpoints;  // "http(s)://host:port"
        std::string user, password;
        long deadlineMs = 5000;
    };
    enum class Status {
        kOk,           // body holds the answer
        kUnreachable,  // no endpoint answered within the deadline
        kRefused,      // TLS or authentication failed: the settings are wrong
        kFailed,       // the cluster answered with an error (error says which)
    };
    struct Result {
        Status status = Status::kUnreachable;
        std::string error;
        nlohmann::json body;
    };

    EtcdClient(Options options, HttpTransport& transport);

    // POSTs request to path ("/v3/kv/range" ...). Thread-safe.
    Result call(const std::string& path, const nlohmann::json& request);

private:
    Result exchange(const std::string& path, const std::string& body, const std::string& token,
                    long long deadlineMs);
    Result authenticate(long long deadlineMs);
    std::string currentToken();

    Options m_options;
    HttpTransport& m_transport;
    std::mutex m_mutex;
    std::size_t m_preferred = 0;  // guarded by m_mutex
    std::string m_token;          // guarded by m_mutex
};

}  // namespace vccsdk

#endif  // VCCSDK_ETCD_CLIENT_H
