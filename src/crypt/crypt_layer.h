// The key and value crypt layer in front of the store: keys keep their first path
// component in clear and XOR-transform the rest; values take the XOR transform or,
// with crypt mode 1, the per-user device-bound key.
#ifndef VCCBS_CRYPT_CRYPT_LAYER_H
#define VCCBS_CRYPT_CRYPT_LAYER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <vccbs/mutable_string.h>

namespace vccbs {

class KDeviceBindCrypt;

class KBasicCCCrypt {
public:
    KBasicCCCrypt();
    ~KBasicCCCrypt();
    KBasicCCCrypt(const KBasicCCCrypt&) = delete;
    KBasicCCCrypt& operator=(const KBasicCCCrypt&) = delete;

    bool encryptKey(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode);
    bool decryptKey(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode);
    bool encryptValue(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode);
    bool decryptValue(const qn_mutable_string& input, qn_mutable_string& output, std::uint32_t cryptMode);

private:
    void ensureDeviceCrypt();
    qn_mutable_string loadDeviceKeyName();

    std::atomic<bool> m_initialized{false};
    KDeviceBindCrypt* m_deviceCrypt = nullptr;
    std::mutex m_mutex;
};

// A new GUID as 38 characters of lower-case text in braces; empty on failure.
qn_mutable_string newGuidString();

}  // namespace vccbs

#endif
