// SHA-1 digests (OpenSSL libcrypto), raw or as lower-case hex text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace yrn {

// 20 bytes: the five state words, each big-endian, first word first.
using TyrnSha1Digest = std::array<std::uint8_t, 20>;

// The running state of one digest computation. Movable, not copyable.
class TyrnSha1Context {
 public:
  TyrnSha1Context();
  ~TyrnSha1Context();
  TyrnSha1Context(TyrnSha1Context&&) noexcept;
  TyrnSha1Context& operator=(TyrnSha1Context&&) noexcept;

  // Bytes hashed since the last init.
  std::uint64_t ByteCount() const { return fByteCount; }

 private:
  friend void yrnSha1Init(TyrnSha1Context&);
  friend void yrnSha1Update(TyrnSha1Context&, const void*, std::uint32_t);
  friend TyrnSha1Digest yrnSha1Final(TyrnSha1Context&);
  struct TFree {
    void operator()(evp_md_ctx_st* aCtx) const;
  };
  std::unique_ptr<evp_md_ctx_st, TFree> fCtx;
  std::uint64_t fByteCount = 0;
  bool fReady = false;
};

// Sets the context to the initial state, count 0.
void yrnSha1Init(TyrnSha1Context& aContext);
// Advances the context over aLength bytes (an uninitialised context is
// initialised first).
void yrnSha1Update(TyrnSha1Context& aContext, const void* aBuffer, std::uint32_t aLength);
// The digest; the context is wiped and must be initialised again.
TyrnSha1Digest yrnSha1Final(TyrnSha1Context& aContext);

TyrnSha1Digest yrnSha1Buffer(const void* aBuffer, std::uint32_t aLength);
// The digest of the string's bytes as stored.
TyrnSha1Digest yrnSha1String(std::string_view aText);
// The hex digest text (40 lower-case characters) of the string's bytes.
std::string yrnSha1Hex(std::string_view aText);
// The SHA-1 of a file's bytes, as hex; raises std::runtime_error when it cannot be read.
std::string yrnSha1FileHex(const std::filesystem::path& aFile);
std::string yrnSha1DigestToHex(const TyrnSha1Digest& aDigest);
bool yrnSha1DigestEqual(const TyrnSha1Digest& aLeft, const TyrnSha1Digest& aRight);

}  // namespace yrn
