// The child processes of the integration tests. Each runs the library once, as a
// host process does: the switch decision, the store module's load and the device
// key happen once per process. Results go to standard output as "name=value"
// lines; a failed check exits 1, a gap of Wine's key store exits kWineGapExit.
#include <vccbs/vccbs.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "integ_util.h"
#include "support/completion.h"
#include "support/scenario.h"

namespace {

using integ::kKeyNamePath;

// A check that fails under Wine because its key store cannot decrypt or open a
// persisted key: the parent skips and says so.
#define INTEG_WINE_GAP(condition, what)                                       \
    do {                                                                      \
        const bool integHolds = (condition);                                  \
        if (!integHolds && ::integ::underWine()) {                            \
            std::fprintf(stderr, "Wine 8 gap: %s (%s)\n", what, #condition);  \
            return ::integ::kWineGapExit;                                     \
        }                                                                     \
        if (!integHolds) {                                                    \
            ::vccbs_test::reportCheckFailure(#condition, __FILE__, __LINE__); \
            return 1;                                                         \
        }                                                                     \
    } while (false)

const std::uint32_t kDevice = vccbs::CryptDevice;

vccbs::BSReadOptions readOptions(std::uint32_t cryptMode) {
    vccbs::BSReadOptions o;
    o.cryptMode = cryptMode;
    return o;
}

vccbs::BSWriteOptions writeOptions(std::uint32_t cryptMode) {
    vccbs::BSWriteOptions o;
    o.cryptMode = cryptMode;
    return o;
}

std::string read(const char* key, std::uint32_t cryptMode, const char* fallback = "") {
    return vccbs::flushRead(key, fallback, readOptions(cryptMode)).str();
}

std::string cachedRead(const char* key, std::uint32_t cryptMode, const char* fallback = "") {
    return vccbs::value(key, fallback, readOptions(cryptMode)).str();
}

bool write(const char* key, const std::string& value, std::uint32_t cryptMode) {
    return vccbs::setValue(key, qn_mutable_string(value), writeOptions(cryptMode));
}

// Slots 19 and 20. `out` keeps what it held when the call fails.
bool encryptValue(const std::string& in, std::string& out, std::uint32_t cryptMode) {
    qn_mutable_string text(out);
    const bool ok = vccbs::basicService()->encryptValue(in.data(), in.size(), text, cryptMode);
    out = text.str();
    return ok;
}

bool decryptValue(const std::string& in, std::string& out, std::uint32_t cryptMode) {
    qn_mutable_string text(out);
    const bool ok = vccbs::basicService()->decryptValue(in.data(), in.size(), text, cryptMode);
    out = text.str();
    return ok;
}

std::string sharedFile(const char* name) {
    return vccbs_test::joinPath(vccbs_test::getEnv("INTEG_SHARED"), name);
}

// The stored form of one key of the main table, read with SQLite.
bool storedValue(const char* key, std::string& value) {
    qn_mutable_string encrypted;
    if (!vccbs::basicService()->encryptKey(key, std::strlen(key), encrypted, 0)) return false;
    for (const integ::Row& row : integ::storeRows(vccbs_test::getEnv("VCCSDK_STORE"))) {
        if (row.table == "maintable" && row.key == encrypted.str()) {
            value = row.value;
            return true;
        }
    }
    return false;
}

const char kBoundKey[] = "integ/bound";
const char kBoundValue[] = "bound to this device";

}  // namespace

// First crypt-mode-1 use in a fresh store and key store, through setValue.
VCCBS_SCENARIO(deviceFirstUse) {
    VCCBS_SCENARIO_CHECK(vccbs::basicService() != nullptr);
    VCCBS_SCENARIO_CHECK(read(kKeyNamePath, 0).empty());
    VCCBS_SCENARIO_CHECK(write(kBoundKey, kBoundValue, kDevice));
    qn_mutable_string storedKey;
    VCCBS_SCENARIO_CHECK(vccbs::basicService()->encryptKey(kBoundKey, std::strlen(kBoundKey), storedKey, 0));
    const std::string name = read(kKeyNamePath, 0);
    std::printf("name=%s\nboundKey=%s\n", name.c_str(), storedKey.c_str());
    std::fflush(stdout);
    VCCBS_SCENARIO_CHECK(integ::isGuidName(name));
    INTEG_WINE_GAP(read(kBoundKey, kDevice) == kBoundValue, "NCryptDecrypt is not supported");
    return 0;
}

// Reads the device key's name entry as it is stored: its key and value must be
// the XOR-Base64 forms, and decrypt to the path and to a GUID name.
VCCBS_SCENARIO(inspectKeyName) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s != nullptr);
    bool readable = false;
    const std::vector<integ::Row> rows = integ::storeRows(vccbs_test::getEnv("VCCSDK_STORE"), &readable);
    VCCBS_SCENARIO_CHECK(readable);
    const std::string head = "virizuvevor/";
    std::vector<integ::Row> named;
    for (const integ::Row& row : rows)
        if (row.key.compare(0, head.size(), head) == 0) named.push_back(row);
    VCCBS_SCENARIO_CHECK(named.size() == 1);
    const integ::Row& row = named.front();
    VCCBS_SCENARIO_CHECK(row.table == "maintable");
    const std::string tail = row.key.substr(head.size());
    // "common/vrt/cryptfilenamekey" is 27 bytes: 36 Base64 characters.
    VCCBS_SCENARIO_CHECK(tail.size() == 36);
    VCCBS_SCENARIO_CHECK(integ::isBase64Text(tail));
    qn_mutable_string text;
    VCCBS_SCENARIO_CHECK(s->decryptKey(row.key.data(), row.key.size(), text, 0));
    VCCBS_SCENARIO_CHECK(text.str() == kKeyNamePath);
    // 38 bytes of name: 51 Base64 characters, not the name itself.
    VCCBS_SCENARIO_CHECK(row.value.size() == 51);
    VCCBS_SCENARIO_CHECK(integ::isBase64Text(row.value));
    std::string name;
    VCCBS_SCENARIO_CHECK(decryptValue(row.value, name, 0));
    VCCBS_SCENARIO_CHECK(integ::isGuidName(name));
    VCCBS_SCENARIO_CHECK(row.value.find(name.substr(1, 8)) == std::string::npos);
    std::printf("name=%s\n", name.c_str());
    return 0;
}

// A later process on the same store and key store: the same name and key.
VCCBS_SCENARIO(deviceReuse) {
    const std::string name = read(kKeyNamePath, 0);
    std::printf("name=%s\n", name.c_str());
    std::fflush(stdout);
    VCCBS_SCENARIO_CHECK(integ::isGuidName(name));
    INTEG_WINE_GAP(read(kBoundKey, kDevice) == kBoundValue, "NCryptOpenKey cannot open a persisted key");
    VCCBS_SCENARIO_CHECK(write("integ/again", "written by the second process", kDevice));
    VCCBS_SCENARIO_CHECK(read("integ/again", kDevice) == "written by the second process");
    VCCBS_SCENARIO_CHECK(read(kKeyNamePath, 0) == name);
    return 0;
}

// One of two processes started together on a fresh store: both wait until the
// other is up, encrypt through slot 19 at once, then decrypt the other's text.
VCCBS_SCENARIO(deviceTogether) {
    const std::vector<std::string>& args = vccbs_test::scenarioArgs();
    VCCBS_SCENARIO_CHECK(args.size() == 1);
    const std::string me = args[0];
    const std::string other = me == "a" ? "b" : "a";
    VCCBS_SCENARIO_CHECK(vccbs::basicService() != nullptr);
    // The store module is loaded before the start line, so that only the first
    // crypt-mode-1 use meets the other process.
    VCCBS_SCENARIO_CHECK(read("integ/warm-up", 0, "none") == "none");
    VCCBS_SCENARIO_CHECK(integ::publishFile(sharedFile(("ready-" + me).c_str()), me));
    VCCBS_SCENARIO_CHECK(integ::waitForFile(sharedFile(("ready-" + other).c_str()), 120, true));

    const std::string plain = "encrypted by process " + me;
    std::string cipher;
    VCCBS_SCENARIO_CHECK(encryptValue(plain, cipher, kDevice));
    VCCBS_SCENARIO_CHECK(integ::publishFile(sharedFile(("cipher-" + me).c_str()), cipher));
    const std::string name = read(kKeyNamePath, 0);
    std::printf("name=%s\n", name.c_str());
    std::fflush(stdout);
    VCCBS_SCENARIO_CHECK(integ::isGuidName(name));

    const std::string otherFile = sharedFile(("cipher-" + other).c_str());
    VCCBS_SCENARIO_CHECK(integ::waitForFile(otherFile, 600));
    std::string mine, theirs;
    INTEG_WINE_GAP(decryptValue(cipher, mine, kDevice), "NCryptDecrypt is not supported");
    VCCBS_SCENARIO_CHECK(mine == plain);
    VCCBS_SCENARIO_CHECK(decryptValue(vccbs_test::readFile(otherFile), theirs, kDevice));
    VCCBS_SCENARIO_CHECK(theirs == "encrypted by process " + other);
    return 0;
}

// Slots 19 and 20 with crypt mode 1 and the size limit of one RSA block, on a
// store whose device key exists already.
VCCBS_SCENARIO(deviceLimits) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s != nullptr);
    std::string cipher;
    VCCBS_SCENARIO_CHECK(encryptValue("round trip through the slots", cipher, kDevice));
    // 512 bytes of ciphertext: 683 Base64 characters, then "@!".
    VCCBS_SCENARIO_CHECK(cipher.size() == 685);
    VCCBS_SCENARIO_CHECK(cipher.compare(683, 2, "@!") == 0);
    VCCBS_SCENARIO_CHECK(integ::isBase64Text(cipher.substr(0, 683)));
    std::string again;
    VCCBS_SCENARIO_CHECK(encryptValue("round trip through the slots", again, kDevice));
    VCCBS_SCENARIO_CHECK(again != cipher);  // PKCS #1 v1.5 padding is random

    const std::string largest(501, 'm');
    const std::string tooLarge(502, 'x');
    std::string big;
    VCCBS_SCENARIO_CHECK(encryptValue(largest, big, kDevice));
    VCCBS_SCENARIO_CHECK(big.size() == 685);
    std::string untouched = "left as it was";
    VCCBS_SCENARIO_CHECK(!encryptValue(tooLarge, untouched, kDevice));
    VCCBS_SCENARIO_CHECK(untouched == "left as it was");

    // Through the store: 501 bytes are written and kept, 502 are refused and
    // change neither the stored entry nor the cached value.
    VCCBS_SCENARIO_CHECK(write("integ/large", largest, kDevice));
    std::string stored;
    VCCBS_SCENARIO_CHECK(storedValue("integ/large", stored));
    VCCBS_SCENARIO_CHECK(stored.size() == 685);
    VCCBS_SCENARIO_CHECK(stored.find(largest.substr(0, 16)) == std::string::npos);
    VCCBS_SCENARIO_CHECK(cachedRead("integ/large", kDevice) == largest);
    VCCBS_SCENARIO_CHECK(!write("integ/large", tooLarge, kDevice));
    std::string after;
    VCCBS_SCENARIO_CHECK(storedValue("integ/large", after));
    VCCBS_SCENARIO_CHECK(after == stored);
    VCCBS_SCENARIO_CHECK(cachedRead("integ/large", kDevice) == largest);
    // A refused first write of a key leaves no entry and no cached value.
    VCCBS_SCENARIO_CHECK(!write("integ/never", tooLarge, kDevice));
    VCCBS_SCENARIO_CHECK(!storedValue("integ/never", after));
    VCCBS_SCENARIO_CHECK(cachedRead("integ/never", kDevice, "absent") == "absent");

    std::string plain;
    INTEG_WINE_GAP(decryptValue(cipher, plain, kDevice), "NCryptDecrypt is not supported");
    VCCBS_SCENARIO_CHECK(plain == "round trip through the slots");
    VCCBS_SCENARIO_CHECK(decryptValue(big, plain, kDevice));
    VCCBS_SCENARIO_CHECK(plain == largest);
    VCCBS_SCENARIO_CHECK(read("integ/large", kDevice) == largest);
    // What the first process wrote still decrypts here.
    VCCBS_SCENARIO_CHECK(read(kBoundKey, kDevice) == kBoundValue);
    return 0;
}

// No usable store: crypt mode 1 fails every time; the XOR road still answers.
VCCBS_SCENARIO(deviceWithoutStore) {
    vccbs::IBasicService* s = vccbs::basicService();
    VCCBS_SCENARIO_CHECK(s != nullptr);
    VCCBS_SCENARIO_CHECK(s->handler(vccbs::BSReadOptions()) == nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string out = "unchanged";
        VCCBS_SCENARIO_CHECK(!encryptValue("needs the device key", out, kDevice));
        VCCBS_SCENARIO_CHECK(out == "unchanged");
        VCCBS_SCENARIO_CHECK(!write("integ/bound", "needs the device key", kDevice));
    }
    VCCBS_SCENARIO_CHECK(read(kKeyNamePath, 0, "no name") == "no name");
    std::string xorText, back;
    VCCBS_SCENARIO_CHECK(encryptValue("light cipher", xorText, 0));
    VCCBS_SCENARIO_CHECK(decryptValue(xorText, back, 0));
    VCCBS_SCENARIO_CHECK(back == "light cipher");
    return 0;
}

namespace {

const int kQueuedWrites = 40;

std::string queuedKey(int i) { return "integ/queued/" + std::to_string(i); }
std::string queuedValue(int i) { return "queued value " + std::to_string(i) + std::string(i * 7, '.'); }

}  // namespace

// Queues writes and one removal, then clears the service at once: every item is
// in the store and has had its callback when clear returns.
VCCBS_SCENARIO(queueThenClear) {
    VCCBS_SCENARIO_CHECK(vccbs::basicService() != nullptr);
    VCCBS_SCENARIO_CHECK(write("integ/queued/removed", "to be removed", 0));
    for (int i = 0; i < kQueuedWrites; ++i) {
        vccbs::UserData user;
        user[qn_mutable_string("index")] = qn_mutable_string(std::to_string(i));
        VCCBS_SCENARIO_CHECK(vccbs::flushWrite(qn_mutable_string(queuedKey(i)),
                                               qn_mutable_string(queuedValue(i)), &vccbs_test::recordCompletion, user));
    }
    vccbs::UserData last;
    last[qn_mutable_string("index")] = qn_mutable_string("removal");
    VCCBS_SCENARIO_CHECK(vccbs::flushRemove("integ/queued/removed", &vccbs_test::recordCompletion, last));
    vccbs::clearBasicService();

    const std::vector<vccbs_test::Completion> done = vccbs_test::completions();
    VCCBS_SCENARIO_CHECK(done.size() == kQueuedWrites + 1u);
    for (int i = 0; i < kQueuedWrites; ++i) {
        const vccbs_test::Completion& c = done[static_cast<std::size_t>(i)];
        VCCBS_SCENARIO_CHECK(c.ok);
        VCCBS_SCENARIO_CHECK(c.key == queuedKey(i));
        VCCBS_SCENARIO_CHECK(c.value == queuedValue(i));
        VCCBS_SCENARIO_CHECK(c.user == "index=" + std::to_string(i) + ";");
        VCCBS_SCENARIO_CHECK(c.thread != std::this_thread::get_id());
    }
    VCCBS_SCENARIO_CHECK(done.back().ok);
    VCCBS_SCENARIO_CHECK(done.back().key == "integ/queued/removed");
    VCCBS_SCENARIO_CHECK(done.back().value.empty());
    VCCBS_SCENARIO_CHECK(done.back().user == "index=removal;");
    // The cleared service takes nothing more and calls no callback.
    VCCBS_SCENARIO_CHECK(!vccbs::flushWrite("integ/queued/late", "late", &vccbs_test::recordCompletion, vccbs::UserData()));
    VCCBS_SCENARIO_CHECK(vccbs_test::completionCount() == done.size());
    return 0;
}

// A later process reads what the queued items stored.
VCCBS_SCENARIO(readQueued) {
    for (int i = 0; i < kQueuedWrites; ++i)
        VCCBS_SCENARIO_CHECK(read(queuedKey(i).c_str(), 0, "missing") == queuedValue(i));
    VCCBS_SCENARIO_CHECK(read("integ/queued/removed", 0, "missing") == "missing");
    VCCBS_SCENARIO_CHECK(read("integ/queued/late", 0, "missing") == "missing");
    return 0;
}
