#include "core/flat_string_map.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

namespace vccbs {

namespace {

constexpr std::size_t kFirstCapacity = 16;
// A slot's place comes from 32 bits of the hash: the array holds at most 2^32.
static_assert(sizeof(std::size_t) >= 8, "a 64-bit build");
constexpr std::size_t kMaxCapacity = std::size_t{1} << 32;
constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

std::uint32_t valueLengthOf(const char* data) {
    std::uint32_t n;
    std::memcpy(&n, data, kLengthBytes);
    return n;
}

}  // namespace

KFlatStringMap::Block::Block(std::string_view key, std::string_view value)
    : m_keyLength(static_cast<std::uint32_t>(key.size())) {
    m_data = static_cast<char*>(std::malloc(kLengthBytes + key.size() + value.size()));
    if (!m_data) throw std::bad_alloc();
    const auto valueLength = static_cast<std::uint32_t>(value.size());
    std::memcpy(m_data, &valueLength, kLengthBytes);
    if (!key.empty()) std::memcpy(m_data + kLengthBytes, key.data(), key.size());
    if (!value.empty()) std::memcpy(m_data + kLengthBytes + key.size(), value.data(), value.size());
}

KFlatStringMap::Block::~Block() { std::free(m_data); }

KFlatStringMap::Block::Block(Block&& o) noexcept : m_data(o.m_data), m_keyLength(o.m_keyLength) {
    o.m_data = nullptr;
}

KFlatStringMap::Block& KFlatStringMap::Block::operator=(Block&& o) noexcept {
    std::swap(m_data, o.m_data);
    std::swap(m_keyLength, o.m_keyLength);
    return *this;
}

KFlatStringMap::~KFlatStringMap() {
    if (!m_entries) return;
    for (std::size_t i = 0; i <= m_mask; ++i)
        if (m_entries[i].hash != 0) std::free(m_entries[i].data);
}

std::size_t KFlatStringMap::hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }

bool KFlatStringMap::holds(const Entry& e, std::uint32_t h, std::string_view key) {
    return e.hash == h && e.keyLength == key.size() &&
           std::memcmp(e.data + kLengthBytes, key.data(), key.size()) == 0;
}

bool KFlatStringMap::find(std::string_view key, std::size_t hash, std::string_view& value) const {
    if (!m_entries) return false;
    const std::uint32_t h = stored(hash);
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
        const Entry& e = m_entries[i];
        if (e.hash == 0) return false;  // the array is never full, so a probe ends
        if (holds(e, h, key)) {
            value = std::string_view(e.data + kLengthBytes + e.keyLength, valueLengthOf(e.data));
            return true;
        }
    }
}

void KFlatStringMap::assign(std::size_t hash, Block& entry) {
    const std::uint32_t h = stored(hash);
    const std::string_view key(entry.m_data + kLengthBytes, entry.m_keyLength);
    if (m_entries) {
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Entry& e = m_entries[i];
            if (e.hash == 0) break;
            if (holds(e, h, key)) {
                std::swap(e.data, entry.m_data);  // same key, same length
                return;
            }
        }
    }
    // A new key: at most three quarters of the entries are used, so probes stay short.
    if (!m_entries || (m_size + 1) * 4 > (m_mask + 1) * 3) grow();
    std::size_t i = h & m_mask;
    while (m_entries[i].hash != 0) i = (i + 1) & m_mask;
    m_entries[i] = Entry{h, entry.m_keyLength, entry.m_data};
    entry.m_data = nullptr;
    ++m_size;
}

void KFlatStringMap::grow() {
    const std::size_t capacity = m_entries ? (m_mask + 1) * 2 : kFirstCapacity;
    if (capacity > kMaxCapacity) throw std::length_error("KFlatStringMap: more than 2^32 slots");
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
