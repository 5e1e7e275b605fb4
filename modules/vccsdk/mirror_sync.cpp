#include "mirror_sync.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vccsdk {
namespace {

using Json = nlohmann::json;

// etcd's int64 fields come as decimal texts through the gateway.
std::int64_t number(const Json& object, const char* name) {
    if (!object.is_object()) return 0;
    auto it = object.find(name);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (!it->is_string()) return 0;
    return revisionFromText(it->get<std::string>());
}

const Json& member(const Json& object, const char* name) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

bool isCompacted(const std::string& error) { return error.find("compacted") != std::string::npos; }

}  // namespace

MirrorSync::MirrorSync(EtcdStore& store, Store& mirror, Options options, Log log)
    : m_store(store),
      m_mirror(mirror),
      m_options(options),
      m_log(std::move(log)),
      m_prefix(store.prefix()),
      m_prefixEnd(prefixEnd(store.prefix())) {
    if (m_options.pageSize < 1) m_options.pageSize = 1;
    m_store.keepNewerMirrorWrites();
}

MirrorSync::~MirrorSync() { stop(); }

void MirrorSync::start() {
    vccbs::KMutexLock lock(m_mutex);
    if (m_started) return;
    m_started = true;
    m_thread = std::thread([this] { run(); });
    if (m_options.livenessMs > 0) m_checker = std::thread([this] { checkStreams(); });
}

void MirrorSync::stop() {
    {
        vccbs::KMutexLock lock(m_mutex);
        m_streamStop.stop();
        if (m_watchStop) m_watchStop->stop();
        if (m_checkStop) m_checkStop->stop();
    }
    m_wake.notifyAll();
    for (std::thread* t : {&m_thread, &m_checker})
        if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
}

std::string MirrorSync::streamEndpoint() {
    vccbs::KMutexLock lock(m_mutex);
    return m_streamEndpoint;
}

bool MirrorSync::pause(long ms) {
    vccbs::KMutexLock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopped()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        m_wake.waitFor(m_mutex, deadline - now);
    }
    return !stopped();
}

bool MirrorSync::split(const std::string& etcdKey, std::string& table, std::string& key) const {
    if (etcdKey.compare(0, m_prefix.size(), m_prefix) != 0) return false;
    const std::size_t slash = etcdKey.find('/', m_prefix.size());
    if (slash == std::string::npos) return false;
    table = "@" + m_cluster + etcdKey.substr(0, slash + 1);
    key = etcdKey.substr(slash + 1);
    return true;
}

void MirrorSync::bound(const std::string& etcdKey, std::string& table, std::string& key) const {
    // A mirror table's name ends with "/", so (table, key) in the mirror's order
    // is the etcd key's order; a key without a table part sorts as itself.
    if (split(etcdKey, table, key)) return;
    table = "@" + m_cluster + etcdKey;
    key.clear();
}

bool MirrorSync::learnCluster() {
    const Json request = {{"key", base64Encode(m_prefix)},
                          {"range_end", base64Encode(m_prefixEnd)},
                          {"limit", 1},
                          {"keys_only", true}};
    const EtcdClient::Result r = range(request);
    if (r.status != EtcdClient::Status::kOk) return false;
    m_cluster = clusterOf(r.body);
    // The store answers offline from the copies of this cluster, also when it
    // has not called the cluster itself yet.
    m_store.learnClusterOf(r.endpoint, m_cluster);
    return !m_cluster.empty();
}

void MirrorSync::run() {
    const std::string preferred = m_store.client().preferredEndpoint();
    const std::vector<std::string>& endpoints = m_store.client().endpoints();
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        if (endpoints[i] == preferred) m_endpoint = i;
    std::size_t failedInRow = 0;
    // The cluster the mirror's record names, when the store took one up: no
    // request of its own to learn it.
    m_cluster = m_store.clusterId();
    while (!stopped()) {
        if (m_cluster.empty() && !learnCluster()) {
            if (!pause(m_options.retryMs)) return;
            continue;
        }
        if (m_applied.load() == 0) {
            std::string recorded;
            bool found = false;
            if (m_mirror.getMeta(revisionName(m_cluster, m_prefix), recorded, found) && found)
                m_applied.store(revisionFromText(recorded));
        }
        if (m_applied.load() == 0) {
            const End e = copy();
            if (e == End::kStopped) return;
            if (e == End::kFailed && !pause(m_options.retryMs)) return;
            continue;  // done: watch from it; compacted: copy again at a newer revision
        }
        const End e = watch();
        if (e == End::kStopped) return;
        if (e == End::kCompacted) {
            // The mirror is older than anything the cluster can replay: copy it anew.
            m_mirror.putMeta(revisionName(m_cluster, m_prefix), "");
            m_applied.store(0);
            continue;
        }
        if (e == End::kRenew) {
            failedInRow = 0;
            continue;
        }
        if (e == End::kDone) {  // polled instead: the next poll
            failedInRow = 0;
            if (!pause(m_options.pollMs)) return;
            continue;
        }
        // Broken: the next endpoint at once, the retry wait after a whole round.
        m_endpoint = endpoints.empty() ? 0 : (m_endpoint + 1) % endpoints.size();
        if (++failedInRow >= endpoints.size()) {
            failedInRow = 0;
            if (!pause(m_options.retryMs)) return;
        }
    }
}

MirrorSync::End MirrorSync::copy() {
    const std::string progressName = copyName(m_cluster, m_prefix);
    std::string revision, from = m_prefix;
    std::string clearTable = "@" + m_cluster + m_prefix, clearKey;
    {
        // A copy that an earlier process left half-way goes on where it stopped.
        std::string progress, last;
        bool found = false;
        if (m_mirror.getMeta(progressName, progress, found) && found) {
            const std::size_t space = progress.find(' ');
            if (space != std::string::npos && space > 0 && base64Decode(progress.substr(space + 1), last) &&
                last.compare(0, m_prefix.size(), m_prefix) == 0) {
                revision = progress.substr(0, space);
                from = last + std::string(1, '\0');
                bound(last, clearTable, clearKey);
            }
        }
    }
    // Small pages first, doubling up to pageSize: a short process gets some
    // pages through (and recorded) before it ends, and the next goes on.
    int limit = std::min(m_options.pageSize, 100);
    for (;;) {
        if (stopped()) return End::kStopped;
        Json request = {{"key", base64Encode(from)},
                        {"range_end", base64Encode(m_prefixEnd)},
                        {"limit", limit}};
        limit = std::min(m_options.pageSize, limit * 2);
        if (!revision.empty()) request["revision"] = revision;  // every page at one revision
        const EtcdClient::Result r = range(request);
        if (r.status != EtcdClient::Status::kOk) {
            if (isCompacted(r.error)) {
                m_mirror.putMeta(progressName, "");
                return End::kCompacted;
            }
            return End::kFailed;
        }
        const std::string cluster = clusterOf(r.body);
        if (!cluster.empty() && cluster != m_cluster) {
            // Another cluster answers at these endpoints: start over for it.
            m_cluster = cluster;
            m_applied.store(0);
            return End::kFailed;
        }
        if (revision.empty()) revision = std::to_string(number(member(r.body, "header"), "revision"));
        ChangeBatch batch;
        batch.clear = true;
        batch.clearFromTable = clearTable;
        batch.clearFromKey = clearKey;
        const Json& kvs = member(r.body, "kvs");
        std::string lastKey;
        if (kvs.is_array()) {
            batch.changes.reserve(kvs.size());
            for (const Json& kv : kvs) {
                std::string k, v, table, key;
                if (!base64Field(kv, "key", k) || !base64Field(kv, "value", v)) return End::kFailed;
                lastKey = k;
                if (!split(k, table, key)) continue;
                batch.changes.push_back(ChangeBatch::Change{std::move(table), std::move(key), std::move(v), false});
            }
        }
        const Json& more = member(r.body, "more");
        const bool last = !(more.is_boolean() && more.get<bool>()) || lastKey.empty();
        if (last) {
            // Through: everything after the last key is gone from the cluster.
            batch.clearToTable = "@" + m_cluster + m_prefixEnd;
            batch.clearToKey.clear();
            batch.metaName = revisionName(m_cluster, m_prefix);
            batch.metaValue = revision;
        } else {
            bound(lastKey, batch.clearToTable, batch.clearToKey);
            batch.metaName = progressName;
            batch.metaValue = revision + " " + base64Encode(lastKey);
        }
        const std::int64_t at = revisionFromText(revision);
        batch.revisionName = revisionName(m_cluster, m_prefix);
        batch.atRevision = at;
        std::int64_t recorded = 0;
        if (!m_store.applyToMirror(batch, at, &recorded)) return End::kFailed;
        if (recorded > at) {
            // Another process that shares the mirror has it at a later revision
            // already (its copy is through, its watch went on): this older page
            // changed nothing, and the watch goes on from there.
            m_applied.store(recorded);
            m_copies.fetch_add(1);
            return End::kDone;
        }
        m_pages.fetch_add(1);
        if (last) {
            m_mirror.putMeta(progressName, "");
            m_applied.store(at);
            m_copies.fetch_add(1);
            return End::kDone;
        }
        from = lastKey + std::string(1, '\0');
        clearTable = batch.clearToTable;
        clearKey = batch.clearToKey;
    }
}

namespace {

class BodySink final : public StreamSink {
public:
    bool take(const char* data, std::size_t size) override {
        body.append(data, size);
        return body.size() < (256u << 20);
    }
    std::string body;
};

std::string errorOf(const Json& body, const std::string& raw) {
    const Json& m = member(body, "message");
    if (m.is_string()) return m.get<std::string>();
    const Json& e = member(body, "error");
    if (e.is_string()) return e.get<std::string>();
    return raw.substr(0, 200);
}

}  // namespace

EtcdClient::Result MirrorSync::range(const Json& request) {
    EtcdClient& client = m_store.client();
    const std::vector<std::string>& endpoints = client.endpoints();
    EtcdClient::Result r;
    r.error = "no endpoint answered";
    std::string token;
    const EtcdClient::Result auth = client.streamAuthorization(token, false);
    if (auth.status != EtcdClient::Status::kOk) return auth;
    const std::string body = request.dump();
    bool renewed = false;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const std::size_t index = (m_endpoint + i) % endpoints.size();
        BodySink sink;
        const HttpAnswer a = client.transport().stream(endpoints[index] + "/v3/kv/range", body, token, sink,
                                                       m_streamStop, std::max(1L, client.requestTimeoutMs()));
        if (stopped()) {
            r.error = "stopped";
            return r;
        }
        if (a.kind == HttpAnswer::kUnreachable && a.error == "streaming unsupported")
            return client.call("/v3/kv/range", request);
        if (a.kind != HttpAnswer::kAnswered) {
            r.error = endpoints[index] + ": " + a.error;
            continue;
        }
        const std::string& raw = a.status == 200 ? sink.body : a.body;
        Json parsed = Json::parse(raw, nullptr, false);
        if (a.status == 200 && parsed.is_object() && member(parsed, "error").is_null()) {
            m_endpoint = index;
            r.status = EtcdClient::Status::kOk;
            r.error.clear();
            r.answered = true;
            r.endpoint = endpoints[index];
            r.body = std::move(parsed);
            return r;
        }
        r.answered = true;
        r.error = errorOf(parsed, raw);
        if (!renewed && r.error.find("token") != std::string::npos) {
            renewed = true;
            if (client.streamAuthorization(token, true).status != EtcdClient::Status::kOk) return r;
            --i;  // the same endpoint again with the new token
            continue;
        }
        if (a.status == 502 || a.status == 503 || r.error.find("leader") != std::string::npos) continue;
        r.status = EtcdClient::Status::kFailed;
        return r;
    }
    return r;
}

namespace {

// Splits the watch's stream into its JSON lines and hands each to a function
// that answers false to end the stream.
class LineSink final : public StreamSink {
public:
    explicit LineSink(std::function<bool(const Json&)> f) : m_f(std::move(f)) {}
    bool take(const char* data, std::size_t size) override {
        m_buffer.append(data, size);
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = m_buffer.find('\n', start);
            if (nl == std::string::npos) break;
            const std::string line = m_buffer.substr(start, nl - start);
            start = nl + 1;
            if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
            const Json parsed = Json::parse(line, nullptr, false);
            if (parsed.is_discarded() || !m_f(parsed)) {
                m_buffer.erase(0, start);
                return false;
            }
        }
        m_buffer.erase(0, start);
        // One answer of the gateway is one line; a line that grows without end is not one.
        return m_buffer.size() < (64u << 20);
    }

private:
    std::function<bool(const Json&)> m_f;
    std::string m_buffer;
};

// Notes when data last arrived, and hands it on.
class TimedSink final : public StreamSink {
public:
    TimedSink(StreamSink& inner, std::atomic<long long>& lastMs) : m_inner(inner), m_lastMs(lastMs) {}
    bool take(const char* data, std::size_t size) override {
        m_lastMs.store(steadyMs());
        return m_inner.take(data, size);
    }

private:
    StreamSink& m_inner;
    std::atomic<long long>& m_lastMs;
};

}  // namespace

MirrorSync::End MirrorSync::watch() {
    EtcdClient& client = m_store.client();
    const std::vector<std::string>& endpoints = client.endpoints();
    if (endpoints.empty()) return End::kFailed;
    const std::string endpoint = endpoints[m_endpoint % endpoints.size()];
    std::string token;
    if (client.streamAuthorization(token, false).status != EtcdClient::Status::kOk) return End::kFailed;
    const Json request = {{"create_request",
                           {{"key", base64Encode(m_prefix)},
                            {"range_end", base64Encode(m_prefixEnd)},
                            {"start_revision", std::to_string(m_applied.load() + 1)},
                            {"progress_notify", true}}}};
    End end = End::kFailed;
    bool tokenRefused = false;
    LineSink sink([&](const Json& line) {
        const Json& error = member(line, "error");
        if (!error.is_null()) {
            const std::string text = error.dump();
            tokenRefused = text.find("token") != std::string::npos;
            return false;
        }
        const Json& result = member(line, "result");
        const std::string cluster = clusterOf(result);
        if (!cluster.empty() && cluster != m_cluster) {
            // Another cluster at these endpoints now: learn it and start over.
            m_cluster.clear();
            m_applied.store(0);
            return false;
        }
        if (number(result, "compact_revision") > 0) {
            end = End::kCompacted;
            return false;
        }
        const Json& canceled = member(result, "canceled");
        if (canceled.is_boolean() && canceled.get<bool>()) return false;
        const Json& events = member(result, "events");
        const std::int64_t applied = m_applied.load();
        if (!events.is_array() || events.empty()) {
            // A progress note: every change up to its revision has come.
            const Json& created = member(result, "created");
            const std::int64_t at = number(member(result, "header"), "revision");
            if (!(created.is_boolean() && created.get<bool>()) && at > applied) {
                ChangeBatch note;
                note.metaName = note.revisionName = revisionName(m_cluster, m_prefix);
                note.metaValue = std::to_string(at);
                std::int64_t recorded = 0;
                if (!m_store.applyToMirror(note, at, &recorded)) return false;
                m_applied.store(std::max(at, recorded));
            }
            return true;
        }
        ChangeBatch batch;
        std::vector<std::pair<std::int64_t, std::string>> seen;  // for onEvent
        std::int64_t top = applied;
        for (const Json& event : events) {
            const Json& kv = member(event, "kv");
            const std::int64_t rev = number(kv, "mod_revision");
            if (rev <= applied) continue;  // applied before the stream was resumed
            std::string k, v, table, key;
            if (!base64Field(kv, "key", k) || !base64Field(kv, "value", v)) return false;
            if (rev > top) top = rev;
            const Json& type = member(event, "type");
            const bool erase = type.is_string() && type.get<std::string>() == "DELETE";
            if (m_options.onEvent) seen.emplace_back(erase ? -rev : rev, k);
            if (!split(k, table, key)) continue;
            batch.changes.push_back(
                ChangeBatch::Change{std::move(table), std::move(key), std::move(v), erase, rev});
        }
        if (top == applied) return true;
        // Events that another process sharing the mirror applied already (or a
        // later state of) are left out by the transaction.
        batch.metaName = batch.revisionName = revisionName(m_cluster, m_prefix);
        batch.metaValue = std::to_string(top);
        std::int64_t recorded = 0;
        if (!m_store.applyToMirror(batch, top, &recorded)) return false;
        m_applied.store(std::max(top, recorded));
        for (const auto& e : seen) m_options.onEvent(e.first < 0 ? -e.first : e.first, e.second, e.first < 0);
        return true;
    });
    // The stream's own stop: stop() ends it, and so does the liveness check.
    StreamStop streamStop;
    {
        vccbs::KMutexLock lock(m_mutex);
        if (stopped()) return End::kStopped;
        m_streamEndpoint = endpoint;
        m_watchStop = &streamStop;
        m_watchToken = token;
        ++m_watchNumber;
        m_lastDataMs.store(steadyMs());
    }
    m_streams.fetch_add(1);
    TimedSink timed(sink, m_lastDataMs);
    const HttpAnswer a =
        client.transport().stream(endpoint + "/v3/watch", request.dump(), token, timed, streamStop, 0);
    {
        vccbs::KMutexLock lock(m_mutex);
        m_watchStop = nullptr;
    }
    if (stopped()) return End::kStopped;
    if (streamStop.stopped()) return End::kFailed;  // its member did not answer the check: the next one
    if (a.kind == HttpAnswer::kUnreachable && a.error == "streaming unsupported") {
        // No stream on this transport: a copy at the cluster's revision instead.
        m_streams.fetch_sub(1);
        m_mirror.putMeta(copyName(m_cluster, m_prefix), "");
        const End e = copy();
        return e == End::kDone ? End::kDone : e;
    }
    if (tokenRefused) client.streamAuthorization(token, true);
    // A stream that the transport bounds in time (WinHTTP) ended while idle:
    // open it again at once, from where it was.
    if (end == End::kFailed && a.kind == HttpAnswer::kUnreachable && a.timedOut) return End::kRenew;
    return end;
}

bool MirrorSync::answers(const std::string& endpoint, const std::string& token, StreamStop& stop) {
    EtcdClient& client = m_store.client();
    // One key's linearizable range: the member must reach the leader to answer.
    const Json request = {{"key", base64Encode(m_prefix)}, {"limit", 1}, {"keys_only", true}};
    BodySink sink;
    const HttpAnswer a = client.transport().stream(endpoint + "/v3/kv/range", request.dump(), token, sink,
                                                   stop, std::max(1L, client.requestTimeoutMs()));
    if (stop.stopped()) return true;  // no verdict: the sync stops
    if (a.kind != HttpAnswer::kAnswered) return false;
    if (a.status == 200) return true;
    // An answer about the token or the user's rights comes from a member that
    // serves: the stream's own answers say the rest.
    return a.body.find("token") != std::string::npos || a.body.find("permission") != std::string::npos ||
           a.body.find("auth") != std::string::npos;
}

void MirrorSync::checkStreams() {
    const long every = m_options.livenessMs;
    std::vector<std::string> reported;  // one line per member and process
    for (;;) {
        std::uint64_t number = 0;
        std::string endpoint, token;
        StreamStop checkStop;
        {
            vccbs::KMutexLock lock(m_mutex);
            m_wake.waitFor(m_mutex, std::chrono::milliseconds(std::max(10L, every / 4)));
            if (stopped()) return;
            if (!m_watchStop || steadyMs() - m_lastDataMs.load() < every) continue;
            number = m_watchNumber;
            endpoint = m_streamEndpoint;
            token = m_watchToken;
            m_checkStop = &checkStop;
        }
        const bool alive = answers(endpoint, token, checkStop);
        {
            vccbs::KMutexLock lock(m_mutex);
            m_checkStop = nullptr;
            if (stopped()) return;
            if (alive || !m_watchStop || m_watchNumber != number) {
                // Checked again only after another idle while.
                if (alive && m_watchStop && m_watchNumber == number) m_lastDataMs.store(steadyMs());
                continue;
            }
            m_watchStop->stop();
        }
        m_hung.fetch_add(1);
        if (std::find(reported.begin(), reported.end(), endpoint) == reported.end()) {
            reported.push_back(endpoint);
            if (m_log)
                m_log("etcd watch at " + endpoint + " brought nothing for " + std::to_string(every) +
                      " ms and the member did not answer a read within " +
                      std::to_string(m_store.client().requestTimeoutMs()) +
                      " ms: the watch goes on at another member");
        }
    }
}

}  // namespace vccsdk
