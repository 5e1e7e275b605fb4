#include "core/cache.h"

#include <mutex>

namespace vccbs {

bool KBasicCCCache::lookup(const qn_mutable_string& key, qn_mutable_string& out) const {
    if (key.empty()) return false;
    KSharedGuard guard(m_lock);
    const auto it = m_values.find(key);
    if (it == m_values.end()) return false;
    out = it->second;
    return true;
}

bool KBasicCCCache::store(const qn_mutable_string& key, const qn_mutable_string& value) {
    if (key.empty()) return false;
    // Copies are made before the exclusive section, so it holds only the insertion.
    // The value replaced is released after it.
    qn_mutable_string k(key), v(value), old;
    std::lock_guard<KShardedSharedMutex> guard(m_lock);
    auto it = m_values.find(k);
    if (it == m_values.end()) {
        m_values.emplace(std::move(k), std::move(v));
    } else {
        old = std::move(it->second);
        it->second = std::move(v);
    }
    return true;
}

KBasicCCCache* KBasicCCCacheManager::findCache(const qn_mutable_string& table) {
    KSharedGuard guard(m_lock);
    if (table.empty()) return m_defaultCache.get();
    const auto it = m_tables.find(table);
    return it == m_tables.end() ? nullptr : it->second.get();
}

KBasicCCCache* KBasicCCCacheManager::cacheOf(const qn_mutable_string& table) {
    if (KBasicCCCache* c = findCache(table)) return c;
    auto fresh = std::make_shared<KBasicCCCache>();
    std::lock_guard<KShardedSharedMutex> guard(m_lock);
    if (table.empty()) {
        if (!m_defaultCache) m_defaultCache = std::move(fresh);
        return m_defaultCache.get();
    }
    // Another thread may have created it since the first look.
    return m_tables.emplace(table, std::move(fresh)).first->second.get();
}

std::shared_ptr<KBasicCCCache> KBasicCCCacheManager::tableCache(const qn_mutable_string& table) {
    cacheOf(table);
    KSharedGuard guard(m_lock);
    return table.empty() ? m_defaultCache : m_tables.find(table)->second;
}

bool KBasicCCCacheManager::lookup(const qn_mutable_string& table, const qn_mutable_string& key,
                                  qn_mutable_string& out) {
    return cacheOf(table)->lookup(key, out);
}

bool KBasicCCCacheManager::store(const qn_mutable_string& table, const qn_mutable_string& key,
                                 const qn_mutable_string& value) {
    return cacheOf(table)->store(key, value);
}

}  // namespace vccbs
