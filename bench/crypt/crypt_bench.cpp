// The XOR transform against a plain copy, a fresh Crypto++ encoder alone and a
// reused Base64Encoder / Base64Decoder alone (the transform's earlier filters),
// and the device-bound crypt of a short value (POSIX key store).
#include <benchmark/benchmark.h>

#include <cryptopp/argnames.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crypt_layer.h"
#include "crypt/device_crypt.h"
#include "crypt/xor_cipher.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

// Cycles through a to z, so index 26 is 'a' again. The text holds no zero byte, which matters
// where it is passed on through c_str().
std::string valueOf(std::size_t n) {
    std::string v(n, 'a');
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>('a' + i % 26);
    return v;
}

void Memcpy(benchmark::State& state) {
    const std::string v = valueOf(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(v.size());
    for (auto _ : state) {
        std::memcpy(out.data(), v.data(), v.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read; without it the copy could be dropped,
        // since nothing here looks at the result.
        benchmark::ClobberMemory();
    }
}

// Building the encoder and its sink is inside the loop on purpose: the gap to the reused encoder
// is the cost of that set-up.
void FreshBase64Encoder(benchmark::State& state) {
    const std::string v = valueOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out;
        CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out));
        // Without padding or line breaks, 32 bytes become 43 characters: ten groups of three give
        // 40, and the last two bytes give 3 instead of a padded 4.
        encoder.IsolatedInitialize(CryptoPP::MakeParameters(CryptoPP::Name::Pad(), false)(
            CryptoPP::Name::InsertLineBreaks(), false));
        encoder.Put(reinterpret_cast<const CryptoPP::byte*>(v.data()), v.size());
        // Flushes the incomplete last group and what the encoder still buffers; without it the end
        // of the text would be missing from out.
        encoder.MessageEnd();
        benchmark::DoNotOptimize(out.data());
    }
}

// The earlier form of the transform's encoder: one Base64Encoder (and its Grouper)
// kept and reused, its output appended to a kept string; no XOR.
void ReusedBase64Encoder(benchmark::State& state) {
    const std::string v = valueOf(static_cast<std::size_t>(state.range(0)));
    // Declared before the encoder so that it outlives the sink, which holds a reference to it.
    std::string out;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out));
    encoder.IsolatedInitialize(
        CryptoPP::MakeParameters(CryptoPP::Name::Pad(), false)(CryptoPP::Name::InsertLineBreaks(), false));
    for (auto _ : state) {
        out.clear();
        // The -1 ends the message and passes that end on to the sink, so each iteration is a
        // complete message and the next starts on a group boundary. clear() before it keeps the
        // string's capacity.
        encoder.Put2(reinterpret_cast<const CryptoPP::byte*>(v.data()), v.size(), -1, true);
        benchmark::DoNotOptimize(out.data());
    }
}

// The same for the decoder.
void ReusedBase64Decoder(benchmark::State& state) {
    std::string text;
    // With true the source pumps everything inside its constructor, so text is complete here and
    // the temporary value is no longer needed. This encoder pads by default: 32 bytes give 44
    // characters.
    CryptoPP::StringSource source(valueOf(static_cast<std::size_t>(state.range(0))), true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    std::string out;
    CryptoPP::Base64Decoder decoder(new CryptoPP::StringSink(out));
    for (auto _ : state) {
        out.clear();
        decoder.Put2(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), -1, true);
        benchmark::DoNotOptimize(out.data());
    }
}

// A fresh output per call, as the crypt layer's callers give: the output's
// block is not reused. Bytes are plaintext bytes.
void XorEncrypt(benchmark::State& state) {
    const qn_mutable_string v(valueOf(static_cast<std::size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        qn_mutable_string out;
        vccbs::KBasicXOR::instance().encrypt(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void XorDecrypt(benchmark::State& state) {
    const qn_mutable_string v(valueOf(static_cast<std::size_t>(state.range(0))).c_str());
    qn_mutable_string cipher;
    // Encrypted once before the loop, so only decryption is timed. The rate below still counts
    // plaintext bytes, which keeps it comparable with XorEncrypt.
    vccbs::KBasicXOR::instance().encrypt(v, cipher);
    for (auto _ : state) {
        qn_mutable_string out;
        vccbs::KBasicXOR::instance().decrypt(cipher, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(Memcpy)->Arg(32)->Arg(4096);
BENCHMARK(FreshBase64Encoder)->Arg(32)->Arg(4096);
BENCHMARK(ReusedBase64Encoder)->Arg(32)->Arg(4096);
BENCHMARK(ReusedBase64Decoder)->Arg(32)->Arg(4096);
BENCHMARK(XorEncrypt)->Arg(32)->Arg(4096);
BENCHMARK(XorDecrypt)->Arg(32)->Arg(4096);

#if !defined(_WIN32)
// A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
// place. The same array then holds the real path for setenv and rmdir.
char g_folder[] = "/tmp/vccbs-bench-keys-XXXXXX";
vccbs::KBasicCNGCrypt* g_key = nullptr;

// rmdir removes only an empty folder, so the key has to go first.
void removeKeyStore() {
    g_key->deleteKey();
    rmdir(g_folder);
}

// Creates the key on the first call and returns the same one afterwards, so both device benchmarks
// share it. There is no lock; the benchmarks below are registered without extra threads.
vccbs::KBasicCNGCrypt& benchKey() {
    if (!g_key) {
        if (!mkdtemp(g_folder)) std::abort();
        // Set before the key object is constructed and opened, so both steps run with the fresh
        // folder in the environment.
        setenv("VCCBS_KEYSTORE", g_folder, 1);
        g_key = new vccbs::KBasicCNGCrypt();
        if (!g_key->open(vccbs::newGuidString().c_str(), 4096)) std::abort();
        // Registered only after the key is open and only once, since later calls skip this block.
        // g_key is not deleted, so the handler can still use it at exit.
        std::atexit(removeKeyStore);
    }
    return *g_key;
}

void DeviceEncrypt(benchmark::State& state) {
    // Fetched before the loop, which keeps creating the key out of the measured time.
    vccbs::KBasicCNGCrypt& key = benchKey();
    const qn_mutable_string v("short value");
    // Kept across iterations, unlike the fresh output of the XOR benchmarks, so the two are not
    // timed under the same conditions.
    qn_mutable_string out;
    for (auto _ : state) {
        key.encrypt(v, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void DeviceDecrypt(benchmark::State& state) {
    vccbs::KBasicCNGCrypt& key = benchKey();
    qn_mutable_string cipher, out;
    // The cipher must come from the same key that decrypts it below; benchKey() ensures that
    // within one process.
    key.encrypt(qn_mutable_string("short value"), cipher);
    for (auto _ : state) {
        key.decrypt(cipher, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// No size argument, as the value is a fixed short text.
BENCHMARK(DeviceEncrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeviceDecrypt)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
