#include "etcd_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vccsdk {
namespace {

using Json = nlohmann::json;

long long wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A null pointer, which has to come with size 0, becomes an empty string instead of reaching the
// std::string constructor.
std::string text(Bytes b) { return std::string(b.data ? b.data : "", b.size); }

Bytes bytesOf(const std::string& s) { return Bytes{s.data(), s.size()}; }

bool same(Bytes b, const std::string& s) {
    return b.size == s.size() && (s.empty() || std::memcmp(b.data, s.data(), s.size()) == 0);
}

std::string sortedList(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

// The kvs of a range answer as (key, value) pairs; false on a malformed answer.
bool rangeEntries(const Json& range, std::vector<std::pair<std::string, std::string>>& out) {
    auto kvs = range.find("kvs");
    if (kvs == range.end()) return true;
    if (!kvs->is_array()) return false;
    for (const Json& kv : *kvs) {
        std::string k, v;
        if (!kv.is_object() || !base64Field(kv, "key", k) || !base64Field(kv, "value", v)) return false;
        out.emplace_back(std::move(k), std::move(v));
    }
    return true;
}

// The gateway writes 64-bit numbers as JSON strings; a plain number is accepted too. Without a
// revision the result is "", and the callers then send none.
std::string revisionOf(const Json& body) {
    auto h = body.find("header");
    if (h == body.end() || !h->is_object()) return std::string();
    auto r = h->find("revision");
    if (r == h->end()) return std::string();
    return r->is_string() ? r->get<std::string>() : r->dump();
}

bool parseMs(const std::string& t, long long& out) {
    if (t.empty() || t.size() > 18) return false;
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// The gateway leaves out false flags, so an absent one counts as false.
bool isTrue(const Json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

EtcdStore::EtcdStore(EtcdClient& client, Store& mirror, std::string prefix, long retryMs, Log log)
    : m_client(client),
      m_mirror(mirror),
      m_prefix(std::move(prefix)),
      m_retryMs(retryMs),
      m_log(std::move(log)),
      m_meta(mirror),
      m_endpointList(sortedList(client.endpoints())) {
    // Before any call: the callback is read by every call, from any thread. It
    // records nothing until the mirror is open.
    m_client.onPreferredChange([this](const std::string& url) {
        {
            vccbs::KMutexLock lock(m_clusterMutex);
            if (m_recordedEndpoint == url) return;
            m_recordedEndpoint = url;
        }
        m_meta.set(listName("endpoint"), url);
    });
}

std::string EtcdStore::MirrorMeta::get(const std::string& name) const {
    std::string value;
    bool found = false;
    if (!m_mirror.getMeta(name, value, found) || !found) return std::string();
    return value;
}

void EtcdStore::MirrorMeta::set(const std::string& name, const std::string& value) {
    m_mirror.putMeta(name, value);
}

EtcdStore::~EtcdStore() {
    const long long known = m_knownRevision.load(std::memory_order_acquire);
    const std::string cluster = clusterId();
    if (!cluster.empty() && known > m_resumedRevision) m_meta.set("known " + cluster, std::to_string(known));
}

bool EtcdStore::resume() {
    // The cluster these endpoints answered for, when those that were seen agree.
    std::vector<std::pair<std::string, std::string>> records;
    std::string cluster;
    bool agree = true;
    for (const std::string& e : m_client.endpoints()) {
        std::string id = m_meta.get("cluster " + e);
        if (id.empty()) continue;
        if (!cluster.empty() && id != cluster) agree = false;
        cluster = id;
        records.emplace_back(e, std::move(id));
    }
    if (!agree) cluster.clear();
    {
        vccbs::KMutexLock lock(m_clusterMutex);
        if (m_cluster.empty()) m_cluster = cluster;
        // Records of another cluster are made anew by the next answers.
        m_recordedFor.clear();
        for (const auto& r : records)
            if (r.second == m_cluster) m_recordedFor.push_back(r.first);
    }
    // A revision of the cluster these endpoints answered for: a guard below the
    // cluster's own revision only ever fails (and is renewed), never lets a late
    // copy through, so an older record is safe and a current one spares the
    // first write's renewal.
    if (!cluster.empty()) {
        long long recorded = 0;
        if (parseMs(m_meta.get("known " + cluster), recorded)) {
            m_resumedRevision = recorded;
            long long known = m_knownRevision.load(std::memory_order_acquire);
            while (known < recorded &&
                   !m_knownRevision.compare_exchange_weak(known, recorded, std::memory_order_acq_rel)) {
            }
        }
    }
    const std::string endpoint = m_meta.get(listName("endpoint"));
    const std::string answered = m_client.answeredEndpoint();
    {
        vccbs::KMutexLock lock(m_clusterMutex);
        m_recordedEndpoint = endpoint;
    }
    if (!answered.empty()) {
        // A call served before the mirror was open (the start-up check): its
        // endpoint is the one to record, and the client keeps it.
        if (answered != endpoint) {
            {
                vccbs::KMutexLock lock(m_clusterMutex);
                m_recordedEndpoint = answered;
            }
            m_meta.set(listName("endpoint"), answered);
        }
    } else if (!endpoint.empty()) {
        m_client.preferEndpoint(endpoint);
    }
    long long until = 0;
    if (!parseMs(m_meta.get(listName("outage")), until)) return false;
    const long long left = until - wallMs();
    // A record further ahead than one back-off is one of a clock set back: ignored.
    if (left <= 0 || left > m_retryMs) return false;
    m_offlineUntilMs.store(steadyMs() + left, std::memory_order_release);
    if (!m_outage.exchange(true))
        m_log("etcd cluster unreachable (no member answered a process of this user " +
              std::to_string(m_retryMs - left) +
              " ms ago); reads answer from the local mirror, writes fail; trying again in " +
              std::to_string(left) + " ms");
    return true;
}

bool EtcdStore::checkedBefore(const std::string& settings) { return m_meta.get("checked") == settings; }

void EtcdStore::recordChecked(const std::string& settings) {
    if (m_meta.get("checked") != settings) m_meta.set("checked", settings);
}

void EtcdStore::keepLocal(std::string table, std::string key) {
    m_localTable = std::move(table);
    m_localKey = std::move(key);
}

bool EtcdStore::hasLocal(Bytes table) const { return !m_localKey.empty() && same(table, m_localTable); }

bool EtcdStore::isLocal(Bytes table, Bytes key) const { return hasLocal(table) && same(key, m_localKey); }

std::string EtcdStore::clusterId() {
    vccbs::KMutexLock lock(m_clusterMutex);
    return m_cluster;
}

void EtcdStore::learnCluster(const std::string& endpoint, const std::string& id) {
    if (id.empty()) return;
    {
        vccbs::KMutexLock lock(m_clusterMutex);
        if (m_cluster != id) {
            m_cluster = id;
            m_recordedFor.clear();
        }
        if (endpoint.empty() ||
            std::find(m_recordedFor.begin(), m_recordedFor.end(), endpoint) != m_recordedFor.end())
            return;
        m_recordedFor.push_back(endpoint);
    }
    m_meta.set("cluster " + endpoint, id);
}

std::string EtcdStore::mirrorTable(const std::string& clusterId, Bytes table) const {
    return "@" + clusterId + tablePrefix(table);
}

// With prefix "/p/", the table "a/b" gives "/p/a%2Fb/". "%" has to be encoded as well, or a table
// really named "a%2Fb" would get the same prefix.
std::string EtcdStore::tablePrefix(Bytes table) const {
    std::string out = m_prefix;
    for (std::size_t i = 0; i < table.size; ++i) {
        const char c = table.data[i];
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    out += '/';
    return out;
}

namespace {
thread_local EtcdStore::Outcome t_outcome = EtcdStore::Outcome::kServed;
}  // namespace

EtcdStore::Outcome EtcdStore::lastOutcome() { return t_outcome; }

bool EtcdStore::online() {
    const bool on = steadyMs() >= m_offlineUntilMs.load(std::memory_order_acquire);
    if (!on) t_outcome = Outcome::kOffline;
    return on;
}

void EtcdStore::goOffline(const std::string& line) {
    m_offlineUntilMs.store(steadyMs() + m_retryMs, std::memory_order_release);
    // New processes of this user answer offline at once too, until the same time.
    m_meta.set(listName("outage"), std::to_string(wallMs() + m_retryMs));
    if (!m_outage.exchange(true)) m_log(line);
}

EtcdClient::Result EtcdStore::call(const char* what, const std::string& path, const Json& request,
                                   std::string* clusterOut) {
    return callText(what, path, request.dump(), clusterOut);
}

EtcdClient::Result EtcdStore::callText(const char* what, const std::string& path, const std::string& body,
                                       std::string* clusterOut) {
    EtcdClient::Result r = m_client.callText(path, body);
    t_outcome = r.status == EtcdClient::Status::kOk            ? Outcome::kServed
                : r.status == EtcdClient::Status::kUnreachable ? Outcome::kNoAnswer
                                                               : Outcome::kRefused;
    if (r.status == EtcdClient::Status::kUnreachable && !r.answered) {
        goOffline("etcd cluster unreachable (" + r.error +
                  "); reads answer from the local mirror, writes fail; " + "trying again every " +
                  std::to_string(m_retryMs) + " ms");
        return r;
    }
    if (r.status == EtcdClient::Status::kUnreachable) {
        // Members answered but none could serve the call in time: no hold-off.
        if (!m_outage.exchange(true))
            m_log(std::string("etcd ") + what + " failed: the members answered but none served it in time (" +
                  r.error + "); reads answer from the local mirror meanwhile");
        return r;
    }
    if (m_outage.exchange(false)) {
        m_log("etcd cluster reachable again");
        m_meta.set(listName("outage"), "0");
    }
    if (r.status == EtcdClient::Status::kOk) {
        long long revision = 0;
        if (parseMs(revisionOf(r.body), revision)) {
            long long known = m_knownRevision.load(std::memory_order_acquire);
            while (known < revision &&
                   !m_knownRevision.compare_exchange_weak(known, revision, std::memory_order_acq_rel)) {
            }
        }
        std::string id = clusterOf(r.body);
        learnCluster(r.endpoint, id);
        if (clusterOut) *clusterOut = id.empty() ? clusterId() : std::move(id);
        return r;
    }
    m_log(std::string("etcd ") + what + " failed: " + r.error);
    // Settings the cluster refuses now are checked again by the next process.
    if (r.status == EtcdClient::Status::kRefused || r.error.find("permission denied") != std::string::npos)
        m_meta.set("checked", "");
    return r;
}

EtcdClient::Status EtcdStore::probe(std::string& error) {
    const Json request = {{"key", base64Encode(m_prefix)},
                          {"range_end", base64Encode(prefixEnd(m_prefix))},
                          {"limit", 1},
                          {"keys_only", true}};
    EtcdClient::Result r = m_client.call("/v3/kv/range", request);
    error = r.error;
    if (r.status == EtcdClient::Status::kUnreachable) {
        if (!r.answered)
            goOffline("etcd cluster unreachable at start (" + r.error +
                      "); reads answer from the local mirror");
    } else if (r.status == EtcdClient::Status::kOk) {
        learnCluster(r.endpoint, clusterOf(r.body));
    }
    return r.status;
}

bool EtcdStore::getLocal(Bytes table, Bytes key, std::string& value, bool& found) {
    if (!m_mirror.get(table, key, value, found)) return false;
    if (found || !online()) return true;
    // Written to the cluster before the entry stayed local: read once, kept here.
    const EtcdClient::Result r =
        call("read", "/v3/kv/range", Json{{"key", base64Encode(tablePrefix(table) + text(key))}});
    if (r.status != EtcdClient::Status::kOk) return r.status == EtcdClient::Status::kUnreachable;
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!rangeEntries(r.body, kvs)) return false;
    for (auto& kv : kvs) {
        if (kv.first != tablePrefix(table) + text(key)) continue;
        value = std::move(kv.second);
        found = true;
    }
    if (found) writeMirror([&] { return m_mirror.put(table, key, bytesOf(value), true); });
    return true;
}

bool EtcdStore::get(Bytes table, Bytes key, std::string& value, bool& found) {
    found = false;
    if (isLocal(table, key)) return getLocal(table, key, value, found);
    if (!online()) {
        const std::string mt = mirrorTable(clusterId(), table);
        return m_mirror.get(bytesOf(mt), key, value, found);
    }
    const std::string k = tablePrefix(table) + text(key);
    const std::uint64_t seen = mirrorVersion();
    std::string cluster;
    const EtcdClient::Result r = call("read", "/v3/kv/range", Json{{"key", base64Encode(k)}}, &cluster);
    if (r.status == EtcdClient::Status::kUnreachable) {
        const std::string mt = mirrorTable(clusterId(), table);
        return m_mirror.get(bytesOf(mt), key, value, found);
    }
    if (r.status != EtcdClient::Status::kOk) return false;
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!rangeEntries(r.body, kvs)) return false;
    for (auto& kv : kvs) {
        if (kv.first != k) continue;
        value = std::move(kv.second);
        found = true;
    }
    // The mirror follows what this machine saw; a mirror failure is not the answer's.
    // A value the mirror already holds is not written again: reads mostly find one.
    // The mirror is looked at before the mirror mutex is taken, so that readers do
    // not queue behind each other's lookups: a change of the mirror since the read
    // was sent moves the version, and refreshMirror then leaves the mirror alone.
    long long answered = 0;
    parseMs(revisionOf(r.body), answered);
    const std::string mt = mirrorTable(cluster, table);
    const Bytes mirrorName = bytesOf(mt);
    std::string mirrored;
    bool inMirror = false;
    const bool known = m_mirror.get(mirrorName, key, mirrored, inMirror);
    if (found ? !known || !inMirror || mirrored != value : !known || inMirror) {
        refreshMirror(seen, [&]() VCCBS_REQUIRES(m_mirrorMutex) {
            if (found ? m_mirror.put(mirrorName, key, Bytes{value.data(), value.size()}, false)
                      : m_mirror.erase(mirrorName, key, false))
                noteMirrorWrite(mt, key, Bytes{value.data(), value.size()}, !found, answered);
        });
    }
    return true;
}

bool EtcdStore::guardedWrite(const char* what, const GuardedBody& body, std::string& cluster,
                             long long& revision) {
    // Each renewal follows a write by someone else to a key of the request; the
    // bound only ends a run of them that never stops.
    std::string text;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const long long guard = m_knownRevision.load(std::memory_order_acquire);
        body(std::to_string(guard + 1), attempt > 0, text);
        const EtcdClient::Result r = callText(what, "/v3/kv/txn", text, &cluster);
        if (r.status != EtcdClient::Status::kOk) return false;
        if (isTrue(r.body, "succeeded")) {
            revision = 0;
            parseMs(revisionOf(r.body), revision);
            return true;
        }
        // callText took the answer's revision in; without a newer one the same
        // guard would fail again.
        if (m_knownRevision.load(std::memory_order_acquire) <= guard) break;
    }
    t_outcome = Outcome::kRefused;
    m_log(std::string("etcd ") + what + " failed: the guard of the write kept failing");
    return false;
}

namespace {

// The compare of a guarded write: the key's last change is older than below;
// with a range end, the last change of every key from the key to the end.
void appendGuard(std::string& body, const std::string& base64Key, const std::string& below,
                 const std::string& base64RangeEnd = std::string()) {
    body += "{\"key\":\"";
    body += base64Key;
    if (!base64RangeEnd.empty()) {
        body += "\",\"range_end\":\"";
        body += base64RangeEnd;
    }
    body += "\",\"target\":\"MOD\",\"result\":\"LESS\",\"mod_revision\":\"";
    body += below;
    body += "\"}";
}

// The guards of a part whose keys (etcd keys, and the same in Base64) are given:
// one compare over the range of its keys, or (exact) one per key.
void appendPartGuards(std::string& body, const std::vector<std::string>& keys,
                      const std::vector<std::string>& keys64, const std::string& below, bool exact) {
    if (exact || keys.size() == 1) {
        for (std::size_t i = 0; i < keys64.size(); ++i) {
            if (i > 0) body += ',';
            appendGuard(body, keys64[i], below);
        }
        return;
    }
    const auto range = std::minmax_element(keys.begin(), keys.end());
    appendGuard(body, base64Encode(*range.first), below, base64Encode(*range.second + std::string(1, '\0')));
}

// A batch's entries in key order, each key once with its last value (what
// writing them one after the other would leave). Each part of the batch then
// covers a range of keys of its own: its guard's one compare reads those keys
// (and any of the table between them) only, where parts of keys in any order
// (a crypt layer's keys look random) would each compare nearly the whole table.
// A batch that names a key twice no longer fails as a transaction with a
// duplicate key does.
std::vector<const Entry*> inKeyOrder(const std::vector<Entry>& entries) {
    std::vector<const Entry*> sorted;
    sorted.reserve(entries.size());
    for (const Entry& e : entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry* a, const Entry* b) { return a->key < b->key; });
    std::vector<const Entry*> order;
    order.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (i + 1 == sorted.size() || sorted[i + 1]->key != sorted[i]->key) order.push_back(sorted[i]);
    return order;
}

}  // namespace

// One key's guarded write: op is a transaction's request_put or request_delete_range.
EtcdStore::GuardedBody EtcdStore::oneKey(const std::string& base64Key, const Json& op) {
    return [base64Key, op](const std::string& below, bool, std::string& body) {
        body.assign("{\"compare\":[");
        appendGuard(body, base64Key, below);
        body += "],\"success\":[";
        body += op.dump();
        body += "]}";
    };
}

bool EtcdStore::put(Bytes table, Bytes key, Bytes value, bool durable) {
    if (isLocal(table, key)) return writeMirror([&] { return m_mirror.put(table, key, value, durable); });
    if (!online()) return false;
    const std::string k = base64Encode(tablePrefix(table) + text(key));
    Json put = Json::object();
    put["key"] = k;
    put["value"] = base64Encode(text(value));
    Json op = Json::object();
    op["request_put"] = put;
    std::string cluster;
    long long revision = 0;
    if (!guardedWrite("write", oneKey(k, op), cluster, revision)) return false;
    const std::string mt = mirrorTable(cluster, table);
    writeMirror([&]() VCCBS_REQUIRES(m_mirrorMutex) {
        if (!m_mirror.put(bytesOf(mt), key, value, false)) return false;
        noteMirrorWrite(mt, key, value, false, revision);
        return true;
    });
    return true;
}

bool EtcdStore::erase(Bytes table, Bytes key, bool durable) {
    if (isLocal(table, key)) return writeMirror([&] { return m_mirror.erase(table, key, durable); });
    if (!online()) return false;
    const std::string k = base64Encode(tablePrefix(table) + text(key));
    Json remove = Json::object();
    remove["key"] = k;
    Json op = Json::object();
    op["request_delete_range"] = remove;
    std::string cluster;
    long long revision = 0;
    if (!guardedWrite("remove", oneKey(k, op), cluster, revision)) return false;
    const std::string mt = mirrorTable(cluster, table);
    writeMirror([&]() VCCBS_REQUIRES(m_mirrorMutex) {
        if (!m_mirror.erase(bytesOf(mt), key, false)) return false;
        noteMirrorWrite(mt, key, Bytes{}, true, revision);
        return true;
    });
    return true;
}

void EtcdStore::noteMirrorWrite(const std::string& table, Bytes key, Bytes value, bool erase, long long revision) {
    if (!m_keepNewer || revision <= 0) return;
    NewerWrite& w = m_newerWrites[{table, text(key)}];
    if (w.revision > revision) return;  // an answer newer still is already there
    w.revision = revision;
    w.value = erase ? std::string() : text(value);
    w.erase = erase;
}

bool EtcdStore::applyToMirror(ChangeBatch batch, long long revision, std::int64_t* recorded) {
    vccbs::KMutexLock lock(m_mirrorMutex);
    ++m_mirrorVersion;
    for (auto it = m_newerWrites.begin(); it != m_newerWrites.end();) {
        if (it->second.revision <= revision)
            it = m_newerWrites.erase(it);  // the batch holds that state or a later one
        else
            ++it;
    }
    if (batch.clear) {
        // A copy's page also removes what lies in its range: the newer writes are
        // put back after it.
        for (const auto& w : m_newerWrites)
            batch.changes.push_back(
                ChangeBatch::Change{w.first.first, w.first.second, w.second.value, w.second.erase});
    } else if (!m_newerWrites.empty()) {
        // A watch answer changes its own keys only: those of them that this store
        // wrote from a newer answer keep that write (a batch of this store's own
        // may have left many newer writes that the watch has not reached yet; they
        // are not written again with every answer).
        for (ChangeBatch::Change& c : batch.changes) {
            const auto w = m_newerWrites.find({c.table, c.key});
            if (w == m_newerWrites.end()) continue;
            c.value = w->second.value;
            c.erase = w->second.erase;
        }
    }
    return m_mirror.apply(batch, recorded);
}

bool EtcdStore::dropTable(Bytes table, bool durable) {
    if (!online()) return false;
    const std::string p = tablePrefix(table);
    const Json request = {{"key", base64Encode(p)}, {"range_end", base64Encode(prefixEnd(p))}};
    std::string cluster;
    if (call("drop", "/v3/kv/deleterange", request, &cluster).status != EtcdClient::Status::kOk) return false;
    const std::string mt = mirrorTable(cluster, table);
    writeMirror([&] { return m_mirror.dropTable(bytesOf(mt), false); });
    // As the embedded store drops it: the local entry goes with its table.
    if (hasLocal(table)) writeMirror([&] { return m_mirror.erase(table, bytesOf(m_localKey), durable); });
    return true;
}

bool EtcdStore::keys(Bytes table, std::vector<std::string>& out) {
    std::vector<std::string> found;
    if (!clusterKeys(table, found)) return false;
    if (hasLocal(table)) {
        // The local entry, in its place in byte order, whether or not the cluster holds an old copy.
        std::string v;
        bool here = false;
        const auto at = std::lower_bound(found.begin(), found.end(), m_localKey);
        const bool listed = at != found.end() && *at == m_localKey;
        if (m_mirror.get(table, bytesOf(m_localKey), v, here) && here && !listed)
            found.insert(at, m_localKey);
    }
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool EtcdStore::clusterKeys(Bytes table, std::vector<std::string>& out) {
    if (!online()) {
        const std::string mt = mirrorTable(clusterId(), table);
        return m_mirror.keys(bytesOf(mt), out);
    }
    const std::string p = tablePrefix(table);
    const std::string end = prefixEnd(p);
    std::vector<std::string> found;
    std::string from = p;
    std::string revision, cluster;
    const std::uint64_t seen = mirrorVersion();
    constexpr int kPage = 1000;
    // Each page starts after the last key of the one before: the loop ends.
    for (;;) {
        Json request = {{"key", base64Encode(from)},
                        {"range_end", base64Encode(end)},
                        {"limit", kPage},
                        {"keys_only", true}};
        if (!revision.empty()) request["revision"] = revision;  // one snapshot for all pages
        const EtcdClient::Result r = call("listing", "/v3/kv/range", request, &cluster);
        if (r.status == EtcdClient::Status::kUnreachable) {
            const std::string mt = mirrorTable(clusterId(), table);
            return m_mirror.keys(bytesOf(mt), out);
        }
        if (r.status != EtcdClient::Status::kOk) return false;
        if (revision.empty()) revision = revisionOf(r.body);
        std::vector<std::pair<std::string, std::string>> kvs;
        if (!rangeEntries(r.body, kvs)) return false;
        for (const auto& kv : kvs)
            if (kv.first.compare(0, p.size(), p) == 0) found.push_back(kv.first.substr(p.size()));
        if (!isTrue(r.body, "more") || kvs.empty()) break;
        from = kvs.back().first + std::string(1, '\0');
    }
    // The mirror keeps only the keys the cluster still holds.
    const std::string mt = mirrorTable(cluster, table);
    refreshMirror(seen, [&] {
        std::vector<std::string> mirrored;
        if (!m_mirror.keys(bytesOf(mt), mirrored)) return;
        std::vector<std::string> gone;
        std::size_t j = 0;
        for (const std::string& k : mirrored) {  // both in byte order
            while (j < found.size() && found[j] < k) ++j;
            if (j == found.size() || found[j] != k) gone.push_back(k);
        }
        if (!gone.empty()) m_mirror.eraseAll(bytesOf(mt), gone, false);
    });
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool EtcdStore::getAll(Bytes table, const std::vector<std::string>& keys,
                       std::vector<std::pair<std::string, std::string>>& out) {
    if (hasLocal(table) && std::find(keys.begin(), keys.end(), m_localKey) != keys.end()) {
        // The local entry alone, the others from the cluster.
        std::vector<std::string> others;
        for (const std::string& k : keys)
            if (k != m_localKey) others.push_back(k);
        std::string v;
        bool here = false;
        if (!getLocal(table, bytesOf(m_localKey), v, here)) return false;
        std::vector<std::pair<std::string, std::string>> found;
        if (!others.empty() && !getAll(table, others, found)) return false;
        if (here) found.emplace_back(m_localKey, std::move(v));
        out.insert(out.end(), found.begin(), found.end());
        return true;
    }
    if (!online()) {
        const std::string mt = mirrorTable(clusterId(), table);
        return m_mirror.getAll(bytesOf(mt), keys, out);
    }
    const std::string p = tablePrefix(table);
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::string> absent;
    std::string revision, cluster;
    const std::uint64_t seen = mirrorVersion();
    for (std::size_t first = 0; first < keys.size(); first += kMaxOps) {
        const std::size_t last = std::min(keys.size(), first + kMaxOps);
        Json ops = Json::array();
        for (std::size_t i = first; i < last; ++i) {
            Json range = {{"key", base64Encode(p + keys[i])}};
            if (!revision.empty()) range["revision"] = revision;  // later parts read the same snapshot
            ops.push_back({{"request_range", range}});
        }
        const EtcdClient::Result r = call("batch read", "/v3/kv/txn", Json{{"success", ops}}, &cluster);
        if (r.status == EtcdClient::Status::kUnreachable) {
            const std::string mt = mirrorTable(clusterId(), table);
            return m_mirror.getAll(bytesOf(mt), keys, out);
        }
        if (r.status != EtcdClient::Status::kOk) return false;
        if (revision.empty()) revision = revisionOf(r.body);
        auto responses = r.body.find("responses");
        if (responses == r.body.end() || !responses->is_array() || responses->size() != last - first)
            return false;
        for (std::size_t i = first; i < last; ++i) {
            const Json& one = (*responses)[i - first];
            auto range = one.find("response_range");
            std::vector<std::pair<std::string, std::string>> kvs;
            if (range == one.end() || !rangeEntries(*range, kvs)) return false;
            bool hit = false;
            for (auto& kv : kvs)
                if (kv.first == p + keys[i]) {
                    found.emplace_back(keys[i], std::move(kv.second));
                    hit = true;
                }
            if (!hit) absent.push_back(keys[i]);
        }
    }
    const std::string mt = mirrorTable(cluster, table);
    refreshMirror(seen, [&] {
        std::vector<Entry> copies;
        copies.reserve(found.size());
        for (const auto& kv : found) copies.push_back(Entry{kv.first, kv.second});
        if (!copies.empty()) m_mirror.putAll(bytesOf(mt), copies, false);
        if (!absent.empty()) m_mirror.eraseAll(bytesOf(mt), absent, false);
    });
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool EtcdStore::putAll(Bytes table, const std::vector<Entry>& all, bool durable) {
    std::vector<Entry> others;
    const std::vector<Entry>* entries = &all;
    if (hasLocal(table)) {
        const Entry* local = nullptr;
        for (const Entry& e : all)
            if (e.key == m_localKey) local = &e;
        if (local) {
            if (!writeMirror(
                    [&] { return m_mirror.put(table, bytesOf(m_localKey), bytesOf(local->value), durable); }))
                return false;
            for (const Entry& e : all)
                if (e.key != m_localKey) others.push_back(e);
            entries = &others;
            if (others.empty()) return true;
        }
    }
    if (!online()) return false;
    const std::string p = tablePrefix(table);
    const std::vector<const Entry*> order = inKeyOrder(*entries);
    // The parts the cluster took, copied into the mirror together at the end (also
    // when a later part fails: the earlier ones stay in the cluster), each with
    // the revision it was applied at.
    std::size_t stored = 0, mirrored = 0;
    std::vector<std::pair<std::size_t, long long>> partEnds;  // (end, revision) of each part stored
    std::string cluster;
    auto mirrorStored = [&] {
        if (mirrored == stored) return;
        const std::string mt = mirrorTable(cluster, table);
        writeMirror([&]() VCCBS_REQUIRES(m_mirrorMutex) {
            std::vector<Entry> copies;
            copies.reserve(stored - mirrored);
            for (std::size_t i = mirrored; i < stored; ++i) copies.push_back(*order[i]);
            if (!m_mirror.putAll(bytesOf(mt), copies, false)) return false;
            std::size_t i = mirrored;
            for (const auto& part : partEnds)
                for (; i < part.first; ++i)
                    noteMirrorWrite(mt, bytesOf(order[i]->key), bytesOf(order[i]->value), false, part.second);
            return true;
        });
        mirrored = stored;
    };
    std::vector<std::string> etcdKeys, keys64;
    while (stored < order.size()) {
        // One part: at most kMaxOps entries and kMaxBytes of keys (each in its
        // guard and its put) and values (at least one entry).
        const std::size_t first = stored;
        std::size_t last = first, bytes = 0;
        while (last < order.size() && last - first < kMaxOps) {
            const Entry& e = *order[last];
            const std::size_t size = 2 * (p.size() + e.key.size()) + e.value.size() + 32;
            if (last > first && bytes + size > kMaxBytes) break;
            bytes += size;
            ++last;
        }
        etcdKeys.clear();
        keys64.clear();
        for (std::size_t i = first; i < last; ++i) {
            etcdKeys.push_back(p + order[i]->key);
            keys64.push_back(base64Encode(etcdKeys.back()));
        }
        // The transaction's JSON written directly: Base64 text needs no escaping.
        const GuardedBody part = [&](const std::string& below, bool exact, std::string& body) {
            body.assign("{\"compare\":[");
            appendPartGuards(body, etcdKeys, keys64, below, exact);
            body += "],\"success\":[";
            for (std::size_t i = first; i < last; ++i) {
                body += i > first ? ",{\"request_put\":{\"key\":\"" : "{\"request_put\":{\"key\":\"";
                body += keys64[i - first];
                body += "\",\"value\":\"";
                body += base64Encode(order[i]->value);
                body += "\"}}";
            }
            body += "]}";
        };
        std::string partCluster;
        long long revision = 0;
        if (!guardedWrite("batch write", part, partCluster, revision)) {
            mirrorStored();
            return false;
        }
        if (stored > 0 && partCluster != cluster) mirrorStored();  // the cluster changed under the batch
        cluster = partCluster;
        stored = last;
        partEnds.emplace_back(last, revision);
    }
    mirrorStored();
    return true;
}

bool EtcdStore::eraseAll(Bytes table, const std::vector<std::string>& all, bool durable) {
    std::vector<std::string> others;
    const std::vector<std::string>* keys = &all;
    if (hasLocal(table) && std::find(all.begin(), all.end(), m_localKey) != all.end()) {
        if (!writeMirror([&] { return m_mirror.erase(table, bytesOf(m_localKey), durable); })) return false;
        for (const std::string& k : all)
            if (k != m_localKey) others.push_back(k);
        keys = &others;
        if (others.empty()) return true;
    }
    if (!online()) return false;
    const std::string p = tablePrefix(table);
    // In key order, each key once: each part then covers a range of keys of its
    // own, which its guard compares (see putAll).
    std::vector<std::string> sorted(keys->begin(), keys->end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    keys = &sorted;
    std::vector<std::string> etcdKeys, keys64;
    for (std::size_t first = 0; first < keys->size(); first += kMaxOps) {
        const std::size_t last = std::min(keys->size(), first + kMaxOps);
        etcdKeys.clear();
        keys64.clear();
        for (std::size_t i = first; i < last; ++i) {
            etcdKeys.push_back(p + (*keys)[i]);
            keys64.push_back(base64Encode(etcdKeys.back()));
        }
        const GuardedBody part = [&](const std::string& below, bool exact, std::string& body) {
            body.assign("{\"compare\":[");
            appendPartGuards(body, etcdKeys, keys64, below, exact);
            body += "],\"success\":[";
            for (std::size_t i = 0; i < keys64.size(); ++i) {
                body += i > 0 ? ",{\"request_delete_range\":{\"key\":\""
                              : "{\"request_delete_range\":{\"key\":\"";
                body += keys64[i];
                body += "\"}}";
            }
            body += "]}";
        };
        std::string cluster;
        long long revision = 0;
        if (!guardedWrite("batch removal", part, cluster, revision)) return false;
        const std::string mt = mirrorTable(cluster, table);
        writeMirror([&]() VCCBS_REQUIRES(m_mirrorMutex) {
            if (!m_mirror.eraseAll(bytesOf(mt),
                                   std::vector<std::string>(keys->begin() + first, keys->begin() + last),
                                   false))
                return false;
            for (std::size_t i = first; i < last; ++i)
                noteMirrorWrite(mt, bytesOf((*keys)[i]), Bytes{}, true, revision);
            return true;
        });
    }
    return true;
}

}  // namespace vccsdk
