#include "network/update/update_signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "network/update/testing/update_signing.h"
#include "support/crypto/signature.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> FromHex(const std::string& aHex) {
  std::vector<std::uint8_t> lBytes;
  for (std::size_t i = 0; i + 1 < aHex.size(); i += 2) {
    lBytes.push_back(static_cast<std::uint8_t>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  }
  return lBytes;
}

void WriteFile(const fs::path& aPath, const std::string& aData) {
  std::ofstream lOut(aPath, std::ios::binary | std::ios::trunc);
  lOut << aData;
}

class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    char lPattern[] = "/tmp/zelvo-signature-XXXXXX";
    ASSERT_NE(::mkdtemp(lPattern), nullptr);
    fDir = lPattern;
  }
  void TearDown() override { fs::remove_all(fDir); }

  // The refusal's message, or "" when the file passes.
  static std::string Check(const fs::path& aFile, std::string_view aName, std::string_view aVersion,
                           const std::vector<std::uint8_t>& aKey) {
    try {
      qtnVerifyUpdateFile(aFile, aName, aVersion, aKey);
      return "";
    } catch (const yrn::EyrnBadSignature& aError) {
      return aError.what();
    }
  }

  fs::path fDir;
};

// Made as the service makes its signatures, with the openssl command line:
//   openssl ecparam -name prime256v1 -genkey -noout -out key.pem
//   openssl pkey -in key.pem -pubout -outform DER -out pub.der
//   printf '[VER]\nsoftware=2.1.0.7\n' > version.ini
//   printf 'zelvo package\n' > software.zip
//   (printf 'zelvo-update-1\n%s\n%s\n' version.ini ''; cat version.ini) |
//     openssl dgst -sha256 -sign key.pem -out version.ini.sig
//   (printf 'zelvo-update-1\n%s\n%s\n' software.zip 2.1.0.7; cat software.zip) |
//     openssl dgst -sha256 -sign key.pem -out software.zip.sig
TEST_F(UpdateSignature, AcceptsWhatTheServiceSignsAndNothingElse) {
  const auto lKey = FromHex(
      "3059301306072a8648ce3d020106082a8648ce3d03010703420004fdc238a3a52958ca446cb2dab34fc2fe0cade16b0a4fd55924b839df"
      "27345dee66261f17489391d877fa2e8b2c1868ad0c39b223d2b4d039deed3204c886e21f");
  const auto lVersionSig = FromHex(
      "30460221009a250f8c08ac42e5e9f824b1ff832a5566d6f238640760f317d88081eda5eb14022100943bced17f26561e32c3b1fcb0fdb5"
      "5c25464ba5c2380875d2d03bee2d835860");
  const auto lSoftwareSig = FromHex(
      "3045022100c78de5ae80d08a31de67ec7b9d1d960c5964b25948b06433b257df3f8df59a9902200dd3b50e4c2974606d0e507f2d214710"
      "81ee2285f33f63332e693cbf52790376");
  WriteFile(fDir / "version.ini", "[VER]\nsoftware=2.1.0.7\n");
  WriteFile(fDir / "version.ini.sig", std::string(lVersionSig.begin(), lVersionSig.end()));
  WriteFile(fDir / "software.zip", "zelvo package\n");
  WriteFile(fDir / "software.zip.sig", std::string(lSoftwareSig.begin(), lSoftwareSig.end()));

  EXPECT_EQ(qtnUpdateSignedPreamble("software.zip", "2.1.0.7"), "zelvo-update-1\nsoftware.zip\n2.1.0.7\n");
  EXPECT_EQ(qtnUpdateSignedVersion(fDir / "version.ini", "software.zip"), "2.1.0.7");
  EXPECT_EQ(qtnUpdateSignedVersion(fDir / "version.ini", "version.ini"), "");
  EXPECT_EQ(Check(fDir / "version.ini", "version.ini", "", lKey), "");
  EXPECT_EQ(Check(fDir / "software.zip", "software.zip", "2.1.0.7", lKey), "");

  // The same bytes as another file, or at another version, do not pass.
  const std::string lNoMatch = "software.zip: the signature does not match (software.zip.sig)";
  EXPECT_EQ(Check(fDir / "software.zip", "zelvo_bridge.zip", "2.1.0.7", lKey), lNoMatch);
  EXPECT_EQ(Check(fDir / "software.zip", "software.zip", "2.1.0.6", lKey), lNoMatch);
  EXPECT_EQ(Check(fDir / "software.zip", "software.zip", "", lKey), lNoMatch);
}

TEST(UpdateVersionKeys, EachFileOfTheServiceHasItsKey) {
  const std::pair<const char*, const char*> lCases[] = {
      {"software.zip", "software"}, {"zelvo_bridge.zip", "zelvo_bridge"}, {"netconfig.xml", "netconfig"},
      {"rides.zip", "ridesdb"},     {"video.zip", "video"},               {"video1.zip", "video1"},
      {"video3.zip", "video3"},     {"version.ini", ""},                  {"video4.zip", ""},
      {"videos.zip", ""},           {"rides.zip.sig", ""}};
  for (const auto& [lName, lKey] : lCases) EXPECT_EQ(qtnUpdateVersionKey(lName), lKey) << lName;
}

// The test support signs as the service does.
TEST_F(UpdateSignature, ServedFolderIsSignedFileByFile) {
  yrn::test::TyrnTestSigningKey lKey;
  WriteFile(fDir / "version.ini", "[VER]\nridesdb = 7 \nvideo1=3\n");
  WriteFile(fDir / "rides.zip", "rides");
  WriteFile(fDir / "video1.zip", "video 1");
  WriteFile(fDir / "netconfig.xml", "<servers/>");
  test::qtnSignServedFolder(lKey, fDir);
  EXPECT_EQ(Check(fDir / "version.ini", "version.ini", "", lKey.PublicKeyDer()), "");
  EXPECT_EQ(Check(fDir / "rides.zip", "rides.zip", "7", lKey.PublicKeyDer()), "");
  EXPECT_EQ(Check(fDir / "video1.zip", "video1.zip", "3", lKey.PublicKeyDer()), "");
  EXPECT_EQ(Check(fDir / "netconfig.xml", "netconfig.xml", "", lKey.PublicKeyDer()), "");
  EXPECT_FALSE(fs::exists(fDir / "video.zip.sig"));
  // A signature of the bytes alone does not pass.
  lKey.SignFile(fDir / "netconfig.xml");
  EXPECT_EQ(Check(fDir / "netconfig.xml", "netconfig.xml", "", lKey.PublicKeyDer()),
            "netconfig.xml: the signature does not match (netconfig.xml.sig)");
}

}  // namespace
}  // namespace qtn
