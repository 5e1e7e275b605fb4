/*
 * Implements a hash map with linear probing, whose slots point to blocks that hold a key and its
 * value together. A lookup starts at the masked hash and steps on until it meets the key or a free
 * slot. Assigning follows the same probe, then overwrites the value, swaps the block or fills the
 * free slot, growing the array first when it would get too full. Block sizes are not stored but
 * worked out from the two lengths, so those lengths must stay true for as long as the block lives.
 */
#include "core/flat_string_map.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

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

// A 5-byte key with a 3-byte value takes 4 + 5 + 3 = 12 bytes; no terminators are stored.
std::size_t KFlatStringMap::blockBytes(std::size_t keyLength, std::size_t valueLength) {
    return kLengthBytes + keyLength + valueLength;
}

std::size_t KFlatStringMap::blockBytes(const Entry& e) {
    return blockBytes(e.keyLength, valueLengthOf(e.data));
}

// The key's bytes stay untouched, so this serves both a new block and an overwrite in place.
void KFlatStringMap::writeValue(char* data, std::size_t keyLength, std::string_view value) {
    const auto valueLength = static_cast<std::uint32_t>(value.size());
    std::memcpy(data, &valueLength, kLengthBytes);
    if (!value.empty()) std::memcpy(data + kLengthBytes + keyLength, value.data(), value.size());
}

char* KFlatStringMap::makeBlock(std::string_view key, std::string_view value) {
    char* const data = m_blocks.allocate(blockBytes(key.size(), value.size()));
    if (!key.empty()) std::memcpy(data + kLengthBytes, key.data(), key.size());
    writeValue(data, key.size(), value);
    return data;
}

// The body runs before m_blocks is destroyed, so the blocks can still be read here for their
// sizes.
KFlatStringMap::~KFlatStringMap() {
    Entry* const entries = m_entries.load(std::memory_order_relaxed);
    if (!entries) return;
    const std::size_t mask = m_mask.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i <= mask; ++i) {
        const Entry& e = entries[i];
        if (e.hash != 0) KBlockPool::forget(e.data, blockBytes(e));
    }
    delete[] entries;
}

// The block is read only once hash and length agree. A free slot never matches, because stored()
// does not give 0.
bool KFlatStringMap::holds(const Entry& e, std::uint32_t h, std::string_view key) {
    return e.hash == h && e.keyLength == key.size() &&
           std::memcmp(e.data + kLengthBytes, key.data(), key.size()) == 0;
}

bool KFlatStringMap::find(std::string_view key, std::size_t hash, std::string_view& value) const {
    const Entry* const entries = m_entries.load(std::memory_order_relaxed);
    if (!entries) return false;
    const std::size_t mask = m_mask.load(std::memory_order_relaxed);
    const std::uint32_t h = stored(hash);
    // The mask wraps the probe round: with 16 slots, a hash of 31 starts at slot 15 and goes on to
    // slot 0.
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Entry& e = entries[i];
        if (e.hash == 0) return false;  // the array is never full, so a probe ends
        if (holds(e, h, key)) {
            value = std::string_view(e.data + kLengthBytes + e.keyLength, valueLengthOf(e.data));
            return true;
        }
    }
}

void KFlatStringMap::assign(std::string_view key, std::size_t hash, std::string_view value) {
    const std::uint32_t h = stored(hash);
    Entry* entries = m_entries.load(std::memory_order_relaxed);
    std::size_t mask = m_mask.load(std::memory_order_relaxed);
    std::size_t i = h & mask;
    if (entries) {
        for (;; i = (i + 1) & mask) {
            Entry& e = entries[i];
            if (e.hash == 0) break;
            if (!holds(e, h, key)) continue;
            // Taken while the block still holds the old value's length; release needs the size the
            // block has had until now.
            const std::size_t had = blockBytes(e);
            if (KBlockPool::sameRoom(had, blockBytes(e.keyLength, value.size()))) {
                writeValue(e.data, e.keyLength, value);  // no reader is in the map while its owner changes it
            } else {
                char* const data = makeBlock(key, value);  // may throw: the entry keeps its value
                m_blocks.release(e.data, had);
                e.data = data;
            }
            return;
        }
    }
    // A new key, which goes where its probe ended, as no entry is ever removed; at
    // most three quarters of the entries are used, so probes stay short.
    if (!entries || (m_size + 1) * 4 > (mask + 1) * 3) {
        grow();
        entries = m_entries.load(std::memory_order_relaxed);
        mask = m_mask.load(std::memory_order_relaxed);
        // The earlier index belonged to the old array. The key is known to be absent, so looking
        // for a free slot is enough.
        for (i = h & mask; entries[i].hash != 0;) i = (i + 1) & mask;
    }
    // The block is made before the slot is written: if that throws, the slot stays free and m_size
    // is unchanged.
    entries[i] = Entry{h, static_cast<std::uint32_t>(key.size()), makeBlock(key, value)};
    ++m_size;
}

// Moves the slots only; blocks stay where they are, so their pointers remain valid.
void KFlatStringMap::grow() {
    Entry* const old = m_entries.load(std::memory_order_relaxed);
    const std::size_t oldMask = m_mask.load(std::memory_order_relaxed);
    const std::size_t capacity = old ? (oldMask + 1) * 2 : kFirstCapacity;
    if (capacity > kMaxCapacity) throw std::length_error("KFlatStringMap: more than 2^32 slots");
    Entry* const bigger = new Entry[capacity];  // may throw: the map stays as it was
    // Clearing the hash is enough, as the other fields are read only in slots whose hash is not 0.
    for (std::size_t i = 0; i < capacity; ++i) bigger[i].hash = 0;
    const std::size_t mask = capacity - 1;
    if (old) {
        for (std::size_t j = 0; j <= oldMask; ++j) {
            const Entry& from = old[j];
            if (from.hash == 0) continue;
            // The stored hash places the entry again without reading its key: going from 16 to 32
            // slots, hash 20 moves from slot 4 to slot 20, while hash 35 stays at slot 3.
            std::size_t i = from.hash & mask;
            while (bigger[i].hash != 0) i = (i + 1) & mask;
            bigger[i] = from;
        }
    }
    m_entries.store(bigger, std::memory_order_relaxed);
    m_mask.store(mask, std::memory_order_relaxed);
    delete[] old;
}

}  // namespace vccbs
