/*
 * Tests yrnVerifyFileSignature, which takes a file, a signature file, a DER public key and an
 * optional preamble. On refusal it throws EyrnBadSignature with a message naming the file. Check
 * turns each outcome into a string, so every case compares one message. The keys and signatures
 * come from the OpenSSL command line, from TyrnTestSigningKey, or from a P-384 key made inside the
 * test.
 */
#include "support/crypto/signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/crypto/testing/signing_key.h"

namespace {

namespace fs = std::filesystem;
using yrn::EyrnBadSignature;
using yrn::yrnVerifyFileSignature;

// Two hex digits per byte; a lone digit at the end is dropped.
std::vector<std::uint8_t> FromHex(const std::string& aHex) {
  std::vector<std::uint8_t> lBytes;
  for (std::size_t i = 0; i + 1 < aHex.size(); i += 2) lBytes.push_back(static_cast<std::uint8_t>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return lBytes;
}

void WriteFile(const fs::path& aPath, const std::string& aData) {
  std::ofstream lOut(aPath, std::ios::binary | std::ios::trunc);
  lOut << aData;
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the process id and cleared first, so files left by an earlier run
    // with the same id are gone.
    fDir = fs::path(::testing::TempDir()) / ("signature_" + std::to_string(::getpid()));
    fs::remove_all(fDir);
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }

  // The message of the refusal, or "" when the file passes.
  std::string Check(const fs::path& aFile, const fs::path& aSig, const std::vector<std::uint8_t>& aKey) {
    try {
      yrnVerifyFileSignature(aFile, aSig, aKey);
      return "";
    } catch (const EyrnBadSignature& aError) {
      return aError.what();
    }
  }

  fs::path fDir;
};

// A key, a file and its signature made with the openssl command line:
//   openssl ecparam -name prime256v1 -genkey -noout -out key.pem
//   openssl pkey -in key.pem -pubout -outform DER -out pub.der
//   printf 'zelvo package\n' > data.bin
//   openssl dgst -sha256 -sign key.pem -out data.sig data.bin
TEST_F(SignatureTest, AcceptsWhatTheOpensslCommandLineSigns) {
  const auto lKey = FromHex(
      "3059301306072a8648ce3d020106082a8648ce3d03010703420004bdb487ed58826b96e88238567f8fa7e5da28a79032b3a941d6592e71f0"
      "9fd7fba903319c6c9fbc9ebc01a11c67ac85f51455d73a3bd70f9233cf21db13a6214b");
  const auto lSig = FromHex(
      "3046022100c47c95934ff803e8cafa0fe378b47a8f8ecf22d131d0b45e86570b25079b1c96022100bc915e5a743e5ff2be412173bbc1ca19e3"
      "a0b4e69f217966db2845d37aaf285d");
  WriteFile(fDir / "data.bin", "zelvo package\n");
  WriteFile(fDir / "data.bin.sig", std::string(lSig.begin(), lSig.end()));
  EXPECT_EQ(Check(fDir / "data.bin", fDir / "data.bin.sig", lKey), "");
  // One added "." changes the signed bytes, so the same signature must now be refused.
  WriteFile(fDir / "data.bin", "zelvo package.\n");
  EXPECT_NE(Check(fDir / "data.bin", fDir / "data.bin.sig", lKey), "");
}

TEST_F(SignatureTest, RefusalsNameTheFile) {
  yrn::test::TyrnTestSigningKey lKey;
  yrn::test::TyrnTestSigningKey lOtherKey;
  const fs::path lPackage = fDir / "rides.zip";
  const fs::path lOther = fDir / "video.zip";
  WriteFile(lPackage, std::string(100000, 'r') + "end");
  WriteFile(lOther, "another package");
  // Both files are signed with lKey; rides.zip is also signed with lOtherKey under another name,
  // which gives a right file with a wrong key.
  lKey.SignFile(lPackage);
  lKey.SignFile(lOther);
  lOtherKey.SignFile(lPackage, fDir / "rides.zip.otherkey");

  // With the right signature and the right key the file passes, which the refusals below are
  // measured against.
  EXPECT_EQ(Check(lPackage, fDir / "rides.zip.sig", lKey.PublicKeyDer()), "");

  struct TCase {
    const char* fName;
    fs::path fSig;
    std::vector<std::uint8_t> fKey;
    std::string fExpected;
  };
  // File refusals name the package by its file name and name the signature file used; key problems
  // name no file.
  const TCase lCases[] = {
      {"missing signature", fDir / "rides.zip.none", lKey.PublicKeyDer(), "rides.zip: no signature (rides.zip.none is missing)"},
      {"another file's signature", fDir / "video.zip.sig", lKey.PublicKeyDer(),
       "rides.zip: the signature does not match (video.zip.sig)"},
      {"another key", fDir / "rides.zip.otherkey", lKey.PublicKeyDer(),
       "rides.zip: the signature does not match (rides.zip.otherkey)"},
      {"no key", fDir / "rides.zip.sig", {}, "no public key to check signatures with"},
      {"not a key", fDir / "rides.zip.sig", {0x30, 0x03, 0x02, 0x01, 0x00}, "the public key is not a valid key"},
  };
  for (const TCase& lCase : lCases) {
    EXPECT_EQ(Check(lPackage, lCase.fSig, lCase.fKey), lCase.fExpected) << lCase.fName;
  }

  // A truncated package.
  fs::resize_file(lPackage, 50000);
  // Cut to 50000 bytes, the file no longer matches its old signature.
  EXPECT_EQ(Check(lPackage, fDir / "rides.zip.sig", lKey.PublicKeyDer()),
            "rides.zip: the signature does not match (rides.zip.sig)");
  // A missing package.
  EXPECT_NE(Check(fDir / "none.zip", fDir / "rides.zip.sig", lKey.PublicKeyDer()).find("none.zip: cannot read"),
            std::string::npos);
}

// A preamble is signed as if it stood before the file's bytes.
TEST_F(SignatureTest, PreambleIsSignedBeforeTheFile) {
  yrn::test::TyrnTestSigningKey lKey;
  WriteFile(fDir / "data", "bytes");
  WriteFile(fDir / "joined", "what\nbytes");
  // Signed with the preamble "what\n", so checking the file without a preamble must fail.
  lKey.SignFile(fDir / "data", {}, "what\n");
  EXPECT_EQ(Check(fDir / "data", fDir / "data.sig", lKey.PublicKeyDer()),
            "data: the signature does not match (data.sig)");
  try {
    // The file with the same preamble, and a file holding preamble and bytes joined with no
    // preamble, both pass, since the signature covers the two joined.
    yrnVerifyFileSignature(fDir / "data", fDir / "data.sig", lKey.PublicKeyDer(), "what\n");
    yrnVerifyFileSignature(fDir / "joined", fDir / "data.sig", lKey.PublicKeyDer());
  } catch (const EyrnBadSignature& aError) {
    ADD_FAILURE() << aError.what();
  }
  // A different preamble changes the signed message and is refused.
  EXPECT_THROW(yrnVerifyFileSignature(fDir / "data", fDir / "data.sig", lKey.PublicKeyDer(), "other\n"),
               EyrnBadSignature);
  // A signature file longer than any signature is refused unread.
  WriteFile(fDir / "big.sig", std::string(1 << 20, 'x'));
  // The 1 MiB signature file is reported as malformed.
  EXPECT_EQ(Check(fDir / "data", fDir / "big.sig", lKey.PublicKeyDer()),
            "data: the signature in big.sig is malformed");
}

TEST_F(SignatureTest, RefusesKeysOfAnotherCurve) {
  // A P-384 key written as DER in the same way as the P-256 keys.
  EVP_PKEY* lKey = EVP_EC_gen("P-384");
  ASSERT_NE(lKey, nullptr);
  unsigned char* lData = nullptr;
  const int lSize = i2d_PUBKEY(lKey, &lData);
  std::vector<std::uint8_t> lDer(lData, lData + lSize);
  OPENSSL_free(lData);
  EVP_PKEY_free(lKey);
  WriteFile(fDir / "a", "a");
  WriteFile(fDir / "a.sig", "0");
  // The expected message concerns the key's curve, so the one-byte signature is never judged.
  EXPECT_EQ(Check(fDir / "a", fDir / "a.sig", lDer), "the public key is not a P-256 key");
}

}  // namespace
