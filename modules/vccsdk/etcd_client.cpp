/*
 * Sends JSON requests to a list of etcd endpoints and turns the answers into one Result. callText
 * sets a single deadline, gets a token through authenticate when a user is configured, and hands
 * the request to exchange, which walks the members until one gives a final answer. The preferred
 * member, the token and the already reported members are shared between threads and guarded by
 * m_mutex, which is released before the transport or a callback runs. The free functions above the
 * class prepare and read etcd's JSON: base64 text, the end of a prefix range, the cluster id.
 */
#include "etcd_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vccsdk {
namespace {

using Clock = std::chrono::steady_clock;

// The position of a character is its six-bit value. base64Decode computes the same mapping by
// arithmetic, so the two must agree.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The error text of a gateway answer: {"error": ..., "code": n, "message": ...}.
std::string errorText(const nlohmann::json& body) {
    // Text that did not parse arrives as a discarded value, which is no object; the empty result
    // makes exchange fall back on the HTTP status.
    if (!body.is_object()) return std::string();
    for (const char* field : {"message", "error"}) {
        auto it = body.find(field);
        if (it != body.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    return std::string();
}

// At most 200 printable characters of an answer that is not etcd's JSON.
std::string shortText(const std::string& body) {
    std::string out;
    // Bytes from 0x80 up become spaces whether char is signed (negative, so below 0x20) or
    // unsigned (not below 0x7F).
    for (char c : body.substr(0, 200)) out += (c >= 0x20 && c < 0x7F) ? c : ' ';
    return out.empty() ? out : ": " + out;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Answers that another member may serve at once: an election is under way.
bool leaderTrouble(const std::string& e) {
    // Matched as case-sensitive parts of the message. A match makes exchange go on to the next
    // member instead of ending the call.
    return contains(e, "not leader") || contains(e, "no leader") || contains(e, "leader changed") ||
           contains(e, "request timed out") || contains(e, "not capable") || contains(e, "too many requests");
}

// callText answers these with a new token and one more attempt; other failures go back to its
// caller unchanged.
bool tokenRefused(const std::string& e) {
    return contains(e, "invalid auth token") || contains(e, "user name is empty") ||
           contains(e, "revision of auth store is old");
}

}  // namespace

std::string base64Encode(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left, padded to a group of four. "M" (0x4D) gives the six-bit values 19
    // and 16, so "TQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict about length, alphabet and padding; line breaks are refused too. Empty input is valid and
// gives empty output. After false, out may hold the bytes decoded so far.
bool base64Decode(const std::string& in, std::string& out) {
    out.clear();
    if (in.size() % 4 != 0) return false;
    unsigned v = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else if (c == '=' && i + 2 >= in.size()) {
            ++pad;
            continue;
        } else
            return false;
        // Nothing but padding may follow padding: "TQ=A" fails here.
        if (pad) return false;
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        // A byte is taken as soon as eight bits are there, so at most 12 bits of v matter and
        // older ones may shift out. "TQ==" brings 12 bits: eight make "M", the last four are
        // dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return true;
}

// The smallest key after all keys that start with p, for use as an exclusive range end: "ab" gives
// "ac", and "a" followed by 0xFF gives "b", since a 0xFF byte cannot be raised and is dropped.
std::string prefixEnd(std::string p) {
    while (!p.empty()) {
        unsigned char& last = reinterpret_cast<unsigned char&>(p.back());
        if (last < 0xFF) {
            ++last;
            return p;
        }
        p.pop_back();
    }
    // An empty or all-0xFF prefix has no upper bound; etcd reads a range end of one zero byte as
    // "to the last key". The length is given because a literal would end at the zero.
    return std::string(1, '\0');
}

// A missing field counts as an empty value, not an error, because the JSON gateway leaves out
// empty fields. False means the field is there but is not a base64 string.
bool base64Field(const nlohmann::json& kv, const char* name, std::string& out) {
    out.clear();
    if (!kv.is_object()) return true;
    auto it = kv.find(name);
    if (it == kv.end()) return true;
    return it->is_string() && base64Decode(it->get<std::string>(), out);
}

std::string clusterOf(const nlohmann::json& body) {
    auto h = body.find("header");
    if (h == body.end() || !h->is_object()) return std::string();
    auto c = h->find("cluster_id");
    if (c == h->end()) return std::string();
    // The gateway writes 64-bit integers as strings; a plain number is accepted as well. Anything
    // with a non-digit, such as a sign or a fraction, gives "".
    const std::string id = c->is_string() ? c->get<std::string>() : c->dump();
    for (char ch : id)
        if (ch < '0' || ch > '9') return std::string();
    return id;
}

EtcdClient::EtcdClient(Options options, HttpTransport& transport, Log log)
    : m_options(std::move(options)), m_transport(transport), m_log(std::move(log)) {
    m_reported.assign(m_options.endpoints.size(), false);
    if (!m_options.endpoints.empty()) {
        // Nothing known yet: a start that differs from process to process, so that
        // a member listed first that hangs does not hold up every new process.
        const auto t = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
        // The high bits are folded into the low ones because the remainder by a small count would
        // otherwise depend on few of them.
        std::uint64_t mix = t ^ (self << 17) ^ (self >> 7);
        mix ^= mix >> 33;
        mix *= 0xff51afd7ed558ccdULL;
        mix ^= mix >> 33;
        m_preferred = static_cast<std::size_t>(mix % m_options.endpoints.size());
    }
}

std::string EtcdClient::currentToken() {
    vccbs::KMutexLock lock(m_mutex);
    return m_token;
}

// An unknown url changes nothing. m_answered stays as it is, so answeredEndpoint does not name
// this member until one has really answered.
void EtcdClient::preferEndpoint(const std::string& url) {
    vccbs::KMutexLock lock(m_mutex);
    for (std::size_t i = 0; i < m_options.endpoints.size(); ++i)
        if (m_options.endpoints[i] == url) m_preferred = i;
}

std::string EtcdClient::preferredEndpoint() {
    vccbs::KMutexLock lock(m_mutex);
    return m_options.endpoints.empty() ? std::string() : m_options.endpoints[m_preferred];
}

std::string EtcdClient::answeredEndpoint() {
    vccbs::KMutexLock lock(m_mutex);
    return m_answered ? m_options.endpoints[m_preferred] : std::string();
}

void EtcdClient::reportSkipped(std::size_t index, const std::string& why) {
    {
        vccbs::KMutexLock lock(m_mutex);
        // Tested and set under one lock, so two threads cannot both report a member; the log runs
        // after the lock is released.
        if (m_reported[index]) return;
        m_reported[index] = true;
    }
    if (m_log) m_log("etcd member " + m_options.endpoints[index] + " skipped: " + why);
}

// Tries the members in rounds, from the preferred one, until one gives a final answer or the
// deadline (in steadyMs time) passes. An error that is not about an election is final too: another
// member would not be asked.
EtcdClient::Result EtcdClient::exchange(const std::string& path, const std::string& body,
                                        const std::string& token, long long deadline) {
    Result result;
    result.error = "no endpoint answered";
    const std::size_t n = m_options.endpoints.size();
    if (n == 0) return result;
    std::size_t start;
    {
        vccbs::KMutexLock lock(m_mutex);
        start = m_preferred;
    }
    // Members that failed TLS in this call are not asked again in it.
    std::vector<bool> tlsFailed(n, false);
    std::size_t tlsFailures = 0;
    std::string tlsError;
    // Members skipped before one answered, each with its reason.
    std::vector<std::pair<std::size_t, std::string>> skipped;
    bool everTimedOut = false;
    // Bounded by the deadline; the count is a second bound against a clock that stalls.
    for (int round = 0; round < 10000; ++round) {
        bool anyAnswer = false, anyTimeout = false;
        for (std::size_t i = 0; i < n; ++i) {
            // With three members and start 2 the order is 2, 0, 1. start is a copy, so a
            // preference changed by another thread cannot make a round miss a member.
            const std::size_t index = (start + i) % n;
            if (tlsFailed[index]) continue;
            const long long left = deadline - steadyMs();
            if (left <= 0) break;
            const std::string& endpoint = m_options.endpoints[index];
            // One request gets the smaller of the time left and the request timeout: with 300 ms
            // left and a timeout of 2000 ms it gets 300.
            const HttpAnswer a = m_transport.post(
                endpoint + path, body, token,
                static_cast<long>(std::min<long long>(left, std::max(1L, m_options.requestTimeoutMs))));
            if (a.kind == HttpAnswer::kRefused) {
                tlsFailed[index] = true;
                ++tlsFailures;
                tlsError = endpoint + ": " + a.error;
                skipped.emplace_back(index, "TLS failed: " + a.error);
                continue;
            }
            if (a.kind == HttpAnswer::kUnreachable) {
                result.error = endpoint + ": " + a.error;
                if (a.timedOut)
                    anyTimeout = everTimedOut = true;
                else
                    skipped.emplace_back(index, a.error);
                continue;
            }
            nlohmann::json parsed = nlohmann::json::parse(a.body, nullptr, false);
            const std::string e = errorText(parsed);
            // Status 200 alone is not success: the body must be a JSON object without an error
            // text.
            if (a.status == 200 && e.empty() && parsed.is_object()) {
                bool moved;
                {
                    vccbs::KMutexLock lock(m_mutex);
                    // The first answer counts as a move even from the member already preferred, so
                    // m_onPreferred hears of it.
                    moved = m_preferred != index || !m_answered;
                    m_preferred = index;
                    m_answered = true;
                }
                if (moved && m_onPreferred) m_onPreferred(endpoint);
                // Skipped members are logged only once another has answered; when the whole call
                // fails, the caller gets the reason in error. Repeats from several rounds are
                // dropped by reportSkipped.
                for (const auto& s : skipped) reportSkipped(s.first, s.second);
                result.status = Status::kOk;
                result.error.clear();
                result.answered = true;
                result.endpoint = endpoint;
                result.body = std::move(parsed);
                return result;
            }
            const std::string what =
                e.empty() ? "HTTP status " + std::to_string(a.status) + shortText(a.body) : e;
            result.answered = true;
            if (leaderTrouble(what) || a.status == 502 || a.status == 503) {
                anyAnswer = true;
                result.error = endpoint + ": " + what;
                continue;
            }
            result.status = Status::kFailed;
            result.error = what;
            return result;
        }
        if (tlsFailures == n) break;
        // Every member refused the connection at once (or failed TLS): nothing will
        // answer before the deadline either.
        if (!anyAnswer && !anyTimeout) break;
        const long long left = deadline - steadyMs();
        if (left <= 0) break;
        // Every member was tried: give an election a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(100, left)));
    }
    // With one member refusing TLS and two refusing connections the result is kRefused, as waiting
    // would not help. An election answer or a timeout from any member makes it kUnreachable
    // instead.
    if (tlsFailures > 0 && !result.answered && !everTimedOut) {
        // The members that answered at all refused the TLS settings alike (a
        // member that ran out of time may be one that would have taken them).
        result.status = Status::kRefused;
        result.error = tlsError;
        result.answered = true;
        return result;
    }
    result.status = Status::kUnreachable;
    return result;
}

EtcdClient::Result EtcdClient::authenticate(long long deadline) {
    // dump throws on text that is not valid UTF-8, so this holds for the user name and password
    // too.
    const nlohmann::json request = {{"name", m_options.user}, {"password", m_options.password}};
    Result r = exchange("/v3/auth/authenticate", request.dump(), std::string(), deadline);
    if (r.status == Status::kFailed) r.status = Status::kRefused;  // wrong user or password
    if (r.status != Status::kOk) return r;
    auto it = r.body.find("token");
    if (it == r.body.end() || !it->is_string() || it->get<std::string>().empty()) {
        r.status = Status::kRefused;
        r.error = "the cluster gave no authentication token (is authentication enabled?)";
        return r;
    }
    vccbs::KMutexLock lock(m_mutex);
    m_token = it->get<std::string>();
    return r;
}

// Without a configured user this succeeds with an empty token. renew drops the shared token for
// all callers, whichever token it is; the login then has a full deadline of its own.
EtcdClient::Result EtcdClient::streamAuthorization(std::string& token, bool renew) {
    Result r;
    r.status = Status::kOk;
    token.clear();
    if (m_options.user.empty()) return r;
    if (renew) {
        vccbs::KMutexLock lock(m_mutex);
        m_token.clear();
    }
    token = currentToken();
    if (!token.empty()) return r;
    r = authenticate(steadyMs() + m_options.deadlineMs);
    token = currentToken();
    return r;
}

EtcdClient::Result EtcdClient::call(const std::string& path, const nlohmann::json& request) {
    return callText(path, request.dump());
}

EtcdClient::Result EtcdClient::callText(const std::string& path, const std::string& body) {
    // One deadline covers the login, the request and the repeat, so a call does not take longer
    // for needing a new token.
    const long long deadline = steadyMs() + m_options.deadlineMs;
    const bool withAuth = !m_options.user.empty();
    std::string token = withAuth ? currentToken() : std::string();
    if (withAuth && token.empty()) {
        Result a = authenticate(deadline);
        if (a.status != Status::kOk) return a;
        token = currentToken();
    }
    Result r = exchange(path, body, token, deadline);
    if (withAuth && r.status == Status::kFailed && tokenRefused(r.error)) {
        {
            // Another thread may have renewed it already.
            vccbs::KMutexLock lock(m_mutex);
            // If two threads are refused with the same token and the first has already stored a
            // new one, the second finds a different m_token, keeps it and repeats its request
            // without another login.
            if (m_token == token) m_token.clear();
        }
        token = currentToken();
        if (token.empty()) {
            Result a = authenticate(deadline);
            if (a.status != Status::kOk) return a;
            token = currentToken();
        }
        // Repeated once only: a second refusal is returned as kFailed.
        r = exchange(path, body, token, deadline);
    }
    return r;
}

}  // namespace vccsdk
