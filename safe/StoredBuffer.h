// One encrypted buffer kept in a BLOB, read or written in chunks: its 4-byte
// length prefix, then the content's blocks (the layout EncryptBuffer makes
// whole). Each chunk starts where the last one ended, and all but the last
// are whole blocks, so callers never work out offsets or block rounding.
#pragma once

#include "crypto/Cryptor.h"
#include "db/CppSQLite3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelbrin {

// One stored block of a file's content: its data_tbl row and the plaintext
// length the row states.
struct StoredBlock {
    int64_t rowId;
    int64_t length;
};

// Writes a buffer of `length` plaintext bytes into a BLOB of its
// EncryptedSize. The constructor writes the prefix; each call lets
// CppSQLite3Exception out.
class BufferWriter {
public:
    BufferWriter(CppSQLite3Blob& blob, const CryptoppAESCryptor& cryptor, uint32_t length);
    // Encrypts and writes the next `n` bytes (a multiple of 16 unless they
    // end the content); more than the length throws.
    void Write(const unsigned char* plain, size_t n);
    // Writes the next `n` bytes given already encrypted by EncryptBlocks.
    void WriteEncrypted(const unsigned char* encrypted, size_t n);
    uint32_t Done() const { return m_done; }

private:
    CppSQLite3Blob& m_blob;
    const CryptoppAESCryptor& m_cryptor;
    uint32_t m_length;
    uint32_t m_done = 0;
    std::vector<unsigned char> m_encrypted;
};

// Reads a stored buffer back. The constructor reads the prefix; a BLOB
// whose size does not fit its length (or shorter than a prefix) is not a
// buffer: Valid() is false and nothing can be read.
class BufferReader {
public:
    BufferReader(CppSQLite3Blob& blob, const CryptoppAESCryptor& cryptor);
    bool Valid() const { return m_valid; }
    uint32_t Length() const { return m_length; }
    uint32_t Done() const { return m_done; }
    // Reads and decrypts the next `n` bytes into dst (a multiple of 16
    // unless they end the content); more than the length throws.
    void Read(unsigned char* dst, size_t n);

private:
    CppSQLite3Blob& m_blob;
    const CryptoppAESCryptor& m_cryptor;
    uint32_t m_length = 0;
    uint32_t m_done = 0;
    bool m_valid = false;
};

}  // namespace zelbrin
