#include "crypt/device_crypt.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "crypt/base64_stream.h"
#include "crypt/cipher_text.h"
#include "strings/convert.h"

namespace vccbs {
namespace ks = platform::keystore;

namespace {

char* allocate(std::size_t size) {
    char* p = static_cast<char*>(std::malloc(size));
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

KResult KDeviceBindCrypt::encrypt(const qn_mutable_string& input, qn_mutable_string& output) {
    char* buffer = nullptr;
    const KResult r = encryptData(reinterpret_cast<const unsigned char*>(input.data()),
                                  static_cast<std::int32_t>(input.size()), &buffer, true);
    if (!r) return r;
    qn_mutable_string text(buffer);
    std::free(buffer);
    text.append("@!", 2);
    output = text;
    return r;
}

KResult KDeviceBindCrypt::decrypt(const qn_mutable_string& input, qn_mutable_string& output) {
    const CipherTextMarkers markers{' ', ')', '*'};
    KResult reason = KResult::failure(KResult::kInvalidData, "device crypt: not a stored text form");
    const bool ok = decryptCipherText(
        input.view(), output, markers, [this, &reason](const char* text, std::size_t length, std::string& plain) {
            if (length > 0x7FFFFFFFu) {
                reason = KResult::failure(KResult::kInvalidData, "device crypt: text too long");
                return false;
            }
            char* buffer = nullptr;
            const KResult r = decryptData(reinterpret_cast<const unsigned char*>(text),
                                          static_cast<std::int32_t>(length), &buffer, true);
            if (!r) {
                if (buffer) std::free(buffer);
                reason = r;
                return false;
            }
            plain.assign(buffer);  // up to the first NUL
            std::free(buffer);
            return true;
        });
    return ok ? KResult::success() : reason;
}

KBasicCNGCrypt::~KBasicCNGCrypt() { close(); }

KResult KBasicCNGCrypt::open(const char* name, std::uint32_t bits) {
    if (m_opened) return KResult::success();
    if (!name || bits == 0) return KResult::failure(KResult::kInvalidData, "device crypt: no name or no bits");
    const ks::Status provider = ks::openProvider(m_provider);
    if (provider != ks::kSuccess) {
        m_provider = 0;
        return KResult::failure(provider, "keystore::openProvider");
    }
    const WideString wide = acpToWide(name, -1);
    const ks::Status found = ks::openKey(m_provider, wide.c_str(), m_key);
    if (found == ks::kSuccess) {
        m_opened = true;
        return KResult::success();
    }
    m_key = 0;
    // Only a key that is not there is made (Wine 8 answers every open with "not
    // supported"). A key that cannot be opened now (a transient error, or a file or
    // folder the POSIX store refuses) may still be the one that earlier values need:
    // this open fails, and no creation can report a taken name that would replace it.
    if (found != ks::kBadKeyset && found != ks::kNotSupported) {
        ks::freeObject(m_provider);
        m_provider = 0;
        return KResult::failure(found, "keystore::openKey");
    }
    KResult failed;
    const ks::Status created = ks::createPersistedKey(m_provider, wide.c_str(), m_key);
    if (created == ks::kSuccess) {
        const ks::Status length = ks::setKeyLength(m_key, bits);
        if (length == ks::kSuccess) {
            const ks::Status finalized = ks::finalizeKey(m_key);
            if (finalized == ks::kSuccess) {
                m_opened = true;
                return KResult::success();
            }
            // Where persisting reveals the taken name (a key file linked by another
            // process meanwhile that does not open), it is a conflict as well.
            if (finalized == ks::kExists) m_nameConflict = true;
            failed = KResult::failure(finalized, "keystore::finalizeKey");
            ks::deleteKey(m_key);  // removes the half-made key and its handle
            m_key = 0;
        } else {
            failed = KResult::failure(length, "keystore::setKeyLength");
            ks::freeObject(m_key);
            m_key = 0;
        }
    } else {
        m_key = 0;
        failed = KResult::failure(created, "keystore::createPersistedKey");
        // Another process may have made the key between the open above and this
        // creation: the name is taken by a key that may well open now, once more.
        if (created == ks::kExists) {
            const ks::Status again = ks::openKey(m_provider, wide.c_str(), m_key);
            if (again == ks::kSuccess) {
                m_opened = true;
                return KResult::success();
            }
            m_key = 0;
            m_nameConflict = true;
            failed = KResult::failure(again, "keystore::openKey of a taken name");
        }
    }
    ks::freeObject(m_provider);
    m_provider = 0;
    return failed;
}

void KBasicCNGCrypt::close() {
    if (m_key) {
        ks::freeObject(m_key);
        m_key = 0;
    }
    if (m_provider) {
        ks::freeObject(m_provider);
        m_provider = 0;
    }
}

void KBasicCNGCrypt::deleteKey() {
    if (m_key) {
        ks::deleteKey(m_key);
        m_key = 0;
    }
}

KResult KBasicCNGCrypt::encryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) {
    if (!data || length <= 0 || !out) return KResult::failure(KResult::kInvalidData, "device crypt: no data");
    if (!m_opened || !m_key) return KResult::failure(KResult::kNotFound, "device crypt: no open key");
    const std::uint32_t n = static_cast<std::uint32_t>(length);
    std::uint32_t size = 0;
    const ks::Status sized = ks::encrypt(m_key, data, n, nullptr, 0, size);
    if (sized != ks::kSuccess) return KResult::failure(sized, "keystore::encrypt");
    unsigned char* work = reinterpret_cast<unsigned char*>(allocate(std::size_t(size) + 1));
    const ks::Status encrypted = ks::encrypt(m_key, data, n, work, size, size);
    if (encrypted != ks::kSuccess) {
        std::free(work);
        return KResult::failure(encrypted, "keystore::encrypt");
    }
    if (base64) {
        Base64Codec codec;
        const std::string& text = codec.encode(work, size);
        char* result = allocate(text.size() + 1);
        std::memcpy(result, text.data(), text.size());
        result[text.size()] = '\0';
        *out = result;
    } else {
        char* result = allocate(std::size_t(size) + 1);
        std::memcpy(result, work, size);
        result[size] = '\0';
        *out = result;
    }
    std::free(work);
    return KResult::success();
}

KResult KBasicCNGCrypt::decryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) {
    if (!data || length <= 0 || !out) return KResult::failure(KResult::kInvalidData, "device crypt: no data");
    if (!m_opened || !m_key) return KResult::failure(KResult::kNotFound, "device crypt: no open key");
    std::string cipher;
    if (base64)
        cipher = Base64Codec().decode(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    else
        cipher.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(cipher.data());
    const std::uint32_t m = static_cast<std::uint32_t>(cipher.size());
    std::uint32_t size = 0;
    const ks::Status sized = ks::decrypt(m_key, bytes, m, nullptr, 0, size);
    if (sized != ks::kSuccess) return KResult::failure(sized, "keystore::decrypt");
    char* result = allocate(std::size_t(size) + 1);
    const ks::Status decrypted = ks::decrypt(m_key, bytes, m, reinterpret_cast<unsigned char*>(result), size, size);
    if (decrypted != ks::kSuccess) {
        result[0] = '\0';
        *out = result;
        return KResult::failure(decrypted, "keystore::decrypt");
    }
    result[size] = '\0';
    *out = result;
    return KResult::success();
}

bool KBasicCNGCrypt::keyNameConflict() { return m_nameConflict; }

}  // namespace vccbs
