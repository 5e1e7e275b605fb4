// MD5 and its digest text. Fixtures: the test suite of RFC 1321 appendix A.5,
// and digests computed with Python's hashlib (an implementation of its own):
//   python3 -c 'import hashlib; print(hashlib.md5(b"a" * 55).hexdigest())'
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/md5.h"
#include "digest_fixtures.h"
#include "support/scenario.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace vccbs_test {
namespace {

using namespace vccbs;

using vccbs_test::widen;

// Checks MD5 by three routes: a buffer with a length, a context fed in pieces, and a file on disk.
// Expected digests are lowercase hex text. Wide results are compared with it through widen(), raw
// context digests pass through hexOf(), and file digests come back through the fixture's
// digestOf(). The context test picks its message from this table by index, so the order of the
// rows matters. Where a call is to fail, the output buffer starts with '#', which must still be
// there afterwards.
const struct {
    const char* text;
    const char* digest;
} kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Expects 16 digest bytes and writes the high half of each first, so 0xd4 becomes "d4". Doing this
// here keeps the context tests independent of the library's own hex conversion.
std::string hexOf(const unsigned char* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

TEST(Md5, RfcSuiteWithTrueLengthAndWithLengthZero) {
    for (const auto& c : kRfcSuite) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(md5HexString(bytes(c.text), std::strlen(c.text)), widen(c.digest));
        // Length 0 means "measure up to the NUL", not "no bytes": "abc" with 0 must give the
        // digest of "abc", not that of the empty message.
        EXPECT_EQ(md5HexString(bytes(c.text), 0), widen(c.digest));
    }
}

// MD5 appends one 0x80 byte and an 8-byte length, then fills up to a multiple of 64. 55 bytes just
// fit one block (55 + 1 + 8 = 64), while 56 need a second. 119 and 120 repeat that edge one block
// later.
TEST(Md5, PaddingBoundariesAndEmbeddedNul) {
    const struct {
        std::size_t n;
        const char* digest;
    } cases[] = {{55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
                 {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
                 {65, "c743a45e0d2e6a95cb859adae0248435"}, {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
                 {120, "5f61c0ccad4cac44c75ff505e1f1e537"}};
    for (const auto& c : cases) {
        const std::string text(c.n, 'a');
        EXPECT_EQ(md5HexString(bytes(text.c_str()), c.n), widen(c.digest)) << c.n;
    }
    // A length other than zero is taken as given, so the NUL in the middle is hashed like any
    // other byte.
    EXPECT_EQ(md5HexString(bytes("a\0b"), 3), widen("70350f6027bce3713f6b76473084309b"));
}

TEST(Md5, ContextTakesTheMessageInAnyPieces) {
    const std::string text = kRfcSuite[6].text;  // 80 bytes
    // The splits fall on and beside the 64-byte block edge. With 56 and then 8, the second piece
    // exactly completes a block and 16 bytes remain for the third. Zero-length pieces must change
    // nothing.
    for (std::size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 79u, 80u}) {
        for (std::size_t second : {0u, 1u, 8u, 64u}) {
            // Without this skip the third length, an unsigned difference, would wrap round to a
            // huge value, as for 79 + 8 out of 80.
            if (first + second > text.size()) continue;
            Md5Context context;
            context.update(text.data(), first);
            context.update(text.data() + first, second);
            context.update(text.data() + first + second, text.size() - first - second);
            EXPECT_EQ(hexOf(context.finalize()), kRfcSuite[6].digest) << first << "+" << second;
        }
    }
}

TEST(Md5, SecondFinalizeKeepsTheDigestAndAnUpdateGoesOnFromThePaddedState) {
    Md5Context context;
    context.update("abc", 3);
    const unsigned char* digest = context.finalize();
    EXPECT_EQ(hexOf(digest), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hexOf(context.finalize()), "900150983cd24fb0d6963f7d28e17f72");
    // The same pointer must come back, not just equal bytes.
    EXPECT_EQ(context.finalize(), digest);
    // "abc", its padding and its bit length form one 64-byte block; "d" follows
    // it: the MD5 of those 65 bytes.
    context.update("d", 1);
    // The length in the final padding must also count the first padding: 65 bytes, or 520 bits,
    // not the 4 bytes passed in.
    EXPECT_EQ(hexOf(context.finalize()), "26199edc0684cec27628b74c32bdcbe5");
}

TEST(Md5, HexCopiesTheTextAndCountsNegativeLengthsAsZero) {
    // The NUL after "abc" separates the cases: lengths of zero or below stop there and hash 3
    // bytes, while 1 hashes only "a".
    const unsigned char data[] = "abc\0xyz";
    const struct {
        std::int32_t length;
        const char* digest;
    } cases[] = {{3, "900150983cd24fb0d6963f7d28e17f72"},
                 {0, "900150983cd24fb0d6963f7d28e17f72"},
                 {-1, "900150983cd24fb0d6963f7d28e17f72"},
                 {INT32_MIN, "900150983cd24fb0d6963f7d28e17f72"},
                 {1, "0cc175b9c0f1b6a831c399e269772661"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The text takes 32 digits and a terminator, indexes 0 to 32. The spare units hold '#', so
        // a write at index 33 shows up.
        platform::wchar out[40];
        std::fill(out, out + 40, platform::wchar('#'));
        EXPECT_TRUE(md5Hex(data, out, c.length));
        EXPECT_EQ(platform::wstring(out), widen(c.digest));
        EXPECT_EQ(out[33], platform::wchar('#')) << "wrote past 33 units";
    }
    platform::wchar out[33] = {'#', 0};
    EXPECT_FALSE(md5Hex(nullptr, out, 3));
    EXPECT_FALSE(md5Hex(data, nullptr, 3));
    EXPECT_EQ(out[0], platform::wchar('#'));
}

// GoogleTest builds a new fixture object for each test, so no test sees files left in m_dir by
// another.
class Md5File : public ::testing::Test {
protected:
    platform::wstring path(const std::string& name) const { return widen(m_dir.file(name)); }

    // The digest text, or "#" when md5FileHex failed and left the output alone.
    std::string digestOf(const platform::wstring& path) {
        platform::wchar out[33] = {'#', 0};
        if (!md5FileHex(path.c_str(), out)) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // would not compile in a function that returns a string.
            EXPECT_EQ(platform::wstring(out), widen("#")) << "the output was touched";
            return "#";
        }
        // Takes exactly 32 units, whatever follows them. A real digest can therefore never be
        // mistaken for the one-character "#".
        return vccbs_test::narrow(platform::wstring(out, out + 32));
    }

    vccbs_test::TempDir m_dir;
};

TEST_F(Md5File, EmptySmallAndMultiChunkFiles) {
    ASSERT_TRUE(vccbs_test::writeFile(m_dir.file("empty.bin"), ""));
    ASSERT_TRUE(vccbs_test::writeFile(m_dir.file("abc.bin"), "abc"));
    // 3 x 64 KiB + 17 bytes of (7 i + 3) mod 251, digest from hashlib.
    std::string large(3 * 65536 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so each 64 KiB stretch
    // starts at another point of it. A stretch that is dropped, repeated or swapped therefore
    // changes the data hashed.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7 + 3) % 251);
    ASSERT_TRUE(vccbs_test::writeFile(m_dir.file("large.bin"), large));
    EXPECT_EQ(digestOf(path("empty.bin")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digestOf(path("abc.bin")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digestOf(path("large.bin")), "390ef320368e883f665e915f249de908");
}

TEST_F(Md5File, NonAsciiPathIsFound) {
    // A hex escape runs on through every hex digit after it. "\xaf" ends here only because 'g' is
    // not one; a letter from a to f would need a split literal.
    const std::string name = "d\xc3\xafgest-\xe6\x96\x87.bin";  // "dïgest-文.bin"
    ASSERT_TRUE(vccbs_test::writeFile(m_dir.file(name), "abc"));
    EXPECT_EQ(digestOf(path(name)), "900150983cd24fb0d6963f7d28e17f72");
}

// A file that cannot be opened is a failure, not a success with an untouched
// output: the plugin check fails either way, and no other caller exists.
TEST_F(Md5File, MissingFileOrFolderFailsAndLeavesTheOutputAlone) {
    EXPECT_EQ(digestOf(path("missing.bin")), "#");
    // On Linux a folder can be opened for reading and fails only at the read, so checking the open
    // alone would not be enough.
    EXPECT_EQ(digestOf(widen(m_dir.path())), "#");
    platform::wchar out[33] = {'#', 0};
    EXPECT_FALSE(md5FileHex(nullptr, out));
    EXPECT_FALSE(md5FileHex(path("missing.bin").c_str(), nullptr));
}

#if !defined(_WIN32)
// Linux only: a FIFO in the file's place. The digest must not wait for a writer.
TEST_F(Md5File, FifoFailsAtOnce) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A regression would show as a hanging test, not as a wrong digest.
    ASSERT_EQ(mkfifo(m_dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(digestOf(path("fifo")), "#");
}
#endif

}  // namespace
}  // namespace vccbs_test
