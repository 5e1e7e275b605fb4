// The store behind the module's handler: the calls every backend answers
// (the embedded SQLite store, the etcd cluster). The handler picks one at init
// and talks to it only through this interface.
//
// Contract of every implementation:
// - Table names, keys and values are byte strings, handed over as the library
//   gave them (keys and values already encrypted); the store never looks inside.
// - Any number of threads may call any method at once.
// - durable: the caller wants the change on disk (or on a quorum's disk) before
//   the call returns; a store that always commits durably ignores it.
// - A false answer means the call did not happen (or, for the batch calls of a
//   store that splits them, see that store's header); nothing ever throws out of
//   the handler, but an implementation may throw std::bad_alloc.
#ifndef VCCSDK_STORE_H
#define VCCSDK_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vccsdk {

// A byte range, not necessarily NUL-terminated.
struct Bytes {
    const char* data;
    std::size_t size;
};

// One key and value pair of a batch write.
struct Entry {
    std::string key;
    std::string value;
};

// Takes a value that Store::read found, while the store still holds its bytes.
class ValueSink {
public:
    // data and size are valid during the call only. False when the value cannot
    // be taken (out of memory); the read then answers false.
    virtual bool take(const char* data, std::size_t size) = 0;

protected:
    ~ValueSink() = default;
};

// Takes the keys that Store::listKeys finds, one call each, in byte order.
class KeySink {
public:
    // data[size] is a NUL; data is valid during the call only. It may throw,
    // which ends the listing.
    virtual void take(const char* data, std::size_t size) = 0;

protected:
    ~KeySink() = default;
};

// Changes that go into a store in one transaction (a mirror taking up a page of
// a copy, or the events of a watch answer).
struct ChangeBatch {
    struct Change {
        std::string table, key, value;
        bool erase = false;
        // The cluster revision of the change (a watch's event); 0: none, always applied.
        std::int64_t revision = 0;
    };
    // When clear is set, every entry from (clearFromTable, clearFromKey) (not
    // included) to (clearToTable, clearToKey) (included), in byte order of table
    // then key, is removed first.
    bool clear = false;
    std::string clearFromTable, clearFromKey, clearToTable, clearToKey;
    std::vector<Change> changes;  // applied in order, after the clearing
    // Set in the same transaction when metaName is not empty.
    std::string metaName, metaValue;
    // Where processes share the store file, each applying what it saw of one
    // cluster: the meta entry that holds the revision the store reflects, read
    // in the same transaction. A batch of an older state than that (atRevision,
    // a copy's page) applies nothing; a change at or below it is left out
    // (another process applied it, or a later state, already); and a metaName
    // equal to it takes the larger of the two revisions, so that the record
    // never goes back.
    std::string revisionName;
    std::int64_t atRevision = 0;
};

// A revision as decimal text (a meta entry's value, an etcd int64 field as the
// gateway sends it); 0 for anything else, also for more than 18 digits.
inline std::int64_t revisionFromText(const std::string& text) {
    if (text.empty() || text.size() > 18) return 0;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

class Store {
public:
    virtual ~Store() = default;

    // found is set when the key exists; false only when the store could not answer.
    virtual bool get(Bytes table, Bytes key, std::string& value, bool& found) = 0;
    // get, handing a found value to sink instead of a string: a store that holds
    // the bytes itself (an SQLite row) then copies them once, into the caller's
    // buffer. This default goes through get.
    virtual bool read(Bytes table, Bytes key, ValueSink& sink, bool& found) {
        std::string value;
        if (!get(table, key, value, found)) return false;
        return !found || sink.take(value.data(), value.size());
    }
    virtual bool put(Bytes table, Bytes key, Bytes value, bool durable) = 0;
    // Removing an absent key succeeds: the key is absent afterwards.
    virtual bool erase(Bytes table, Bytes key, bool durable) = 0;
    virtual bool dropTable(Bytes table, bool durable) = 0;
    // The table's keys in byte order, appended to out.
    virtual bool keys(Bytes table, std::vector<std::string>& out) = 0;
    // keys, handing each key to sink as it comes instead of collecting them: a
    // store that holds the bytes itself (SQLite rows) copies none. This default
    // goes through keys.
    virtual bool listKeys(Bytes table, KeySink& sink) {
        std::vector<std::string> out;
        if (!keys(table, out)) return false;
        for (const std::string& k : out) sink.take(k.c_str(), k.size());
        return true;
    }

    virtual bool putAll(Bytes table, const std::vector<Entry>& entries, bool durable) = 0;
    virtual bool eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) = 0;
    // Reads the keys at one moment; absent keys are left out.
    virtual bool getAll(Bytes table, const std::vector<std::string>& keys,
                        std::vector<std::pair<std::string, std::string>>& out) = 0;

    // The store's own data about itself, apart from the library's tables: named
    // text values (a mirror's record of what it mirrors). A store without any
    // answers false.
    virtual bool getMeta(const std::string& name, std::string& value, bool& found) {
        (void)name;
        value.clear();
        found = false;
        return false;
    }
    virtual bool putMeta(const std::string& name, const std::string& value) {
        (void)name;
        (void)value;
        return false;
    }
    // The whole batch or nothing; a store without transactions answers false.
    // recorded, when given: the revision that revisionName held before (0: none).
    virtual bool apply(const ChangeBatch& batch, std::int64_t* recorded = nullptr) {
        (void)batch;
        (void)recorded;
        return false;
    }
};

}  // namespace vccsdk

#endif  // VCCSDK_STORE_H
