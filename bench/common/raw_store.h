// The raw side of the benchmarks that compare the library on the reference store
// with SQLite used directly: a connection set up as one of the store's (WAL, the
// store's schema, the synchronous level asked for, prepared statements), given
// the texts the store holds (encrypted keys and values).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

class RawStore {
public:
    // durable: synchronous=FULL, the level of durable writes and of batches;
    // otherwise NORMAL, the store's level for the rest.
    RawStore(const std::string& path, bool durable) {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_extended_result_codes(m_db, 1);  // the store module's settings, in its order
        sqlite3_busy_timeout(m_db, 10000);
        exec("PRAGMA journal_mode = WAL");
        exec(
            "CREATE TABLE IF NOT EXISTS entries(tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY(tbl, key)) WITHOUT ROWID");
        exec(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
        sqlite3_prepare_v2(m_db, "SELECT value FROM entries WHERE tbl = ?1 AND key = ?2", -1, &m_select,
                           nullptr);
        sqlite3_prepare_v2(m_db, "SELECT key FROM entries WHERE tbl = ?1", -1, &m_keys, nullptr);
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO entries(tbl, key, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(tbl, key) DO UPDATE SET value = excluded.value",
                           -1, &m_upsert, nullptr);
    }
    ~RawStore() {
        sqlite3_finalize(m_select);
        sqlite3_finalize(m_keys);
        sqlite3_finalize(m_upsert);
        sqlite3_close(m_db);
    }
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    bool upsert(std::string_view table, std::string_view key, std::string_view value) {
        bind(m_upsert, 1, table);
        bind(m_upsert, 2, key);
        bind(m_upsert, 3, value);
        const bool ok = sqlite3_step(m_upsert) == SQLITE_DONE;
        sqlite3_reset(m_upsert);
        return ok;
    }

    // The value copied out, as the store copies it for its caller; empty when absent.
    std::string select(std::string_view key, std::string_view table = "maintable") {
        bind(m_select, 1, table);
        bind(m_select, 2, key);
        std::string value;
        if (sqlite3_step(m_select) == SQLITE_ROW)
            value.assign(reinterpret_cast<const char*>(sqlite3_column_text(m_select, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(m_select, 0)));
        sqlite3_reset(m_select);
        return value;
    }

    // Calls take(key, length) for every key of the table; false when the listing
    // did not run to its end.
    template <class Take>
    bool forEachKey(std::string_view table, Take&& take) {
        bind(m_keys, 1, table);
        int rc;
        while ((rc = sqlite3_step(m_keys)) == SQLITE_ROW)
            take(reinterpret_cast<const char*>(sqlite3_column_text(m_keys, 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(m_keys, 0)));
        sqlite3_reset(m_keys);
        return rc == SQLITE_DONE;
    }

private:
    static void bind(sqlite3_stmt* s, int at, std::string_view text) {
        sqlite3_bind_text(s, at, text.data() ? text.data() : "", static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_keys = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
};

}  // namespace bench
