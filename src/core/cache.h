// The value cache of the configuration core: one cache per table name, keys and
// values in the clear. Nothing is ever evicted; an empty cached value marks a key
// known to have no value.
#ifndef VCCBS_CORE_CACHE_H
#define VCCBS_CORE_CACHE_H

#include <atomic>
#include <memory>
#include <string_view>

#include <vccbs/mutable_string.h>

#include "core/flat_string_map.h"
#include "core/sharded_lock.h"
#include "core/table_index.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace vccbs {

class KBasicCCCache {
public:
    KBasicCCCache() = default;
    KBasicCCCache(const KBasicCCCache&) = delete;
    KBasicCCCache& operator=(const KBasicCCCache&) = delete;

    // An empty key is never stored nor found.
    bool lookup(const qn_mutable_string& key, qn_mutable_string& out) const;
    // The same lookup returning the value (empty on a miss, found false): a caller
    // that returns it builds the characters straight into its own result, with no
    // temporary value moved through the stack.
    qn_mutable_string find(const qn_mutable_string& key, bool& found) const;
    bool store(const qn_mutable_string& key, const qn_mutable_string& value);
    // For a store of key that follows slower work (a read from the store): the
    // hash to pass to store, with the key's slot already on its way to the cache.
    // Reads the map's slot array without the lock (a prefetch is only a hint).
    std::size_t prepareStore(const qn_mutable_string& key) const VCCBS_NO_THREAD_SAFETY_ANALYSIS;
    bool store(const qn_mutable_string& key, std::size_t hash, const qn_mutable_string& value);

private:
    mutable KShardedSharedMutex m_lock;
    KFlatStringMap m_values VCCBS_GUARDED_BY(m_lock);
};

// Table caches are created on first use and never dropped. Finding a table's
// cache takes no lock (see table_index.h); creating one takes the index's mutex,
// and costs time and memory linear in the number of tables.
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

    // The number of named tables that have a cache.
    std::size_t tableCount() const { return m_tables.size(); }

private:
    // The cache stays owned by the manager, so a plain pointer stays valid.
    KBasicCCCache* findCache(std::string_view table) const;
    // The table's cache, made when it has none yet.
    std::shared_ptr<KBasicCCCache> createCache(std::string_view table);

    KMutex m_defaultMutex;  // serialises the creation of the empty name's cache
    std::shared_ptr<KBasicCCCache> m_defaultCache VCCBS_GUARDED_BY(m_defaultMutex);
    std::atomic<KBasicCCCache*> m_defaultRaw{nullptr};
    // The cache of "maintable", the table of default options, found without
    // hashing its name; null until it exists.
    std::atomic<KBasicCCCache*> m_mainRaw{nullptr};
    KTableIndex m_tables;
};

}  // namespace vccbs

#endif
