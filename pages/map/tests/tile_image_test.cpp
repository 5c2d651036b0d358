// The tile check on bytes made here: PNG files whose text chunks would
// inflate to megabytes pass with their picture only, PNG files out of the
// chunk layout (PLTE and tRNS repeated or out of order among them) are
// refused, and so are PNG files whose image data is longer than an encoder
// writes for their picture, holds more deflate blocks than one writes, or
// gives more than their picture needs, while ordinary PNG files of every
// colour type and depth, interlaced or not, however deflated (fixed codes
// only, stored, flushed after every row) and cut into chunks, decode to
// their picture; JPEG files are refused past 64 scans and past 64 comment
// and application segments, counted by rules that are held against
// libjpeg's own counts on files made to hide them from a marker reader.
// No tile makes the decoder write more than a few lines to the log.
#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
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
  static constexpr const char* cCodes[] = {"", ", stored", ", fixed codes only", ", Huffman codes only"};
  static constexpr const char* cFlushes[] = {"", ", a sync flush after each row", ", a full flush after each row"};
  *aOut << "colour type " << aMaking.fColourType << ", " << aMaking.fBitDepth << " bits, " << aMaking.fWidth << " x "
        << aMaking.fHeight << (aMaking.fInterlaced ? ", interlaced" : "")
        << (aMaking.fTransparency ? ", with tRNS" : "") << (aMaking.fNoise ? ", noise" : "")
        << cCodes[static_cast<int>(aMaking.fCodes)] << cFlushes[static_cast<int>(aMaking.fFlush)];
  if (aMaking.fChunkBytes < 65536) *aOut << ", IDAT chunks of " << aMaking.fChunkBytes << " bytes";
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
std::string BaselineJpeg() { return qtnEncodedImage(qtnFilledImage(256, 256), "JPG"); }

std::string Repeated(const std::string& aBytes, int aCount) {
  std::string lRepeated;
  for (int i = 0; i < aCount; ++i) lRepeated += aBytes;
  return lRepeated;
}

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

TqtnPngMaking Grey256() {
  TqtnPngMaking lMaking;
  lMaking.fWidth = lMaking.fHeight = 256;
  lMaking.fColourType = 0;
  return lMaking;
}

TqtnPngMaking Rgba512(int aBitDepth) {
  TqtnPngMaking lMaking;
  lMaking.fWidth = lMaking.fHeight = 512;
  lMaking.fColourType = 6;
  lMaking.fBitDepth = aBitDepth;
  return lMaking;
}

// The rows and their filter bytes of a picture of aRows rows of aRowBytes
// pixel bytes.
std::uint64_t RawBytes(std::uint64_t aRows, std::uint64_t aRowBytes) { return aRows * (1 + aRowBytes); }

// aMaking's picture after as many empty blocks as bring its stream to the
// most blocks a picture of its size may have (Grey256 or Rgba512(8)), and
// aMore.
std::string WithBlocks(const TqtnPngMaking& aMaking, std::uint64_t aRowBytes, std::uint64_t aMore) {
  const auto lRows = static_cast<std::uint64_t>(aMaking.fHeight);
  const std::uint64_t lMost = qtnPngImageDataMostBlocks(RawBytes(lRows, aRowBytes), lRows);
  const std::uint64_t lOwn = qtnZlibBlocks(qtnZlibWithEmptyBlocks(qtnPngImageRows(aMaking), 0));
  return qtnPngWithEmptyBlocks(aMaking, lMost - lOwn + aMore);
}
std::string Grey256WithBlocks(std::uint64_t aMore) { return WithBlocks(Grey256(), 256, aMore); }
std::string Rgba512WithBlocks(std::uint64_t aMore) { return WithBlocks(Rgba512(8), 2048, aMore); }

// The grey picture's stream, then zero bytes after its end up to the most
// bytes of image data its picture may have, and aMore.
std::string Grey256OfImageData(std::uint64_t aMore) {
  const std::uint64_t lMost = qtnPngImageDataMostBytes(RawBytes(256, 256), 256);
  std::string lStream = qtnPngStream(Grey256());
  lStream.resize(static_cast<std::size_t>(lMost + aMore), '\0');
  return qtnPngWithStream(Grey256(), lStream);
}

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
              V::Accepted},
        TCase{"256 x 256 grey, 80,000 empty blocks of dynamic codes before the picture",
              [] { return qtnPngWithEmptyBlocks(Grey256(), 80'000); }, V::TooMuchData},
        TCase{"512 x 512 RGBA, 85,000 empty blocks before the picture",
              [] { return qtnPngWithEmptyBlocks(Rgba512(8), 85'000); }, V::TooManyBlocks},
        TCase{"512 x 512 RGBA of 16 bits, 85,000 empty blocks before the picture",
              [] { return qtnPngWithEmptyBlocks(Rgba512(16), 85'000); }, V::TooManyBlocks},
        TCase{"256 x 256 grey, as many blocks as may be", [] { return Grey256WithBlocks(0); }, V::Accepted},
        TCase{"256 x 256 grey, one block more", [] { return Grey256WithBlocks(1); }, V::TooManyBlocks},
        TCase{"512 x 512 RGBA, as many blocks as may be", [] { return Rgba512WithBlocks(0); }, V::Accepted},
        TCase{"512 x 512 RGBA, one block more", [] { return Rgba512WithBlocks(1); }, V::TooManyBlocks},
        TCase{"256 x 256 grey, image data as long as may be", [] { return Grey256OfImageData(0); }, V::Accepted},
        TCase{"256 x 256 grey, image data a byte longer", [] { return Grey256OfImageData(1); }, V::TooMuchData}));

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
              [] { return qtnLibjpegTile({64, 64, true, 0, true}); }, V::Accepted},
        // Qt's JFIF segment and these.
        TCase{"63 comments", [] { return qtnJpegWithSegments(BaselineJpeg(), 0xFE, 63); }, V::Accepted},
        TCase{"64 comments", [] { return qtnJpegWithSegments(BaselineJpeg(), 0xFE, 64); }, V::TooManySegments},
        TCase{"16,000 comments", [] { return qtnJpegWithSegments(BaselineJpeg(), 0xFE, 16'000); },
              V::TooManySegments},
        TCase{"16,000 APP1 segments", [] { return qtnJpegWithSegments(BaselineJpeg(), 0xE1, 16'000); },
              V::TooManySegments},
        TCase{"16,000 APP15 segments", [] { return qtnJpegWithSegments(BaselineJpeg(), 0xEF, 16'000); },
              V::TooManySegments},
        TCase{"16,000 comments behind a marker 0x02 where a restart marker is due",
              [] {
                return qtnJpegWithHiddenAtRestart(qtnLibjpegTile({64, 64, false, 1, false}), 0, 0x02,
                                                  Repeated(std::string("\xFF\xFE\x00\x02", 4), 16'000));
              },
              V::TooManySegments}));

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

// The same kinds as noise that does not compress, in IDAT chunks of 100
// bytes, deflated as encoders may: fixed codes only, Huffman codes only,
// stored, and flushed after every row (the most blocks and the most bytes
// an encoder writes for a picture: each flush ends a block on a byte and
// adds an empty stored block), each interlaced or not; then whole tiles of
// noise flushed after every row, among them the one of the smallest rows
// for its size (1 bit grey).
std::vector<TqtnPngMaking> MakingsDeflatedOtherwise() {
  struct TWay {
    TqtnPngCodes fCodes;
    TqtnPngFlush fFlush;
  };
  const TWay cWays[] = {{TqtnPngCodes::FixedOnly, TqtnPngFlush::None},
                        {TqtnPngCodes::HuffmanOnly, TqtnPngFlush::None},
                        {TqtnPngCodes::Stored, TqtnPngFlush::None},
                        {TqtnPngCodes::Best, TqtnPngFlush::SyncEachRow},
                        {TqtnPngCodes::FixedOnly, TqtnPngFlush::FullEachRow},
                        {TqtnPngCodes::Stored, TqtnPngFlush::SyncEachRow}};
  std::vector<TqtnPngMaking> lMakings;
  for (TqtnPngMaking lMaking : OrdinaryMakings()) {
    if (lMaking.fWidth != 64) continue;  // the kinds, not the sizes
    for (const TWay& w : cWays) {
      lMaking.fNoise = true;
      lMaking.fChunkBytes = 100;
      lMaking.fCodes = w.fCodes;
      lMaking.fFlush = w.fFlush;
      lMakings.push_back(lMaking);
    }
  }
  struct TTile {
    int fSide, fColourType, fBitDepth;
    bool fInterlaced;
  };
  for (const TTile& t : {TTile{512, 0, 1, false}, TTile{512, 0, 1, true}, TTile{256, 2, 8, false},
                         TTile{256, 6, 16, true}, TTile{256, 3, 8, true}}) {
    for (const TqtnPngFlush lFlush : {TqtnPngFlush::SyncEachRow, TqtnPngFlush::FullEachRow}) {
      TqtnPngMaking lMaking;
      lMaking.fWidth = lMaking.fHeight = t.fSide;
      lMaking.fColourType = t.fColourType;
      lMaking.fBitDepth = t.fBitDepth;
      lMaking.fInterlaced = t.fInterlaced;
      lMaking.fNoise = true;
      lMaking.fFlush = lFlush;
      lMakings.push_back(lMaking);
    }
  }
  return lMakings;
}

INSTANTIATE_TEST_SUITE_P(PngDeflatedOtherwise, OrdinaryPngTiles, ::testing::ValuesIn(MakingsDeflatedOtherwise()));

// Tiles as libpng writes them for Qt at every compression level it has
// (stored blocks at level 0), a picture of noise and a smooth one, in RGBA
// and RGB: accepted, and decoded to the picture written.
TEST(TileCheckQtsPngWriter, EveryLevelIsAcceptedAndDecodesToItsPicture) {
  QImage lNoise(256, 256, QImage::Format_ARGB32);
  TqtnPngMaking lMaking;
  lMaking.fNoise = true;
  lMaking.fColourType = 6;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) lNoise.setPixelColor(x, y, qtnPngMadeColour(lMaking, x, y));
  }
  QImage lSmooth(256, 256, QImage::Format_RGB32);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) lSmooth.setPixel(x, y, qRgb(x, y, (x * y) % 256));
  }
  const TLogLines lLog;
  for (const QImage& lPicture : {lNoise, lSmooth, lNoise.convertToFormat(QImage::Format_RGB32)}) {
    for (int lQuality = 0; lQuality <= 100; lQuality += 10) {
      SCOPED_TRACE(std::to_string(lQuality));
      QByteArray lBytes;
      QBuffer lBuffer(&lBytes);
      lBuffer.open(QIODevice::WriteOnly);
      QImageWriter lWriter(&lBuffer, "PNG");
      lWriter.setQuality(lQuality);
      ASSERT_TRUE(lWriter.write(lPicture));
      const std::string lPng = lBytes.toStdString();
      const TqtnTileHeader lHeader = qtnCheckTile(lPng, cMaxPixels, cMaxBytes);
      ASSERT_EQ(lHeader.fVerdict, V::Accepted);
      const QImage lImage = qtnDecodeCheckedTile(lPng, lHeader);
      EXPECT_EQ(lImage.convertToFormat(lPicture.format()), lPicture);
    }
  }
  EXPECT_EQ(TLogLines::Take(), std::vector<std::string>{});
}

// What the check does before it refuses a tile made to cost far more than
// its pixels. The PNG tiles hold 80,000 and more empty blocks, each of
// which costs the decoder its code tables (libpng's zlib goes through all
// of them: qtnZlibBlocks), and a grey tile of 256 x 256 is refused by the
// length of its image data before a byte is inflated; a tile of 512 x 512,
// whose image data may be longer than the whole tile, after no more blocks
// than its picture may have, one past them, and before its picture. The
// JPEG tile of 16,000 comments is refused after 65 of them are counted,
// before its header is read (Qt's reader would keep them all as it reads
// it). The plain tiles of the same pictures inflate their rows in a few
// blocks.
TEST(TileCheckWork, TilesOfThousandsOfBlocksOrSegmentsAreRefusedBeforeTheWorkGrowsWithThem) {
  struct TPngCase {
    const char* fWhat;
    TqtnPngMaking fMaking;
    std::uint64_t fBlocks;
    std::uint64_t fRowBytes;
    TqtnTileVerdict fVerdict;
  };
  for (const TPngCase& c : {TPngCase{"grey 256", Grey256(), 80'000, 256, V::TooMuchData},
                            TPngCase{"RGBA 512", Rgba512(8), 85'000, 2048, V::TooManyBlocks},
                            TPngCase{"RGBA 512 of 16 bits", Rgba512(16), 85'000, 4096, V::TooManyBlocks}}) {
    SCOPED_TRACE(c.fWhat);
    const std::string lRows = qtnPngImageRows(c.fMaking);
    const std::string lStream = qtnZlibWithEmptyBlocks(lRows, c.fBlocks);
    const std::string lPng = qtnPngWithStream(c.fMaking, lStream);
    ASSERT_LE(lPng.size(), cMaxBytes);
    EXPECT_GT(qtnZlibBlocks(lStream), c.fBlocks);
    const TqtnTileHeader lHeader = qtnCheckTile(lPng, cMaxPixels, cMaxBytes);
    ASSERT_EQ(lHeader.fVerdict, c.fVerdict);
    const auto lRowCount = static_cast<std::uint64_t>(c.fMaking.fHeight);
    const std::uint64_t lMostBlocks = qtnPngImageDataMostBlocks(RawBytes(lRowCount, c.fRowBytes), lRowCount);
    if (c.fVerdict == V::TooMuchData) {
      EXPECT_EQ(lHeader.fWork.fImageDataRead, 0u);
      EXPECT_EQ(lHeader.fWork.fBlocks, 0u);
    } else {
      EXPECT_EQ(lHeader.fWork.fBlocks, lMostBlocks + 1);
      EXPECT_LE(lHeader.fWork.fImageDataRead, (lMostBlocks + 1) * 92 / 8 + 8);
    }
    EXPECT_EQ(lHeader.fWork.fInflated, 0u);
    const std::string lPlain = qtnPngMade(c.fMaking);
    const TqtnTileHeader lPlainHeader = qtnCheckTile(lPlain, cMaxPixels, cMaxBytes);
    ASSERT_EQ(lPlainHeader.fVerdict, V::Accepted);
    EXPECT_EQ(lPlainHeader.fWork.fInflated, lRows.size());
    EXPECT_LE(lPlainHeader.fWork.fBlocks, 2 + lRows.size() / 16'383);
  }
  const std::string lJpeg = qtnJpegWithSegments(BaselineJpeg(), 0xFE, 16'000);
  EXPECT_EQ(qtnLibjpegSegments(lJpeg), 16'001);
  const TqtnTileHeader lHeader = qtnCheckTile(lJpeg, cMaxPixels, cMaxBytes);
  EXPECT_EQ(lHeader.fVerdict, V::TooManySegments);
  EXPECT_EQ(lHeader.fWork.fSegments, qtnMaxTileSegments + 1);
  EXPECT_FALSE(lHeader.fSize.isValid());
}

// JPEG files made to part a marker reader's count of comment and
// application segments from libjpeg's: 65 empty segments of each kind
// after the start of image; a segment of every other kind whose length
// field says 0 or 1 (libjpeg reads on after the field) before 70
// comments; and in the first scan of a file with a restart marker every
// MCU, each of its first eight restart markers replaced by a marker of
// another kind with a length field that "holds" 70 comments or APP2
// segments (libjpeg, looking for the restart marker, passes over an
// unknown marker and reads the segments behind it), with fill bytes and
// without. For every file the rule's count is at least libjpeg's own, and
// every file libjpeg finds more than 64 in is refused.
TEST(TileCheckSegments, TheCountIsNeverBelowLibjpegsAndNoFileOfMoreSegmentsPasses) {
  struct TTile {
    std::string fWhat;
    std::string fBytes;
  };
  std::vector<TTile> lTiles;
  const std::string lPlain = qtnLibjpegTile({64, 64, true, 0, false});
  for (int lCode = 0xE0; lCode <= 0xFE; ++lCode) {
    if (lCode > 0xEF && lCode < 0xFE) continue;
    lTiles.push_back({"65 segments " + std::to_string(lCode),
                      qtnJpegWithSegments(lPlain, static_cast<unsigned char>(lCode), 65)});
  }
  const std::string lSeventy = qtnJpegWithSegments(lPlain, 0xFE, 70);
  for (int lCode = 0x02; lCode <= 0xFE; ++lCode) {
    if (lCode >= 0xD0 && lCode <= 0xDA) continue;  // restart markers, SOI, EOI, SOS
    for (const unsigned lLength : {0u, 1u}) {
      lTiles.push_back({"segment " + std::to_string(lCode) + " of length " + std::to_string(lLength),
                        qtnJpegWithSegmentFirst(lSeventy, static_cast<unsigned char>(lCode), lLength, lCode % 3)});
    }
  }
  for (const bool lProgressive : {false, true}) {
    const std::string lRestarts = qtnLibjpegTile({64, 64, lProgressive, 1, false});
    for (int lRestart = 0; lRestart < 8; ++lRestart) {
      const int lDue = 0xD0 + lRestart;
      const int lNext = 0xD0 + ((lRestart + 1) & 7);
      const int lBefore = 0xD0 + ((lRestart + 7) & 7);
      for (const int lCode : {0x01, 0x02, 0x55, 0xBF, 0xC0, 0xC4, 0xDB, 0xE1, 0xFE, lDue, lNext, lBefore}) {
        for (const int lFill : {0, 2}) {
          for (const unsigned char lHidden : {0xFE, 0xE2}) {
            const std::string lSegment = std::string(static_cast<std::size_t>(lFill) + 1, '\xFF') +
                                         static_cast<char>(lHidden) + std::string("\x00\x02", 2);
            lTiles.push_back({std::string(lProgressive ? "progressive" : "baseline") + ", restart marker " +
                                  std::to_string(lRestart) + " replaced by " + std::to_string(lCode) + " after " +
                                  std::to_string(lFill) + " fill bytes, hiding segments " + std::to_string(lHidden),
                              qtnJpegWithHiddenAtRestart(lRestarts, lRestart, static_cast<unsigned char>(lCode),
                                                         Repeated(lSegment, 70), lFill)});
          }
        }
      }
    }
  }
  int lPastTheBound = 0;
  const TLogLines lLog;  // Qt's decoder warns about most of these
  for (const TTile& lTile : lTiles) {
    SCOPED_TRACE(lTile.fWhat);
    const int lLibjpeg = qtnLibjpegSegments(lTile.fBytes);
    EXPECT_GE(qtnJpegSegmentBound(lTile.fBytes, 1 << 20), lLibjpeg);
    const TqtnTileHeader lHeader = qtnCheckTile(lTile.fBytes, cMaxPixels, cMaxBytes);
    if (lLibjpeg > qtnMaxTileSegments) {
      ++lPastTheBound;
      EXPECT_EQ(lHeader.fVerdict, V::TooManySegments) << lLibjpeg << " segments";
    }
  }
  // Among them the 17 kinds at the start; the files that passed a reader
  // which skips a segment by its length: those after a segment of length 0
  // or 1 of the 18 kinds libjpeg reads on after (APPn, COM, DNL), and
  // those behind a marker below 0xC0 at each restart marker, in both
  // files, with either fill, hiding either kind.
  EXPECT_GE(lPastTheBound, 17 + 18 * 2 + 2 * 8 * 4 * 2 * 2);
}

}  // namespace
}  // namespace qtn
