// The reference store: one SQLite database file per user, one table of entries.
//
// Schema (created on first open):
//
//     CREATE TABLE entries(tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
//                          PRIMARY KEY(tbl, key)) WITHOUT ROWID
//
// Every statement is prepared once per connection and run with bound parameters;
// no SQL text is ever built from a table name, key or value.
//
// Durability: the database is in WAL mode. An ordinary commit (synchronous=NORMAL)
// is visible to every other connection and process as soon as it returns, but is
// not waited for on disk; a durable commit (synchronous=FULL) also syncs the
// write-ahead log before it returns.
//
// Concurrency: connections are pooled; a thread takes one for the length of an
// operation, so any number of threads may call the store at once. Other processes
// share the file through SQLite's own locking, with a busy timeout.
#ifndef VCCSDK_SQLITE_STORE_H
#define VCCSDK_SQLITE_STORE_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

class SqliteStore {
public:
    SqliteStore();
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Opens (and if needed creates) the database at path (UTF-8). False when the
    // file cannot be opened as a database or its schema cannot be made.
    bool open(const std::string& path);
    bool isOpen() const { return m_open; }
    const std::string& path() const { return m_path; }

    // found is set when the key exists; false only on a database error.
    bool get(Bytes table, Bytes key, std::string& value, bool& found);
    bool put(Bytes table, Bytes key, Bytes value, bool durable);
    // Removing an absent key succeeds: the key is absent afterwards.
    bool erase(Bytes table, Bytes key, bool durable);
    bool dropTable(Bytes table, bool durable);
    // The table's keys in byte order.
    bool keys(Bytes table, std::vector<std::string>& out);

    // One transaction each: either every entry is stored (removed) or none.
    bool putAll(Bytes table, const std::vector<Entry>& entries, bool durable);
    bool eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable);
    // Reads the keys in one snapshot; absent keys are left out.
    bool getAll(Bytes table, const std::vector<std::string>& keys,
                std::vector<std::pair<std::string, std::string>>& out);

private:
    struct Connection;
    Connection* acquire();
    void release(Connection* c);
    Connection* connect();
    static void disconnect(Connection* c);

    template <class F>
    bool withConnection(F&& f);

    std::string m_path;
    bool m_open = false;
    std::mutex m_poolMutex;
    std::vector<Connection*> m_idle;
};

}  // namespace vccsdk

#endif  // VCCSDK_SQLITE_STORE_H
