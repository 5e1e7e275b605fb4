// The device-bound crypt on the platform key store: creation and opening by name,
// the "@!" text forms, failures, refusal of taken and malformed names, and a
// second process that opens the key the first one created.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crypt/crypt_layer.h"
#include "crypt/device_crypt.h"
#include "platform/keystore.h"
#include "strings/convert.h"
#include "support/scenario.h"
#include "test_keystore.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#endif

namespace vccbs_test {
namespace {

using namespace vccbs;

using vccbs_test::sharedKey;
using vccbs_test::sharedKeyName;

// Runs the device-bound crypt on a real key store, in this process and in child processes. The
// cipher tests share one 4096-bit key from sharedKey(), while tests that create, plant or delete
// keys take a fresh GUID name, so they do not disturb each other. Scenario bodies run in a child
// started by runScenario: it gets the key folder through VCCBS_KEYSTORE and its input through
// args, and answers with its exit status, stdout and stderr. The parent then inspects the folder
// or decrypts what the child printed.
qn_mutable_string q(const std::string& s) { return qn_mutable_string(s.data(), std::ptrdiff_t(s.size())); }
std::string s(const qn_mutable_string& v) { return std::string(v.data(), v.size()); }

// EXPECT_TRUE records a failure without stopping, so after a failed encryption the caller goes on
// with an empty text.
std::string encryptShared(const std::string& plain) {
    qn_mutable_string out;
    EXPECT_TRUE(sharedKey().encrypt(q(plain), out));
    return s(out);
}

TEST(DeviceCrypt, EncryptGivesBase64OfOneModulusAndMarker) {
    // 501 bytes is the longest plaintext this key takes: 512 bytes of modulus less 11 of padding.
    // RefusesWhatTheKeyCannotTake tries 502.
    for (std::size_t n : {1u, 2u, 100u, 501u}) {
        const std::string text = encryptShared(std::string(n, 'x'));
        // 512 bytes are 170 groups of three, giving 680 characters, and two bytes over, giving 3
        // more. Padding would add a '=', which the text form leaves out.
        ASSERT_EQ(text.size(), 685u) << n;  // 683 Base64 characters, '@', '!'
        EXPECT_EQ(text.substr(683), "@!");
        EXPECT_EQ(text.find('='), std::string::npos);
    }
}

TEST(DeviceCrypt, RoundTripWithSameKeyOnly) {
    VCCBS_SKIP_UNDER_WINE("NCryptDecrypt");
    const std::string text = encryptShared("device secret");
    qn_mutable_string out;
    EXPECT_TRUE(sharedKey().decrypt(q(text), out));
    EXPECT_EQ(s(out), "device secret");

    // A second object opened by name uses the same persisted key.
    KBasicCNGCrypt again;
    ASSERT_TRUE(again.open(sharedKeyName().c_str(), 4096));
    out = qn_mutable_string();
    EXPECT_TRUE(again.decrypt(q(text), out));
    EXPECT_EQ(s(out), "device secret");

    // Another key fails and empties the output (a small key keeps this cheap).
    KBasicCNGCrypt other;
    ASSERT_TRUE(other.open(newGuidString().c_str(), 1024));
    out = qn_mutable_string("previous");
    EXPECT_FALSE(other.decrypt(q(text), out));
    EXPECT_EQ(s(out), "");
    // The key is persisted and would otherwise outlive the object in the store.
    other.deleteKey();
}

TEST(DeviceCrypt, ListsAndInvalidMarker) {
    VCCBS_SKIP_UNDER_WINE("NCryptDecrypt");
    const std::string a = encryptShared("one"), b = encryptShared("two");
    qn_mutable_string out;
    EXPECT_TRUE(sharedKey().decrypt(q(a + "," + b + "@*"), out));
    EXPECT_EQ(s(out), "one two");
    out = qn_mutable_string("head");
    // Here the list is appended to what out already holds, with a space between, which is why the
    // other cases start from an empty out.
    EXPECT_TRUE(sharedKey().decrypt(q(a + "," + b + "@)"), out));
    EXPECT_EQ(s(out), "head one two");
    out = qn_mutable_string();
    // An empty item makes the call fail, yet the items around it are still decrypted and joined
    // without an extra space. A false result therefore does not mean an empty output here.
    EXPECT_FALSE(sharedKey().decrypt(q(a + ",," + b + "@*"), out));
    EXPECT_EQ(s(out), "one two");
    // Without '@' the whole text is the Base64 value.
    out = qn_mutable_string();
    // The first 683 characters are the Base64 value without its "@!".
    EXPECT_TRUE(sharedKey().decrypt(q(a.substr(0, 683)), out));
    EXPECT_EQ(s(out), "one");
}

TEST(DeviceCrypt, UnopenedObjectFailsButKnowsInvalidMarker) {
    KBasicCNGCrypt closed;
    qn_mutable_string out("unchanged");
    EXPECT_FALSE(closed.encrypt(q("x"), out));
    EXPECT_EQ(s(out), "unchanged");
    // The two directions differ on failure: encrypt leaves out as it was, decrypt empties it.
    EXPECT_FALSE(closed.decrypt(q("abcd@!"), out));
    EXPECT_EQ(s(out), "");
    // The character after '@' decides before any key is needed, so the text in front is not
    // decoded and the call succeeds on an unopened object.
    EXPECT_TRUE(closed.decrypt(q("anything@ "), out));
    EXPECT_EQ(s(out), "@Invalid");
    char* buffer = nullptr;
    const unsigned char data[1] = {'a'};
    EXPECT_FALSE(closed.encryptData(data, 1, &buffer, true));
    EXPECT_FALSE(closed.decryptData(data, 1, &buffer, false));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_FALSE(closed.open(nullptr, 4096));
    // The name is a valid one, so the key size of 0 is what gets refused.
    EXPECT_FALSE(closed.open(sharedKeyName().c_str(), 0));
}

TEST(DeviceCrypt, RefusesWhatTheKeyCannotTake) {
    qn_mutable_string out("unchanged");
    EXPECT_FALSE(sharedKey().encrypt(q(""), out));
    EXPECT_FALSE(sharedKey().encrypt(q(std::string(502, 'x')), out));  // over 512 - 11 bytes
    EXPECT_EQ(s(out), "unchanged");
    char* buffer = nullptr;
    const unsigned char data[1] = {'a'};
    EXPECT_FALSE(sharedKey().encryptData(nullptr, 1, &buffer, true));
    EXPECT_FALSE(sharedKey().encryptData(data, 0, &buffer, true));
    EXPECT_FALSE(sharedKey().encryptData(data, 1, nullptr, true));
    EXPECT_EQ(buffer, nullptr);
}

TEST(DeviceCrypt, RawFormRoundTrip) {
    VCCBS_SKIP_UNDER_WINE("NCryptDecrypt");
    const std::string plain("raw\x01\x02", 5);
    char* cipher = nullptr;
    // With false as the last argument the result is the raw 512-byte block. The call reports no
    // length, so the caller has to know the modulus size and pass it to decryptData.
    ASSERT_TRUE(
        sharedKey().encryptData(reinterpret_cast<const unsigned char*>(plain.data()), 5, &cipher, false));
    char* back = nullptr;
    ASSERT_TRUE(sharedKey().decryptData(reinterpret_cast<const unsigned char*>(cipher), 512, &back, false));
    EXPECT_EQ(std::string(back, 5), plain);
    // A terminating zero follows the plaintext, but the length is not reported, and plaintext
    // containing zero bytes cannot be measured with strlen.
    EXPECT_EQ(back[5], '\0');
    // The buffers belong to the caller and are released with free, not delete.
    std::free(cipher);
    std::free(back);
    // A damaged ciphertext fails with an empty text.
    char* broken = nullptr;
    // The junk has the length of a real block, so its content is what fails, not its size.
    const std::string junk(512, '\x5a');
    EXPECT_FALSE(
        sharedKey().decryptData(reinterpret_cast<const unsigned char*>(junk.data()), 512, &broken, false));
    // After a failure the buffer may be null or hold an empty text; both are accepted, and a
    // non-null one still has to be freed.
    if (broken) {
        EXPECT_EQ(broken[0], '\0');
        std::free(broken);
    }
}

TEST(DeviceCrypt, OpenOnOpenedObjectIgnoresName) {
    // An object that is already open succeeds without judging the name, so this malformed one
    // neither fails nor sets the conflict flag.
    EXPECT_TRUE(sharedKey().open("not even a name", 4096));
    EXPECT_FALSE(sharedKey().keyNameConflict());
}

#if !defined(_WIN32)
using vccbs_test::keyFilePath;
std::string keyFile(const std::string& name) { return keyFilePath(name); }

TEST(DeviceKeyStore, FilesArePrivate) {
    // Called for its effect: the folder and the key file must exist before stat looks at them.
    sharedKey();
    struct stat st;
    ASSERT_EQ(stat(vccbs_test::keyStoreDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(keyFile(sharedKeyName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DeviceKeyStore, NamesOtherThanBracedGuidsAreRefused) {
    // The names break the form in different ways: a path, a last group of 11 digits, no braces, a
    // trailing character, a digit that is not hexadecimal, a slash for a dash, and nothing at all.
    // Since a name becomes part of a file name, the first could otherwise lead out of the folder.
    const char* names[] = {"../../escape",
                           "{00000000-0000-0000-0000-00000000000}",
                           "00000000-0000-0000-0000-000000000000",
                           "{00000000-0000-0000-0000-000000000000}x",
                           "{0000000g-0000-0000-0000-000000000000}",
                           "{00000000/0000-0000-0000-000000000000}",
                           ""};
    for (const char* name : names) {
        KBasicCNGCrypt c;
        EXPECT_FALSE(c.open(name, 1024)) << name;
        EXPECT_FALSE(c.keyNameConflict()) << name;
    }
}

TEST(DeviceKeyStore, TakenNameIsRefusedAndUnopenableKeyIsAConflict) {
    namespace ks = platform::keystore;
    ks::Handle provider = 0, key = 0;
    ASSERT_EQ(ks::openProvider(provider), ks::kSuccess);
    const WideString wide = acpToWide(sharedKeyName().c_str(), -1);
    // Creation does not overwrite an existing key but answers kExists, which is how a process that
    // comes second learns that the name is taken.
    EXPECT_EQ(ks::createPersistedKey(provider, wide.c_str(), key), ks::kExists);
    ks::freeObject(provider);

    const std::string name = newGuidString().str();
    // Written as a private file, so it passes the owner and mode checks and fails on its contents.
    // That gives kBadKeyset and a conflict, where the refused entries in the test further down
    // give kFailure and none.
    ASSERT_TRUE(vccbs_test::writePrivateFile(keyFile(name), "not a key"));
    KBasicCNGCrypt c;
    const KResult r = c.open(name.c_str(), 1024);
    EXPECT_FALSE(r);
    // The file is no key, the name is taken, and the second open finds no key.
    EXPECT_EQ(r.code(), ks::kBadKeyset);
    EXPECT_STREQ(r.context(), "keystore::openKey of a taken name");
    EXPECT_TRUE(c.keyNameConflict());
    EXPECT_EQ(vccbs_test::readFile(keyFile(name)), "not a key");  // left as it was
}

// Counts newline characters, so a last line without one is not counted.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Opens a name that must neither open nor count as taken (args: the name).
VCCBS_SCENARIO(openIsRefused) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    KBasicCNGCrypt c;
    const KResult r = c.open(args[0].c_str(), 1024);
    VCCBS_SCENARIO_CHECK(!r);
    // Refused, not missing: the key store's failure, from the open itself.
    VCCBS_SCENARIO_CHECK(r.code() == platform::keystore::kFailure);
    VCCBS_SCENARIO_CHECK(std::string(r.context()) == "keystore::openKey");
    // A conflict means the name is taken by something that is no key, which is grounds for
    // choosing a new name. A refusal must not look like that.
    VCCBS_SCENARIO_CHECK(!c.keyNameConflict());
    return 0;
}

// Opens (creating) a key by name in the configured folder (args: the name).
VCCBS_SCENARIO(opensKeyInFolder) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    KBasicCNGCrypt c;
    VCCBS_SCENARIO_CHECK(c.open(args[0].c_str(), 1024));
    return 0;
}

// What another user, or a slip, may leave under a key's name: none of it is the
// key, and none is "no key" either, which would make a new key name and lose every
// value of the old one. Each is told in one line, and left as it was. The tests run
// as root, so "another user" is an owner given with chown.
TEST(DeviceKeyStore, EntriesThatAreNotTheUsersKeyFileAreRefused) {
    sharedKey();
    // Planting the bytes of a working key leaves the owner or the mode as the sole reason for
    // refusing the copies.
    const std::string validKey = vccbs_test::readFile(keyFile(sharedKeyName()));
    ASSERT_FALSE(validKey.empty());
    struct Case {
        const char* what;
        // Puts the entry at the given path and returns whether that worked; told is the text
        // expected on stderr right after the path.
        std::function<bool(const std::string&)> plant;
        const char* told;
    } cases[] = {
        {"a link to the user's own key",
         [](const std::string& p) { return symlink(keyFile(sharedKeyName()).c_str(), p.c_str()) == 0; },
         "is a link: refused"},
        {"a valid key of another user",
         [&](const std::string& p) {
             return vccbs_test::writePrivateFile(p, validKey) &&
                    chown(p.c_str(), vccbs_test::kOtherUid, vccbs_test::kOtherUid) == 0;
         },
         "belongs to another user: refused"},
        {"a valid key its group may read",
         [&](const std::string& p) {
             // chmod sets the mode exactly, whatever the umask is.
             return vccbs_test::writePrivateFile(p, validKey) && chmod(p.c_str(), 0640) == 0;
         },
         "is open to other users (mode 0640): refused"},
        {"a valid key others may read",
         [&](const std::string& p) {
             return vccbs_test::writePrivateFile(p, validKey) && chmod(p.c_str(), 0604) == 0;
         },
         "is open to other users (mode 0604): refused"},
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
         "is not a regular file: refused"},
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
         "is not a regular file: refused"},
    };
    for (const Case& c : cases) {
        const std::string name = newGuidString().str();
        const std::string path = keyFile(name);
        ASSERT_TRUE(c.plant(path)) << c.what;
        struct stat before, after;
        // lstat looks at the link itself; stat would follow it and compare the shared key's file
        // instead.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        vccbs_test::ScenarioOptions options;
        // The child must use the same folder as this process, or it would not meet the planted
        // entry.
        options.env["VCCBS_KEYSTORE"] = vccbs_test::keyStoreDir();
        options.args = {name};
        options.timeoutSeconds = 20;  // a FIFO opened for reading would wait for a writer
        const auto result = vccbs_test::runScenario("openIsRefused", options);
        EXPECT_TRUE(result.ok()) << c.what << ": " << result.describe();
        EXPECT_EQ(lineCount(result.err), 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(path + " " + c.told), std::string::npos) << c.what << ": " << result.err;
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << c.what;
        // The same inode and mode show that the entry was neither replaced nor repaired in place.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        // A folder needs rmdir. For the link, unlink removes the link and leaves the shared key it
        // points to.
        if (S_ISDIR(after.st_mode))
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
}

// A folder that cannot be opened also counts as 0, so the caller checks with stat first that it
// exists.
int entryCount(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
        closedir(dir);
    }
    return count;
}

// The folder must be the user's own: one of another user is refused (even when
// open to all), one the user left open is narrowed to 0700 and used.
TEST(DeviceKeyStore, FolderMustBeTheUsersOwn) {
    struct Case {
        const char* what;
        mode_t mode;  // 0: a file where the folder should be
        bool otherOwner;
        // Selects the scenario to run as well as the mode and entry count expected afterwards.
        bool opens;
        const char* told;
    } cases[] = {
        {"another user's private folder", 0700, true, false, "belongs to another user: refused"},
        {"another user's folder open to all", 0777, true, false, "belongs to another user: refused"},
        {"the user's folder open to all", 0777, false, true,
         "was open to other users (mode 0777): narrowed to 0700"},
        {"the user's folder others may read", 0755, false, true,
         "was open to other users (mode 0755): narrowed to 0700"},
        {"a file in place of the folder", 0, false, false, "is not a folder: refused"},
    };
    for (const Case& c : cases) {
        vccbs_test::TempDir dir("vccbs-keyfolder");
        const std::string keys = dir.path() + "/keys";
        if (c.mode) {
            ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
            // The umask cuts the mode given to mkdir: with 022, a request for 0777 would make
            // 0755. chmod sets the bits the case needs.
            ASSERT_EQ(chmod(keys.c_str(), c.mode), 0);
            if (c.otherOwner) {
                ASSERT_EQ(chown(keys.c_str(), vccbs_test::kOtherUid, vccbs_test::kOtherUid), 0);
            }
        } else {
            ASSERT_TRUE(vccbs_test::writeFile(keys, "file"));
        }
        vccbs_test::ScenarioOptions options;
        options.env["VCCBS_KEYSTORE"] = keys;
        options.args = {newGuidString().str()};
        const auto result = vccbs_test::runScenario(c.opens ? "opensKeyInFolder" : "openIsRefused", options);
        EXPECT_TRUE(result.ok()) << c.what << ": " << result.describe();
        EXPECT_EQ(lineCount(result.err), 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.told), std::string::npos) << c.what << ": " << result.err;
        // The case with a plain file has no folder whose mode or entries could be checked.
        if (!c.mode) continue;
        struct stat st;
        ASSERT_EQ(stat(keys.c_str(), &st), 0);
        // The mask takes in the setuid, setgid and sticky bits too. A refused folder must keep its
        // mode, a used one must end at exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, c.opens ? 0700u : c.mode) << c.what;
        EXPECT_EQ(entryCount(keys), c.opens ? 1 : 0) << c.what;  // the key file, or nothing
    }
}

// Missing folders are made one component after another ("." and ".." and doubled
// '/' taken as the system takes them); a path no system call takes is refused
// without a crash, whichever variable gives it.
TEST(DeviceKeyStore, FolderPathsOfAnyDepth) {
    vccbs_test::TempDir dir("vccbs-keypath");
    std::string deep = dir.path();
    // Adds 800 characters in 400 levels, deep but well within the 4096 bytes Linux allows for a
    // path.
    for (int i = 0; i < 400; ++i) deep += "/d";
    const std::string name = newGuidString().str();
    struct Usable {
        std::string given;
        std::string made;
    } usable[] = {
        {deep, deep},
        {dir.path() + "/x//./y/../z/", dir.path() + "/x/z"},
    };
    for (const Usable& u : usable) {
        vccbs_test::ScenarioOptions options;
        options.env["VCCBS_KEYSTORE"] = u.given;
        options.args = {name};
        const auto result = vccbs_test::runScenario("opensKeyInFolder", options);
        EXPECT_TRUE(result.ok()) << result.describe();
        // The key is looked for under the resolved path. Both cases use one name, yet each folder
        // gets a key file of its own.
        EXPECT_TRUE(vccbs_test::fileExists(u.made + "/" + name + ".key")) << u.made;
    }

    std::string tooDeep = dir.path();
    // 130000 characters are far beyond any usable path but still below the 131072 bytes Linux
    // allows for one environment string with 4 KiB pages; a longer one would keep the child from
    // starting.
    for (int i = 0; i < 65000; ++i) tooDeep += "/a";
    struct Refused {
        const char* variable;
        // Variables that take precedence have to be absent for the tested one to be used:
        // VCCBS_KEYSTORE comes before XDG_DATA_HOME, and that before HOME.
        std::vector<std::string> unset;
    } refused[] = {
        {"VCCBS_KEYSTORE", {}},
        {"XDG_DATA_HOME", {"VCCBS_KEYSTORE"}},
        {"HOME", {"VCCBS_KEYSTORE", "XDG_DATA_HOME"}},
    };
    for (const Refused& r : refused) {
        vccbs_test::ScenarioOptions options;
        options.env[r.variable] = tooDeep;
        options.unset = r.unset;
        options.args = {name};
        const auto result = vccbs_test::runScenario("openIsRefused", options);
        // The description may repeat the huge path, so the failure message is cut to 2000
        // characters.
        EXPECT_TRUE(result.ok()) << r.variable << ": " << result.describe().substr(0, 2000);
        EXPECT_NE(result.err.find("characters is too long: refused"), std::string::npos) << r.variable;
    }
}

TEST(DeviceKeyStore, UpperCaseNameFindsTheSameKey) {
    std::string upper = sharedKeyName();
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    KBasicCNGCrypt c;
    ASSERT_TRUE(c.open(upper.c_str(), 4096));
    // Opening alone proves little, as an unknown name would get a new key. Decrypting a text made
    // with the shared key shows that both spellings lead to the same one.
    const std::string text = encryptShared("case");
    qn_mutable_string out;
    EXPECT_TRUE(c.decrypt(q(text), out));
    EXPECT_EQ(s(out), "case");
}

TEST(DeviceKeyStore, DeleteKeyRemovesTheFile) {
    const std::string name = newGuidString().str();
    KBasicCNGCrypt c;
    ASSERT_TRUE(c.open(name.c_str(), 1024));
    EXPECT_TRUE(vccbs_test::fileExists(keyFile(name)));
    c.deleteKey();
    EXPECT_FALSE(vccbs_test::fileExists(keyFile(name)));
    KBasicCNGCrypt fresh;  // the name is free again
    // open creates the key again under the freed name, so it has to be deleted once more.
    EXPECT_TRUE(fresh.open(name.c_str(), 1024));
    fresh.deleteKey();
}

// A child process opens the parent's key by name: it decrypts the parent's
// ciphertext and encrypts a value of its own for the parent.
VCCBS_SCENARIO(opensParentKey) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 2);
    KBasicCNGCrypt c;
    VCCBS_SCENARIO_CHECK(c.open(args[0].c_str(), 4096));
    qn_mutable_string plain;
    VCCBS_SCENARIO_CHECK(c.decrypt(q(args[1]), plain));
    VCCBS_SCENARIO_CHECK(s(plain) == "from parent");
    qn_mutable_string cipher;
    VCCBS_SCENARIO_CHECK(c.encrypt(q("from child"), cipher));
    // The text form has no newline or zero byte, so one printed line carries it whole and the
    // parent can cut at the first newline.
    std::printf("%s\n", cipher.c_str());
    return 0;
}

TEST(DeviceKeyProcesses, SecondProcessOpensKeyTheFirstCreated) {
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_KEYSTORE"] = vccbs_test::keyStoreDir();
    options.args = {sharedKeyName(), encryptShared("from parent")};
    const auto result = vccbs_test::runScenario("opensParentKey", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    // Without a newline find gives npos, and substr then takes the whole output.
    std::string line = result.out.substr(0, result.out.find('\n'));
    qn_mutable_string plain;
    EXPECT_TRUE(sharedKey().decrypt(q(line), plain));
    EXPECT_EQ(s(plain), "from child");
}

// Creates (or adopts) the key of a name and prints a ciphertext made with it.
VCCBS_SCENARIO(createsNamedKey) {
    const auto& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    KBasicCNGCrypt c;
    VCCBS_SCENARIO_CHECK(c.open(args[0].c_str(), 1024));
    qn_mutable_string cipher;
    VCCBS_SCENARIO_CHECK(c.encrypt(q("racer"), cipher));
    std::printf("%s\n", cipher.c_str());
    return 0;
}

TEST(DeviceKeyProcesses, ProcessesCreatingOneNameTogetherEndWithOneKey) {
    const std::string name = newGuidString().str();
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_KEYSTORE"] = vccbs_test::keyStoreDir();
    options.args = {name};
    // Sized before the threads start, since each thread writes through a reference to its own
    // element and a growing vector would move them.
    std::vector<vccbs_test::ScenarioResult> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] { r = vccbs_test::runScenario("createsNamedKey", options); });
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    KBasicCNGCrypt c;
    ASSERT_TRUE(c.open(name.c_str(), 1024));
    for (const auto& r : results) {
        ASSERT_TRUE(r.ok()) << r.describe();
        qn_mutable_string plain;
        // A process that had gone on with a key of its own after losing the race would have
        // printed a text that the stored key cannot decrypt.
        EXPECT_TRUE(c.decrypt(q(r.out.substr(0, r.out.find('\n'))), plain));
        EXPECT_EQ(s(plain), "racer");
    }
    c.deleteKey();
}
#endif

}  // namespace
}  // namespace vccbs_test
