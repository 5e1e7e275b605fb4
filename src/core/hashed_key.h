// A string key with its hash, computed once, for the maps of the value cache.
#ifndef VCCBS_CORE_HASHED_KEY_H
#define VCCBS_CORE_HASHED_KEY_H

#include <cstddef>
#include <string_view>

#include <vccbs/mutable_string.h>

#include "core/string_hash.h"

namespace vccbs {

// A key with its hash, computed once: walking a bucket then compares numbers
// instead of hashing every key it passes. The hash reads the bytes a word at a
// time (core/string_hash.h), which keeps lookups of long keys short. A stored
// key owns its text; a probe only views the caller's, so a lookup copies no
// string and touches no reference count of the caller's key.
struct KHashedKey {
    explicit KHashedKey(const qn_mutable_string& s) : owner(s), text(owner.view()), hash(hashString(text)) {}
    static KHashedKey probe(const qn_mutable_string& s) { return KHashedKey(s.view()); }
    static KHashedKey probe(std::string_view s) { return KHashedKey(s); }

    KHashedKey(const KHashedKey& o) : owner(o.owner), text(owner.view()), hash(o.hash) {}
    KHashedKey& operator=(const KHashedKey&) = delete;

    bool operator==(const KHashedKey& o) const { return hash == o.hash && text == o.text; }

    qn_mutable_string owner;  // empty in a probe
    std::string_view text;
    std::size_t hash;

private:
    explicit KHashedKey(std::string_view view) : text(view), hash(hashString(view)) {}
};
struct KHashedKeyHash {
    std::size_t operator()(const KHashedKey& k) const noexcept { return k.hash; }
};

}  // namespace vccbs

#endif
