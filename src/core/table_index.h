// The table caches of a cache manager by name: an append-only hash index whose
// readers take no lock.
//
// Why this shape: table names are looked up on every cached read, from many
// threads, and added rarely; none is ever removed. Readers therefore walk an
// open-addressing array of atomic entry pointers that only ever go from null to
// an entry, so a reader sees either the entry or a miss (and a miss is settled by
// find-or-insert under the writers' mutex). When the array fills to half, a new
// one of twice the size is published and the old one is kept for readers that
// may still walk it; the old arrays together are smaller than the current one,
// so memory stays linear in the number of tables (copying the whole map per new
// table, as a copy-on-write map does, would be quadratic).
#ifndef VCCBS_CORE_TABLE_INDEX_H
#define VCCBS_CORE_TABLE_INDEX_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/hashed_key.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace vccbs {

class KBasicCCCache;

class KTableIndex {
public:
    KTableIndex();
    ~KTableIndex();
    KTableIndex(const KTableIndex&) = delete;
    KTableIndex& operator=(const KTableIndex&) = delete;

    // The cache of a name, or null. Lock-free; any thread, at any time. The
    // pointer stays valid for the life of the index.
    const std::shared_ptr<KBasicCCCache>* find(std::string_view name) const;
    // The cache of a name, created (from `fresh`, which must not be null) when
    // the name has none yet; the cache a name gets first is the one it keeps.
    // Serialised by a mutex of the index. Allocation failures propagate and leave
    // the index as it was.
    const std::shared_ptr<KBasicCCCache>& findOrInsert(std::string_view name,
                                                       std::shared_ptr<KBasicCCCache> fresh);
    std::size_t size() const;

private:
    struct Entry {
        KHashedKey name;
        std::shared_ptr<KBasicCCCache> cache;
    };
    struct Slots {
        explicit Slots(std::size_t capacity);
        std::size_t mask;
        std::unique_ptr<std::atomic<const Entry*>[]> slots;
    };

    static const Entry* findIn(const Slots& slots, const KHashedKey& probe);
    // Writers only: places an entry into a free slot of `slots`.
    static void place(Slots& slots, const Entry* entry);

    mutable KMutex m_mutex;                  // serialises writers
    std::atomic<Slots*> m_current{nullptr};  // what readers walk
    // Every published array, the current last.
    std::vector<std::unique_ptr<Slots>> m_arrays VCCBS_GUARDED_BY(m_mutex);
    std::vector<std::unique_ptr<Entry>> m_entries VCCBS_GUARDED_BY(m_mutex);
};

}  // namespace vccbs

#endif
