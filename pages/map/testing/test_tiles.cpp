#include "pages/map/testing/test_tiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImageWriter>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace qtn::test {

namespace {

// PNG's CRC-32 (ISO 3309) over aBytes.
std::uint32_t Crc32(std::string_view aBytes) {
  static const std::array<std::uint32_t, 256> cTable = [] {
    std::array<std::uint32_t, 256> lTable{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      lTable[n] = c;
    }
    return lTable;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char lChar : aBytes) c = cTable[(c ^ static_cast<unsigned char>(lChar)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBigEndian32(std::string& aOut, std::uint32_t aValue) {
  for (int i = 3; i >= 0; --i) aOut += static_cast<char>((aValue >> (8 * i)) & 0xFF);
}

// aTextBytes letters as a zlib stream.
std::string Deflated(std::size_t aTextBytes) {
  const QByteArray lText(static_cast<qsizetype>(aTextBytes), 'z');
  const QByteArray lPacked = qCompress(lText, 9);
  return lPacked.mid(4).toStdString();  // qCompress puts the length first
}

}  // namespace

QImage qtnFilledImage(int aWidth, int aHeight) {
  QImage lImage(aWidth, aHeight, QImage::Format_RGB32);
  lImage.fill(QColor(90, 120, 150));
  return lImage;
}

std::string qtnEncodedImage(const QImage& aImage, const char* aFormat, bool aProgressive) {
  QByteArray lBytes;
  QBuffer lBuffer(&lBytes);
  lBuffer.open(QIODevice::WriteOnly);
  QImageWriter lWriter(&lBuffer, aFormat);
  lWriter.setProgressiveScanWrite(aProgressive);
  if (!lWriter.write(aImage)) throw std::runtime_error(std::string("cannot encode ") + aFormat);
  return lBytes.toStdString();
}

std::string qtnPngChunk(std::string_view aType, std::string_view aData) {
  std::string lChunk;
  PutBigEndian32(lChunk, static_cast<std::uint32_t>(aData.size()));
  std::string lBody(aType);
  lBody.append(aData);
  lChunk += lBody;
  PutBigEndian32(lChunk, Crc32(lBody));
  return lChunk;
}

std::string qtnZtxtChunk(std::size_t aTextBytes) {
  std::string lData("Comment\0\0", 9);  // keyword, its end, compression method 0
  return qtnPngChunk("zTXt", lData + Deflated(aTextBytes));
}

std::string qtnCompressedItxtChunk(std::size_t aTextBytes) {
  // Keyword, its end, compressed, method 0, no language, no translation.
  std::string lData("Comment\0\1\0\0\0", 12);
  return qtnPngChunk("iTXt", lData + Deflated(aTextBytes));
}

std::string qtnTextChunk(std::string_view aKeyword, std::string_view aText) {
  std::string lData(aKeyword);
  lData += '\0';
  lData.append(aText);
  return qtnPngChunk("tEXt", lData);
}

std::string qtnPngWithChunks(const std::string& aPng, const std::string& aAfterHeader, const std::string& aBeforeEnd) {
  constexpr std::size_t cAfterHeader = 8 + 8 + 13 + 4;  // signature, IHDR
  constexpr std::size_t cEnd = 12;                      // IEND, last
  if (aPng.size() < cAfterHeader + cEnd || aPng.compare(12, 4, "IHDR") != 0 ||
      aPng.compare(aPng.size() - 8, 4, "IEND") != 0) {
    throw std::runtime_error("not a PNG as Qt writes it");
  }
  return aPng.substr(0, cAfterHeader) + aAfterHeader + aPng.substr(cAfterHeader, aPng.size() - cEnd - cAfterHeader) +
         aBeforeEnd + aPng.substr(aPng.size() - cEnd);
}

int qtnJpegScansAsWritten(const std::string& aJpeg) {
  int lScans = 0;
  for (std::size_t lAt = aJpeg.find("\xFF\xDA"); lAt != std::string::npos; lAt = aJpeg.find("\xFF\xDA", lAt + 2)) {
    ++lScans;
  }
  return lScans;
}

std::string qtnJpegWithScans(const std::string& aJpeg, int aScans, bool aRestartMarkers, bool aJunk) {
  const std::size_t lLast = aJpeg.rfind("\xFF\xDA");
  const int lHas = qtnJpegScansAsWritten(aJpeg);
  if (lLast == std::string::npos || aJpeg.compare(aJpeg.size() - 2, 2, "\xFF\xD9") != 0 || aScans < lHas) {
    throw std::runtime_error("not a JPEG as Qt writes it, or more scans than wanted");
  }
  const std::string lScan = aJpeg.substr(lLast, aJpeg.size() - 2 - lLast);  // marker, header, coded data
  const std::size_t lHeader = 2 + ((static_cast<unsigned char>(lScan[2]) << 8) | static_cast<unsigned char>(lScan[3]));
  std::string lAdded = lScan;
  if (aRestartMarkers) lAdded = lScan.substr(0, lHeader) + "\xFF\xD0" + lScan.substr(lHeader);
  // A comment segment, then bytes that are no marker.
  if (aJunk) lAdded = std::string("\xFF\xFE\x00\x04" "ab", 6) + "junk" + lAdded;
  std::string lJpeg = aJpeg.substr(0, aJpeg.size() - 2);
  for (int i = lHas; i < aScans; ++i) lJpeg += lAdded;
  return lJpeg + "\xFF\xD9";
}

}  // namespace qtn::test
