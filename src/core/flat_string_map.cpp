#include "core/flat_string_map.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace vccbs {

namespace {

constexpr std::size_t kFirstCapacity = 16;

}  // namespace

KFlatStringMap::Block::Block(std::string_view key, std::string_view value)
    : m_keyLength(static_cast<std::uint32_t>(key.size())),
      m_valueLength(static_cast<std::uint32_t>(value.size())) {
    const std::size_t size = key.size() + value.size();
    m_data = static_cast<char*>(std::malloc(size ? size : 1));
    if (!m_data) throw std::bad_alloc();
    if (!key.empty()) std::memcpy(m_data, key.data(), key.size());
    if (!value.empty()) std::memcpy(m_data + key.size(), value.data(), value.size());
}

KFlatStringMap::Block::~Block() { std::free(m_data); }

KFlatStringMap::Block::Block(Block&& o) noexcept
    : m_data(o.m_data), m_keyLength(o.m_keyLength), m_valueLength(o.m_valueLength) {
    o.m_data = nullptr;
}

KFlatStringMap::Block& KFlatStringMap::Block::operator=(Block&& o) noexcept {
    std::swap(m_data, o.m_data);
    std::swap(m_keyLength, o.m_keyLength);
    std::swap(m_valueLength, o.m_valueLength);
    return *this;
}

KFlatStringMap::~KFlatStringMap() {
    if (!m_entries) return;
    for (std::size_t i = 0; i <= m_mask; ++i)
        if (m_entries[i].hash != 0) std::free(m_entries[i].data);
}

std::size_t KFlatStringMap::hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }

bool KFlatStringMap::find(std::string_view key, std::size_t hash, std::string_view& value) const {
    if (!m_entries) return false;
    const std::size_t h = stored(hash);
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
        const Entry& e = m_entries[i];
        if (e.hash == 0) return false;  // the array is never full, so a probe ends
        if (e.hash == h && e.keyLength == key.size() && std::memcmp(e.data, key.data(), key.size()) == 0) {
            value = std::string_view(e.data + e.keyLength, e.valueLength);
            return true;
        }
    }
}

void KFlatStringMap::assign(std::size_t hash, Block& entry) {
    const std::size_t h = stored(hash);
    const std::string_view key(entry.m_data, entry.m_keyLength);
    if (m_entries) {
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Entry& e = m_entries[i];
            if (e.hash == 0) break;
            if (e.hash == h && e.keyLength == key.size() &&
                std::memcmp(e.data, key.data(), key.size()) == 0) {
                std::swap(e.data, entry.m_data);
                std::swap(e.keyLength, entry.m_keyLength);
                std::swap(e.valueLength, entry.m_valueLength);
                return;
            }
        }
    }
    // A new key: at most three quarters of the entries are used, so probes stay short.
    if (!m_entries || (m_size + 1) * 4 > (m_mask + 1) * 3) grow();
    std::size_t i = h & m_mask;
    while (m_entries[i].hash != 0) i = (i + 1) & m_mask;
    m_entries[i] = Entry{h, entry.m_data, entry.m_keyLength, entry.m_valueLength};
    entry.m_data = nullptr;
    ++m_size;
}

void KFlatStringMap::grow() {
    const std::size_t capacity = m_entries ? (m_mask + 1) * 2 : kFirstCapacity;
    std::unique_ptr<Entry[]> bigger(new Entry[capacity]);  // may throw: the map stays as it was
    for (std::size_t i = 0; i < capacity; ++i) bigger[i].hash = 0;
    const std::size_t mask = capacity - 1;
    if (m_entries) {
        for (std::size_t j = 0; j <= m_mask; ++j) {
            const Entry& from = m_entries[j];
            if (from.hash == 0) continue;
            std::size_t i = from.hash & mask;
            while (bigger[i].hash != 0) i = (i + 1) & mask;
            bigger[i] = from;
        }
    }
    m_entries = std::move(bigger);
    m_mask = mask;
}

}  // namespace vccbs
