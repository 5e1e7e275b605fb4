#include "crypt/xor_cipher.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "crypt/base64_stream.h"
#include "crypt/cipher_text.h"
#include "crypt/settings.h"

namespace vccbs {
namespace {

KBasicXOR g_instance;  // no state, constant-initialised

char* allocate(std::size_t size) {
    char* p = static_cast<char*>(std::malloc(size));
    if (!p) throw std::bad_alloc();
    return p;
}

// The key as the XOR uses it: up to its first NUL (the setting has none).
struct XorKey {
    const unsigned char* chars;
    std::size_t length;
};

const XorKey& xorKey() {
    static const XorKey key = [] {
        const std::string& value = settingValue(Setting::xorKey);
        const std::size_t length = std::strlen(value.c_str());
        return XorKey{reinterpret_cast<const unsigned char*>(value.c_str()), length};
    }();
    return key;
}

void xorInto(const unsigned char* in, std::size_t length, unsigned char* out) {
    const XorKey& key = xorKey();
    if (key.length == 0) {
        std::memcpy(out, in, length);
        return;
    }
    for (std::size_t i = 0, k = 0; i < length; ++i) {
        out[i] = in[i] ^ key.chars[k];
        if (++k == key.length) k = 0;
    }
}

}  // namespace

KBasicXOR& KBasicXOR::instance() { return g_instance; }

bool KBasicXOR::encryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) {
    if (!data || length < 1 || !out) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    if (!base64) {
        char* result = allocate(n + 3);
        xorInto(data, n, reinterpret_cast<unsigned char*>(result));
        result[n] = '@';
        result[n + 1] = 's';
        result[n + 2] = '\0';
        *out = result;
        return true;
    }
    unsigned char* work = reinterpret_cast<unsigned char*>(allocate(n));
    xorInto(data, n, work);
    Base64Codec codec;
    const std::string& text = codec.encode(work, n);
    std::free(work);
    char* result = allocate(text.size() + 1);
    std::memcpy(result, text.data(), text.size());
    result[text.size()] = '\0';
    *out = result;
    return true;
}

bool KBasicXOR::encrypt(const qn_mutable_string& input, qn_mutable_string& output) {
    // The text of encryptData with base64, made without its heap buffers: the
    // XOR goes into the codec's work buffer and the Base64 text straight into output.
    if (input.empty()) {
        output = qn_mutable_string();
        return false;
    }
    Base64Codec codec;
    unsigned char* work = codec.scratch(input.size());
    xorInto(reinterpret_cast<const unsigned char*>(input.data()), input.size(), work);
    const std::string& text = codec.encode(work, input.size());
    output = qn_mutable_string(text.data(), static_cast<std::ptrdiff_t>(text.size()));
    return true;
}

bool KBasicXOR::decryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) {
    if (!data || length < 1 || !out) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    Base64Codec codec;
    const std::string* decoded = base64 ? &codec.decode(reinterpret_cast<const char*>(data), n) : nullptr;
    const unsigned char* bytes = decoded ? reinterpret_cast<const unsigned char*>(decoded->data()) : data;
    const std::size_t m = decoded ? decoded->size() : n;
    char* result = allocate(m + 1);
    xorInto(bytes, m, reinterpret_cast<unsigned char*>(result));
    result[m] = '\0';
    *out = result;
    return true;
}

bool KBasicXOR::decrypt(const qn_mutable_string& input, qn_mutable_string& output) {
    const CipherTextMarkers markers{'I', 'L', 'T'};
    Base64Codec codec;
    // Each value as decryptData with base64 gives it, without its heap buffer.
    return decryptCipherText(
        input, output, markers, [&codec](const char* text, std::size_t length, std::string& plain) {
            if (length < 1 || length > 0x7FFFFFFFu) return false;
            const std::string& bytes = codec.decode(text, length);
            plain.resize(bytes.size());
            if (!bytes.empty())
                xorInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        reinterpret_cast<unsigned char*>(&plain[0]));
            const std::size_t nul = plain.find('\0');  // the plaintext ends at its first NUL
            if (nul != std::string::npos) plain.resize(nul);
            return true;
        });
}

}  // namespace vccbs
