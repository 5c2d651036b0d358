/*
 * Verifies detached ECDSA P-256/SHA-256 signatures over an optional preamble followed by a file's
 * bytes, using OpenSSL. ReadKey parses and checks the DER public key first. yrnVerifyFileSignature
 * then reads the small signature file, streams the preamble and the file through one DigestVerify
 * context, and finishes with the stored signature. Every failure, including OpenSSL errors,
 * surfaces as EyrnBadSignature, and unique_ptr deleters release the key, context and FILE on every
 * path.
 */
#include "support/crypto/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace yrn {

namespace {

struct TKeyFree {
  void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
};
struct TMdCtxFree {
  void operator()(EVP_MD_CTX* aCtx) const { EVP_MD_CTX_free(aCtx); }
};
struct TFileClose {
  void operator()(std::FILE* aFile) const { std::fclose(aFile); }
};

// Messages name only the final path component.
std::string Name(const std::filesystem::path& aPath) { return aPath.filename().string(); }

std::unique_ptr<EVP_PKEY, TKeyFree> ReadKey(std::span<const std::uint8_t> aDer) {
  if (aDer.empty()) throw EyrnBadSignature("no public key to check signatures with");
  const unsigned char* lData = aDer.data();
  std::unique_ptr<EVP_PKEY, TKeyFree> lKey(d2i_PUBKEY(nullptr, &lData, static_cast<long>(aDer.size())));
  ERR_clear_error();
  // d2i_PUBKEY advances lData past what it parsed, so unconsumed trailing bytes mean the input was
  // more than one key; the error queue is cleared first so a failed parse leaves nothing behind.
  if (!lKey || lData != aDer.data() + aDer.size()) throw EyrnBadSignature("the public key is not a valid key");
  char lGroup[64] = {};
  std::size_t lLength = 0;
  // Accepts only an EC key whose group name is exactly prime256v1.
  if (EVP_PKEY_get_base_id(lKey.get()) != EVP_PKEY_EC ||
      EVP_PKEY_get_group_name(lKey.get(), lGroup, sizeof lGroup, &lLength) != 1 ||
      std::strcmp(lGroup, "prime256v1") != 0) {
    throw EyrnBadSignature("the public key is not a P-256 key");
  }
  return lKey;
}

}  // namespace

void yrnVerifyFileSignature(const std::filesystem::path& aFile, const std::filesystem::path& aSignatureFile,
                            std::span<const std::uint8_t> aPublicKeyDer, std::string_view aPreamble) {
  const auto lKey = ReadKey(aPublicKeyDer);

  // A DER ECDSA signature of P-256 is at most 72 bytes: more is not read.
  constexpr std::size_t kMaxSignature = 80;
  std::ifstream lSigIn(aSignatureFile, std::ios::binary);
  if (!lSigIn) throw EyrnBadSignature(Name(aFile) + ": no signature (" + Name(aSignatureFile) + " is missing)");
  // One byte beyond the limit is requested: a gcount of 81 shows the file is too long without
  // reading all of it, and 0 shows it is empty.
  std::vector<unsigned char> lSignature(kMaxSignature + 1);
  lSigIn.read(reinterpret_cast<char*>(lSignature.data()), static_cast<std::streamsize>(lSignature.size()));
  if (lSigIn.bad()) throw EyrnBadSignature(Name(aFile) + ": cannot read " + Name(aSignatureFile));
  lSignature.resize(static_cast<std::size_t>(lSigIn.gcount()));
  if (lSignature.empty() || lSignature.size() > kMaxSignature) {
    throw EyrnBadSignature(Name(aFile) + ": the signature in " + Name(aSignatureFile) + " is malformed");
  }

  // "e" asks glibc to open the file close-on-exec.
  std::unique_ptr<std::FILE, TFileClose> lIn(std::fopen(aFile.c_str(), "rbe"));
  if (!lIn) throw EyrnBadSignature(Name(aFile) + ": cannot read the file: " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, TMdCtxFree> lCtx(EVP_MD_CTX_new());
  if (!lCtx || EVP_DigestVerifyInit(lCtx.get(), nullptr, EVP_sha256(), nullptr, lKey.get()) != 1) {
    throw EyrnBadSignature(Name(aFile) + ": cannot set up the signature check");
  }
  // The preamble is fed before the file's bytes, in the order the signer hashed them.
  if (!aPreamble.empty() && EVP_DigestVerifyUpdate(lCtx.get(), aPreamble.data(), aPreamble.size()) != 1) {
    throw EyrnBadSignature(Name(aFile) + ": cannot check the signature");
  }
  std::vector<unsigned char> lBuffer(1 << 20);
  for (;;) {
    const std::size_t lRead = std::fread(lBuffer.data(), 1, lBuffer.size(), lIn.get());
    if (lRead > 0 && EVP_DigestVerifyUpdate(lCtx.get(), lBuffer.data(), lRead) != 1) {
      throw EyrnBadSignature(Name(aFile) + ": cannot check the signature");
    }
    // A short read means end of file or an error, and ferror tells them apart; a file that is an
    // exact multiple of 1 MiB ends on the following read of 0 bytes.
    if (lRead < lBuffer.size()) {
      if (std::ferror(lIn.get())) throw EyrnBadSignature(Name(aFile) + ": cannot read the file");
      break;
    }
  }
  const int lOk = EVP_DigestVerifyFinal(lCtx.get(), lSignature.data(), lSignature.size());
  ERR_clear_error();
  // EVP_DigestVerifyFinal returns 1 on a match, 0 on a mismatch and negative on error; anything
  // but 1 is rejected, after the error queue has been cleared.
  if (lOk != 1) {
    throw EyrnBadSignature(Name(aFile) + ": the signature does not match (" + Name(aSignatureFile) + ")");
  }
}

}  // namespace yrn
