// The exported key/value collections and their plain implementations.
#include <algorithm>
#include <cstring>
#include <utility>

#include <vccbs/vccbs.h>

#include "api/collections_impl.h"

namespace vccbs {

namespace {

// The first length characters when 0 < length <= the text's own length, else the
// whole text up to its NUL.
qn_mutable_string sizedText(const char* p, std::int32_t length) {
    // The text must end in a NUL even when a length is given, since strlen runs first. For
    // "abcdef", length 3 gives "abc", while 0, -1 or 9 gives the whole text.
    const std::size_t full = std::strlen(p);
    if (length > 0 && static_cast<std::size_t>(length) <= full) return qn_mutable_string(p, length);
    return qn_mutable_string(p, static_cast<std::ptrdiff_t>(full));
}

// Turns the null that the implementations return for "not there" into an empty string.
qn_mutable_string orEmpty(const char* p) { return p ? qn_mutable_string(p) : qn_mutable_string(); }

}  // namespace

// --- VCCBasicMultiConfigsImpl ---------------------------------------------------

void VCCBasicMultiConfigsImpl::insert(qn_mutable_string key, qn_mutable_string value) {
    // The first value wins: after append("a", "1"), append("a", "2") changes nothing. To replace a
    // value, remove the key first, which moves it to the end of the order.
    if (m_pairs.find(key) != m_pairs.end()) return;
    // The map first, and undone when the order cannot grow: an allocation failure
    // must not leave a key in the order that remove would never find in the map.
    const auto inserted = m_pairs.emplace(key, std::move(value)).first;
    try {
        m_order.push_back(std::move(key));
    } catch (...) {
        // Erases through the saved iterator, because key has already been handed to push_back.
        m_pairs.erase(inserted);
        throw;
    }
}

void VCCBasicMultiConfigsImpl::appendSized(const char* key, std::int32_t keyLength, const char* value,
                                           std::int32_t valueLength) {
    // A null key or value skips the pair without telling the caller; an empty string is accepted.
    if (!key || !value) return;
    insert(sizedText(key, keyLength), sizedText(value, valueLength));
}

void VCCBasicMultiConfigsImpl::append(const char* key, const char* value) {
    if (!key || !value) return;
    insert(qn_mutable_string(key), qn_mutable_string(value));
}

void VCCBasicMultiConfigsImpl::remove(const char* key) {
    if (!key) return;
    // An own copy, so key may even be a pointer that keyAt returned: the string behind it goes
    // away below.
    const qn_mutable_string k(key);
    if (m_pairs.erase(k) == 0) return;
    // Later entries move down by one: after removing "b" from a, b, c, keyAt(1) is "c". A loop
    // that removes by index has to allow for that.
    m_order.erase(std::remove(m_order.begin(), m_order.end(), k), m_order.end());
}

// The pointer belongs to the stored string, so it must not be kept across a change to the
// collection. An index past the end gives null.
const char* VCCBasicMultiConfigsImpl::keyAt(std::uint64_t index) const {
    return index < m_order.size() ? m_order[static_cast<std::size_t>(index)].c_str() : nullptr;
}

const char* VCCBasicMultiConfigsImpl::valueOf(const char* key) const {
    if (!key) return nullptr;
    const auto it = m_pairs.find(qn_mutable_string(key));
    // Null means the key is absent; a key stored with an empty value gives a pointer to "".
    return it == m_pairs.end() ? nullptr : it->second.c_str();
}

const char* VCCBasicMultiConfigsImpl::valueAt(std::uint64_t index) const {
    if (index >= m_order.size()) return nullptr;
    // The order holds keys only, so the value takes a second lookup in the map.
    const auto it = m_pairs.find(m_order[static_cast<std::size_t>(index)]);
    return it == m_pairs.end() ? nullptr : it->second.c_str();
}

// Also the number of pairs in the map, as insert, remove and clear change both containers
// together.
std::uint64_t VCCBasicMultiConfigsImpl::size() const { return m_order.size(); }

void VCCBasicMultiConfigsImpl::clear() {
    m_order.clear();
    m_pairs.clear();
}

// --- VCCBasicMultiKeyListImpl -----------------------------------------------------

void VCCBasicMultiKeyListImpl::append(const char* key) {
    if (!key) return;
    qn_mutable_string k(key);
    // A key already listed is ignored. Only resize can make a key occur more than once, and then
    // only the empty one.
    if (m_counts.find(k) != m_counts.end()) return;
    // As in the configs: the count first, undone when the list cannot grow.
    const auto counted = m_counts.emplace(k, 1).first;
    try {
        m_keys.push_back(std::move(k));
    } catch (...) {
        m_counts.erase(counted);
        throw;
    }
}

void VCCBasicMultiKeyListImpl::remove(const char* key) {
    if (!key) return;
    const qn_mutable_string k(key);
    // Drops the whole count, matching the next step, which removes every occurrence of the key
    // from the list.
    if (m_counts.erase(k) == 0) return;
    m_keys.erase(std::remove(m_keys.begin(), m_keys.end(), k), m_keys.end());
}

const char* VCCBasicMultiKeyListImpl::at(std::uint64_t index) const {
    return index < m_keys.size() ? m_keys[static_cast<std::size_t>(index)].c_str() : nullptr;
}

std::uint64_t VCCBasicMultiKeyListImpl::size() const { return m_keys.size(); }

// Takes away one occurrence. The entry must go when its count reaches 0, or append would still
// treat the key as listed.
void VCCBasicMultiKeyListImpl::forget(const qn_mutable_string& key) {
    const auto it = m_counts.find(key);
    if (it != m_counts.end() && --it->second == 0) m_counts.erase(it);
}

void VCCBasicMultiKeyListImpl::resize(std::size_t count) {
    const std::size_t before = m_keys.size();
    if (count <= before) {
        // Runs before the list shrinks, because it reads the keys about to be cut off.
        for (std::size_t i = count; i < before; ++i) forget(m_keys[i]);
        m_keys.resize(count);
        return;
    }
    // Growing allocates twice; a failure of either leaves the list as it was.
    m_keys.resize(count);
    try {
        // The new places hold empty keys, counted together: growing from 2 non-empty keys to 5
        // gives "" a count of 3, and shrinking to 4 then leaves 2.
        m_counts[qn_mutable_string()] += count - before;
    } catch (...) {
        m_keys.resize(before);
        throw;
    }
}

// --- VCCBasicMultiConfigs ---------------------------------------------------------

VCCBasicMultiConfigs::VCCBasicMultiConfigs() : m_impl(new VCCBasicMultiConfigsImpl) {}

// Copies the contents into a new implementation, so the two objects share nothing that either
// destructor would delete twice. The cast relies on m_impl having been created by these
// constructors.
VCCBasicMultiConfigs::VCCBasicMultiConfigs(const VCCBasicMultiConfigs& other)
    : m_impl(new VCCBasicMultiConfigsImpl(*static_cast<const VCCBasicMultiConfigsImpl*>(other.m_impl))) {}

// Assigns the contents and keeps m_impl itself, so a pointer from getConfigs stays valid and shows
// the new pairs.
VCCBasicMultiConfigs& VCCBasicMultiConfigs::operator=(const VCCBasicMultiConfigs& other) {
    if (this != &other)
        *static_cast<VCCBasicMultiConfigsImpl*>(m_impl) =
            *static_cast<const VCCBasicMultiConfigsImpl*>(other.m_impl);
    return *this;
}

VCCBasicMultiConfigs::~VCCBasicMultiConfigs() { delete m_impl; }

void VCCBasicMultiConfigs::append(const qn_mutable_string& key, const qn_mutable_string& value) {
    m_impl->append(key.c_str(), value.c_str());
}

void VCCBasicMultiConfigs::remove(const qn_mutable_string& key) { m_impl->remove(key.c_str()); }

qn_mutable_string VCCBasicMultiConfigs::getKey(std::size_t index) const {
    return orEmpty(m_impl->keyAt(index));
}

// A missing key and an empty value look the same here; valueOf on the implementation tells them
// apart.
qn_mutable_string VCCBasicMultiConfigs::getValue(const qn_mutable_string& key) const {
    return orEmpty(m_impl->valueOf(key.c_str()));
}

std::size_t VCCBasicMultiConfigs::size() const { return static_cast<std::size_t>(m_impl->size()); }

void VCCBasicMultiConfigs::clear() { m_impl->clear(); }

// Still owned by this object: the caller must not delete it or use it after this object is
// destroyed.
IConfigs* VCCBasicMultiConfigs::getConfigs() { return m_impl; }

// --- VCCBasicMultiKeyList ---------------------------------------------------------

VCCBasicMultiKeyList::VCCBasicMultiKeyList() : m_impl(new VCCBasicMultiKeyListImpl) {}

VCCBasicMultiKeyList::VCCBasicMultiKeyList(const VCCBasicMultiKeyList& other)
    : m_impl(new VCCBasicMultiKeyListImpl(*static_cast<const VCCBasicMultiKeyListImpl*>(other.m_impl))) {}

// As with the configs, the contents are replaced and a pointer from getKeyList stays valid.
VCCBasicMultiKeyList& VCCBasicMultiKeyList::operator=(const VCCBasicMultiKeyList& other) {
    if (this != &other)
        *static_cast<VCCBasicMultiKeyListImpl*>(m_impl) =
            *static_cast<const VCCBasicMultiKeyListImpl*>(other.m_impl);
    return *this;
}

VCCBasicMultiKeyList::~VCCBasicMultiKeyList() { delete m_impl; }

void VCCBasicMultiKeyList::append(const qn_mutable_string& key) { m_impl->append(key.c_str()); }

void VCCBasicMultiKeyList::remove(const qn_mutable_string& key) { m_impl->remove(key.c_str()); }

// An index past the end gives an empty string, as does an unfilled place made by resize.
qn_mutable_string VCCBasicMultiKeyList::at(std::size_t index) const { return orEmpty(m_impl->at(index)); }

std::size_t VCCBasicMultiKeyList::size() const { return static_cast<std::size_t>(m_impl->size()); }

void VCCBasicMultiKeyList::resize(std::size_t count) {
    static_cast<VCCBasicMultiKeyListImpl*>(m_impl)->resize(count);
}

// Lent, not handed over; the destructor deletes it.
IKeyList* VCCBasicMultiKeyList::getKeyList() { return m_impl; }

}  // namespace vccbs
