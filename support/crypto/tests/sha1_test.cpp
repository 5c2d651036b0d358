/*
 * Tests the SHA-1 routines of sha1.h against one table of messages and their expected hex digests.
 * It checks one-shot digests of strings and buffers, and conversion between digest and hex. It
 * also checks hashing in pieces of changing sizes, reuse of a context after Final, byte-by-byte
 * digest comparison and hashing a file read in pieces.
 */
#include "support/crypto/sha1.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace yrn {
namespace {

struct TVector {
  std::string fMessage;
  const char* fHex;
};

// FIPS 180 test messages, plus lengths around the padding boundary (55 bytes
// fit in one block with the padding, 56 and 64 need a second one).
std::vector<TVector> Vectors() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
       "mnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {"\xC3\x84", "b7cab47d30ea11722e138107aeb709fbf83cf48b"},
  };
}

// Reads 20 bytes, two hex digits each, from the start of aHex, which must hold at least 40 digits.
TyrnSha1Digest FromHex(const char* aHex) {
  TyrnSha1Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(std::stoi(std::string(aHex + 2 * i, 2), nullptr, 16));
  return digest;
}

TEST(Sha1, StandardVectorsWholeRawAndHex) {
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.fMessage.size());
    EXPECT_EQ(yrnSha1Hex(v.fMessage), v.fHex);
    EXPECT_EQ(yrnSha1String(v.fMessage), FromHex(v.fHex));
    // yrnSha1Buffer takes a 32-bit length; the largest message, 1000000 bytes, fits.
    EXPECT_EQ(yrnSha1Buffer(v.fMessage.data(), static_cast<std::uint32_t>(v.fMessage.size())), FromHex(v.fHex));
    EXPECT_EQ(yrnSha1DigestToHex(FromHex(v.fHex)), v.fHex);
  }
}

TEST(Sha1, PiecesOfArbitrarySizesGiveTheSameDigest) {
  // Sizes below, at and above the 64-byte block, so pieces begin and end at different places
  // within blocks.
  const std::size_t pieces[] = {1, 3, 63, 64, 65, 7, 128, 1000};
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.fMessage.size());
    for (const std::size_t first : pieces) {
      TyrnSha1Context ctx;
      yrnSha1Init(ctx);
      std::size_t at = 0;
      std::size_t k = 0;
      std::size_t step = first;
      while (at < v.fMessage.size()) {
        const std::size_t n = std::min(step, v.fMessage.size() - at);
        yrnSha1Update(ctx, v.fMessage.data() + at, static_cast<std::uint32_t>(n));
        at += n;
        // After the first piece the sizes walk through the list from its second entry: first = 63
        // gives 63, 3, 63, 64, 65, 7, 128, 1000, 1, …
        step = pieces[++k % std::size(pieces)];
      }
      EXPECT_EQ(ctx.ByteCount(), v.fMessage.size());
      EXPECT_EQ(yrnSha1DigestToHex(yrnSha1Final(ctx)), v.fHex);
      // Final leaves the context with a byte count of zero.
      EXPECT_EQ(ctx.ByteCount(), 0u);
    }
  }
}

TEST(Sha1, ContextIsReusableAfterFinal) {
  TyrnSha1Context ctx;
  yrnSha1Init(ctx);
  yrnSha1Update(ctx, "abc", 3);
  (void)yrnSha1Final(ctx);
  // Init is called again before the context is reused.
  yrnSha1Init(ctx);
  yrnSha1Update(ctx, "abc", 3);
  EXPECT_EQ(yrnSha1DigestToHex(yrnSha1Final(ctx)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, DigestEqualComparesAllBytes) {
  const TyrnSha1Digest a = yrnSha1String("abc");
  TyrnSha1Digest b = a;
  EXPECT_TRUE(yrnSha1DigestEqual(a, b));
  // Only the lowest bit of the last byte differs, then only the highest bit of the first, so both
  // ends of the comparison are checked.
  b[19] ^= 1;
  EXPECT_FALSE(yrnSha1DigestEqual(a, b));
  b = a;
  b[0] ^= 0x80;
  EXPECT_FALSE(yrnSha1DigestEqual(a, b));
}

// A file's digest is the digest of its bytes, across the reader's 1 MiB
// pieces; a file that cannot be read raises instead of hashing nothing.
TEST(Sha1, AFileIsHashedWholeAndAMissingOneRaises) {
  char lPattern[] = "/tmp/sha1_file_test_XXXXXX";
  ASSERT_NE(::mkdtemp(lPattern), nullptr);
  const std::filesystem::path lFolder = lPattern;
  for (const TVector& lVector : Vectors()) {
    std::ofstream(lFolder / "f", std::ios::binary | std::ios::trunc) << lVector.fMessage;
    EXPECT_EQ(yrnSha1FileHex(lFolder / "f"), lVector.fHex) << lVector.fMessage.size() << " bytes";
  }
  // 1 MiB plus 7 bytes needs a second read piece of only 7 bytes.
  const std::string lLong((1 << 20) + 7, 'b');
  std::ofstream(lFolder / "f", std::ios::binary | std::ios::trunc) << lLong;
  EXPECT_EQ(yrnSha1FileHex(lFolder / "f"), yrnSha1Hex(lLong));
  // A missing file raises std::runtime_error rather than giving the digest of nothing.
  EXPECT_THROW(yrnSha1FileHex(lFolder / "missing"), std::runtime_error);
  std::filesystem::remove_all(lFolder);
}

}  // namespace
}  // namespace yrn
