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
  NotATile,     // not a format a tile may have (or WebP without the plugin)
  NoSize,       // the format's header cannot be read
  TooLarge,     // wider or taller than the bound
  Undecodable,  // checked, but the decoder failed
  Decoded,      // decoded
};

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
