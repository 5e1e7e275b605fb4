#include "crypt/crypt_layer.h"

#include <cstring>
#include <new>

#include <vccbs_lock_wait.h>

#include "crypt/device_crypt.h"
#include "crypt/xor_cipher.h"
#include "platform/guid.h"
#include "platform/interprocess.h"
#include "util/hex.h"

namespace vccbs {

const char kDeviceKeyNamePath[] = "virizuvevor/common/vrt/cryptfilenamekey";
const char kDeviceKeyLockName[] = "devicekey";

namespace {

KDeviceBindCrypt* makeCngCrypt() { return new (std::nothrow) KBasicCNGCrypt(); }

// A key's head and tail; false for an empty key or an empty tail (the only '/'
// is the last character). A key without '/' is taken as the steps give it when
// followed as they stand: the whole key is both the head and the tail. Stored
// tables hold such keys in that form ("abc/" and the transformed "abc"), so
// "abc" and "abc/abc" name the same entry, and a listing shows it as "abc/abc".
bool splitKey(std::string_view input, std::string_view& head, std::string_view& tail) {
    if (input.empty()) return false;
    const std::size_t slash = input.find('/');
    const bool whole = slash == std::string_view::npos;
    head = whole ? input : input.substr(0, slash);
    tail = whole ? input : input.substr(slash + 1);
    return !tail.empty();
}

// head '/' and the tail's other form in one block, moved into output at the
// end: write(p) puts at most room characters at p and returns how many.
template <class Write>
void writeKey(std::string_view head, std::size_t room, qn_mutable_string& output, Write&& write) {
    const std::size_t at = head.size() + 1;
    qn_mutable_string result;
    char* p = result.begin_exclusive_writing(at + room);
    std::memcpy(p, head.data(), head.size());
    p[head.size()] = '/';
    result.end_exclusive_writing(p, at + write(p + at));
    output = std::move(result);
}

}  // namespace

std::uint32_t deviceKeyLockWaitMilliseconds() { return VCCBS_DEVICE_KEY_LOCK_WAIT_SECONDS * 1000u; }

KBasicCCCrypt::KBasicCCCrypt(DeviceKeyNameStore* store, KDeviceBindCrypt* (*makeDeviceCrypt)(),
                             std::uint32_t lockWaitMilliseconds)
    : m_store(store ? store : &serviceDeviceKeyNameStore()),
      m_makeDeviceCrypt(makeDeviceCrypt ? makeDeviceCrypt : &makeCngCrypt),
      m_lockWaitMilliseconds(lockWaitMilliseconds) {}

KBasicCCCrypt::~KBasicCCCrypt() {
    m_initialized = false;
    delete m_deviceCrypt.exchange(nullptr);
}

// Encryption and decryption of keys are apart, each with only its own steps:
// the encryption runs on every read from the store.
bool KBasicCCCrypt::encryptKey(std::string_view input, qn_mutable_string& output, std::uint32_t) {
    std::string_view head, tail;
    if (!splitKey(input, head, tail)) return false;
    const std::size_t room = KBasicXOR::textLength(tail.size());
    writeKey(head, room, output, [&](char* p) {
        KBasicXOR::instance().encryptTo(tail, p);
        return room;
    });
    return true;
}

bool KBasicCCCrypt::decryptKey(std::string_view input, qn_mutable_string& output, std::uint32_t) {
    std::string_view head, tail;
    if (!splitKey(input, head, tail)) return false;
    KBasicXOR& xorCipher = KBasicXOR::instance();
    // A tail in one of the list forms is decrypted apart first; any other tail is
    // decrypted in place.
    if (std::memchr(tail.data(), '@', tail.size())) {
        qn_mutable_string clearTail;
        if (!xorCipher.decryptText(tail, clearTail)) return false;
        writeKey(head, clearTail.size(), output, [&](char* p) {
            std::memcpy(p, clearTail.data(), clearTail.size());
            return clearTail.size();
        });
        return true;
    }
    writeKey(head, KBasicXOR::plainRoom(tail.size()), output,
             [&](char* p) { return xorCipher.decryptTo(tail, p); });
    return true;
}

namespace {

KResult xorAnswer(bool ok, const char* context) {
    return ok ? KResult::success() : KResult::failure(KResult::kInvalidData, context);
}

}  // namespace

KResult KBasicCCCrypt::encryptValue(std::string_view input, qn_mutable_string& output, std::uint32_t cryptMode) {
    if (cryptMode != kDeviceCryptMode)
        return xorAnswer(KBasicXOR::instance().encryptText(input, output), "xor: value refused");
    // Without an open key the device crypt fails by itself; it is not touched
    // then, as another thread may be opening it.
    KResult ready = m_initialized ? KResult::success() : ensureDeviceCrypt();
    KDeviceBindCrypt* device = m_deviceCrypt.load();
    if (!device) return KResult::failure(KResult::kOutOfMemory, "device crypt: not made");
    if (!m_initialized) return ready ? KResult::failure(KResult::kNotFound, "device crypt: not open") : ready;
    return device->encrypt(qn_mutable_string(input), output);
}

KResult KBasicCCCrypt::decryptValue(std::string_view input, qn_mutable_string& output, std::uint32_t cryptMode) {
    if (cryptMode != kDeviceCryptMode)
        return xorAnswer(KBasicXOR::instance().decryptText(input, output), "xor: not a stored text form");
    if (!m_initialized) ensureDeviceCrypt();
    KDeviceBindCrypt* device = m_deviceCrypt.load();
    if (!device) return KResult::failure(KResult::kOutOfMemory, "device crypt: not made");
    const qn_mutable_string text(input);
    if (!m_initialized) {
        // What an unopened device crypt answers ("@Invalid" for the invalid
        // marker, failure and an empty value otherwise), from an object no other
        // thread is opening.
        KBasicCNGCrypt unopened;
        return unopened.decrypt(text, output);
    }
    return device->decrypt(text, output);
}

KResult KBasicCCCrypt::ensureDeviceCrypt() {
    KMutexLock guard(m_mutex);
    if (m_initialized) return KResult::success();
    KDeviceBindCrypt* device = m_deviceCrypt.load();
    if (!device) {
        device = m_makeDeviceCrypt();
        if (!device) return KResult::failure(KResult::kOutOfMemory, "device crypt: not made");
        m_deviceCrypt = device;
    }
    // Held from reading the name until the key is open, so that processes of
    // the suite starting together agree on one name and one key. A holder that
    // does not let go within the bound fails this call; nothing is written.
    platform::UserLock userLock(kDeviceKeyLockName);
    const KResult locked = userLock.lock(m_lockWaitMilliseconds);
    if (!locked) return locked;
    const qn_mutable_string name = loadDeviceKeyName();
    // No usable store: no key is made.
    if (name.empty()) return KResult::failure(KResult::kNotFound, "device key: no store keeps its name");
    KResult opened = device->open(name.c_str(), kDeviceKeyBits);
    if (!opened && device->keyNameConflict()) {
        // A key of that name exists but cannot be opened: a new name and key.
        const qn_mutable_string fresh = newGuidString();
        if (!fresh.empty()) {
            const qn_mutable_string stored = storeDeviceKeyName(fresh);
            if (!stored.empty() && stored != name) opened = device->open(stored.c_str(), kDeviceKeyBits);
        }
    }
    m_initialized = static_cast<bool>(opened);
    return opened;
}

qn_mutable_string KBasicCCCrypt::loadDeviceKeyName() {
    const qn_mutable_string name = m_store->read();
    if (!name.empty()) return name;
    const qn_mutable_string fresh = newGuidString();
    if (fresh.empty()) return qn_mutable_string();
    return storeDeviceKeyName(fresh);
}

// Writes the name and reads it back: the name the store now holds, or empty when
// it holds none (a store that does not keep it must not get a key made).
qn_mutable_string KBasicCCCrypt::storeDeviceKeyName(const qn_mutable_string& name) {
    if (!m_store->write(name)) return qn_mutable_string();
    return m_store->read();
}

// The GUID's registry form, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": its three
// numbers with the most significant digit first, then its eight bytes in order.
qn_mutable_string newGuidString() {
    platform::Guid g;
    if (!platform::createGuid(g)) return qn_mutable_string();
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(g.data1 >> (24 - 8 * i));
    for (int i = 0; i < 2; ++i) {
        bytes[4 + i] = static_cast<unsigned char>(g.data2 >> (8 - 8 * i));
        bytes[6 + i] = static_cast<unsigned char>(g.data3 >> (8 - 8 * i));
    }
    std::memcpy(bytes + 8, g.data4, 8);
    char text[38] = {'{'};
    char* p = text + 1;
    const unsigned char* b = bytes;
    for (const std::size_t n : {4, 2, 2, 2, 6}) {
        if (b != bytes) *p++ = '-';
        p = writeHex(b, n, p);
        b += n;
    }
    *p++ = '}';
    return qn_mutable_string(text, static_cast<std::ptrdiff_t>(p - text));
}

}  // namespace vccbs
