// Keeps the etcd store's mirror a copy of the whole prefix, in a thread of its
// own while the module is loaded.
//
// The mirror records, per cluster and prefix, the cluster's revision it
// reflects (the meta entry "revision <cluster> <prefix>"). Without one, the
// thread copies the prefix: ranges at one revision (100 keys first, doubling up
// to pageSize, so that a short process gets pages through), each page
// one transaction of the mirror that also removes the mirror's entries between
// the page before and this page's last key (the keys the cluster no longer
// holds), so the copy ends equal to the cluster at that revision with no list
// of keys in memory. A copy records how far it got ("copy <cluster> <prefix>" =
// "<revision> <last key in Base64>"): a process that ends before the copy is
// through leaves it to the next process, which goes on from there while that
// revision is not compacted.
//
// Then it watches the prefix from the revision after the recorded one (etcd's
// v3 watch over the JSON gateway: one POST whose answer is a stream of JSON
// lines) and applies each answer's puts and deletes in revision order, with
// the new revision, in one transaction of the mirror; an event at or below the
// applied revision (a resumed watch's repeat) is skipped. A watch from a
// compacted revision copies again. A stream that breaks is resumed from the
// applied revision at the next endpoint; after a round of endpoints that all
// failed the thread waits retryMs. A stream that its transport ended as timed
// out while idle is opened again at once from the applied revision (WinHTTP,
// for https:// on Windows, ends a stream that had no data for a minute). A
// transport that cannot stream (its stream() answers "streaming unsupported")
// polls instead: a copy at the cluster's revision every pollMs, which also
// sees deletes.
//
// A watch stream that brings nothing (no event, no progress note) for
// livenessMs is checked: a second thread of the sync sends its member a cheap
// read (a linearizable range of one key, bounded by the client's request
// timeout). A member that does not answer it (hung: stopped, or its host
// frozen) or answers that it cannot serve it (cut from the others: no leader)
// ends the stream, which goes on at the next member from the applied revision.
//
// The thread never holds up a call of the store: it uses its own calls of the
// client and takes the mirror only for one page or answer at a time. stop()
// (and the destructor) ends a stream, range or wait at once and joins the
// thread (where the transport cannot stream, a range under way ends within the
// client's bounds first).
//
// Keys under the prefix that this store did not write (no "/" after the
// table's part) are not copied: no table's read could find them.
#ifndef VCCSDK_MIRROR_SYNC_H
#define VCCSDK_MIRROR_SYNC_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "util/mutex.h"
#include "etcd_store.h"
#include "http_transport.h"

namespace vccsdk {

class MirrorSync {
public:
    struct Options {
        long retryMs = 5000;  // the wait after a round in which no endpoint served
        int pageSize = 1000;  // keys per range of a copy
        long pollMs = 1000;   // the copy's interval where the transport cannot stream
        long livenessMs = 1000;  // a stream idle this long is checked (0: never)
        // Called by the thread for each event of a watch once the mirror holds it
        // (tests and benchmarks follow the stream with it); may be empty.
        std::function<void(std::int64_t revision, const std::string& etcdKey, bool erase)> onEvent;
    };
    using Log = std::function<void(const std::string& line)>;

    MirrorSync(EtcdStore& store, Store& mirror, Options options, Log log);
    ~MirrorSync();
    MirrorSync(const MirrorSync&) = delete;
    MirrorSync& operator=(const MirrorSync&) = delete;

    // Starts the thread (once).
    void start();
    // Ends the thread promptly; the mirror keeps what was applied.
    void stop();

    // The revision the mirror reflects as this thread last applied it (0: none yet).
    std::int64_t appliedRevision() const { return m_applied.load(std::memory_order_acquire); }
    // Copies completed and watch streams opened by this thread, for tests.
    int copies() const { return m_copies.load(std::memory_order_acquire); }
    int streams() const { return m_streams.load(std::memory_order_acquire); }
    int pages() const { return m_pages.load(std::memory_order_acquire); }  // ranges of copies applied
    // Streams that the liveness check ended (their member did not answer it).
    int hungStreams() const { return m_hung.load(std::memory_order_acquire); }
    // The endpoint of the current (or last) watch stream.
    std::string streamEndpoint();

    static std::string revisionName(const std::string& cluster, const std::string& prefix) {
        return "revision " + cluster + " " + prefix;
    }
    static std::string copyName(const std::string& cluster, const std::string& prefix) {
        return "copy " + cluster + " " + prefix;
    }

private:
    enum class End { kDone, kCompacted, kFailed, kStopped, kRenew };
    void run();
    // A range of the thread's own: the endpoints in turn from the current one,
    // each within the client's request bound, ended at once by stop().
    EtcdClient::Result range(const nlohmann::json& request);
    bool learnCluster();
    End copy();
    End watch();
    // The mirror table and key of an etcd key; false for a key outside the
    // tables of the prefix.
    bool split(const std::string& etcdKey, std::string& table, std::string& key) const;
    // A bound in the mirror's order for any etcd key under the prefix.
    void bound(const std::string& etcdKey, std::string& table, std::string& key) const;
    // Waits ms or until stopped; false when stopped.
    bool pause(long ms);
    // The liveness check's thread (see above).
    void checkStreams();
    // Whether the member at endpoint answers a cheap read within the request
    // timeout; stop ends the read at once.
    bool answers(const std::string& endpoint, const std::string& token, StreamStop& stop);
    // The current watch's stream, for the check: set while it runs.
    void attachStream(StreamStop* stop, const std::string& token);
    bool stopped() const { return m_streamStop.stopped(); }

    EtcdStore& m_store;
    Store& m_mirror;
    Options m_options;
    Log m_log;
    std::string m_prefix, m_prefixEnd;
    std::string m_cluster;    // the thread's own: learnt by its first answer
    std::size_t m_endpoint = 0;  // the thread's own: where its calls start
    std::atomic<std::int64_t> m_applied{0};
    std::atomic<int> m_copies{0}, m_streams{0}, m_pages{0}, m_hung{0};
    StreamStop m_streamStop;  // stop(): the thread's ranges and waits
    vccbs::KMutex m_mutex;
    vccbs::KCondVar m_wake;
    std::string m_streamEndpoint VCCBS_GUARDED_BY(m_mutex);
    // The current watch stream's own stop (stop() and the check end it), its
    // token, a number that changes with each stream, and when it last brought data.
    StreamStop* m_watchStop VCCBS_GUARDED_BY(m_mutex) = nullptr;
    std::string m_watchToken VCCBS_GUARDED_BY(m_mutex);
    std::uint64_t m_watchNumber VCCBS_GUARDED_BY(m_mutex) = 0;
    std::atomic<long long> m_lastDataMs{0};
    StreamStop* m_checkStop VCCBS_GUARDED_BY(m_mutex) = nullptr;  // the check's read under way
    std::thread m_thread, m_checker;
    bool m_started VCCBS_GUARDED_BY(m_mutex) = false;
};

}  // namespace vccsdk

#endif  // VCCSDK_MIRROR_SYNC_H
