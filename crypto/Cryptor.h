// Password key, the encrypted-buffer format and the password digest.
//
// Encrypted buffer: 4-byte little-endian plaintext length L, then the
// plaintext in 16-byte AES-128 blocks, each encrypted by itself; a partial
// last block is completed with the matching bytes of the block filler.
#pragma once

#include <cryptopp/aes.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelbrin {

constexpr int kAesBlock = 16;
constexpr int kSha1Size = 20;

class CryptoppAESCryptor {
public:
    CryptoppAESCryptor();
    // Wipes the key; the cipher objects wipe their key schedules.
    virtual ~CryptoppAESCryptor();
    CryptoppAESCryptor(const CryptoppAESCryptor&) = delete;
    CryptoppAESCryptor& operator=(const CryptoppAESCryptor&) = delete;

    bool IsKeyed() const { return m_keyed; }

    CryptoPP::AES::Encryption m_encryptor;
    CryptoPP::AES::Decryption m_decryptor;
    unsigned char m_key[kAesBlock];
    bool m_keyed = false;
};

// The build's key pad and block filler (only their first 16 bytes are used).
const char* KeyPad();
const char* BlockFiller();

// Key = the first 16 bytes of the key pad, overwritten by the first
// min(length, 16) password bytes; keys both cipher objects.
void KeyFromPassword(CryptoppAESCryptor& cryptor, const unsigned char* password, int length);

// Size of the encrypted buffer of a plaintext of `length` bytes.
inline int64_t EncryptedSize(int64_t length) { return 4 + 16 * ((length + 15) / 16); }

// Writes the encrypted buffer of src into dst. outSize always receives the
// needed size; false (dst untouched) when capacity is smaller or the cryptor
// is not keyed.
bool EncryptBuffer(const CryptoppAESCryptor& cryptor, const unsigned char* src, int length, unsigned char* dst,
                   int capacity, int& outSize);

// Reads an encrypted buffer into dst. outLength receives the stored length L
// (0 when the buffer is shorter than 4 bytes). False, with dst untouched, when
// the buffer is malformed (shorter than 4 bytes, or its size is not
// 4 + 16 * ceil(L / 16)), when L exceeds capacity, or when not keyed.
bool DecryptBuffer(const CryptoppAESCryptor& cryptor, const unsigned char* stored, int storedSize,
                   unsigned char* dst, int capacity, int& outLength);

// Streaming pieces of the same format, for content moved in chunks.
// EncryptBlocks encrypts `length` plaintext bytes that start on a block
// boundary; a partial last block is completed with the filler. dst receives
// 16 * ceil(length / 16) bytes and may equal src only when length is a
// multiple of 16.
void EncryptBlocks(const CryptoppAESCryptor& cryptor, const unsigned char* src, size_t length, unsigned char* dst);
// Decrypts `blocks` whole blocks; dst may equal src.
void DecryptBlocks(const CryptoppAESCryptor& cryptor, const unsigned char* src, size_t blocks, unsigned char* dst);
// The 4-byte little-endian length prefix.
void WriteLengthPrefix(uint32_t length, unsigned char* dst);
uint32_t ReadLengthPrefix(const unsigned char* src);

// Texts (entry names, a remembered password) are stored as their UTF-16
// code units, low byte first, without an end mark, in an encrypted buffer.
// PackText writes the 2 * text.size() bytes to out; UnpackText reads the
// units of `length` bytes (an odd last byte is no unit), ending at the first
// NUL unit when `toNul`.
void PackText(const std::u16string& text, unsigned char* out);
std::u16string UnpackText(const unsigned char* bytes, size_t length, bool toNul);
// The encrypted buffer of a text, as EncryptBuffer makes it.
bool EncryptText(const CryptoppAESCryptor& cryptor, const std::u16string& text, unsigned char* dst, int capacity,
                 int& outSize);
// The text of an encrypted buffer of at most `capacity` plaintext bytes, up
// to its first NUL unit; false as DecryptBuffer, with `text` untouched.
bool DecryptText(const CryptoppAESCryptor& cryptor, const unsigned char* stored, int storedSize, int capacity,
                 std::u16string& text);

// SHA-1 digest of all the bytes.
void Sha1Digest(const unsigned char* data, size_t length, unsigned char digest[kSha1Size]);

}  // namespace zelbrin
