// The value cache of the configuration core: one cache per table name, keys and
// values in the clear. Nothing is ever evicted; an empty cached value marks a key
// known to have no value.
#ifndef VCCBS_CORE_CACHE_H
#define VCCBS_CORE_CACHE_H

#include <memory>
#include <unordered_map>

#include <vccbs/mutable_string.h>

#include "core/sharded_lock.h"

namespace vccbs {

typedef std::unordered_map<qn_mutable_string, qn_mutable_string, qn_mutable_string_hash> KStringMap;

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

class KBasicCCCacheManager {
public:
    KBasicCCCacheManager() = default;
    KBasicCCCacheManager(const KBasicCCCacheManager&) = delete;
    KBasicCCCacheManager& operator=(const KBasicCCCacheManager&) = delete;

    // The table's cache, created on first use; never null. A table name keeps its
    // cache for the life of the manager.
    std::shared_ptr<KBasicCCCache> tableCache(const qn_mutable_string& table);

    // Both create the table's cache when it has none yet, even for an empty key.
    bool lookup(const qn_mutable_string& table, const qn_mutable_string& key, qn_mutable_string& out);
    bool store(const qn_mutable_string& table, const qn_mutable_string& key, const qn_mutable_string& value);

private:
    // The cache stays owned by the manager, so a plain pointer stays valid.
    KBasicCCCache* findCache(const qn_mutable_string& table);
    KBasicCCCache* cacheOf(const qn_mutable_string& table);

    KShardedSharedMutex m_lock;
    std::shared_ptr<KBasicCCCache> m_defaultCache;
    std::unordered_map<qn_mutable_string, std::shared_ptr<KBasicCCCache>, qn_mutable_string_hash> m_tables;
};

}  // namespace vccbs

#endif
