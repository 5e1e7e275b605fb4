#include "core/cache.h"

#include <mutex>
#include <utility>

namespace vccbs {

bool KBasicCCCache::lookup(const qn_mutable_string& key, qn_mutable_string& out) const {
    if (key.empty()) return false;
    const KHashedKey probe = KHashedKey::probe(key);
    KSharedGuard guard(m_lock);
    const auto it = m_values.find(probe);
    if (it == m_values.end()) return false;
    // The characters are copied rather than the block shared: readers of one value
    // on many threads then write no common reference count.
    out = qn_mutable_string(it->second.data(), static_cast<std::ptrdiff_t>(it->second.size()));
    return true;
}

bool KBasicCCCache::store(const qn_mutable_string& key, const qn_mutable_string& value) {
    if (key.empty()) return false;
    // Copies are made before the exclusive section, so it holds only the insertion.
    // The value replaced is released after it.
    KHashedKey k(key);
    qn_mutable_string v(value), old;
    std::lock_guard<KShardedSharedMutex> guard(m_lock);
    auto it = m_values.find(k);
    if (it == m_values.end()) {
        m_values.emplace(k, std::move(v));
    } else {
        old = std::move(it->second);
        it->second = std::move(v);
    }
    return true;
}

KBasicCCCacheManager::KBasicCCCacheManager() {
    m_versions.emplace_back(new TableMap());
    m_tables.store(m_versions.back().get(), std::memory_order_release);
}

KBasicCCCacheManager::~KBasicCCCacheManager() = default;

KBasicCCCache* KBasicCCCacheManager::findCache(std::string_view table) const {
    if (table.empty()) return m_defaultRaw.load(std::memory_order_acquire);
    const TableMap* tables = m_tables.load(std::memory_order_acquire);
    const auto it = tables->find(KHashedKey::probe(table));
    return it == tables->end() ? nullptr : it->second.get();
}

KBasicCCCache& KBasicCCCacheManager::cacheFor(std::string_view table) {
    if (KBasicCCCache* c = findCache(table)) return *c;
    auto fresh = std::make_shared<KBasicCCCache>();
    std::lock_guard<std::mutex> guard(m_createMutex);
    if (table.empty()) {
        if (!m_defaultCache) {
            m_defaultCache = std::move(fresh);
            m_defaultRaw.store(m_defaultCache.get(), std::memory_order_release);
        }
        return *m_defaultCache;
    }
    // Another thread may have created it since the first look.
    const TableMap* current = m_tables.load(std::memory_order_relaxed);
    const auto it = current->find(KHashedKey::probe(table));
    if (it != current->end()) return *it->second;
    std::unique_ptr<TableMap> next(new TableMap(*current));
    const KHashedKey name{qn_mutable_string(table)};
    KBasicCCCache* result = next->emplace(name, std::move(fresh)).first->second.get();
    m_versions.emplace_back(std::move(next));
    m_tables.store(m_versions.back().get(), std::memory_order_release);
    return *result;
}

std::shared_ptr<KBasicCCCache> KBasicCCCacheManager::tableCache(const qn_mutable_string& table) {
    cacheFor(table.view());
    if (table.empty()) {
        std::lock_guard<std::mutex> guard(m_createMutex);
        return m_defaultCache;
    }
    return m_tables.load(std::memory_order_acquire)->find(KHashedKey::probe(table))->second;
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
