// The reference store: one SQLite database file per user, one table of entries.
//
// Schema (created on first open):
//
//     CREATE TABLE entries(tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
//                          PRIMARY KEY(tbl, key)) WITHOUT ROWID
//     CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID
//
// The meta table holds what a store keeps about itself rather than entries of
// the library (the etcd backend's mirror records there which cluster and prefix
// it mirrors, and what it learnt about the members).
//
// Every statement is prepared once per connection and run with bound parameters;
// no SQL text is ever built from a table name, key or value.
//
// Durability: the database is in WAL mode. An ordinary commit (synchronous=NORMAL)
// is visible to every other connection and process as soon as it returns, but is
// not waited for on disk; a durable commit (synchronous=FULL) also syncs the
// write-ahead log before it returns. The level is set with sqlite3_exec right
// before the transaction that needs it: SQLite applies PRAGMA synchronous while
// it compiles the statement, so stepping a statement prepared earlier would
// leave the level as it was.
//
// Failures: every failed operation writes one line to the debug output (see
// debug_output.h) with the database path, the operation, SQLite's own message and
// code, and says so when the busy timeout ran out.
//
// Concurrency: connections are pooled; a thread takes one for the length of an
// operation, so any number of threads may call the store at once. Other processes
// share the file through SQLite's own locking, with a busy timeout.
#ifndef VCCSDK_SQLITE_STORE_H
#define VCCSDK_SQLITE_STORE_H

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vccsdk {

class SqliteStore : public Store {
public:
    SqliteStore();
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Opens (and if needed creates) the database at path (UTF-8). False when the
    // file cannot be opened as a database or its schema cannot be made; the
    // reason then goes to the debug output. May be called again after a failure,
    // from any thread; once open, it answers true at once.
    // busyTimeoutMs: how long a statement waits for another connection's lock.
    bool open(const std::string& path, int busyTimeoutMs);
    bool isOpen() const { return m_open.load(std::memory_order_acquire); }

    // Writes a line about a failure to open the store to the debug output, unless
    // it is the same as the last such line: a store that stays broken is tried
    // again on every use, and says so once.
    void reportOpenFailure(const std::string& line);

    // The calls of store.h (contracts there); false on a database error or
    // while the store is not open.
    bool get(Bytes table, Bytes key, std::string& value, bool& found) override;
    bool read(Bytes table, Bytes key, ValueSink& sink, bool& found) override;
    bool put(Bytes table, Bytes key, Bytes value, bool durable) override;
    bool erase(Bytes table, Bytes key, bool durable) override;
    bool dropTable(Bytes table, bool durable) override;
    bool keys(Bytes table, std::vector<std::string>& out) override;
    bool listKeys(Bytes table, KeySink& sink) override;
    bool getMeta(const std::string& name, std::string& value, bool& found) override;
    bool putMeta(const std::string& name, const std::string& value) override;
    bool apply(const ChangeBatch& batch, std::int64_t* recorded = nullptr) override;

    // One transaction each: either every entry is stored (removed) or none.
    bool putAll(Bytes table, const std::vector<Entry>& entries, bool durable) override;
    bool eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) override;
    // Reads the keys in one snapshot; absent keys are left out.
    bool getAll(Bytes table, const std::vector<std::string>& keys,
                std::vector<std::pair<std::string, std::string>>& out) override;

private:
    struct Connection;
    Connection* acquire();
    void release(Connection* c);
    Connection* connect();
    static void disconnect(Connection* c);

    template <class F>
    bool withConnection(const char* operation, F&& f);
    void reportFailure(const char* operation, const Connection& c) const;

    // Set by open() before m_open, constant while m_open is set.
    std::string m_path;
    int m_busyTimeoutMs = 0;
    std::atomic<bool> m_open{false};
    std::mutex m_openMutex;  // one open attempt at a time
    std::mutex m_reportMutex;
    std::string m_lastOpenReport;  // guarded by m_reportMutex
    // One idle connection is kept apart from the pool, taken and given back with
    // one atomic exchange each: a thread reading alone (the common case) then
    // locks no mutex per operation. The others wait in m_idle.
    std::atomic<Connection*> m_spare{nullptr};
    std::mutex m_poolMutex;
    std::vector<Connection*> m_idle;
};

}  // namespace vccsdk

#endif  // VCCSDK_SQLITE_STORE_H
