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
// and its decoder is only ever given the chunks a picture needs (IHDR,
// PLTE, tRNS, IDAT, IEND): text chunks, which may inflate to megabytes each,
// are never inflated, and a decoded tile holds no text. A JPEG's scans are
// counted from its markers: one with more than qtnMaxTileScans (progressive
// tiles have about ten; each scan is a pass of the decoder over the whole
// picture) is refused.
//
// Pure functions; any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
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

// Checks aBytes from their headers only, decoding no pixel: Accepted when
// they are a tile of at most aMaxPixels a side in at most aMaxBytes.
TqtnTileHeader qtnCheckTile(std::string_view aBytes, int aMaxPixels, std::size_t aMaxBytes);

// Decodes aBytes that qtnCheckTile accepted as aHeader, with the decoder of
// the format found there. Null when decoding fails or does not give the
// size the header said.
QImage qtnDecodeCheckedTile(std::string_view aBytes, const TqtnTileHeader& aHeader);

}  // namespace qtn
