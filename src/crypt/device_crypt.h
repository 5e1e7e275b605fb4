// The device-bound crypt: values encrypted with an RSA key (PKCS #1 v1.5) that
// is persisted by name in the current user's key store on this machine, and
// written as unpadded Base64 text followed by "@!".
#ifndef VCCBS_CRYPT_DEVICE_CRYPT_H
#define VCCBS_CRYPT_DEVICE_CRYPT_H

#include <cstdint>

#include <vccbs/mutable_string.h>

#include "platform/keystore.h"
#include "util/result.h"

namespace vccbs {

class KDeviceBindCrypt {
public:
    virtual ~KDeviceBindCrypt() {}
    // Opens the key of that name (NUL-terminated, active code page), creating it
    // with bits bits when it does not exist. Success at once when already open.
    // A failure carries the key store's status and the call that gave it
    // ("keystore::openKey", ...), or kInvalidData for a null name or no bits.
    virtual KResult open(const char* name, std::uint32_t bits) = 0;
    virtual void close() = 0;
    virtual void deleteKey() = 0;
    // Byte forms: *out receives a new malloc'd buffer (Base64 text and a NUL, or
    // the raw bytes and a NUL). A failure: kInvalidData for null pointers or
    // length < 1, kNotFound without an open key, else the key store's status of
    // "keystore::encrypt" / "keystore::decrypt".
    virtual KResult encryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) = 0;
    virtual KResult decryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) = 0;
    // A key creation failed because the name was taken (never reset).
    virtual bool keyNameConflict() = 0;
    // Any stored text form: the "@!" value, "@ " (invalid) or "@)"/"@*" lists. A
    // text that is none of them fails with kInvalidData; a value the key cannot
    // decrypt with decryptData's reason.
    virtual KResult decrypt(const qn_mutable_string& input, qn_mutable_string& output);
    // The "@!" form of input; a failure (output untouched) with encryptData's reason.
    virtual KResult encrypt(const qn_mutable_string& input, qn_mutable_string& output);
};

class KBasicCNGCrypt : public KDeviceBindCrypt {
public:
    KBasicCNGCrypt() = default;
    ~KBasicCNGCrypt() override;
    KBasicCNGCrypt(const KBasicCNGCrypt&) = delete;
    KBasicCNGCrypt& operator=(const KBasicCNGCrypt&) = delete;

    KResult open(const char* name, std::uint32_t bits) override;
    // close and deleteKey leave the object marked open, as callers rely on open()
    // not being repeated; nothing in the library calls them.
    void close() override;
    void deleteKey() override;
    KResult encryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) override;
    KResult decryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) override;
    bool keyNameConflict() override;

private:
    bool m_opened = false;
    bool m_nameConflict = false;
    platform::keystore::Handle m_provider = 0;
    platform::keystore::Handle m_key = 0;
};

}  // namespace vccbs

#endif
