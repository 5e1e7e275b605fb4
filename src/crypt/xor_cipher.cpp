#include "crypt/xor_cipher.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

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

// out[i] = in[i] XOR key[i mod L]; in and out may be the same buffer. The
// inner loop runs over one key length of contiguous bytes, which compilers
// turn into vector code.
void xorInto(const unsigned char* in, std::size_t length, unsigned char* out) {
    const XorKey& key = xorKey();
    // Locals, so that the stores (of bytes, which may alias anything) do not make
    // the compiler read the key's pointer again on every byte.
    const unsigned char* const k = key.chars;
    const std::size_t keyLength = key.length;
    if (keyLength == 0) {
        if (in != out) std::memmove(out, in, length);
        return;
    }
    for (std::size_t at = 0; at < length; at += keyLength) {
        const std::size_t m = length - at < keyLength ? length - at : keyLength;
        const unsigned char* i = in + at;
        unsigned char* o = out + at;
        for (std::size_t j = 0; j < m; ++j) o[j] = static_cast<unsigned char>(i[j] ^ k[j]);
    }
}

// Work buffers up to this size live on the stack.
constexpr std::size_t kStackBuffer = 512;

// A buffer of size bytes: the stack's when it fits, else the heap's.
class WorkBuffer {
public:
    explicit WorkBuffer(std::size_t size)
        : m_heap(size > kStackBuffer ? allocate(size) : nullptr), m_data(m_heap ? m_heap : m_stack) {}
    ~WorkBuffer() { std::free(m_heap); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(m_data); }

private:
    char m_stack[kStackBuffer];
    char* m_heap;
    char* m_data;
};

// The plaintext of one Base64 value, decoded into bytes (room for
// base64SkippingDecodeRoom(length)) and XOR-ed there; returns its length, which
// ends at its first NUL.
std::size_t decryptValueInto(const char* text, std::size_t length, unsigned char* bytes) {
    std::size_t m = base64SkippingDecode(text, length, bytes);
    xorInto(bytes, m, bytes);
    if (const void* nul = std::memchr(bytes, 0, m))
        m = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
    return m;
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
    const std::size_t chars = textLength(n);
    char* result = allocate(chars + 1);
    encryptTo(std::string_view(reinterpret_cast<const char*>(data), n), result);
    result[chars] = '\0';
    *out = result;
    return true;
}

bool KBasicXOR::encrypt(const qn_mutable_string& input, qn_mutable_string& output) {
    return encryptText(input.view(), output);
}

bool KBasicXOR::encryptText(std::string_view input, qn_mutable_string& output) {
    if (input.empty()) {
        output = qn_mutable_string();
        return false;
    }
    // The text of encryptData with base64, made without its heap buffers.
    const std::size_t chars = textLength(input.size());
    qn_mutable_string result;
    char* p = result.begin_exclusive_writing(chars);
    encryptTo(input, p);
    result.end_exclusive_writing(p, chars);
    output = std::move(result);
    return true;
}

std::size_t KBasicXOR::textLength(std::size_t n) { return base64UnpaddedLength(n); }

void KBasicXOR::encryptTo(std::string_view input, char* out) {
    // The XOR goes into a work buffer, the Base64 text straight to out.
    const std::size_t n = input.size();
    WorkBuffer work(n);
    xorInto(reinterpret_cast<const unsigned char*>(input.data()), n, work.data());
    base64UnpaddedEncode(work.data(), n, out);
}

std::size_t KBasicXOR::plainRoom(std::size_t n) { return base64SkippingDecodeRoom(n); }

std::size_t KBasicXOR::decryptTo(std::string_view input, char* out) {
    if (base64SkippingDecodedBound(input.size()) == 0) return 0;
    return decryptValueInto(input.data(), input.size(), reinterpret_cast<unsigned char*>(out));
}

bool KBasicXOR::decryptData(const unsigned char* data, std::int32_t length, char** out, bool base64) {
    if (!data || length < 1 || !out) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    const std::size_t room = base64 ? base64SkippingDecodeRoom(n) : n;
    char* result = allocate(room + 1);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(result);
    const std::size_t m = base64 ? base64SkippingDecode(reinterpret_cast<const char*>(data), n, bytes) : n;
    xorInto(base64 ? bytes : data, m, bytes);
    result[m] = '\0';
    *out = result;
    return true;
}

bool KBasicXOR::decrypt(const qn_mutable_string& input, qn_mutable_string& output) {
    return decryptText(input.view(), output);
}

bool KBasicXOR::decryptText(std::string_view input, qn_mutable_string& output) {
    // The common form, one value without '@', goes straight into output.
    if (!input.empty() && !std::memchr(input.data(), '@', input.size())) {
        qn_mutable_string result;
        char* p = result.begin_exclusive_writing(plainRoom(input.size()));
        result.end_exclusive_writing(p, decryptTo(input, p));
        output = std::move(result);
        return true;
    }
    const CipherTextMarkers markers{'I', 'L', 'T'};
    // Each value as decryptData with base64 gives it, without its heap buffer.
    return decryptCipherText(
        input, output, markers, [](const char* text, std::size_t length, std::string& plain) {
            if (length < 1 || length > 0x7FFFFFFFu) return false;
            if (base64SkippingDecodedBound(length) == 0) {
                plain.clear();
                return true;
            }
            plain.resize(base64SkippingDecodeRoom(length));
            plain.resize(decryptValueInto(text, length, reinterpret_cast<unsigned char*>(&plain[0])));
            return true;
        });
}

}  // namespace vccbs
