// The key and value crypt layer in front of the store: keys keep their first path
// component in clear and XOR-transform the rest; values take the XOR transform or,
// with crypt mode 1, the per-user device-bound key.
#ifndef VCCBS_CRYPT_CRYPT_LAYER_H
#define VCCBS_CRYPT_CRYPT_LAYER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <vccbs/mutable_string.h>

#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace vccbs {

class KDeviceBindCrypt;

// Where the layer keeps the name of its device key. The library's own store is
// the configuration itself (serviceDeviceKeyNameStore); tests put others in.
class DeviceKeyNameStore {
public:
    virtual ~DeviceKeyNameStore() = default;
    // The stored name; empty when there is none or no store answers.
    virtual qn_mutable_string read() = 0;
    // Writes the name synchronously; false when it was not stored.
    virtual bool write(const qn_mutable_string& name) = 0;
};

// The name under "virizuvevor/common/vrt/cryptfilenamekey" of the main table,
// through the exported flushRead and setValue.
DeviceKeyNameStore& serviceDeviceKeyNameStore();

// The build's VCCBS_DEVICE_KEY_LOCK_WAIT (default 60 s), in milliseconds.
std::uint32_t deviceKeyLockWaitMilliseconds();

class KBasicCCCrypt {
public:
    // makeDeviceCrypt: makes the device-bound crypt on first need (default: a
    // KBasicCNGCrypt); store: where its key name lives (default: the service);
    // lockWaitMilliseconds: how long a crypt-mode-1 call waits for the per-user
    // lock of the device key before it fails and writes nothing.
    explicit KBasicCCCrypt(DeviceKeyNameStore* store = nullptr,
                           KDeviceBindCrypt* (*makeDeviceCrypt)() = nullptr,
                           std::uint32_t lockWaitMilliseconds = deviceKeyLockWaitMilliseconds());
    ~KBasicCCCrypt();
    KBasicCCCrypt(const KBasicCCCrypt&) = delete;
    KBasicCCCrypt& operator=(const KBasicCCCrypt&) = delete;

    // The input's characters may lie in output: results are made apart and
    // moved into output at the end.
    bool encryptKey(std::string_view input, qn_mutable_string& output, std::uint32_t cryptMode);
    bool decryptKey(std::string_view input, qn_mutable_string& output, std::uint32_t cryptMode);
    // Values answer why they failed: with crypt mode 1 the reason the device key
    // could not be had (the per-user lock not had: UserLock::lock's reason; no store
    // that keeps its name: kNotFound; the key store's status of the call that
    // failed) or why the text could not be made or read; kInvalidData for a text
    // the XOR transform refuses.
    KResult encryptValue(std::string_view input, qn_mutable_string& output, std::uint32_t cryptMode);
    KResult decryptValue(std::string_view input, qn_mutable_string& output, std::uint32_t cryptMode);
    bool encryptKey(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode) {
        return encryptKey(input.view(), output, cryptMode);
    }
    bool decryptKey(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode) {
        return decryptKey(input.view(), output, cryptMode);
    }
    KResult encryptValue(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode) {
        return encryptValue(input.view(), output, cryptMode);
    }
    KResult decryptValue(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode) {
        return decryptValue(input.view(), output, cryptMode);
    }

    static constexpr std::uint32_t kDeviceCryptMode = 1;
    static constexpr std::uint32_t kDeviceKeyBits = 4096;

private:
    // Success when the device key is open (now or before); else why not.
    KResult ensureDeviceCrypt() VCCBS_EXCLUDES(m_mutex);
    // The key name is read and written only while the device crypt is being
    // opened, under m_mutex (and the per-user lock).
    qn_mutable_string loadDeviceKeyName() VCCBS_REQUIRES(m_mutex);
    qn_mutable_string storeDeviceKeyName(const qn_mutable_string& name) VCCBS_REQUIRES(m_mutex);

    std::atomic<bool> m_initialized{false};
    std::atomic<KDeviceBindCrypt*> m_deviceCrypt{nullptr};
    // Serialises the making and opening of the device crypt; the first lock in
    // the library's lock order.
    KMutex m_mutex;
    DeviceKeyNameStore* m_store;
    KDeviceBindCrypt* (*m_makeDeviceCrypt)();
    std::uint32_t m_lockWaitMilliseconds;
};

// The configuration key under which the device key's name is kept.
extern const char kDeviceKeyNamePath[];

// The per-user lock (platform::UserLock) under which processes agree on the
// device key's name and key.
extern const char kDeviceKeyLockName[];

// A new GUID as 38 characters of lower-case text in braces; empty on failure.
qn_mutable_string newGuidString();

}  // namespace vccbs

#endif
