// Small stateless helpers of the video side: copying a decoded frame into
// the render engine's texture planes, the text form of a media time, and
// the file-name parts of a route video.
//
// Frame format codes (one byte):
//   0, 3, 7  nothing to copy
//   1        packed 32-bit pixels, rows of width x 4 bytes
//   2, 4     planar 4:2:0: luma, then a (w/2)x(h/2) plane, then another
//   5, 6     NV12: luma rows, then rows of interleaved chroma pairs (U, V)
// Source rows carry no padding. Media times are signed counts of 100 ns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace yrn {

// Video quality codes and container codes of the local video files.
inline constexpr std::uint8_t yrnVideoQuality720 = 0;
inline constexpr std::uint8_t yrnVideoQuality1080 = 1;
inline constexpr std::uint8_t yrnVideoQualityUhd = 2;
inline constexpr std::uint8_t yrnVideoContainerMp4 = 0;
inline constexpr std::uint8_t yrnVideoContainerM4v = 1;
inline constexpr std::uint8_t yrnVideoContainerWmv = 2;
inline constexpr std::uint8_t yrnVideoContainerAvi = 3;

// Copies one frame into up to three destination planes; each destination
// row starts aPitchN bytes after the previous one. Luma (or the packed
// pixels) goes to plane 1; codes 2 and 4 copy their second and third planes
// to planes 2 and 3; codes 5 and 6 split the chroma pairs into U (plane 2)
// and V (plane 3), and only when the height is at least 2. With
// aPaddedLuma the NV12 chroma starts after the luma rows rounded up to a
// multiple of 16. A width or height of 0 or less copies nothing; a null
// destination plane is skipped.
void yrnCopyVideoFrame(std::uint8_t aFormat, std::int32_t aWidth, std::int32_t aHeight,
                       const std::uint8_t* aSource, std::uint8_t* aPlane1, std::uint8_t* aPlane2,
                       std::uint8_t* aPlane3, std::int32_t aPitch1, std::int32_t aPitch2,
                       std::int32_t aPitch3, bool aPaddedLuma);

// The chroma of a planar frame (codes 2, 4, 5, 6) as (w / 2) x (h / 2)
// interleaved U, V pairs, the chroma layout of NV12, each destination row
// aPitch bytes after the previous one; the source is read as
// yrnCopyVideoFrame reads it (aPaddedLuma moves the NV12 chroma start the
// same way). Other codes, a width or height below 2, or a null source or
// destination copy nothing.
void yrnCopyChromaPairs(std::uint8_t aFormat, std::int32_t aWidth, std::int32_t aHeight,
                        const std::uint8_t* aSource, std::uint8_t* aDest, std::int32_t aPitch, bool aPaddedLuma);

// Where the chroma pairs of an NV12 frame (codes 5, 6) of this size start
// in its buffer (bytes).
std::ptrdiff_t yrnNv12ChromaOffset(std::int32_t aWidth, std::int32_t aHeight, bool aPaddedLuma);

// "hh:mm:ss:mmmm" (hours not wrapped at 24, milliseconds to 4 digits).
// Each part is a 16-bit value, so hours wrap above 65535. A negative time
// is written as "-" followed by the text of its magnitude.
std::string yrnMediaTimeToStr(std::int64_t aTime);

// Sets aText to ".720", ".1080" or ".uhd" for the codes 0, 1, 2; any other
// code leaves aText as it was.
void yrnVideoQualitySuffix(std::uint8_t aQuality, std::string& aText);
// Sets aText to ".mp4", ".m4v", ".wmv" or ".avi" for the codes 0..3; any
// other code leaves aText as it was.
void yrnVideoContainerExtension(std::uint8_t aContainer, std::string& aText);

// The same as values: an empty text for an unknown code.
std::string yrnVideoQualitySuffix(std::uint8_t aQuality);
std::string yrnVideoContainerExtension(std::uint8_t aContainer);

}  // namespace yrn
