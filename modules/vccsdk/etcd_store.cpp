/*
 * Serves table reads and writes from an etcd cluster and keeps a local store in step, to answer
 * reads when the cluster is out of reach. Each table operation first asks whether a back-off is
 * running, then sends its request through one wrapper that tracks the outage, decodes the Base64
 * answer and updates the mirror. Writes touch the mirror only after the cluster has accepted them.
 * Reads note the mirror's version before the request and copy their answer only if that version
 * still stands. The outage state is held in atomics and the version under a mutex, so threads
 * share both.
 */
#include "etcd_store.h"

#include <chrono>

namespace vccsdk {
namespace {

using Json = nlohmann::json;

// A steady clock, so that setting the system time neither prolongs nor cuts short a back-off.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A null pointer, which has to come with size 0, becomes an empty string instead of reaching the
// std::string constructor.
std::string text(Bytes b) { return std::string(b.data ? b.data : "", b.size); }

// The first key after every key that starts with p (p ends with "/", so no carry).
std::string prefixEnd(std::string p) {
    // "/p/t/" becomes "/p/t0", as "0" follows "/" in byte order. Trailing 0xFF bytes cannot be
    // raised and are dropped; if nothing is left, the single zero byte tells etcd to range to the
    // end of the key space.
    while (!p.empty()) {
        unsigned char& last = reinterpret_cast<unsigned char&>(p.back());
        if (last < 0xFF) {
            ++last;
            return p;
        }
        p.pop_back();
    }
    return std::string(1, '\0');
}

// A Base64 field of a key-value of the answer; absent fields are empty (the
// gateway leaves out empty values).
bool field(const Json& kv, const char* name, std::string& out) {
    // Absence is a success with an empty value; a field that is not a string or not Base64 is a
    // failure.
    out.clear();
    auto it = kv.find(name);
    if (it == kv.end()) return true;
    return it->is_string() && base64Decode(it->get<std::string>(), out);
}

// The kvs of a range answer as (key, value) pairs; false on a malformed answer.
bool rangeEntries(const Json& range, std::vector<std::pair<std::string, std::string>>& out) {
    // An answer without kvs is an empty range, not an error. Entries are appended, and some may
    // already be in out when a later one is malformed, so callers drop the list on false.
    auto kvs = range.find("kvs");
    if (kvs == range.end()) return true;
    if (!kvs->is_array()) return false;
    for (const Json& kv : *kvs) {
        std::string k, v;
        if (!kv.is_object() || !field(kv, "key", k) || !field(kv, "value", v)) return false;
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

// The gateway leaves out false flags, so an absent one counts as false.
bool isTrue(const Json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The client and the mirror are held by reference and must outlive the store. No request is sent
// here.
EtcdStore::EtcdStore(EtcdClient& client, Store& mirror, std::string prefix, long retryMs, Log log)
    : m_client(client),
      m_mirror(mirror),
      m_prefix(std::move(prefix)),
      m_retryMs(retryMs),
      m_log(std::move(log)) {}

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

bool EtcdStore::online() { return nowMs() >= m_offlineUntilMs.load(std::memory_order_acquire); }

// Every failure restarts the back-off: with 5000 ms, one at time 20000 keeps the store offline
// until 25000. The exchange lets only the thread that starts the outage write the line.
void EtcdStore::goOffline(const std::string& line) {
    m_offlineUntilMs.store(nowMs() + m_retryMs, std::memory_order_release);
    if (!m_outage.exchange(true)) m_log(line);
}

EtcdClient::Result EtcdStore::call(const char* what, const std::string& path, const Json& request) {
    EtcdClient::Result r = m_client.call(path, request);
    if (r.status == EtcdClient::Status::kUnreachable) {
        goOffline("etcd cluster unreachable (" + r.error +
                  "); reads answer from the local mirror, writes fail; " + "trying again every " +
                  std::to_string(m_retryMs) + " ms");
    } else {
        // Any status but kUnreachable ends the outage, errors included. The exchange makes one
        // thread report the return.
        if (m_outage.exchange(false)) m_log("etcd cluster reachable again");
        if (r.status != EtcdClient::Status::kOk) m_log(std::string("etcd ") + what + " failed: " + r.error);
    }
    return r;
}

// Goes to the client directly, so an error is returned to the caller instead of logged. An
// unreachable cluster starts the back-off here, which spares the first operations from waiting out
// the deadline again. An empty prefix range is a success.
EtcdClient::Status EtcdStore::probe(std::string& error) {
    const Json request = {{"key", base64Encode(m_prefix)},
                          {"range_end", base64Encode(prefixEnd(m_prefix))},
                          {"limit", 1},
                          {"keys_only", true}};
    EtcdClient::Result r = m_client.call("/v3/kv/range", request);
    error = r.error;
    if (r.status == EtcdClient::Status::kUnreachable)
        goOffline("etcd cluster unreachable at start (" + r.error + "); reads answer from the local mirror");
    return r.status;
}

// True with found false means the key does not exist; false means the read failed.
bool EtcdStore::get(Bytes table, Bytes key, std::string& value, bool& found) {
    found = false;
    if (!online()) return m_mirror.get(table, key, value, found);
    const std::string k = tablePrefix(table) + text(key);
    // Has to be taken before the request is sent: taken later, it would already include a write
    // that overtook the read, and the older answer would overwrite that write in the mirror.
    const std::uint64_t seen = mirrorVersion();
    const EtcdClient::Result r = call("read", "/v3/kv/range", Json{{"key", base64Encode(k)}});
    if (r.status == EtcdClient::Status::kUnreachable) return m_mirror.get(table, key, value, found);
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
    std::string mirrored;
    bool inMirror = false;
    const bool known = m_mirror.get(table, key, mirrored, inMirror);
    // A found value is copied when the mirror's lookup failed, has no entry or differs. A missing
    // one is erased when the lookup failed or still finds the key.
    if (found ? !known || !inMirror || mirrored != value : !known || inMirror) {
        refreshMirror(seen, [&] {
            if (found)
                m_mirror.put(table, key, Bytes{value.data(), value.size()}, false);
            else
                m_mirror.erase(table, key, false);
        });
    }
    return true;
}

// The cluster comes first, so a refused write leaves the mirror as it was. The mirror's own result
// is ignored, because the cluster already holds the value; its durable flag is false for the same
// reason.
bool EtcdStore::put(Bytes table, Bytes key, Bytes value, bool) {
    if (!online()) return false;
    const Json request = {{"key", base64Encode(tablePrefix(table) + text(key))},
                          {"value", base64Encode(text(value))}};
    if (call("write", "/v3/kv/put", request).status != EtcdClient::Status::kOk) return false;
    writeMirror([&] { m_mirror.put(table, key, value, false); });
    return true;
}

// Removing a key that does not exist also answers true, as etcd accepts a delete-range that
// matches nothing.
bool EtcdStore::erase(Bytes table, Bytes key, bool) {
    if (!online()) return false;
    const Json request = {{"key", base64Encode(tablePrefix(table) + text(key))}};
    if (call("remove", "/v3/kv/deleterange", request).status != EtcdClient::Status::kOk) return false;
    writeMirror([&] { m_mirror.erase(table, key, false); });
    return true;
}

bool EtcdStore::dropTable(Bytes table, bool) {
    if (!online()) return false;
    const std::string p = tablePrefix(table);
    const Json request = {{"key", base64Encode(p)}, {"range_end", base64Encode(prefixEnd(p))}};
    if (call("drop", "/v3/kv/deleterange", request).status != EtcdClient::Status::kOk) return false;
    writeMirror([&] { m_mirror.dropTable(table, false); });
    return true;
}

// The names are gathered in a local list and appended to out at the end. If the cluster drops out
// between pages, that list is discarded and the mirror answers alone, so the two are never mixed.
bool EtcdStore::keys(Bytes table, std::vector<std::string>& out) {
    if (!online()) return m_mirror.keys(table, out);
    const std::string p = tablePrefix(table);
    const std::string end = prefixEnd(p);
    std::vector<std::string> found;
    std::string from = p;
    std::string revision;
    const std::uint64_t seen = mirrorVersion();
    // A table of 2500 keys takes three requests, of 1000, 1000 and 500 keys.
    constexpr int kPage = 1000;
    // Each page starts after the last key of the one before: the loop ends.
    for (;;) {
        Json request = {{"key", base64Encode(from)},
                        {"range_end", base64Encode(end)},
                        {"limit", kPage},
                        {"keys_only", true}};
        if (!revision.empty()) request["revision"] = revision;  // one snapshot for all pages
        const EtcdClient::Result r = call("listing", "/v3/kv/range", request);
        if (r.status == EtcdClient::Status::kUnreachable) return m_mirror.keys(table, out);
        if (r.status != EtcdClient::Status::kOk) return false;
        if (revision.empty()) revision = revisionOf(r.body);
        std::vector<std::pair<std::string, std::string>> kvs;
        if (!rangeEntries(r.body, kvs)) return false;
        for (const auto& kv : kvs)
            if (kv.first.compare(0, p.size(), p) == 0) found.push_back(kv.first.substr(p.size()));
        // The test for an empty page protects the back() below and ends the loop even if the
        // answer claims more.
        if (!isTrue(r.body, "more") || kvs.empty()) break;
        // A key with a zero byte appended is the smallest key after it, so the next page neither
        // repeats nor skips one.
        from = kvs.back().first + std::string(1, '\0');
    }
    // The mirror keeps only the keys the cluster still holds.
    refreshMirror(seen, [&] {
        std::vector<std::string> mirrored;
        if (!m_mirror.keys(table, mirrored)) return;
        std::vector<std::string> gone;
        // A merge walk in which j only moves forward: with a and c found and a, b, c mirrored, j
        // stands at c when b is looked at, so b is gone. New keys are not added, as the listing
        // carries no values.
        std::size_t j = 0;
        for (const std::string& k : mirrored) {  // both in byte order
            while (j < found.size() && found[j] < k) ++j;
            if (j == found.size() || found[j] != k) gone.push_back(k);
        }
        if (!gone.empty()) m_mirror.eraseAll(table, gone, false);
    });
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

// Keys that do not exist are left out of the result and are no failure. As in keys, out is filled
// only once all parts have succeeded.
bool EtcdStore::getAll(Bytes table, const std::vector<std::string>& keys,
                       std::vector<std::pair<std::string, std::string>>& out) {
    if (!online()) return m_mirror.getAll(table, keys, out);
    const std::string p = tablePrefix(table);
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::string> absent;
    std::string revision;
    const std::uint64_t seen = mirrorVersion();
    // 300 keys go out as parts of 128, 128 and 44.
    for (std::size_t first = 0; first < keys.size(); first += kMaxOps) {
        const std::size_t last = std::min(keys.size(), first + kMaxOps);
        Json ops = Json::array();
        for (std::size_t i = first; i < last; ++i) {
            Json range = {{"key", base64Encode(p + keys[i])}};
            if (!revision.empty()) range["revision"] = revision;  // later parts read the same snapshot
            ops.push_back({{"request_range", range}});
        }
        // A transaction without comparisons takes its success branch, so all ranges of the part
        // run.
        const EtcdClient::Result r = call("batch read", "/v3/kv/txn", Json{{"success", ops}});
        if (r.status == EtcdClient::Status::kUnreachable) return m_mirror.getAll(table, keys, out);
        if (r.status != EtcdClient::Status::kOk) return false;
        if (revision.empty()) revision = revisionOf(r.body);
        auto responses = r.body.find("responses");
        // etcd answers each operation in order, and the loop below pairs response i - first with
        // keys[i]; a different count would break that pairing.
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
    // The version check covers the whole batch: a single change of the mirror since the first
    // request makes it skip all copies and removals.
    refreshMirror(seen, [&] {
        std::vector<Entry> copies;
        copies.reserve(found.size());
        for (const auto& kv : found) copies.push_back(Entry{kv.first, kv.second});
        if (!copies.empty()) m_mirror.putAll(table, copies, false);
        if (!absent.empty()) m_mirror.eraseAll(table, absent, false);
    });
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

// Each part is mirrored as soon as it is accepted, so after a later failure the mirror still
// matches the parts that stay in the cluster. The keys within a part must differ, since etcd
// refuses a transaction that puts one key twice.
bool EtcdStore::putAll(Bytes table, const std::vector<Entry>& entries, bool) {
    if (!online()) return false;
    const std::string p = tablePrefix(table);
    std::size_t first = 0;
    while (first < entries.size()) {
        // One part: at most kMaxOps entries and kMaxBytes of keys and values (at least one entry).
        std::size_t last = first, bytes = 0;
        while (last < entries.size() && last - first < kMaxOps) {
            const std::size_t size = p.size() + entries[last].key.size() + entries[last].value.size() + 16;
            // The limit is 1556480 bytes: of three entries counted at 700000 each, two make
            // 1400000 and the third opens the next part. An entry over the limit still goes out
            // alone, because a part always takes its first entry, and so the outer loop advances.
            if (last > first && bytes + size > kMaxBytes) break;
            bytes += size;
            ++last;
        }
        Json ops = Json::array();
        for (std::size_t i = first; i < last; ++i)
            ops.push_back(
                {{"request_put",
                  {{"key", base64Encode(p + entries[i].key)}, {"value", base64Encode(entries[i].value)}}}});
        if (call("batch write", "/v3/kv/txn", Json{{"success", ops}}).status != EtcdClient::Status::kOk)
            return false;
        writeMirror([&] {
            m_mirror.putAll(table, std::vector<Entry>(entries.begin() + first, entries.begin() + last),
                            false);
        });
        first = last;
    }
    return true;
}

bool EtcdStore::eraseAll(Bytes table, const std::vector<std::string>& keys, bool) {
    if (!online()) return false;
    const std::string p = tablePrefix(table);
    // Parts are cut by count: 130 keys make one of 128 and one of 2. As with putAll, the mirror
    // follows part by part.
    for (std::size_t first = 0; first < keys.size(); first += kMaxOps) {
        const std::size_t last = std::min(keys.size(), first + kMaxOps);
        Json ops = Json::array();
        for (std::size_t i = first; i < last; ++i)
            ops.push_back({{"request_delete_range", {{"key", base64Encode(p + keys[i])}}}});
        if (call("batch removal", "/v3/kv/txn", Json{{"success", ops}}).status != EtcdClient::Status::kOk)
            return false;
        writeMirror([&] {
            m_mirror.eraseAll(table, std::vector<std::string>(keys.begin() + first, keys.begin() + last),
                              false);
        });
    }
    return true;
}

}  // namespace vccsdk
