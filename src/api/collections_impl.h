// The implementations behind the exported collections: plain const char* sets that
// the configuration-center handler fills and reads across the module boundary.
#ifndef VCCBS_API_COLLECTIONS_IMPL_H
#define VCCBS_API_COLLECTIONS_IMPL_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/mutable_string.h>

namespace vccbs {

// Key to value pairs in insertion order; the first value of a key stays.
class VCCBasicMultiConfigsImpl : public IConfigs {
public:
    void appendSized(const char* key, std::int32_t keyLength, const char* value,
                     std::int32_t valueLength) override;
    void append(const char* key, const char* value) override;
    void remove(const char* key) override;
    const char* keyAt(std::uint64_t index) const override;
    const char* valueOf(const char* key) const override;
    const char* valueAt(std::uint64_t index) const override;
    std::uint64_t size() const override;
    void clear() override;

private:
    // An allocation failure propagates and leaves the collection as it was.
    void insert(qn_mutable_string key, qn_mutable_string value);

    std::vector<qn_mutable_string> m_order;  // each key of m_pairs exactly once
    std::unordered_map<qn_mutable_string, qn_mutable_string, qn_mutable_string_hash> m_pairs;
};

// Keys in insertion order. append keeps the list free of duplicates; resize may add
// empty entries.
class VCCBasicMultiKeyListImpl : public IKeyList {
public:
    void append(const char* key) override;
    void remove(const char* key) override;
    const char* at(std::uint64_t index) const override;
    std::uint64_t size() const override;

    // A shorter list drops its tail, a longer one is filled with empty keys.
    // append and resize leave the list as it was when an allocation fails.
    void resize(std::size_t count);

private:
    void forget(const qn_mutable_string& key);

    std::vector<qn_mutable_string> m_keys;
    // How often each key occurs in m_keys (more than once only for the empty key
    // after resize), so that append need not search the list.
    std::unordered_map<qn_mutable_string, std::size_t, qn_mutable_string_hash> m_counts;
};

}  // namespace vccbs

#endif
