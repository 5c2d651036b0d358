// Map tiles made by hand for tests: PNG and JPEG files from Qt's encoders,
// changed chunk by chunk or scan by scan into the tiles a server might send
// to make a decoder work far beyond a tile's pixels (text chunks that
// inflate to megabytes, thousands of progressive scans) or to break a
// format's layout. Nothing here is used by the product.
#pragma once

#include <QImage>
#include <cstddef>
#include <string>
#include <string_view>

namespace qtn::test {

// A picture of aWidth x aHeight in one colour.
QImage qtnFilledImage(int aWidth, int aHeight);

// aImage encoded by Qt in aFormat ("PNG", "JPG", ...); aProgressive writes
// a progressive JPEG.
std::string qtnEncodedImage(const QImage& aImage, const char* aFormat, bool aProgressive = false);

// A PNG chunk: its length, aType, aData and the CRC of type and data.
std::string qtnPngChunk(std::string_view aType, std::string_view aData);

// A zTXt chunk (keyword "Comment") whose text inflates to aTextBytes
// letters; an iTXt chunk likewise, its text compressed; a tEXt chunk of
// aText.
std::string qtnZtxtChunk(std::size_t aTextBytes);
std::string qtnCompressedItxtChunk(std::size_t aTextBytes);
std::string qtnTextChunk(std::string_view aKeyword, std::string_view aText);

// aPng (as Qt writes it: IHDR first, IEND last) with aAfterHeader put right
// after IHDR and aBeforeEnd right before IEND (after the image data).
std::string qtnPngWithChunks(const std::string& aPng, const std::string& aAfterHeader, const std::string& aBeforeEnd);

// The start-of-scan markers of a JPEG as Qt writes it (where 0xFF 0xDA
// appears only as that marker).
int qtnJpegScansAsWritten(const std::string& aJpeg);

// aJpeg (a progressive JPEG as Qt writes it) with its last scan repeated
// until it has aScans scans; aRestartMarkers puts a restart marker at the
// start of each added scan's coded data, aJunk puts a comment segment and
// bytes that are no marker before each added scan (a decoder skips both).
std::string qtnJpegWithScans(const std::string& aJpeg, int aScans, bool aRestartMarkers = false,
                             bool aJunk = false);

}  // namespace qtn::test
