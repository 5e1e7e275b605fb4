// The map of one table cache: keys to values in one open-addressing array.
// Why not std::unordered_map of the string type: a lookup there walks a bucket
// list of separately allocated nodes and reduces the hash by a prime modulus;
// here it is one masked index, a hash compare and, mostly, one key compare. An
// entry's key and value share one block (the value's length, the key, the
// value), so a hit reads one block and an entry costs one allocation; the cache
// copies a value's characters out on every hit anyway, so it never needs a
// string object of its own per value. A slot of the array is 16 bytes: the low
// 32 bits of the key's hash (which also place it), the key's length and the
// block. Blocks come from the map's own pool (core/block_pool.h), and a new value
// that fits its key's block is written into it.
//
// The map is guarded by its owner's lock, but for prefetch: the array and its
// mask are atomics (read relaxed under the lock, where they cost a plain load)
// so that prefetch may read them without it.
#ifndef VCCBS_CORE_FLAT_STRING_MAP_H
#define VCCBS_CORE_FLAT_STRING_MAP_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/block_pool.h"
#include "core/string_hash.h"

namespace vccbs {

class KFlatStringMap {
public:
    KFlatStringMap() = default;
    ~KFlatStringMap();
    KFlatStringMap(const KFlatStringMap&) = delete;
    KFlatStringMap& operator=(const KFlatStringMap&) = delete;

    // The hash every operation takes with its key.
    static std::size_t hashOf(std::string_view key) { return hashString(key); }

    // Whether key is present; when it is, value views its value until the next change.
    bool find(std::string_view key, std::size_t hash, std::string_view& value) const;
    // Sets key to value (insert or overwrite); value may not view the map's own
    // entries. Allocation failures (a block, growing the array) propagate and
    // leave the map as it was, but for the array's size.
    void assign(std::string_view key, std::size_t hash, std::string_view value);
    // Asks the processor to fetch the slot where the probe of the key with this
    // hash starts, so that a find or assign of it that follows other work (a read
    // from the store) finds the slot in cache. Takes no lock: while the array
    // grows, the loads may see the array being freed, or pair one array with the
    // other's mask; the address is then a useless one, and a prefetch never
    // faults.
    void prefetch(std::size_t hash) const {
        const Entry* entries = m_entries.load(std::memory_order_relaxed);
        if (entries) __builtin_prefetch(entries + (stored(hash) & m_mask.load(std::memory_order_relaxed)));
    }
    std::size_t size() const { return m_size; }

private:
    struct Entry {
        std::uint32_t hash;  // the hash's low 32 bits; 0 marks a free entry, and is stored as 1
        std::uint32_t keyLength;
        char* data;  // the value's length (4 bytes), the key, the value; from m_blocks
    };
    static_assert(sizeof(Entry) == 16, "a slot is 16 bytes");

    // Whether e holds key, whose stored hash is h.
    static bool holds(const Entry& e, std::uint32_t h, std::string_view key);
    static std::uint32_t stored(std::size_t hash) {
        const auto low = static_cast<std::uint32_t>(hash);
        return low ? low : 1;
    }
    static std::size_t blockBytes(std::size_t keyLength, std::size_t valueLength);
    static std::size_t blockBytes(const Entry& e);
    // The value's length and characters into a block whose key is keyLength long.
    static void writeValue(char* data, std::size_t keyLength, std::string_view value);
    // A block of key and value from m_blocks.
    char* makeBlock(std::string_view key, std::string_view value);
    void grow();

    std::atomic<Entry*> m_entries{nullptr};  // owned; capacity entries
    std::atomic<std::size_t> m_mask{0};      // capacity - 1; the capacity is 0 or a power of two
    std::size_t m_size = 0;
    KBlockPool m_blocks;
};

}  // namespace vccbs

#endif
