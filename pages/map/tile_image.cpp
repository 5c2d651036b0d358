#include "pages/map/tile_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QList>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qtn {

namespace {

// The name of aFormat among Qt's image formats.
QByteArray QtName(TqtnTileFormat aFormat) {
  switch (aFormat) {
    case TqtnTileFormat::Png: return QByteArrayLiteral("png");
    case TqtnTileFormat::Jpeg: return QByteArrayLiteral("jpeg");
    case TqtnTileFormat::Webp: return QByteArrayLiteral("webp");
    case TqtnTileFormat::Unknown: break;
  }
  return {};
}

// A reader of aData that uses aFormat's decoder and no other, whatever the
// bytes look like to the others.
void SetUpReader(QImageReader& aReader, TqtnTileFormat aFormat) {
  aReader.setFormat(QtName(aFormat));
  aReader.setAutoDetectImageFormat(false);
  aReader.setDecideFormatFromContent(false);
  aReader.setAutoTransform(false);  // the picture as the header gives it
}

constexpr std::string_view cPngSignature("\x89PNG\r\n\x1A\n", 8);

// The format the first bytes of aBytes announce (PNG's signature, JPEG's
// start of image, WebP's RIFF header); Unknown for any other.
TqtnTileFormat FormatOf(std::string_view aBytes) {
  if (aBytes.substr(0, cPngSignature.size()) == cPngSignature) return TqtnTileFormat::Png;
  if (aBytes.size() >= 3 && static_cast<unsigned char>(aBytes[0]) == 0xFF &&
      static_cast<unsigned char>(aBytes[1]) == 0xD8 && static_cast<unsigned char>(aBytes[2]) == 0xFF)
    return TqtnTileFormat::Jpeg;
  if (aBytes.size() >= 16 && aBytes.substr(0, 4) == "RIFF" && aBytes.substr(8, 4) == "WEBP")
    return TqtnTileFormat::Webp;
  return TqtnTileFormat::Unknown;
}

// True when this Qt decodes aFormat (PNG and JPEG always; WebP with the
// plugin).
bool Decodable(TqtnTileFormat aFormat) {
  static const QList<QByteArray> cSupported = QImageReader::supportedImageFormats();
  const QByteArray lName = QtName(aFormat);
  return !lName.isEmpty() && cSupported.contains(lName);
}

std::uint32_t BigEndian32(std::string_view aBytes, std::size_t aAt) {
  std::uint32_t lValue = 0;
  for (std::size_t i = 0; i < 4; ++i) lValue = (lValue << 8) | static_cast<unsigned char>(aBytes[aAt + i]);
  return lValue;
}

bool IsLetter(char aChar) { return (aChar >= 'A' && aChar <= 'Z') || (aChar >= 'a' && aChar <= 'z'); }

// What walking a PNG's chunks found.
enum class TPngLayout { Picture, NoHeader, Broken };

// A PNG as its walk found it: the header's fields and the image data.
struct TPngWalk {
  TPngLayout fLayout = TPngLayout::Broken;
  std::uint32_t fWidth = 0;
  std::uint32_t fHeight = 0;
  int fBitDepth = 0;
  int fColourType = 0;
  bool fInterlaced = false;
  std::vector<std::string_view> fImageData;  // each IDAT's data, in order
};

// Walks the PNG in aBytes and puts in aPicture what its decoder is given:
// the signature, then only the chunks a picture needs (IHDR, PLTE, tRNS,
// IDAT, IEND), each whole with its CRC and in the file's order, so that
// nothing but the image data is ever inflated (text, profiles and every
// other chunk are left out: Qt inflates compressed text before the image
// data and copies the text of every chunk into the image). Every chunk up
// to IEND is walked: a file that is not in PNG's chunk layout (a chunk
// running past the end, a type that is not four letters, an unknown
// critical chunk, IHDR anywhere but first or twice, PLTE or tRNS twice or
// after the image data, tRNS before PLTE, no IEND) is Broken; one whose
// IHDR cannot be read whole is NoHeader. Bytes after IEND are left out.
TPngWalk PngPicture(std::string_view aBytes, std::string& aPicture) {
  constexpr std::uint32_t cMaxChunk = 0x7FFFFFFFu;  // PNG's bound of a chunk's length
  TPngWalk lWalk;
  const auto lEnd = [&lWalk](TPngLayout aLayout) {
    lWalk.fLayout = aLayout;
    return lWalk;
  };
  aPicture.assign(cPngSignature);
  std::size_t lAt = cPngSignature.size();
  bool lFirst = true;
  bool lPalette = false;
  bool lTransparency = false;
  while (true) {
    if (aBytes.size() - lAt < 8) return lEnd(lFirst ? TPngLayout::NoHeader : TPngLayout::Broken);
    const std::uint32_t lLength = BigEndian32(aBytes, lAt);
    const std::string_view lType = aBytes.substr(lAt + 4, 4);
    const bool lFits = lLength <= cMaxChunk && aBytes.size() - lAt - 8 >= std::size_t{lLength} + 4;
    if (lFirst) {
      if (lType != "IHDR" || lLength != 13) return lEnd(TPngLayout::Broken);
      if (!lFits) return lEnd(TPngLayout::NoHeader);
    }
    if (!lFits) return lEnd(TPngLayout::Broken);
    for (const char c : lType) {
      if (!IsLetter(c)) return lEnd(TPngLayout::Broken);
    }
    const bool lCritical = lType[0] >= 'A' && lType[0] <= 'Z';
    const bool lKnownCritical = lType == "IHDR" || lType == "PLTE" || lType == "IDAT" || lType == "IEND";
    if (lCritical && !lKnownCritical) return lEnd(TPngLayout::Broken);
    if (lType == "IHDR" && !lFirst) return lEnd(TPngLayout::Broken);
    const std::string_view lData = aBytes.substr(lAt + 8, lLength);
    const bool lImageDataSeen = !lWalk.fImageData.empty();
    if (lType == "IHDR") {
      lWalk.fWidth = BigEndian32(lData, 0);
      lWalk.fHeight = BigEndian32(lData, 4);
      lWalk.fBitDepth = static_cast<unsigned char>(lData[8]);
      lWalk.fColourType = static_cast<unsigned char>(lData[9]);
      lWalk.fInterlaced = lData[12] != 0;
    } else if (lType == "PLTE") {
      if (lPalette || lTransparency || lImageDataSeen) return lEnd(TPngLayout::Broken);
      lPalette = true;
    } else if (lType == "tRNS") {
      if (lTransparency || lImageDataSeen) return lEnd(TPngLayout::Broken);
      lTransparency = true;
    } else if (lType == "IDAT") {
      lWalk.fImageData.push_back(lData);
    }
    const std::size_t lWhole = 8 + std::size_t{lLength} + 4;
    if (lKnownCritical || lType == "tRNS") aPicture.append(aBytes.substr(lAt, lWhole));
    lAt += lWhole;
    lFirst = false;
    if (lType == "IEND") return lEnd(TPngLayout::Picture);
  }
}

// What a PNG's image data inflates to for its picture: the rows of each
// pass (one, or Adam7's seven when interlaced; a pass without pixels has
// no rows) with a filter byte each. No bytes when the colour type and depth
// do not go together.
struct TPngRaw {
  std::uint64_t fBytes = 0;
  std::uint64_t fRows = 0;
};

TPngRaw PngImageDataRaw(const TPngWalk& aPng) {
  int lSamples = 0;  // a pixel's
  bool lDepthFits = aPng.fBitDepth == 8 || aPng.fBitDepth == 16;
  switch (aPng.fColourType) {
    case 0:
      lSamples = 1;
      lDepthFits = lDepthFits || aPng.fBitDepth == 1 || aPng.fBitDepth == 2 || aPng.fBitDepth == 4;
      break;
    case 2: lSamples = 3; break;
    case 3:
      lSamples = 1;
      lDepthFits = aPng.fBitDepth == 1 || aPng.fBitDepth == 2 || aPng.fBitDepth == 4 || aPng.fBitDepth == 8;
      break;
    case 4: lSamples = 2; break;
    case 6: lSamples = 4; break;
    default: return {};
  }
  // Past any size a tile passes (the check refuses those first), so that
  // nothing below can overflow.
  if (!lDepthFits || aPng.fWidth > (1u << 24) || aPng.fHeight > (1u << 24)) return {};
  const std::uint64_t lBitsPerPixel = static_cast<std::uint64_t>(lSamples) * static_cast<std::uint64_t>(aPng.fBitDepth);
  TPngRaw lRaw;
  const auto lPass = [&](std::uint64_t aWidth, std::uint64_t aHeight) {
    if (aWidth == 0 || aHeight == 0) return;
    lRaw.fBytes += aHeight * (1 + (aWidth * lBitsPerPixel + 7) / 8);
    lRaw.fRows += aHeight;
  };
  if (!aPng.fInterlaced) {
    lPass(aPng.fWidth, aPng.fHeight);
    return lRaw;
  }
  struct TAdam7Pass {
    std::uint64_t fX, fY, fStepX, fStepY;
  };
  static constexpr TAdam7Pass cPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  // The pixels of a pass along a side of aSize starting at aFirst, aStep apart.
  const auto lAlong = [](std::uint64_t aSize, std::uint64_t aFirst, std::uint64_t aStep) -> std::uint64_t {
    return aSize > aFirst ? (aSize - aFirst + aStep - 1) / aStep : 0;
  };
  for (const TAdam7Pass& p : cPasses) {
    lPass(lAlong(aPng.fWidth, p.fX, p.fStepX), lAlong(aPng.fHeight, p.fY, p.fStepY));
  }
  return lRaw;
}

// The verdict on a PNG's image data: TooMuchData when it is longer than an
// encoder writes for its picture (qtnPngImageDataMostBytes), before
// anything is inflated; else inflated as its decoder inflates it (the IDAT
// chunks' data one after the other) into scratch space that is thrown
// away, stopping at each end of a deflate block, TooManyBlocks once more
// blocks have ended than qtnPngImageDataMostBlocks, TooMuchData once it
// gives more than the picture needs and the slack, Accepted when it ends,
// breaks or runs out of data within both. The window is the largest a
// stream may have, whatever its header says: libpng takes the header's or
// (an option) the largest, and a smaller one only ends a stream sooner.
// So the decoder inflates no more blocks and no more bytes than were
// counted here. A header whose colour type and depth do not go together is
// TooMuchData (the decoder would refuse it). aWork is given what was done.
TqtnTileVerdict PngImageDataVerdict(const TPngWalk& aPng, TqtnTileCheckWork& aWork) {
  const TPngRaw lRaw = PngImageDataRaw(aPng);
  if (lRaw.fBytes == 0) return TqtnTileVerdict::TooMuchData;
  std::uint64_t lLength = 0;
  for (const std::string_view lData : aPng.fImageData) lLength += lData.size();
  if (lLength > qtnPngImageDataMostBytes(lRaw.fBytes, lRaw.fRows)) return TqtnTileVerdict::TooMuchData;
  const std::uint64_t lMostBlocks = qtnPngImageDataMostBlocks(lRaw.fBytes, lRaw.fRows);
  const std::uint64_t lMostBytes = lRaw.fBytes + qtnPngImageDataSlack;
  z_stream lStream{};
  if (inflateInit2(&lStream, 15) != Z_OK) return TqtnTileVerdict::TooMuchData;
  std::vector<unsigned char> lScratch(64 * 1024);
  // inflate stops with Z_BLOCK where a block has ended (and once after the
  // stream's header), and says so by 128 in data_type.
  std::uint64_t lStops = 0;
  TqtnTileVerdict lVerdict = TqtnTileVerdict::Accepted;
  bool lEnded = false;
  for (std::size_t i = 0; i < aPng.fImageData.size() && lVerdict == TqtnTileVerdict::Accepted && !lEnded; ++i) {
    const std::string_view lData = aPng.fImageData[i];
    lStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lData.data()));
    lStream.avail_in = static_cast<uInt>(lData.size());
    while (lStream.avail_in > 0) {
      lStream.next_out = lScratch.data();
      lStream.avail_out = static_cast<uInt>(lScratch.size());
      const uInt lIn = lStream.avail_in;
      const int lResult = inflate(&lStream, Z_BLOCK);
      aWork.fImageDataRead += lIn - lStream.avail_in;
      aWork.fInflated += lScratch.size() - lStream.avail_out;
      if ((lStream.data_type & 128) != 0) aWork.fBlocks = ++lStops - 1;
      if (aWork.fBlocks > lMostBlocks) {
        lVerdict = TqtnTileVerdict::TooManyBlocks;
        break;
      }
      if (aWork.fInflated > lMostBytes) {
        lVerdict = TqtnTileVerdict::TooMuchData;
        break;
      }
      if (lResult != Z_OK) {
        lEnded = true;
        break;
      }
    }
  }
  inflateEnd(&lStream);
  return lVerdict;
}

}  // namespace

namespace {

// The pairs of FF and a marker code that aCode accepts, counted up to one
// past aMost: each FF (FF)* code sequence ends in one such pair, and
// different sequences in different pairs.
template <typename TCode>
int CountMarkers(std::string_view aJpeg, int aMost, TCode aCode) {
  const auto* lBytes = reinterpret_cast<const unsigned char*>(aJpeg.data());
  const std::size_t lSize = aJpeg.size();
  int lCount = 0;
  std::size_t lAt = 0;
  while (lAt + 1 < lSize && lCount <= aMost) {
    const void* lFound = std::memchr(lBytes + lAt, 0xFF, lSize - 1 - lAt);
    if (lFound == nullptr) break;
    lAt = static_cast<std::size_t>(static_cast<const unsigned char*>(lFound) - lBytes) + 1;
    if (aCode(lBytes[lAt])) ++lCount;
  }
  return lCount;
}

}  // namespace

int qtnJpegScanBound(std::string_view aJpeg, int aMost) {
  return CountMarkers(aJpeg, aMost, [](unsigned char aCode) { return aCode == 0xDA; });
}

int qtnJpegSegmentBound(std::string_view aJpeg, int aMost) {
  return CountMarkers(aJpeg, aMost, [](unsigned char aCode) { return aCode == 0xFE || (aCode >= 0xE0 && aCode <= 0xEF); });
}

std::uint64_t qtnPngImageDataMostBytes(std::uint64_t aRawBytes, std::uint64_t aRows) {
  // Far past any tile's picture (a uLong may have 32 bits): nothing fits.
  if (aRawBytes > 0x7FFFFFFFu) return 0;
  return deflateBound(nullptr, static_cast<uLong>(aRawBytes)) + 12 * aRows + 64;
}

std::uint64_t qtnPngImageDataMostBlocks(std::uint64_t aRawBytes, std::uint64_t aRows) {
  return 2 * aRows + aRawBytes / 1024 + 16;
}

namespace {

// The bytes the decoder of aFormat is given for aBytes, in aPicture or
// aBytes: for a PNG its picture's chunks only (PngPicture), else aBytes as
// they are. Empty when a PNG is refused (aWalk's layout then says why).
std::string_view DecoderBytes(std::string_view aBytes, TqtnTileFormat aFormat, std::string& aPicture,
                              TPngWalk& aWalk) {
  aWalk.fLayout = TPngLayout::Picture;
  if (aFormat != TqtnTileFormat::Png) return aBytes;
  aWalk = PngPicture(aBytes, aPicture);
  return aWalk.fLayout == TPngLayout::Picture ? std::string_view(aPicture) : std::string_view();
}

}  // namespace

TqtnTileHeader qtnCheckTile(std::string_view aBytes, int aMaxPixels, std::size_t aMaxBytes) {
  TqtnTileHeader lHeader;
  if (aBytes.empty() || aBytes.size() > aMaxBytes) return lHeader;
  lHeader.fFormat = FormatOf(aBytes);
  if (!Decodable(lHeader.fFormat)) {
    lHeader.fVerdict = TqtnTileVerdict::NotATile;
    return lHeader;
  }
  std::string lPicture;
  TPngWalk lWalk;
  const std::string_view lDecoded = DecoderBytes(aBytes, lHeader.fFormat, lPicture, lWalk);
  if (lWalk.fLayout != TPngLayout::Picture) {
    lHeader.fVerdict = lWalk.fLayout == TPngLayout::NoHeader ? TqtnTileVerdict::NoSize : TqtnTileVerdict::NotATile;
    return lHeader;
  }
  // Before the header is read: Qt's reader keeps the segments as it reads it.
  if (lHeader.fFormat == TqtnTileFormat::Jpeg) {
    lHeader.fWork.fSegments = qtnJpegSegmentBound(aBytes, qtnMaxTileSegments);
    if (lHeader.fWork.fSegments > qtnMaxTileSegments) {
      lHeader.fVerdict = TqtnTileVerdict::TooManySegments;
      return lHeader;
    }
  }
  QByteArray lData = QByteArray::fromRawData(lDecoded.data(), static_cast<qsizetype>(lDecoded.size()));
  QBuffer lBuffer(&lData);
  lBuffer.open(QIODevice::ReadOnly);
  QImageReader lReader(&lBuffer);
  SetUpReader(lReader, lHeader.fFormat);
  lHeader.fSize = lReader.size();  // the header only
  if (!lHeader.fSize.isValid() || lHeader.fSize.isEmpty()) {
    lHeader.fVerdict = TqtnTileVerdict::NoSize;
  } else if (lHeader.fSize.width() > aMaxPixels || lHeader.fSize.height() > aMaxPixels) {
    lHeader.fVerdict = TqtnTileVerdict::TooLarge;
  } else if (lHeader.fFormat == TqtnTileFormat::Jpeg && qtnJpegScanBound(aBytes, qtnMaxTileScans) > qtnMaxTileScans) {
    lHeader.fVerdict = TqtnTileVerdict::TooManyScans;
  } else if (lHeader.fFormat == TqtnTileFormat::Png) {
    lHeader.fVerdict = PngImageDataVerdict(lWalk, lHeader.fWork);
  } else {
    lHeader.fVerdict = TqtnTileVerdict::Accepted;
  }
  return lHeader;
}

QImage qtnDecodeCheckedTile(std::string_view aBytes, const TqtnTileHeader& aHeader) {
  if (aHeader.fVerdict != TqtnTileVerdict::Accepted) return {};
  std::string lPicture;
  TPngWalk lWalk;
  const std::string_view lDecoded = DecoderBytes(aBytes, aHeader.fFormat, lPicture, lWalk);
  if (lWalk.fLayout != TPngLayout::Picture) return {};
  QByteArray lData = QByteArray::fromRawData(lDecoded.data(), static_cast<qsizetype>(lDecoded.size()));
  QBuffer lBuffer(&lData);
  lBuffer.open(QIODevice::ReadOnly);
  QImageReader lReader(&lBuffer);
  SetUpReader(lReader, aHeader.fFormat);
  QImage lImage;
  if (!lReader.read(&lImage) || lImage.size() != aHeader.fSize) return {};
  return lImage;
}

}  // namespace qtn
