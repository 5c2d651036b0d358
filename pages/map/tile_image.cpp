#include "pages/map/tile_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QList>

#include <cstdint>
#include <optional>
#include <string>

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

// The PNG in aBytes as its decoder is given it: the signature, then only
// the chunks a picture needs (IHDR, PLTE, tRNS, IDAT, IEND), each whole with
// its CRC and in the file's order, so that nothing but the image data is
// ever inflated (text, profiles and every other chunk are left out: Qt
// inflates compressed text before the image data and copies the text of
// every chunk into the image). Every chunk up to IEND is walked: a file
// that is not in PNG's chunk layout (a chunk running past the end, a type
// that is not four letters, an unknown critical chunk, IHDR anywhere but
// first or twice, no IEND) is Broken; one whose IHDR cannot be read whole
// is NoHeader. Bytes after IEND are left out.
TPngLayout PngPicture(std::string_view aBytes, std::string& aPicture) {
  constexpr std::uint32_t cMaxChunk = 0x7FFFFFFFu;  // PNG's bound of a chunk's length
  aPicture.assign(cPngSignature);
  std::size_t lAt = cPngSignature.size();
  bool lFirst = true;
  while (true) {
    if (aBytes.size() - lAt < 8) return lFirst ? TPngLayout::NoHeader : TPngLayout::Broken;
    const std::uint32_t lLength = BigEndian32(aBytes, lAt);
    const std::string_view lType = aBytes.substr(lAt + 4, 4);
    const bool lFits = lLength <= cMaxChunk && aBytes.size() - lAt - 8 >= std::size_t{lLength} + 4;
    if (lFirst) {
      if (lType != "IHDR" || lLength != 13) return TPngLayout::Broken;
      if (!lFits) return TPngLayout::NoHeader;
    }
    if (!lFits) return TPngLayout::Broken;
    for (const char c : lType) {
      if (!IsLetter(c)) return TPngLayout::Broken;
    }
    const bool lCritical = lType[0] >= 'A' && lType[0] <= 'Z';
    const bool lKnownCritical = lType == "IHDR" || lType == "PLTE" || lType == "IDAT" || lType == "IEND";
    if (lCritical && !lKnownCritical) return TPngLayout::Broken;
    if (lType == "IHDR" && !lFirst) return TPngLayout::Broken;
    const std::size_t lWhole = 8 + std::size_t{lLength} + 4;
    if (lKnownCritical || lType == "tRNS") aPicture.append(aBytes.substr(lAt, lWhole));
    lAt += lWhole;
    lFirst = false;
    if (lType == "IEND") return TPngLayout::Picture;
  }
}

// The start-of-scan markers of a JPEG, counted as its decoder meets them,
// up to one past aMost: after the start of image, bytes up to a marker's
// 0xFF are skipped, as are fill bytes (0xFF) and a stuffed zero; a
// segment is skipped by its length; after a start of scan's header the
// coded data is skipped up to the next marker that is neither a stuffed
// zero nor a restart marker. Counting ends at the end of image, at a
// segment length below 2 or at the end of the bytes.
int JpegScans(std::string_view aBytes, int aMost) {
  const auto lByte = [&](std::size_t aAt) { return static_cast<unsigned char>(aBytes[aAt]); };
  const std::size_t lEnd = aBytes.size();
  std::size_t lAt = 2;  // after the start of image
  int lScans = 0;
  while (lAt < lEnd && lScans <= aMost) {
    while (lAt < lEnd && lByte(lAt) != 0xFF) ++lAt;
    while (lAt < lEnd && lByte(lAt) == 0xFF) ++lAt;
    if (lAt >= lEnd) break;
    const unsigned char lMarker = lByte(lAt++);
    if (lMarker == 0x00) continue;  // a stuffed zero outside coded data
    if (lMarker == 0xD9) break;     // end of image
    if (lMarker == 0x01 || lMarker == 0xD8 || (lMarker >= 0xD0 && lMarker <= 0xD7)) continue;  // no length
    if (lEnd - lAt < 2) break;
    const std::size_t lLength = (std::size_t{lByte(lAt)} << 8) | lByte(lAt + 1);
    if (lLength < 2) break;
    lAt += lLength;
    if (lMarker != 0xDA) continue;
    ++lScans;
    // The coded data: up to 0xFF followed by a marker other than a
    // stuffed zero or a restart marker (fill bytes before it included).
    while (lAt < lEnd) {
      if (lByte(lAt) != 0xFF) {
        ++lAt;
        continue;
      }
      std::size_t lNext = lAt + 1;
      while (lNext < lEnd && lByte(lNext) == 0xFF) ++lNext;
      if (lNext >= lEnd) {
        lAt = lEnd;
        break;
      }
      const unsigned char lFollowing = lByte(lNext);
      if (lFollowing != 0x00 && !(lFollowing >= 0xD0 && lFollowing <= 0xD7)) break;
      lAt = lNext + 1;
    }
  }
  return lScans;
}

// The bytes the decoder of aFormat is given for aBytes, in aPicture or
// aBytes: for a PNG its picture's chunks only (PngPicture), else aBytes as
// they are. Empty when a PNG is refused (aLayout then says why).
std::string_view DecoderBytes(std::string_view aBytes, TqtnTileFormat aFormat, std::string& aPicture,
                              TPngLayout& aLayout) {
  aLayout = TPngLayout::Picture;
  if (aFormat != TqtnTileFormat::Png) return aBytes;
  aLayout = PngPicture(aBytes, aPicture);
  return aLayout == TPngLayout::Picture ? std::string_view(aPicture) : std::string_view();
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
  TPngLayout lLayout = TPngLayout::Picture;
  const std::string_view lDecoded = DecoderBytes(aBytes, lHeader.fFormat, lPicture, lLayout);
  if (lLayout != TPngLayout::Picture) {
    lHeader.fVerdict = lLayout == TPngLayout::NoHeader ? TqtnTileVerdict::NoSize : TqtnTileVerdict::NotATile;
    return lHeader;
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
  } else if (lHeader.fFormat == TqtnTileFormat::Jpeg && JpegScans(aBytes, qtnMaxTileScans) > qtnMaxTileScans) {
    lHeader.fVerdict = TqtnTileVerdict::TooManyScans;
  } else {
    lHeader.fVerdict = TqtnTileVerdict::Accepted;
  }
  return lHeader;
}

QImage qtnDecodeCheckedTile(std::string_view aBytes, const TqtnTileHeader& aHeader) {
  if (aHeader.fVerdict != TqtnTileVerdict::Accepted) return {};
  std::string lPicture;
  TPngLayout lLayout = TPngLayout::Picture;
  const std::string_view lDecoded = DecoderBytes(aBytes, aHeader.fFormat, lPicture, lLayout);
  if (lLayout != TPngLayout::Picture) return {};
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
