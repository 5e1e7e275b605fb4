#include "core/cache.h"

#include <utility>

#include "core/table_names.h"

namespace vccbs {

qn_mutable_string KBasicCCCache::find(const qn_mutable_string& key, bool& found) const {
    found = false;
    if (key.empty()) return qn_mutable_string();
    const std::string_view k = key.view();
    const std::size_t hash = KFlatStringMap::hashOf(k);
    KSharedGuard guard(m_lock);
    std::string_view v;
    if (!m_values.find(k, hash, v)) return qn_mutable_string();
    found = true;
    // The characters are copied rather than a block shared: readers of one value
    // on many threads then write no common reference count.
    return qn_mutable_string(v.data(), static_cast<std::ptrdiff_t>(v.size()));
}

bool KBasicCCCache::lookup(const qn_mutable_string& key, qn_mutable_string& out) const {
    bool found = false;
    qn_mutable_string v = find(key, found);
    if (found) out = std::move(v);
    return found;
}

std::size_t KBasicCCCache::prepareStore(const qn_mutable_string& key) const {
    const std::size_t hash = KFlatStringMap::hashOf(key.view());
    m_values.prefetch(hash);  // a hint, which needs no lock
    return hash;
}

bool KBasicCCCache::store(const qn_mutable_string& key, const qn_mutable_string& value) {
    return store(key, KFlatStringMap::hashOf(key.view()), value);
}

bool KBasicCCCache::store(const qn_mutable_string& key, std::size_t hash, const qn_mutable_string& value) {
    if (key.empty()) return false;
    {
        // A key that already holds this very value needs no exclusive section:
        // the common case of a read from the store that finds what the cache
        // had. A writer that changes it meanwhile is simply the later store.
        KSharedGuard guard(m_lock);
        std::string_view held;
        if (m_values.find(key.view(), hash, held) && held == value.view()) return true;
    }
    // The exclusive section holds the insertion and the copy of key and value into
    // the map's block (from its own pool: a few instructions, not the C heap).
    KExclusiveGuard guard(m_lock);
    m_values.assign(key.view(), hash, value.view());
    return true;
}

KBasicCCCacheManager::KBasicCCCacheManager() = default;

KBasicCCCacheManager::~KBasicCCCacheManager() = default;

KBasicCCCache* KBasicCCCacheManager::findCache(std::string_view table) const {
    if (table.empty()) return m_defaultRaw.load(std::memory_order_acquire);
    if (table == std::string_view(kMainTable)) {
        if (KBasicCCCache* c = m_mainRaw.load(std::memory_order_acquire)) return c;
    }
    const std::shared_ptr<KBasicCCCache>* c = m_tables.find(table);
    return c ? c->get() : nullptr;
}

KBasicCCCache& KBasicCCCacheManager::cacheFor(std::string_view table) {
    if (KBasicCCCache* c = findCache(table)) return *c;
    return *createCache(table);
}

std::shared_ptr<KBasicCCCache> KBasicCCCacheManager::createCache(std::string_view table) {
    // The new cache is made before any lock is taken, so that the locked part
    // stays short; when another thread created the table's cache first, it wins
    // and this one is dropped.
    auto fresh = std::make_shared<KBasicCCCache>();
    if (!table.empty()) {
        const std::shared_ptr<KBasicCCCache>& c = m_tables.findOrInsert(table, std::move(fresh));
        if (table == std::string_view(kMainTable)) m_mainRaw.store(c.get(), std::memory_order_release);
        return c;
    }
    KMutexLock guard(m_defaultMutex);
    if (!m_defaultCache) {
        m_defaultCache = std::move(fresh);
        m_defaultRaw.store(m_defaultCache.get(), std::memory_order_release);
    }
    return m_defaultCache;
}

std::shared_ptr<KBasicCCCache> KBasicCCCacheManager::tableCache(const qn_mutable_string& table) {
    if (!table.empty()) {
        if (const std::shared_ptr<KBasicCCCache>* c = m_tables.find(table.view())) return *c;
    }
    return createCache(table.view());
}

bool KBasicCCCacheManager::lookup(const qn_mutable_string& table, const qn_mutable_string& key,
                                  qn_mutable_string& out) {
    return cacheFor(table.view()).lookup(key, out);
}

bool KBasicCCCacheManager::store(const qn_mutable_string& table, const qn_mutable_string& key,
                                 const qn_mutable_string& value) {
    return cacheFor(table.view()).store(key, value);
}

}  // namespace vccbs
