// Registry reads through the platform layer: value types and sizes as
// RegQueryValueExW reports them, the 32-bit view, and (on POSIX) the .reg
// emulation's file format, file sets and re-reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/registry.h"
#include "platform/session.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs::platform;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

std::string uniqueKey(const std::string& leaf) {
    static const std::string base = "Software\\VccbsTests\\env-" + std::to_string(currentProcessId()) + "-";
    return base + leaf;
}

struct Read {
    std::uint32_t status = 0xFFFFFFFFu;
    std::uint32_t type = 0;
    std::string bytes;
};

// Opens root\subkey with access and reads the value with a size query first.
Read readValue(RegKey root, const std::string& subkey, const std::string& name,
               std::uint32_t access = kRegRead) {
    Read r;
    RegKey key = nullptr;
    r.status = regOpenKey(root, vccbs_test::widen(subkey), access, &key).code();
    if (r.status != kErrorSuccess) return r;
    std::uint32_t size = 0;
    r.status = regQueryValue(key, vccbs_test::widen(name), &r.type, nullptr, &size).code();
    if (r.status == kErrorSuccess) {
        r.bytes.assign(size, '\0');
        r.status = regQueryValue(key, vccbs_test::widen(name), &r.type, &r.bytes[0], &size).code();
        r.bytes.resize(size);
    }
    regCloseKey(key);
    return r;
}

}  // namespace

TEST(Registry, ValueTypesReadBackExactly) {
    const std::string key = uniqueKey("types");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    struct Case {
        const char* name;
        RegValue value;
    };
    const std::vector<Case> cases = {
        {"sz", RegValue::string("hello \xE4\xB8\xAD")},
        {"empty", RegValue::string("")},
        {"expand", RegValue::expandString("%TEMP%\\x")},
        {"dword", RegValue::dword(0x12345678)},
        {"qword", RegValue::qword(0x1122334455667788ULL)},
        {"multi", RegValue::multiString({"a", "bc"})},
        {"binary", RegValue::binary(std::string("\x00\x01\xFF", 3))},
        {"long binary", RegValue::binary(std::string(100, '\x5A'))},
        {"unterminated", RegValue::raw(kRegSz, vccbs_test::utf16leBytes("abc"))},
        {"odd size", RegValue::raw(kRegSz, std::string("a\0b", 3))},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(
            vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, c.name, c.value));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readValue(regCurrentUser(), key, c.name);
        ASSERT_EQ(r.status, kErrorSuccess);
        EXPECT_EQ(r.type, c.value.type);
        EXPECT_EQ(r.bytes, c.value.bytes);
    }
}

TEST(Registry, QueryReportsMissingAndShortBuffers) {
    const std::string key = uniqueKey("query");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "Text",
                                             RegValue::string("abcdef")));
    RegKey k = nullptr;
    ASSERT_EQ(regOpenKey(regCurrentUser(), vccbs_test::widen(key), kRegRead, &k).code(), kErrorSuccess);

    std::uint32_t type = 99, size = 0;
    EXPECT_EQ(regQueryValue(k, vccbs_test::widen("missing"), &type, nullptr, &size).code(), kErrorFileNotFound);

    // Names are case-insensitive; a short buffer reports the size it needs and is not overrun.
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    size = 4;
    EXPECT_EQ(regQueryValue(k, vccbs_test::widen("TEXT"), &type, buffer, &size).code(), kErrorMoreData);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::string(buffer + 4, 4), "xxxx");
    regCloseKey(k);

    RegKey missing = nullptr;
    EXPECT_EQ(regOpenKey(regCurrentUser(), vccbs_test::widen(key + "\\nope"), kRegRead, &missing).code(),
              kErrorFileNotFound);
}

// A failure tells which call failed and the Windows code it answered: a missing
// key and a refused path are both failures of the open, with different codes; a
// missing value and a short buffer are failures of the query.
TEST(Registry, AFailureNamesItsCallAndCode) {
    const std::string key = uniqueKey("reasons");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "Text",
                                             RegValue::string("abcdef")));
    struct Case {
        const char* what;
        std::string subkey;
        const char* name;  // null: only the key is opened
        std::uint32_t room;
        std::uint32_t code;
        std::string context;
    };
    const std::vector<Case> cases = {
        {"key present", key, nullptr, 0, kErrorSuccess, ""},
        {"key missing", key + "\\nope", nullptr, 0, kErrorFileNotFound, "registry: open key"},
        {"path starting with a separator", "\\" + key, nullptr, 0, kErrorBadPathname, "registry: open key"},
        {"value missing", key, "nope", 64, kErrorFileNotFound, "registry: query value"},
        {"buffer too small", key, "Text", 4, kErrorMoreData, "registry: query value"},
        {"value read", key, "Text", 64, kErrorSuccess, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegKey k = nullptr;
        vccbs::KResult r = regOpenKey(regCurrentUser(), vccbs_test::widen(c.subkey), kRegRead, &k);
        if (r && c.name) {
            char buffer[64];
            std::uint32_t type = 0, size = c.room;
            r = regQueryValue(k, vccbs_test::widen(c.name), &type, buffer, &size);
        }
        if (k) regCloseKey(k);
        EXPECT_EQ(r.code(), c.code);
        EXPECT_STREQ(r.context(), c.context.c_str());
        EXPECT_EQ(r.ok(), c.code == kErrorSuccess);
    }
}

#if defined(_WIN32)
// Windows: a key whose access list grants nothing is refused by the open as
// access denied, a third reason beside a missing key and a refused path (the
// POSIX emulation checks no access and never gives it).
TEST(Registry, AKeyWhoseAccessListGrantsNothingIsRefusedAsDenied) {
    const std::string key = uniqueKey("denied");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    const wstring wide = vccbs_test::widen(key);
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR descriptor;
    ACL emptyList;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(InitializeAcl(&emptyList, sizeof emptyList, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyList, FALSE));
    const LONG secured = RegSetKeySecurity(created, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(created);
    RegKey opened = nullptr;
    const vccbs::KResult denied = regOpenKey(regCurrentUser(), wide, kRegRead, &opened);
    if (opened) regCloseKey(opened);
    // The owner may still change the list: everyone again, so that the key can go.
    HKEY owner = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, WRITE_DAC, &owner) == ERROR_SUCCESS) {
        SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
        RegSetKeySecurity(owner, DACL_SECURITY_INFORMATION, &descriptor);
        RegCloseKey(owner);
    }
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str()), ERROR_SUCCESS) << "the key is left behind";
    ASSERT_EQ(secured, ERROR_SUCCESS);
    EXPECT_EQ(denied.code(), kErrorAccessDenied);
    EXPECT_STREQ(denied.context(), "registry: open key");
    EXPECT_EQ(opened, nullptr);
}
#endif

TEST(Registry, ThirtyTwoBitViewRedirectsMachineSoftwareOnly) {
    const std::string key = uniqueKey("view");
    vccbs_test::ScopedRegistryKey cleanMachine(RegHive::LocalMachine, key);
    vccbs_test::ScopedRegistryKey cleanUser(RegHive::CurrentUser, key);
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::LocalMachine, RegView::Wow32, key, "v",
                                             RegValue::string("32")));
    ASSERT_TRUE(
        vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Wow32, key, "v", RegValue::string("u")));

    EXPECT_NE(readValue(regLocalMachine(), key, "v").status, kErrorSuccess);
    EXPECT_NE(readValue(regLocalMachine(), key, "v", kRegRead | kRegWow64_64).status, kErrorSuccess);
    Read r32 = readValue(regLocalMachine(), key, "v", kRegRead | kRegWow64_32);
    EXPECT_EQ(r32.status, kErrorSuccess);
    EXPECT_EQ(r32.bytes, RegValue::string("32").bytes);

    // HKEY_CURRENT_USER\Software is shared by both views.
    EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, RegValue::string("u").bytes);
    EXPECT_EQ(readValue(regCurrentUser(), key, "v", kRegRead | kRegWow64_32).bytes,
              RegValue::string("u").bytes);
}

TEST(Registry, DeletedValuesAndKeysAreGone) {
    const std::string key = uniqueKey("delete");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key + "\\sub", "a",
                                             RegValue::dword(1)));
    ASSERT_TRUE(
        vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "b", RegValue::dword(2)));
    ASSERT_TRUE(vccbs_test::deleteRegistryValue(RegHive::CurrentUser, RegView::Native, key, "b"));
    EXPECT_EQ(readValue(regCurrentUser(), key, "b").status, kErrorFileNotFound);
    EXPECT_EQ(readValue(regCurrentUser(), key + "\\sub", "a").status, kErrorSuccess);
    ASSERT_TRUE(vccbs_test::deleteRegistryKey(RegHive::CurrentUser, RegView::Native, key));
    EXPECT_EQ(readValue(regCurrentUser(), key + "\\sub", "a").status, kErrorFileNotFound);
}

// The number by which callers keep registry answers: the same while nothing
// changes (the files looked at again, even soon after a write), another after
// each change of a value or key; never a number callers could keep on Windows,
// where no change is told.
TEST(Registry, GenerationMovesWithEachChangeAndOnlyThen) {
    const std::string key = uniqueKey("generation");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
#if defined(_WIN32)
    EXPECT_EQ(registryGeneration(), 0u);
    ASSERT_TRUE(
        vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v", RegValue::string("a")));
    EXPECT_EQ(registryGeneration(), 0u);
#else
    const auto look = [] { return registryGeneration(); };
    const std::uint64_t first = look();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(look(), first);  // nothing changed
    struct Step {
        const char* name;
        bool (*change)(const std::string& key);
    } steps[] = {
        {"value set",
         [](const std::string& k) {
             return vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, k, "v",
                                                 RegValue::string("a"));
         }},
        {"value changed, same size",
         [](const std::string& k) {
             return vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, k, "v",
                                                 RegValue::string("b"));
         }},
        {"machine value set",
         [](const std::string& k) {
             return vccbs_test::setRegistryValue(RegHive::LocalMachine, RegView::Native, k, "m",
                                                 RegValue::dword(7));
         }},
        {"value deleted",
         [](const std::string& k) {
             return vccbs_test::deleteRegistryValue(RegHive::CurrentUser, RegView::Native, k, "v");
         }},
    };
    for (const Step& step : steps) {
        const std::uint64_t before = look();
        ASSERT_TRUE(step.change(key)) << step.name;
        const std::uint64_t after = look();
        EXPECT_NE(after, before) << step.name;
        EXPECT_NE(after, 0u) << step.name;
        EXPECT_EQ(look(), after) << step.name << ": unchanged since";
    }
    ASSERT_TRUE(vccbs_test::deleteRegistryKey(RegHive::LocalMachine, RegView::Native, key));
#endif
}

// A look window answers every read of its thread from its first look: a change
// made while it lives counts at the first read after it ends (nested windows end
// with the outermost). On Windows every read sees the change.
TEST(Registry, LookWindowAnswersFromItsFirstLookAndTheNextReadSeesAChange) {
    const std::string key = uniqueKey("look-window");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    const std::string a("a\0\0\0", 4), b("b\0\0\0", 4);  // REG_SZ in UTF-16LE
    ASSERT_TRUE(
        vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v", RegValue::string("a")));
#if defined(_WIN32)
    const std::string& seenInside = b;
#else
    const std::string& seenInside = a;
#endif
    {
        RegistryLookWindow window;
        EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, a);
        ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v",
                                                 RegValue::string("b")));
        {
            RegistryLookWindow inner;
            EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, seenInside);
        }
        EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, seenInside) << "the outer window still lives";
    }
    EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, b) << "the first read after the window";
    {
        RegistryLookWindow window;
        EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, b) << "a new window looks again";
    }
}

#if !defined(_WIN32)
// Inside a look window registryGeneration() is the number of the content the
// window answers from, so that an answer kept under it is never a stale one: the
// window's number while no other content was read, 0 once another thread has
// read a newer one (its number belongs to content this thread does not see).
TEST(Registry, GenerationInsideALookWindowIsThatOfTheContentItAnswersFrom) {
    const std::string key = uniqueKey("look-window-generation");
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    const std::string a("a\0\0\0", 4), b("b\0\0\0", 4);
    ASSERT_TRUE(
        vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v", RegValue::string("a")));
    std::uint64_t other = 0;
    {
        RegistryLookWindow window;
        const std::uint64_t inside = registryGeneration();
        ASSERT_NE(inside, 0u);
        EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, a);
        ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, "v",
                                                 RegValue::string("b")));
        EXPECT_EQ(registryGeneration(), inside) << "no other content read yet";
        std::string seenByOther;
        std::thread([&] {
            other = registryGeneration();
            seenByOther = readValue(regCurrentUser(), key, "v").bytes;
        }).join();
        EXPECT_EQ(seenByOther, b) << "another thread is outside the window";
        EXPECT_NE(other, inside);
        EXPECT_NE(other, 0u);
        EXPECT_EQ(registryGeneration(), 0u) << "a newer content was read meanwhile";
        EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, a);
    }
    EXPECT_EQ(registryGeneration(), other);
    EXPECT_EQ(readValue(regCurrentUser(), key, "v").bytes, b);
}
#endif

// Names are case-insensitive beyond ASCII, through Windows' upper-case table:
// Latin-1, Cyrillic and Greek letters match in either case; ß, which has no
// upper case there, matches only itself (wine_answers_test.cpp holds the
// characters where Windows and Unicode's mapping differ).
TEST(Registry, NamesFoldCaseBeyondAscii) {
    const std::string key = uniqueKey("\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7");  // КЛЮЧ
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, key);
    const std::string stored = "\xE5\x90\x8D\xE7\xA7\xB0\xC3\x84";  // 名称Ä
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native,
                                             key + "\\\xCE\xA3\xCE\xA9", stored, RegValue::dword(7)));  // ΣΩ
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key,
                                             "stra\xC3\x9F"
                                             "e",
                                             RegValue::dword(8)));
    const std::string lowerKey = uniqueKey("\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87");  // ключ
    const struct {
        std::string key;
        std::string name;
        std::uint32_t status;
    } cases[] = {
        {lowerKey + "\\\xCF\x83\xCF\x89", "\xE5\x90\x8D\xE7\xA7\xB0\xC3\xA4", kErrorSuccess},  // σω, 名称ä
        {key + "\\\xCE\xA3\xCE\xA9", stored, kErrorSuccess},
        {lowerKey,
         "STRA\xC3\x9F"
         "E",
         kErrorSuccess},
        {lowerKey, "STRASSE", kErrorFileNotFound},
        {lowerKey + "\\\xCF\x83\xCF\x89",
         "\xE5\x90\x8D\xE7\xA7\xB0"
         "A",
         kErrorFileNotFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readValue(regCurrentUser(), c.key, c.name).status, c.status) << c.key << " / " << c.name;
}

#if !defined(_WIN32)

namespace {

// Points VCCBS_REGISTRY at a location of the test's own for one test.
class RegFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = vccbs_test::getEnv("VCCBS_REGISTRY");
        setenv("VCCBS_REGISTRY", m_dir.path().c_str(), 1);
    }
    void TearDown() override { setenv("VCCBS_REGISTRY", m_saved.c_str(), 1); }
    void write(const std::string& name, const std::string& content) {
        ASSERT_TRUE(vccbs_test::writeFile(m_dir.file(name), content));
    }
    vccbs_test::TempDir m_dir;
    std::string m_saved;
};

const char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";

std::string utf16Text(const std::string& text) {
    return std::string("\xFF\xFE", 2) + vccbs_test::utf16leBytes(text);
}

}  // namespace

TEST_F(RegFiles, ReadsTheEditorsExportFormat) {
    write("a.reg", std::string(kHeader) +
                       "[HKEY_CURRENT_USER\\Software\\Fmt]\r\n"
                       "@=\"default\"\r\n"
                       "\"quote\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"\r\n"
                       "\"Name \\\"q\\\"\"=dword:0000002a\r\n"
                       "\"exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                       "\"q\"=hex(b):01,00,00,00,00,00,00,80\r\n"
                       "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                       "\"bin\"=hex:de,ad,\\\r\n"
                       "  be,ef\r\n"
                       "\"generic\"=hex(1):61,00\r\n"
                       "\"empty bin\"=hex:\r\n"
                       "\"bad\"=dword:xyz\r\n"
                       "; a comment\r\n"
                       "; a comment that ends in a folder C:\\\r\n"
                       "\"after comment\"=\"kept\"\r\n"
                       "[HKLM\\SOFTWARE\\Fmt]\r\n"
                       "\"short\"=\"machine\"\r\n"
                       "[HKEY_CLASSES_ROOT\\Ignored]\r\n"
                       "\"x\"=\"y\"\r\n");
    struct Case {
        RegKey root;
        const char* key;
        const char* name;
        std::uint32_t type;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {regCurrentUser(), "Software\\Fmt", "", kRegSz, RegValue::string("default").bytes},
        {regCurrentUser(), "software\\fmt", "QUOTE", kRegSz, RegValue::string("say \"hi\" C:\\dir\\").bytes},
        {regCurrentUser(), "Software\\Fmt", "Name \"q\"", kRegDword, RegValue::dword(42).bytes},
        {regCurrentUser(), "Software\\Fmt", "exp", kRegExpandSz, RegValue::expandString("%A%").bytes},
        {regCurrentUser(), "Software\\Fmt", "q", kRegQword, RegValue::qword(0x8000000000000001ULL).bytes},
        {regCurrentUser(), "Software\\Fmt", "multi", kRegMultiSz, RegValue::multiString({"a", "b"}).bytes},
        {regCurrentUser(), "Software\\Fmt", "bin", kRegBinary, std::string("\xDE\xAD\xBE\xEF")},
        {regCurrentUser(), "Software\\Fmt", "generic", kRegSz, std::string("a\0", 2)},
        {regCurrentUser(), "Software\\Fmt", "empty bin", kRegBinary, std::string()},
        {regCurrentUser(), "Software\\Fmt", "after comment", kRegSz, RegValue::string("kept").bytes},
        {regLocalMachine(), "Software\\Fmt", "short", kRegSz, RegValue::string("machine").bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readValue(c.root, c.key, c.name);
        ASSERT_EQ(r.status, kErrorSuccess);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.bytes, c.bytes);
    }
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Fmt", "bad").status, kErrorFileNotFound);
    // Parents of a section exist as keys.
    RegKey parent = nullptr;
    EXPECT_EQ(regOpenKey(regCurrentUser(), u"Software", kRegRead, &parent).code(), kErrorSuccess);
    regCloseKey(parent);
}

TEST_F(RegFiles, LaterFilesWinAndDeletionsApply) {
    write(
        "10.reg",
        std::string(kHeader) +
            "[HKEY_CURRENT_USER\\Software\\Order]\r\n\"a\"=\"first\"\r\n\"b\"=\"keep\"\r\n\"c\"=\"gone\"\r\n"
            "[HKEY_CURRENT_USER\\Software\\Order\\Sub\\Deep]\r\n\"d\"=\"x\"\r\n");
    write("20.reg", utf16Text(std::string(kHeader) +
                              "[HKEY_CURRENT_USER\\Software\\Order]\r\n\"A\"=\"second\"\r\n\"c\"=-\r\n"
                              "[-HKEY_CURRENT_USER\\Software\\Order\\Sub]\r\n"));
    write("30.txt",
          std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Order]\r\n\"b\"=\"not a .reg file\"\r\n");
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Order", "a").bytes, RegValue::string("second").bytes);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Order", "b").bytes, RegValue::string("keep").bytes);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Order", "c").status, kErrorFileNotFound);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Order\\Sub\\Deep", "d").status, kErrorFileNotFound);
}

TEST_F(RegFiles, ReadsAgainWhenFilesChange) {
    const std::string header =
        std::string("\xEF\xBB\xBF") + kHeader + "[HKEY_CURRENT_USER\\Software\\Live]\r\n";
    write("live.reg", header + "\"v\"=\"one\"\r\n");
    RegKey k = nullptr;
    ASSERT_EQ(regOpenKey(regCurrentUser(), u"Software\\Live", kRegRead, &k).code(), kErrorSuccess);
    std::uint32_t size = 0;
    ASSERT_EQ(regQueryValue(k, u"v", nullptr, nullptr, &size).code(), kErrorSuccess);
    EXPECT_EQ(size, 8u);
    write("live.reg", header + "\"v\"=\"three\"\r\n");  // an open key sees the new contents
    ASSERT_EQ(regQueryValue(k, u"v", nullptr, nullptr, &size).code(), kErrorSuccess);
    EXPECT_EQ(size, 12u);
    // Rewritten in place with the same size, the file's time unchanged: within one
    // tick of a coarse file clock, or set back as a copy that keeps times does.
    const std::string live = m_dir.file("live.reg");
    struct stat now;
    ASSERT_EQ(stat(live.c_str(), &now), 0);
    const struct timespec old = {1000000000, 0};
    for (const struct timespec& kept : {now.st_mtim, old}) {
        for (const char* text : {"seven", "eight", "three"}) {
            write("live.reg", header + "\"v\"=\"" + text + "\"\r\n");
            const struct timespec times[2] = {kept, kept};
            ASSERT_EQ(utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
            EXPECT_EQ(readValue(regCurrentUser(), "Software\\Live", "v").bytes, RegValue::string(text).bytes);
        }
    }
    write("more.reg", header + "\"w\"=\"added\"\r\n");
    EXPECT_EQ(regQueryValue(k, u"w", nullptr, nullptr, &size).code(), kErrorSuccess);
    regCloseKey(k);
    // A single file named directly, and a missing location (an empty registry).
    setenv("VCCBS_REGISTRY", m_dir.file("more.reg").c_str(), 1);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Live", "v").status, kErrorFileNotFound);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Live", "w").status, kErrorSuccess);
    setenv("VCCBS_REGISTRY", m_dir.file("nowhere").c_str(), 1);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Live", "w").status, kErrorFileNotFound);
}

// A folder's listing is kept while the folder's own times stay the same and are
// old enough to tell: files added to, removed from or renamed in a folder that
// has not changed for seconds are seen at the next query.
TEST_F(RegFiles, FilesAddedToAnOldFolderAreSeen) {
    const std::string header = std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Old]\r\n";
    write("a.reg", header + "\"a\"=\"1\"\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // past the file clock's slack
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Old", "a").status, kErrorSuccess);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Old", "b").status, kErrorFileNotFound);
    write("b.reg", header + "\"b\"=\"2\"\r\n");
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Old", "b").status, kErrorSuccess);
    ASSERT_EQ(std::rename(m_dir.file("b.reg").c_str(), m_dir.file("b.txt").c_str()), 0);
    EXPECT_EQ(readValue(regCurrentUser(), "Software\\Old", "b").status, kErrorFileNotFound);
}

// The built-in shell-folder values: the XDG base directories as the environment
// gives them at each query, in both shell-folder keys of the user and in the
// machine's, while the keys above them and the other shell folders stay absent.
namespace {

const char kUserShell[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kShell[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kProfiles[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Sets (or with a null value removes) the XDG variables and HOME for one test,
// restoring them afterwards.
class XdgEnvironment {
public:
    XdgEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.push_back({name, value != nullptr, value ? value : ""});
        }
    }
    ~XdgEnvironment() {
        for (const Saved& s : m_saved) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    void set(const char* home, const char* config, const char* data, const char* dirs) {
        const char* values[] = {home, config, data, dirs};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[4] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS"};
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

// The REG_SZ bytes of text (UTF-16LE with its terminator), or "missing".
std::string shown(const Read& r) {
    if (r.status == kErrorFileNotFound) return "missing";
    if (r.status != kErrorSuccess) return "status " + std::to_string(r.status);
    if (r.type != kRegSz) return "type " + std::to_string(r.type);
    return r.bytes;
}
std::string sz(const std::string& text) { return RegValue::string(text).bytes; }

bool opens(RegKey root, const std::string& subkey, std::uint32_t access = kRegRead) {
    RegKey key = nullptr;
    if (regOpenKey(root, vccbs_test::widen(subkey), access, &key).code() != kErrorSuccess) return false;
    regCloseKey(key);
    return true;
}

}  // namespace

TEST_F(RegFiles, ShellFoldersDefaultToTheXdgFolders) {
    XdgEnvironment env;
    struct Case {
        const char* what;
        const char *home, *config, *data, *dirs;
        std::string appData, localAppData, commonAppData;
    };
    const std::string missing = "missing";
    const Case cases[] = {
        {"XDG variables set", "/h", "/x/cfg", "/x/data", "/etc/a:/etc/b", sz("/x/cfg"), sz("/x/data"),
         sz("/etc/a")},
        {"only HOME", "/home/ann", nullptr, nullptr, nullptr, sz("/home/ann/.config"),
         sz("/home/ann/.local/share"), sz("/etc/xdg")},
        {"empty and relative XDG values are ignored", "/h", "", "rel/data", "rel:/etc/c", sz("/h/.config"),
         sz("/h/.local/share"), sz("/etc/c")},
        {"only relative machine entries", "/h", nullptr, nullptr, "a:b:", sz("/h/.config"),
         sz("/h/.local/share"), sz("/etc/xdg")},
        {"a folder with a percent sign is not expanded", "/h", "/x/%HOME%", nullptr, "", sz("/x/%HOME%"),
         sz("/h/.local/share"), sz("/etc/xdg")},
        {"no HOME and no XDG variables", nullptr, nullptr, nullptr, nullptr, missing, missing,
         sz("/etc/xdg")},
        {"empty HOME", "", nullptr, "/x/data", nullptr, missing, sz("/x/data"), sz("/etc/xdg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.set(c.home, c.config, c.data, c.dirs);
        for (const char* key : {kUserShell, kShell}) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(opens(regCurrentUser(), key));
            EXPECT_EQ(shown(readValue(regCurrentUser(), key, "AppData")), c.appData);
            EXPECT_EQ(shown(readValue(regCurrentUser(), key, "Local AppData")), c.localAppData);
            EXPECT_EQ(shown(readValue(regLocalMachine(), key, "Common AppData")), c.commonAppData);
        }
        EXPECT_EQ(shown(readValue(regLocalMachine(), kProfiles, "ProgramData")), c.commonAppData);
    }
    env.set("/h", "/x/cfg", nullptr, nullptr);
    // Names fold as every registry name does; a query asking only for the size
    // gets the size of the UTF-16 text and its terminator.
    EXPECT_EQ(shown(readValue(regCurrentUser(),
                              "SOFTWARE\\microsoft\\windows\\currentversion\\explorer\\"
                              "USER SHELL FOLDERS",
                              "APPDATA")),
              sz("/x/cfg"));
    // An open key answers with the environment of the moment.
    RegKey key = nullptr;
    ASSERT_EQ(regOpenKey(regCurrentUser(), vccbs_test::widen(kUserShell), kRegRead, &key).code(),
              kErrorSuccess);
    std::uint32_t size = 0;
    EXPECT_EQ(regQueryValue(key, u"AppData", nullptr, nullptr, &size).code(), kErrorSuccess);
    EXPECT_EQ(size, 14u);
    setenv("XDG_CONFIG_HOME", "/y", 1);
    EXPECT_EQ(regQueryValue(key, u"AppData", nullptr, nullptr, &size).code(), kErrorSuccess);
    EXPECT_EQ(size, 6u);
    regCloseKey(key);
    // Not built in: the other shell folders, the same names elsewhere, the keys
    // above the shell folders, the machine's 32-bit view, the user's values in
    // the machine's keys and the other way round.
    for (const char* name : {"Personal", "Desktop", "Programs", "Common Documents", "Common AppData"})
        EXPECT_EQ(shown(readValue(regCurrentUser(), kUserShell, name)), missing) << name;
    EXPECT_EQ(shown(readValue(regLocalMachine(), kUserShell, "AppData")), missing);
    EXPECT_EQ(shown(readValue(regLocalMachine(), kUserShell, "Common Documents")), missing);
    EXPECT_EQ(shown(readValue(regLocalMachine(), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                              "ProgramFilesDir")),
              missing);
    EXPECT_FALSE(opens(regLocalMachine(), kUserShell, kRegRead | kRegWow64_32));
    EXPECT_FALSE(opens(regCurrentUser(), kProfiles));
    for (const char* above :
         {"Software", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders\\x"})
        EXPECT_FALSE(opens(regCurrentUser(), above)) << above;
    EXPECT_FALSE(opens(regLocalMachine(), "SOFTWARE"));
}

TEST_F(RegFiles, ShellFolderValuesOfFilesWinAndDeletionsStay) {
    XdgEnvironment env;
    env.set("/h", "/x/cfg", "/x/data", nullptr);
    const std::string user = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
    write("10.reg", std::string(kHeader) + user +
                        "\\User Shell Folders]\r\n"
                        "\"AppData\"=hex(2):25,00,41,00,25,00,00,00\r\n"  // %A%, expandable
                        "\"Local AppData\"=-\r\n" +
                        user + "\\Shell Folders]\r\n\"AppData\"=-\r\n");
    write("20.reg",
          std::string(kHeader) + user + "\\Shell Folders]\r\n\"Local AppData\"=-\r\n" + user +
              "\\Shell Folders]\r\n\"Local AppData\"=\"L:\\\\again\"\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\r\n"
              "\"ProgramData\"=-\r\n");
    const Read set = readValue(regCurrentUser(), kUserShell, "AppData");
    EXPECT_EQ(set.type, kRegExpandSz);
    EXPECT_EQ(set.bytes, RegValue::expandString("%A%").bytes);
    EXPECT_EQ(shown(readValue(regCurrentUser(), kUserShell, "Local AppData")), "missing");
    EXPECT_EQ(shown(readValue(regCurrentUser(), kShell, "AppData")), "missing");  // deleted in the first file
    EXPECT_EQ(shown(readValue(regCurrentUser(), kShell, "Local AppData")), sz("L:\\again"));  // set after
    EXPECT_EQ(shown(readValue(regLocalMachine(), kProfiles, "ProgramData")), "missing");
    EXPECT_EQ(shown(readValue(regLocalMachine(), kUserShell, "Common AppData")), sz("/etc/xdg"));

    // A deleted key takes its built-in values along, also when a later section
    // creates it again; a key above counts too. The other hive keeps its own.
    write("30.reg",
          std::string(kHeader) +
              "[-HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
              "Folders]\r\n"
              "[-HKEY_CURRENT_USER\\Software\\Microsoft]\r\n" +
              user + "\\Shell Folders]\r\n\"Other\"=\"x\"\r\n");
    EXPECT_FALSE(opens(regCurrentUser(), kUserShell));
    EXPECT_TRUE(opens(regCurrentUser(), kShell));  // created again by the last section
    EXPECT_EQ(shown(readValue(regCurrentUser(), kShell, "AppData")), "missing");
    EXPECT_EQ(shown(readValue(regCurrentUser(), kShell, "Other")), sz("x"));
    EXPECT_EQ(shown(readValue(regLocalMachine(), kUserShell, "Common AppData")), sz("/etc/xdg"));
    write("40.reg", std::string(kHeader) + "[-HKEY_LOCAL_MACHINE]\r\n");  // a root's content
    EXPECT_FALSE(opens(regLocalMachine(), kUserShell));
    EXPECT_EQ(shown(readValue(regLocalMachine(), kProfiles, "ProgramData")), "missing");
}

// The desktop user's separate hive names another user's folders, which the
// process's environment does not know: it has no built-in shell folders.
TEST_F(RegFiles, DesktopUsersSeparateHiveHasNoBuiltInShellFolders) {
    XdgEnvironment env;
    env.set("/h", "/x/cfg", nullptr, nullptr);
    vccbs_test::TempDir desktop("vccbs-desktop-hive");
    ASSERT_TRUE(vccbs_test::writeFile(desktop.file("d.reg"), kHeader));
    const std::string saved = vccbs_test::getEnv("VCCBS_REGISTRY_INTERACTIVE");
    setenv("VCCBS_REGISTRY_INTERACTIVE", desktop.path().c_str(), 1);
    RegKey hive = nullptr;
    ASSERT_EQ(regOpenCurrentUser(kRegRead, &hive).code(), kErrorSuccess);
    EXPECT_FALSE(opens(hive, kUserShell));
    regCloseKey(hive);
    unsetenv("VCCBS_REGISTRY_INTERACTIVE");
    ASSERT_EQ(regOpenCurrentUser(kRegRead, &hive).code(), kErrorSuccess);  // the process's own hive
    EXPECT_EQ(shown(readValue(hive, kUserShell, "AppData")), sz("/x/cfg"));
    regCloseKey(hive);
    if (!saved.empty()) setenv("VCCBS_REGISTRY_INTERACTIVE", saved.c_str(), 1);
}

// The limits of the Windows registry hold for .reg files: keys up to 512 levels
// below their root are read, deeper ones are skipped with their values (also a
// key 100,000 levels deep, which must not stall the reader), as are key names
// longer than 255 characters and values whose names are longer than 16,383; the
// emulation says so in one line on standard error. In a child, to capture that
// line and to fail rather than hang should reading stall.
// Software\Deep and then part, down to levels below the root.
std::string nestedPath(std::size_t levels, const std::string& part) {
    std::string path = "Software\\Deep";
    for (std::size_t i = 2; i < levels; ++i) path += "\\" + part;
    return path;
}

VCCBS_SCENARIO(registryLimits) {
    const std::string longName(255, 'k');
    const std::string deep = nestedPath(512, "d");
    const struct {
        std::string key;
        std::string name;
        std::uint32_t status;
    } cases[] = {
        {deep, "at512", kErrorSuccess},
        {deep + "\\d", "at513", kErrorFileNotFound},
        {"Software\\Long\\" + longName, "v", kErrorSuccess},
        {"Software\\Long\\" + longName + "k", "v", kErrorFileNotFound},
        {"Software\\Long", std::string(16383, 'n'), kErrorSuccess},
        {"Software\\Long", std::string(16384, 'n'), kErrorFileNotFound},
        {"Software\\Long", "after", kErrorSuccess},
    };
    for (const auto& c : cases) {
        if (readValue(regCurrentUser(), c.key, c.name).status != c.status) {
            std::fprintf(stderr, "%s / %.20s\n", c.key.substr(0, 60).c_str(), c.name.c_str());
            return 1;
        }
    }
    return 0;
}

TEST(RegFileLimits, KeysAndNamesBeyondTheRegistrysLimitsAreSkippedAndReported) {
    const std::string longName(255, 'k');
    const std::string hkcu = "[HKEY_CURRENT_USER\\";
    std::string file =
        std::string(kHeader) + hkcu + nestedPath(100000, "x") + "]\r\n\"lost\"=dword:1\r\n" + hkcu +
        nestedPath(512, "d") + "]\r\n\"at512\"=dword:1\r\n" + hkcu + nestedPath(513, "d") +
        "]\r\n\"at513\"=dword:1\r\n" + "[HKEY_CURRENT_USER\\Software\\Long\\" + longName +
        "]\r\n\"v\"=dword:1\r\n" + "[HKEY_CURRENT_USER\\Software\\Long\\" + longName +
        "k]\r\n\"v\"=dword:1\r\n" + "[HKEY_CURRENT_USER\\Software\\Long]\r\n\"" + std::string(16383, 'n') +
        "\"=dword:1\r\n\"" + std::string(16384, 'n') + "\"=dword:1\r\n" + "\"after\"=dword:1\r\n";
    vccbs_test::ScenarioOptions options;
    options.files.push_back({"registry/limits.reg", file});
    options.timeoutSeconds = 60;
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("registryLimits", options);
    EXPECT_TRUE(r.ok()) << r.describe();
    // One line for the file, read once.
    EXPECT_NE(
        r.err.find("limits.reg: skipped 2 key(s) deeper than 512 levels, 1 key(s) with a name longer than "
                   "255 characters, 1 value(s) with a name longer than 16383 characters\n"),
        std::string::npos)
        << r.err;
    std::size_t lines = 0;
    for (char c : r.err) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << r.err;
}


// In the child: reads HKCU\Software\Trust "v" three times and prints what it found.
VCCBS_SCENARIO(registryTrust) {
    for (int i = 0; i < 3; ++i) {
        const Read r = readValue(regCurrentUser(), "Software\\Trust", "v");
        if (i == 2) std::printf("%s\n", r.status == kErrorSuccess ? "found" : "absent");
    }
    return 0;
}

// A .reg file counts only when it and its folder are the user's (or root's) and
// not writable by group or others: anything else is skipped, told in one line
// however often the registry is read.
TEST(RegFileTrust, FilesAnotherUserCouldHaveWrittenAreSkippedWithOneLine) {
    const bool root = ::geteuid() == 0;
    const uid_t self = ::geteuid();
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        mode_t fileMode;
        uid_t fileOwner;
        bool nameTheFile;  // VCCBS_REGISTRY names the file rather than its folder
        bool counts;
        std::string line;
    } const cases[] = {
        {"the user's file in the user's folder", 0755, self, 0644, self, false, true, ""},
        {"the user's file named alone", 0700, self, 0600, self, true, true, ""},
        {"a folder anyone may write", 0777, self, 0644, self, false, false,
         "the folder may be written by another user (owner uid " + std::to_string(self) +
             ", mode 0777): none of its files is read"},
        {"a folder the group may write", 0775, self, 0644, self, false, false, "the folder may be written"},
        {"a sticky folder anyone may write", 01777, self, 0644, self, false, false, "the folder may be written"},
        {"a file anyone may write", 0755, self, 0666, self, false, false,
         "t.reg: skipped: it may be written by another user (owner uid " + std::to_string(self) + ", mode 0666)"},
        {"a file the group may write", 0755, self, 0664, self, false, false, "it may be written by another user"},
        {"a file named alone in a folder anyone may write", 0777, self, 0644, self, true, false,
         "t.reg: skipped: the folder that holds it may be written by another user"},
        {"another user's folder", 0755, kOther, 0644, self, false, false, "(owner uid 65534, mode 0755)"},
        {"another user's file", 0755, self, 0644, kOther, false, false,
         "it may be written by another user (owner uid 65534, mode 0644)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!root && (c.folderOwner != self || c.fileOwner != self)) continue;  // chown needs root
        vccbs_test::TempDir dir;
        const std::string folder = dir.file("reg");
        const std::string file = folder + "/t.reg";
        ASSERT_TRUE(vccbs_test::writeFile(file, std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Trust]\r\n"
                                                                       "\"v\"=\"planted\"\r\n"));
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        }
        vccbs_test::ScenarioOptions options;
        options.env["VCCBS_REGISTRY"] = c.nameTheFile ? file : folder;
        const vccbs_test::ScenarioResult r = vccbs_test::runScenario("registryTrust", options);
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_EQ(r.out, c.counts ? "found\n" : "absent\n") << r.describe();
        std::size_t lines = 0;
        for (char ch : r.err) lines += ch == '\n';
        EXPECT_EQ(lines, c.line.empty() ? 0u : 1u) << r.err;
        if (!c.line.empty()) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        }
    }
}

#endif
