// The tile check on bytes made here: PNG files whose text chunks would
// inflate to megabytes pass with their picture only, PNG files out of the
// chunk layout are refused, and JPEG files are refused past 64 scans, counted
// as a decoder meets them (segments skipped by their length, restart markers
// and stuffed zeros inside the coded data, bytes that are no marker between
// segments).
#include <gtest/gtest.h>

#include <string>

#include "pages/map/testing/test_tiles.h"
#include "pages/map/tile_image.h"

namespace qtn {
namespace {

using namespace qtn::test;
using V = TqtnTileVerdict;

constexpr int cMaxPixels = 512;
constexpr std::size_t cMaxBytes = 1u << 20;

std::string Png256() { return qtnEncodedImage(qtnFilledImage(256, 256), "PNG"); }
std::string ProgressiveJpeg() { return qtnEncodedImage(qtnFilledImage(512, 512), "JPG", true); }

// The bytes are made when the case runs (not when the cases are listed).
struct TCase {
  const char* fWhat;
  std::string (*fBytes)();
  TqtnTileVerdict fVerdict;
};

void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << aCase.fWhat; }

class TileCheck : public ::testing::TestWithParam<TCase> {};

TEST_P(TileCheck, GivesTheVerdictOfTheBytesAndDecodesWhatItAccepts) {
  const TCase& lCase = GetParam();
  const std::string lBytes = lCase.fBytes();
  ASSERT_LE(lBytes.size(), cMaxBytes);
  const TqtnTileHeader lHeader = qtnCheckTile(lBytes, cMaxPixels, cMaxBytes);
  EXPECT_EQ(lHeader.fVerdict, lCase.fVerdict);
  if (lHeader.fVerdict != V::Accepted) {
    EXPECT_TRUE(qtnDecodeCheckedTile(lBytes, lHeader).isNull());
    return;
  }
  const QImage lImage = qtnDecodeCheckedTile(lBytes, lHeader);
  ASSERT_FALSE(lImage.isNull());
  EXPECT_EQ(lImage.size(), lHeader.fSize);
  // A PNG's decoder never sees its text (a JPEG's comments, at most the
  // file's size, stay in the image as Qt reads them).
  if (lHeader.fFormat == TqtnTileFormat::Png) {
    EXPECT_TRUE(lImage.textKeys().isEmpty()) << lImage.textKeys().join(", ").toStdString();
  }
}

// The image data of a PNG between IHDR and IEND.
std::string PngImageChunks(const std::string& aPng) { return aPng.substr(33, aPng.size() - 33 - 12); }
// A PNG's signature and IHDR.
std::string PngHead(const std::string& aPng) { return aPng.substr(0, 33); }
std::string Iend() { return qtnPngChunk("IEND", ""); }

INSTANTIATE_TEST_SUITE_P(
    Png, TileCheck,
    ::testing::Values(
        TCase{"plain", [] { return Png256(); }, V::Accepted},
        TCase{"text chunks before and after the image data, 8 MB inflated each",
              [] {
                return qtnPngWithChunks(Png256(), qtnZtxtChunk(7'900'000) + qtnTextChunk("Title", "a tile"),
                                        qtnCompressedItxtChunk(7'900'000) + qtnTextChunk("Author", "someone"));
              },
              V::Accepted},
        TCase{"unknown ancillary chunks",
              [] { return qtnPngWithChunks(Png256(), qtnPngChunk("zzZz", "x"), qtnPngChunk("abCd", "")); },
              V::Accepted},
        TCase{"bytes after IEND", [] { return Png256() + "trailing"; }, V::Accepted},
        TCase{"cut after its signature", [] { return Png256().substr(0, 12); }, V::NoSize},
        TCase{"cut inside IHDR", [] { return Png256().substr(0, 25); }, V::NoSize},
        TCase{"cut inside the image data", [] { return Png256().substr(0, Png256().size() - 20); }, V::NotATile},
        TCase{"no IEND", [] { return Png256().substr(0, Png256().size() - 12); }, V::NotATile},
        TCase{"a chunk running past the end",
              [] { return qtnPngWithChunks(Png256(), "", std::string("\x00\x01\x00\x00tEXtab", 10)); },
              V::NotATile},
        TCase{"a chunk length over 2^31 - 1",
              [] {
                return qtnPngWithChunks(Png256(), std::string("\x80\x00\x00\x00tEXt", 8) + std::string(8, 'a'), "");
              },
              V::NotATile},
        TCase{"a chunk type that is not four letters",
              [] { return qtnPngWithChunks(Png256(), qtnPngChunk("tE1t", "a"), ""); }, V::NotATile},
        TCase{"an unknown critical chunk", [] { return qtnPngWithChunks(Png256(), qtnPngChunk("ZZZZ", "a"), ""); },
              V::NotATile},
        TCase{"a second IHDR", [] { return qtnPngWithChunks(Png256(), Png256().substr(8, 25), ""); }, V::NotATile},
        TCase{"IHDR not first",
              [] {
                const std::string lPng = Png256();
                return PngHead(lPng).substr(0, 8) + qtnTextChunk("Title", "x") + PngHead(lPng).substr(8) +
                       PngImageChunks(lPng) + Iend();
              },
              V::NotATile}));

INSTANTIATE_TEST_SUITE_P(
    Jpeg, TileCheck,
    ::testing::Values(
        TCase{"baseline", [] { return qtnEncodedImage(qtnFilledImage(256, 256), "JPG"); }, V::Accepted},
        TCase{"progressive as Qt writes it", [] { return ProgressiveJpeg(); }, V::Accepted},
        TCase{"64 scans", [] { return qtnJpegWithScans(ProgressiveJpeg(), 64); }, V::Accepted},
        TCase{"65 scans", [] { return qtnJpegWithScans(ProgressiveJpeg(), 65); }, V::TooManyScans},
        TCase{"5000 scans", [] { return qtnJpegWithScans(ProgressiveJpeg(), 5000); }, V::TooManyScans},
        TCase{"65 scans, restart markers in the coded data",
              [] { return qtnJpegWithScans(ProgressiveJpeg(), 65, true); }, V::TooManyScans},
        TCase{"65 scans, a comment and junk before each added scan",
              [] { return qtnJpegWithScans(ProgressiveJpeg(), 65, false, true); }, V::TooManyScans},
        TCase{"64 scans, the start-of-scan marker's bytes in a comment segment",
              [] {
                return "\xFF\xD8" + std::string("\xFF\xFE\x00\x06\xFF\xDA\xFF\xDA", 8) +
                       qtnJpegWithScans(ProgressiveJpeg(), 64).substr(2);
              },
              V::Accepted}));

// The case above is what a progressive file of Qt has: some ten scans.
TEST(TileCheckScans, AProgressiveJpegAsQtWritesItHasAboutTenScans) {
  const int lScans = qtnJpegScansAsWritten(ProgressiveJpeg());
  EXPECT_GE(lScans, 5);
  EXPECT_LE(lScans, 16);
}

}  // namespace
}  // namespace qtn
