/*
 * Checks the AES-256-CBC routines of aes.h against a standard four-block key, IV, plain text and
 * cipher text. The tests cover whole-buffer and in-place calls, and the size checks that throw
 * EyrnAesError with exact messages. They also cover zero-filling of an unfinished last block, and
 * TyrnAesCbcCipher, whose chaining carries on from one Process call to the next.
 */
#include "support/crypto/aes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yrn {
namespace {

// Takes two hex digits at a time; a lone digit at the end is dropped.
std::vector<std::uint8_t> Hex(const std::string& aHex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < aHex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// NIST SP 800-38A, F.2.5 / F.2.6 (CBC-AES256).
const std::vector<std::uint8_t> kKey = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::vector<std::uint8_t> kIv = Hex("000102030405060708090a0b0c0d0e0f");
const std::vector<std::uint8_t> kPlain = Hex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const std::vector<std::uint8_t> kCipher = Hex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
    "9cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461"
    "b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(AesCbc, Sp800_38aVectors) {
  EXPECT_EQ(yrnAesCbcEncrypt(kKey, kIv, kPlain), kCipher);
  EXPECT_EQ(yrnAesCbcDecrypt(kKey, kIv, kCipher), kPlain);
  // Each prefix of whole blocks gives the prefix of the cipher text.
  for (std::size_t blocks = 0; blocks <= 4; ++blocks) {
    std::vector<std::uint8_t> data(kPlain.begin(), kPlain.begin() + 16 * blocks);
    yrnAesCbcEncryptInPlace(kKey, kIv, data);
    EXPECT_EQ(data, std::vector<std::uint8_t>(kCipher.begin(), kCipher.begin() + 16 * blocks));
    yrnAesCbcDecryptInPlace(kKey, kIv, data);
    EXPECT_EQ(data, std::vector<std::uint8_t>(kPlain.begin(), kPlain.begin() + 16 * blocks));
  }
}

TEST(AesCbc, SizesThatAreNoWholeBlocksFail) {
  // Each size is off a multiple of 16, and both directions must throw with their own message
  // rather than pad.
  for (const std::size_t size : {1u, 15u, 17u, 33u}) {
    const std::vector<std::uint8_t> data(size, 0x41);
    try {
      (void)yrnAesCbcDecrypt(kKey, kIv, data);
      ADD_FAILURE() << size;
    } catch (const EyrnAesError& e) {
      EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
    }
    try {
      (void)yrnAesCbcEncrypt(kKey, kIv, data);
      ADD_FAILURE() << size;
    } catch (const EyrnAesError& e) {
      EXPECT_STREQ(e.what(), "Invalid buffer size for encryption");
    }
  }
}

TEST(AesCbc, WrongKeyOrIvSizeFails) {
  const std::vector<std::uint8_t> shortKey(16, 0);
  EXPECT_THROW((void)yrnAesCbcEncrypt(shortKey, kIv, kPlain), EyrnAesError);
  // The IV here has 8 bytes where 16 are needed.
  EXPECT_THROW((void)yrnAesCbcEncrypt(kKey, std::vector<std::uint8_t>(8, 0), kPlain), EyrnAesError);
}

TEST(AesCbc, ZeroFillPadsOnlyAnUnfinishedBlock) {
  struct TCase {
    std::size_t fSize, fCipherSize;
  } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {64, 64}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> plain(kPlain.begin(), kPlain.begin() + static_cast<long>(std::min<std::size_t>(c.fSize, 64)));
    const std::vector<std::uint8_t> cipher = yrnAesCbcEncryptZeroFill(kKey, kIv, plain);
    ASSERT_EQ(cipher.size(), c.fCipherSize) << c.fSize;
    std::vector<std::uint8_t> filled = plain;
    // Plain decryption then gives the input plus the zeros added: 1 byte comes back as that byte
    // and 15 zeros.
    filled.resize(c.fCipherSize, 0);
    EXPECT_EQ(yrnAesCbcDecrypt(kKey, kIv, cipher), filled);
  }
}

}  // namespace
}  // namespace yrn

namespace yrn {
namespace {

TEST(AesCbcCipher, ChainContinuesAcrossPieces) {
  for (const bool encrypt : {true, false}) {
    // The object keeps the chaining state, so pieces of 16, 0 and 48 bytes must give the same
    // result as one pass over all 64.
    TyrnAesCbcCipher cipher(kKey, kIv, encrypt);
    std::vector<std::uint8_t> data = encrypt ? kPlain : kCipher;
    cipher.Process(std::span(data).subspan(0, 16));
    cipher.Process(std::span(data).subspan(16, 0));
    cipher.Process(std::span(data).subspan(16, 48));
    EXPECT_EQ(data, encrypt ? kCipher : kPlain);
    std::vector<std::uint8_t> odd(5);
    // A 5-byte piece is no whole block and throws even after earlier pieces succeeded.
    EXPECT_THROW(cipher.Process(odd), EyrnAesError);
  }
}

}  // namespace
}  // namespace yrn
