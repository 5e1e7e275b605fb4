/*
 * Both calls share one template that keys a Crypto++ CBC object, pumps the input through a padding
 * filter into the output string, and turns any exception into false.
 */
#include "crypt/cbc_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

namespace vccbs {

namespace {

template <class Mode>
bool run(const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    // Runs before in is read, so in and out must be different strings.
    out.clear();
    try {
        Mode mode;
        mode.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                          reinterpret_cast<const CryptoPP::byte*>(iv.data()), iv.size());
        // The true pumps everything, final padding included, within this constructor; 16 plain
        // bytes encrypt to 32.
        CryptoPP::StringSource source(
            in, true, new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(out)));
        return true;
    } catch (...) {
        // Bad padding shows only at the last block, when earlier plaintext may already be in out.
        out.clear();
        return false;
    }
}

}  // namespace

bool aesCbcDecrypt(const std::string& key, const std::string& iv, const std::string& ciphertext,
                   std::string& plain) {
    return run<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(key, iv, ciphertext, plain);
}

bool aesCbcEncrypt(const std::string& key, const std::string& iv, const std::string& plain,
                   std::string& ciphertext) {
    return run<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key, iv, plain, ciphertext);
}

}  // namespace vccbs
