#include "core/table_index.h"

#include <utility>

namespace vccbs {

namespace {

constexpr std::size_t kFirstCapacity = 16;  // a power of two

// Room for one more element, growing geometrically (reserve(size() + 1) alone
// would reallocate on every insertion).
template <typename Vector>
void reserveOneMore(Vector& v) {
    if (v.size() == v.capacity()) v.reserve(v.capacity() ? v.capacity() * 2 : 16);
}

}  // namespace

KTableIndex::Slots::Slots(std::size_t capacity)
    : mask(capacity - 1), slots(new std::atomic<const Entry*>[capacity]) {
    for (std::size_t i = 0; i < capacity; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
}

KTableIndex::KTableIndex() {
    m_arrays.emplace_back(new Slots(kFirstCapacity));
    m_current.store(m_arrays.back().get(), std::memory_order_release);
}

KTableIndex::~KTableIndex() = default;

const KTableIndex::Entry* KTableIndex::findIn(const Slots& slots, const KHashedKey& probe) {
    for (std::size_t i = probe.hash & slots.mask;; i = (i + 1) & slots.mask) {
        // Acquire: an entry seen here was fully built before it was published.
        const Entry* e = slots.slots[i].load(std::memory_order_acquire);
        if (!e) return nullptr;  // the array is never full, so a probe ends
        if (e->name == probe) return e;
    }
}

void KTableIndex::place(Slots& slots, const Entry* entry) {
    std::size_t i = entry->name.hash & slots.mask;
    while (slots.slots[i].load(std::memory_order_relaxed)) i = (i + 1) & slots.mask;
    slots.slots[i].store(entry, std::memory_order_release);
}

const std::shared_ptr<KBasicCCCache>* KTableIndex::find(std::string_view name) const {
    const Entry* e = findIn(*m_current.load(std::memory_order_acquire), KHashedKey::probe(name));
    return e ? &e->cache : nullptr;
}

const std::shared_ptr<KBasicCCCache>& KTableIndex::findOrInsert(std::string_view name,
                                                                std::shared_ptr<KBasicCCCache> fresh) {
    const KHashedKey probe = KHashedKey::probe(name);
    KMutexLock guard(m_mutex);
    Slots* current = m_current.load(std::memory_order_relaxed);
    if (const Entry* e = findIn(*current, probe)) return e->cache;

    // Everything that can fail comes first; publishing cannot fail.
    std::unique_ptr<Entry> entry(new Entry{KHashedKey(qn_mutable_string(name)), std::move(fresh)});
    reserveOneMore(m_entries);
    const bool grow = (m_entries.size() + 1) * 2 > current->mask + 1;
    if (grow) {
        reserveOneMore(m_arrays);
        std::unique_ptr<Slots> bigger(new Slots((current->mask + 1) * 2));
        for (const std::unique_ptr<Entry>& old : m_entries) place(*bigger, old.get());
        m_arrays.push_back(std::move(bigger));
        current = m_arrays.back().get();
        // Readers still walking the old array find what it held; a name they
        // miss there is looked up again under the mutex.
        m_current.store(current, std::memory_order_release);
    }
    const Entry* placed = entry.get();
    m_entries.push_back(std::move(entry));
    place(*current, placed);
    return placed->cache;
}

std::size_t KTableIndex::size() const {
    KMutexLock guard(m_mutex);
    return m_entries.size();
}

}  // namespace vccbs
