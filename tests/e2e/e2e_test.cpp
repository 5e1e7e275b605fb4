// End to end: the real command-line host, the real library and the reference
// store, each command in a process of its own on one fresh store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

using namespace e2e_test;

TEST_F(HostTest, ValueWrittenByOneProcessIsReadByAnother) {
    expect(0, {"set", "e2e/colour", "deep blue"});
    EXPECT_EQ(expect(0, {"get", "e2e/colour"}), "deep blue\n");
    EXPECT_EQ(expect(0, {"get", "--flush", "e2e/colour"}), "deep blue\n");
    EXPECT_EQ(expect(0, {"keys"}), "e2e/colour\n");

    // Tables are apart: type 1 with a name, and a named main-type table.
    expect(0, {"set", "--type", "1", "--table", "extra", "e2e/colour", "red"});
    expect(0, {"set", "--table", "other", "e2e/colour", "green"});
    EXPECT_EQ(expect(0, {"get", "--type", "1", "--table", "extra", "e2e/colour"}), "red\n");
    EXPECT_EQ(expect(0, {"get", "--table", "other", "e2e/colour"}), "green\n");
    EXPECT_EQ(expect(0, {"get", "e2e/colour"}), "deep blue\n");

    expect(0, {"remove", "e2e/colour"});
    EXPECT_EQ(expect(1, {"get", "e2e/colour"}), "");
    EXPECT_EQ(expect(0, {"get", "--default", "none", "e2e/colour"}), "none\n");
    EXPECT_EQ(expect(0, {"keys"}), "");
    EXPECT_EQ(expect(0, {"get", "--type", "1", "--table", "extra", "e2e/colour"}), "red\n");
}

TEST_F(HostTest, QueuedWritesLandBeforeTheHostExits) {
    expect(0, {"queue-set", "e2e/queued", "later"});
    EXPECT_EQ(expect(0, {"get", "e2e/queued"}), "later\n");
    expect(0, {"queue-remove", "e2e/queued"});
    expect(1, {"get", "e2e/queued"});

    expect(0, {"set", "--type", "1", "--table", "gone", "e2e/a", "1"});
    expect(0, {"set", "--type", "1", "--table", "gone", "e2e/b", "2"});
    EXPECT_EQ(expect(0, {"keys", "--type", "1", "--table", "gone"}), "e2e/a\ne2e/b\n");
    expect(0, {"drop", "--type", "1", "--table", "gone"});
    EXPECT_EQ(expect(0, {"keys", "--type", "1", "--table", "gone"}), "");
}

// What a batch write stored is read back by get, keys and batch-get.
TEST_F(HostTest, BatchesRoundTripThroughEveryRead) {
    const std::string entries =
        "# comment line\n"
        "grp/one=1\r\n"
        "\n"
        "grp/two=a=b c\n"
        "grp/empty=\n";
    for (const std::vector<std::string>& table :
         {std::vector<std::string>{}, std::vector<std::string>{"--type", "1", "--table", "batch"}}) {
        SCOPED_TRACE(table.empty() ? "maintable" : "knc_batch");
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin() + 1, table.begin(), table.end());
            return args;
        };
        expect(0, with({"batch-set"}), entries);
        EXPECT_EQ(expect(0, with({"get", "grp/one"})), "1\n");
        EXPECT_EQ(expect(0, with({"get", "grp/two"})), "a=b c\n");
        EXPECT_EQ(expect(0, with({"keys"})), "grp/empty\ngrp/one\ngrp/two\n");
        EXPECT_EQ(expect(0, with({"batch-get"}), "grp/two\ngrp/one\n"), "grp/two=a=b c\ngrp/one=1\n");
        // A missing key is left out and makes the answer "missing".
        EXPECT_EQ(expect(1, with({"batch-get", "-"}), "grp/one\ngrp/none\n"), "grp/one=1\n");
        expect(0, with({"batch-remove"}), "grp/one\ngrp/two\n");
        EXPECT_EQ(expect(0, with({"keys"})), "grp/empty\n");
    }
}

TEST_F(HostTest, BatchFileIsReadFromAPath) {
    const std::string file = m_dir.file("entries.txt");
    ASSERT_TRUE(vccbs_test::writeFile(file, "f/x=from file\n"));
    expect(0, {"batch-set", file});
    EXPECT_EQ(expect(0, {"get", "f/x"}), "from file\n");
    expect(2, {"batch-set", m_dir.file("absent.txt")});
}

// Neither the key tail nor the value of a single-key write is in the store in
// clear; the first path component is, by design.
TEST_F(HostTest, StoreHoldsNoPlaintextOfSingleKeyWrites) {
    expect(0, {"set", "plainhead/secrettailname", "secretvalue4711"});
    expect(0, {"queue-set", "plainhead/queuedtailname", "queuedvalue0815"});
    expect(0, {"set", "--crypt", "1", "plainhead/devicetailname", "devicevalue2342"});

    const std::vector<Row> rows = storeRows(m_db);
    ASSERT_GE(rows.size(), 3u);
    int inHead = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.table, "maintable");
        inHead += r.key.rfind("plainhead/", 0) == 0;
        for (const char* plain : {"secrettailname", "queuedtailname", "devicetailname", "secretvalue4711",
                                  "queuedvalue0815", "devicevalue2342"}) {
            EXPECT_EQ(r.key.find(plain), std::string::npos) << plain;
            EXPECT_EQ(r.value.find(plain), std::string::npos) << plain;
        }
    }
    EXPECT_EQ(inHead, 3);
    const std::string bytes = rawStoreBytes();
    for (const char* plain : {"secrettailname", "secretvalue4711", "queuedvalue0815", "devicevalue2342"})
        EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;
    EXPECT_EQ(expect(0, {"get", "plainhead/secrettailname"}), "secretvalue4711\n");
}

// The device-bound key: its name goes into the store on first use, and a later
// process finds it there and decrypts what the first one wrote.
TEST_F(HostTest, DeviceKeyNameIsStoredAndReused) {
    expect(0, {"set", "--crypt", "1", "dev/value", "bound to this device"});
    const std::string name = expect(0, {"get", "--flush", "virizuvevor/common/vrt/cryptfilenamekey"});
    ASSERT_EQ(name.size(), 39u) << name;  // 38 characters and the line end
    EXPECT_EQ(name.front(), '{');
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    const ProgramResult second = host({"get", "--crypt", "1", "dev/value"});
    if (wineCannotDecrypt(second, "dev/value"))
        GTEST_SKIP() << "Wine 8 cannot open a persisted CNG key (NCryptOpenKey 0x80090029), so a second "
                        "process cannot decrypt: "
                     << second.describe();
    EXPECT_EQ(second.out, "bound to this device\n") << second.describe();
    EXPECT_EQ(expect(0, {"get", "virizuvevor/common/vrt/cryptfilenamekey"}), name);
}

// Two processes whose first crypt-mode-1 writes meet on a fresh store end up
// with one key name, and each value decrypts in a later process.
TEST_F(HostTest, FirstDeviceKeyUseByTwoProcessesAgrees) {
    ProgramResult a, b;
    std::thread ta([&] { a = host({"set", "--crypt", "1", "dev/first", "written by a"}); });
    std::thread tb([&] { b = host({"set", "--crypt", "1", "dev/second", "written by b"}); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.exitCode, 0) << a.describe();
    ASSERT_EQ(b.exitCode, 0) << b.describe();
    const std::string name = expect(0, {"get", "virizuvevor/common/vrt/cryptfilenamekey"});
    EXPECT_EQ(name.size(), 39u) << name;
    const ProgramResult first = host({"get", "--crypt", "1", "dev/first"});
    const ProgramResult second = host({"get", "--crypt", "1", "dev/second"});
    if (wineCannotDecrypt(first, "dev/first") && wineCannotDecrypt(second, "dev/second"))
        GTEST_SKIP() << "Wine 8 cannot open a persisted CNG key (NCryptOpenKey 0x80090029)";
    EXPECT_EQ(first.out, "written by a\n") << first.describe();
    EXPECT_EQ(second.out, "written by b\n") << second.describe();
}

TEST_F(HostTest, UsageErrorsExitTwoWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {{}, "", "no command"},
        {{"frobnicate"}, "", "unknown command"},
        {{"set", "tail/", "v"}, "", "nothing after"},
        {{"get", "tail/"}, "", "nothing after"},
        {{"remove", "/"}, "", "nothing after"},
        {{"queue-set", "tail/", "v"}, "", "nothing after"},
        {{"set", "a/b"}, "", "wrong number of arguments"},
        {{"get", "--type", "x", "a/b"}, "", "--type needs a number"},
        {{"get", "--crypt"}, "", "--crypt needs a value"},
        {{"keys", "--flush"}, "", "unknown option"},
        {{"batch-set"}, "a/b=1\ntail/=2\n", "<stdin>:2: key \"tail/\" has nothing after"},
        {{"batch-set"}, "a/b\n", "expected KEY=VALUE"},
        {{"batch-get"}, "x/\n", "nothing after"},
        // Keys and values end at a NUL byte: the line would be stored cut short.
        {{"batch-set", "--crypt", "0"},
         std::string("a/ok=1\na/k=be\0fore\n", 19),
         "<stdin>:2: the line holds a NUL byte"},
        {{"batch-set"}, std::string("a/ok=1\n\na/k\0=x\n", 15), "<stdin>:3: the line holds a NUL byte"},
        {{"batch-remove"}, std::string("a/ok\na/\0k\n", 10), "<stdin>:2: the line holds a NUL byte"},
        {{"set", "a/b", "-"}, std::string("be\0fore\n", 8), "holds a NUL byte"},
    };
    for (const Case& c : cases) {
        std::string command;
        for (const std::string& a : c.args) command += a + " ";
        SCOPED_TRACE(command);
        const ProgramResult r = host(c.args, c.input);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.describe();
        EXPECT_EQ(r.out, "");
    }
    // A refused batch stores nothing.
    EXPECT_EQ(expect(0, {"keys"}), "");
    EXPECT_EQ(storeRows(m_db).size(), 0u);
}

TEST_F(HostTest, HelpForEveryCommand) {
    const std::string general = expect(0, {"--help"});
    EXPECT_NE(general.find("batch-get"), std::string::npos);
    EXPECT_NE(general.find("\"abc/abc\""), std::string::npos) << general;
    // Batch values are XOR-obfuscated, not encrypted; each crypt mode is named.
    const std::string batchSet = expect(0, {"batch-set", "--help"});
    EXPECT_EQ(batchSet.find("stored encrypted"), std::string::npos) << batchSet;
    EXPECT_NE(batchSet.find("XOR-obfuscated"), std::string::npos) << batchSet;
    EXPECT_NE(batchSet.find("--stored"), std::string::npos) << batchSet;
    const std::string set = expect(0, {"set", "--help"});
    EXPECT_NE(set.find("VALUE \"-\" the value is standard input"), std::string::npos) << set;
    EXPECT_NE(set.find("device-bound"), std::string::npos) << set;
    for (const char* command : {"get", "set", "remove", "queue-set", "queue-remove", "keys", "drop",
                                "batch-set", "batch-remove", "batch-get", "switch"}) {
        SCOPED_TRACE(command);
        const std::string text = expect(0, {command, "--help"});
        EXPECT_EQ(text.rfind(std::string("usage: vccbs ") + command, 0), 0u) << text;
        EXPECT_EQ(expect(0, {"help", command}), text);
    }
}

TEST_F(HostTest, SwitchWithoutAnyValueIsFalse) {
    EXPECT_EQ(expect(1, {"switch", "NoSuchSwitch"}), "");
    EXPECT_EQ(expect(1, {"switch", "--bool", "NoSuchSwitch"}), "false\n");
}

// The factory table is named after the stored factory version and served only
// while that version is the installed one (no installation here: "0.0.0.0").
TEST_F(HostTest, SwitchReadsTheFactoryTableOfTheInstalledVersion) {
    const std::vector<std::string> version = {"--table", "versioninfo",
                                              "virizuvevor/common/factory/versionNumber"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    expect(0, with({"set"}, {version[0], version[1], version[2], "0.0.0.0"}));
    expect(0, {"set", "--type", "2", "feature/dark", "true"});
    EXPECT_EQ(expect(0, {"keys", "--table", "factory_0.0.0.0"}), "feature/dark\n");
    EXPECT_EQ(expect(0, {"switch", "feature/dark"}), "true\n");
    EXPECT_EQ(expect(0, {"switch", "--bool", "feature/dark"}), "true\n");
    EXPECT_EQ(expect(0, {"get", "--type", "2", "feature/dark"}), "true\n");

    // A factory table of another version is stale: nothing is served from it.
    expect(0, with({"set"}, {version[0], version[1], version[2], "1.2.3.4"}));
    expect(0, {"set", "--type", "2", "feature/dark", "true"});
    EXPECT_EQ(expect(0, {"keys", "--table", "factory_1.2.3.4"}), "feature/dark\n");
    EXPECT_EQ(expect(1, {"switch", "feature/dark"}), "");
    expect(1, {"get", "--type", "2", "feature/dark"});
}

// A switch without "/" in a factory table written elsewhere: the entry is in the
// form the key steps give a slash-less key (the whole name, "/", the transformed
// whole name), computed by the build without the library. The switch reads it,
// a listing shows it as "darkmode/darkmode", and either name reads and removes it.
TEST_F(HostTest, SlashLessSwitchIsReadFromItsStoredForm) {
    expect(0, {"set", "--table", "versioninfo", "virizuvevor/common/factory/versionNumber", "0.0.0.0"});
    ASSERT_TRUE(putStoreRow(
        m_db, Row{"factory_0.0.0.0", VCCBS_TEST_STORED_SWITCH_KEY, VCCBS_TEST_STORED_SWITCH_VALUE}));
    EXPECT_EQ(expect(0, {"switch", "darkmode"}), "enabled by factory\n");
    EXPECT_EQ(expect(0, {"keys", "--table", "factory_0.0.0.0"}), "darkmode/darkmode\n");
    EXPECT_EQ(expect(0, {"get", "--type", "2", "darkmode"}), "enabled by factory\n");
    EXPECT_EQ(expect(0, {"get", "--type", "2", "darkmode/darkmode"}), "enabled by factory\n");
    EXPECT_EQ(expect(0, {"batch-get", "--table", "factory_0.0.0.0"}, "darkmode\ndarkmode/darkmode\n"),
              "darkmode=enabled by factory\ndarkmode/darkmode=enabled by factory\n");
    expect(0, {"remove", "--type", "2", "darkmode"});
    EXPECT_EQ(expect(0, {"keys", "--table", "factory_0.0.0.0"}), "");
    expect(1, {"switch", "darkmode"});

    // Written by the host under the short name, stored in the same form, and
    // removed under the long one.
    expect(0, {"set", "--type", "2", "darkmode", "enabled by factory"});
    bool found = false;
    for (const Row& r : storeRows(m_db))
        if (r.table == "factory_0.0.0.0") {
            found = true;
            EXPECT_EQ(r.key, VCCBS_TEST_STORED_SWITCH_KEY);
            EXPECT_EQ(r.value, VCCBS_TEST_STORED_SWITCH_VALUE);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(expect(0, {"switch", "darkmode"}), "enabled by factory\n");
    expect(0, {"remove", "--type", "2", "darkmode/darkmode"});
    expect(1, {"switch", "darkmode"});
    expect(0, {"batch-set"}, "plain=1\n");
    EXPECT_EQ(expect(0, {"get", "plain"}), "1\n");
    EXPECT_EQ(expect(0, {"keys"}), "plain/plain\n");
}

// An unusable store: every command fails as the environment's failure (exit 3),
// with a reason that names the module's store, not a missing module.
TEST_F(HostTest, UnusableStoreAnswersFalse) {
    ASSERT_TRUE(vccbs_test::writeFile(m_db, std::string(2048, 'x')));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "a/b", "v"}, {"get", "a/b"}, {"queue-set", "a/b", "v"}, {"keys"}}) {
        SCOPED_TRACE(args[0]);
        const ProgramResult r = host(args);
        EXPECT_EQ(r.exitCode, 3) << r.describe();
        EXPECT_NE(r.err.find("the store module is there"), std::string::npos) << r.describe();
        EXPECT_NE(r.err.find("its store failed"), std::string::npos) << r.describe();
        EXPECT_EQ(r.err.find("no store module"), std::string::npos) << r.describe();
    }
    EXPECT_EQ(vccbs_test::readFile(m_db), std::string(2048, 'x'));
}

// The host in a folder of its own, without addons/vccsdk/ beside it: the message
// says that the module is missing.
TEST_F(HostTest, MissingModuleIsNamed) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(m_dir.file("alone"));
    fs::create_directories(folder);
    const fs::path program = fs::path(kHost);
    fs::copy_file(program, folder / program.filename());
    // The library beside it, where the host's run path looks (as a host installs it).
#if defined(_WIN32)
    fs::copy_file(program.parent_path() / "vccbs.dll", folder / "vccbs.dll");
#else
    fs::copy_file(program.parent_path() / "libvccbs.so.0", folder / "libvccbs.so.0");
#endif
    const ProgramResult r =
        e2e_test::runProgram((folder / program.filename()).string(), {"set", "a/b", "v"}, m_env);
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    EXPECT_NE(r.err.find("no store module"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("vccsdk"), std::string::npos) << r.describe();
    EXPECT_EQ(r.err.find("its store failed"), std::string::npos) << r.describe();
}

// A write that meets another process's write lock for the whole busy timeout
// says so (the reference store waits 10 s).
TEST_F(HostTest, WriteBlockedByALockSaysSo) {
    expect(0, {"set", "a/b", "before"});
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const ProgramResult r = host({"set", "a/b", "during"});
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    EXPECT_NE(r.err.find("locked by another process"), std::string::npos) << r.describe();
    EXPECT_EQ(expect(0, {"get", "a/b"}), "before\n");
}

#if !defined(_WIN32)
// Linux keeps device keys in a folder named by the environment; Windows keeps
// them in the user's key store, which needs no variable.
TEST_F(HostTest, DeviceModeWithoutKeyStoreSaysWhatToSet) {
    m_env["VCCBS_KEYSTORE"] = "";  // removed from the child's environment
    m_env["XDG_DATA_HOME"] = "";
    m_env["HOME"] = "";
    const ProgramResult r = host({"set", "--crypt", "1", "dev/v", "x"});
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    EXPECT_NE(r.err.find("set VCCBS_KEYSTORE"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("XDG_DATA_HOME"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("HOME"), std::string::npos) << r.describe();
    // A relative XDG_DATA_HOME does not count.
    m_env["XDG_DATA_HOME"] = "relative/data";
    EXPECT_NE(host({"set", "--crypt", "1", "dev/v", "x"}).err.find("set VCCBS_KEYSTORE"), std::string::npos);
}
#endif

// A device-bound value read with another key than the one that wrote it (here
// the stored key name points to a new key) is no value for this user: exit 1 and
// those words, never an empty success. An empty value is still a value.
TEST_F(HostTest, ValueTheKeyCannotDecryptIsReportedAsSuch) {
    expect(0, {"set", "--crypt", "1", "dev/secret", "bound"});
    expect(0, {"set", "plain/empty", ""});
    expect(0, {"set", "virizuvevor/common/vrt/cryptfilenamekey", "{0e2e0e2e-0000-4000-8000-00000000e2e0}"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "--crypt", "1", "dev/secret"},
          {"get", "--crypt", "1", "--flush", "dev/secret"}}) {
        const ProgramResult r = host(args);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.out, "") << r.describe();
        EXPECT_NE(r.err.find("dev/secret: no value, or one this user's key cannot decrypt"),
                  std::string::npos)
            << r.describe();
    }
    EXPECT_EQ(expect(0, {"get", "--crypt", "1", "--default", "unreadable", "dev/secret"}), "unreadable\n");
    EXPECT_EQ(expect(0, {"get", "plain/empty"}), "\n");
    // Overwritten under the new key, the value reads again.
    expect(0, {"set", "--crypt", "1", "dev/secret", "rebound"});
    const ProgramResult again = host({"get", "--crypt", "1", "dev/secret"});
    if (wineCannotDecrypt(again, "dev/secret"))
        GTEST_SKIP() << "Wine 8 cannot open a persisted CNG key (NCryptOpenKey 0x80090029): "
                     << again.describe();
    EXPECT_EQ(again.out, "rebound\n") << again.describe();
}

// set KEY - takes the value from standard input, without its final line end, so
// that a device-bound value never appears in the process list.
TEST_F(HostTest, SetReadsTheValueFromStandardInput) {
    struct Case {
        std::string input;
        std::string stored;
    } const cases[] = {
        {"from stdin\n", "from stdin"},
        {"crlf line\r\n", "crlf line"},
        {"no line end", "no line end"},
        {"two\nlines\n\n", "two\nlines\n"},
        {"-", "-"},
        {"=a b=", "=a b="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        expect(0, {"set", "in/value", "-"}, c.input);
        EXPECT_EQ(expect(0, {"get", "in/value"}), c.stored + "\n");
    }
    expect(0, {"queue-set", "in/queued", "-"}, "queued value\n");
    EXPECT_EQ(expect(0, {"get", "in/queued"}), "queued value\n");
    expect(0, {"set", "--crypt", "1", "in/device", "-"}, "device secret\n");
    const ProgramResult r = host({"get", "--crypt", "1", "in/device"});
    if (wineCannotDecrypt(r, "in/device"))
        GTEST_SKIP() << "Wine 8 cannot open a persisted CNG key (NCryptOpenKey 0x80090029): " << r.describe();
    EXPECT_EQ(r.out, "device secret\n") << r.describe();
}

}  // namespace
