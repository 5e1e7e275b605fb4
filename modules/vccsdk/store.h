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

#include <string>
#include <utility>
#include <vector>

#include "store_types.h"

namespace vccsdk {

class Store {
public:
    virtual ~Store() = default;

    // found is set when the key exists; false only when the store could not answer.
    virtual bool get(Bytes table, Bytes key, std::string& value, bool& found) = 0;
    virtual bool put(Bytes table, Bytes key, Bytes value, bool durable) = 0;
    // Removing an absent key succeeds: the key is absent afterwards.
    virtual bool erase(Bytes table, Bytes key, bool durable) = 0;
    virtual bool dropTable(Bytes table, bool durable) = 0;
    // The table's keys in byte order, appended to out.
    virtual bool keys(Bytes table, std::vector<std::string>& out) = 0;

    virtual bool putAll(Bytes table, const std::vector<Entry>& entries, bool durable) = 0;
    virtual bool eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) = 0;
    // Reads the keys at one moment; absent keys are left out.
    virtual bool getAll(Bytes table, const std::vector<std::string>& keys,
                        std::vector<std::pair<std::string, std::string>>& out) = 0;
};

// A Store over any object with the same calls (the embedded SqliteStore), so
// that the store's own class needs no base.
template <class T>
class StoreOver : public Store {
public:
    explicit StoreOver(T& target) : m_target(target) {}
    bool get(Bytes t, Bytes k, std::string& v, bool& found) override { return m_target.get(t, k, v, found); }
    bool put(Bytes t, Bytes k, Bytes v, bool durable) override { return m_target.put(t, k, v, durable); }
    bool erase(Bytes t, Bytes k, bool durable) override { return m_target.erase(t, k, durable); }
    bool dropTable(Bytes t, bool durable) override { return m_target.dropTable(t, durable); }
    bool keys(Bytes t, std::vector<std::string>& out) override { return m_target.keys(t, out); }
    bool putAll(Bytes t, const std::vector<Entry>& e, bool durable) override {
        return m_target.putAll(t, e, durable);
    }
    bool eraseAll(Bytes t, const std::vector<std::string>& k, bool durable) override {
        return m_target.eraseAll(t, k, durable);
    }
    bool getAll(Bytes t, const std::vector<std::string>& k,
                std::vector<std::pair<std::string, std::string>>& out) override {
        return m_target.getAll(t, k, out);
    }

private:
    T& m_target;
};

}  // namespace vccsdk

#endif  // VCCSDK_STORE_H
