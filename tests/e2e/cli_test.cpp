// The host's command line as a user meets it: parsing and help, one meaning per
// option, exit codes, values that are not text, export and import, key listings,
// and the guards around the device key's name entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "support/registry_helper.h"

namespace {

using namespace e2e_test;

const char* const kNameKey = "virizuvevor/common/vrt/cryptfilenamekey";

const std::vector<std::string> kCommands = {"get", "set", "remove", "queue-set", "queue-remove", "switch", "keys",
                                            "drop", "batch-set", "batch-remove", "batch-get", "export", "import"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Both forms of an option value, "--opt value" and "--opt=value", and "--"
// before an argument that begins with "-".
TEST_F(HostTest, OptionValuesTakeBothFormsAndDashDashEndsOptions) {
    expect(0, {"set", "--type=1", "--table=extra", "opt/a", "one"});
    EXPECT_EQ(expect(0, {"get", "--type", "1", "--table", "extra", "opt/a"}), "one\n");
    EXPECT_EQ(expect(0, {"get", "--type=1", "--table=extra", "opt/a"}), "one\n");
    EXPECT_EQ(expect(0, {"get", "--default=none", "opt/missing"}), "none\n");
    // An empty value is a value, and one that begins with "-" too.
    EXPECT_EQ(expect(0, {"get", "--default=", "opt/missing"}), "\n");
    EXPECT_EQ(expect(0, {"get", "--default=-x=y", "opt/missing"}), "-x=y\n");
    expect(0, {"set", "--", "-dash/key", "--flagged value"});
    EXPECT_EQ(expect(0, {"get", "--", "-dash/key"}), "--flagged value\n");
    EXPECT_EQ(expect(0, {"keys"}), "-dash/key\n");
}

// Every command has -h and --help; the help names only the command's own
// options, and those are exactly what it accepts.
TEST_F(HostTest, EveryCommandHasHelpAndAcceptsOnlyItsOwnOptions) {
    const std::string general = expect(0, {"-h"});
    for (const std::string& command : kCommands) {
        SCOPED_TRACE(command);
        const std::string help = expect(0, {command, "-h"});
        EXPECT_EQ(help, expect(0, {command, "--help"}));
        EXPECT_EQ(help.rfind("usage: vccbs " + command + " ", 0), 0u) << help;
        EXPECT_TRUE(contains(general, "\n  " + command + " ")) << general;
        // An option of another command is refused, named, with this command's help.
        const ProgramResult r = host({command, "--no-such-option", "a/b"});
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, "unknown option \"--no-such-option\"")) << r.describe();
        EXPECT_TRUE(contains(r.err, "usage: vccbs " + command + " ")) << r.describe();
        EXPECT_EQ(r.out, "");
    }
    struct Case {
        std::vector<std::string> args;
        const char* option;
    } const cases[] = {
        {{"switch", "--type", "1", "--crypt", "1", "x"}, "--type"},
        {{"switch", "--crypt", "1", "x"}, "--crypt"},
        {{"keys", "--crypt", "1"}, "--crypt"},
        {{"remove", "--crypt", "1", "a/b"}, "--crypt"},
        {{"set", "--flush", "a/b", "v"}, "--flush"},
        {{"batch-set", "--keep-going"}, "--keep-going"},
        {{"batch-get", "--stored"}, "--stored"},
        {{"import", "--table", "x"}, "--table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.option);
        const ProgramResult r = host(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, std::string("unknown option \"") + c.option + "\"")) << r.describe();
    }
    EXPECT_EQ(storeRows(m_db).size(), 0u);
}

// A usage error names the command's help; --type is range-checked and type 1
// needs a table name.
TEST_F(HostTest, UsageErrorsNameTheCommandsHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{"get", "--type", "3", "a/b"}, "--type needs a number from 0 to 2"},
        {{"get", "--type", "-1", "a/b"}, "--type needs a number from 0 to 2"},
        {{"set", "--type", "4294967296", "a/b", "v"}, "--type needs a number from 0 to 2"},
        {{"set", "--type", "1", "a/b", "v"}, "--type 1 needs --table"},
        {{"keys", "--type", "1"}, "--type 1 needs --table"},
        {{"get", "--crypt", "2", "a/b"}, "--crypt needs a number from 0 to 1"},
        {{"set", "a/b"}, "wrong number of arguments"},
        {{"get", "--default"}, "--default needs a value"},
        {{"keys", "-z", "--json"}, "give one"},
        {{"batch-set", "--stored", "--crypt", "1"}, "--crypt does not apply"},
#if !defined(_WIN32)  // Windows hands arguments over in its code page: no such bytes arrive
        {{"export", "--table", "t\xff"}, "the table name is not UTF-8"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        const ProgramResult r = host(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, c.message)) << r.describe();
        EXPECT_TRUE(contains(r.err, "Run \"vccbs " + c.args[0] + " --help\"")) << r.describe();
    }
    EXPECT_EQ(storeRows(m_db).size(), 0u);
}

TEST_F(HostTest, VersionNamesTheProjectVersionAndTheStore) {
    const std::string text = expect(0, {"--version"});
    EXPECT_EQ(text.rfind(std::string("vccbs ") + VCCBS_TEST_PROJECT_VERSION + "\n", 0), 0u) << text;
    EXPECT_TRUE(contains(text, "store module: ")) << text;
    EXPECT_FALSE(contains(text, "(missing)")) << text;
    EXPECT_TRUE(contains(text, "store: embedded SQLite file " + m_db)) << text;
    // The user's settings file names a cluster (Linux: under XDG_CONFIG_HOME); the
    // environment wins over it.
    if (!underWine()) {
        ASSERT_TRUE(vccbs_test::writeFile(m_dir.file("config/vccsdk/vccsdk.conf"), "ENDPOINTS=https://127.0.0.1:8\n"));
        EXPECT_TRUE(contains(expect(0, {"--version"}), "store: etcd cluster https://127.0.0.1:8 (the user's vccsdk.conf, " +
                                                           m_dir.file("config/vccsdk/vccsdk.conf") + ")"));
    }
    m_env["VCCSDK_ETCD_ENDPOINTS"] = "http://127.0.0.1:9";
    EXPECT_TRUE(contains(expect(0, {"--version"}), "store: etcd cluster http://127.0.0.1:9")) << text;
}

// What a batch writes with --crypt N reads back with --crypt N, through get and
// batch-get alike; --stored and --stored-keys hand the store's form through.
TEST_F(HostTest, BatchOptionsHaveOneMeaningAndReadBack) {
    expect(0, {"batch-set"}, "b/xor=plain value\n");
    EXPECT_EQ(expect(0, {"get", "b/xor"}), "plain value\n");
    EXPECT_EQ(expect(0, {"batch-get"}, "b/xor\n"), "b/xor=plain value\n");
    expect(0, {"batch-set", "--crypt", "0"}, "b/zero=also plain\n");
    EXPECT_EQ(expect(0, {"batch-get", "--crypt", "0"}, "b/zero\n"), "b/zero=also plain\n");

    expect(0, {"batch-set", "--crypt", "1"}, "b/dev=device bound\nb/dev2=second\n");
    for (const Row& row : storeRows(m_db)) EXPECT_FALSE(contains(row.value, "device")) << row.value;
    const ProgramResult single = host({"get", "--crypt", "1", "b/dev"});
    const ProgramResult batch = host({"batch-get", "--crypt", "1"}, "b/dev\nb/dev2\n");
    if (!wineCannotDecrypt(single, "b/dev")) {
        EXPECT_EQ(single.out, "device bound\n") << single.describe();
        EXPECT_EQ(batch.out, "b/dev=device bound\nb/dev2=second\n") << batch.describe();
        EXPECT_EQ(batch.exitCode, 0) << batch.describe();
    }
    // Read without --crypt 1, the device-bound value is cipher text, never its
    // text (which bytes the library hands over is random: ValueThatIsNotText...
    // shows what the host does with bytes that are not text).
    const ProgramResult plain = host({"batch-get"}, "b/dev\nb/xor\n");
    EXPECT_FALSE(contains(plain.out, "device bound")) << plain.describe();
    EXPECT_TRUE(contains(plain.out, "b/xor=plain value\n")) << plain.describe();

    // The store's form, as the store holds it, goes in and out as given.
    std::string storedKey, storedValue;
    for (const Row& row : storeRows(m_db))
        if (row.key.rfind("b/", 0) == 0 && row.key != "b/" && storedKey.empty()) {
            storedKey = row.key;
            storedValue = row.value;
        }
    ASSERT_FALSE(storedKey.empty());
    expect(0, {"batch-set", "--stored", "--table", "copy"}, storedKey + "=" + storedValue + "\n");
    bool copied = false;
    for (const Row& row : storeRows(m_db))
        copied = copied || (row.table == "copy" && row.key == storedKey && row.value == storedValue);
    EXPECT_TRUE(copied);
    expect(0, {"batch-remove", "--stored-keys", "--table", "copy"}, storedKey + "\n");
    EXPECT_EQ(expect(0, {"keys", "--table", "copy"}), "");

    // A key that cannot be a key stops batch-get, or --keep-going skips it.
    const ProgramResult strict = host({"batch-get"}, "b/xor\nbad/\n");
    EXPECT_EQ(strict.exitCode, 2) << strict.describe();
    EXPECT_TRUE(contains(strict.err, "<stdin>:2: key \"bad/\" has nothing after")) << strict.describe();
    const ProgramResult going = host({"batch-get", "--keep-going"}, "bad/\nb/xor\n");
    EXPECT_EQ(going.exitCode, 1) << going.describe();
    EXPECT_EQ(going.out, "b/xor=plain value\n") << going.describe();
    EXPECT_TRUE(contains(going.err, "<stdin>:1: key \"bad/\" has nothing after")) << going.describe();
    EXPECT_TRUE(contains(going.err, "skipped")) << going.describe();
}

TEST_F(HostTest, BatchGetNamesEachMissingKey) {
    expect(0, {"set", "m/here", "1"});
    const ProgramResult r = host({"batch-get"}, "m/gone\nm/here\nm/also-gone\n");
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "m/here=1\n");
    EXPECT_TRUE(contains(r.err, "m/gone: no value")) << r.describe();
    EXPECT_TRUE(contains(r.err, "m/also-gone: no value")) << r.describe();
}

// A value is printed only when it is text, or with --raw. The value is put into
// the store in its stored form: bytes that are not UTF-8, the same every run (a
// crypt-mode-1 value read without --crypt 1 is such bytes, but random ones).
TEST_F(HostTest, ValueThatIsNotTextIsPrintedOnlyWithRaw) {
    const std::string bytes = "\xc3\x28\xa0\xa1\xff\xfe\x41\xe2\x82";
    expect(0, {"set", "t/text", "-"}, "grüße, 世界\n");  // standard input: bytes as they are
    EXPECT_EQ(expect(0, {"get", "t/text"}), "grüße, 世界\n");
    ASSERT_TRUE(putStoreRow(m_db, Row{"maintable", VCCBS_TEST_STORED_NOT_TEXT_KEY, VCCBS_TEST_STORED_NOT_TEXT_VALUE}));
    const ProgramResult r = host({"get", "n/bytes"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "n/bytes: the value is not text; it may have been written with --crypt 1"))
        << r.describe();
    EXPECT_EQ(expect(0, {"get", "--raw", "n/bytes"}), bytes + "\n");
    EXPECT_EQ(expect(0, {"batch-get", "--raw"}, "n/bytes\n"), "n/bytes=" + bytes + "\n");
    // The README's pipeline: keys | batch-get leaves the value out and says why.
    const std::string keys = expect(0, {"keys"});
    EXPECT_EQ(keys, "n/bytes\nt/text\n");
    const ProgramResult piped = host({"batch-get"}, keys);
    EXPECT_EQ(piped.exitCode, 1) << piped.describe();
    EXPECT_EQ(piped.out, "t/text=grüße, 世界\n") << piped.describe();
    EXPECT_TRUE(contains(piped.err, "n/bytes: the value is not text")) << piped.describe();
    // A device-bound value read without --crypt 1 is never printed as its text.
    expect(0, {"set", "--crypt", "1", "t/secret", "device bound"});
    EXPECT_FALSE(contains(host({"get", "t/secret"}).out, "device bound"));
    EXPECT_EQ(host({"get", "--raw", "t/secret"}).exitCode, 0);
}

// A store that fails exits 3 and says why, --default or not; no module is 3.
TEST_F(HostTest, FailedStoreExitsThreeAlsoWithDefault) {
    ASSERT_TRUE(vccbs_test::writeFile(m_db, std::string(2048, 'x')));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "--default", "fallback", "a/b"}, {"batch-get"}, {"export"},
          {"switch", "x"}, {"import"}}) {
        SCOPED_TRACE(args[0]);
        const ProgramResult r = host(args, args[0] == "import" ? "{\"key\":\"a/b\",\"value\":\"v\",\"crypt\":0}\n"
                                                               : "a/b\n");
        EXPECT_EQ(r.exitCode, 3) << r.describe();
        EXPECT_EQ(r.out, "") << r.describe();
        EXPECT_TRUE(contains(r.err, "its store failed")) << r.describe();
    }
    EXPECT_EQ(vccbs_test::readFile(m_db), std::string(2048, 'x'));
}

#if !defined(_WIN32)
// The service switched off for this user (its registry switch, here the test's
// own registry folder): every command that needs the store exits 3 and says so.
TEST_F(HostTest, ServiceSwitchedOffIsSaidByEveryCommand) {
    vccbs_test::setEnv("VCCBS_REGISTRY", m_env["VCCBS_REGISTRY"]);
    const bool switched = vccbs_test::setRegistryValue(
        vccbs_test::RegHive::CurrentUser, vccbs_test::RegView::Native,
        "Software\\quarnel\\Rerezu\\6.0\\plugins\\vconfigcentersdk", "isSwitchNewSdk",
        vccbs_test::RegValue::string("false"));
    vccbs_test::unsetEnv("VCCBS_REGISTRY");
    ASSERT_TRUE(switched);
    const std::string importLine = "{\"key\":\"a/b\",\"value\":\"v\",\"crypt\":0}\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "a/b"}, {"set", "a/b", "v"}, {"keys"}, {"batch-get"}, {"batch-set"},
          {"export"}, {"import"}}) {
        SCOPED_TRACE(args[0]);
        const ProgramResult r = host(args, args[0] == "import" ? importLine : args[0] == "batch-set" ? "a/b=v\n" : "a/b\n");
        EXPECT_EQ(r.exitCode, 3) << r.describe();
        EXPECT_EQ(r.out, "") << r.describe();
        EXPECT_TRUE(contains(r.err, "the configuration service is switched off for this user")) << r.describe();
    }
}
#endif

// A setting the module cannot read is refused with a line that names it, not
// ignored.
TEST_F(HostTest, MalformedBusyTimeoutIsRefused) {
    m_env["VCCSDK_BUSY_TIMEOUT_MS"] = "abc";
    const ProgramResult r = host({"set", "a/b", "v"});
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    // Windows modules write their lines to the debug output, not standard error.
    if (!underWine()) {
        EXPECT_TRUE(contains(r.err, "VCCSDK_BUSY_TIMEOUT_MS=\"abc\" refused")) << r.describe();
    }
    EXPECT_EQ(storeRows(m_db).size(), 0u);
    m_env["VCCSDK_BUSY_TIMEOUT_MS"] = "30000";  // a number, and no short wait on a busy machine
    expect(0, {"set", "a/b", "v"});
}

TEST_F(HostTest, BatchFromAFolderIsAnError) {
    for (const char* command : {"batch-set", "batch-get", "batch-remove", "import"}) {
        SCOPED_TRACE(command);
        const ProgramResult r = host({command, m_dir.file("registry")});
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, "is a folder")) << r.describe();
    }
#if !defined(_WIN32)
    // Standard input that cannot be read (a folder) is no empty input.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"batch-set"}, {"import"},
                                                 {"set", "a/b", "-"}, {"batch-remove", "-"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" < \"$VCCBS_TEST_FOLDER\"", kHost};
        shell.insert(shell.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = m_env;
        env["VCCBS_TEST_FOLDER"] = m_dir.file("registry");
        const ProgramResult r = e2e_test::runProgram("/bin/sh", shell, env);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, "standard input could not be read: Is a directory")) << r.describe();
    }
    EXPECT_EQ(storeRows(m_db).size(), 0u);
#endif
}

#if !defined(_WIN32)
// Output that cannot be written fails the command (exit 3), also when the
// value was found.
TEST_F(HostTest, OutputThatCannotBeWrittenExitsThree) {
    expect(0, {"set", "o/value", "to a full disk"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "o/value"}, {"keys"}, {"export"}, {"--help"}, {"--version"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", kHost};
        shell.insert(shell.end(), args.begin(), args.end());
        const ProgramResult r = e2e_test::runProgram("/bin/sh", shell, m_env);
        EXPECT_EQ(r.exitCode, 3) << r.describe();
        EXPECT_TRUE(contains(r.err, "standard output could not be written")) << r.describe();
    }
}
#endif

TEST_F(HostTest, SwitchSaysWhyItAnswersNothing) {
    const ProgramResult r = host({"switch", "NoSuchSwitch"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(contains(r.err, "NoSuchSwitch is not set")) << r.describe();
    EXPECT_TRUE(contains(r.err, "factory table")) << r.describe();
    EXPECT_TRUE(contains(r.err, "cfgs/product.dat")) << r.describe();
}

// The entry that names the device key goes only with --force.
TEST_F(HostTest, DeviceKeyNameIsRemovedOnlyWithForce) {
    expect(0, {"set", "--crypt", "1", "f/secret", "bound"});
    const std::string name = expect(0, {"get", kNameKey});
    ASSERT_EQ(name.size(), 39u);
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } const cases[] = {
        {{"remove", kNameKey}, ""},
        {{"queue-remove", kNameKey}, ""},
        {{"batch-remove"}, "f/secret\n" + std::string(kNameKey) + "\n"},
        {{"drop"}, ""},
        {{"drop", "--table", "maintable"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramResult r = host(c.args, c.input);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, "--force")) << r.describe();
        EXPECT_TRUE(contains(r.err, "--crypt 1 becomes unreadable")) << r.describe();
        EXPECT_EQ(expect(0, {"get", kNameKey}), name);
    }
    EXPECT_EQ(expect(0, {"keys"}), "f/secret\n" + std::string(kNameKey) + "\n");
    // Other tables drop without it; with --force the name goes.
    expect(0, {"set", "--table", "other", "f/x", "1"});
    expect(0, {"drop", "--table", "other"});
    expect(0, {"remove", "--force", kNameKey});
    expect(1, {"get", kNameKey});
}

// Keys that hold "=" or a line break print unambiguously in every format, and
// keys | batch-get reads them back.
TEST_F(HostTest, KeysPrintUnambiguously) {
    expect(0, {"set", "k/a=b", "equals"});
    expect(0, {"set", "k/line\nbreak", "broken"});
    expect(0, {"set", "k/plain", "plain"});
    expect(0, {"set", "\"q/quoted", "quoted"});
    expect(0, {"set", "other/x", "other"});
    const std::string listed = expect(0, {"keys", "--prefix", "k/"});
    EXPECT_EQ(listed, "\"k/a=b\"\n\"k/line\\nbreak\"\nk/plain\n");
    EXPECT_EQ(expect(0, {"keys", "--prefix", "\"q"}), "\"\\\"q/quoted\"\n");
    EXPECT_EQ(expect(0, {"keys", "-z", "--prefix", "k/"}),
              std::string("k/a=b\0k/line\nbreak\0k/plain\0", 27));
    const std::string json = expect(0, {"keys", "--json", "--prefix", "k/"});
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (std::size_t end; (end = json.find('\n', start)) != std::string::npos; start = end + 1)
        keys.push_back(nlohmann::json::parse(json.substr(start, end - start)).at("key").get<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"k/a=b", "k/line\nbreak", "k/plain"}));
    EXPECT_EQ(expect(0, {"batch-get"}, listed), "\"k/a=b\"=equals\n\"k/line\\nbreak\"=broken\nk/plain=plain\n");
    // batch-set and batch-remove read the quoted form too.
    expect(0, {"batch-set", "--table", "t"}, "\"k/a=b\"=again\n");
    EXPECT_EQ(expect(0, {"get", "--table", "t", "k/a=b"}), "again\n");
    expect(0, {"batch-remove"}, listed);
    EXPECT_EQ(expect(0, {"keys", "--prefix", "k/"}), "");
}

// export, drop, import gives the table back: line breaks, "=", text in any
// script, empty values, device-bound values, a type-1 table.
TEST_F(HostTest, ExportAndImportMoveAStoreWithoutLoss) {
    const std::map<std::string, std::string> values = {
        {"x/line", "first\nsecond\r\nthird"}, {"x/eq", "a=b=c"},  {"x/empty", ""},
        {"x/utf8", "grüße, 世界"},            {"slashless", "s"}, {"x/k\nbreak", "key with a line break"},
    };
    for (const auto& v : values) expect(0, {"set", v.first, "-"}, v.second + "\n");
    // Wine 8 cannot decrypt with a device key (see wineCannotDecrypt), so export
    // could not read such a value back there.
    if (!underWine()) expect(0, {"set", "--crypt", "1", "x/device", "bound value"});
    expect(0, {"set", "--type", "1", "--table", "extra", "x/typed", "in knc_extra"});

    const std::string main = expect(0, {"export"});
    const std::string extra = expect(0, {"export", "--type", "1", "--table", "extra"});
    EXPECT_FALSE(contains(main, kNameKey)) << main;
    EXPECT_EQ(contains(main, "\"crypt\":1"), !underWine()) << main;
    EXPECT_TRUE(contains(extra, "\"table\":\"extra\"")) << extra;
    EXPECT_TRUE(contains(extra, "\"type\":1")) << extra;

    // Into a fresh store of another user: another key folder and database.
    m_env["VCCSDK_STORE"] = m_dir.file("other.db");
    m_env["VCCBS_KEYSTORE"] = m_dir.file("other-keys");
    expect(0, {"import"}, main + extra);
    // runProgram reads "\r\n" as "\n", and Windows writes "\n" as "\r\n": a value
    // with a carriage return is compared in the export, which holds it escaped.
    EXPECT_TRUE(contains(main, "first\\nsecond\\r\\nthird")) << main;
    for (const auto& v : values) {
        SCOPED_TRACE(v.first);
        if (v.second.find('\r') != std::string::npos) continue;
        EXPECT_EQ(expect(0, {"get", v.first}), v.second + "\n");
    }
    EXPECT_EQ(expect(0, {"get", "--type", "1", "--table", "extra", "x/typed"}), "in knc_extra\n");
    if (!underWine()) {
        EXPECT_EQ(expect(0, {"get", "--crypt", "1", "x/device"}), "bound value\n");
    }
    // The same lines come out again (a device-bound value under the new key).
    EXPECT_EQ(expect(0, {"export"}), main);
    EXPECT_EQ(expect(0, {"export", "--type", "1", "--table", "extra"}), extra);
}

// Read with crypt mode 0, a device-bound value is its cipher text up to the first
// NUL, which now and then is text (about one value in sixty: often empty). Export
// names every such value crypt 1 with its clear text, never the cut cipher text.
TEST_F(HostTest, ExportNamesEveryDeviceBoundValueCryptOne) {
    if (underWine()) GTEST_SKIP() << "Wine 8 cannot decrypt with a CNG key (NCryptDecrypt 0x80090029)";
    std::string entries;
    for (int i = 0; i < 200; ++i) entries += "d/v" + std::to_string(i) + "=secret " + std::to_string(i) + "\n";
    expect(0, {"batch-set", "--crypt", "1"}, entries);
    expect(0, {"set", "d/plain", "in clear"});
    const std::string exported = expect(0, {"export"});
    std::map<std::string, std::pair<int, std::string>> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = exported.find('\n', start)) != std::string::npos; start = end + 1) {
        const nlohmann::json line = nlohmann::json::parse(exported.substr(start, end - start));
        lines[line.at("key").get<std::string>()] = {line.at("crypt").get<int>(), line.at("value").get<std::string>()};
    }
    ASSERT_EQ(lines.size(), 201u) << exported;
    for (int i = 0; i < 200; ++i) {
        const std::string key = "d/v" + std::to_string(i);
        EXPECT_EQ(lines[key], std::make_pair(1, "secret " + std::to_string(i))) << key;
    }
    EXPECT_EQ(lines["d/plain"], std::make_pair(0, std::string("in clear")));
}

// A malformed line is named with its number, and nothing of any table is stored.
TEST_F(HostTest, ImportOfAMalformedLineStoresNothing) {
    const std::string good = "{\"table\":\"\",\"type\":0,\"key\":\"i/a\",\"value\":\"1\",\"crypt\":0}\n"
                             "{\"table\":\"t\",\"type\":1,\"key\":\"i/b\",\"value\":\"2\",\"crypt\":0}\n";
    struct Case {
        std::string line;
        const char* message;
    } const cases[] = {
        {"not json", "not JSON"},
        {"[1]", "not a JSON object"},
        {"{\"key\":\"i/c\",\"value\":\"3\"}", "\"crypt\" must be 0 or 1"},
        {"{\"key\":\"i/c\",\"value\":\"3\",\"crypt\":2}", "\"crypt\" must be 0 or 1"},
        {"{\"key\":\"i/c\",\"crypt\":0}", "needs \"value\""},
        {"{\"key\":\"i/\",\"value\":\"3\",\"crypt\":0}", "nothing after"},
        {"{\"key\":\"i/c\",\"value\":\"3\",\"crypt\":0,\"type\":1}", "type 1 needs"},
        {"{\"key\":\"i/c\",\"value\":\"3\",\"crypt\":0,\"colour\":1}", "unknown field \"colour\""},
        {"{\"key\":\"i/a\",\"value\":\"again\",\"crypt\":0}", "given again (first on line 1)"},
        {"{\"key\":\"i/c\",\"value_base64\":\"!!\",\"crypt\":0}", "not Base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProgramResult r = host({"import"}, good + "\n" + c.line + "\n");
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_TRUE(contains(r.err, "<stdin>:4: ")) << r.describe();
        EXPECT_TRUE(contains(r.err, c.message)) << r.describe();
        EXPECT_TRUE(contains(r.err, "nothing was imported")) << r.describe();
        EXPECT_EQ(storeRows(m_db).size(), 0u);
    }
    expect(0, {"import"}, good);
    EXPECT_EQ(expect(0, {"get", "i/a"}), "1\n");
    EXPECT_EQ(expect(0, {"get", "--type", "1", "--table", "t", "i/b"}), "2\n");
}

}  // namespace
