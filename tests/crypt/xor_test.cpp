// The XOR transform: byte and text forms, the '@' marker forms, Base64 through
// reused pooled filters, and lists nested far beyond any stack.
#include <gtest/gtest.h>

#include <cryptopp/argnames.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypt/base64_stream.h"
#include "crypt/settings.h"
#include "crypt/xor_cipher.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

// Reference encoder for the tests: each call builds a new Crypto++ encoder, so the result can't
// depend on what an earlier message left behind in a reused filter. The encoder owns the
// StringSink, which writes straight into out.
std::string freshBase64(const std::string& bytes) {
    std::string out;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out));
    // Padding and line breaks are both off, so one byte gives two characters instead of four.
    // IsolatedInitialize configures the encoder alone and leaves the attached sink as it was
    // built.
    encoder.IsolatedInitialize(
        CryptoPP::MakeParameters(CryptoPP::Name::Pad(), false)(CryptoPP::Name::InsertLineBreaks(), false));
    encoder.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    // Ending the message flushes the last group of one or two bytes; without it the tail of the
    // output would be missing.
    encoder.MessageEnd();
    return out;
}

// The XOR with the key setting, computed here independently of the cipher.
std::string xorWithKey(const std::string& data) {
    // The key repeats over the data: with 64 key bytes, data byte 64 meets key[0] again. It must
    // not be empty, because its size is the divisor in the index.
    const std::string& key = settingValue(Setting::xorKey);
    std::string out = data;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

qn_mutable_string q(const std::string& s) { return qn_mutable_string(s.data(), std::ptrdiff_t(s.size())); }
std::string s(const qn_mutable_string& v) { return std::string(v.data(), v.size()); }

// A failed encryption is recorded but does not stop the caller, which then gets whatever the
// output holds.
std::string enc(const std::string& plain) {
    qn_mutable_string out;
    EXPECT_TRUE(KBasicXOR::instance().encrypt(q(plain), out));
    return s(out);
}

// Status and text are kept together because a failed decryption can still deliver text, as some
// marker cases expect.
struct Decrypted {
    bool ok;
    std::string text;
};

// The output starts out holding `before`, since some marker forms keep or extend the existing text
// where others replace it.
Decrypted dec(const std::string& text, const std::string& before = std::string()) {
    qn_mutable_string out = q(before);
    const bool ok = KBasicXOR::instance().decrypt(q(text), out);
    return Decrypted{ok, s(out)};
}

TEST(XorSettings, KeyHasSixtyFourBytesWithoutNul) {
    const std::string& key = settingValue(Setting::xorKey);
    ASSERT_EQ(key.size(), 64u);
    // strlen stops at the first NUL, so a length of 64 here shows that none of the key bytes is
    // zero.
    EXPECT_EQ(std::strlen(key.c_str()), 64u);
    // Restored once: the same storage every time.
    EXPECT_EQ(&settingValue(Setting::xorKey), &key);
}

// Turns two digits at a time into one byte: "0a41" becomes 0x0A, 0x41. An odd last digit is
// dropped, and a pair that doesn't start with a hex digit makes stoi throw.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(XorSettings, EverySettingIsRestoredToItsConfiguredValue) {
    // The keys and the IV arrive from the build as hex text, because they may hold arbitrary
    // bytes; the publisher names arrive as plain text.
    const struct {
        Setting setting;
        std::string expected;
    } cases[] = {
        {Setting::xorKey, fromHex(VCCBS_TEST_XOR_KEY)},
        {Setting::productFileKey, fromHex(VCCBS_TEST_PRODUCT_FILE_KEY)},
        {Setting::pluginPathKey, fromHex(VCCBS_TEST_PLUGIN_PATH_KEY)},
        {Setting::pluginPathIv, fromHex(VCCBS_TEST_PLUGIN_PATH_IV)},
        {Setting::digestListKey, fromHex(VCCBS_TEST_DIGEST_LIST_KEY)},
        {Setting::publisherName1, VCCBS_TEST_PUBLISHER_NAME_1},
        {Setting::publisherName2, VCCBS_TEST_PUBLISHER_NAME_2},
    };
    for (const auto& c : cases) EXPECT_EQ(settingValue(c.setting), c.expected) << static_cast<int>(c.setting);
    EXPECT_EQ(settingValue(Setting::productFileKey).size(), 32u);
    EXPECT_EQ(settingValue(Setting::pluginPathKey).size(), 16u);
    EXPECT_EQ(settingValue(Setting::pluginPathIv).size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(settingValue(Setting::digestListKey).at(0)),
              0x30u);  // a DER SEQUENCE
}

TEST(XorBytes, Base64FormIsXorThenUnpaddedBase64) {
    // Lengths 1 to 4 cover each remainder of the three-byte Base64 group, 63 to 65 straddle the
    // end of the 64-byte key, and 200 wraps around it three times.
    for (std::size_t n : {1u, 2u, 3u, 4u, 63u, 64u, 65u, 200u}) {
        std::string data(n, '\0');
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 37 + 1);
        char* out = nullptr;
        ASSERT_TRUE(KBasicXOR::instance().encryptData(reinterpret_cast<const unsigned char*>(data.data()),
                                                      static_cast<std::int32_t>(n), &out, true));
        EXPECT_EQ(std::string(out), freshBase64(xorWithKey(data))) << n;
        // encryptData hands over a buffer that the caller releases with free, not delete.
        std::free(out);
    }
}

TEST(XorBytes, RawFormEndsWithMarkerAndNul) {
    // The explicit length is needed because the data begins with a NUL byte.
    const std::string data("\x00\x01hello", 7);
    char* out = nullptr;
    ASSERT_TRUE(KBasicXOR::instance().encryptData(reinterpret_cast<const unsigned char*>(data.data()), 7,
                                                  &out, false));
    EXPECT_EQ(std::string(out, 7), xorWithKey(data));
    EXPECT_EQ(out[7], '@');
    EXPECT_EQ(out[8], 's');
    EXPECT_EQ(out[9], '\0');
    char* back = nullptr;
    // Only the 7 data bytes are passed back, so the "@s" marker behind them is not decrypted as
    // data.
    ASSERT_TRUE(
        KBasicXOR::instance().decryptData(reinterpret_cast<const unsigned char*>(out), 7, &back, false));
    EXPECT_EQ(std::string(back, 7), data);
    EXPECT_EQ(back[7], '\0');
    std::free(out);
    std::free(back);
}

TEST(XorBytes, ArgumentChecksLeaveOutUntouched) {
    // The address of a local serves as a sentinel: if a rejected call stored anything in out, even
    // null, the final comparison would fail.
    char marker = 'x';
    char* out = &marker;
    const unsigned char data[1] = {'a'};
    for (bool base64 : {true, false}) {
        EXPECT_FALSE(KBasicXOR::instance().encryptData(nullptr, 1, &out, base64));
        EXPECT_FALSE(KBasicXOR::instance().encryptData(data, 0, &out, base64));
        EXPECT_FALSE(KBasicXOR::instance().encryptData(data, -5, &out, base64));
        EXPECT_FALSE(KBasicXOR::instance().encryptData(data, 1, nullptr, base64));
        EXPECT_FALSE(KBasicXOR::instance().decryptData(nullptr, 1, &out, base64));
        EXPECT_FALSE(KBasicXOR::instance().decryptData(data, 0, &out, base64));
        EXPECT_FALSE(KBasicXOR::instance().decryptData(data, 1, nullptr, base64));
    }
    EXPECT_EQ(out, &marker);
}

TEST(XorText, RoundTripAndShapeOfEncryptedText) {
    std::mt19937 random(7);
    for (std::size_t n = 1; n <= 300; ++n) {
        std::string plain(n, 'a');
        // The range is 1 to 255. Decrypted text ends at the first NUL, so a zero byte would cut
        // the round trip short.
        for (char& c : plain) c = static_cast<char>(1 + random() % 255);  // no NUL
        const std::string text = enc(plain);
        EXPECT_EQ(text.size(), (n * 4 + 2) / 3) << n;  // 1 -> 2, 2 -> 3, 3 -> 4
        // An '@' in the encoded text would be taken for a marker, and the other characters would
        // mean padding or line breaks.
        EXPECT_EQ(text.find_first_of("=@\r\n"), std::string::npos) << text;
        const Decrypted back = dec(text);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.text, plain);
    }
}

TEST(XorText, EmptyInputFailsAndEmptiesOutput) {
    qn_mutable_string out("previous");
    // Failure on empty input must also clear the old text, unlike an empty "@L" list, which leaves
    // the output alone.
    EXPECT_FALSE(KBasicXOR::instance().encrypt(qn_mutable_string(), out));
    EXPECT_TRUE(out.empty());
    const Decrypted d = dec("", "previous");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.text, "");
}

TEST(XorText, PlaintextEndsAtFirstNul) {
    // The ciphertext comes from the reference helpers, so all five bytes, including the NUL and
    // "cd", are certain to be in it.
    const Decrypted d = dec(freshBase64(xorWithKey(std::string("ab\0cd", 5))));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, "ab");
}

TEST(XorText, InvalidBase64IsSkippedNotRejected) {
    const std::string text = enc("hello world");
    std::string noisy;
    for (char c : text) {
        noisy += c;
        noisy += "=\n*";
    }
    const Decrypted d = dec(noisy);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, "hello world");
    EXPECT_EQ(dec(text + "==").text, "hello world");  // padded text decodes alike
}

TEST(XorText, MarkerForms) {
    const std::string a = enc("alpha"), b = enc("beta"), c = enc("gamma");
    // Each row gives the input, the output's content beforehand, the expected status and the
    // expected text. Status and text are separate results: with an empty piece between two good
    // ones the call reports false, yet "alpha beta" is delivered.
    struct Case {
        std::string text;
        std::string before;
        bool ok;
        std::string result;
    } cases[] = {
        {"@Invalid", "", true, "@Invalid"},
        {a + "@I", "old", true, "@Invalid"},
        {a + "@", "", true, "alpha"},      // a trailing '@': the part before it
        {a + "@s", "old", true, "alpha"},  // any other marker: a single value, replacing
        {"@L", "kept", true, "kept"},      // an empty list leaves the output
        {"@T", "", true, ""},
        {a + "," + b + "@L", "", true, "alpha beta"},
        {a + "," + b + "@T", "old", true, "old alpha beta"},
        {a + ",," + b + "@L", "", false, "alpha beta"},  // the empty piece fails, no doubled space
        {a + "," + b + ",@L", "", true, "alpha beta"},   // a trailing comma adds no piece
        {",@L", "", false, ""},
        {a + "," + b + "@L," + c + "@L", "", true, "alpha beta gamma"},  // nested list
        {a + ",@Invalid," + b + "@L", "", true, "alpha @Invalid beta"},
        {a + "@x," + b + "@L", "", true, "alpha beta"},  // pieces in the single form
        {"@@L", "x", false, "x"},                        // the piece "@" decodes nothing
    };
    for (const Case& k : cases) {
        const Decrypted d = dec(k.text, k.before);
        EXPECT_EQ(d.ok, k.ok) << k.text;
        EXPECT_EQ(d.text, k.result) << k.text;
    }
}

TEST(XorText, MegabyteOfNestedListsNeitherRecursesNorCrawls) {
    // The text grows to 1,048,576 characters, which is 524,288 markers and as many list levels.
    // One stack frame per level would exhaust the stack, and rescanning the text at each level
    // would take quadratic time.
    std::string nested;
    nested.reserve(1 << 20);
    while (nested.size() < (1u << 20)) nested += "@L";
    Decrypted d = dec(nested, "before");
    EXPECT_TRUE(d.ok);
    // The innermost list is empty, so the earlier output must survive all the levels.
    EXPECT_EQ(d.text, "before");

    // The innermost value still comes out, through every level.
    d = dec(enc("deep") + nested);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, "deep");

    // This one is wide instead of deep: a single list of 100,001 pieces. Each decodes to "v" and
    // single spaces join them, giving 100,001 + 100,000 = 200,001 characters.
    std::string wide = enc("v");
    for (int i = 0; i < 100000; ++i) wide += "," + enc("v");
    d = dec(wide + "@L");
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text.size(), 100001u * 2 - 1);
}

TEST(XorText, PooledCodecMatchesFreshEncoderOnEveryThread) {
    // The check returns a bool and leaves the assertion to the main thread. Its seed makes each
    // thread's data repeatable.
    auto check = [](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 300; ++i) {
            // Lengths run from 0 to 99, so empty input is covered too.
            std::string bytes(random() % 100, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            Base64Codec codec;  // a pooled codec, used before by this or another thread
            const std::string& text =
                codec.encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            if (text != freshBase64(bytes)) return false;
            // Decoding from a copy keeps the input independent of any storage the codec may reuse
            // while it works.
            const std::string copy = text;
            if (codec.decode(copy.data(), copy.size()) != bytes) return false;
        }
        return true;
    };
    std::vector<std::thread> threads;
    // The element type is char because vector<bool> packs its elements into shared words, and
    // threads writing neighbouring ones would race.
    std::vector<char> results(4, 0);
    // t is captured by value, since the loop changes it while the threads run; each thread writes
    // only its own slot.
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = check(t + 1); });
    // The joins must come before the results are read: they make the threads' writes visible here.
    for (auto& th : threads) th.join();
    for (char r : results) EXPECT_TRUE(r);
}

// An operation that an exception stops part-way leaves its filters in the middle
// of a message; whoever takes a codec next (the pool hands out the filters put
// back last) must still get the exact Base64 of its own data.
TEST(XorText, CodecStoppedPartWayLeavesNoStateForTheNextUser) {
    std::string bytes(200, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 71 + 3);
    const std::string text = freshBase64(bytes);
    const std::string small = "next user";
    for (std::size_t failAfter : {1u, 5u, 37u, 100u}) {
        SCOPED_TRACE(failAfter);
        {
            // The inner scope matters: the codec is destroyed at its end, so the interrupted
            // filters are back in the pool before the next block takes a codec.
            Base64Codec codec;
            Base64Codec::failOutputAfterForTesting(failAfter);
            EXPECT_THROW(codec.encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                         std::bad_alloc);
            // Zero switches the forced failure off. It is set through the class, not the object,
            // so left on it could hit later operations. EXPECT_THROW doesn't leave the test when
            // it fails, so this line still runs.
            Base64Codec::failOutputAfterForTesting(0);
        }
        {
            Base64Codec codec;
            // The message differs from the interrupted one, so leftover characters or bits would
            // show in the comparison.
            EXPECT_EQ(codec.encode(reinterpret_cast<const unsigned char*>(small.data()), small.size()),
                      freshBase64(small));
            EXPECT_EQ(codec.decode(text.data(), text.size()), bytes);
        }
        {
            // Now the decoding side is interrupted, again with a codec taken from the pool.
            Base64Codec codec;
            Base64Codec::failOutputAfterForTesting(failAfter);
            EXPECT_THROW(codec.decode(text.data(), text.size()), std::bad_alloc);
            Base64Codec::failOutputAfterForTesting(0);
            // The same object goes on working too.
            EXPECT_EQ(codec.decode(text.data(), text.size()), bytes);
        }
        // Finally the whole cipher is checked. Each direction is compared with the reference
        // helpers, so matching errors in encrypt and decrypt can't cancel out.
        EXPECT_EQ(enc(small), freshBase64(xorWithKey(small)));
        EXPECT_EQ(dec(freshBase64(xorWithKey(small))).text, small);
    }
}

}  // namespace
}  // namespace vccbs_test
