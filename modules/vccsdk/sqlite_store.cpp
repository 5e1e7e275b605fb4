#include "sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace vccsdk {

namespace {

// How long a statement waits for another connection's or process's lock.
constexpr int kBusyTimeoutMs = 10000;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    "tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY(tbl, key)) WITHOUT ROWID";

// The statements of one connection, in the order of Connection::stmt.
enum Statement {
    kSelect,
    kUpsert,
    kDelete,
    kDrop,
    kKeys,
    kBeginWrite,
    kBeginRead,
    kCommit,
    kRollback,
    kSyncFull,
    kSyncNormal,
    kStatementCount
};

const char* const kStatementText[kStatementCount] = {
    "SELECT value FROM entries WHERE tbl = ?1 AND key = ?2",
    ("INSERT INTO entries(tbl, key, value) VALUES(?1, ?2, ?3) "
     "ON CONFLICT(tbl, key) DO UPDATE SET value = excluded.value"),
    "DELETE FROM entries WHERE tbl = ?1 AND key = ?2",
    "DELETE FROM entries WHERE tbl = ?1",
    "SELECT key FROM entries WHERE tbl = ?1 ORDER BY key",
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA synchronous = FULL",
    "PRAGMA synchronous = NORMAL",
};

bool bindText(sqlite3_stmt* s, int index, Bytes b) {
    // SQLITE_STATIC: the caller's bytes outlive the statement's step.
    return sqlite3_bind_text(s, index, b.data ? b.data : "", static_cast<int>(b.size), SQLITE_STATIC) ==
           SQLITE_OK;
}

bool isBusy(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Bytes bytesOf(const std::string& s) { return Bytes{s.data(), s.size()}; }

// Runs a statement that returns no rows, then makes it ready for the next use
// (every use binds all of its parameters anew).
bool runOnce(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

std::string columnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    const int size = sqlite3_column_bytes(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

}  // namespace

struct SqliteStore::Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt[kStatementCount] = {};
    bool durable = false;  // the synchronous setting last applied

    // Applies the synchronous level that a commit of this kind needs.
    bool setDurable(bool wanted) {
        if (durable == wanted) return true;
        if (!runOnce(stmt[wanted ? kSyncFull : kSyncNormal])) return false;
        durable = wanted;
        return true;
    }

    bool begin(bool write) { return runOnce(stmt[write ? kBeginWrite : kBeginRead]); }
    bool commit() {
        if (runOnce(stmt[kCommit])) return true;
        rollback();
        return false;
    }
    void rollback() {
        if (!sqlite3_get_autocommit(db)) runOnce(stmt[kRollback]);
    }
};

SqliteStore::SqliteStore() = default;

SqliteStore::~SqliteStore() {
    for (Connection* c : m_idle) disconnect(c);
}

bool SqliteStore::open(const std::string& path) {
    m_path = path;
    Connection* c = connect();
    if (!c) return false;
    m_open = true;
    release(c);
    return true;
}

SqliteStore::Connection* SqliteStore::connect() {
    Connection* c = new Connection;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    bool ok = sqlite3_open_v2(m_path.c_str(), &c->db, flags, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_extended_result_codes(c->db, 1);
        sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
        // Switching to WAL needs a moment without other writers; a first open by
        // several processes at once may see SQLITE_BUSY here and tries again.
        int rc = SQLITE_BUSY;
        for (int attempt = 0; attempt < 100 && isBusy(rc); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rc = sqlite3_exec(c->db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_exec(c->db, kSchema, nullptr, nullptr, nullptr);
        }
        ok = rc == SQLITE_OK;
        ok = ok && sqlite3_exec(c->db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    for (int i = 0; ok && i < kStatementCount; ++i)
        ok = sqlite3_prepare_v3(c->db, kStatementText[i], -1, SQLITE_PREPARE_PERSISTENT, &c->stmt[i],
                                nullptr) == SQLITE_OK;
    if (!ok) {
        disconnect(c);
        return nullptr;
    }
    return c;
}

void SqliteStore::disconnect(Connection* c) {
    for (sqlite3_stmt*& s : c->stmt) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close_v2(c->db);
    delete c;
}

SqliteStore::Connection* SqliteStore::acquire() {
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_idle.empty()) {
            Connection* c = m_idle.back();
            m_idle.pop_back();
            return c;
        }
    }
    return connect();
}

void SqliteStore::release(Connection* c) {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle.push_back(c);
}

template <class F>
bool SqliteStore::withConnection(F&& f) {
    if (!m_open) return false;
    Connection* c = acquire();
    if (!c) return false;
    bool ok = false;
    try {
        ok = f(*c);
    } catch (...) {
        c->rollback();
        release(c);
        throw;
    }
    release(c);
    return ok;
}

bool SqliteStore::get(Bytes table, Bytes key, std::string& value, bool& found) {
    found = false;
    return withConnection([&](Connection& c) {
        sqlite3_stmt* s = c.stmt[kSelect];
        if (!bindText(s, 1, table) || !bindText(s, 2, key)) {
            sqlite3_reset(s);
            return false;
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            value = columnText(s, 0);
            found = true;
        }
        sqlite3_reset(s);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    });
}

bool SqliteStore::put(Bytes table, Bytes key, Bytes value, bool durable) {
    return withConnection([&](Connection& c) {
        sqlite3_stmt* s = c.stmt[kUpsert];
        return c.setDurable(durable) && bindText(s, 1, table) && bindText(s, 2, key) &&
               bindText(s, 3, value) && runOnce(s);
    });
}

bool SqliteStore::erase(Bytes table, Bytes key, bool durable) {
    return withConnection([&](Connection& c) {
        sqlite3_stmt* s = c.stmt[kDelete];
        return c.setDurable(durable) && bindText(s, 1, table) && bindText(s, 2, key) && runOnce(s);
    });
}

bool SqliteStore::dropTable(Bytes table, bool durable) {
    return withConnection([&](Connection& c) {
        sqlite3_stmt* s = c.stmt[kDrop];
        return c.setDurable(durable) && bindText(s, 1, table) && runOnce(s);
    });
}

bool SqliteStore::keys(Bytes table, std::vector<std::string>& out) {
    return withConnection([&](Connection& c) {
        sqlite3_stmt* s = c.stmt[kKeys];
        if (!bindText(s, 1, table)) return false;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(columnText(s, 0));
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    });
}

bool SqliteStore::putAll(Bytes table, const std::vector<Entry>& entries, bool durable) {
    return withConnection([&](Connection& c) {
        if (!c.setDurable(durable) || !c.begin(true)) return false;
        sqlite3_stmt* s = c.stmt[kUpsert];
        for (const Entry& e : entries) {
            if (!bindText(s, 1, table) || !bindText(s, 2, bytesOf(e.key)) ||
                !bindText(s, 3, bytesOf(e.value)) || !runOnce(s)) {
                c.rollback();
                return false;
            }
        }
        return c.commit();
    });
}

bool SqliteStore::eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) {
    return withConnection([&](Connection& c) {
        if (!c.setDurable(durable) || !c.begin(true)) return false;
        sqlite3_stmt* s = c.stmt[kDelete];
        for (const std::string& k : keys) {
            if (!bindText(s, 1, table) || !bindText(s, 2, bytesOf(k)) || !runOnce(s)) {
                c.rollback();
                return false;
            }
        }
        return c.commit();
    });
}

bool SqliteStore::getAll(Bytes table, const std::vector<std::string>& keys,
                         std::vector<std::pair<std::string, std::string>>& out) {
    return withConnection([&](Connection& c) {
        if (!c.begin(false)) return false;
        sqlite3_stmt* s = c.stmt[kSelect];
        for (const std::string& k : keys) {
            if (!bindText(s, 1, table) || !bindText(s, 2, bytesOf(k))) {
                sqlite3_reset(s);
                c.rollback();
                return false;
            }
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) out.emplace_back(k, columnText(s, 0));
            sqlite3_reset(s);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                c.rollback();
                return false;
            }
        }
        return c.commit();
    });
}

}  // namespace vccsdk
