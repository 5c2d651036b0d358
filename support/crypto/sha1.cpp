/*
 * SHA-1 hashing on OpenSSL's EVP digest API, both incremental through a TyrnSha1Context and in one
 * shot over a buffer, string or file. The context owns one EVP_MD_CTX, allocated on first init and
 * reused afterwards, plus a ready flag and a byte count. Update and Final initialise an unready
 * context themselves, and Final clears the flag, so the next Update starts a fresh digest. All
 * paths share one algorithm object fetched once.
 */
#include "support/crypto/sha1.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace yrn {

namespace {

const EVP_MD* Sha1() {
  // Fetched once: the implicit fetch behind EVP_sha1() costs a lookup per
  // init.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  // A failed fetch leaves the static null, so every later call throws again.
  if (md == nullptr) throw std::runtime_error("yrnSha1: SHA-1 is not available");
  return md;
}

}  // namespace

// The deleter and the defaulted special members are defined here, where OpenSSL's context type is
// complete.
void TyrnSha1Context::TFree::operator()(evp_md_ctx_st* aCtx) const { EVP_MD_CTX_free(aCtx); }

TyrnSha1Context::TyrnSha1Context() = default;
TyrnSha1Context::~TyrnSha1Context() = default;
TyrnSha1Context::TyrnSha1Context(TyrnSha1Context&&) noexcept = default;
TyrnSha1Context& TyrnSha1Context::operator=(TyrnSha1Context&&) noexcept = default;

void yrnSha1Init(TyrnSha1Context& aContext) {
  // The context is allocated only once; each later init reuses it through EVP_DigestInit_ex2.
  if (!aContext.fCtx) {
    aContext.fCtx.reset(EVP_MD_CTX_new());
    if (!aContext.fCtx) throw std::bad_alloc();
  }
  if (EVP_DigestInit_ex2(aContext.fCtx.get(), Sha1(), nullptr) != 1)
    throw std::runtime_error("yrnSha1Init: digest set-up failed");
  aContext.fByteCount = 0;
  aContext.fReady = true;
}

void yrnSha1Update(TyrnSha1Context& aContext, const void* aBuffer, std::uint32_t aLength) {
  if (!aContext.fReady) yrnSha1Init(aContext);
  // The init above still runs, so a zero-length update readies the context.
  if (aLength == 0) return;
  if (EVP_DigestUpdate(aContext.fCtx.get(), aBuffer, aLength) != 1)
    throw std::runtime_error("yrnSha1Update: digest failure");
  aContext.fByteCount += aLength;
}

TyrnSha1Digest yrnSha1Final(TyrnSha1Context& aContext) {
  // A context never updated yields the digest of empty input.
  if (!aContext.fReady) yrnSha1Init(aContext);
  TyrnSha1Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(aContext.fCtx.get(), digest.data(), &size) != 1 || size != digest.size())
    throw std::runtime_error("yrnSha1Final: digest failure");
  EVP_MD_CTX_reset(aContext.fCtx.get());  // wipes the state
  aContext.fByteCount = 0;
  aContext.fReady = false;
  return digest;
}

TyrnSha1Digest yrnSha1Buffer(const void* aBuffer, std::uint32_t aLength) {
  TyrnSha1Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(aBuffer, aLength, digest.data(), &size, Sha1(), nullptr) != 1 || size != digest.size())
    throw std::runtime_error("yrnSha1Buffer: digest failure");
  return digest;
}

TyrnSha1Digest yrnSha1String(std::string_view aText) {
  // yrnSha1Buffer takes a 32-bit length, so longer text is refused rather than truncated.
  if (aText.size() > UINT32_MAX) throw std::length_error("yrnSha1String: text too long");
  return yrnSha1Buffer(aText.data(), static_cast<std::uint32_t>(aText.size()));
}

std::string yrnSha1Hex(std::string_view aText) { return yrnSha1DigestToHex(yrnSha1String(aText)); }

std::string yrnSha1FileHex(const std::filesystem::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  if (!lIn) throw std::runtime_error("cannot read " + aFile.string());
  TyrnSha1Context lContext;
  yrnSha1Init(lContext);
  std::vector<char> lBuffer(1 << 20);
  // The last short read sets failbit and eofbit and ends the loop, but its gcount bytes are still
  // hashed; each count is at most 1 MiB, so it fits 32 bits.
  while (lIn) {
    lIn.read(lBuffer.data(), static_cast<std::streamsize>(lBuffer.size()));
    if (lIn.gcount() > 0) yrnSha1Update(lContext, lBuffer.data(), static_cast<std::uint32_t>(lIn.gcount()));
  }
  // Only bad() marks a read error; failbit alone comes from reaching end of file.
  if (lIn.bad()) throw std::runtime_error("cannot read " + aFile.string());
  return yrnSha1DigestToHex(yrnSha1Final(lContext));
}

std::string yrnSha1DigestToHex(const TyrnSha1Digest& aDigest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(40, '0');
  for (std::size_t i = 0; i < aDigest.size(); ++i) {
    // Each byte becomes two digits, high nibble first: 0x3F gives "3f".
    text[2 * i] = kHex[aDigest[i] >> 4];
    text[2 * i + 1] = kHex[aDigest[i] & 0x0F];
  }
  return text;
}

bool yrnSha1DigestEqual(const TyrnSha1Digest& aLeft, const TyrnSha1Digest& aRight) {
  return aLeft == aRight;
}

}  // namespace yrn
