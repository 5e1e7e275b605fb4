// vccbs-pack run as a program: the entries it writes are read by the library's
// product configuration, it keeps an oem.ini trailer byte for byte and never
// makes one up, and it lists files written by openssl, base64 and tr.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../e2e/run_program.h"
#include "product/product_cipher.h"
#include "product/product_config.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs;

namespace {

using vccbs_test::kSep;
using vccbs_test::narrow;
using vccbs_test::widen;

std::string fixture(const std::string& name) { return std::string(VCCBS_PRODUCT_FIXTURES) + kSep + name; }

e2e_test::ProgramResult pack(const std::vector<std::string>& args) {
    return e2e_test::runProgram(VCCBS_PACK_TOOL, args, {});
}

std::string trailerDigits() {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "FEDCBA9876543210";
    return s;
}

class Pack : public ::testing::Test {
protected:
    std::string cfg(const std::string& name) const { return m_dir.path() + kSep + "cfgs" + kSep + name; }
    void SetUp() override { ASSERT_TRUE(vccbs_test::makeDirectory(m_dir.path() + kSep + "cfgs")); }
    std::string lookUp(bool oemIgnored, const std::string& key) {
        KProductConfig config(widen(m_dir.path()), oemIgnored);
        return narrow(config.functionalValue(widen(key)));
    }
    vccbs_test::TempDir m_dir{"vccbs-pack"};
};

// An entry line as the tool writes it, made here with the library's cipher.
std::string entryLine(const std::string& name, const std::string& value) {
    return encryptProductName(name) + "=" + encryptProductName(value);
}

std::string utf16le(const std::string& utf8) {
    std::string bytes;
    for (char16_t unit : vccbs_test::utf8ToUtf16(utf8)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string utf16be(const std::string& utf8) {
    std::string bytes = utf16le(utf8);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

std::string fromUtf16le(const std::string& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return vccbs_test::utf16ToUtf8(units);
}

std::string fromUtf16be(const std::string& bytes) {
    std::string swapped = bytes;
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return fromUtf16le(swapped);
}

}  // namespace

TEST_F(Pack, WrittenEntriesAreReadByTheLibrary) {
    for (const auto& entry : std::vector<std::vector<std::string>>{
             {"Support", "Alpha", "packed-alpha"},
             {"Support", "Shared", "from-product"},
             {"Support", "Empty", ""},
             {"Other", "Alpha", "other"},
         }) {
        auto r = pack({"set", cfg("product.dat"), entry[0], entry[1], entry[2]});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
    }
    ASSERT_TRUE(vccbs_test::writeFile(cfg("oem.ini"), vccbs_test::readFile(fixture("oem.ini"))));
    for (const auto& entry : std::vector<std::vector<std::string>>{
             {"Support", "shared", "\"from-oem\""},
             {"Support", "NewOem", "plain"},
         }) {
        auto r = pack({"set", cfg("oem.ini"), entry[0], entry[1], entry[2]});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
    }
    // The trailer is still the file's last 513 bytes, byte for byte, and well formed.
    const std::string before = vccbs_test::readFile(fixture("oem.ini"));
    const std::string after = vccbs_test::readFile(cfg("oem.ini"));
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(after.size() - 513), before.substr(before.size() - 513));
    EXPECT_EQ(after.substr(0, before.size() - 513), before.substr(0, before.size() - 513));  // kept too
    EXPECT_FALSE(checkOemTrailer(widen(cfg("oem.ini"))));

    EXPECT_EQ(lookUp(false, "Support/Alpha"), "packed-alpha");
    EXPECT_EQ(lookUp(false, "Other/Alpha"), "other");
    EXPECT_EQ(lookUp(false, "Support/Shared"), "from-oem");  // lower-cased name, quotes stripped
    EXPECT_EQ(lookUp(false, "Support/NewOem"), "plain");
    EXPECT_EQ(lookUp(false, "Support/MixedCase"), "oem-lower");  // the fixture's entries stay
    EXPECT_EQ(lookUp(false, "Support/Empty"), "");
    EXPECT_EQ(lookUp(true, "Support/Shared"), "from-product");
}

TEST_F(Pack, NeverMakesUpATrailer) {
    ASSERT_EQ(pack({"set", cfg("oem.ini"), "Support", "a", "1"}).exitCode, 0);
    ASSERT_EQ(pack({"set", cfg("oem.ini"), "Support", "b", std::string(600, 'x')}).exitCode, 0);
    const std::string text = vccbs_test::readFile(cfg("oem.ini"));
    EXPECT_GE(text.size(), 513u);
    EXPECT_FALSE(oemTrailerWellFormed(text.substr(text.size() - 513)));
    EXPECT_TRUE(checkOemTrailer(widen(cfg("oem.ini"))));  // with the checks on, ignored
}

TEST_F(Pack, ReplacesAnEntryOfTheSameNameAndKeepsOtherLines) {
    ASSERT_TRUE(vccbs_test::writeFile(cfg("product.dat"), "; made by hand\n[Support]\nplain=kept\n"));
    ASSERT_EQ(pack({"set", cfg("product.dat"), "support", "Flag", "one"}).exitCode, 0);
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Support", "Flag", "two"}).exitCode, 0);
    const std::string text = vccbs_test::readFile(cfg("product.dat"));
    EXPECT_EQ(text.rfind("; made by hand\n[Support]\nplain=kept\n", 0), 0u) << text;
    EXPECT_EQ(text.find("[Support]", 20), std::string::npos) << "one section";
    EXPECT_EQ(lookUp(false, "Support/Flag"), "two");
    auto listed = pack({"list", cfg("product.dat")});
    EXPECT_EQ(listed.exitCode, 1) << "\"plain\" is no encrypted name";
    EXPECT_EQ(listed.out, "[Support]\nFlag=two\n") << listed.describe();
}

TEST_F(Pack, ListsFilesWrittenByOpenssl) {
    auto product = pack({"list", fixture("product.dat")});
    EXPECT_EQ(product.exitCode, 0) << product.describe();
    for (const char* line : {"[Support]\nAlpha=product-alpha\nQuoted=\"on\"\nNulCut=on\n", "\nFlag=true\n",
                             "[Other]\nAlpha=other-section\n"})
        EXPECT_NE(product.out.find(line), std::string::npos) << line << "\n" << product.out;
    auto oem = pack({"list", fixture("oem.ini")});
    EXPECT_EQ(oem.exitCode, 0) << oem.describe();
    EXPECT_NE(oem.out.find("mixedcase=oem-lower\nMixedCase=oem-unchanged\n"), std::string::npos) << oem.out;
    EXPECT_NE(oem.out.find("; signature trailer present\n"), std::string::npos) << oem.out;
}

TEST_F(Pack, RefusesATrailerThatSharesALine) {
    const std::string text = "[Support]\r\nx=1;" + trailerDigits();
    ASSERT_TRUE(vccbs_test::writeFile(cfg("oem.ini"), text));
    auto r = pack({"set", cfg("oem.ini"), "Support", "a", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("line of its own"), std::string::npos) << r.err;
    EXPECT_EQ(vccbs_test::readFile(cfg("oem.ini")), text);
}

TEST_F(Pack, TrailerAloneAndFilesWithoutLastLineEnd) {
    ASSERT_TRUE(vccbs_test::writeFile(cfg("oem.ini"), ";" + trailerDigits()));
    ASSERT_EQ(pack({"set", cfg("oem.ini"), "Support", "a", "1"}).exitCode, 0);
    std::string text = vccbs_test::readFile(cfg("oem.ini"));
    EXPECT_EQ(text.substr(text.size() - 513), ";" + trailerDigits());
    EXPECT_EQ(text[text.size() - 514], '\n');
    EXPECT_EQ(lookUp(false, "Support/a"), "1");

    ASSERT_TRUE(vccbs_test::writeFile(cfg("product.dat"), "[Support]"));
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Support", "b", "2"}).exitCode, 0);
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Other", "c", "3"}).exitCode, 0);
    EXPECT_EQ(lookUp(true, "Support/b"), "2");
    EXPECT_EQ(lookUp(true, "Other/c"), "3");
}

TEST(PackHelp, SaysWhatTheTrailerCheckTests) {
    auto help = pack({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.describe();
    std::string text = help.out;
    for (char& c : text)
        if (c == '\n') c = ' ';
    EXPECT_NE(text.find("trailer check tests the trailer's form only"), std::string::npos) << help.out;
    EXPECT_NE(text.find("an oem.ini without a trailer is ignored"), std::string::npos) << help.out;
    EXPECT_NE(text.find("never makes one up"), std::string::npos) << help.out;
    EXPECT_EQ(pack({"set", "--help"}).out.rfind("usage: vccbs-pack set [options] FILE SECTION NAME VALUE", 0),
              0u);
    EXPECT_EQ(pack({}).exitCode, 2);
    EXPECT_EQ(pack({"set", "only-a-file"}).exitCode, 2);
    EXPECT_EQ(pack({"frobnicate"}).exitCode, 2);
}

// The tool's commands are rows of the shared command layer: each command's help
// with -h, --help or "help COMMAND", a version, and an unknown option named with
// the command's own help.
TEST(PackHelp, CommandsFollowTheSharedCommandLayer) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "-h"}, std::vector<std::string>{"help", "list"},
          std::vector<std::string>{"list", "--help"}}) {
        auto r = pack(args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.out.rfind("usage: vccbs-pack list [options] FILE\n", 0), 0u) << r.describe();
    }
    auto version = pack({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.describe();
    EXPECT_EQ(version.out.rfind("vccbs-pack ", 0), 0u) << version.describe();
    auto unknown = pack({"set", "--force", "f", "Support", "a", "1"});
    EXPECT_EQ(unknown.exitCode, 2) << unknown.describe();
    EXPECT_NE(unknown.err.find("unknown option \"--force\""), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("usage: vccbs-pack set [options] FILE SECTION NAME VALUE"), std::string::npos)
        << unknown.err;
}

#if !defined(_WIN32)
// A listing that cannot be written is a failure of the environment, not success.
TEST_F(Pack, AListingThatCannotBeWrittenExits3) {
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Support", "a", "1"}).exitCode, 0);
    auto r = e2e_test::runProgram(
        "/bin/sh", {"-c", "exec \"$0\" list \"$1\" > /dev/full", VCCBS_PACK_TOOL, cfg("product.dat")}, {});
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    EXPECT_NE(r.err.find("standard output could not be written"), std::string::npos) << r.err;
}
#endif

// The encodings the library's INI reader takes: the tool edits each in its own
// encoding, finds the first section after a byte-order mark and adds no second one.
TEST_F(Pack, EditsAFileInItsOwnEncoding) {
    struct Case {
        const char* what;
        std::string bom;
        std::string (*encode)(const std::string&);
        std::string (*decode)(const std::string&);
        std::string eol;  // the file's line end, which new lines take too
    };
    auto same = [](const std::string& s) { return s; };
    const Case cases[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF", same, same, "\r\n"},
        {"UTF-16LE with BOM", "\xFF\xFE", &utf16le, &fromUtf16le, "\r\n"},
        {"UTF-16BE with BOM", "\xFE\xFF", &utf16be, &fromUtf16be, "\n"},
        {"code page, no BOM", "", same, same, "\r\n"},
        {"code page, lines ended by CR", "", same, same, "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "[Support]" + c.eol + entryLine("First", "one") + c.eol + "[Other]" + c.eol;
        ASSERT_TRUE(vccbs_test::writeFile(cfg("product.dat"), c.bom + c.encode(text)));
        auto set = pack({"set", cfg("product.dat"), "Support", "Second", "two"});
        ASSERT_EQ(set.exitCode, 0) << set.describe();
        const std::string bytes = vccbs_test::readFile(cfg("product.dat"));
        ASSERT_EQ(bytes.compare(0, c.bom.size(), c.bom), 0);
        const std::string after = c.decode(bytes.substr(c.bom.size()));
        EXPECT_EQ(after, "[Support]" + c.eol + entryLine("First", "one") + c.eol +
                             entryLine("Second", "two") + c.eol + "[Other]" + c.eol);
        EXPECT_EQ(lookUp(true, "Support/First"), "one");
        EXPECT_EQ(lookUp(true, "Support/Second"), "two");
        auto list = pack({"list", cfg("product.dat")});
        EXPECT_EQ(list.exitCode, 0) << list.describe();
        EXPECT_EQ(list.out, "[Support]\nFirst=one\nSecond=two\n") << list.describe();
    }
}

#if !defined(_WIN32)
// A section name in code page 936 (GBK bytes), written into a file of that code
// page: found again, not added a second time (Linux sets the code page with VCCBS_ACP).
TEST_F(Pack, EditsAFileInTheActiveCodePage) {
    const std::string section = "\xC9\xE8\xD6\xC3";  // GBK for two CJK characters
    const std::map<std::string, std::string> env = {{"VCCBS_ACP", "936"}};
    ASSERT_TRUE(
        vccbs_test::writeFile(cfg("product.dat"), "[" + section + "]\r\n" + entryLine("a", "1") + "\r\n"));
    auto set = e2e_test::runProgram(VCCBS_PACK_TOOL, {"set", cfg("product.dat"), section, "b", "2"}, env);
    ASSERT_EQ(set.exitCode, 0) << set.describe();
    EXPECT_EQ(vccbs_test::readFile(cfg("product.dat")),
              "[" + section + "]\r\n" + entryLine("a", "1") + "\r\n" + entryLine("b", "2") + "\r\n");
    auto list = e2e_test::runProgram(VCCBS_PACK_TOOL, {"list", cfg("product.dat")}, env);
    EXPECT_EQ(list.out, "[" + section + "]\na=1\nb=2\n") << list.describe();
}

// A write that cannot finish (here a file-size limit, as a full disk) leaves the
// file as it was, and no temporary file behind.
TEST_F(Pack, AFailedWriteLeavesTheFileWhole) {
    std::string text = "[Support]\r\n";
    for (int i = 0; i < 120; ++i) text += entryLine("k" + std::to_string(i), std::string(40, 'v')) + "\r\n";
    ASSERT_TRUE(vccbs_test::writeFile(cfg("product.dat"), text));
    auto r = e2e_test::runProgram("/bin/sh",
                                  {"-c", "ulimit -f 8; exec \"$0\" \"$@\"", VCCBS_PACK_TOOL, "set",
                                   cfg("product.dat"), "Support", "new", "value"},
                                  {});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("the file is unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(vccbs_test::readFile(cfg("product.dat")), text);
    auto list = e2e_test::runProgram("/bin/ls", {"-A", m_dir.path() + "/cfgs"}, {});
    EXPECT_EQ(list.out, "product.dat\n");
    // A file written whole keeps its mode.
    ASSERT_EQ(::chmod(cfg("product.dat").c_str(), 0640), 0);
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Support", "new", "value"}).exitCode, 0);
    struct stat st;
    ASSERT_EQ(::stat(cfg("product.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(lookUp(true, "Support/new"), "value");
}
#endif

// What is not a readable regular file is an error with its reason for list and
// set, and set leaves it alone; only a missing file is made (with its folders).
TEST_F(Pack, RefusesWhatIsNotAReadableFile) {
    ASSERT_TRUE(vccbs_test::makeDirectory(cfg("folder")));
    struct Case {
        std::string path;
        const char* reason;
        bool forSet;
    };
    std::vector<Case> cases = {
        {cfg("missing.dat"), "no such file", false},
        {cfg("folder"), "folder", true},
    };
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(cfg("fifo").c_str(), 0600), 0);
    cases.push_back({cfg("fifo"), "FIFO", true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto list = pack({"list", c.path});
        EXPECT_EQ(list.exitCode, 1) << list.describe();
        EXPECT_NE(list.err.find(c.reason), std::string::npos) << list.err;
        if (!c.forSet) continue;
        auto set = pack({"set", c.path, "Support", "a", "1"});
        EXPECT_EQ(set.exitCode, 1) << set.describe();
        EXPECT_NE(set.err.find(c.reason), std::string::npos) << set.err;
    }
    EXPECT_FALSE(vccbs_test::fileExists(cfg("missing.dat")));
    auto made = pack({"set", cfg("new/deeper/product.dat"), "Support", "a", "1"});
    EXPECT_EQ(made.exitCode, 0) << made.describe();
    EXPECT_EQ(pack({"list", cfg("new/deeper/product.dat")}).out, "[Support]\na=1\n");
}

#if !defined(_WIN32)
// A file that exists but cannot be read is never taken for a missing one (as
// root the tool runs as another user, for whom the file is unreadable).
TEST_F(Pack, AnUnreadableFileIsNotAMissingOne) {
    const std::string text = "[Support]\r\n" + entryLine("kept", "yes") + "\r\n";
    ASSERT_TRUE(vccbs_test::writeFile(cfg("product.dat"), text));
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(cfg("").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(cfg("product.dat").c_str(), 0000), 0);
    std::string program = VCCBS_PACK_TOOL;
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
        program = "/usr/bin/setpriv";
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", VCCBS_PACK_TOOL};
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list", cfg("product.dat")},
          std::vector<std::string>{"set", cfg("product.dat"), "Support", "new", "1"}}) {
        std::vector<std::string> args = prefix;
        args.insert(args.end(), command.begin(), command.end());
        auto r = e2e_test::runProgram(program, args, {});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    }
    ASSERT_EQ(::chmod(cfg("product.dat").c_str(), 0600), 0);
    EXPECT_EQ(vccbs_test::readFile(cfg("product.dat")), text);
}
#endif

// Entries the library could not read back are refused; nothing is written.
TEST_F(Pack, RefusesEntriesTheLibraryCannotRead) {
    for (const std::vector<std::string>& entry : {
             std::vector<std::string>{"Sup]port", "a", "1"},
             std::vector<std::string>{"Sup\nport", "a", "1"},
             std::vector<std::string>{"Sup\r\nport", "a", "1"},
             std::vector<std::string>{"Support", "long", std::string(1520, 'x')},
         }) {
        auto r = pack({"set", cfg("product.dat"), entry[0], entry[1], entry[2]});
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_FALSE(vccbs_test::fileExists(cfg("product.dat")));
    }
    // The longest value that fits is read back whole: 2,028 stored characters.
    const std::string longest(1519, 'x');
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Support", "long", longest}).exitCode, 0);
    EXPECT_EQ(lookUp(true, "Support/long"), longest);
}

TEST_F(Pack, ListsAnEmptyValueAsEmpty) {
    ASSERT_EQ(pack({"set", cfg("product.dat"), "Support", "Empty", ""}).exitCode, 0);
    ASSERT_TRUE(
        vccbs_test::writeFile(cfg("product.dat"), vccbs_test::readFile(cfg("product.dat")) + "bad=AAAA\r\n"));
    auto r = pack({"list", cfg("product.dat")});
    EXPECT_EQ(r.out, "[Support]\nEmpty=\n") << r.describe();
    EXPECT_EQ(r.err.find("Empty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("does not decrypt"), std::string::npos)
        << "the broken entry still says so: " << r.err;
}

// A trailer that a line end follows is not the file's last 513 bytes, so the
// library's check fails: written as asked, with a warning that says so.
TEST_F(Pack, WarnsOfATrailerFollowedByALineEnd) {
    const std::string text = "[Support]\r\n;" + trailerDigits() + "\r\n";
    ASSERT_TRUE(vccbs_test::writeFile(cfg("oem.ini"), text));
    auto r = pack({"set", cfg("oem.ini"), "Support", "a", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.err.find("a line end follows the trailer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ignores this file"), std::string::npos) << r.err;
    EXPECT_TRUE(checkOemTrailer(widen(cfg("oem.ini"))));
    EXPECT_EQ(lookUp(false, "Support/a"), "1");
}

// oem.ini is searched with the lower-cased name first: a name whose lower-cased
// form another entry has is written with a warning that says which one is read.
TEST_F(Pack, WarnsOfOemNamesThatDifferInLetterCase) {
    struct Case {
        const char* first;
        const char* second;
        const char* warning;
        const char* readAs;  // what Support/<second> reads afterwards
    };
    const Case cases[] = {
        {"flag", "Flag", "reads Support/Flag from the entry \"flag\"", "first"},
        {"Flag", "flag", "hides \"Flag\"", "second"},
        {"FLAG", "Flag", "differ in letter case only", "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(
            vccbs_test::writeFile(cfg("oem.ini"), "[Support]\r\n" + entryLine(c.first, "first") + "\r\n"));
        auto r = pack({"set", cfg("oem.ini"), "Support", c.second, "second"});
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_EQ(lookUp(false, std::string("Support/") + c.second), c.readAs);
    }
    ASSERT_TRUE(
        vccbs_test::writeFile(cfg("product.dat"), "[Support]\r\n" + entryLine("flag", "first") + "\r\n"));
    auto r = pack({"set", cfg("product.dat"), "Support", "Flag", "second"});
    EXPECT_EQ(r.err, "") << "product.dat is searched under the name as written";
}
