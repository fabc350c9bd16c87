// Fuzzes the encrypted-buffer decoder with arbitrary stored buffers and
// capacities, and checks the block helpers against the whole-buffer form.
//
// Input: byte 0 picks the key and the capacity rule, the rest is the stored
// buffer. Every destination is a heap block of exactly its capacity, so a
// write past it is caught by the address sanitizer.
#include "crypto/Cryptor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zelbrin;

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

const CryptoppAESCryptor& Keyed(int which)
{
    static CryptoppAESCryptor cryptors[4];
    static bool ready = false;
    if (!ready) {
        const char* passwords[4] = {"fuzz", "correct horse battery", "", "\xff\xfe\x00\x01"};
        for (int i = 0; i < 4; ++i)
            KeyFromPassword(cryptors[i], reinterpret_cast<const unsigned char*>(passwords[i]),
                            i == 3 ? 4 : static_cast<int>(std::strlen(passwords[i])));
        ready = true;
    }
    return cryptors[which & 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const CryptoppAESCryptor& cryptor = Keyed(data[0] & 3);
    const unsigned char* stored = data + 1;
    int storedSize = static_cast<int>(size - 1);
    uint32_t claimed = storedSize >= 4 ? ReadLengthPrefix(stored) : 0;

    // The capacity: the claimed length, one less, the stored size, or a small one.
    int64_t capacity = 0;
    switch ((data[0] >> 2) & 3) {
    case 0: capacity = claimed; break;
    case 1: capacity = static_cast<int64_t>(claimed) - 1; break;
    case 2: capacity = storedSize; break;
    default: capacity = data[0] >> 4; break;
    }
    if (capacity < 0) capacity = 0;
    if (capacity > (1 << 16)) capacity = storedSize;  // never allocate what the buffer cannot fill

    std::vector<unsigned char> dst(static_cast<size_t>(capacity));
    std::fill(dst.begin(), dst.end(), static_cast<unsigned char>(0xA5));
    int length = -1;
    bool ok = DecryptBuffer(cryptor, stored, storedSize, dst.empty() ? nullptr : dst.data(),
                            static_cast<int>(capacity), length);
    Check(length >= 0);
    if (!ok) {
        for (unsigned char b : dst) Check(b == 0xA5);
    } else {
        Check(length <= capacity);
        Check(EncryptedSize(length) == storedSize);
        // Encrypting the plaintext again gives a buffer of the same size; with
        // no partial block (no filler to differ in) it gives the same bytes.
        std::vector<unsigned char> again(static_cast<size_t>(storedSize));
        int againSize = 0;
        Check(EncryptBuffer(cryptor, dst.data(), length, again.data(), storedSize, againSize));
        Check(againSize == storedSize);
        if (length % kAesBlock == 0) Check(std::memcmp(again.data(), stored, static_cast<size_t>(storedSize)) == 0);
    }

    // The input as a plaintext: the round trip restores it, and the block
    // helpers agree with the whole-buffer form.
    int plainLength = storedSize;
    std::vector<unsigned char> enc(static_cast<size_t>(EncryptedSize(plainLength)));
    int encSize = 0;
    Check(EncryptBuffer(cryptor, stored, plainLength, enc.data(), static_cast<int>(enc.size()), encSize));
    Check(encSize == static_cast<int>(enc.size()));
    Check(ReadLengthPrefix(enc.data()) == static_cast<uint32_t>(plainLength));
    std::vector<unsigned char> blocks(enc.size() - 4);
    EncryptBlocks(cryptor, stored, static_cast<size_t>(plainLength), blocks.data());
    Check(blocks.empty() || std::memcmp(blocks.data(), enc.data() + 4, blocks.size()) == 0);
    DecryptBlocks(cryptor, blocks.data(), blocks.size() / kAesBlock, blocks.data());
    Check(plainLength == 0 || std::memcmp(blocks.data(), stored, static_cast<size_t>(plainLength)) == 0);

    std::vector<unsigned char> back(static_cast<size_t>(plainLength));
    int backLength = -1;
    Check(DecryptBuffer(cryptor, enc.data(), encSize, back.empty() ? nullptr : back.data(), plainLength, backLength));
    Check(backLength == plainLength);
    Check(plainLength == 0 || std::memcmp(back.data(), stored, static_cast<size_t>(plainLength)) == 0);
    return 0;
}
