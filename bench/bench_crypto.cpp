// Encrypted-buffer throughput against Crypto++'s own ECB mode over the same
// 64 MiB buffer in the same run. Target: at least 0.8 of ECB's speed.
//   build/bench/bench_crypto --benchmark_counters_tabular=true
#include "crypto/Cryptor.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>

#include <vector>

using namespace zelbrin;

namespace {

// 67,108,864 bytes: fits an int and is a whole number of 16-byte AES blocks, which ECB's
// ProcessData needs because it does no padding.
constexpr int kSize = 64 << 20;

// Members are initialised in declaration order before the constructor body runs, so the buffers
// already have their full size when the body fills `encrypted`.
struct Data {
    std::vector<unsigned char> plain = test::SeededBytes(kSize, 9);
    std::vector<unsigned char> encrypted = std::vector<unsigned char>(kSize + 100);
    std::vector<unsigned char> out = std::vector<unsigned char>(kSize + 100);
    CryptoppAESCryptor cryptor;
    int encryptedSize = 0;
    Data()
    {
        const unsigned char pw[] = "benchmark password";
        // The length leaves out the terminating NUL: 18 of the array's 19 bytes.
        KeyFromPassword(cryptor, pw, sizeof pw - 1);
        // Needs the key set above. The size stored here is the input length BM_DecryptBuffer
        // passes on.
        EncryptBuffer(cryptor, plain.data(), kSize, encrypted.data(), int(encrypted.size()), encryptedSize);
    }
};

// Built on the first call, which each benchmark makes before its loop, so set-up is not timed. All
// four share `out` and overwrite it.
Data& Shared()
{
    static Data d;
    return d;
}

void BM_EncryptBuffer(benchmark::State& state)
{
    Data& d = Shared();
    for (auto _ : state) {
        int size = 0;
        benchmark::DoNotOptimize(EncryptBuffer(d.cryptor, d.plain.data(), kSize, d.out.data(), int(d.out.size()), size));
    }
    // Widened before multiplying: 32 iterations already make 2^31 bytes, too many for an int.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void BM_DecryptBuffer(benchmark::State& state)
{
    Data& d = Shared();
    for (auto _ : state) {
        int len = 0;
        benchmark::DoNotOptimize(
            DecryptBuffer(d.cryptor, d.encrypted.data(), d.encryptedSize, d.out.data(), int(d.out.size()), len));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void BM_CryptoppEcbEncrypt(benchmark::State& state)
{
    Data& d = Shared();
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption ecb(d.cryptor.m_key, 16);
    for (auto _ : state) ecb.ProcessData(d.out.data(), d.plain.data(), kSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void BM_CryptoppEcbDecrypt(benchmark::State& state)
{
    Data& d = Shared();
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption ecb(d.cryptor.m_key, 16);
    // Reads kSize bytes from offset 4, which stays inside the buffer thanks to its 100 spare
    // bytes.
    for (auto _ : state) ecb.ProcessData(d.out.data(), d.encrypted.data() + 4, kSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

}  // namespace

BENCHMARK(BM_EncryptBuffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CryptoppEcbEncrypt)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecryptBuffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CryptoppEcbDecrypt)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
