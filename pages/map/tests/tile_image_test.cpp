// The tile check on bytes made here: PNG files whose text chunks would
// inflate to megabytes pass with their picture only, PNG files out of the
// chunk layout (PLTE and tRNS repeated or out of order among them) are
// refused, and so are PNG files whose image data gives more than their
// picture needs, while ordinary PNG files of every colour type and depth,
// interlaced or not, decode to their picture; JPEG files are refused past
// 64 scans, counted by a rule that is held against libjpeg's own count on
// files made to hide scans from a marker reader. No tile makes the decoder
// write more than a few lines to the log.
#include <QtGlobal>
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pages/map/testing/test_tiles.h"
#include "pages/map/tile_image.h"

namespace qtn::test {
// How a case of the ordinary PNG tiles prints.
void PrintTo(const TqtnPngMaking& aMaking, std::ostream* aOut) {
  *aOut << "colour type " << aMaking.fColourType << ", " << aMaking.fBitDepth << " bits, " << aMaking.fWidth << " x "
        << aMaking.fHeight << (aMaking.fInterlaced ? ", interlaced" : "")
        << (aMaking.fTransparency ? ", with tRNS" : "");
}
}  // namespace qtn::test

namespace qtn {
namespace {

using namespace qtn::test;
using V = TqtnTileVerdict;

constexpr int cMaxPixels = 512;
constexpr std::size_t cMaxBytes = 1u << 20;
// The most lines one tile's check and decode may write to the log.
constexpr std::size_t cMostLogLines = 4;

// The lines Qt's message handler is given while an object of this lives
// (the decoders' warnings among them), instead of standard error.
class TLogLines {
 public:
  TLogLines() : fPrevious(qInstallMessageHandler(&TLogLines::Keep)) { Take(); }
  ~TLogLines() {
    qInstallMessageHandler(fPrevious);
    Take();
  }
  TLogLines(const TLogLines&) = delete;
  TLogLines& operator=(const TLogLines&) = delete;
  static std::vector<std::string> Take() {
    std::lock_guard lGuard(sLock);
    std::vector<std::string> lLines;
    lLines.swap(sLines);
    return lLines;
  }

 private:
  static void Keep(QtMsgType, const QMessageLogContext&, const QString& aMessage) {
    std::lock_guard lGuard(sLock);
    sLines.push_back(aMessage.toStdString());
  }
  static inline std::mutex sLock;
  static inline std::vector<std::string> sLines;
  const QtMessageHandler fPrevious;
};

std::string Lines(const std::vector<std::string>& aLines) {
  std::string lText;
  for (std::size_t i = 0; i < aLines.size() && i < 8; ++i) lText += aLines[i] + "\n";
  return lText;
}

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

// Refused tiles are not decoded here either: a verdict other than the
// case's ends the case before any decode (some of these tiles would cost
// seconds to decode).
TEST_P(TileCheck, GivesTheVerdictOfTheBytesAndDecodesWhatItAccepts) {
  const TCase& lCase = GetParam();
  const std::string lBytes = lCase.fBytes();
  ASSERT_LE(lBytes.size(), cMaxBytes);
  TLogLines lLog;
  const TqtnTileHeader lHeader = qtnCheckTile(lBytes, cMaxPixels, cMaxBytes);
  std::vector<std::string> lLines = TLogLines::Take();
  EXPECT_LE(lLines.size(), cMostLogLines) << "the check: " << Lines(lLines);
  ASSERT_EQ(lHeader.fVerdict, lCase.fVerdict);
  const QImage lImage = qtnDecodeCheckedTile(lBytes, lHeader);
  const std::vector<std::string> lDecodeLines = TLogLines::Take();
  lLines.insert(lLines.end(), lDecodeLines.begin(), lDecodeLines.end());
  EXPECT_LE(lLines.size(), cMostLogLines) << "the check and decode: " << Lines(lLines);
  if (lHeader.fVerdict != V::Accepted) {
    EXPECT_TRUE(lImage.isNull());
    return;
  }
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

// A palette PNG of 8 bits with tRNS, as written here.
TqtnPngMaking PaletteMaking() {
  TqtnPngMaking lMaking;
  lMaking.fColourType = 3;
  lMaking.fBitDepth = 8;
  lMaking.fTransparency = true;
  return lMaking;
}

// That PNG with the chunks between IHDR and IEND in the order aChunks
// names them: its own PLTE, tRNS and image data ("IDAT"), each as often as
// named.
std::string PaletteChunksInOrder(std::initializer_list<std::string_view> aChunks) {
  const std::string lPng = qtnPngMade(PaletteMaking());
  const std::size_t lPalette = lPng.find("PLTE") - 4;
  const std::size_t lTransparency = lPng.find("tRNS") - 4;
  const std::size_t lImageData = lPng.find("IDAT") - 4;
  const std::map<std::string_view, std::string> lChunks = {
      {"PLTE", lPng.substr(lPalette, lTransparency - lPalette)},
      {"tRNS", lPng.substr(lTransparency, lImageData - lTransparency)},
      {"IDAT", lPng.substr(lImageData, lPng.size() - 12 - lImageData)}};
  std::string lFile = lPng.substr(0, lPalette);
  for (const std::string_view lType : aChunks) lFile += lChunks.at(lType);
  return lFile + Iend();
}

constexpr std::uint64_t cMiB = 1u << 20;

// The same as qtnPngWithZeros(256, aZeros, true), its stream's header saying
// the window is 256 bytes (the picture's rows refer farther back; libpng
// inflates with the largest window all the same).
std::string PngWithZerosSayingASmallWindow(std::uint64_t aZeros) {
  TqtnPngMaking lMaking;
  lMaking.fWidth = lMaking.fHeight = 256;
  std::string lStream = qtnZlibWithZeros(qtnPngImageRows(lMaking), aZeros, true);
  const unsigned lMethod = 0x08;  // deflate, a window of 2^8 bytes
  unsigned lFlags = static_cast<unsigned char>(lStream[1]) & 0xE0;
  lFlags += 31 - (lMethod * 256 + lFlags) % 31;
  lStream[0] = static_cast<char>(lMethod);
  lStream[1] = static_cast<char>(lFlags);
  return qtnPngWithStream(lMaking, lStream);
}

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
              V::NotATile},
        TCase{"palette and transparency once each", [] { return PaletteChunksInOrder({"PLTE", "tRNS", "IDAT"}); },
              V::Accepted},
        TCase{"two PLTE chunks", [] { return PaletteChunksInOrder({"PLTE", "PLTE", "tRNS", "IDAT"}); },
              V::NotATile},
        TCase{"two tRNS chunks", [] { return PaletteChunksInOrder({"PLTE", "tRNS", "tRNS", "IDAT"}); },
              V::NotATile},
        TCase{"65,000 tRNS chunks (each a warning of the decoder's)", [] { return qtnPngWithTransparencies(65'000); },
              V::NotATile},
        TCase{"tRNS before PLTE", [] { return PaletteChunksInOrder({"tRNS", "PLTE", "IDAT"}); }, V::NotATile},
        TCase{"PLTE after the image data", [] { return PaletteChunksInOrder({"PLTE", "tRNS", "IDAT", "PLTE"}); },
              V::NotATile},
        TCase{"tRNS after the image data", [] { return PaletteChunksInOrder({"PLTE", "IDAT", "tRNS"}); },
              V::NotATile},
        TCase{"256 x 256, then about 1 GiB of zeros in the image data",
              [] { return qtnPngWithZeros(256, 1000 * cMiB, true); }, V::TooMuchData},
        TCase{"256 x 256, then about 1 GiB of zeros, the stream unended",
              [] { return qtnPngWithZeros(256, 1000 * cMiB, false); }, V::TooMuchData},
        TCase{"512 x 512, then zeros up to 1 MiB", [] { return qtnPngWithZeros(512, 900 * cMiB, true); },
              V::TooMuchData},
        TCase{"header 1 x 1, image data of 256 x 256", [] { return qtnPngWithZeros(256, 0, true, false, 1); },
              V::TooMuchData},
        TCase{"header 1 x 1, image data of 256 x 256 and 1 GiB of zeros",
              [] { return qtnPngWithZeros(256, 1000 * cMiB, true, false, 1); }, V::TooMuchData},
        TCase{"512 x 512 interlaced, the stream unended",
              [] { return qtnPngWithZeros(512, 900 * cMiB, false, true); }, V::TooMuchData},
        TCase{"a stream whose header says a window of 256 bytes, then 1 GiB of zeros",
              [] { return PngWithZerosSayingASmallWindow(1000 * cMiB); }, V::TooMuchData},
        TCase{"the picture and the slack", [] { return qtnPngWithZeros(256, qtnPngImageDataSlack, true); },
              V::Accepted},
        TCase{"the picture and one byte past the slack",
              [] { return qtnPngWithZeros(256, qtnPngImageDataSlack + 1, true); }, V::TooMuchData},
        TCase{"image data in a chunk a byte, an empty chunk after each",
              [] {
                const TqtnPngMaking lMaking;
                const std::string lPng = qtnPngMade(lMaking);
                const std::string lHead = qtnPngHeadChunks(lMaking);
                // One IDAT as written here: the whole stream.
                const std::size_t lLength = lPng.size() - lHead.size() - 12 - 12;
                const std::string lStream = lPng.substr(lHead.size() + 8, lLength);
                std::string lChunks;
                for (const char c : lStream) {
                  lChunks += qtnPngChunk("IDAT", std::string(1, c)) + qtnPngChunk("IDAT", "");
                }
                return lHead + lChunks + Iend();
              },
              V::Accepted}));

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
        // The rule never counts fewer scans than a decoder meets, so it
        // counts these bytes as well.
        TCase{"64 scans, the start-of-scan marker's bytes in a comment segment",
              [] {
                return "\xFF\xD8" + std::string("\xFF\xFE\x00\x06\xFF\xDA\xFF\xDA", 8) +
                       qtnJpegWithScans(ProgressiveJpeg(), 64).substr(2);
              },
              V::TooManyScans},
        TCase{"100 scans after a comment of length 0",
              [] { return qtnJpegWithSegmentFirst(qtnJpegWithScans(ProgressiveJpeg(), 100), 0xFE, 0); },
              V::TooManyScans},
        TCase{"100 scans after a comment of length 1",
              [] { return qtnJpegWithSegmentFirst(qtnJpegWithScans(ProgressiveJpeg(), 100), 0xFE, 1); },
              V::TooManyScans},
        TCase{"100 scans after APP0 of length 0",
              [] { return qtnJpegWithSegmentFirst(qtnJpegWithScans(ProgressiveJpeg(), 100), 0xE0, 0); },
              V::TooManyScans},
        TCase{"100 scans after APP5 of length 0",
              [] { return qtnJpegWithSegmentFirst(qtnJpegWithScans(ProgressiveJpeg(), 100), 0xE5, 0); },
              V::TooManyScans},
        TCase{"100 scans after DNL of length 1, fill bytes before it",
              [] { return qtnJpegWithSegmentFirst(qtnJpegWithScans(ProgressiveJpeg(), 100), 0xDC, 1, 3); },
              V::TooManyScans},
        TCase{"100 scans behind a marker 0x02 where a restart marker is due",
              [] { return qtnJpegWithScansAtRestart(qtnLibjpegTile({64, 64, true, 1, false}), 0, 0x02, 100); },
              V::TooManyScans},
        TCase{"70 scans behind a marker 0xBF where the fifth restart marker is due, arithmetic coding",
              [] { return qtnJpegWithScansAtRestart(qtnLibjpegTile({64, 64, true, 1, true}), 4, 0xBF, 70); },
              V::TooManyScans},
        TCase{"a progressive file of libjpeg with a restart marker every MCU",
              [] { return qtnLibjpegTile({64, 64, true, 1, false}); }, V::Accepted},
        TCase{"a progressive file of libjpeg in arithmetic coding",
              [] { return qtnLibjpegTile({64, 64, true, 0, true}); }, V::Accepted}));

// The case above is what a progressive file of Qt has: some ten scans, as
// libjpeg counts them too.
TEST(TileCheckScans, AProgressiveJpegAsQtWritesItHasAboutTenScans) {
  const int lScans = qtnJpegScansAsWritten(ProgressiveJpeg());
  EXPECT_GE(lScans, 5);
  EXPECT_LE(lScans, 16);
  EXPECT_EQ(qtnLibjpegScans(ProgressiveJpeg()), lScans);
}

// JPEG files made to part a marker reader's count from libjpeg's: a
// segment of every kind whose length field says 0 or 1 (libjpeg reads on
// after the field), before 70 scans; and, in the first scan of a file with
// a restart marker every MCU, Huffman or arithmetic coded, each of its
// first eight restart markers replaced by a marker of another kind with a
// length field that "holds" 70 scans (libjpeg, looking for the restart
// marker, passes over an unknown marker and decodes the scans behind it),
// with fill bytes and without. For every file the rule's count is at least
// libjpeg's own, and every file libjpeg finds more than 64 scans in is
// refused.
TEST(TileCheckScans, TheCountIsNeverBelowLibjpegsAndNoFileOfMoreScansPasses) {
  struct TTile {
    std::string fWhat;
    std::string fBytes;
  };
  std::vector<TTile> lTiles;
  const std::string lPlain = qtnLibjpegTile({64, 64, true, 0, false});
  const std::string lSeventy = qtnJpegWithScans(lPlain, 70);
  for (int lCode = 0x02; lCode <= 0xFE; ++lCode) {
    if (lCode >= 0xD0 && lCode <= 0xDA) continue;  // restart markers, SOI, EOI, SOS
    for (const unsigned lLength : {0u, 1u}) {
      lTiles.push_back({"segment " + std::to_string(lCode) + " of length " + std::to_string(lLength),
                        qtnJpegWithSegmentFirst(lSeventy, static_cast<unsigned char>(lCode), lLength, lCode % 3)});
    }
  }
  for (const bool lArithmetic : {false, true}) {
    const std::string lRestarts = qtnLibjpegTile({64, 64, true, 1, lArithmetic});
    for (int lRestart = 0; lRestart < 8; ++lRestart) {
      // Markers of each kind, and restart markers: the one due, the next
      // one, three on, the one before.
      const int lDue = 0xD0 + lRestart;
      const int lNext = 0xD0 + ((lRestart + 1) & 7);
      const int lThreeOn = 0xD0 + ((lRestart + 3) & 7);
      const int lBefore = 0xD0 + ((lRestart + 7) & 7);
      for (const int lCode : {0x01, 0x02, 0x55, 0xBF, 0xC0, 0xC4, 0xDB, 0xE1, 0xFE, lDue, lNext, lThreeOn, lBefore}) {
        for (const int lFill : {0, 2}) {
          lTiles.push_back({std::string(lArithmetic ? "arithmetic" : "Huffman") + ", restart marker " +
                                std::to_string(lRestart) + " replaced by " + std::to_string(lCode) + " after " +
                                std::to_string(lFill) + " fill bytes",
                            qtnJpegWithScansAtRestart(lRestarts, lRestart, static_cast<unsigned char>(lCode), 70,
                                                      lFill, lFill)});
        }
      }
    }
  }
  int lPastTheBound = 0;
  const TLogLines lLog;  // Qt's decoder warns about most of these
  for (const TTile& lTile : lTiles) {
    SCOPED_TRACE(lTile.fWhat);
    const int lLibjpeg = qtnLibjpegScans(lTile.fBytes);
    const int lCounted = qtnJpegScanBound(lTile.fBytes, 1 << 20);
    EXPECT_GE(lCounted, lLibjpeg);
    const TqtnTileHeader lHeader = qtnCheckTile(lTile.fBytes, cMaxPixels, cMaxBytes);
    if (lLibjpeg > qtnMaxTileScans) {
      ++lPastTheBound;
      EXPECT_EQ(lHeader.fVerdict, V::TooManyScans) << lLibjpeg << " scans";
    }
  }
  // Among them the files that passed a count of markers: 18 segment kinds
  // libjpeg reads on after (APPn, COM, DNL) at two lengths, and a marker
  // below 0xC0 at each restart marker.
  EXPECT_GE(lPastTheBound, 36 + 2 * 8 * 3 * 2);
}

// Ordinary PNG tiles of every colour type and depth PNG has, interlaced or
// not, with transparency where PNG allows it, of sizes that leave some of
// Adam7's passes empty: each is accepted and decodes to its picture, and
// nothing is written to the log.
class OrdinaryPngTiles : public ::testing::TestWithParam<TqtnPngMaking> {};

TEST_P(OrdinaryPngTiles, AreAcceptedAndDecodeToTheirPicture) {
  const TqtnPngMaking& lMaking = GetParam();
  const std::string lPng = qtnPngMade(lMaking);
  TLogLines lLog;
  const TqtnTileHeader lHeader = qtnCheckTile(lPng, cMaxPixels, cMaxBytes);
  ASSERT_EQ(lHeader.fVerdict, V::Accepted);
  const QImage lImage = qtnDecodeCheckedTile(lPng, lHeader);
  ASSERT_FALSE(lImage.isNull());
  ASSERT_EQ(lImage.size(), QSize(lMaking.fWidth, lMaking.fHeight));
  int lWrong = 0;
  for (int y = 0; y < lMaking.fHeight; ++y) {
    for (int x = 0; x < lMaking.fWidth; ++x) {
      const QColor lExpected = qtnPngMadeColour(lMaking, x, y);
      const QColor lGot = lImage.pixelColor(x, y);
      if (lGot.alpha() != lExpected.alpha() || (lExpected.alpha() != 0 && lGot.rgb() != lExpected.rgb())) {
        if (lWrong++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << lGot.name(QColor::HexArgb).toStdString()
                        << ", expected " << lExpected.name(QColor::HexArgb).toStdString();
        }
      }
    }
  }
  EXPECT_EQ(lWrong, 0);
  EXPECT_EQ(TLogLines::Take(), std::vector<std::string>{});
}

std::vector<TqtnPngMaking> OrdinaryMakings() {
  struct TKind {
    int fColourType;
    int fBitDepth;
    bool fTransparency;
  };
  const TKind cKinds[] = {{3, 1, false}, {3, 2, false}, {3, 4, true},   {3, 8, false}, {3, 8, true},
                          {0, 1, false}, {0, 2, false}, {0, 4, false},  {0, 8, false}, {0, 8, true},
                          {0, 16, false}, {4, 8, false}, {4, 16, false}, {2, 8, false}, {2, 8, true},
                          {2, 16, false}, {6, 8, false}, {6, 16, false}};
  std::vector<TqtnPngMaking> lMakings;
  for (const TKind& k : cKinds) {
    for (const bool lInterlaced : {false, true}) {
      TqtnPngMaking lMaking;
      lMaking.fColourType = k.fColourType;
      lMaking.fBitDepth = k.fBitDepth;
      lMaking.fTransparency = k.fTransparency;
      lMaking.fInterlaced = lInterlaced;
      lMakings.push_back(lMaking);
    }
  }
  // Sizes where some passes of Adam7 hold no pixel, and a whole tile.
  for (const QSize lSize : {QSize(1, 1), QSize(3, 2), QSize(5, 9), QSize(256, 256)}) {
    for (const int lColourType : {3, 6}) {
      TqtnPngMaking lMaking;
      lMaking.fWidth = lSize.width();
      lMaking.fHeight = lSize.height();
      lMaking.fColourType = lColourType;
      lMaking.fBitDepth = lColourType == 3 ? 4 : 16;
      lMaking.fInterlaced = true;
      lMakings.push_back(lMaking);
    }
  }
  return lMakings;
}

INSTANTIATE_TEST_SUITE_P(Png, OrdinaryPngTiles, ::testing::ValuesIn(OrdinaryMakings()));

}  // namespace
}  // namespace qtn
