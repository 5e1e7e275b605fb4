// The project's own AES, MD5 and Base64 against OpenSSL and Crypto++, side by
// side in one run, same input and same work per iteration:
//  - AES-256 ECB with PKCS #7 padding, key schedule included, encryption of 16
//    bytes and encryption and decryption of 1 MiB: aesEncryptPadded /
//    aesDecryptPadded against OpenSSL's EVP AES-256-ECB (padding on, a reused
//    context initialised with the key each time) and Crypto++'s ECB_Mode<AES>
//    (key set each time; whole blocks through ProcessData plus the padded last
//    block by hand, so no filter costs are counted against it);
//  - MD5 of 64 bytes and of 1 MiB: Md5Context against OpenSSL's MD5_Init /
//    MD5_Update / MD5_Final (the assembly core, no EVP dispatch);
//  - the MD5 of a 64 MiB file: md5FileHex against fopen / fread in 64 KiB chunks
//    / MD5_Update of the same file (in the page cache after the first pass);
//  - Base64 with padding of 1 MiB: base64Encode / base64Decode against a fresh
//    Crypto++ Base64Encoder (no line breaks) / Base64Decoder into an ArraySink
//    of the right size.
// OpenSSL and Crypto++ use the processor's AES instructions where it has them;
// the own AES is the portable table-driven form.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/base64.h"
#include "crypt/md5.h"

namespace {

// Registers benchmark functions in matched sets and hands them to Google Benchmark, which calls
// each with a State. Each function builds its buffers before the timed loop, repeats one operation
// inside it, and afterwards reports a byte count from which throughput is computed. The data comes
// from one deterministic generator, so competing implementations process identical bytes. Where a
// set needs ready-made ciphertext or Base64 text, the project's own encoder produces it once,
// untimed, for both its own decoder and the others. The file digests share one temporary file that
// is created on first use.
typedef std::vector<unsigned char> Bytes;

constexpr std::size_t kMiB = 1024 * 1024;

// A linear congruential generator with a fixed seed: every call yields the same sequence, so a
// shorter input is a prefix of a longer one. The unsigned arithmetic wraps modulo 2^32 by design.
Bytes input(std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 0x12345678;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state. In a generator modulo a power of two the low bits
        // repeat quickly (the lowest byte every 256 steps), whereas bit 23 alone has a period of
        // 2^24, longer than the largest input of 2^20 bytes.
        b[i] = static_cast<unsigned char>(x >> 23);
    }
    return b;
}

Bytes key32() {
    Bytes k = input(32);
    // Without this change the key would equal the first 32 bytes of the plaintext, as both come
    // from the same sequence.
    k[0] ^= 0x5a;
    return k;
}

// ---- AES-256 ECB, PKCS #7 ---------------------------------------------------

void AesEncrypt_Own(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    const Bytes key = key32();
    // PKCS #7 always adds at least one byte, so an input that is already a multiple of 16 grows by
    // a whole block: 16 bytes become 32, and 1,048,576 become 1,048,592.
    Bytes out(static_cast<std::size_t>(vccbs::aesPaddedLength(static_cast<std::uint32_t>(in.size()))));
    for (auto _ : state) {
        vccbs::aesEncryptPadded(key.data(), in.data(), out.data(), static_cast<std::uint32_t>(in.size()));
        benchmark::DoNotOptimize(out.data());
        // Together with the escaped pointer above, this makes the compiler assume the output is
        // read, so it can't drop the encryption or move it out of the loop.
        benchmark::ClobberMemory();
    }
    // Encryption counts plaintext bytes, without the padding. The iteration count is final only
    // once the loop has ended.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void AesEncrypt_OpenSsl(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    const Bytes key = key32();
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, last = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        // Update reports in n how many bytes it wrote, and the padding block must follow directly
        // after them. For 16 input bytes n is 16, and the final call writes bytes 16 to 31.
        EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void AesEncrypt_CryptoPP(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    const Bytes key = key32();
    Bytes out(in.size() + 16);
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption ecb;
    for (auto _ : state) {
        ecb.SetKey(key.data(), key.size());
        // The part made of full blocks. Both registered sizes divide by 16, so here it is the
        // whole input and rest is 0; a 20-byte input would give whole = 16 and rest = 4.
        const std::size_t whole = in.size() - in.size() % 16;
        ecb.ProcessData(out.data(), in.data(), whole);
        unsigned char last[16];
        const std::size_t rest = in.size() - whole;
        std::memcpy(last, in.data() + whole, rest);
        // Each padding byte holds the number of padding bytes: with rest = 0 the block is sixteen
        // times 16, with rest = 4 it ends in twelve times 12.
        std::memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
        // ECB carries nothing from one block to the next, so a separate call for the last block
        // gives the same ciphertext as one call over everything.
        ecb.ProcessData(out.data() + whole, last, 16);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Encrypts with the project's own AES for all three decryption benchmarks. They call it before
// their loops, so its cost isn't measured.
Bytes cipherOf(const Bytes& plain, const Bytes& key) {
    Bytes cipher(static_cast<std::size_t>(vccbs::aesPaddedLength(static_cast<std::uint32_t>(plain.size()))));
    vccbs::aesEncryptPadded(key.data(), plain.data(), cipher.data(),
                            static_cast<std::uint32_t>(plain.size()));
    return cipher;
}

void AesDecrypt_Own(benchmark::State& state) {
    const Bytes key = key32();
    const Bytes cipher = cipherOf(input(static_cast<std::size_t>(state.range(0))), key);
    Bytes out(cipher.size());
    for (auto _ : state) {
        std::uint32_t n = 0;
        vccbs::aesDecryptPadded(key.data(), cipher.data(), out.data(),
                                static_cast<std::uint32_t>(cipher.size()), &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // Decryption counts ciphertext bytes, padding included, which is 16 more per iteration than
    // the encryption side counts for the same plaintext.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}

void AesDecrypt_OpenSsl(benchmark::State& state) {
    const Bytes key = key32();
    const Bytes cipher = cipherOf(input(static_cast<std::size_t>(state.range(0))), key);
    Bytes out(cipher.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, last = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_DecryptUpdate(ctx, out.data(), &n, cipher.data(), static_cast<int>(cipher.size()));
        // With padding on, Update holds back the last block until this call, which strips the
        // padding. For the 1 MiB plaintext n is 1,048,576 and last is 0, since that block is all
        // padding.
        EVP_DecryptFinal_ex(ctx, out.data() + n, &last);
        benchmark::DoNotOptimize(n + last);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}

void AesDecrypt_CryptoPP(benchmark::State& state) {
    const Bytes key = key32();
    const Bytes cipher = cipherOf(input(static_cast<std::size_t>(state.range(0))), key);
    Bytes out(cipher.size());
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption ecb;
    for (auto _ : state) {
        ecb.SetKey(key.data(), key.size());
        ecb.ProcessData(out.data(), cipher.data(), cipher.size());
        // Derives the plaintext length from the last padding byte alone: 1,048,592 - 16 =
        // 1,048,576. A value above 16 can't be a padding length and gives 0.
        const std::size_t n = out.back() <= 16 ? cipher.size() - out.back() : 0;
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}

// Arg supplies state.range(0). The 16-byte runs are dominated by per-call costs such as the key
// schedule, the 1 MiB runs by the block loop.
BENCHMARK(AesEncrypt_Own)->Name("AesEncrypt/own")->Arg(16)->Arg(kMiB);
BENCHMARK(AesEncrypt_OpenSsl)->Name("AesEncrypt/openssl")->Arg(16)->Arg(kMiB);
BENCHMARK(AesEncrypt_CryptoPP)->Name("AesEncrypt/cryptopp")->Arg(16)->Arg(kMiB);
BENCHMARK(AesDecrypt_Own)->Name("AesDecrypt/own")->Arg(kMiB);
BENCHMARK(AesDecrypt_OpenSsl)->Name("AesDecrypt/openssl")->Arg(kMiB);
BENCHMARK(AesDecrypt_CryptoPP)->Name("AesDecrypt/cryptopp")->Arg(kMiB);

// ---- MD5 ---------------------------------------------------------------------

void Md5_Own(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        vccbs::Md5Context context;
        context.update(in.data(), in.size());
        benchmark::DoNotOptimize(context.finalize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void Md5_OpenSsl(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5_CTX context;
        MD5_Init(&context);
        MD5_Update(&context, in.data(), in.size());
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// MD5 appends at least 9 bytes, so a 64-byte message takes two 64-byte blocks, although only 64
// bytes are counted; at 1 MiB the extra block hardly matters.
BENCHMARK(Md5_Own)->Name("Md5/own")->Arg(64)->Arg(kMiB);
BENCHMARK(Md5_OpenSsl)->Name("Md5/openssl")->Arg(64)->Arg(kMiB);

// A 64 MiB file in the temporary folder, written once for both file benchmarks
// and removed at exit.
class BigFile {
public:
    static constexpr std::size_t kSize = 64 * kMiB;

    // The static object is built on the first call, so the file is written only if a file
    // benchmark runs. Callers fetch the path before their loops, which keeps the writing out of
    // the timing.
    static const std::string& path() {
        static BigFile file;
        return file.m_path;
    }

private:
    BigFile() {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/vccbs-digest-bench-" +
                 std::to_string(std::rand()) + ".bin";
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        const Bytes chunk = input(kMiB);
        // Writes the same 1 MiB block 64 times, so only that much memory is needed. If the file
        // couldn't be opened, nothing is written and the failure shows up when a benchmark opens
        // the path.
        for (std::size_t i = 0; f && i < kSize / kMiB; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        if (f) std::fclose(f);
    }
    ~BigFile() { std::remove(m_path.c_str()); }

    std::string m_path;
};

void Md5File_Own(benchmark::State& state) {
    // Widens the path one char at a time, which suits ASCII paths. Both iterators belong to the
    // same static string, because path() returns a reference.
    const vccbs::platform::wstring path(BigFile::path().begin(), BigFile::path().end());
    // Room for 32 hex digits, two per digest byte, and the terminator.
    vccbs::platform::wchar out[33];
    for (auto _ : state) {
        if (!vccbs::md5FileHex(path.c_str(), out)) state.SkipWithError("md5FileHex failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigFile::kSize));
}

void Md5File_OpenSsl(benchmark::State& state) {
    const std::string& path = BigFile::path();
    std::vector<unsigned char> chunk(64 * 1024);
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("fopen failed");
            // A range-based benchmark loop doesn't end by itself after SkipWithError, and the code
            // below would read from a null stream.
            break;
        }
        MD5_CTX context;
        MD5_Init(&context);
        // 1,024 full chunks cover the file; the next read returns 0 and ends the loop.
        for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;)
            MD5_Update(&context, chunk.data(), n);
        std::fclose(f);
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigFile::kSize));
}

BENCHMARK(Md5File_Own)->Name("Md5File/own")->Unit(benchmark::kMillisecond);
BENCHMARK(Md5File_OpenSsl)->Name("Md5File/openssl")->Unit(benchmark::kMillisecond);

// ---- Base64 with padding ----------------------------------------------------------

void Base64Encode_Own(benchmark::State& state) {
    // 1 MiB leaves a remainder of 1 when divided by 3, so the text ends in two padding characters
    // and the incomplete last group is exercised as well.
    const Bytes in = input(kMiB);
    std::string out(vccbs::base64EncodedLength(in.size()), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(vccbs::base64Encode(in.data(), in.size(), &out[0]));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void Base64Encode_CryptoPP(benchmark::State& state) {
    const Bytes in = input(kMiB);
    Bytes out(vccbs::base64EncodedLength(in.size()));
    for (auto _ : state) {
        // The encoder takes ownership of the sink and deletes it, so both are created anew in each
        // iteration and their setup is part of the measured time.
        CryptoPP::Base64Encoder encoder(new CryptoPP::ArraySink(out.data(), out.size()), false);
        encoder.Put(in.data(), in.size());
        // Flushes the leftover byte and its padding; without it the last group would be missing
        // from the output.
        encoder.MessageEnd();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

std::string base64Text() {
    const Bytes in = input(kMiB);
    std::string text(vccbs::base64EncodedLength(in.size()), '\0');
    vccbs::base64Encode(in.data(), in.size(), &text[0]);
    return text;
}

void Base64Decode_Own(benchmark::State& state) {
    const std::string text = base64Text();
    Bytes out(vccbs::base64DecodedLength(text.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vccbs::base64Decode(text.data(), text.size(), out.data()));
        benchmark::ClobberMemory();
    }
    // Counts decoded bytes rather than characters of text, so the figure compares directly with
    // the encoding benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void Base64Decode_CryptoPP(benchmark::State& state) {
    const std::string text = base64Text();
    Bytes out(vccbs::base64DecodedLength(text.size()));
    for (auto _ : state) {
        CryptoPP::Base64Decoder decoder(new CryptoPP::ArraySink(out.data(), out.size()));
        decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
        decoder.MessageEnd();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

BENCHMARK(Base64Encode_Own)->Name("Base64Encode/own");
BENCHMARK(Base64Encode_CryptoPP)->Name("Base64Encode/cryptopp");
BENCHMARK(Base64Decode_Own)->Name("Base64Decode/own");
BENCHMARK(Base64Decode_CryptoPP)->Name("Base64Decode/cryptopp");

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
