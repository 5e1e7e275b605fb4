// The value cache of the configuration core: one cache per table name, keys and
// values in the clear. Nothing is ever evicted; an empty cached value marks a key
// known to have no value.
#ifndef VCCBS_CORE_CACHE_H
#define VCCBS_CORE_CACHE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vccbs/mutable_string.h>

#include "core/sharded_lock.h"

namespace vccbs {

// A key with its hash, computed once: walking a bucket then compares numbers
// instead of hashing every key it passes. The hash reads the bytes a word at a
// time (the standard library's string hash), which keeps lookups of long keys
// short. A stored key owns its text; a probe only views the caller's, so a lookup
// copies no string and touches no reference count of the caller's key.
struct KHashedKey {
    explicit KHashedKey(const qn_mutable_string& s) : owner(s), text(owner.view()), hash(hashOf(text)) {}
    static KHashedKey probe(const qn_mutable_string& s) { return KHashedKey(s.view()); }
    static KHashedKey probe(std::string_view s) { return KHashedKey(s); }

    KHashedKey(const KHashedKey& o) : owner(o.owner), text(owner.view()), hash(o.hash) {}
    KHashedKey& operator=(const KHashedKey&) = delete;

    bool operator==(const KHashedKey& o) const { return hash == o.hash && text == o.text; }

    qn_mutable_string owner;  // empty in a probe
    std::string_view text;
    std::size_t hash;

private:
    explicit KHashedKey(std::string_view view) : text(view), hash(hashOf(view)) {}
    static std::size_t hashOf(std::string_view v) { return std::hash<std::string_view>()(v); }
};
struct KHashedKeyHash {
    std::size_t operator()(const KHashedKey& k) const noexcept { return k.hash; }
};

typedef std::unordered_map<KHashedKey, qn_mutable_string, KHashedKeyHash> KStringMap;

class KBasicCCCache {
public:
    KBasicCCCache() = default;
    KBasicCCCache(const KBasicCCCache&) = delete;
    KBasicCCCache& operator=(const KBasicCCCache&) = delete;

    // An empty key is never stored nor found.
    bool lookup(const qn_mutable_string& key, qn_mutable_string& out) const;
    bool store(const qn_mutable_string& key, const qn_mutable_string& value);

private:
    mutable KShardedSharedMutex m_lock;
    KStringMap m_values;
};

// Table caches are created rarely and never dropped, so the table map is read
// without a lock: each creation publishes a new copy of the map, and every copy
// lives as long as the manager.
class KBasicCCCacheManager {
public:
    KBasicCCCacheManager();
    ~KBasicCCCacheManager();
    KBasicCCCacheManager(const KBasicCCCacheManager&) = delete;
    KBasicCCCacheManager& operator=(const KBasicCCCacheManager&) = delete;

    // The table's cache, created on first use; never null. A table name keeps its
    // cache for the life of the manager.
    std::shared_ptr<KBasicCCCache> tableCache(const qn_mutable_string& table);

    // The table's cache, created on first use, as a reference that stays valid for
    // the life of the manager. It takes the name as a view, so a caller with a
    // constant name builds no string for it.
    KBasicCCCache& cacheFor(std::string_view table);

    // Both create the table's cache when it has none yet, even for an empty key.
    bool lookup(const qn_mutable_string& table, const qn_mutable_string& key, qn_mutable_string& out);
    bool store(const qn_mutable_string& table, const qn_mutable_string& key, const qn_mutable_string& value);

private:
    typedef std::unordered_map<KHashedKey, std::shared_ptr<KBasicCCCache>, KHashedKeyHash> TableMap;

    // The cache stays owned by the manager, so a plain pointer stays valid.
    KBasicCCCache* findCache(std::string_view table) const;

    std::mutex m_createMutex;  // serialises the creation of table caches
    std::shared_ptr<KBasicCCCache> m_defaultCache;
    std::atomic<KBasicCCCache*> m_defaultRaw{nullptr};
    std::atomic<const TableMap*> m_tables{nullptr};
    std::vector<std::unique_ptr<const TableMap>> m_versions;  // every published map
};

}  // namespace vccbs

#endif
