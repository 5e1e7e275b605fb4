// vccbs-pack run as a program: the entries it writes are read by the library's
// product configuration, it keeps an oem.ini trailer byte for byte and never
// makes one up, and it lists files written by openssl, base64 and tr.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/run_program.h"
#include "product/product_config.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs;

namespace {

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string fixture(const std::string& name) { return std::string(VCCBS_PRODUCT_FIXTURES) + kSep + name; }
platform::wstring widen(const std::string& text) {
    const std::u16string units = vccbs_test::utf8ToUtf16(text);
    return platform::wstring(units.begin(), units.end());
}
std::string narrow(const platform::wstring& text) {
    return vccbs_test::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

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
    EXPECT_EQ(pack({"set", "--help"}).out.rfind("usage: vccbs-pack set FILE SECTION NAME VALUE", 0), 0u);
    EXPECT_EQ(pack({}).exitCode, 2);
    EXPECT_EQ(pack({"set", "only-a-file"}).exitCode, 2);
    EXPECT_EQ(pack({"frobnicate"}).exitCode, 2);
}
