// The fixture of the host's end-to-end tests: a fresh store, registry, key
// folder and data folders for the real host binary, run one process per command.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "host_environment.h"
#include "run_program.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace e2e_test {

inline const char* const kHost = VCCBS_HOST_PATH;

inline bool underWine() { return vccbs_test::underWine(); }

// Wine 8 cannot decrypt with a CNG key (NCryptDecrypt and NCryptOpenKey answer
// 0x80090029, see wine.md), so a device-bound value read back gets the host's
// answer for a value this user's key cannot decrypt: exit 1, nothing printed,
// that one line on standard error. Only that answer is Wine's gap; any other
// result (a crash, another exit code or message, output) fails the test.
inline bool wineCannotDecrypt(const ProgramResult& r, const std::string& key) {
    if (!underWine() || r.exitCode != 1 || !r.out.empty()) return false;
    std::string err = r.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return err == "vccbs: " + key + ": no value, or one this user's key cannot decrypt";
}

struct Row {
    std::string table, key, value;
};

// Every entry of the store, read with SQLite itself.
inline std::vector<Row> storeRows(const std::string& db) {
    std::vector<Row> rows;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT tbl, key, value FROM entries", -1, &s, nullptr) == SQLITE_OK) {
            auto text = [&](int c) {
                const unsigned char* t = sqlite3_column_text(s, c);
                return t ? std::string(reinterpret_cast<const char*>(t),
                                       static_cast<std::size_t>(sqlite3_column_bytes(s, c)))
                         : std::string();
            };
            while (sqlite3_step(s) == SQLITE_ROW) rows.push_back({text(0), text(1), text(2)});
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return rows;
}

// Puts an entry into the store exactly as given, with SQLite itself.
inline bool putStoreRow(const std::string& db, const Row& row) {
    sqlite3* h = nullptr;
    bool ok = sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* s = nullptr;
    ok = ok && sqlite3_busy_timeout(h, 10000) == SQLITE_OK &&
         sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO entries(tbl, key, value) VALUES(?1, ?2, ?3)", -1, &s,
                            nullptr) == SQLITE_OK;
    ok = ok && sqlite3_bind_text(s, 1, row.table.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(s, 2, row.key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(s, 3, row.value.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    sqlite3_close(h);
    return ok;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(prepareHostEnvironment(m_dir, m_db, m_env)); }

    ProgramResult host(const std::vector<std::string>& args, const std::string& input = std::string()) {
        return e2e_test::runProgram(kHost, args, m_env, input);
    }

    // Runs the host and expects an exit status; returns its standard output.
    std::string expect(int code, const std::vector<std::string>& args,
                       const std::string& input = std::string()) {
        const ProgramResult r = host(args, input);
        EXPECT_TRUE(r.started);
        std::string command;
        for (const std::string& a : args) command += a + " ";
        EXPECT_EQ(r.exitCode, code) << command << "\n" << r.describe();
        return r.out;
    }

    std::string rawStoreBytes() const {
        std::string bytes;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            bytes += vccbs_test::readFile(m_db + suffix);
        return bytes;
    }

    vccbs_test::TempDir m_dir{"vccbs-e2e"};
    std::string m_db;
    std::map<std::string, std::string> m_env;
};

}  // namespace e2e_test
