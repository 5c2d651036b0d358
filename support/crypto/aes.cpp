/*
 * Encrypts and decrypts buffers in place with AES-256-CBC through the OpenSSL EVP interface, with
 * padding turned off, so buffers must be whole 16-byte blocks. Run checks the size, builds a
 * context from a 32-byte key and a 16-byte IV, and lets Update pass the data through in chunks.
 * TyrnAesCbcCipher keeps one context open, so successive Process calls continue the same CBC
 * chain. The vector-returning forms work on a copy, and the ZeroFill form first pads the input
 * with zero bytes to whole blocks. Every failure is raised as EyrnAesError.
 */
#include "support/crypto/aes.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

namespace yrn {

namespace {

// The function-local static is set up once. If the fetch gives null, the static keeps that null
// and every call throws.
const EVP_CIPHER* Aes256Cbc() {
  // Fetched once: the implicit fetch behind EVP_aes_256_cbc() costs a lookup
  // per call.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (cipher == nullptr) throw EyrnAesError("yrnAesCbc: AES-256-CBC is not available");
  return cipher;
}

// Deleter for unique_ptr, so a context is freed on every path, including when a later step throws.
struct TCtxFree {
  void operator()(EVP_CIPHER_CTX* aCtx) const { EVP_CIPHER_CTX_free(aCtx); }
};

void CheckSize(bool aEncrypt, std::size_t aSize) {
  // A size of 0 passes, and Update then does nothing.
  if (aSize % yrnAesBlockSize != 0)
    throw EyrnAesError(aEncrypt ? "Invalid buffer size for encryption"
                                : "Invalid buffer size for decryption");
}

std::unique_ptr<EVP_CIPHER_CTX, TCtxFree> NewContext(std::span<const std::uint8_t> aKey,
                                                     std::span<const std::uint8_t> aIv, bool aEncrypt) {
  // Key and IV lengths are checked before any context is allocated.
  if (aKey.size() != 32) throw EyrnAesError("yrnAesCbc: the key must have 32 bytes");
  if (aIv.size() != yrnAesBlockSize) throw EyrnAesError("yrnAesCbc: the IV must have 16 bytes");
  std::unique_ptr<EVP_CIPHER_CTX, TCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), Aes256Cbc(), aKey.data(), aIv.data(), aEncrypt ? 1 : 0,
                                 nullptr) != 1)
    throw EyrnAesError("yrnAesCbc: cannot set up the cipher");
  // Without padding no block is added or stripped, so output size equals input size. This is what
  // lets Update write back over its input.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// Whole blocks through an open context; the chain continues.
void Update(EVP_CIPHER_CTX* aCtx, std::span<std::uint8_t> aData) {
  // EVP counts in int: go in chunks of whole blocks below INT_MAX.
  constexpr std::size_t chunk = (INT_MAX / yrnAesBlockSize) * yrnAesBlockSize;
  std::size_t done = 0;
  while (done < aData.size()) {
    const std::size_t n = std::min(chunk, aData.size() - done);
    int out = 0;
    // Input and output are the same pointer. Any output count other than n is treated as a
    // failure.
    if (EVP_CipherUpdate(aCtx, aData.data() + done, &out, aData.data() + done, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(out) != n)
      throw EyrnAesError("yrnAesCbc: cipher failure");
    done += n;
  }
}

void Run(bool aEncrypt, std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv,
         std::span<std::uint8_t> aData) {
  // The size is checked before a context is built, so a bad length fails without any OpenSSL work.
  CheckSize(aEncrypt, aData.size());
  auto ctx = NewContext(aKey, aIv, aEncrypt);
  Update(ctx.get(), aData);
}

}  // namespace

// Owns the open context and its direction for the life of the cipher object.
struct TyrnAesCbcCipher::TState {
  std::unique_ptr<EVP_CIPHER_CTX, TCtxFree> fCtx;
  bool fEncrypt;
};

// NewContext validates the key and IV, so a bad length throws from the constructor.
TyrnAesCbcCipher::TyrnAesCbcCipher(std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv,
                                   bool aEncrypt)
    : fState(new TState{NewContext(aKey, aIv, aEncrypt), aEncrypt}) {}

TyrnAesCbcCipher::~TyrnAesCbcCipher() = default;

// Continues the chain from the previous call, so splitting data over several calls gives the same
// bytes as one call over the whole buffer.
void TyrnAesCbcCipher::Process(std::span<std::uint8_t> aData) {
  CheckSize(fState->fEncrypt, aData.size());
  Update(fState->fCtx.get(), aData);
}

void yrnAesCbcEncryptInPlace(std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv,
                             std::span<std::uint8_t> aData) {
  Run(true, aKey, aIv, aData);
}

void yrnAesCbcDecryptInPlace(std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv,
                             std::span<std::uint8_t> aData) {
  Run(false, aKey, aIv, aData);
}

std::vector<std::uint8_t> yrnAesCbcEncrypt(std::span<const std::uint8_t> aKey,
                                           std::span<const std::uint8_t> aIv,
                                           std::span<const std::uint8_t> aPlain) {
  // The input is copied and the copy is encrypted, so the input stays unchanged.
  std::vector<std::uint8_t> data(aPlain.begin(), aPlain.end());
  Run(true, aKey, aIv, data);
  return data;
}

std::vector<std::uint8_t> yrnAesCbcDecrypt(std::span<const std::uint8_t> aKey,
                                           std::span<const std::uint8_t> aIv,
                                           std::span<const std::uint8_t> aCipher) {
  std::vector<std::uint8_t> data(aCipher.begin(), aCipher.end());
  Run(false, aKey, aIv, data);
  return data;
}

std::vector<std::uint8_t> yrnAesCbcEncryptZeroFill(std::span<const std::uint8_t> aKey,
                                                   std::span<const std::uint8_t> aIv,
                                                   std::span<const std::uint8_t> aPlain) {
  // Rounds up to whole blocks: 20 bytes gives 32, 16 gives 16, and 0 gives 0.
  const std::size_t size = (aPlain.size() + yrnAesBlockSize - 1) / yrnAesBlockSize * yrnAesBlockSize;
  std::vector<std::uint8_t> data(size, 0);
  // The zero bytes after the plaintext are encrypted along with it. Decrypting gives the rounded
  // length back, zeros included.
  std::copy(aPlain.begin(), aPlain.end(), data.begin());
  Run(true, aKey, aIv, data);
  return data;
}

}  // namespace yrn
