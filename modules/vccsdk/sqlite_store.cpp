/*
 * Keeps table/key/value entries and a small name/value table in one SQLite database, and lets
 * several threads work at once by giving an operation a connection to itself. Public calls pass a
 * lambda to withConnection, which acquires a Connection, runs the lambda, reports a failure and
 * releases the connection. Inside the lambda, Connection compiles, binds and steps statements and
 * remembers the first error. open() must succeed before other calls do anything; it sets the path
 * and timeout that later connections reuse. Multi-step writes set the synchronous level, begin,
 * change rows and then commit or roll back, in that order.
 */
#include "sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "debug_output.h"
#include "store_vfs.h"

namespace vccsdk {

namespace {

// Two statements in one string, which sqlite3_exec runs in turn. With WITHOUT ROWID the rows of
// entries are stored in (tbl, key) order, so listing a table or deleting a key range walks
// neighbouring rows.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    "tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY(tbl, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID";

// The statements of one connection, in the order of Connection::stmt. The
// synchronous level is not among them: see setDurable.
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
    kMetaSelect,
    kMetaUpsert,
    // The range leaves out its lower bound and includes its upper one, comparing table first and
    // key second. From (a, k1) to (b, k2), the rows (a, k2) and (b, k2) go, while (a, k1) and (b,
    // k3) stay.
    kClearRange,
    kStatementCount
};

// Indexed by Statement, so a new text must go in at the same position as its enumerator; a swap
// would compile and run the wrong SQL.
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
    "SELECT value FROM meta WHERE name = ?1",
    ("INSERT INTO meta(name, value) VALUES(?1, ?2) "
     "ON CONFLICT(name) DO UPDATE SET value = excluded.value"),
    "DELETE FROM entries WHERE (tbl, key) > (?1, ?2) AND (tbl, key) <= (?3, ?4)",
};

bool isBusy(int rc) {
    // Connections report extended codes, which carry the primary code in the low byte:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF gives 5, SQLITE_BUSY.
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Points into s without copying, so s must stay alive and unchanged until the statement it is
// bound to has been stepped.
Bytes bytesOf(const std::string& s) { return Bytes{s.data(), s.size()}; }

std::string columnText(sqlite3_stmt* s, int column) {
    // The text is fetched before the size because sqlite3_column_text may convert the value, and
    // the byte count must be that of the converted form. Using the count also keeps embedded zero
    // bytes.
    const unsigned char* text = sqlite3_column_text(s, column);
    const int size = sqlite3_column_bytes(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// One database handle with its compiled statements and the error state of the operation under way.
// It has no lock of its own: whoever took it from the pool is its sole user until release().
struct SqliteStore::Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt[kStatementCount] = {};
    bool durable = false;  // the synchronous level last applied: FULL when set
    // The first failure of the current operation: SQLite's code and message, or
    // the store's VFS's refusal of one of its files (store_vfs.h).
    int errorCode = SQLITE_OK;
    std::string errorText;
    bool refused = false;

    // Records a failure (the first one of an operation wins) and answers false.
    bool fail(int rc) {
        // Taken even when an earlier error is already recorded, so that a pending refusal is not
        // left behind and blamed on a later operation.
        std::string refusal = takeStoreFileRefusal();
        if (errorCode == SQLITE_OK) {
            errorCode = rc;
            refused = !refusal.empty();
            // SQLite's message belongs to the latest call on the handle, so it is copied now,
            // before a reset or rollback can replace it. Without a handle, the general text for
            // the code is used.
            errorText = refused ? std::move(refusal) : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        }
        return false;
    }
    bool check(int rc) { return rc == SQLITE_OK || fail(rc); }

    // False for a null statement: one that could not be compiled (statement()
    // recorded why).
    bool bind(sqlite3_stmt* s, int index, Bytes b) {
        // A null b.data is bound as an empty string below: a null pointer would bind SQL NULL,
        // which the NOT NULL columns reject and which equals no key in a lookup.
        if (!s) return false;
        // SQLITE_STATIC: the caller's bytes outlive the statement's step.
        return check(
            sqlite3_bind_text(s, index, b.data ? b.data : "", static_cast<int>(b.size), SQLITE_STATIC));
    }

    // Runs a statement that returns no rows, then makes it ready for the next use
    // (every use binds all of its parameters anew).
    bool run(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        // Recorded before the reset, while the handle still holds this step's message. A row
        // counts as a failure here too, since anything but SQLITE_DONE does.
        if (rc != SQLITE_DONE) fail(rc);
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }

    // Applies the synchronous level that a commit of this kind needs. Through
    // sqlite3_exec, which compiles the pragma anew: SQLite applies the level while
    // compiling, so a prepared pragma stepped again would change nothing.
    bool setDurable(bool wanted) {
        if (durable == wanted) return true;
        const char* sql = wanted ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL";
        if (!check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr))) return false;
        durable = wanted;
        return true;
    }

    // The statement, compiled on its first use: a process that only reads, as
    // most of the short ones do, compiles one statement instead of all of them.
    // Null, with the failure recorded, when it cannot be compiled.
    sqlite3_stmt* statement(Statement which) {
        // A reference to the slot, so that the compiled statement is stored for later calls. After
        // a failure the slot stays null and the next use compiles again.
        sqlite3_stmt*& s = stmt[which];
        if (!s &&
            !check(sqlite3_prepare_v3(db, kStatementText[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr)))
            s = nullptr;
        return s;
    }

    // A transaction's own statements are compiled together at its begin, so that
    // its rollback never waits for a compilation that could fail.
    bool begin(bool write) {
        // BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer happens here
        // and not halfway through the changes. Plain BEGIN takes no lock until the first read.
        sqlite3_stmt* start = statement(write ? kBeginWrite : kBeginRead);
        return start && statement(kCommit) && statement(kRollback) && run(start);
    }
    bool commit() {
        // A failed COMMIT, for instance a busy one, can leave the transaction open. It is rolled
        // back so that the connection does not return to the pool inside it.
        if (run(stmt[kCommit])) return true;
        rollback();
        return false;
    }
    void rollback() {
        // Harmless to call without a transaction: autocommit is on when none was begun, or when
        // SQLite has already rolled back by itself after a serious error such as a full disk.
        if (stmt[kRollback] && !sqlite3_get_autocommit(db)) {
            const int rc = sqlite3_step(stmt[kRollback]);
            sqlite3_reset(stmt[kRollback]);
            (void)rc;  // the failure that led here is the one reported
        }
    }
};

SqliteStore::SqliteStore() = default;

// Closes the connections at rest in m_spare and m_idle. One still held by an operation is in
// neither, so all calls must have ended before destruction.
SqliteStore::~SqliteStore() {
    if (Connection* c = m_spare.exchange(nullptr)) disconnect(c);
    for (Connection* c : m_idle) disconnect(c);
}

bool SqliteStore::open(const std::string& path, int busyTimeoutMs) {
    if (isOpen()) return true;
    std::lock_guard<std::mutex> lock(m_openMutex);
    // Checked again under the lock, since another thread may have finished opening while this one
    // waited. The path and timeout passed by the later caller are then ignored.
    if (isOpen()) return true;
    m_path = path;
    m_busyTimeoutMs = busyTimeoutMs;
    Connection* c = connect();
    if (!c) return false;
    // The connection that proved the database usable goes to m_spare, where the first operation
    // picks it up.
    release(c);
    {
        std::lock_guard<std::mutex> report(m_reportMutex);
        // Forgets the last failure, so that the same trouble arising after a successful open is
        // written again.
        m_lastOpenReport.clear();
    }
    // Stored last, with release order: a thread that sees isOpen() true also sees m_path and
    // m_busyTimeoutMs, which connect() reads without a lock.
    m_open.store(true, std::memory_order_release);
    return true;
}

// Makes a fully prepared connection or returns null with the reason reported. Both open() and,
// when the pool is empty, acquire() come here, so the schema step runs for each new connection and
// must tolerate existing tables.
SqliteStore::Connection* SqliteStore::connect() {
    std::string vfsError;
    const char* vfs = storeVfsName(vfsError);
    if (!vfsError.empty()) {
        reportOpenFailure("store " + quoted(m_path) + ": refused: " + vfsError);
        return nullptr;
    }
    Connection* c = new Connection;
    // NOMUTEX drops SQLite's per-connection locking, which relies on the pool never lending a
    // connection to two threads at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    takeStoreFileRefusal();  // none of an earlier operation
    // SQLite usually hands back a handle even when opening fails; it supplies the error message
    // and is closed by disconnect() below.
    bool ok = c->check(sqlite3_open_v2(m_path.c_str(), &c->db, flags, vfs));
    if (ok) {
        sqlite3_extended_result_codes(c->db, 1);
        sqlite3_busy_timeout(c->db, m_busyTimeoutMs);
        // Switching to WAL needs a moment without other writers; a first open by
        // several processes at once may see SQLITE_BUSY here and tries again.
        int rc = SQLITE_BUSY;
        // rc starts as busy so that the first attempt runs. At most 100 attempts are made with 99
        // pauses of 20 ms, about 2 seconds, plus whatever the busy timeout adds inside an attempt.
        // Any other error ends the loop at once.
        for (int attempt = 0; attempt < 100 && isBusy(rc); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rc = sqlite3_exec(c->db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_exec(c->db, kSchema, nullptr, nullptr, nullptr);
        }
        // Sets the level that durable = false stands for; setDurable() relies on the two agreeing
        // from the start.
        ok = c->check(rc) &&
             c->check(sqlite3_exec(c->db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr));
    }
    if (!ok) {
        reportOpenFailure(c->refused ? "store " + quoted(m_path) + ": refused: " + c->errorText
                                     : "store " + quoted(m_path) + ": open failed: " + c->errorText +
                                           " (SQLite error " + std::to_string(c->errorCode) + ")");
        // Comes after the report, which reads the error text held in c.
        disconnect(c);
        return nullptr;
    }
    return c;
}

void SqliteStore::reportOpenFailure(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        // Compares with the previous line alone: failures A, A, B, A are written as A, B, A. The
        // lock is dropped before debugLine, so slow output does not hold up other threads.
        if (line == m_lastOpenReport) return;
        m_lastOpenReport = line;
    }
    debugLine(line);
}

// Must run before release(), which clears the error fields read here. Unlike failures to open,
// repeated failures are written each time.
void SqliteStore::reportFailure(const char* operation, const Connection& c) const {
    std::string line = "store " + quoted(m_path) + ": " + operation + " failed: ";
    if (c.refused) {
        debugLine(line + "refused: " + c.errorText);
        return;
    }
    if (isBusy(c.errorCode))
        line += "busy: another connection or process kept the database locked for the whole busy timeout (" +
                std::to_string(m_busyTimeoutMs) + " ms); ";
    line += c.errorText + " (SQLite error " + std::to_string(c.errorCode) + ")";
    debugLine(line);
}

void SqliteStore::disconnect(Connection* c) {
    // Statements are finalized before the handle is closed, as otherwise sqlite3_close_v2 would
    // keep the database open behind them. Slots never compiled are null, which sqlite3_finalize
    // ignores.
    for (sqlite3_stmt*& s : c->stmt) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close_v2(c->db);
    delete c;
}

SqliteStore::Connection* SqliteStore::acquire() {
    // Acquire order pairs with the release order in release(), so this thread sees all that the
    // previous user wrote to the connection.
    if (Connection* c = m_spare.exchange(nullptr, std::memory_order_acquire)) return c;
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_idle.empty()) {
            // Takes the connection given back last, whose page cache is likeliest to be warm.
            Connection* c = m_idle.back();
            m_idle.pop_back();
            return c;
        }
    }
    // Connects outside the pool lock, so a slow open does not block others. There is no upper
    // limit: the pool grows to the largest number of operations that ran at once.
    return connect();
}

void SqliteStore::release(Connection* c) {
    // Clears the error state for the next user; fail() keeps the first error, so a leftover one
    // would hide the next.
    c->errorCode = SQLITE_OK;
    c->errorText.clear();
    c->refused = false;
    Connection* none = nullptr;
    // Succeeds when the spare slot is empty. If another connection sits there, none receives its
    // address and c joins m_idle instead.
    if (m_spare.compare_exchange_strong(none, c, std::memory_order_release, std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle.push_back(c);
}

// Runs f with a connection of its own and returns its verdict. f returns false for failure, with
// the cause recorded in the connection, and must leave its statements reset and its transaction
// ended; an exception is the exception, as the rollback for it is done here.
template <class F>
bool SqliteStore::withConnection(const char* operation, F&& f) {
    if (!isOpen()) return false;
    Connection* c = acquire();
    if (!c) return false;
    takeStoreFileRefusal();  // none of an earlier operation
    bool ok = false;
    try {
        ok = f(*c);
    } catch (...) {
        // A sink or an allocation may throw in the middle of a transaction. Rolling back first
        // keeps the next user from inheriting it and its locks.
        c->rollback();
        release(c);
        throw;
    }
    if (!ok) reportFailure(operation, *c);
    release(c);
    return ok;
}

namespace {

class StringSink final : public ValueSink {
public:
    explicit StringSink(std::string& value) : m_value(value) {}
    bool take(const char* data, std::size_t size) override {
        m_value.assign(data, size);
        return true;
    }

private:
    std::string& m_value;
};

}  // namespace

bool SqliteStore::get(Bytes table, Bytes key, std::string& value, bool& found) {
    // The sink assigns only when a row is found, so value keeps its old content for an absent key;
    // getMeta() clears it instead.
    StringSink sink(value);
    return read(table, key, sink, found);
}

// Passes the value to the sink straight from SQLite's memory. An absent key is a success with
// found false; if the sink declines the value, the call returns false and found stays false.
bool SqliteStore::read(Bytes table, Bytes key, ValueSink& sink, bool& found) {
    found = false;
    return withConnection("read", [&](Connection& c) {
        sqlite3_stmt* s = c.statement(kSelect);
        if (!c.bind(s, 1, table) || !c.bind(s, 2, key)) {
            sqlite3_reset(s);
            return false;
        }
        const int rc = sqlite3_step(s);
        bool taken = true;
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(s, 0);
            const int size = sqlite3_column_bytes(s, 0);
            try {
                // The bytes are valid until the reset below, so the sink must copy what it wants
                // to keep.
                taken = sink.take(text ? reinterpret_cast<const char*>(text) : "",
                                  text ? static_cast<std::size_t>(size) : 0);
            } catch (...) {
                // Without this reset the statement would stay in mid-read and hold its snapshot
                // while the connection sits in the pool.
                sqlite3_reset(s);
                throw;
            }
            found = taken;
        } else if (rc != SQLITE_DONE) {
            c.fail(rc);
        }
        sqlite3_reset(s);
        return taken && (rc == SQLITE_ROW || rc == SQLITE_DONE);
    });
}

bool SqliteStore::getMeta(const std::string& name, std::string& value, bool& found) {
    found = false;
    value.clear();
    return withConnection("read of the store's own data", [&](Connection& c) {
        sqlite3_stmt* s = c.statement(kMetaSelect);
        if (!c.bind(s, 1, bytesOf(name))) {
            if (s) sqlite3_reset(s);
            return false;
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            value = columnText(s, 0);
            found = true;
        } else if (rc != SQLITE_DONE) {
            c.fail(rc);
        }
        sqlite3_reset(s);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    });
}

bool SqliteStore::putMeta(const std::string& name, const std::string& value) {
    return withConnection("write of the store's own data", [&](Connection& c) {
        sqlite3_stmt* s = c.statement(kMetaUpsert);
        return c.setDurable(false) && c.bind(s, 1, bytesOf(name)) && c.bind(s, 2, bytesOf(value)) && c.run(s);
    });
}

// Applies a batch in one transaction, guarded by a revision kept in the meta table. With 7
// recorded, a batch at revision 5 is dropped whole, yet the call returns true and recordedOut gets
// 7, which lets the caller tell.
bool SqliteStore::apply(const ChangeBatch& batch, std::int64_t* recordedOut) {
    if (recordedOut) *recordedOut = 0;
    return withConnection("batch of changes", [&](Connection& c) {
        if (!c.setDurable(false) || !c.begin(true)) return false;
        bool ok = true;
        std::int64_t recorded = 0;
        if (!batch.revisionName.empty()) {
            // Read inside the write transaction: no other process changes it meanwhile.
            sqlite3_stmt* s = c.statement(kMetaSelect);
            ok = c.bind(s, 1, bytesOf(batch.revisionName));
            if (ok) {
                const int rc = sqlite3_step(s);
                if (rc == SQLITE_ROW) {
                    recorded = revisionFromText(columnText(s, 0));
                } else if (rc != SQLITE_DONE) {
                    c.fail(rc);
                    ok = false;
                }
            }
            // Ends the read before the transaction is committed or rolled back, and readies the
            // statement for its next use.
            if (s) sqlite3_reset(s);
            if (recordedOut) *recordedOut = recorded;
            // A batch at the recorded revision still goes through, and atRevision 0 switches this
            // check off.
            if (ok && batch.atRevision > 0 && recorded > batch.atRevision) {
                c.rollback();  // an older state than the store holds: nothing of it
                return true;
            }
        }
        // Clearing precedes the changes, so entries the batch itself writes inside the range
        // survive.
        if (ok && batch.clear) {
            sqlite3_stmt* s = c.statement(kClearRange);
            ok = c.bind(s, 1, bytesOf(batch.clearFromTable)) && c.bind(s, 2, bytesOf(batch.clearFromKey)) &&
                 c.bind(s, 3, bytesOf(batch.clearToTable)) && c.bind(s, 4, bytesOf(batch.clearToKey)) && c.run(s);
        }
        for (std::size_t i = 0; ok && i < batch.changes.size(); ++i) {
            const ChangeBatch::Change& ch = batch.changes[i];
            // With 7 recorded, a change of revision 6 or 7 is skipped and one of 8 is written.
            // Revision 0 marks a change that is applied regardless.
            if (ch.revision > 0 && ch.revision <= recorded) continue;
            sqlite3_stmt* s = c.statement(ch.erase ? kDelete : kUpsert);
            ok = c.bind(s, 1, bytesOf(ch.table)) && c.bind(s, 2, bytesOf(ch.key)) &&
                 (ch.erase || c.bind(s, 3, bytesOf(ch.value))) && c.run(s);
        }
        if (ok && !batch.metaName.empty()) {
            // Keeps the recorded revision from going backwards: with 7 recorded and a metaValue of
            // 6, 7 is written again. The string is a named local because the binding points into
            // it until the step.
            const std::string value =
                batch.metaName == batch.revisionName && recorded > revisionFromText(batch.metaValue)
                    ? std::to_string(recorded)
                    : batch.metaValue;
            sqlite3_stmt* s = c.statement(kMetaUpsert);
            ok = c.bind(s, 1, bytesOf(batch.metaName)) && c.bind(s, 2, bytesOf(value)) && c.run(s);
        }
        if (!ok) {
            c.rollback();
            return false;
        }
        return c.commit();
    });
}

bool SqliteStore::put(Bytes table, Bytes key, Bytes value, bool durable) {
    return withConnection("write", [&](Connection& c) {
        sqlite3_stmt* s = c.statement(kUpsert);
        // No explicit transaction: a lone statement commits by itself, at the level set just
        // before it.
        return c.setDurable(durable) && c.bind(s, 1, table) && c.bind(s, 2, key) && c.bind(s, 3, value) &&
               c.run(s);
    });
}

bool SqliteStore::erase(Bytes table, Bytes key, bool durable) {
    return withConnection("remove", [&](Connection& c) {
        // Removing a key that does not exist also ends in SQLITE_DONE, so it counts as success.
        sqlite3_stmt* s = c.statement(kDelete);
        return c.setDurable(durable) && c.bind(s, 1, table) && c.bind(s, 2, key) && c.run(s);
    });
}

bool SqliteStore::dropTable(Bytes table, bool durable) {
    return withConnection("drop", [&](Connection& c) {
        sqlite3_stmt* s = c.statement(kDrop);
        return c.setDurable(durable) && c.bind(s, 1, table) && c.run(s);
    });
}

namespace {

class VectorKeySink final : public KeySink {
public:
    explicit VectorKeySink(std::vector<std::string>& out) : m_out(out) {}
    // Appends, so keys() adds to whatever out already holds, and after a failure midway out keeps
    // the keys read so far.
    void take(const char* data, std::size_t size) override { m_out.emplace_back(data, size); }

private:
    std::vector<std::string>& m_out;
};

}  // namespace

bool SqliteStore::keys(Bytes table, std::vector<std::string>& out) {
    VectorKeySink sink(out);
    return listKeys(table, sink);
}

bool SqliteStore::listKeys(Bytes table, KeySink& sink) {
    return withConnection("key listing", [&](Connection& c) {
        sqlite3_stmt* s = c.statement(kKeys);
        if (!c.bind(s, 1, table)) return false;
        int rc;
        try {
            // Keys arrive in ascending order while the statement is still open, and each pointer
            // is valid only until the next step.
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                sink.take(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(s, 0)) : 0);
            }
        } catch (...) {
            sqlite3_reset(s);
            throw;
        }
        if (rc != SQLITE_DONE) c.fail(rc);
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    });
}

bool SqliteStore::putAll(Bytes table, const std::vector<Entry>& entries, bool durable) {
    return withConnection("batch write", [&](Connection& c) {
        // An empty list still begins and commits, and returns true. If a key occurs twice, the
        // later entry overwrites the earlier one.
        if (!c.setDurable(durable) || !c.begin(true)) return false;
        sqlite3_stmt* s = c.statement(kUpsert);
        for (const Entry& e : entries) {
            if (!c.bind(s, 1, table) || !c.bind(s, 2, bytesOf(e.key)) || !c.bind(s, 3, bytesOf(e.value)) ||
                !c.run(s)) {
                c.rollback();
                return false;
            }
        }
        return c.commit();
    });
}

bool SqliteStore::eraseAll(Bytes table, const std::vector<std::string>& keys, bool durable) {
    return withConnection("batch remove", [&](Connection& c) {
        if (!c.setDurable(durable) || !c.begin(true)) return false;
        sqlite3_stmt* s = c.statement(kDelete);
        for (const std::string& k : keys) {
            if (!c.bind(s, 1, table) || !c.bind(s, 2, bytesOf(k)) || !c.run(s)) {
                c.rollback();
                return false;
            }
        }
        return c.commit();
    });
}

bool SqliteStore::getAll(Bytes table, const std::vector<std::string>& keys,
                         std::vector<std::pair<std::string, std::string>>& out) {
    return withConnection("batch read", [&](Connection& c) {
        // The read transaction makes all the lookups see one state of the database, fixed at the
        // first SELECT, even if others commit in between.
        if (!c.begin(false)) return false;
        sqlite3_stmt* s = c.statement(kSelect);
        for (const std::string& k : keys) {
            if (!c.bind(s, 1, table) || !c.bind(s, 2, bytesOf(k))) {
                sqlite3_reset(s);
                c.rollback();
                return false;
            }
            const int rc = sqlite3_step(s);
            // Results are appended in the order of keys, and a key asked for twice appears twice.
            // If a later lookup fails, the pairs already added remain in out.
            if (rc == SQLITE_ROW) out.emplace_back(k, columnText(s, 0));
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) c.fail(rc);
            sqlite3_reset(s);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                c.rollback();
                return false;
            }
        }
        // Nothing was written, but the transaction must end here, or the pooled connection would
        // go on reading the old snapshot.
        return c.commit();
    });
}

}  // namespace vccsdk
