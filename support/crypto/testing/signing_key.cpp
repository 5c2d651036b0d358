/*
 * Holds a freshly made P-256 key from OpenSSL behind a private implementation, so the header
 * includes no OpenSSL. The constructor makes the key and the destructor frees it. PublicKeyDer
 * writes the public half as DER, and PublicKeyHex turns those bytes into lowercase hex. Sign
 * hashes the preamble followed by the file's bytes with SHA-256 and signs the result, and SignFile
 * writes that signature beside the file. Every failure throws std::runtime_error naming the step
 * that failed.
 */
#include "support/crypto/testing/signing_key.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace yrn::test {

struct TyrnTestSigningKey::TImpl {
  EVP_PKEY* fKey = nullptr;
};

TyrnTestSigningKey::TyrnTestSigningKey() : fImpl(std::make_unique<TImpl>()) {
  // EVP_EC_gen gives nullptr on failure; throwing here means every constructed object holds a key,
  // so the other methods do not test fKey.
  fImpl->fKey = EVP_EC_gen("P-256");
  if (fImpl->fKey == nullptr) throw std::runtime_error("TyrnTestSigningKey: cannot make a key");
}

TyrnTestSigningKey::~TyrnTestSigningKey() { EVP_PKEY_free(fImpl->fKey); }

std::vector<std::uint8_t> TyrnTestSigningKey::PublicKeyDer() const {
  unsigned char* lData = nullptr;
  // With lData null, i2d_PUBKEY allocates the buffer itself and returns its length; the bytes are
  // copied out before OPENSSL_free releases it.
  const int lSize = i2d_PUBKEY(fImpl->fKey, &lData);
  if (lSize <= 0) throw std::runtime_error("TyrnTestSigningKey: cannot write the public key");
  std::vector<std::uint8_t> lDer(lData, lData + lSize);
  OPENSSL_free(lData);
  return lDer;
}

std::string TyrnTestSigningKey::PublicKeyHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string lHex;
  for (const std::uint8_t lByte : PublicKeyDer()) {
    // Each byte gives two digits, high nibble first: 0x3A gives "3a".
    lHex += kDigits[lByte >> 4];
    lHex += kDigits[lByte & 15];
  }
  return lHex;
}

std::vector<std::uint8_t> TyrnTestSigningKey::Sign(const std::filesystem::path& aFile,
                                                   std::string_view aPreamble) const {
  std::ifstream lIn(aFile, std::ios::binary);
  if (!lIn) throw std::runtime_error("TyrnTestSigningKey: cannot read " + aFile.string());
  // The preamble bytes come first and the whole file follows, so one signature covers both as a
  // single message.
  std::vector<unsigned char> lData(aPreamble.begin(), aPreamble.end());
  lData.insert(lData.end(), std::istreambuf_iterator<char>(lIn), std::istreambuf_iterator<char>());
  EVP_MD_CTX* lCtx = EVP_MD_CTX_new();
  std::size_t lSize = 0;
  std::vector<std::uint8_t> lSignature;
  // This first EVP_DigestSign has a null output, so it only reports the largest signature size in
  // lSize; && stops at the first failing step.
  bool lOk = lCtx != nullptr && EVP_DigestSignInit(lCtx, nullptr, EVP_sha256(), nullptr, fImpl->fKey) == 1 &&
             EVP_DigestSign(lCtx, nullptr, &lSize, lData.data(), lData.size()) == 1;
  if (lOk) {
    lSignature.resize(lSize);
    lOk = EVP_DigestSign(lCtx, lSignature.data(), &lSize, lData.data(), lData.size()) == 1;
    // Resized a second time because a DER ECDSA signature can come out shorter than the size
    // reported first.
    lSignature.resize(lSize);
  }
  // Freed before the throw below on every path; EVP_MD_CTX_free accepts null.
  EVP_MD_CTX_free(lCtx);
  if (!lOk) throw std::runtime_error("TyrnTestSigningKey: cannot sign " + aFile.string());
  return lSignature;
}

void TyrnTestSigningKey::SignFile(const std::filesystem::path& aFile, const std::filesystem::path& aSignatureFile,
                                  std::string_view aPreamble) const {
  const std::vector<std::uint8_t> lSignature = Sign(aFile, aPreamble);
  // An empty aSignatureFile means the file's own name plus ".sig": data.bin gives data.bin.sig.
  const std::filesystem::path lTarget = aSignatureFile.empty() ? std::filesystem::path(aFile.string() + ".sig") : aSignatureFile;
  std::ofstream lOut(lTarget, std::ios::binary | std::ios::trunc);
  lOut.write(reinterpret_cast<const char*>(lSignature.data()), static_cast<std::streamsize>(lSignature.size()));
  // Checked after the write, so a file that cannot be opened and a write that fails both throw.
  if (!lOut) throw std::runtime_error("TyrnTestSigningKey: cannot write " + lTarget.string());
}

}  // namespace yrn::test
