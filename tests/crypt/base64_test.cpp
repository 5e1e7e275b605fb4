// Base64 with padding. Fixtures: the test vectors of RFC 4648 section 10, and
// all 256 byte values as `base64 -w0` (GNU coreutils) writes them:
//   python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' | base64 -w0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/base64.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

// Checks the Base64 encoder, decoder and length helpers against fixed texts, empty or null input
// and malformed text. The fixed-text cases go through encode and decode, which give the routine a
// buffer three bytes longer than the length helper asks for and fail the test if those bytes
// change. The length helpers therefore matter twice: they size these buffers, and LengthHelpers
// checks them against a table.
typedef std::vector<unsigned char> Bytes;

// 256 bytes are 85 groups of three and one byte over, so the text has 86 * 4 = 344 characters and
// ends in two '='.
const char kAllBytes[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN"
    "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqb"
    "nJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp"
    "6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";

std::string encode(const Bytes& in) {
    // '#' is outside the Base64 alphabet, so a stray character cannot pass for filler.
    std::string out(base64EncodedLength(in.size()) + 3, '#');
    const std::size_t n = base64Encode(in.data(), in.size(), &out[0]);
    EXPECT_EQ(n, base64EncodedLength(in.size()));
    EXPECT_EQ(out.substr(n), "###") << "wrote past the encoded length";
    return out.substr(0, n);
}

Bytes decode(const std::string& text) {
    Bytes out(base64DecodedLength(text.size()) + 3, 0xee);
    const std::size_t n = base64Decode(text.data(), text.size(), out.data());
    EXPECT_LE(n, base64DecodedLength(text.size()));
    // The guard starts at the upper bound, not at n: for "Zg==" one byte is decoded, the bound is
    // 3, and bytes 3 to 5 must still be 0xee.
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(base64DecodedLength(text.size())), out.end()),
              Bytes(3, 0xee))
        << "wrote past the decoded length";
    out.resize(n);
    return out;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, RfcVectorsEncodeWithPaddingAndDecodeWithOrWithoutIt) {
    const struct {
        const char* plain;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(encode(bytesOf(c.plain)), c.text);
        EXPECT_EQ(decode(c.text), bytesOf(c.plain));
        std::string bare = c.text;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        EXPECT_EQ(decode(bare), bytesOf(c.plain));
    }
}

TEST(Base64, AllByteValuesMatchTheSystemTool) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(encode(all), kAllBytes);
    EXPECT_EQ(decode(kAllBytes), all);
}

TEST(Base64, EmptyInputsAndPaddingAloneGiveNothing) {
    // The initializer sets just the first element to 0xee and the rest to zero, so out[0] is the
    // one that shows a write.
    unsigned char out[8] = {0xee};
    char text[8] = {'#'};
    EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>("f"), 0, text), 0u);
    EXPECT_EQ(base64Encode(nullptr, 3, text), 0u);
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(base64Decode("====", 4, out), 0u);
    EXPECT_EQ(base64Decode("=", 1, out), 0u);
    EXPECT_EQ(base64Decode("Zg==", 0, out), 0u);
    EXPECT_EQ(base64Decode(nullptr, 4, out), 0u);
    EXPECT_EQ(base64Decode("Zg==", 4, nullptr), 0u);
    EXPECT_EQ(out[0], 0xee);
}

TEST(Base64, LengthHelpers) {
    const struct {
        // Both lengths round up to whole groups: 5 characters count as two groups, hence room for
        // 6 bytes.
        std::size_t n, encoded, decoded;
    } cases[] = {{0, 0, 0}, {1, 4, 3}, {2, 4, 3}, {3, 4, 3}, {4, 8, 3}, {5, 8, 6}, {8, 12, 6}, {9, 12, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64EncodedLength(c.n), c.encoded) << c.n;
        EXPECT_EQ(base64DecodedLength(c.n), c.decoded) << c.n;
    }
}

TEST(Base64, UncheckedTextStaysWithinItsRoomAndIsDeterministic) {
    // Characters outside the alphabet, '=' inside the text, a lone last character:
    // no error is reported, the output keeps to base64DecodedLength and the same
    // text always gives the same bytes.
    const char* texts[] = {"Z", "Zm9vY", "Zm9v!!!!", "Zm=vYg", "\x80\xff\x01\x02", "Zm9v====Zg=="};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode(text), decode(text));
    }
    // The fifth character carries 6 bits, too few for a byte, and is dropped.
    EXPECT_EQ(decode("Zm9vY"), bytesOf("foo"));
}

}  // namespace
}  // namespace vccbs_test
