// The store over an etcd v3 cluster, with a local store as its offline mirror.
//
// Mapping: the etcd key of (table, key) is
//     prefix + table with "%" and "/" percent-encoded + "/" + key
// so no two tables share keys and a prefix range of one table never reaches
// another; the etcd value is the stored value, byte for byte.
//
// Calls: get is a linearizable range; put and erase are a put and a delete-range
// (etcd answers only once a quorum has the change on disk, so every write is
// durable and the flag changes nothing); keys is a keys-only prefix range read in
// pages at one revision; dropTable is a prefix delete-range; getAll is one
// transaction of ranges per part; putAll and eraseAll are transactions of at
// most kMaxOps operations and under kMaxBytes each. A batch larger than one part
// is atomic per part only: when a later part fails the answer is false and the
// earlier parts stay.
//
// The mirror: every successful read and write is copied into it (a read that
// finds nothing removes the key there, a listing removes the keys that the
// cluster no longer holds, a drop empties the table there).
//
// Offline: when no endpoint answers within the deadline, reads answer from the
// mirror, writes answer false and leave the mirror alone, and the store logs one
// line for the outage. For retryMs after such a failure every call answers
// offline at once; the first call after that tries the cluster again, and the
// first success logs that the cluster is back.
#ifndef VCCSDK_ETCD_STORE_H
#define VCCSDK_ETCD_STORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "etcd_client.h"
#include "store.h"

namespace vccsdk {

class EtcdStore : public Store {
public:
    static constexpr std::size_t kMaxOps = 128;
    static constexpr std::size_t kMaxBytes = 1536 * 1024 - 16 * 1024;  // etcd's 1.5 MiB, less a margin

    using Log = std::function<void(const std::string& line)>;
    EtcdStore(EtcdClient& client, Store& mirror, std::string prefix, long retryMs, Log log);

    // Checks the settings against the cluster: a keys-only range of one key under
    // the prefix (authenticating first when there is a user). kRefused and
    // kFailed mean the settings are wrong (error says why); kUnreachable lets the
    // store start offline.
    EtcdClient::Status probe(std::string& error);

    bool get(Bytes table, Bytes key, std::string& value, bool& found) override;
    bool put(Bytes table, Bytes key, Bytes value, bool durable) override;
    bool erase(Bytes table, Bytes key, bool durable) override;
    bool dropTable(Bytes table, bool durable) override;
    bool keys(Bytes table, std::vector<std::string>& out) override;
    bool putAll(Bytes table, const std::vector<Entry>& entries, bool durable) override;
    bool eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) override;
    bool getAll(Bytes table, const std::vector<std::string>& keys,
                std::vector<std::pair<std::string, std::string>>& out) override;

    // The etcd key prefix of a table (exposed for tests and tools).
    std::string tablePrefix(Bytes table) const;

private:
    // False (offline) while the back-off after a failed call runs.
    bool online();
    // Starts the back-off after a call that found no member; line goes to the
    // log when this starts an outage (one line per outage).
    void goOffline(const std::string& line);
    // Calls the cluster and keeps the offline state and the log up to date.
    EtcdClient::Result call(const char* what, const std::string& path, const nlohmann::json& request);

    // Changes of the mirror go one at a time: threads then wait on a mutex rather
    // than in SQLite's busy handler, which sleeps in steps of milliseconds.
    template <class F>
    void writeMirror(F&& f) {
        std::lock_guard<std::mutex> lock(m_mirrorMutex);
        ++m_mirrorVersion;
        f();
    }
    // What a read saw goes into the mirror only if the mirror has not changed
    // since the read was sent: a write of this process that overtook the read
    // must not be undone by the read's older answer.
    template <class F>
    void refreshMirror(std::uint64_t seen, F&& f) {
        std::lock_guard<std::mutex> lock(m_mirrorMutex);
        if (m_mirrorVersion != seen) return;
        ++m_mirrorVersion;
        f();
    }
    std::uint64_t mirrorVersion() {
        std::lock_guard<std::mutex> lock(m_mirrorMutex);
        return m_mirrorVersion;
    }

    EtcdClient& m_client;
    Store& m_mirror;
    std::string m_prefix;
    long m_retryMs;
    Log m_log;
    std::atomic<long long> m_offlineUntilMs{0};
    std::atomic<bool> m_outage{false};
    std::mutex m_mirrorMutex;
    std::uint64_t m_mirrorVersion = 0;  // guarded by m_mirrorMutex
};

}  // namespace vccsdk

#endif  // VCCSDK_ETCD_STORE_H
