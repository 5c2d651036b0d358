// The cipher layer under route files: standard AES-256-CBC, checked against
// the published vectors and against a file enciphered by the openssl tool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/route_file_key.h"
#include "ridedata/routes/tests/route_test_support.h"
#include "support/crypto/program_keys.h"
#include "support/io/stream.h"

namespace qtn {
namespace {

using test::FromHex;

TqtnRouteFileKey NistKey() {
  TqtnRouteFileKey key;
  const auto k = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  std::copy(k.begin(), k.end(), key.Key.begin());
  std::copy(iv.begin(), iv.end(), key.Iv.begin());
  return key;
}

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256).
TEST(RouteFileCipherTest, MatchesTheNistCbcAes256Vectors) {
  const auto plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = FromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b");
  EXPECT_EQ(qtnRouteFileEncrypt(plain, NistKey()), cipher);
  EXPECT_EQ(qtnRouteFileDecrypt(cipher, NistKey()), plain);
}

TEST(RouteFileCipherTest, FillsTheLastBlockWithZeros) {
  const std::vector<std::uint8_t> plain{1, 2, 3};
  const auto cipher = qtnRouteFileEncrypt(plain, NistKey());
  ASSERT_EQ(cipher.size(), 16u);
  std::vector<std::uint8_t> filled(16, 0);
  filled[0] = 1, filled[1] = 2, filled[2] = 3;
  EXPECT_EQ(qtnRouteFileDecrypt(cipher, NistKey()), filled);
  EXPECT_EQ(qtnRouteFileEncrypt(filled, NistKey()), cipher);
}

// A route file with four points, enciphered with the test key by
//   openssl enc -aes-256-cbc -nopad
//     -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
//     -iv a0a1a2a3a4a5a6a7a8a9aaabacadaeaf -in plain.bin -out route.qtnd
// from the 144-byte plain text of rlv_data_test.cpp (kPlainV1).
const char* const kOpensslRouteFile =
    "c99f3a676fbdb61dc2221c3a78c02f8d 57704b8acf3e61640d90d903b9645e93"
    "d69573829a48e4ec750ad89c05e0d601 5784994f4c3079294616698e21a458de"
    "8ee689a59fe301868964954581c82e59 b370d7a1f156e3fbce23e464a3f03700"
    "c3f56037d0242ce2c155237b9c89bf06 e058868ea18ed162e26446613b857652"
    "c32e829820909c7fe17b7ff858457784";

void ExpectTheFourPoints(const TqtnRlvData& aData) {
  ASSERT_EQ(aData.Count(), 4);
  EXPECT_EQ(aData.Flags(), 1);
  const float times[] = {0, 1.5f, 3, 4.5f};
  const float elevations[] = {400, 401, 402, 402.5f};
  const float distances[] = {0, 10, 20, 30};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(aData.GetRecord(i).VideoTime, times[i]);
    EXPECT_EQ(aData.GetRecord(i).Elevation, elevations[i]);
    EXPECT_EQ(aData.GetRecord(i).Distance, distances[i]);
  }
  EXPECT_EQ(aData.GetRecord(2).Latitude, 47.0002f);
  EXPECT_EQ(aData.GetRecord(0).Grade, 1.0f);
}

TEST(RouteFileCipherTest, ReadsARouteFileEncipheredByOpenssl) {
  test::TScratchFolder folder;
  test::WriteBytes(folder / "0001_openssl.qtnd", FromHex(kOpensslRouteFile));
  TqtnRlvData data;
  ASSERT_TRUE(data.LoadFromFile(folder / "0001_openssl.qtnd", {}, {}));
  ExpectTheFourPoints(data);
}

// The same, enciphered now by the openssl tool when it is installed.
TEST(RouteFileCipherTest, ReadsARouteFileEncipheredByOpensslNow) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
  test::TScratchFolder folder;
  TqtnRlvData source;
  source.SetFlags(1);
  source.AddRecord({0.0f, 47.0f, 8.0f, 400.0f, 0.0f, 1.0f, 0.0f});
  source.AddRecord({1.5f, 47.0001f, 8.0001f, 401.0f, 0.0f, 2.0f, 10.0f});
  source.AddRecord({3.0f, 47.0002f, 8.0002f, 402.0f, 0.0f, 0.0f, 20.0f});
  source.AddRecord({4.5f, 47.0003f, 8.0003f, 402.5f, 0.0f, 0.0f, 30.0f});
  test::WriteBytes(folder / "plain.bin", source.PlainFileText());
  const std::string command =
      "openssl enc -aes-256-cbc -nopad"
      " -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      " -iv a0a1a2a3a4a5a6a7a8a9aaabacadaeaf -in '" +
      (folder / "plain.bin").string() + "' -out '" + (folder / "r.qtnd").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  TqtnRlvData data;
  ASSERT_TRUE(data.LoadFromFile(folder / "r.qtnd", {}, {}));
  ExpectTheFourPoints(data);

  // And our own file deciphers with the tool to the same plain text (after
  // the filler).
  source.SaveToFile(folder / "ours.qtnd");
  const std::string back =
      "openssl enc -d -aes-256-cbc -nopad"
      " -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      " -iv a0a1a2a3a4a5a6a7a8a9aaabacadaeaf -in '" +
      (folder / "ours.qtnd").string() + "' -out '" + (folder / "ours.bin").string() + "'";
  ASSERT_EQ(std::system(back.c_str()), 0);
  const auto ours = test::ReadBytes(folder / "ours.bin");
  const auto expected = source.PlainFileText();
  ASSERT_EQ(ours.size(), expected.size());
  EXPECT_TRUE(std::equal(ours.begin() + 8, ours.end(), expected.begin() + 8));
}

TEST(RouteFileCipherTest, AnotherKeyDoesNotReadTheFile) {
  TqtnRlvData source;
  test::FillRoute(source, 100, 10);
  yrn::TyrnMemoryStream stream;
  source.SaveToStream(stream, test::TestKey());
  TqtnRouteFileKey other = test::TestKey();
  other.Key[0] ^= 1;
  TqtnRlvData data;
  // A wrong key gives a garbage count, which is caught before allocating.
  EXPECT_THROW(data.LoadFromStream(stream, {}, {}, other), std::exception);
}

// The program's own key and IV are settings in the key file it ships with.
TEST(RouteFileCipherTest, TheKeyFileHoldsTheRouteFileKey) {
  EXPECT_EQ(yrn::yrnProgramKey("route_file_key", 32).size(), 32u);
  EXPECT_EQ(yrn::yrnProgramKey("route_file_iv", 16).size(), 16u);
}

}  // namespace
}  // namespace qtn
