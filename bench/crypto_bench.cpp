// Throughput of the digest and cipher layers at the block sizes that
// `openssl speed -evp sha1` and `openssl speed -evp aes-256-cbc` report.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/crypto/aes.h"
#include "support/crypto/sha1.h"
#include "support/crypto/string_cipher.h"

namespace {

// ArgsProduct over this one list gives one benchmark per size, from 16 bytes to 16 KiB.
const std::vector<std::int64_t> kSizes = {16, 64, 256, 1024, 8192, 16384};

void BM_Sha1Buffer(benchmark::State& aState) {
  // Only the length matters for SHA-1 speed, so a constant 0x5A fill is enough; the size is cast
  // to 32 bits, which these sizes fit.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(aState.range(0)), 0x5A);
  for (auto _ : aState) {
    auto digest = yrn::yrnSha1Buffer(data.data(), static_cast<std::uint32_t>(data.size()));
    benchmark::DoNotOptimize(digest);
  }
  aState.SetBytesProcessed(aState.iterations() * aState.range(0));
}
BENCHMARK(BM_Sha1Buffer)->ArgsProduct({kSizes});

// One open CBC chain, as openssl speed runs it.
void BM_AesCbcEncryptChain(benchmark::State& aState) {
  const yrn::TyrnAesKey key{};
  const yrn::TyrnAesIv iv{};
  yrn::TyrnAesCbcCipher cipher(key, iv, true);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(aState.range(0)), 0x5A);
  for (auto _ : aState) {
    // The buffer is encrypted in place every pass, and the cipher object lives across iterations,
    // so each pass continues from the previous pass's last block instead of restarting.
    cipher.Process(data);
    benchmark::DoNotOptimize(data.data());
  }
  aState.SetBytesProcessed(aState.iterations() * aState.range(0));
}
BENCHMARK(BM_AesCbcEncryptChain)->ArgsProduct({kSizes});

// One call per buffer, with the key set up each time (whole-file use).
void BM_AesCbcEncryptOneShot(benchmark::State& aState) {
  const yrn::TyrnAesKey key{};
  const yrn::TyrnAesIv iv{};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(aState.range(0)), 0x5A);
  for (auto _ : aState) {
    // Each pass encrypts the previous pass's output again. The key is expanded inside every call,
    // which is the cost this variant shows against the chained one.
    yrn::yrnAesCbcEncryptInPlace(key, iv, data);
    benchmark::DoNotOptimize(data.data());
  }
  aState.SetBytesProcessed(aState.iterations() * aState.range(0));
}
BENCHMARK(BM_AesCbcEncryptOneShot)->ArgsProduct({kSizes});

void BM_AesCbcDecryptChain(benchmark::State& aState) {
  const yrn::TyrnAesKey key{};
  const yrn::TyrnAesIv iv{};
  // false selects decryption, and only the 16 KiB size is run.
  yrn::TyrnAesCbcCipher cipher(key, iv, false);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(aState.range(0)), 0x5A);
  for (auto _ : aState) {
    cipher.Process(data);
    benchmark::DoNotOptimize(data.data());
  }
  aState.SetBytesProcessed(aState.iterations() * aState.range(0));
}
BENCHMARK(BM_AesCbcDecryptChain)->Arg(16384);

void BM_StringCipherRoundTrip(benchmark::State& aState) {
  const yrn::TyrnAesKey key{};
  const yrn::TyrnAesIv iv{};
  const std::string text = "https://downloads.example.invalid/videos/0042_1080.mp4";
  for (auto _ : aState) {
    // The same key, tag and IV are used both ways, making one round trip per iteration; the
    // decrypted string goes to DoNotOptimize so that neither call is dropped.
    const std::string cipher = yrn::yrnEncryptStringAesCbc(text, key, "0042", iv);
    benchmark::DoNotOptimize(yrn::yrnDecryptStringAesCbc(cipher, key, "0042", iv));
  }
}
BENCHMARK(BM_StringCipherRoundTrip);

}  // namespace
