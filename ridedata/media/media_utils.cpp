/*
 * Copies decoded frames into texture planes, interleaves planar chroma into pairs, and formats
 * media times and video file-name parts. yrnCopyVideoFrame and yrnCopyChromaPairs read the same
 * unpadded source layouts. Both ask yrnNv12ChromaOffset where NV12 chroma begins, so they agree on
 * the padded and unpadded cases. Each text helper has an out-parameter form, which leaves the text
 * alone for an unknown code. It also has a value form built on that, which returns an empty string
 * for such a code.
 */
#include "ridedata/media/media_utils.h"

#include <cstddef>
#include <cstring>

namespace yrn {

void yrnCopyVideoFrame(std::uint8_t aFormat, std::int32_t aWidth, std::int32_t aHeight,
                       const std::uint8_t* aSource, std::uint8_t* aPlane1, std::uint8_t* aPlane2,
                       std::uint8_t* aPlane3, std::int32_t aPitch1, std::int32_t aPitch2,
                       std::int32_t aPitch3, bool aPaddedLuma) {
  // Only codes 1, 2, 4, 5 and 6 have a layout; any other code returns before any plane is touched.
  if (aFormat != 1 && aFormat != 2 && aFormat != 4 && aFormat != 5 && aFormat != 6) return;
  if (aWidth <= 0 || aHeight <= 0 || aSource == nullptr) return;

  // Widened so that products such as width * height, used for the plane offsets, are computed in
  // ptrdiff_t rather than int.
  const std::ptrdiff_t width = aWidth;
  const std::ptrdiff_t height = aHeight;

  // Plane 1: luma rows, or the packed pixel rows.
  const std::ptrdiff_t rowLength = aFormat == 1 ? width * 4 : width;
  // Source rows lie back to back, rowLength apart, while destination rows are aPitch1 apart; for
  // example, code 1 at width 2 copies 8 bytes per row.
  if (aPlane1 != nullptr) {
    for (std::ptrdiff_t r = 0; r < height; ++r)
      std::memcpy(aPlane1 + r * aPitch1, aSource + r * rowLength, static_cast<std::size_t>(rowLength));
  }

  // The second plane starts after width x height luma bytes and the third plane after h2 x w2
  // more; for a 4x2 frame these offsets are 8 and 10. Integer halving drops the last chroma column
  // or row when the width or height is odd.
  if (aFormat == 2 || aFormat == 4) {
    const std::ptrdiff_t h2 = height / 2;
    const std::ptrdiff_t w2 = width / 2;
    const std::uint8_t* second = aSource + width * height;
    const std::uint8_t* third = second + h2 * w2;
    for (std::ptrdiff_t r = 0; r < h2; ++r) {
      if (aPlane2 != nullptr) std::memcpy(aPlane2 + r * aPitch2, second + r * w2, static_cast<std::size_t>(w2));
      if (aPlane3 != nullptr) std::memcpy(aPlane3 + r * aPitch3, third + r * w2, static_cast<std::size_t>(w2));
    }
    // Returning here keeps the NV12 splitting below from running for the planar codes.
    return;
  }

  // With a height below 2 there is no chroma row, so only the luma has been copied.
  if ((aFormat == 5 || aFormat == 6) && height >= 2) {
    const std::uint8_t* chroma = aSource + yrnNv12ChromaOffset(aWidth, aHeight, aPaddedLuma);
    const std::ptrdiff_t h2 = height / 2;
    const std::ptrdiff_t w2 = width / 2;
    for (std::ptrdiff_t r = 0; r < h2; ++r) {
      // Each NV12 chroma row is width bytes long (w2 pairs, plus one spare byte when the width is
      // odd), so rows advance by width rather than 2 x w2.
      const std::uint8_t* row = chroma + r * width;
      std::uint8_t* u = aPlane2 != nullptr ? aPlane2 + r * aPitch2 : nullptr;
      std::uint8_t* v = aPlane3 != nullptr ? aPlane3 + r * aPitch3 : nullptr;
      for (std::ptrdiff_t k = 0; k < w2; ++k) {
        // Even bytes are U and odd bytes are V: the row A0 B0 A1 B1 gives U = A0 A1 and V = B0 B1.
        if (u != nullptr) u[k] = row[2 * k];
        if (v != nullptr) v[k] = row[2 * k + 1];
      }
    }
  }
}

std::ptrdiff_t yrnNv12ChromaOffset(std::int32_t aWidth, std::int32_t aHeight, bool aPaddedLuma) {
  std::ptrdiff_t pad = 0;
  if (aPaddedLuma) {
    // For a height of 1080, 1080 % 16 = 8 and pad = 8, so the chroma starts at row 1088; a height
    // that is already a multiple of 16 yields 16, which the next line resets to 0.
    pad = 16 - aHeight % 16;
    if (pad == 16) pad = 0;
  }
  // The luma rows carry no padding, so the chroma offset is the number of luma rows times the
  // width.
  return (static_cast<std::ptrdiff_t>(aHeight) + pad) * aWidth;
}

void yrnCopyChromaPairs(std::uint8_t aFormat, std::int32_t aWidth, std::int32_t aHeight,
                        const std::uint8_t* aSource, std::uint8_t* aDest, std::int32_t aPitch, bool aPaddedLuma) {
  // Below 2 in either direction there is not a single chroma pair, so nothing is written.
  if (aWidth < 2 || aHeight < 2 || aSource == nullptr || aDest == nullptr) return;
  const std::ptrdiff_t width = aWidth;
  const std::ptrdiff_t h2 = aHeight / 2;
  const std::ptrdiff_t w2 = width / 2;
  // U and V are read at the same offsets yrnCopyVideoFrame uses, and each output row interleaves
  // one U row with the matching V row.
  if (aFormat == 2 || aFormat == 4) {
    const std::uint8_t* u = aSource + width * aHeight;
    const std::uint8_t* v = u + h2 * w2;
    for (std::ptrdiff_t r = 0; r < h2; ++r) {
      std::uint8_t* d = aDest + r * aPitch;
      const std::uint8_t* ur = u + r * w2;
      const std::uint8_t* vr = v + r * w2;
      for (std::ptrdiff_t k = 0; k < w2; ++k) {
        d[2 * k] = ur[k];
        d[2 * k + 1] = vr[k];
      }
    }
  } else if (aFormat == 5 || aFormat == 6) {
    // NV12 rows already hold pairs, so each row is a straight copy of 2 x w2 bytes; when the width
    // is odd, the spare byte at the end of each source row is left out.
    const std::uint8_t* chroma = aSource + yrnNv12ChromaOffset(aWidth, aHeight, aPaddedLuma);
    for (std::ptrdiff_t r = 0; r < h2; ++r)
      std::memcpy(aDest + r * aPitch, chroma + r * width, static_cast<std::size_t>(2 * w2));
  }
}

namespace {

// Left-pads with zeros up to aDigits; a longer number is written whole, so 100 hours gives "100".
void AppendPadded(std::string& aOut, std::uint16_t aValue, std::size_t aDigits) {
  const std::string digits = std::to_string(aValue);
  if (digits.size() < aDigits) aOut.append(aDigits - digits.size(), '0');
  aOut += digits;
}

}  // namespace

std::string yrnMediaTimeToStr(std::int64_t aTime) {
  std::string out;
  // The magnitude as unsigned, so that the smallest Int64 has one too.
  std::uint64_t t = static_cast<std::uint64_t>(aTime);
  if (aTime < 0) {
    out += '-';
    t = 0 - t;
  }
  // The units are 100 ns: 36e9 per hour, 6e8 per minute, 1e7 per second and 1e4 per millisecond.
  // For example, 37,234,560,000 gives 1 h, remainder 1,234,560,000, then 2 min, 3 s and 456 ms.
  const std::uint64_t hours = t / 36'000'000'000ull;
  const std::uint64_t rest = t % 36'000'000'000ull;
  const std::uint64_t minutes = rest / 600'000'000ull;
  const std::uint64_t rest2 = rest % 600'000'000ull;
  const std::uint64_t seconds = rest2 / 10'000'000ull;
  const std::uint64_t millis = (rest2 % 10'000'000ull) / 10'000ull;
  // The cast keeps only the low 16 bits, so 65536 hours are printed as 00.
  AppendPadded(out, static_cast<std::uint16_t>(hours), 2);
  out += ':';
  AppendPadded(out, static_cast<std::uint16_t>(minutes), 2);
  out += ':';
  AppendPadded(out, static_cast<std::uint16_t>(seconds), 2);
  out += ':';
  AppendPadded(out, static_cast<std::uint16_t>(millis), 4);
  return out;
}

void yrnVideoQualitySuffix(std::uint8_t aQuality, std::string& aText) {
  switch (aQuality) {
    case yrnVideoQuality720: aText = ".720"; break;
    case yrnVideoQuality1080: aText = ".1080"; break;
    case yrnVideoQualityUhd: aText = ".uhd"; break;
    default: break;
  }
}

void yrnVideoContainerExtension(std::uint8_t aContainer, std::string& aText) {
  switch (aContainer) {
    case yrnVideoContainerMp4: aText = ".mp4"; break;
    case yrnVideoContainerM4v: aText = ".m4v"; break;
    case yrnVideoContainerWmv: aText = ".wmv"; break;
    case yrnVideoContainerAvi: aText = ".avi"; break;
    default: break;
  }
}

// The text starts empty, so an unknown code returns an empty string.
std::string yrnVideoQualitySuffix(std::uint8_t aQuality) {
  std::string text;
  yrnVideoQualitySuffix(aQuality, text);
  return text;
}

std::string yrnVideoContainerExtension(std::uint8_t aContainer) {
  std::string text;
  yrnVideoContainerExtension(aContainer, text);
  return text;
}

}  // namespace yrn
