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
// could warn about chunk after chunk. The image data is inflated here into
// scratch space: a stream that gives more than the picture needs (its rows
// with their filter bytes, per pass when interlaced, and a little slack)
// before it ends is refused, as is one whose header claims a smaller
// picture than its data (the decoder would inflate all of it). A JPEG is
// refused past qtnMaxTileScans scans (progressive tiles have about ten;
// each scan is a pass of the decoder over the whole picture), counted by a
// rule that never counts fewer scans than the decoder meets.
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
  Accepted,     // checked: it may be decoded
  Empty,        // no bytes, or more than the bound of bytes
  NotATile,     // not a format a tile may have (or WebP without the plugin), or not in its layout
  NoSize,       // the format's header cannot be read
  TooLarge,     // wider or taller than the bound
  TooManyScans, // a JPEG of more than qtnMaxTileScans scans
  TooMuchData,  // a PNG whose image data inflates to more than its picture needs
  Undecodable,  // checked, but the decoder failed
  Decoded,      // decoded
};

// The most scans a JPEG tile may have.
inline constexpr int qtnMaxTileScans = 64;

struct TqtnTileHeader {
  TqtnTileFormat fFormat = TqtnTileFormat::Unknown;
  QSize fSize;  // as the format's decoder reads it from the header
  TqtnTileVerdict fVerdict = TqtnTileVerdict::Empty;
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

// The inflated image data a PNG tile may hold beyond what its picture
// needs.
inline constexpr std::uint64_t qtnPngImageDataSlack = 4096;

// Decodes aBytes that qtnCheckTile accepted as aHeader, with the decoder of
// the format found there. Null when decoding fails or does not give the
// size the header said.
QImage qtnDecodeCheckedTile(std::string_view aBytes, const TqtnTileHeader& aHeader);

}  // namespace qtn
