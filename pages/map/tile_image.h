// The check and decoding of one map tile's bytes. A tile is a PNG or a JPEG
// (or a WebP where this Qt has its image plugin), known from its first bytes
// (never from a server's content type or a file name), and at most a given
// number of pixels a side as the decoder of that format reads its header
// (PNG's IHDR, JPEG's frame header): the picture that decoding would make.
// Everything else is refused before any pixel is decoded or allocated: a GIF,
// a BMP, an icon (whose directory may claim any size for the picture it
// holds), an SVG, a picture larger than the bound, a header that cannot be
// read.
//
// What a tile may cost beyond its pixels is bounded too. A PNG's chunks are
// walked up to IEND first (a file not in PNG's chunk layout is not a tile),
// and its decoder is only ever given the chunks a picture needs (IHDR, PLTE
// and tRNS at most once each and before the image data, PLTE before tRNS;
// IDAT, IEND): text chunks, which may inflate to megabytes each, are never
// inflated, a decoded tile holds no text, and the decoder has nothing it
// could warn about chunk after chunk. The image data is bounded by what an
// encoder writes for the picture before it is inflated: its bytes by
// qtnPngImageDataMostBytes. It is then inflated here into scratch space,
// its deflate blocks counted as they end: a stream of more blocks than
// qtnPngImageDataMostBlocks (each costs the decoder its code tables,
// however empty), or that gives more than the picture needs (its rows with
// their filter bytes, per pass when interlaced, and a little slack) before
// it ends, is refused, as is one whose header claims a smaller picture than
// its data (the decoder would inflate all of it). A JPEG is refused past
// qtnMaxTileSegments comment and application segments (the decoder keeps
// some kinds in a list it walks from the start for each one it adds), and
// that before its header is read; and past qtnMaxTileScans scans
// (progressive tiles have about ten; each scan is a pass of the decoder
// over the whole picture); both counted by a rule that never counts fewer
// than the decoder meets.
//
// Pure functions; any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qtn {

enum class TqtnTileFormat { Unknown, Png, Jpeg, Webp };

enum class TqtnTileVerdict {
  Accepted,         // checked: it may be decoded
  Empty,            // no bytes, or more than the bound of bytes
  NotATile,         // not a format a tile may have (or WebP without the plugin), or not in its layout
  NoSize,           // the format's header cannot be read
  TooLarge,         // wider or taller than the bound
  TooManyScans,     // a JPEG of more than qtnMaxTileScans scans
  TooManySegments,  // a JPEG of more than qtnMaxTileSegments comment and application segments
  TooMuchData,      // a PNG whose image data is longer, or inflates to more, than its picture needs
  TooManyBlocks,    // a PNG whose image data holds more deflate blocks than its picture needs
  Undecodable,      // checked, but the decoder failed
  Decoded,          // decoded
};

// The most scans a JPEG tile may have.
inline constexpr int qtnMaxTileScans = 64;

// The most comment (COM) and application (APP0-APP15) segments a JPEG tile
// may have. A tile as a renderer writes it has a few: JFIF's APP0, Exif
// and XMP in APP1, an ICC profile in one or more APP2, Adobe's APP14, a
// comment; a segment holds at most 65,533 bytes, so even metadata split
// over segments as full as they get (extended XMP, a large profile) comes
// to 16 segments in the 1 MiB a tile may have. Qt's reader asks libjpeg to
// keep comments, APP1 and APP2, and libjpeg walks the list of those kept
// from its start to add each one: n of them cost it n * n / 2 steps.
inline constexpr int qtnMaxTileSegments = 64;

// What the check did for a tile, in counts that bound its time: the image
// data of a PNG given to inflate, the deflate blocks that ended in it and
// the bytes it inflated to before the verdict; the comment and application
// segments counted in a JPEG (up to one past the bound).
struct TqtnTileCheckWork {
  std::uint64_t fImageDataRead = 0;
  std::uint64_t fBlocks = 0;
  std::uint64_t fInflated = 0;
  int fSegments = 0;
};

struct TqtnTileHeader {
  TqtnTileFormat fFormat = TqtnTileFormat::Unknown;
  QSize fSize;  // as the format's decoder reads it from the header; none when refused before
  TqtnTileVerdict fVerdict = TqtnTileVerdict::Empty;
  TqtnTileCheckWork fWork;
};

// Checks aBytes without decoding a pixel (a PNG's image data is inflated
// and thrown away): Accepted when they are a tile of at most aMaxPixels a
// side in at most aMaxBytes.
TqtnTileHeader qtnCheckTile(std::string_view aBytes, int aMaxPixels, std::size_t aMaxBytes);

// The most starts of scan a JPEG decoder can meet in aJpeg, counted up to
// one past aMost: every byte sequence FF (FF)* DA anywhere in the bytes.
// The decoder reads each start-of-scan marker as such a sequence, wherever
// it finds it (after a segment, inside coded data where it looks for a
// restart marker, after bytes it skips), and never the same bytes twice;
// so this is never below the decoder's count, however its marker reader
// resynchronises. A tile that holds these bytes elsewhere (in a comment,
// say) counts them as well.
int qtnJpegScanBound(std::string_view aJpeg, int aMost);

// The most comment and application segments a JPEG decoder can meet in
// aJpeg, counted up to one past aMost, by the same rule: every byte
// sequence FF (FF)* C where C is a comment's (FE) or an application
// segment's (E0-EF) marker code, anywhere in the bytes.
int qtnJpegSegmentBound(std::string_view aJpeg, int aMost);

// The inflated image data a PNG tile may hold beyond what its picture
// needs.
inline constexpr std::uint64_t qtnPngImageDataSlack = 4096;

// The most bytes of image data (its IDAT chunks' data together) a PNG tile
// may have for a picture of aRows rows (those of every pass when
// interlaced) that come to aRawBytes with their filter bytes: what zlib
// says deflating aRawBytes in one go may give at the most, whatever the
// level, strategy or memory (deflateBound without a stream: every block
// stored, or every byte a 9-bit code of fixed-Huffman blocks, and the
// stream's header and check value); 12 bytes a row for an encoder that
// flushes after each row (libpng does when asked: the row's block ends on
// a byte, costing at most a stored block's 6 bytes beyond the row, and the
// flush writes an empty stored block of at most 6); and 64 bytes besides
// (an encoder other than zlib may end its stream with an empty block or
// two).
std::uint64_t qtnPngImageDataMostBytes(std::uint64_t aRawBytes, std::uint64_t aRows);

// The most deflate blocks the image data of such a picture may hold:
// two a row (the block each flush ends, and the empty stored block it
// writes), one a KiB of aRawBytes (zlib ends a block every 16,383 symbols
// at its default memory level, every 1,023 at level 4 of 9, and a symbol
// stands for at least a byte; other encoders write blocks of thousands of
// bytes) and 16 besides.
std::uint64_t qtnPngImageDataMostBlocks(std::uint64_t aRawBytes, std::uint64_t aRows);

// Decodes aBytes that qtnCheckTile accepted as aHeader, with the decoder of
// the format found there. Null when decoding fails or does not give the
// size the header said.
QImage qtnDecodeCheckedTile(std::string_view aBytes, const TqtnTileHeader& aHeader);

}  // namespace qtn
