/*
 * Turns password bytes into an AES-128 key and moves byte buffers and UTF-16 texts in and out of a
 * length-prefixed block format. KeyFromPassword has to run first: the buffer and text functions
 * return false on an unkeyed cryptor, while the block functions do not check. Texts are packed to
 * bytes and passed to the buffer functions, which handle the prefix and the size checks and leave
 * whole blocks to the block functions.
 */
#include "crypto/Cryptor.h"

#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifndef ZELBRIN_KEY_PAD
#error "ZELBRIN_KEY_PAD must be defined by the build"
#endif
#ifndef ZELBRIN_BLOCK_FILLER
#error "ZELBRIN_BLOCK_FILLER must be defined by the build"
#endif

namespace zelbrin {

namespace {
constexpr char kKeyPad[] = ZELBRIN_KEY_PAD;
constexpr char kBlockFiller[] = ZELBRIN_BLOCK_FILLER;
// sizeof counts the closing NUL, hence the - 1. Both texts are longer than 16 bytes, so the
// block-sized copies below stay inside them.
static_assert(sizeof(kKeyPad) - 1 == 48, "the key pad has 48 characters");
static_assert(sizeof(kBlockFiller) - 1 == 24, "the block filler has 24 characters");
// Blocks are independent, so the library may run several through the
// hardware pipeline at once.
constexpr CryptoPP::word32 kParallel = CryptoPP::BlockTransformation::BT_AllowParallel;
}  // namespace

const char* KeyPad() { return kKeyPad; }
const char* BlockFiller() { return kBlockFiller; }

CryptoppAESCryptor::CryptoppAESCryptor() { std::memset(m_key, 0, sizeof m_key); }

// A plain memset of a dying object may be dropped by the compiler; SecureWipeArray is not.
CryptoppAESCryptor::~CryptoppAESCryptor() { CryptoPP::SecureWipeArray(m_key, sizeof m_key); }

void KeyFromPassword(CryptoppAESCryptor& cryptor, const unsigned char* password, int length)
{
    // The pad goes in first so that a short password leaves no byte unset: 5 password bytes fill
    // key bytes 0 to 4, and 5 to 15 keep the pad. A null password leaves the pad alone.
    std::memcpy(cryptor.m_key, kKeyPad, kAesBlock);
    if (password && length > 0) std::memcpy(cryptor.m_key, password, std::min(length, kAesBlock));
    cryptor.m_encryptor.SetKey(cryptor.m_key, kAesBlock);
    cryptor.m_decryptor.SetKey(cryptor.m_key, kAesBlock);
    cryptor.m_keyed = true;
}

void WriteLengthPrefix(uint32_t length, unsigned char* dst)
{
    // Shifts give the same bytes on any host: 0x01020304 is written as 04 03 02 01.
    dst[0] = static_cast<unsigned char>(length);
    dst[1] = static_cast<unsigned char>(length >> 8);
    dst[2] = static_cast<unsigned char>(length >> 16);
    dst[3] = static_cast<unsigned char>(length >> 24);
}

uint32_t ReadLengthPrefix(const unsigned char* src)
{
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // run into the sign bit.
    return uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16) | (uint32_t(src[3]) << 24);
}

void EncryptBlocks(const CryptoppAESCryptor& cryptor, const unsigned char* src, size_t length, unsigned char* dst)
{
    // Clearing the low four bits rounds down to whole blocks: 37 bytes give 32 here and a rest of
    // 5.
    size_t whole = length & ~size_t(kAesBlock - 1);
    if (whole) cryptor.m_encryptor.AdvancedProcessBlocks(src, nullptr, dst, whole, kParallel);
    size_t rest = length - whole;
    if (rest) {
        unsigned char block[kAesBlock];
        // Filler first, then the rest over it: with a rest of 5, filler bytes 5 to 15 complete the
        // block.
        std::memcpy(block, kBlockFiller, kAesBlock);
        std::memcpy(block, src + whole, rest);
        cryptor.m_encryptor.ProcessBlock(block, dst + whole);
        CryptoPP::SecureWipeArray(block, sizeof block);
    }
}

void DecryptBlocks(const CryptoppAESCryptor& cryptor, const unsigned char* src, size_t blocks, unsigned char* dst)
{
    if (blocks) cryptor.m_decryptor.AdvancedProcessBlocks(src, nullptr, dst, blocks * kAesBlock, kParallel);
}

bool EncryptBuffer(const CryptoppAESCryptor& cryptor, const unsigned char* src, int length, unsigned char* dst,
                   int capacity, int& outSize)
{
    // A negative length counts as empty, which is stored as the 4-byte prefix alone.
    if (length < 0) length = 0;
    int64_t needed = EncryptedSize(length);
    // Set before the checks, so a call with too little capacity still learns the size: 20 bytes
    // need 4 + 2 * 16 = 36.
    outSize = static_cast<int>(needed);
    if (!cryptor.IsKeyed() || !dst || capacity < needed || (length > 0 && !src)) return false;
    WriteLengthPrefix(static_cast<uint32_t>(length), dst);
    EncryptBlocks(cryptor, src, static_cast<size_t>(length), dst + 4);
    return true;
}

bool DecryptBuffer(const CryptoppAESCryptor& cryptor, const unsigned char* stored, int storedSize,
                   unsigned char* dst, int capacity, int& outLength)
{
    if (!stored || storedSize < 4) {
        outLength = 0;
        return false;
    }
    uint32_t length = ReadLengthPrefix(stored);
    // A length beyond int is reported as the largest int instead of a negative number; the size
    // check below then refuses it.
    outLength = length > 0x7fffffffu ? 0x7fffffff : static_cast<int>(length);
    // The exact match keeps the reads inside the buffer: a stored length of 20 is accepted with 36
    // bytes only.
    if (!cryptor.IsKeyed() || EncryptedSize(length) != storedSize) return false;
    if (static_cast<int64_t>(length) > capacity || (length > 0 && !dst)) return false;
    size_t whole = length / kAesBlock;
    DecryptBlocks(cryptor, stored + 4, whole, dst);
    size_t rest = length - whole * kAesBlock;
    if (rest) {
        // The last block is decrypted aside because dst may have room for just `length` bytes; the
        // filler is dropped.
        unsigned char block[kAesBlock];
        cryptor.m_decryptor.ProcessBlock(stored + 4 + whole * kAesBlock, block);
        std::memcpy(dst + whole * kAesBlock, block, rest);
        CryptoPP::SecureWipeArray(block, sizeof block);
    }
    return true;
}

void PackText(const std::u16string& text, unsigned char* out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<unsigned char>(text[i] & 0xff);
        out[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
}

std::u16string UnpackText(const unsigned char* bytes, size_t length, bool toNul)
{
    std::u16string text;
    text.reserve(length / 2);
    for (size_t i = 0; i + 1 < length; i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0 && toNul) break;
        text.push_back(unit);
    }
    return text;
}

bool EncryptText(const CryptoppAESCryptor& cryptor, const std::u16string& text, unsigned char* dst, int capacity,
                 int& outSize)
{
    // Keeps the doubled size within int: 1073741823 units make 2147483646 bytes.
    if (text.size() > static_cast<size_t>(INT32_MAX / 2)) return false;
    // SecByteBlock wipes its memory when released, so the packed plaintext does not linger on the
    // heap.
    CryptoPP::SecByteBlock plain(text.size() * 2);
    PackText(text, plain.data());
    return EncryptBuffer(cryptor, plain.data(), static_cast<int>(plain.size()), dst, capacity, outSize);
}

bool DecryptText(const CryptoppAESCryptor& cryptor, const unsigned char* stored, int storedSize, int capacity,
                 std::u16string& text)
{
    // A negative capacity would become a huge size_t in the allocation.
    if (capacity < 0) return false;
    CryptoPP::SecByteBlock plain(static_cast<size_t>(capacity) + 1);
    int length = 0;
    if (!DecryptBuffer(cryptor, stored, storedSize, plain.data(), capacity, length)) return false;
    text = UnpackText(plain.data(), static_cast<size_t>(length), true);
    return true;
}

void Sha1Digest(const unsigned char* data, size_t length, unsigned char digest[kSha1Size])
{
    CryptoPP::SHA1 sha;
    sha.CalculateDigest(digest, data, length);
}

}  // namespace zelbrin
