#include "pages/map/testing/test_tiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImageWriter>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

// libjpeg's header needs the declarations of <cstdio> before it.
#include <jpeglib.h>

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

// How Deflated deflates.
struct TDeflating {
  int fWindowBits = 15;  // a zlib stream; -15: raw deflate blocks
  int fLevel = 9;
  int fStrategy = Z_DEFAULT_STRATEGY;
  int fFlushBetween = Z_NO_FLUSH;  // after each piece but the last
  int fFlushLast = Z_FINISH;       // after the last: Z_FINISH ends the stream
};

// aPieces deflated one after the other in one stream, as aHow says.
std::string Deflated(const std::vector<std::string_view>& aPieces, const TDeflating& aHow) {
  z_stream lStream{};
  if (deflateInit2(&lStream, aHow.fLevel, Z_DEFLATED, aHow.fWindowBits, 9, aHow.fStrategy) != Z_OK) {
    throw std::runtime_error("zlib");
  }
  std::string lOut;
  std::vector<unsigned char> lBuffer(1 << 16);
  for (std::size_t i = 0; i < aPieces.size(); ++i) {
    const int lFlush = i + 1 == aPieces.size() ? aHow.fFlushLast : aHow.fFlushBetween;
    lStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aPieces[i].data()));
    lStream.avail_in = static_cast<uInt>(aPieces[i].size());
    int lResult = Z_OK;
    do {
      lStream.next_out = lBuffer.data();
      lStream.avail_out = static_cast<uInt>(lBuffer.size());
      lResult = deflate(&lStream, lFlush);
      lOut.append(reinterpret_cast<const char*>(lBuffer.data()), lBuffer.size() - lStream.avail_out);
    } while (lStream.avail_out == 0 || (lFlush == Z_FINISH && lResult != Z_STREAM_END));
  }
  deflateEnd(&lStream);
  return lOut;
}

std::string Deflated(std::string_view aData, int aWindowBits, int aFlush) {
  TDeflating lHow;
  lHow.fWindowBits = aWindowBits;
  lHow.fFlushLast = aFlush;
  return Deflated(std::vector<std::string_view>{aData}, lHow);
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
  return qtnPngChunk("zTXt", lData + Deflated(std::string(aTextBytes, 'z'), 15, Z_FINISH));
}

std::string qtnCompressedItxtChunk(std::size_t aTextBytes) {
  // Keyword, its end, compressed, method 0, no language, no translation.
  std::string lData("Comment\0\1\0\0\0", 12);
  return qtnPngChunk("iTXt", lData + Deflated(std::string(aTextBytes, 'z'), 15, Z_FINISH));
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

namespace {

// libjpeg's errors end the call by a jump back (libjpeg is C: no
// exception may pass through it); its messages are not printed.
struct TJpegErrors {
  jpeg_error_mgr fManager;
  std::jmp_buf fJump;
};

void JumpBack(j_common_ptr aInfo) { std::longjmp(reinterpret_cast<TJpegErrors*>(aInfo->err)->fJump, 1); }
void PrintNothing(j_common_ptr) {}

void UseJpegErrors(TJpegErrors& aErrors) {
  jpeg_std_error(&aErrors.fManager);
  aErrors.fManager.error_exit = &JumpBack;
  aErrors.fManager.output_message = &PrintNothing;
}

// The bytes of a JPEG as one marker's: 0xFF then aMarker.
std::string Marker(unsigned char aMarker, int aFill = 0) {
  return std::string(static_cast<std::size_t>(aFill) + 1, '\xFF') + static_cast<char>(aMarker);
}

std::string BigEndian16(unsigned aValue) {
  return {static_cast<char>((aValue >> 8) & 0xFF), static_cast<char>(aValue & 0xFF)};
}

// The file's scan of the fewest bytes (its marker, header and coded
// data), with aFill fill bytes before its marker.
std::string SmallestScan(const std::string& aJpeg, int aFill = 0) {
  std::string lSmallest;
  const std::size_t lEnd = aJpeg.size() - 2;  // the end of image
  for (std::size_t lAt = aJpeg.find("\xFF\xDA"); lAt != std::string::npos;) {
    const std::size_t lNext = aJpeg.find("\xFF\xDA", lAt + 2);
    const std::string lScan = aJpeg.substr(lAt, (lNext == std::string::npos ? lEnd : lNext) - lAt);
    if (lSmallest.empty() || lScan.size() < lSmallest.size()) lSmallest = lScan;
    lAt = lNext;
  }
  if (lSmallest.empty()) throw std::runtime_error("not a JPEG with a scan");
  return std::string(static_cast<std::size_t>(aFill), '\xFF') + lSmallest;
}

// Where the coded data of the file's first scan starts.
std::size_t FirstScanData(const std::string& aJpeg) {
  const std::size_t lFirst = aJpeg.find("\xFF\xDA");
  if (lFirst == std::string::npos) throw std::runtime_error("not a JPEG with a scan");
  const unsigned lLength =
      (static_cast<unsigned char>(aJpeg[lFirst + 2]) << 8) | static_cast<unsigned char>(aJpeg[lFirst + 3]);
  return lFirst + 2 + lLength;
}

// Where restart marker number aRestart (from 0) of the coded data from
// aFrom starts; npos when the coded data ends before it.
std::size_t RestartMarker(const std::string& aJpeg, std::size_t aFrom, int aRestart) {
  int lSeen = 0;
  for (std::size_t lAt = aFrom; lAt + 1 < aJpeg.size(); ++lAt) {
    if (static_cast<unsigned char>(aJpeg[lAt]) != 0xFF) continue;
    const auto lNext = static_cast<unsigned char>(aJpeg[lAt + 1]);
    if (lNext == 0x00) continue;
    if (lNext < 0xD0 || lNext > 0xD7) return std::string::npos;  // the scan's end
    if (lSeen++ == aRestart) return lAt;
  }
  return std::string::npos;
}

// aCount copies of aScan, as many as a segment holds when aCount is -1: at
// most 0xFEFD bytes, so that the first byte of its length field is no 0xFF
// (libjpeg, looking for the next marker after an unknown one, would take
// that byte for the start of one).
std::string Repeated(const std::string& aScan, int aCount) {
  const std::size_t lMost = 0xFEFD / aScan.size();
  const std::size_t lCopies = aCount < 0 ? lMost : static_cast<std::size_t>(aCount);
  if (lCopies > lMost || lCopies == 0) throw std::runtime_error("hidden scans do not fit a segment");
  std::string lScans;
  for (std::size_t i = 0; i < lCopies; ++i) lScans += aScan;
  return lScans;
}

}  // namespace

std::string qtnLibjpegTile(const TqtnJpegMaking& aMaking) {
  jpeg_compress_struct lInfo{};
  TJpegErrors lErrors;
  UseJpegErrors(lErrors);
  lInfo.err = &lErrors.fManager;
  unsigned char* lOut = nullptr;
  unsigned long lOutSize = 0;
  std::vector<unsigned char> lRow(static_cast<std::size_t>(aMaking.fWidth) * 3);
  if (setjmp(lErrors.fJump) != 0) {
    jpeg_destroy_compress(&lInfo);
    std::free(lOut);
    throw std::runtime_error("libjpeg cannot write the tile");
  }
  jpeg_create_compress(&lInfo);
  jpeg_mem_dest(&lInfo, &lOut, &lOutSize);
  lInfo.image_width = static_cast<JDIMENSION>(aMaking.fWidth);
  lInfo.image_height = static_cast<JDIMENSION>(aMaking.fHeight);
  lInfo.input_components = 3;
  lInfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&lInfo);
  jpeg_set_quality(&lInfo, 90, TRUE);
  if (aMaking.fProgressive) jpeg_simple_progression(&lInfo);
  lInfo.restart_interval = static_cast<unsigned>(aMaking.fRestartInterval);
  lInfo.arith_code = aMaking.fArithmetic ? TRUE : FALSE;
  jpeg_start_compress(&lInfo, TRUE);
  while (lInfo.next_scanline < lInfo.image_height) {
    const int y = static_cast<int>(lInfo.next_scanline);
    for (int x = 0; x < aMaking.fWidth; ++x) {
      const bool lFlat = aMaking.fOneColour;
      lRow[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(lFlat ? 90 : x * 4);
      lRow[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(lFlat ? 120 : y * 4);
      lRow[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(lFlat ? 150 : (x * y) % 256);
    }
    JSAMPROW lRows[1] = {lRow.data()};
    jpeg_write_scanlines(&lInfo, lRows, 1);
  }
  jpeg_finish_compress(&lInfo);
  jpeg_destroy_compress(&lInfo);
  std::string lJpeg(reinterpret_cast<const char*>(lOut), lOutSize);
  std::free(lOut);
  return lJpeg;
}

namespace {

// What libjpeg's input side met in a file.
struct TLibjpegInput {
  int fScans = 0;
  int fSegments = 0;  // comment and application segments
};

// Counts a comment or application segment and passes over it as libjpeg
// does with the segments it neither keeps nor looks into (skip_variable):
// its length field, then what the field says less its own two bytes, if
// anything. libjpeg's other ways with these segments (keeping them, or
// reading the start of APP0 and APP14) go as far.
boolean CountSegment(j_decompress_ptr aInfo) {
  jpeg_source_mgr* lSource = aInfo->src;
  long lLength = 0;
  for (int i = 0; i < 2; ++i) {
    if (lSource->bytes_in_buffer == 0 && !lSource->fill_input_buffer(aInfo)) return FALSE;
    lLength = (lLength << 8) | *lSource->next_input_byte++;
    --lSource->bytes_in_buffer;
  }
  ++static_cast<TLibjpegInput*>(aInfo->client_data)->fSegments;
  if (lLength > 2) lSource->skip_input_data(aInfo, lLength - 2);
  return TRUE;
}

// libjpeg's input side run over the whole of aJpeg in buffered-image mode
// (every scan read and entropy-decoded, as a decode reads them, up to the
// end of image or libjpeg's first error), with an error manager that
// prints nothing; aSegments counts the comment and application segments.
TLibjpegInput LibjpegInput(std::string_view aJpeg, bool aSegments) {
  jpeg_decompress_struct lInfo{};
  TJpegErrors lErrors;
  // Out of this frame: what is counted after setjmp is kept after the jump.
  const auto lInput = std::make_unique<TLibjpegInput>();
  UseJpegErrors(lErrors);
  lInfo.err = &lErrors.fManager;
  if (setjmp(lErrors.fJump) != 0) {
    lInput->fScans = lInfo.input_scan_number;
    jpeg_destroy_decompress(&lInfo);
    return *lInput;
  }
  jpeg_create_decompress(&lInfo);
  lInfo.client_data = lInput.get();
  if (aSegments) {
    jpeg_set_marker_processor(&lInfo, JPEG_COM, &CountSegment);
    for (int n = 0; n < 16; ++n) jpeg_set_marker_processor(&lInfo, JPEG_APP0 + n, &CountSegment);
  }
  jpeg_mem_src(&lInfo, reinterpret_cast<const unsigned char*>(aJpeg.data()), static_cast<unsigned long>(aJpeg.size()));
  if (jpeg_read_header(&lInfo, TRUE) == JPEG_HEADER_OK) {
    lInfo.buffered_image = TRUE;
    jpeg_start_decompress(&lInfo);
    int lResult = JPEG_SUSPENDED;
    do {
      lResult = jpeg_consume_input(&lInfo);
    } while (lResult != JPEG_REACHED_EOI && lResult != JPEG_SUSPENDED);
    lInput->fScans = lInfo.input_scan_number;
  }
  jpeg_destroy_decompress(&lInfo);
  return *lInput;
}

}  // namespace

int qtnLibjpegScans(std::string_view aJpeg) { return LibjpegInput(aJpeg, false).fScans; }

int qtnLibjpegSegments(std::string_view aJpeg) { return LibjpegInput(aJpeg, true).fSegments; }

std::string qtnJpegWithSegmentFirst(const std::string& aJpeg, unsigned char aMarker, unsigned aLength, int aFill) {
  return aJpeg.substr(0, 2) + Marker(aMarker, aFill) + BigEndian16(aLength) + aJpeg.substr(2);
}

std::string qtnJpegWithHiddenAtRestart(const std::string& aJpeg, int aRestart, unsigned char aMarker,
                                       const std::string& aHidden, int aFill) {
  const std::size_t lAt = RestartMarker(aJpeg, FirstScanData(aJpeg), aRestart);
  if (lAt == std::string::npos) throw std::runtime_error("the first scan has too few restart markers");
  if (aHidden.size() > 0xFEFD) throw std::runtime_error("what is hidden does not fit a segment");
  return aJpeg.substr(0, lAt) + Marker(aMarker, aFill) + BigEndian16(static_cast<unsigned>(aHidden.size() + 2)) +
         aHidden + aJpeg.substr(lAt + 2);
}

std::string qtnJpegWithScansAtRestart(const std::string& aJpeg, int aRestart, unsigned char aMarker, int aHidden,
                                      int aFill, int aHiddenFill) {
  return qtnJpegWithHiddenAtRestart(aJpeg, aRestart, aMarker, Repeated(SmallestScan(aJpeg, aHiddenFill), aHidden),
                                    aFill);
}

std::string qtnJpegWithSegments(const std::string& aJpeg, unsigned char aMarker, int aCount) {
  const std::string lSegment = Marker(aMarker) + BigEndian16(2);
  std::string lJpeg = aJpeg.substr(0, 2);
  lJpeg.reserve(aJpeg.size() + lSegment.size() * static_cast<std::size_t>(std::max(aCount, 0)));
  for (int i = 0; i < aCount; ++i) lJpeg += lSegment;
  return lJpeg + aJpeg.substr(2);
}

std::string qtnJpegFullOfHiddenScans(std::size_t aBytes) {
  TqtnJpegMaking lMaking;
  lMaking.fWidth = 512;
  lMaking.fHeight = 512;
  lMaking.fRestartInterval = 512;  // one restart marker in the first scan
  lMaking.fOneColour = true;
  const std::string lJpeg = qtnLibjpegTile(lMaking);
  const std::string lHidden = Repeated(SmallestScan(lJpeg), -1);
  // The carrier: the file's first scan (restart markers in its coded data),
  // its first restart marker replaced by marker 0x02 and the hidden scans
  // as that "segment".
  const std::size_t lFirst = lJpeg.find("\xFF\xDA");
  const std::size_t lRestart = RestartMarker(lJpeg, FirstScanData(lJpeg), 0);
  std::size_t lEnd = lRestart + 2;
  while (lEnd < lJpeg.size() && RestartMarker(lJpeg, lEnd, 0) != std::string::npos) {
    lEnd = RestartMarker(lJpeg, lEnd, 0) + 2;
  }
  lEnd = lJpeg.find('\xFF', lEnd);
  while (static_cast<unsigned char>(lJpeg[lEnd + 1]) == 0x00) lEnd = lJpeg.find('\xFF', lEnd + 2);
  const std::string lCarrier = lJpeg.substr(lFirst, lRestart - lFirst) + Marker(0x02) +
                               BigEndian16(static_cast<unsigned>(lHidden.size() + 2)) + lHidden +
                               lJpeg.substr(lRestart + 2, lEnd - lRestart - 2);
  std::string lTile = lJpeg.substr(0, lJpeg.size() - 2);
  while (lTile.size() + lCarrier.size() + 2 <= aBytes) lTile += lCarrier;
  return lTile + "\xFF\xD9";
}

namespace {

// The samples of one pixel of the picture in aMaking at its bit depth:
// grey, grey and alpha, RGB or RGBA; or one palette index.
std::array<unsigned, 4> Samples(const TqtnPngMaking& aMaking, int aX, int aY) {
  // A level of 0-255 for sample aChannel: smooth, or noise.
  const auto lLevel = [&](unsigned aSmooth, int aChannel) -> unsigned {
    if (!aMaking.fNoise) return aSmooth % 256;
    std::uint32_t h = static_cast<std::uint32_t>(aX) * 0x9E3779B1u ^ static_cast<std::uint32_t>(aY) * 0x85EBCA77u ^
                      static_cast<std::uint32_t>(aChannel) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h % 256;
  };
  std::array<unsigned, 4> lSamples{};
  if (aMaking.fColourType == 3) {
    lSamples[0] = lLevel(static_cast<unsigned>(aX * 3 + aY * 5), 0) % (1u << aMaking.fBitDepth);
    return lSamples;
  }
  for (int c = 0; c < 4; ++c) {
    const unsigned lLevelOfC = lLevel(static_cast<unsigned>(aX * 5 + aY * 11 + c * 67), c);
    if (aMaking.fBitDepth == 16) {
      lSamples[static_cast<std::size_t>(c)] = lLevelOfC * 257;
    } else {
      lSamples[static_cast<std::size_t>(c)] = lLevelOfC % (1u << aMaking.fBitDepth);
    }
  }
  return lSamples;
}

int Channels(int aColourType) {
  switch (aColourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: throw std::runtime_error("no such PNG colour type");
  }
}

QColor PaletteColour(unsigned aIndex) {
  return QColor(static_cast<int>((aIndex * 37 + 11) % 256), static_cast<int>((aIndex * 91 + 7) % 256),
                static_cast<int>((aIndex * 53 + 101) % 256));
}

int PaletteAlpha(unsigned aIndex) { return static_cast<int>((aIndex * 71 + 13) % 256); }

// A sample at 8 bits.
int Level(const TqtnPngMaking& aMaking, unsigned aSample) {
  if (aMaking.fBitDepth == 16) return static_cast<int>(aSample / 257);
  return static_cast<int>(aSample * 255 / ((1u << aMaking.fBitDepth) - 1));
}

// One row of pixels (aX0 + i * aStepX, aY) after its filter byte.
std::string Row(const TqtnPngMaking& aMaking, int aX0, int aStepX, int aY) {
  std::string lRow(1, '\0');
  const int lChannels = Channels(aMaking.fColourType);
  unsigned lBits = 0;
  int lHeld = 0;
  for (int x = aX0; x < aMaking.fWidth; x += aStepX) {
    const std::array<unsigned, 4> lSamples = Samples(aMaking, x, aY);
    for (int c = 0; c < lChannels; ++c) {
      const unsigned lSample = lSamples[static_cast<std::size_t>(c)];
      if (aMaking.fBitDepth == 16) {
        lRow += static_cast<char>(lSample >> 8);
        lRow += static_cast<char>(lSample & 0xFF);
      } else if (aMaking.fBitDepth == 8) {
        lRow += static_cast<char>(lSample);
      } else {
        lBits = (lBits << aMaking.fBitDepth) | lSample;
        lHeld += aMaking.fBitDepth;
        if (lHeld == 8) {
          lRow += static_cast<char>(lBits);
          lBits = 0;
          lHeld = 0;
        }
      }
    }
  }
  if (lHeld > 0) lRow += static_cast<char>(lBits << (8 - lHeld));
  return lRow;
}

// zlib's check value of aData.
uLong Adler32(const std::string& aData) {
  return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(aData.data()), static_cast<uInt>(aData.size()));
}

}  // namespace

QColor qtnPngMadeColour(const TqtnPngMaking& aMaking, int aX, int aY) {
  const std::array<unsigned, 4> lSamples = Samples(aMaking, aX, aY);
  const std::array<unsigned, 4> lFirst = Samples(aMaking, 0, 0);
  switch (aMaking.fColourType) {
    case 3: {
      QColor lColour = PaletteColour(lSamples[0]);
      if (aMaking.fTransparency) lColour.setAlpha(PaletteAlpha(lSamples[0]));
      return lColour;
    }
    case 0: {
      const int g = Level(aMaking, lSamples[0]);
      return QColor(g, g, g, aMaking.fTransparency && lSamples[0] == lFirst[0] ? 0 : 255);
    }
    case 4: {
      const int g = Level(aMaking, lSamples[0]);
      return QColor(g, g, g, Level(aMaking, lSamples[1]));
    }
    case 2: {
      const bool lClear = aMaking.fTransparency && lSamples[0] == lFirst[0] && lSamples[1] == lFirst[1] &&
                          lSamples[2] == lFirst[2];
      return QColor(Level(aMaking, lSamples[0]), Level(aMaking, lSamples[1]), Level(aMaking, lSamples[2]),
                    lClear ? 0 : 255);
    }
    default:
      return QColor(Level(aMaking, lSamples[0]), Level(aMaking, lSamples[1]), Level(aMaking, lSamples[2]),
                    Level(aMaking, lSamples[3]));
  }
}

namespace {

// The picture's rows, pass after pass, each after its filter byte (0).
std::vector<std::string> PngRows(const TqtnPngMaking& aMaking) {
  std::vector<std::string> lRows;
  if (!aMaking.fInterlaced) {
    for (int y = 0; y < aMaking.fHeight; ++y) lRows.push_back(Row(aMaking, 0, 1, y));
    return lRows;
  }
  struct TPass {
    int fX, fY, fStepX, fStepY;
  };
  static constexpr TPass cPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const TPass& p : cPasses) {
    if (p.fX >= aMaking.fWidth || p.fY >= aMaking.fHeight) continue;  // a pass without pixels has no rows
    for (int y = p.fY; y < aMaking.fHeight; y += p.fStepY) lRows.push_back(Row(aMaking, p.fX, p.fStepX, y));
  }
  return lRows;
}

// A writer of deflate's bits, the first bit of a byte its lowest.
class TBits {
 public:
  void Put(std::uint32_t aValue, int aBits) {
    for (int i = 0; i < aBits; ++i) Bit((aValue >> i) & 1);
  }
  // A Huffman code of aLength bits, its first bit the code's highest.
  void PutCode(std::uint32_t aCode, int aLength) {
    for (int i = aLength - 1; i >= 0; --i) Bit((aCode >> i) & 1);
  }
  // Up to the next byte with zero bits; the bytes written.
  std::string Bytes() {
    if (fHeld > 0) {
      fOut += static_cast<char>(fByte);
      fByte = 0;
      fHeld = 0;
    }
    return fOut;
  }

 private:
  void Bit(std::uint32_t aBit) {
    fByte |= static_cast<unsigned>(aBit) << fHeld;
    if (++fHeld == 8) {
      fOut += static_cast<char>(fByte);
      fByte = 0;
      fHeld = 0;
    }
  }
  std::string fOut;
  unsigned fByte = 0;
  int fHeld = 0;
};

// An empty block of dynamic Huffman codes, not the last: 257 literal and
// length codes of which only the end of block has a length (1), one
// distance code of none; the code lengths coded with the codes of code
// lengths 18 (a run of zeros, 1 bit), 0 and 1 (2 bits each).
void PutEmptyDynamicBlock(TBits& aBits) {
  aBits.Put(0, 1);   // not the last block
  aBits.Put(2, 2);   // dynamic Huffman codes
  aBits.Put(0, 5);   // 257 literal and length codes
  aBits.Put(0, 5);   // 1 distance code
  aBits.Put(14, 4);  // 18 lengths of codes of code lengths, in their order:
  // 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  constexpr int cLengths[18] = {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (const int lLength : cLengths) aBits.Put(static_cast<std::uint32_t>(lLength), 3);
  // The canonical codes: 18 is 0; 0 is 10, 1 is 11.
  const auto lZeros = [&](int aCount) {
    aBits.PutCode(0, 1);
    aBits.Put(static_cast<std::uint32_t>(aCount - 11), 7);
  };
  lZeros(138);
  lZeros(118);           // literals 0-255: no code
  aBits.PutCode(3, 2);   // the end of block: length 1
  aBits.PutCode(2, 2);   // the distance code: none
  aBits.PutCode(0, 1);   // the end of block
}

}  // namespace

std::string qtnPngImageRows(const TqtnPngMaking& aMaking) {
  std::string lRows;
  for (const std::string& lRow : PngRows(aMaking)) lRows += lRow;
  return lRows;
}

std::string qtnPngHeadChunks(const TqtnPngMaking& aMaking) {
  std::string lHeader;
  PutBigEndian32(lHeader, static_cast<std::uint32_t>(aMaking.fWidth));
  PutBigEndian32(lHeader, static_cast<std::uint32_t>(aMaking.fHeight));
  lHeader += static_cast<char>(aMaking.fBitDepth);
  lHeader += static_cast<char>(aMaking.fColourType);
  lHeader += std::string(2, '\0');  // compression, filter method
  lHeader += static_cast<char>(aMaking.fInterlaced ? 1 : 0);
  std::string lHead = std::string("\x89PNG\r\n\x1A\n", 8) + qtnPngChunk("IHDR", lHeader);
  const std::array<unsigned, 4> lFirst = Samples(aMaking, 0, 0);
  if (aMaking.fColourType == 3) {
    std::string lPalette;
    std::string lAlpha;
    for (unsigned i = 0; i < (1u << aMaking.fBitDepth); ++i) {
      const QColor lColour = PaletteColour(i);
      lPalette += static_cast<char>(lColour.red());
      lPalette += static_cast<char>(lColour.green());
      lPalette += static_cast<char>(lColour.blue());
      lAlpha += static_cast<char>(PaletteAlpha(i));
    }
    lHead += qtnPngChunk("PLTE", lPalette);
    if (aMaking.fTransparency) lHead += qtnPngChunk("tRNS", lAlpha);
  } else if (aMaking.fTransparency && (aMaking.fColourType == 0 || aMaking.fColourType == 2)) {
    std::string lValue;
    for (int c = 0; c < Channels(aMaking.fColourType); ++c) lValue += BigEndian16(lFirst[static_cast<std::size_t>(c)]);
    lHead += qtnPngChunk("tRNS", lValue);
  }
  return lHead;
}

std::string qtnPngStream(const TqtnPngMaking& aMaking) {
  const std::vector<std::string> lRows = PngRows(aMaking);
  TDeflating lHow;
  switch (aMaking.fCodes) {
    case TqtnPngCodes::Best: break;
    case TqtnPngCodes::Stored: lHow.fLevel = 0; break;
    case TqtnPngCodes::FixedOnly: lHow.fStrategy = Z_FIXED; break;
    case TqtnPngCodes::HuffmanOnly: lHow.fStrategy = Z_HUFFMAN_ONLY; break;
  }
  switch (aMaking.fFlush) {
    case TqtnPngFlush::None: return Deflated(std::vector<std::string_view>{qtnPngImageRows(aMaking)}, lHow);
    case TqtnPngFlush::SyncEachRow: lHow.fFlushBetween = Z_SYNC_FLUSH; break;
    case TqtnPngFlush::FullEachRow: lHow.fFlushBetween = Z_FULL_FLUSH; break;
  }
  // libpng flushes after the row and finishes the stream after the last.
  std::vector<std::string_view> lPieces(lRows.begin(), lRows.end());
  lPieces.emplace_back();
  return Deflated(lPieces, lHow);
}

std::string qtnPngWithStream(const TqtnPngMaking& aMaking, const std::string& aStream) {
  std::string lPng = qtnPngHeadChunks(aMaking);
  for (std::size_t lAt = 0; lAt < aStream.size(); lAt += aMaking.fChunkBytes) {
    lPng += qtnPngChunk("IDAT", aStream.substr(lAt, aMaking.fChunkBytes));
  }
  return lPng + qtnPngChunk("IEND", "");
}

std::string qtnPngMade(const TqtnPngMaking& aMaking) { return qtnPngWithStream(aMaking, qtnPngStream(aMaking)); }

std::string qtnZlibWithEmptyBlocks(const std::string& aData, std::uint64_t aBlocks) {
  TBits lBits;
  for (std::uint64_t i = 0; i < aBlocks; ++i) PutEmptyDynamicBlock(lBits);
  lBits.Put(0, 3);  // an empty stored block, not the last: to the next byte,
  std::string lStream("\x78\xDA", 2);  // zlib's header: deflate, a window of 32 KiB, level 9
  lStream += lBits.Bytes();
  lStream += std::string("\x00\x00\xFF\xFF", 4);  // its length and the length's complement
  lStream += Deflated(aData, -15, Z_FINISH);
  PutBigEndian32(lStream, static_cast<std::uint32_t>(Adler32(aData)));
  return lStream;
}

std::string qtnPngWithEmptyBlocks(const TqtnPngMaking& aMaking, std::uint64_t aBlocks) {
  return qtnPngWithStream(aMaking, qtnZlibWithEmptyBlocks(qtnPngImageRows(aMaking), aBlocks));
}

std::uint64_t qtnZlibBlocks(std::string_view aStream) {
  z_stream lStream{};
  if (inflateInit(&lStream) != Z_OK) throw std::runtime_error("zlib");
  std::vector<unsigned char> lScratch(1 << 16);
  lStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aStream.data()));
  lStream.avail_in = static_cast<uInt>(aStream.size());
  std::uint64_t lStops = 0;  // at the end of each block, and once after the header
  int lResult = Z_OK;
  while (lResult == Z_OK && lStream.avail_in > 0) {
    lStream.next_out = lScratch.data();
    lStream.avail_out = static_cast<uInt>(lScratch.size());
    lResult = inflate(&lStream, Z_BLOCK);
    if ((lStream.data_type & 128) != 0) ++lStops;
  }
  inflateEnd(&lStream);
  return lStops > 0 ? lStops - 1 : 0;
}

std::string qtnZlibWithZeros(const std::string& aData, std::uint64_t aZeros, bool aEnded) {
  // aData with a zlib header, then a full flush: what follows may not look
  // back into it, and starts on a byte.
  std::string lStream = Deflated(aData, 15, Z_FULL_FLUSH);
  constexpr std::uint64_t cPiece = 1u << 20;
  // A MiB of zeros in raw deflate blocks, ending on a byte: it refers to
  // nothing before it, so any number of copies follow one another.
  const std::string lPiece = Deflated(std::string(cPiece, '\0'), -15, Z_FULL_FLUSH);
  const uLong lPieceCheck = Adler32(std::string(cPiece, '\0'));
  uLong lCheck = Adler32(aData);
  std::uint64_t lLeft = aZeros;
  for (; lLeft >= cPiece; lLeft -= cPiece) {
    lStream += lPiece;
    lCheck = adler32_combine(lCheck, lPieceCheck, static_cast<z_off_t>(cPiece));
  }
  if (lLeft > 0) {
    const std::string lZeros(static_cast<std::size_t>(lLeft), '\0');
    lStream += Deflated(lZeros, -15, Z_FULL_FLUSH);
    lCheck = adler32_combine(lCheck, Adler32(lZeros), static_cast<z_off_t>(lLeft));
  }
  if (!aEnded) return lStream;
  lStream += std::string("\x03\x00", 2);  // an empty last block (fixed codes)
  PutBigEndian32(lStream, static_cast<std::uint32_t>(lCheck));
  return lStream;
}

std::string qtnPngWithZeros(int aSide, std::uint64_t aZeros, bool aEnded, bool aInterlaced, int aHeaderSide) {
  TqtnPngMaking lPicture;
  lPicture.fWidth = lPicture.fHeight = aSide;
  lPicture.fInterlaced = aInterlaced;
  TqtnPngMaking lHeader = lPicture;
  if (aHeaderSide > 0) lHeader.fWidth = lHeader.fHeight = aHeaderSide;
  return qtnPngWithStream(lHeader, qtnZlibWithZeros(qtnPngImageRows(lPicture), aZeros, aEnded));
}

std::string qtnPngWithTransparencies(int aCount) {
  TqtnPngMaking lMaking;
  lMaking.fColourType = 3;
  const std::string lPng = qtnPngMade(lMaking);
  const std::size_t lImageData = lPng.find("IDAT") - 4;
  const std::string lOne = qtnPngChunk("tRNS", std::string(1, '\x80'));
  std::string lRepeated;
  for (int i = 0; i < aCount; ++i) lRepeated += lOne;
  return lPng.substr(0, lImageData) + lRepeated + lPng.substr(lImageData);
}

}  // namespace qtn::test
