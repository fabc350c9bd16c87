/*
 * Checks the stored format of encrypted buffers and texts, the key rule behind them, and the SHA-1
 * helper. A stored buffer is a 4-byte length, low byte first, followed by 16-byte blocks that are
 * encrypted independently of each other. The tests mostly encrypt into a buffer of known size,
 * compare exact bytes or decrypt again, then repeat the call with sizes that must be refused. Text
 * calls are held to the same format by comparing them with buffer calls on the packed UTF-16
 * bytes. Stored data depends on these exact bytes, so a changed expectation here means that
 * existing data would read differently.
 */
#include "crypto/Cryptor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zelbrin;
using zelbrin::test::SeededBytes;

namespace {

// Writes the high half of each byte first, so 0x1f becomes "1f" and results compare directly with
// published test vectors.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::vector<unsigned char> Unhex(const std::string& h)
{
    std::vector<unsigned char> v;
    // Testing i + 1 rather than subtracting from size() keeps an empty string from wrapping
    // around. An odd last digit is dropped, and std::stoi throws on a pair that does not start
    // with a number.
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// A cipher keyed in its constructor from the raw bytes of the password, so a test cannot use it
// before the key is set.
struct Keyed {
    CryptoppAESCryptor c;
    explicit Keyed(const std::string& pw) { KeyFromPassword(c, reinterpret_cast<const unsigned char*>(pw.data()), int(pw.size())); }
};

}  // namespace

TEST(Cipher, KnownAnswerAes128Block)
{
    // FIPS-197 appendix C.1: a 16-byte password is the whole key.
    auto key = Unhex("000102030405060708090a0b0c0d0e0f");
    auto plain = Unhex("00112233445566778899aabbccddeeff");
    CryptoppAESCryptor c;
    KeyFromPassword(c, key.data(), 16);
    // 4 bytes of length plus one block. A plaintext of exactly 16 bytes gets no extra padding
    // block.
    unsigned char out[20];
    int size = 0;
    ASSERT_TRUE(EncryptBuffer(c, plain.data(), 16, out, sizeof out, size));
    EXPECT_EQ(size, 20);
    // The length 16 is 0x10, and its low byte comes first.
    EXPECT_EQ(Hex(out, 4), "10000000");
    EXPECT_EQ(Hex(out + 4, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Cipher, KeyRule)
{
    // Passwords agreeing in their first 16 bytes give the same key; an
    // empty password gives the key pad's first 16 bytes.
    Keyed a("0123456789abcdefXYZ"), b("0123456789abcdef");
    EXPECT_EQ(0, std::memcmp(a.c.m_key, b.c.m_key, 16));
    CryptoppAESCryptor empty;
    KeyFromPassword(empty, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(empty.m_key, KeyPad(), 16));
    Keyed shortPw("ab");
    EXPECT_EQ(shortPw.c.m_key[0], 'a');
    EXPECT_EQ(shortPw.c.m_key[1], 'b');
    // The pad fills the key from the password's end at matching positions: key byte 2 is pad byte
    // 2, not pad byte 0.
    EXPECT_EQ(0, std::memcmp(shortPw.c.m_key + 2, KeyPad() + 2, 14));
}

TEST(Cipher, RoundTripSizesAndLayout)
{
    Keyed k("secret");
    // The lengths sit on and beside block boundaries, where rounding errors show, and also include
    // the empty case and sizes of many blocks.
    for (int len : {0, 1, 15, 16, 17, 31, 32, 33, 1000, 65536 + 5}) {
        SCOPED_TRACE(len);
        auto plain = SeededBytes(size_t(len), unsigned(len) + 7);
        int needed = 0;
        // With no room at all the call still reports the size it needs. Its result is ignored here
        // because even an empty plaintext needs 4 bytes.
        EncryptBuffer(k.c, plain.data(), len, nullptr, 0, needed);
        // Rounds up to whole blocks: 17 bytes give 4 + 16 * 2 = 36, and 16 bytes give 4 + 16 = 20.
        EXPECT_EQ(needed, 4 + 16 * ((len + 15) / 16));
        // The bound is reached when one byte spills into a new block: a length of 1 needs 20,
        // which is 1 + 19.
        EXPECT_LE(needed, len + 19);
        std::vector<unsigned char> buf(static_cast<size_t>(needed));
        int size = 0;
        ASSERT_TRUE(EncryptBuffer(k.c, plain.data(), len, buf.data(), needed, size));
        EXPECT_EQ(size, needed);
        EXPECT_EQ(ReadLengthPrefix(buf.data()), uint32_t(len));
        // Capacity of exactly L succeeds; L - 1 fails and reports L.
        std::vector<unsigned char> back(size_t(len) + 1, 0xEE);
        // Starting at -1 makes sure that a reported 0 was really written by the call.
        int got = -1;
        ASSERT_TRUE(DecryptBuffer(k.c, buf.data(), size, back.data(), len, got));
        EXPECT_EQ(got, len);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        EXPECT_EQ(back[size_t(len)], 0xEE) << "wrote past the plaintext";
        if (len > 0) {
            got = -1;
            EXPECT_FALSE(DecryptBuffer(k.c, buf.data(), size, back.data(), len - 1, got));
            EXPECT_EQ(got, len);
        }
    }
}

TEST(Cipher, CapacityOneShortFailsAndTouchesNothing)
{
    Keyed k("pw");
    auto plain = SeededBytes(17);
    // 17 bytes need 36, so 35 is one short. The fill value shows whether a refused call wrote a
    // partial result.
    std::vector<unsigned char> buf(35, 0xAB);
    int size = 0;
    EXPECT_FALSE(EncryptBuffer(k.c, plain.data(), 17, buf.data(), 35, size));
    EXPECT_EQ(size, 36);
    for (auto b : buf) EXPECT_EQ(b, 0xAB);
}

TEST(Cipher, LastBlockUsesFillerAtSamePositions)
{
    Keyed k("pw");
    unsigned char plain[17];
    for (int i = 0; i < 17; ++i) plain[i] = static_cast<unsigned char>(0x40 + i);
    unsigned char buf[36];
    int size = 0;
    ASSERT_TRUE(EncryptBuffer(k.c, plain, 17, buf, 36, size));
    unsigned char last[16];
    // Decrypts the second block directly, past the 4-byte length and the first block, because
    // DecryptBuffer would return only the 17 plaintext bytes and hide the filler.
    k.c.m_decryptor.ProcessBlock(buf + 4 + 16, last);
    EXPECT_EQ(last[0], plain[16]);
    EXPECT_EQ(0, std::memcmp(last + 1, BlockFiller() + 1, 15));
    // Blocks are independent: equal plaintext blocks give equal output.
    unsigned char twice[32];
    std::memset(twice, 7, 32);
    unsigned char out[36];
    ASSERT_TRUE(EncryptBuffer(k.c, twice, 32, out, 36, size));
    EXPECT_EQ(0, std::memcmp(out + 4, out + 20, 16));
}

TEST(Cipher, DeterministicAndKeyDependent)
{
    Keyed a("one"), b("two");
    // The word as UTF-16 bytes, low byte first. Its 8 bytes fit one block, hence the 20-byte
    // outputs.
    const unsigned char name[] = {'n', 0, 'a', 0, 'm', 0, 'e', 0};
    unsigned char x[20], y[20], z[20];
    int s = 0;
    ASSERT_TRUE(EncryptBuffer(a.c, name, 8, x, 20, s));
    ASSERT_TRUE(EncryptBuffer(a.c, name, 8, y, 20, s));
    ASSERT_TRUE(EncryptBuffer(b.c, name, 8, z, 20, s));
    EXPECT_EQ(0, std::memcmp(x, y, 20));
    EXPECT_NE(0, std::memcmp(x, z, 20));
    // A wrong key is not detected: right length, wrong bytes.
    unsigned char back[8];
    int len = 0;
    ASSERT_TRUE(DecryptBuffer(b.c, x, 20, back, 8, len));
    EXPECT_EQ(len, 8);
    EXPECT_NE(0, std::memcmp(back, name, 8));
}

TEST(Cipher, EmptyBuffer)
{
    Keyed k("pw");
    unsigned char buf[4] = {1, 2, 3, 4};
    int size = 0;
    ASSERT_TRUE(EncryptBuffer(k.c, nullptr, 0, buf, 4, size));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Hex(buf, 4), "00000000");
    int len = -1;
    // A null destination is accepted here because there are no plaintext bytes to write.
    EXPECT_TRUE(DecryptBuffer(k.c, buf, 4, nullptr, 0, len));
    EXPECT_EQ(len, 0);
}

TEST(Cipher, MalformedStoredBuffersAreRefused)
{
    Keyed k("pw");
    struct Case {
        const char* what;
        std::vector<unsigned char> stored;
    };
    std::vector<unsigned char> good(36);
    int size = 0;
    auto plain = SeededBytes(17);
    ASSERT_TRUE(EncryptBuffer(k.c, plain.data(), 17, good.data(), 36, size));
    // The good buffer states 17 bytes and so must be exactly 36 long; 20, 35 and 52 all disagree
    // with that. In the huge case, rounding the length up in 32 bits would wrap: 0xffffffff + 15
    // becomes 14, which looks like no blocks at all.
    std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {1, 0, 0}},
        {"length without blocks", {5, 0, 0, 0}},
        {"one block missing", std::vector<unsigned char>(good.begin(), good.begin() + 20)},
        {"one block too many", [&] { auto v = good; v.resize(52); return v; }()},
        {"not a whole block", [&] { auto v = good; v.resize(35); return v; }()},
        {"huge length", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"zero length with a block", std::vector<unsigned char>(20, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> dst(64, 0xCD);
        int len = -1;
        EXPECT_FALSE(DecryptBuffer(k.c, c.stored.data(), int(c.stored.size()), dst.data(), int(dst.size()), len));
        // Refusal must come before any output, so the whole destination has to keep its fill.
        for (auto b : dst) ASSERT_EQ(b, 0xCD);
    }
}

TEST(Cipher, StreamingPiecesMatchWholeBuffer)
{
    Keyed k("stream");
    for (size_t len : {size_t(0), size_t(16), size_t(17), size_t(100000)}) {
        auto plain = SeededBytes(len, 3);
        std::vector<unsigned char> whole(static_cast<size_t>(EncryptedSize(static_cast<int64_t>(len))));
        int size = 0;
        ASSERT_TRUE(EncryptBuffer(k.c, plain.data(), int(len), whole.data(), int(whole.size()), size));
        std::vector<unsigned char> pieces(whole.size());
        // The prefix holds the total length, so a streaming writer must know it before the pieces
        // are finished.
        WriteLengthPrefix(uint32_t(len), pieces.data());
        // Must be a multiple of 16. A piece ending inside a block would be filled up there, and
        // the following pieces would no longer match the whole buffer. Only the last piece may be
        // partial, as with length 17.
        const size_t chunk = 4096;
        for (size_t off = 0; off < len; off += chunk)
            EncryptBlocks(k.c, plain.data() + off, std::min(chunk, len - off), pieces.data() + 4 + off);
        EXPECT_EQ(whole, pieces) << len;
    }
}

TEST(Digest, Sha1KnownAnswers)
{
    unsigned char d[20];
    Sha1Digest(nullptr, 0, d);
    EXPECT_EQ(Hex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    Sha1Digest(reinterpret_cast<const unsigned char*>("abc"), 3, d);
    EXPECT_EQ(Hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::string m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // These 56 bytes leave no room in a 64-byte SHA-1 block for the end marker and the 8-byte
    // length, so padding runs into a second block.
    Sha1Digest(reinterpret_cast<const unsigned char*>(m.data()), m.size(), d);
    EXPECT_EQ(Hex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Texts, StoredAsUtf16UnitsLowByteFirst)
{
    struct Case {
        std::u16string text;
        std::vector<unsigned char> packed;
    };
    const Case cases[] = {
        {u"", {}},
        {u"A\u00e9", {0x41, 0x00, 0xe9, 0x00}},
        {u"\u65e5\U0001F511", {0xe5, 0x65, 0x3d, 0xd8, 0x11, 0xdd}},  // a surrogate pair stays two units
    };
    Keyed k("texts");
    for (const Case& c : cases) {
        std::vector<unsigned char> packed(c.text.size() * 2);
        PackText(c.text, packed.data());
        EXPECT_EQ(packed, c.packed);
        EXPECT_EQ(UnpackText(packed.data(), packed.size(), true), c.text);

        // The encrypted text is the encrypted buffer of the packed bytes.
        std::vector<unsigned char> viaText(64), viaBuffer(64);
        int a = 0, b = 0;
        ASSERT_TRUE(EncryptText(k.c, c.text, viaText.data(), 64, a));
        ASSERT_TRUE(EncryptBuffer(k.c, packed.data(), int(packed.size()), viaBuffer.data(), 64, b));
        // Both vectors start zeroed, so comparing all 64 bytes also covers what lies past the
        // stored size.
        EXPECT_EQ(viaText, viaBuffer);
        // Old content shows that a successful read replaces the string, even when the stored text
        // is empty.
        std::u16string back = u"old";
        ASSERT_TRUE(DecryptText(k.c, viaText.data(), a, 64, back));
        EXPECT_EQ(back, c.text);
    }
}

TEST(Texts, ReadingEndsAtTheFirstNulOnlyWhenAskedAndRefusesWhatDoesNotFit)
{
    const unsigned char bytes[] = {0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x63};  // "a", NUL, "b", an odd byte
    EXPECT_EQ(UnpackText(bytes, sizeof bytes, true), u"a");
    // The explicit count of 3 is needed because a plain literal would end at its NUL. The odd
    // seventh byte forms no unit and is dropped.
    EXPECT_EQ(UnpackText(bytes, sizeof bytes, false), std::u16string(u"a\0b", 3));

    Keyed k("texts");
    std::vector<unsigned char> stored(64);
    int size = 0;
    ASSERT_TRUE(EncryptText(k.c, u"abcd", stored.data(), 64, size));
    std::u16string text = u"kept";
    // The limit counts bytes, not characters: four units take 8 bytes, one more than 7.
    EXPECT_FALSE(DecryptText(k.c, stored.data(), size, 7, text));  // 8 bytes stored
    // The stored size is 20, so 19 bytes cannot hold the whole block.
    EXPECT_FALSE(DecryptText(k.c, stored.data(), size - 1, 64, text));
    EXPECT_EQ(text, u"kept");
    EXPECT_FALSE(EncryptText(k.c, u"abcd", stored.data(), size - 1, size));
}
