/*
 * Streams one encrypted buffer into or out of a BLOB, chunk by chunk in content order. Writer and
 * reader each keep a plaintext count, m_done, that also places the next chunk after the prefix. It
 * moves only after the BLOB calls return, so a throw leaves it unchanged.
 */
#include "safe/StoredBuffer.h"

#include <cstring>

namespace zelbrin {

namespace {

constexpr int kPrefix = 4;

// A chunk must fit what is left and start on a block boundary.
void CheckChunk(uint32_t done, uint32_t length, size_t n)
{
    // Subtracting avoids overflow in done + n, and done never passes length. With length 40,
    // chunks of 32 then 8 pass, but 8 first throws.
    if (n > length - done || (n % kAesBlock != 0 && done + n != length))
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "A chunk does not fit the stored buffer");
}

}  // namespace

BufferWriter::BufferWriter(CppSQLite3Blob& blob, const CryptoppAESCryptor& cryptor, uint32_t length)
    : m_blob(blob), m_cryptor(cryptor), m_length(length)
{
    unsigned char prefix[kPrefix];
    WriteLengthPrefix(length, prefix);
    m_blob.Write(prefix, kPrefix, 0);
}

void BufferWriter::Write(const unsigned char* plain, size_t n)
{
    CheckChunk(m_done, m_length, n);
    // Rounds up to whole blocks: 20 bytes take 32.
    const size_t bytes = (n + kAesBlock - 1) / kAesBlock * kAesBlock;
    if (m_encrypted.size() < bytes) m_encrypted.resize(bytes);
    EncryptBlocks(m_cryptor, plain, n, m_encrypted.data());
    WriteEncrypted(m_encrypted.data(), n);
}

void BufferWriter::WriteEncrypted(const unsigned char* encrypted, size_t n)
{
    CheckChunk(m_done, m_length, n);
    const size_t bytes = (n + kAesBlock - 1) / kAesBlock * kAesBlock;
    m_blob.Write(encrypted, static_cast<int>(bytes), static_cast<int>(kPrefix + m_done));
    // Counts plaintext, not rounded bytes, so Done() ends exactly at m_length.
    m_done += static_cast<uint32_t>(n);
}

BufferReader::BufferReader(CppSQLite3Blob& blob, const CryptoppAESCryptor& cryptor) : m_blob(blob), m_cryptor(cryptor)
{
    int storedSize = m_blob.Size();
    if (storedSize < kPrefix) return;
    unsigned char prefix[kPrefix];
    m_blob.Read(prefix, kPrefix, 0);
    m_length = ReadLengthPrefix(prefix);
    m_valid = EncryptedSize(m_length) == storedSize;
    // Length() then gives 0, not the rejected prefix value.
    if (!m_valid) m_length = 0;
}

void BufferReader::Read(unsigned char* dst, size_t n)
{
    if (!m_valid) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Not a stored buffer");
    CheckChunk(m_done, m_length, n);
    // Whole blocks are read and decrypted in place; a partial last block
    // goes through a scratch block.
    const size_t whole = n - n % kAesBlock;
    if (whole > 0) {
        m_blob.Read(dst, static_cast<int>(whole), static_cast<int>(kPrefix + m_done));
        DecryptBlocks(m_cryptor, dst, whole / kAesBlock, dst);
    }
    // For n = 40, 32 bytes went straight to dst; the last 8 need a scratch block because dst need
    // only hold n bytes.
    if (whole < n) {
        unsigned char block[kAesBlock];
        m_blob.Read(block, kAesBlock, static_cast<int>(kPrefix + m_done + whole));
        DecryptBlocks(m_cryptor, block, 1, block);
        std::memcpy(dst + whole, block, n - whole);
        std::memset(block, 0, sizeof block);
    }
    m_done += static_cast<uint32_t>(n);
}

}  // namespace zelbrin
