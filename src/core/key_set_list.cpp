#include "core/key_set_list.h"

#include <algorithm>
#include <cstring>

#include "core/string_hash.h"

namespace vccbs {

namespace {

std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

// The slots for n keys: at most half of them used, a power of two, at least 16.
std::size_t slotsFor(std::size_t n) {
    std::size_t capacity = 16;
    while (n * 2 > capacity) capacity *= 2;
    return capacity;
}

}  // namespace

std::size_t KKeySetList::slotOf(std::string_view key, std::uint32_t tag) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hashString(key) & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = m_slots[i];
        if (s == 0) return i;
        if (static_cast<std::uint32_t>(s >> 32) == tag) {
            const qn_mutable_string& k = m_keys[static_cast<std::uint32_t>(s) - 1u];
            if (k.view() == key) return i;
        }
    }
}

void KKeySetList::rebuild(std::size_t capacity) {
    std::vector<std::uint64_t> slots(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t n = 0; n < m_keys.size(); ++n) {
        const std::size_t h = hashString(m_keys[n].view());
        std::size_t i = h & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = (static_cast<std::uint64_t>(tagOf(h)) << 32) | (n + 1);
    }
    m_slots.swap(slots);
}

void KKeySetList::append(const char* key) {
    if (!key) return;
    const std::string_view view(key, std::strlen(key));
    if (m_sorted) {
        if (m_keys.empty() || m_keys.back().view() < view) {
            m_keys.emplace_back(view);
            return;
        }
        if (m_keys.back().view() == view) return;
        // Out of order: from here on the index answers. Built first, so that a
        // failure leaves the list as it was.
        rebuild(slotsFor(m_keys.size() + 1));
        m_sorted = false;
    }
    // Growing first keeps a failure harmless.
    if ((m_keys.size() + 1) * 2 > m_slots.size()) rebuild(slotsFor(m_keys.size() + 1));
    const std::size_t h = hashString(view);
    const std::size_t slot = slotOf(view, tagOf(h));
    if (m_slots[slot] != 0) return;
    m_keys.emplace_back(view);
    m_slots[slot] = (static_cast<std::uint64_t>(tagOf(h)) << 32) | m_keys.size();
}

void KKeySetList::remove(const char* key) {
    if (!key) return;
    const std::string_view view(key, std::strlen(key));
    if (m_sorted) {
        // Removing keeps the order: the key is found by halving.
        const auto at =
            std::lower_bound(m_keys.begin(), m_keys.end(), view,
                             [](const qn_mutable_string& k, std::string_view v) { return k.view() < v; });
        if (at != m_keys.end() && at->view() == view) m_keys.erase(at);
        return;
    }
    const std::size_t slot = slotOf(view, tagOf(hashString(view)));
    if (m_slots[slot] == 0) return;
    m_keys.erase(m_keys.begin() + (static_cast<std::uint32_t>(m_slots[slot]) - 1u));
    rebuild(m_slots.size());
}

const char* KKeySetList::at(std::uint64_t index) const {
    return index < m_keys.size() ? m_keys[static_cast<std::size_t>(index)].c_str() : nullptr;
}

}  // namespace vccbs
