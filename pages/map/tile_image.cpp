#include "pages/map/tile_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QList>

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

// The format the first bytes of aBytes announce (PNG's signature, JPEG's
// start of image, WebP's RIFF header); Unknown for any other.
TqtnTileFormat FormatOf(std::string_view aBytes) {
  constexpr std::string_view cPng("\x89PNG\r\n\x1A\n", 8);
  if (aBytes.substr(0, cPng.size()) == cPng) return TqtnTileFormat::Png;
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

}  // namespace

TqtnTileHeader qtnCheckTile(std::string_view aBytes, int aMaxPixels, std::size_t aMaxBytes) {
  TqtnTileHeader lHeader;
  if (aBytes.empty() || aBytes.size() > aMaxBytes) return lHeader;
  lHeader.fFormat = FormatOf(aBytes);
  if (!Decodable(lHeader.fFormat)) {
    lHeader.fVerdict = TqtnTileVerdict::NotATile;
    return lHeader;
  }
  QByteArray lData = QByteArray::fromRawData(aBytes.data(), static_cast<qsizetype>(aBytes.size()));
  QBuffer lBuffer(&lData);
  lBuffer.open(QIODevice::ReadOnly);
  QImageReader lReader(&lBuffer);
  SetUpReader(lReader, lHeader.fFormat);
  lHeader.fSize = lReader.size();  // the header only
  if (!lHeader.fSize.isValid() || lHeader.fSize.isEmpty()) {
    lHeader.fVerdict = TqtnTileVerdict::NoSize;
  } else if (lHeader.fSize.width() > aMaxPixels || lHeader.fSize.height() > aMaxPixels) {
    lHeader.fVerdict = TqtnTileVerdict::TooLarge;
  } else {
    lHeader.fVerdict = TqtnTileVerdict::Accepted;
  }
  return lHeader;
}

QImage qtnDecodeCheckedTile(std::string_view aBytes, const TqtnTileHeader& aHeader) {
  if (aHeader.fVerdict != TqtnTileVerdict::Accepted) return {};
  QByteArray lData = QByteArray::fromRawData(aBytes.data(), static_cast<qsizetype>(aBytes.size()));
  QBuffer lBuffer(&lData);
  lBuffer.open(QIODevice::ReadOnly);
  QImageReader lReader(&lBuffer);
  SetUpReader(lReader, aHeader.fFormat);
  QImage lImage;
  if (!lReader.read(&lImage) || lImage.size() != aHeader.fSize) return {};
  return lImage;
}

}  // namespace qtn
