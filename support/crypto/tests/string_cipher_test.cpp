/*
 * Tests the string cipher of string_cipher.h with a fixed test key and IV rather than the
 * program's. It checks mixing a pass into the key, the cipher size for each text length, the plain
 * block layout, and round trips under right and wrong passes. It also checks the 65535-byte limit,
 * errors on damaged input, the IV taken from the key file, and the Base64 coder with its
 * 76-character lines.
 */
#include "support/crypto/string_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crypto/base64.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"

namespace yrn {
namespace {

// Test key and IV, not the program's.
TyrnAesKey TestKey() {
  TyrnAesKey key{};
  // Key bytes run 0x30, 0x31, … up to 0x4F.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x30 + i);
  return key;
}
const TyrnAesIv kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                       0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

TEST(MixPassIntoKey, XorsTheFirst32HexCharactersOfThePassDigest) {
  const TyrnAesKey key = TestKey();
  // An empty pass leaves the key unchanged.
  EXPECT_EQ(yrnMixPassIntoKey(key, ""), key);
  // SHA-1 hex of "abc": a9993e364706816aba3e25717850c26c9cd0d89d.
  const std::string hex = "a9993e364706816aba3e25717850c26c";
  const TyrnAesKey mixed = yrnMixPassIntoKey(key, "abc");
  // Key byte i XOR the character code of hex digit i: byte 0 is 0x30 ^ 'a' (0x61) = 0x51.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(mixed[i], key[i] ^ static_cast<std::uint8_t>(hex[i])) << i;
  EXPECT_NE(yrnMixPassIntoKey(key, "D001"), yrnMixPassIntoKey(key, "D002"));
}

TEST(StringCipher, CipherSizeFollowsTheTextLength) {
  struct TCase {
    std::size_t fTextBytes, fCipherBytes;
  } cases[] = {{0, 16}, {1, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {55, 64}, {56, 64}, {1000, 1008}};
  for (const auto& c : cases) {
    const std::string text(c.fTextBytes, 'x');
    const std::string cipher = yrnEncryptStringAesCbc(text, TestKey(), "pass", kIv);
    const std::vector<std::uint8_t> bytes = yrnBase64Decode(cipher);
    EXPECT_EQ(bytes.size(), c.fCipherBytes) << c.fTextBytes;
    // Base64 takes 4 characters per 3 bytes, rounded up, with a CR LF after each full 76 except at
    // the end: 1008 bytes give 1344 characters and 17 breaks.
    const std::size_t base64 = (c.fCipherBytes + 2) / 3 * 4;
    const std::size_t breaks = base64 > 76 ? (base64 - 1) / 76 : 0;
    EXPECT_EQ(cipher.size(), base64 + 2 * breaks) << c.fTextBytes;
    if (breaks > 0) {
      EXPECT_EQ(cipher.substr(76, 2), "\r\n");
    }
    EXPECT_EQ(yrnDecryptStringAesCbc(cipher, TestKey(), "pass", kIv), text);
  }
  // 14 bytes plus 2 length bytes make one 16-byte block, which is 24 Base64 characters with no
  // break.
  EXPECT_EQ(yrnEncryptStringAesCbc(std::string(14, 'a'), TestKey(), "", kIv).size(), 24u);
}

TEST(StringCipher, PlainBlockIsLengthThenUtf8ThenZeros) {
  const std::string text = "http://h/\xC3\x84";  // 11 bytes
  const std::string cipher = yrnEncryptStringAesCbc(text, TestKey(), "1234", kIv);
  std::vector<std::uint8_t> plain = yrnBase64Decode(cipher);
  // Deciphering with the pass-mixed key and no unpacking shows the plain block: 0x0B 0x00 is 11
  // little-endian, then the 11 UTF-8 bytes, then 3 zeros to fill 16.
  yrnAesCbcDecryptInPlace(yrnMixPassIntoKey(TestKey(), "1234"), kIv, plain);
  const std::vector<std::uint8_t> expected = {0x0B, 0x00, 'h', 't', 't', 'p', ':', '/', '/', 'h', '/',
                                              0xC3, 0x84, 0x00, 0x00, 0x00};
  EXPECT_EQ(plain, expected);
}

TEST(StringCipher, RoundTripUnderAPassAndOtherPassGivesOtherBytes) {
  const std::string text = "https://example.invalid/videos/0042.mp4?token=\xE2\x82\xAC";
  const std::string cipher = yrnEncryptStringAesCbc(text, TestKey(), "0042", kIv);
  EXPECT_EQ(yrnDecryptStringAesCbc(cipher, TestKey(), "0042", kIv), text);
  std::string other;
  // A wrong pass either throws or returns other text; if it throws, other stays empty.
  try {
    other = yrnDecryptStringAesCbc(cipher, TestKey(), "0043", kIv);
  } catch (const std::runtime_error&) {
    // A wrong pass may also give a length beyond the data.
  }
  EXPECT_NE(other, text);
  // Line breaks are accepted on decryption, with or without CR.
  const std::string longText(200, 'q');
  // 200 bytes become 208 cipher bytes and 280 Base64 characters, so the text holds breaks.
  const std::string longCipher = yrnEncryptStringAesCbc(longText, TestKey(), "p", kIv);
  ASSERT_NE(longCipher.find("\r\n"), std::string::npos);
  EXPECT_EQ(yrnDecryptStringAesCbc(longCipher, TestKey(), "p", kIv), longText);
}

TEST(StringCipher, TextsOf65536BytesOrMoreRaise) {
  // 65535 is the largest length the 16-bit field holds.
  EXPECT_NO_THROW(yrnEncryptStringAesCbc(std::string(65535, 'a'), TestKey(), "", kIv));
  EXPECT_THROW(yrnEncryptStringAesCbc(std::string(65536, 'a'), TestKey(), "", kIv), std::length_error);
}

TEST(StringCipher, DamagedCipherTextFailsCleanly) {
  // A length field beyond the deciphered bytes: encipher a block by hand.
  std::vector<std::uint8_t> block(16, 0);
  // An empty pass leaves the key unmixed, so yrnAesCbcEncrypt with TestKey builds the same block
  // the cipher would.
  block[0] = 0x0F;  // 15 > 14 bytes after the length
  const std::vector<std::uint8_t> cipher = yrnAesCbcEncrypt(TestKey(), kIv, block);
  try {
    (void)yrnDecryptStringAesCbc(yrnBase64Encode(cipher), TestKey(), "", kIv);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "yrnDecryptStringAesCbc: invalid cipher text");
  }
  // 14 bytes after the 2 length bytes fill the 16-byte block exactly.
  block[0] = 0x0E;  // exactly the 14 bytes: fine
  EXPECT_EQ(yrnDecryptStringAesCbc(yrnBase64Encode(yrnAesCbcEncrypt(TestKey(), kIv, block)), TestKey(), "", kIv)
                .size(),
            14u);
  // 12 bytes: no whole block.
  try {
    (void)yrnDecryptStringAesCbc(yrnBase64Encode(std::vector<std::uint8_t>(12, 1)), TestKey(), "", kIv);
    ADD_FAILURE();
  } catch (const EyrnAesError& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
  }
  // '*' and '!' are outside the Base64 alphabet.
  EXPECT_THROW((void)yrnDecryptStringAesCbc("not*base64!", TestKey(), "", kIv), EyrnBase64Error);
  EXPECT_EQ(yrnDecryptStringAesCbc("", TestKey(), "", kIv), "");
}

TEST(StringCipher, ProgramIvComesFromTheKeyFile) {
  char pattern[] = "/tmp/zelvo-iv-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "keys.ini";
  FILE* f = std::fopen(file.c_str(), "w");
  // The IV in the file holds the same bytes as kIv, so the two overloads must give the same text.
  std::fputs("string_cipher_iv = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n", f);
  std::fclose(f);
  yrnSetProgramKeyFile(file);
  const std::string cipher = yrnEncryptStringAesCbc("hello", TestKey(), "pass");
  // Equal output shows the overload without an IV takes the "string_cipher_iv" entry.
  EXPECT_EQ(cipher, yrnEncryptStringAesCbc("hello", TestKey(), "pass", kIv));
  EXPECT_EQ(yrnDecryptStringAesCbc(cipher, TestKey(), "pass"), "hello");
  yrnSetProgramKeyFile({});
  std::filesystem::remove_all(pattern);
}

TEST(Base64, StandardAlphabetPaddingAndLineBreaks) {
  struct TCase {
    std::string fPlain, fText;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"\xFB\xFF", "+/8="}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.fPlain.begin(), c.fPlain.end());
    EXPECT_EQ(yrnBase64Encode(bytes), c.fText);
    EXPECT_EQ(yrnBase64Decode(c.fText), bytes);
  }
  // 57 bytes give exactly 76 characters with no break; 58 bytes give 80 characters with one CR LF
  // after the 76th.
  const std::vector<std::uint8_t> data57(57, 0), data58(58, 0);
  EXPECT_EQ(yrnBase64Encode(data57).size(), 76u);
  const std::string text = yrnBase64Encode(data58);
  EXPECT_EQ(text.size(), 80u + 2u);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  EXPECT_EQ(yrnBase64Decode(text), data58);
  // Each text is refused: "Zg=" has a wrong length, "Z===" too much padding, "Zg==Zg==" padding in
  // the middle, and "Zm9*" a character outside the alphabet.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*"}) EXPECT_THROW(yrnBase64Decode(bad), EyrnBase64Error) << bad;
}

}  // namespace
}  // namespace yrn
