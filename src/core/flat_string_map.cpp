#include "core/flat_string_map.h"

#include <functional>
#include <utility>

namespace vccbs {

namespace {

constexpr std::size_t kFirstCapacity = 16;

}  // namespace

std::size_t KFlatStringMap::hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }

const qn_mutable_string* KFlatStringMap::find(std::string_view key, std::size_t hash) const {
    if (!m_entries) return nullptr;
    const std::size_t h = stored(hash);
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
        const Entry& e = m_entries[i];
        if (e.hash == 0) return nullptr;  // the array is never full, so a probe ends
        if (e.hash == h && e.key.view() == key) return &e.value;
    }
}

void KFlatStringMap::assign(const qn_mutable_string& key, std::size_t hash, qn_mutable_string&& value,
                            qn_mutable_string& old) {
    const std::size_t h = stored(hash);
    if (m_entries) {
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Entry& e = m_entries[i];
            if (e.hash == 0) break;
            if (e.hash == h && e.key.view() == key.view()) {
                old = std::move(e.value);
                e.value = std::move(value);
                return;
            }
        }
    }
    // A new key: at most three quarters of the entries are used, so probes stay short.
    if (!m_entries || (m_size + 1) * 4 > (m_mask + 1) * 3) grow();
    std::size_t i = h & m_mask;
    while (m_entries[i].hash != 0) i = (i + 1) & m_mask;
    Entry& e = m_entries[i];
    e.key = key;
    e.value = std::move(value);
    e.hash = h;
    ++m_size;
}

void KFlatStringMap::grow() {
    const std::size_t capacity = m_entries ? (m_mask + 1) * 2 : kFirstCapacity;
    std::unique_ptr<Entry[]> bigger(new Entry[capacity]);  // may throw: the map stays as it was
    const std::size_t mask = capacity - 1;
    if (m_entries) {
        for (std::size_t j = 0; j <= m_mask; ++j) {
            Entry& from = m_entries[j];
            if (from.hash == 0) continue;
            std::size_t i = from.hash & mask;
            while (bigger[i].hash != 0) i = (i + 1) & mask;
            // Moving the string type cannot fail.
            bigger[i].key = std::move(from.key);
            bigger[i].value = std::move(from.value);
            bigger[i].hash = from.hash;
        }
    }
    m_entries = std::move(bigger);
    m_mask = mask;
}

}  // namespace vccbs
