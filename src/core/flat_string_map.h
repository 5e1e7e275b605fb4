// The map of one table cache: keys to values, both the string type, in one
// open-addressing array. Why not std::unordered_map: a lookup there walks a
// bucket list of separately allocated nodes and reduces the hash by a prime
// modulus; here it is one masked index, a hash compare and, mostly, one key
// compare in the same array, and an entry costs no allocation of its own.
#ifndef VCCBS_CORE_FLAT_STRING_MAP_H
#define VCCBS_CORE_FLAT_STRING_MAP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <vccbs/mutable_string.h>

namespace vccbs {

class KFlatStringMap {
public:
    KFlatStringMap() = default;
    KFlatStringMap(const KFlatStringMap&) = delete;
    KFlatStringMap& operator=(const KFlatStringMap&) = delete;

    // The hash every operation takes with its key.
    static std::size_t hashOf(std::string_view key);

    // The value of key, or null. The pointer is valid until the next change.
    const qn_mutable_string* find(std::string_view key, std::size_t hash) const;
    // Sets key's value (insert or overwrite); the value replaced goes to old, so
    // the caller can release it outside its lock. Allocation failures propagate
    // and leave the map as it was.
    void assign(const qn_mutable_string& key, std::size_t hash, qn_mutable_string&& value,
                qn_mutable_string& old);
    std::size_t size() const { return m_size; }

private:
    struct Entry {
        std::size_t hash = 0;  // 0 marks a free entry; hashes of 0 are stored as 1
        qn_mutable_string key;
        qn_mutable_string value;
    };

    static std::size_t stored(std::size_t hash) { return hash ? hash : 1; }
    void grow();

    std::unique_ptr<Entry[]> m_entries;
    std::size_t m_mask = 0;  // capacity - 1; the capacity is 0 or a power of two
    std::size_t m_size = 0;
};

}  // namespace vccbs

#endif
