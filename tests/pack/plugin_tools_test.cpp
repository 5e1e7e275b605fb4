// vccbs-pack's plugin commands run as a program: the "dllPath" value it writes
// is read and decrypted by the library, and the md5.ini it signs is accepted by
// the library's digest check with the public half of the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../e2e/run_program.h"
#include "platform/module.h"
#include "plugin/digest_list.h"
#include "plugin/plugin_config_proxy.h"
#include "plugin/util.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

namespace {

using vccbs::platform::wstring;
using vccbs_test::narrow;
using vccbs_test::widen;

e2e_test::ProgramResult pack(const std::vector<std::string>& args) {
    return e2e_test::runProgram(VCCBS_PACK_TOOL, args, {});
}

std::string key(const std::string& name) { return vccbs_test::joinPath(VCCBS_PLUGIN_KEYS, name); }

// The value of "dllPath" in a .reg fragment.
std::string regValue(const std::string& fragment) {
    const std::string start = "\"dllPath\"=\"";
    const std::size_t at = fragment.find(start);
    if (at == std::string::npos) return std::string();
    const std::size_t end = fragment.find('"', at + start.size());
    return fragment.substr(at + start.size(), end - at - start.size());
}

}  // namespace

#if !defined(_WIN32)
// A fragment that cannot be written whole (here a file-size limit) leaves the
// file that was there as it was.
TEST(PackPluginPath, AFailedWriteLeavesTheOldFragment) {
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("entry.reg"), "the old fragment\r\n"));
    const auto result = e2e_test::runProgram("/bin/sh",
                                             {"-c", "ulimit -f 0; exec \"$0\" \"$@\"", VCCBS_PACK_TOOL,
                                              "plugin-path", temp.path(), temp.file("entry.reg")},
                                             {});
    EXPECT_EQ(result.exitCode, 1) << result.describe();  // its message cannot be written to a file either
    EXPECT_EQ(vccbs_test::readFile(temp.file("entry.reg")), "the old fragment\r\n");
}
#endif

TEST(PackPluginPath, TheFragmentHoldsTheFolderTheLibraryDecrypts) {
    vccbs_test::TempDir temp;
    const char sep = vccbs::platform::pathSeparator();
    const std::string folder = vccbs_test::joinPath(temp.path(), "plugins/config");
    for (const std::string& given : {folder, folder + sep}) {
        const auto result = pack({"plugin-path", given, temp.file("entry.reg")});
        ASSERT_EQ(result.exitCode, 0) << result.describe();
        const std::string fragment = vccbs_test::readFile(temp.file("entry.reg"));
        EXPECT_EQ(fragment.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << fragment;
        EXPECT_NE(
            fragment.find("[HKEY_CURRENT_USER\\Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry]"),
            std::string::npos)
            << fragment;
        EXPECT_EQ(narrow(vccbs::decryptDllPath(widen(regValue(fragment)))), folder + sep) << given;
    }
#if !defined(_WIN32)
    // The Linux registry emulation reads the fragment as it is.
    const auto result = pack({"plugin-path", folder});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("registry/entry.reg"), result.out));
    vccbs_test::setEnv("VCCBS_REGISTRY", temp.file("registry"));
    const wstring value = vccbs::readRegString(
        VCCBS_W("Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry"), VCCBS_W("dllPath"));
    EXPECT_EQ(narrow(vccbs::decryptDllPath(value)), folder + sep);
#endif
    EXPECT_EQ(pack({"plugin-path"}).exitCode, 2);
    EXPECT_EQ(pack({"plugin-path", ""}).exitCode, 2);
}

TEST(PackSignDigests, TheSignedListIsAcceptedWithThePublicHalfOfItsKey) {
    vccbs_test::TempDir temp;
    const std::string module = std::string("vpluginconfigcenter64") + vccbs::platform::moduleSuffix();
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/" + module), "module bytes"));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/other.bin"), "other bytes"));
    struct Case {
        const char* key;
        const char* publicKey;
        std::size_t trailer;
    } cases[] = {
        {"digest-test-2048.pem", "digest-test-2048.pub.der", 512},
        {"digest-test-2048.pk8.der", "digest-test-2048.pub.der", 512},
        {"digest-test-512.pem", "digest-test-512.pub.der", 128},
    };
    for (const Case& c : cases) {
        const auto result = pack({"sign-digests", temp.file("addons"), key(c.key)});
        ASSERT_EQ(result.exitCode, 0) << result.describe();
        const std::string list = vccbs_test::readFile(temp.file("addons/md5.ini"));
        const std::string publicKey = vccbs_test::readFile(key(c.publicKey));
        std::string body;
        ASSERT_TRUE(vccbs::digestListSigned(list, publicKey, &body)) << c.key;
        EXPECT_EQ(list.size() - body.size(), c.trailer) << c.key;
        EXPECT_NE(body.find("other.bin="), std::string::npos) << body;
        EXPECT_EQ(body.find("md5.ini="), std::string::npos) << "the list does not list itself";
        EXPECT_TRUE(vccbs::digestListAccepts(widen(temp.file("addons/" + module)), wstring(), publicKey))
            << c.key;
    }
    // A changed module no longer matches; signing again takes it in.
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/" + module), "changed bytes"));
    const std::string publicKey = vccbs_test::readFile(key("digest-test-2048.pub.der"));
    EXPECT_FALSE(vccbs::digestListAccepts(widen(temp.file("addons/" + module)), wstring(), publicKey));
    ASSERT_EQ(pack({"sign-digests", temp.file("addons"), key("digest-test-2048.pem")}).exitCode, 0);
    EXPECT_TRUE(vccbs::digestListAccepts(widen(temp.file("addons/" + module)), wstring(), publicKey));
    // Not a private key, no key file, an empty folder.
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("bad.pem"),
                                      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    EXPECT_EQ(pack({"sign-digests", temp.file("addons"), temp.file("bad.pem")}).exitCode, 1);
    EXPECT_EQ(pack({"sign-digests", temp.file("addons"), temp.file("missing.pem")}).exitCode, 1);
    ASSERT_TRUE(vccbs_test::makeDirectory(temp.file("empty")));
    EXPECT_EQ(pack({"sign-digests", temp.file("empty"), key("digest-test-2048.pem")}).exitCode, 1);
}

// A file whose name the INI rules would read as another entry, or fold into
// another's, is refused: exit 1, one line naming it, the old list untouched.
TEST(PackSignDigests, NamesTheListCannotHoldAreRefusedAndNothingIsWritten) {
    const std::string module = std::string("vpluginconfigcenter64") + vccbs::platform::moduleSuffix();
    struct Case {
        std::string name;
        const char* shown;  // how the error line names it
    } cases[] = {
        {"a=b", "\"a=b\""},
        {"[General]", "\"[General]\""},
        {"x]", "\"x]\""},
        {" " + module, "\" "},
#if !defined(_WIN32)
        // Names Windows file systems cannot hold: line breaks, a trailing
        // blank, two names that differ only in case.
        {"a\r\n" + module + "=0123456789abcdef0123456789abcdef\r\nb", "\"a\\r\\nvpluginconfigcenter64"},
        {module + " ", "\"vpluginconfigcenter64"},
        {"\tx", "\"\\tx\""},
        {"VPLUGINCONFIGCENTER64.SO", "only in letter case"},
#endif
    };
    for (const Case& c : cases) {
        vccbs_test::TempDir temp;
        ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/" + module), "module bytes"));
        ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/md5.ini"), "the old list"));
        ASSERT_TRUE(vccbs_test::writeFile(vccbs_test::joinPath(temp.file("addons"), c.name), "other bytes"))
            << c.shown;
        const auto result = pack({"sign-digests", temp.file("addons"), key("digest-test-2048.pem")});
        EXPECT_EQ(result.exitCode, 1) << c.shown << ": " << result.describe();
        EXPECT_EQ(result.out, "") << c.shown;
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(vccbs_test::readFile(temp.file("addons/md5.ini")), "the old list") << c.shown;
        std::size_t entries = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::u8path(temp.file("addons")))) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 3u) << "no temporary file is left: " << c.shown;
    }
}

// The list replaces the old one whole; a key under 2048 bits is warned of.
TEST(PackSignDigests, AKeyShorterThan2048BitsIsWarnedOf) {
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/a.bin"), "a"));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("addons/md5.ini"), std::string(100000, 'x')));
    auto result = pack({"sign-digests", temp.file("addons"), key("digest-test-512.pem")});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    EXPECT_NE(result.err.find("warning: a 512-bit key"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("at least 2048 bits"), std::string::npos) << result.err;
    EXPECT_EQ(vccbs_test::readFile(temp.file("addons/md5.ini")).size(),
              std::string("[General]\r\na.bin=\r\n").size() + 32 + 128)
        << "the old, longer list is gone whole";
    result = pack({"sign-digests", temp.file("addons"), key("digest-test-2048.pem")});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    EXPECT_EQ(result.err, "");
}
