// The key list that tableKeys hands to the handler: keys in insertion order,
// free of duplicates, as VCCBasicMultiKeyList keeps them, built for one large
// fill. Why not VCCBasicMultiKeyList: its duplicate check is a node-based map of
// string copies, which costs an allocation and a cache miss per key and grows
// its per-key cost with the table; here the check is one array of 8-byte slots
// (part of the key's hash and its index), the keys themselves are held once.
// Stores list a table's keys in byte order: while keys come in strictly
// increasing order, a key can only repeat the last one, and the index is not
// built at all; the first key out of order builds it.
#ifndef VCCBS_CORE_KEY_SET_LIST_H
#define VCCBS_CORE_KEY_SET_LIST_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/mutable_string.h>

namespace vccbs {

class KKeySetList : public IKeyList {
public:
    // A null key is ignored; a key already in the list is not added again.
    // Allocation failures propagate and leave the list as it was.
    void append(const char* key) override;
    // Removes the key wherever it is (linear in the list's size).
    void remove(const char* key) override;
    // The key at index, NUL-terminated, or null past the end.
    const char* at(std::uint64_t index) const override;
    std::uint64_t size() const override { return m_keys.size(); }

    const std::vector<qn_mutable_string>& keys() const { return m_keys; }

private:
    // The slot of key: the one that holds it, or the free one where it goes.
    std::size_t slotOf(std::string_view key, std::uint32_t tag) const;
    void rebuild(std::size_t capacity);

    std::vector<qn_mutable_string> m_keys;
    // 0: free; otherwise the top 32 bits of the key's hash and its index + 1.
    // Empty while m_sorted.
    std::vector<std::uint64_t> m_slots;
    // Every key so far came after the one before in byte order.
    bool m_sorted = true;
};

}  // namespace vccbs

#endif
