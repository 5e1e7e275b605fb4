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
// most kMaxOps operations and under kMaxBytes each. Every write, of one key or a
// part, is guarded by a compare per key (guardedWrite), so that a late copy of
// an attempt that timed out applies nothing. A batch is written in key order,
// each key once with its last value, so that each part covers a range of keys
// of its own. A batch larger than one part is atomic per part only: when a
// later part fails the answer is false and the earlier parts stay.
//
// The mirror: every successful read and write is copied into it (a read that
// finds nothing removes the key there, a listing removes the keys that the
// cluster no longer holds, a drop empties the table there). The mirror keeps the
// copies of one cluster and prefix apart from any other's: a table's copy is
// the mirror table "@" + the cluster's ID (from the answers' header) +
// tablePrefix(table), so a mirror file that has served another prefix or
// cluster never answers for this one. Its meta table (mirrorMeta) records, per
// endpoint list, the cluster's ID, the endpoint that answered last and an
// outage, so that a new process starts where the last one left off.
//
// Offline: when no member answers within the deadline, reads answer from the
// mirror, writes answer false and leave the mirror alone, and the store logs one
// line for the outage. For retryMs after such a failure every call answers
// offline at once, in this process and (through the mirror's record) in every
// new one; the first call after that tries the cluster again, and the first
// success logs that the cluster is back. A call that members answered but could
// not serve in time (an election that lasts) fails the same way but starts no
// hold-off.
//
// A local entry (keepLocal) never reaches the cluster: it lives in the mirror
// under its own table name, as the embedded store would keep it. Only when the
// mirror has none is the cluster read for it, once: a copy found there (written
// before the entry became local) is kept locally from then on.
#ifndef VCCSDK_ETCD_STORE_H
#define VCCSDK_ETCD_STORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/mutex.h"
#include "etcd_client.h"
#include "store.h"

namespace vccsdk {

class EtcdStore : public Store {
public:
    static constexpr std::size_t kMaxOps = 128;
    static constexpr std::size_t kMaxBytes = 1536 * 1024 - 16 * 1024;  // etcd's 1.5 MiB, less a margin

    using Log = std::function<void(const std::string& line)>;
    EtcdStore(EtcdClient& client, Store& mirror, std::string prefix, long retryMs, Log log);
    // Records the highest revision this process saw (the "known" record), so
    // that the next process's first guarded write needs no renewal.
    ~EtcdStore() override;
    EtcdStore(const EtcdStore&) = delete;
    EtcdStore& operator=(const EtcdStore&) = delete;

    // Takes up what the mirror recorded for these endpoints: the cluster's ID,
    // the endpoint that answered last, an outage. Called once the mirror is open,
    // before the calls that need it (a mirror opened later is taken up then).
    // True when an outage that an earlier process recorded still runs: the store
    // then answers offline at once, and has logged one line.
    bool resume();

    // Checks the settings against the cluster: a keys-only range of one key under
    // the prefix (authenticating first when there is a user). kRefused and
    // kFailed mean the settings are wrong (error says why); kUnreachable lets the
    // store start offline.
    EtcdClient::Status probe(std::string& error);

    // Whether the cluster accepted these settings (a text without secrets) the
    // last time a process checked them with this mirror; and the record of it.
    // A call that the cluster later refuses erases the record.
    bool checkedBefore(const std::string& settings);
    void recordChecked(const std::string& settings);

    // (table, key) stays on this machine: see above.
    void keepLocal(std::string table, std::string key);

    bool get(Bytes table, Bytes key, std::string& value, bool& found) override;
    bool put(Bytes table, Bytes key, Bytes value, bool durable) override;
    bool erase(Bytes table, Bytes key, bool durable) override;
    bool dropTable(Bytes table, bool durable) override;
    bool keys(Bytes table, std::vector<std::string>& out) override;
    bool putAll(Bytes table, const std::vector<Entry>& entries, bool durable) override;
    bool eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) override;
    bool getAll(Bytes table, const std::vector<std::string>& keys,
                std::vector<std::pair<std::string, std::string>>& out) override;

    // What the calling thread's last call of the cluster came to, for tests and
    // tools that keep a history of operations.
    enum class Outcome {
        kServed,    // a member served it
        kOffline,   // not sent: the store answered offline (the mirror, or false)
        kNoAnswer,  // sent, but no member served it in time: a write may yet be applied
        kRefused,   // the cluster answered that it would not
    };
    static Outcome lastOutcome();

    // The etcd key prefix of a table (exposed for tests and tools).
    std::string tablePrefix(Bytes table) const;
    // The mirror table that holds the copy of a table of this prefix in the
    // cluster of that ID.
    std::string mirrorTable(const std::string& clusterId, Bytes table) const;
    // The cluster's ID as the last answer (or the mirror's record) gave it; ""
    // while unknown.
    std::string clusterId();

    // The mirror's record about the cluster, in the mirror's meta table, one
    // named text each:
    //   "cluster <endpoint>"   the ID of the cluster that endpoint answered for
    //   "endpoint <endpoints>" the endpoint that answered last
    //   "outage <endpoints>"   until when no call tries the cluster (ms since 1970, UTC)
    //   "checked"              the settings the cluster last accepted (checkedBefore)
    //   "known <cluster ID>"   the highest revision of that cluster an answer showed
    // where <endpoints> is the endpoint list, sorted and comma-separated.
    class MirrorMeta {
    public:
        explicit MirrorMeta(Store& mirror) : m_mirror(mirror) {}
        // "" when absent or unreadable.
        std::string get(const std::string& name) const;
        // A record the mirror cannot keep costs a new process time, nothing else.
        void set(const std::string& name, const std::string& value);

    private:
        Store& m_mirror;
    };
    MirrorMeta& mirrorMeta() { return m_meta; }

    // For the mirror's copy and watch (mirror_sync.h): a batch into the mirror, in
    // turn with the store's own copies; a read answered before it then leaves
    // the mirror alone (its answer may be older than the batch).
    // A batch of the sync thread holds the cluster as it was at revision. A value
    // this store put into the mirror from a newer answer is put back after it in
    // the same transaction: the mirror never goes back to an older value (a copy
    // begun before this process's own write would otherwise remove it).
    // recorded: as Store::apply gives it.
    bool applyToMirror(ChangeBatch batch, long long revision, std::int64_t* recorded = nullptr)
        VCCBS_EXCLUDES(m_mirrorMutex);
    // From now on the store remembers its own mirror writes until a sync batch
    // at their revision or later has been applied.
    void keepNewerMirrorWrites() VCCBS_EXCLUDES(m_mirrorMutex) {
        vccbs::KMutexLock lock(m_mirrorMutex);
        m_keepNewer = true;
    }
    const std::string& prefix() const { return m_prefix; }
    void learnClusterOf(const std::string& endpoint, const std::string& id) { learnCluster(endpoint, id); }
    EtcdClient& client() { return m_client; }

private:
    // False (offline) while the back-off after a failed call runs.
    bool online();
    // Starts the back-off after a call that found no member; line goes to the
    // log when this starts an outage (one line per outage).
    void goOffline(const std::string& line);
    // Calls the cluster and keeps the offline state, the cluster's ID and the log
    // up to date. A successful answer's cluster ID goes to clusterOut.
    EtcdClient::Result call(const char* what, const std::string& path, const nlohmann::json& request,
                            std::string* clusterOut = nullptr);
    EtcdClient::Result callText(const char* what, const std::string& path, const std::string& body,
                                std::string* clusterOut = nullptr);
    void learnCluster(const std::string& endpoint, const std::string& id);
    // A write (one key's put or removal, or a part of a batch) as a transaction
    // that applies only while the last change of each of its keys is no newer
    // than the highest revision known when the request was made. A request that
    // timed out at one member is sent to the next; a copy that the first still
    // applies later (kept in a link's buffers while a network was cut) then finds
    // the key changed and applies nothing, instead of putting back an old value
    // over acknowledged writes. A guard that fails because another writer changed
    // a key is renewed from the answer's revision and the request sent again.
    // body writes the transaction's JSON with the given guard (the revision each
    // key's mod_revision must be below, as decimal text). A part's first attempt
    // is guarded by one compare over the range from its lowest to its highest key
    // (a compare per key made a batch of 1,000 puts some 40 % slower; one over
    // the range costs next to nothing); a renewal (exact) compares each key, so
    // that writes of others to keys between the part's own do not fail it again.
    // False when the
    // cluster did not apply it; revision: the one it applied at.
    using GuardedBody = std::function<void(const std::string& below, bool exact, std::string& body)>;
    bool guardedWrite(const char* what, const GuardedBody& body, std::string& cluster, long long& revision);
    static GuardedBody oneKey(const std::string& base64Key, const nlohmann::json& op);
    std::string listName(const char* what) const { return std::string(what) + " " + m_endpointList; }
    bool isLocal(Bytes table, Bytes key) const;
    bool hasLocal(Bytes table) const;
    // The local entry's read: the mirror's copy, else the cluster's (kept locally).
    bool getLocal(Bytes table, Bytes key, std::string& value, bool& found);
    // The table's keys in the cluster (or, offline, in the mirror).
    bool clusterKeys(Bytes table, std::vector<std::string>& out);

    // Changes of the mirror go one at a time: threads then wait on a mutex rather
    // than in SQLite's busy handler, which sleeps in steps of milliseconds.
    template <class F>
    bool writeMirror(F&& f) VCCBS_EXCLUDES(m_mirrorMutex) {
        vccbs::KMutexLock lock(m_mirrorMutex);
        ++m_mirrorVersion;
        return f();
    }
    // What a read saw goes into the mirror only if the mirror has not changed
    // since the read was sent: a write of this process that overtook the read
    // must not be undone by the read's older answer.
    template <class F>
    void refreshMirror(std::uint64_t seen, F&& f) VCCBS_EXCLUDES(m_mirrorMutex) {
        vccbs::KMutexLock lock(m_mirrorMutex);
        if (m_mirrorVersion != seen) return;
        ++m_mirrorVersion;
        f();
    }
    std::uint64_t mirrorVersion() VCCBS_EXCLUDES(m_mirrorMutex) {
        vccbs::KMutexLock lock(m_mirrorMutex);
        return m_mirrorVersion;
    }

    EtcdClient& m_client;
    Store& m_mirror;
    std::string m_prefix;
    long m_retryMs;
    Log m_log;
    MirrorMeta m_meta;
    std::string m_endpointList;            // sorted, comma-separated
    std::string m_localTable, m_localKey;  // set before the first call
    vccbs::KMutex m_clusterMutex;
    std::string m_cluster VCCBS_GUARDED_BY(m_clusterMutex);
    std::vector<std::string> m_recordedFor VCCBS_GUARDED_BY(m_clusterMutex);  // "cluster" records made or read
    std::string m_recordedEndpoint VCCBS_GUARDED_BY(m_clusterMutex);          // the "endpoint" record
    std::atomic<long long> m_offlineUntilMs{0};
    std::atomic<bool> m_outage{false};
    // The highest cluster revision an answer has shown: the guard of a single
    // write (see guardedWrite).
    std::atomic<long long> m_knownRevision{0};
    long long m_resumedRevision = 0;  // what resume() took from the "known" record
    vccbs::KMutex m_mirrorMutex;
    std::uint64_t m_mirrorVersion VCCBS_GUARDED_BY(m_mirrorMutex) = 0;
    // Called with m_mirrorMutex held (in writeMirror's or refreshMirror's
    // function), after the mirror took the entry.
    void noteMirrorWrite(const std::string& table, Bytes key, Bytes value, bool erase, long long revision)
        VCCBS_REQUIRES(m_mirrorMutex);
    struct NewerWrite {
        long long revision = 0;
        std::string value;
        bool erase = false;
    };
    bool m_keepNewer VCCBS_GUARDED_BY(m_mirrorMutex) = false;
    std::map<std::pair<std::string, std::string>, NewerWrite> m_newerWrites VCCBS_GUARDED_BY(m_mirrorMutex);
};

}  // namespace vccsdk

#endif  // VCCSDK_ETCD_STORE_H
