// Map tiles made by hand for tests: PNG and JPEG files from Qt's encoders,
// from libjpeg and written here row by row, changed chunk by chunk, scan by
// scan or marker by marker into the tiles a server might send to make a
// decoder work far beyond a tile's pixels (text chunks that inflate to
// megabytes, image data that runs on past the picture, thousands of
// progressive scans, some hidden where a marker reader might not look) or
// to break a format's layout; and libjpeg's own count of a JPEG's scans, to
// hold a check against. Nothing here is used by the product.
#pragma once

#include <QColor>
#include <QImage>
#include <cstddef>
#include <cstdint>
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

// A JPEG written by libjpeg: a picture of aWidth x aHeight in a pattern
// that gives every scan coded data (or in one colour: scans as short as
// they get), progressive or baseline, with a restart marker every
// aRestartInterval MCUs (0: none), Huffman or arithmetic coded.
struct TqtnJpegMaking {
  int fWidth = 64;
  int fHeight = 64;
  bool fProgressive = true;
  int fRestartInterval = 0;
  bool fArithmetic = false;
  bool fOneColour = false;
};
std::string qtnLibjpegTile(const TqtnJpegMaking& aMaking);

// The starts of scan libjpeg meets in aJpeg: its input side run over the
// whole file in buffered-image mode (every scan read and entropy-decoded,
// as a decode reads them, up to the end of image or libjpeg's first
// error), with an error manager that prints nothing.
int qtnLibjpegScans(std::string_view aJpeg);

// aJpeg with a segment of marker aMarker whose length field says aLength
// (its two bytes, nothing after them) right after the start of image,
// after aFill fill bytes (0xFF).
std::string qtnJpegWithSegmentFirst(const std::string& aJpeg, unsigned char aMarker, unsigned aLength, int aFill = 0);

// aJpeg (made with restart markers) where the restart marker number
// aRestart (counted from 0) of its first scan's coded data is replaced by
// marker aMarker after aFill fill bytes, with a length field and, as that
// "segment", aHidden scans (the file's smallest scan repeated, aHiddenFill
// fill bytes before each start of scan); at most what a length field can
// hold (no more than 0xFEFD bytes).
std::string qtnJpegWithScansAtRestart(const std::string& aJpeg, int aRestart, unsigned char aMarker, int aHidden,
                                      int aFill = 0, int aHiddenFill = 0);

// A JPEG of 512 x 512 in one colour of at most aBytes: a file of libjpeg
// with restart markers, then its first scan again and again, each time with
// its restart marker replaced by marker 0x02 whose length field "holds" as
// many scans as it can (a count that skips such "segments" by their length
// sees one scan where libjpeg decodes thousands).
std::string qtnJpegFullOfHiddenScans(std::size_t aBytes);

// PNG files written here: a picture of aWidth x aHeight of PNG's colour
// type aColourType (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA) at
// aBitDepth bits a sample, in one pass or Adam7's seven, each pixel's
// samples from its place (a palette of 2^depth colours), smoothly or as
// noise that does not compress; with a tRNS chunk when aTransparency
// (palette, grey or RGB): an alpha for every palette colour, or the value
// of pixel (0, 0) transparent. Its rows deflated by zlib at level 9 in one
// go (or at level 0: stored blocks; fixed-Huffman blocks only; Huffman
// codes without matches), or flushed after each row as libpng flushes when
// asked to (a sync flush: the row's block ends and an empty stored block
// follows; a full flush the same, forgetting what came before), the
// stream in IDAT chunks of at most fChunkBytes.
enum class TqtnPngCodes { Best, Stored, FixedOnly, HuffmanOnly };
enum class TqtnPngFlush { None, SyncEachRow, FullEachRow };
struct TqtnPngMaking {
  int fWidth = 64;
  int fHeight = 48;
  int fColourType = 2;
  int fBitDepth = 8;
  bool fInterlaced = false;
  bool fTransparency = false;
  bool fNoise = false;
  TqtnPngCodes fCodes = TqtnPngCodes::Best;
  TqtnPngFlush fFlush = TqtnPngFlush::None;
  std::size_t fChunkBytes = 65536;
};

// The colour a decoder gives pixel (aX, aY) of that picture, at 8 bits a
// channel.
QColor qtnPngMadeColour(const TqtnPngMaking& aMaking, int aX, int aY);

// The picture's image data before compression: each pass's rows, each row
// after its filter byte (0).
std::string qtnPngImageRows(const TqtnPngMaking& aMaking);

// The signature and the chunks before the image data (IHDR, PLTE, tRNS).
std::string qtnPngHeadChunks(const TqtnPngMaking& aMaking);

// The picture's rows deflated as aMaking says: a zlib stream.
std::string qtnPngStream(const TqtnPngMaking& aMaking);

// The whole file: its head chunks, aStream (a zlib stream, by default
// qtnPngStream) in IDAT chunks of at most aMaking.fChunkBytes, and IEND.
std::string qtnPngMade(const TqtnPngMaking& aMaking);
std::string qtnPngWithStream(const TqtnPngMaking& aMaking, const std::string& aStream);

// A zlib stream of aBlocks empty deflate blocks of dynamic Huffman codes
// (each 92 bits: the codes of the code lengths, the lengths, and the end
// of the block), then an empty stored block that brings what follows to a
// byte, then aData deflated; and the picture's file with such a stream of
// its rows.
std::string qtnZlibWithEmptyBlocks(const std::string& aData, std::uint64_t aBlocks);
std::string qtnPngWithEmptyBlocks(const TqtnPngMaking& aMaking, std::uint64_t aBlocks);

// The deflate blocks that end in aStream (a zlib stream), as zlib's
// inflate goes through it from the start up to its end or first fault.
std::uint64_t qtnZlibBlocks(std::string_view aStream);

// A zlib stream of aData followed by aZeros zero bytes, small however many
// (the zeros as one deflated MiB repeated); ended (its last block and its
// check value) or not.
std::string qtnZlibWithZeros(const std::string& aData, std::uint64_t aZeros, bool aEnded);

// An RGB picture of aSide x aSide (interlaced or not) whose image data goes
// on with aZeros zero bytes (qtnZlibWithZeros), its stream ended or not,
// under a header that says aHeaderSide x aHeaderSide (aSide when 0).
std::string qtnPngWithZeros(int aSide, std::uint64_t aZeros, bool aEnded, bool aInterlaced = false,
                            int aHeaderSide = 0);

// aJpeg with aCount empty segments (their length field only) of marker
// aMarker (0xFE a comment, 0xE0-0xEF an application segment) right after
// its start of image.
std::string qtnJpegWithSegments(const std::string& aJpeg, unsigned char aMarker, int aCount);

// The comment and application segments libjpeg meets in aJpeg, read as a
// decode reads the file (every marker up to the end of image or libjpeg's
// first error, every scan entropy-decoded in between): each one it takes
// for such a segment, whether it keeps it or skips it.
int qtnLibjpegSegments(std::string_view aJpeg);

// aJpeg (made with restart markers) where the restart marker number
// aRestart (counted from 0) of its first scan's coded data is replaced by
// marker aMarker after aFill fill bytes, with a length field and aHidden as
// that "segment"; aHidden of at most 0xFEFD bytes.
std::string qtnJpegWithHiddenAtRestart(const std::string& aJpeg, int aRestart, unsigned char aMarker,
                                       const std::string& aHidden, int aFill = 0);

// A palette PNG written here (colour type 3, 8 bits) with aCount tRNS
// chunks of one alpha each before its image data (libpng warns about each
// after the first).
std::string qtnPngWithTransparencies(int aCount);

}  // namespace qtn::test
