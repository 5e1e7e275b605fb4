// The product and OEM settings: lookups in files written by openssl, base64 and
// tr (make_fixtures.sh), the trailer and switch-off rules of oem.ini, the cache,
// and the once-per-process instance (in child processes).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "product/product_cipher.h"
#include "product/product_config.h"
#include "product/test_switches.h"
#include "product_test_util.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs;
using product_test::fixture;
using product_test::Installation;
using product_test::kSep;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

using product_test::narrow;
using product_test::widen;

std::string lookUp(KProductConfig& config, const std::string& key) {
    return narrow(config.functionalValue(widen(key)));
}

}  // namespace

// Each empty answer says why: no entry, an entry that gives no text, a key
// without a section.
TEST(ProductConfig, LooksUpOemThenProductEntries) {
    Installation install("oem.ini", "product.dat");
    KProductConfig config(install.wide(), false);
    constexpr std::uint32_t kFound = 0, kNoEntry = KResult::kNotFound, kNoText = KResult::kInvalidData;
    struct Case {
        const char* key;
        const char* expected;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"Support/Alpha", "product-alpha", kFound},               // product.dat only
        {"Other/Alpha", "other-section", kFound},                 // the section is the text before the slash
        {"support/Alpha", "product-alpha", kFound},               // section names ignore case
        {"Support/MixedCase", "oem-lower", kFound},               // the lower-cased name wins in oem.ini
        {"Support/OnlyUnchanged", "oem-unchanged-only", kFound},  // then the unchanged name
        {"Support/OemWins", "oem", kFound},                       // oem.ini hides product.dat
        {"Support/\xC3\x84RGER", "ascii-lower", kFound},          // only ASCII letters are lowered
        {"Support/Quoted", "on", kFound},                         // quotes of an OEM value go
        {"Support/OneQuote", "\"", kFound},                       // one quote is no pair
        {"Support/Inner", "a\"b\"", kFound},                      // the first unit is no quote
        {"Support/Umlaut",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         kFound},                                           // UTF-8 plaintext to UTF-16
        {"Support/NulCut", "on", kFound},                   // the plaintext ends at its first NUL
        {"Support/Sixteen", "0123456789abcdef", kFound},    // a whole block of padding
        {"Support/ZeroPadding", "zero-pad-value", kFound},  // last byte 0 keeps the block; cut at NUL
        {"Support/Long", nullptr, kFound},                  // 2008 units: read whole
        {"Support/TooLong", "", kNoText},                   // 2048 units: cut to 2047, no longer decrypts
        {"Support/BadPadding", "", kNoText},                // last padding byte 17
        {"Support/NotBlocks", "", kNoText},                 // 20 bytes
        {"Support/NotBase64", "", kNoText},
        {"Support/Missing", "", kNoEntry},
        {"Missing/Alpha", "", kNoEntry},
        {"NoSlash", "", platform::kErrorInvalidParameter},
        {"Support/", "", kNoEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string expected = c.expected ? c.expected : std::string(1500, 'x');
        for (int ask = 0; ask < 2; ++ask) {  // the second answer comes from the cache, the reason too
            platform::wstring value = widen("stale");
            const KResult answer = config.functionalValue(widen(c.key), value);
            EXPECT_EQ(narrow(value), expected);
            EXPECT_EQ(answer.code(), c.code) << answer.context();
            EXPECT_EQ(lookUp(config, c.key), expected);
        }
    }
}

TEST(ProductConfig, IgnoredOemLeavesProductEntriesAndTheirQuotes) {
    Installation install("oem.ini", "product.dat");
    KProductConfig config(install.wide(), true);
    EXPECT_TRUE(config.oemIgnored());
    EXPECT_EQ(lookUp(config, "Support/OemWins"), "product");
    EXPECT_EQ(lookUp(config, "Support/MixedCase"), "product-mixed");
    EXPECT_EQ(lookUp(config, "Support/Quoted"), "\"on\"");  // product.dat values keep their quotes
    EXPECT_EQ(lookUp(config, "Support/OnlyUnchanged"), "");
}

TEST(ProductConfig, AnswersAreKeptMissesToo) {
    Installation install("", "product.dat");
    KProductConfig config(install.wide(), false);
    EXPECT_EQ(lookUp(config, "Support/Alpha"), "product-alpha");
    EXPECT_EQ(lookUp(config, "Support/OnlyUnchanged"), "");  // only oem.ini has it, and it is missing
    EXPECT_EQ(lookUp(config, "NoSlash"), "");
    install.copy("oem.ini", "oem.ini");
    install.copy("oem.ini", "product.dat");  // product.dat loses its entries
    EXPECT_EQ(lookUp(config, "Support/Alpha"), "product-alpha");
    EXPECT_EQ(lookUp(config, "Support/OnlyUnchanged"), "");       // the miss is kept too
    EXPECT_EQ(lookUp(config, "Support/MixedCase"), "oem-lower");  // not asked before
    KProductConfig fresh(install.wide(), false);
    EXPECT_EQ(lookUp(fresh, "Support/Alpha"), "");
}

TEST(ProductConfig, WithoutInstallDirectoryNothingIsRead) {
    KProductConfig config(platform::wstring(), false);
    EXPECT_TRUE(config.oemIniPath().empty());
    EXPECT_TRUE(config.productDatPath().empty());
    EXPECT_EQ(lookUp(config, "Support/Alpha"), "");
    platform::wstring value;
    EXPECT_EQ(config.functionalValue(widen("Support/Alpha"), value).code(), platform::kErrorPathNotFound);
}

TEST(ProductConfig, PathsLieBelowTheInstallDirectory) {
    KProductConfig config(widen("dir"), false);
    EXPECT_EQ(narrow(config.oemIniPath()), std::string("dir") + kSep + "cfgs" + kSep + "oem.ini");
    EXPECT_EQ(narrow(config.productDatPath()), std::string("dir") + kSep + "cfgs" + kSep + "product.dat");
}

TEST(ProductCipher, NamesEncryptAsOpensslDoes) {
    // The first entry of the fixture's product.dat is Alpha, written by openssl.
    const std::string dat = vccbs_test::readFile(fixture("product.dat"));
    const std::size_t start = dat.find("\r\n") + 2;
    const std::string entry = dat.substr(start, dat.find('=', start) - start);
    EXPECT_EQ(encryptProductName("Alpha"), entry);
    EXPECT_EQ(encryptProductName("").size(), 24u);  // one block of padding: 16 bytes, 24 characters
    EXPECT_EQ(encryptProductName(std::string(16, 'a')).size(), 44u);  // 32 bytes
    EXPECT_EQ(decryptProductText(encryptProductName("round trip")), "round trip");
    EXPECT_EQ(decryptProductText(""), "");
    EXPECT_EQ(decryptProductText("...."), "");                // nothing but padding
    EXPECT_EQ(productTextFromBytes("\xfb\xff\xbf"), "_-_-");  // "+/+/" in standard Base64
    EXPECT_EQ(productTextFromBytes("a"), "YQ..");
    EXPECT_EQ(productBytesFromText("_-_-"), "\xfb\xff\xbf");
}

TEST(OemTrailer, FormOfTheLast513Bytes) {
    const std::string digits = [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "0123456789ABCDEF";
        return s;
    }();
    EXPECT_TRUE(oemTrailerWellFormed(";" + digits));
    EXPECT_FALSE(oemTrailerWellFormed("#" + digits));
    EXPECT_FALSE(oemTrailerWellFormed(";" + digits.substr(1) + "a"));
    EXPECT_FALSE(oemTrailerWellFormed(";" + digits.substr(1) + "G"));
    EXPECT_FALSE(oemTrailerWellFormed(";" + digits.substr(1) + std::string(1, '\0')));
    EXPECT_FALSE(oemTrailerWellFormed(";" + digits.substr(1)));

    struct Case {
        const char* file;
        bool ignored;
    };
    for (const Case& c :
         {Case{"oem.ini", false}, Case{"oem-lower-trailer.ini", true}, Case{"oem-trailer-newline.ini", true},
          Case{"oem-512.ini", true}, Case{"product.dat", true}}) {
        EXPECT_EQ(checkOemTrailer(widen(fixture(c.file))), c.ignored) << c.file;
    }
    EXPECT_FALSE(checkOemTrailer(widen(fixture("missing.ini"))));     // cannot be opened: used
    EXPECT_FALSE(checkOemTrailer(widen(vccbs_test::executableFolder())));  // a folder cannot be opened either
}

// A sparse oem.ini of a terabyte: only its last 513 bytes are read, so the
// check takes no longer than for a small file (reading it whole took minutes).
TEST(OemTrailer, OnlyTheLastBytesOfAHugeFileAreRead) {
    vccbs_test::TempDir dir;
    std::string trailer = ";";
    for (int i = 0; i < 32; ++i) trailer += "0123456789ABCDEF";
    const long long size = 1LL << 40;
    struct Case {
        const char* name;
        std::string tail;
        bool ignored;
    } const cases[] = {{"well-formed.ini", trailer, false}, {"lower-case.ini", trailer.substr(0, 512) + "a", true}};
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
#if defined(_WIN32)
        ASSERT_EQ(_fseeki64(f, size - 513, SEEK_SET), 0);
#else
        ASSERT_EQ(fseeko(f, static_cast<off_t>(size - 513), SEEK_SET), 0);
#endif
        ASSERT_EQ(std::fwrite(c.tail.data(), 1, c.tail.size(), f), c.tail.size());
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_EQ(checkOemTrailer(widen(path)), c.ignored) << c.name;
    }
}

// The decision of the process's instance, in a child: args are the oem.ini
// fixture, the base module's TovraCheckOemSignature ("on", "off" or "absent"),
// "disablecustomconfigure" ("-" unset), the setup.cfg BuildId ("-" no setup.cfg),
// and whether oem.ini is expected ignored ("1") or used ("0").
VCCBS_SCENARIO(oemDecision) {
    const std::vector<std::string>& a = vccbs_test::scenarioArgs();
    vccbs_test::deleteRegistryKey(RegHive::CurrentUser, RegView::Native, product_test::kCommon);
    const std::string install = product_test::layOutInstall(vccbs_test::scenarioFolder() + kSep + "suite");
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(install + kSep + "cfgs" + kSep + "oem.ini",
                                               vccbs_test::readFile(fixture(a.at(0)))));
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(install + kSep + "cfgs" + kSep + "product.dat",
                                               vccbs_test::readFile(fixture("product.dat"))));
    if (a.at(1) != "absent")
        VCCBS_SCENARIO_CHECK(
            product_test::addBaseModule(install, ("support TovraCheckOemSignature " + a[1] + "\n").c_str()));
    if (a.at(2) != "-")
        VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native,
                                                          product_test::kCommon, "disablecustomconfigure",
                                                          RegValue::string(a[2])));
    if (a.at(3) != "-")
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(install + kSep + "cfgs" + kSep + "setup.cfg",
                                                   "[Version]\r\nMajorVersion=12\r\nFirstVersion=1\r\n"
                                                   "SecondVersion=0\r\nVersion=7\r\n[Info]\r\nBuildId=" +
                                                       a[3] + "\r\n"));
    KProductConfig& config = productConfig();
    VCCBS_SCENARIO_CHECK(&config == &productConfig());
    VCCBS_SCENARIO_CHECK(config.oemIgnored() == (a.at(4) == "1"));
    VCCBS_SCENARIO_CHECK(narrow(config.functionalValue(widen("Support/OemWins"))) ==
                         (a[4] == "1" ? "product" : "oem"));
    return 0;
}

TEST(ProductConfigInstance, OemDecision) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, product_test::kCommon);
    const std::vector<std::vector<std::string>> cases = {
        {"oem.ini", "on", "-", "b100", "0"},                 // well-formed trailer
        {"oem-lower-trailer.ini", "on", "-", "b100", "1"},   // a lower-case digit
        {"oem-lower-trailer.ini", "absent", "-", "-", "1"},  // no module: the checks run
        {"oem-512.ini", "on", "-", "-", "1"},                // too short
        {"oem-lower-trailer.ini", "off", "-", "-", "0"},     // no checks at all
        {"oem.ini", "off", "b100", "b100", "0"},             // the switch is a check too
        {"oem.ini", "on", "b100", "b100", "1"},              // switched off for this build
        {"oem.ini", "on", "B100", "b100", "0"},              // case-sensitive
        {"oem.ini", "on", "12.1.0.7", "b100", "1"},          // switched off for this version
        {"oem.ini", "on", "12.1.0.8", "b100", "0"},          // another version
        {"oem.ini", "on", "", "", "1"},                      // empty value, empty BuildId
        {"oem.ini", "on", "", "-", "1"},                     // empty value, no setup.cfg
        {"oem.ini", "on", "0.0.0.0", "-", "1"},              // no setup.cfg: version 0.0.0.0
    };
    for (const auto& c : cases) {
        vccbs_test::ScenarioOptions options;
        options.args = c;
        auto result = vccbs_test::runScenario("oemDecision", options);
        EXPECT_TRUE(result.ok()) << c[0] << " " << c[1] << " '" << c[2] << "' '" << c[3]
                                 << "': " << result.describe();
    }
}

// A failed creation puts null back: the next call creates the instance.
VCCBS_SCENARIO(failedCreationIsRetried) {
    mutableTestSwitches()->failProductConfigCreations = 1;
    bool threw = false;
    try {
        productConfig();
    } catch (const std::exception&) {
        threw = true;
    }
    VCCBS_SCENARIO_CHECK(threw);
    KProductConfig* first = &productConfig();
    VCCBS_SCENARIO_CHECK(first == &productConfig());
    return 0;
}

TEST(ProductConfigInstance, CreatedOnceAndAgainAfterAFailure) {
    for (const char* scenario : {"failedCreationIsRetried"}) {
        vccbs_test::ScenarioOptions options;
        options.timeoutSeconds = 30;  // a busy mark left behind would make the next call spin for ever
        auto result = vccbs_test::runScenario(scenario, options);
        EXPECT_TRUE(result.ok()) << scenario << ": " << result.describe();
    }
}
