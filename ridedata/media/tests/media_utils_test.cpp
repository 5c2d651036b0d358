/*
 * Tests the media helpers with worked values. It covers the time text, including the hours past
 * 24, the 16-bit wrap and negative times, and the file-name suffixes and extensions. It checks
 * frame copying for the packed, planar and NV12 layouts, with and without padded luma. It checks
 * chroma-pair interleaving against the planes the frame copy splits out, and which fields
 * TyrnVideoFrameInfo::Reset clears or keeps. Destination planes start filled with a marker byte,
 * so any byte a copy should not touch still shows the marker.
 */
#include "ridedata/media/media_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ridedata/media/video_frame_info.h"

namespace yrn {
namespace {

TEST(MediaTimeText, TableOfTimes) {
  struct Case {
    std::int64_t Time;
    const char* Text;
  };
  // In 100 ns units, 1e12 is 100,000 s, which is 27 h 46 min 40 s, and 3.6e12 is 100 h.
  const Case cases[] = {
      {37'234'560'000, "01:02:03:0456"},
      {0, "00:00:00:0000"},
      {1'000'000'000'000, "27:46:40:0000"},  // hours not wrapped at 24
      {9'999, "00:00:00:0000"},              // below one millisecond
      {10'000, "00:00:00:0001"},
      {3'600'000'000'000, "100:00:00:0000"}, // longer numbers are not cut
      {65'536ll * 36'000'000'000ll, "00:00:00:0000"},  // 16-bit hours wrap
      {-37'234'560'000, "-01:02:03:0456"},
  };
  for (const Case& c : cases) EXPECT_EQ(yrnMediaTimeToStr(c.Time), c.Text) << c.Time;
  // The smallest time has a magnitude too.
  EXPECT_EQ(yrnMediaTimeToStr(INT64_MIN).front(), '-');
}

TEST(VideoFileNameParts, SuffixesAndExtensions) {
  const char* qualities[] = {".720", ".1080", ".uhd"};
  const char* containers[] = {".mp4", ".m4v", ".wmv", ".avi"};
  // The loops index the expected arrays by code, so the arrays must follow the order of the code
  // constants.
  for (std::uint8_t q = 0; q < 3; ++q) EXPECT_EQ(yrnVideoQualitySuffix(q), qualities[q]);
  for (std::uint8_t c = 0; c < 4; ++c) EXPECT_EQ(yrnVideoContainerExtension(c), containers[c]);

  // An unknown code leaves the given text alone.
  std::string text = "given";
  yrnVideoQualitySuffix(3, text);
  EXPECT_EQ(text, "given");
  yrnVideoContainerExtension(4, text);
  EXPECT_EQ(text, "given");
  yrnVideoQualitySuffix(2, text);
  EXPECT_EQ(text, ".uhd");
  // 255 is not a code, so the value form returns its empty starting text.
  EXPECT_EQ(yrnVideoQualitySuffix(255), "");
}

// Destination planes filled with a marker byte, so untouched bytes show.
struct Planes {
  static constexpr std::uint8_t kMark = 0xEE;
  std::vector<std::uint8_t> P1, P2, P3;
  Planes(std::size_t a1, std::size_t a2, std::size_t a3) : P1(a1, kMark), P2(a2, kMark), P3(a3, kMark) {}
  // True when every byte of all three planes still holds the marker.
  bool Untouched() const {
    for (const auto* p : {&P1, &P2, &P3})
      for (std::uint8_t b : *p)
        if (b != kMark) return false;
    return true;
  }
};

TEST(CopyVideoFrame, Nv12SplitsChromaPairs) {
  // Width 4, height 2: two luma rows, then one row U0 V0 U1 V1.
  const std::vector<std::uint8_t> source = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23,
                                            0xA0, 0xB0, 0xA1, 0xB1};
  // Luma rows land 6 bytes apart, with 2 marker bytes after each; the single 4-byte chroma row
  // gives 2 U and 2 V bytes, leaving 2 marker bytes in planes 2 and 3.
  Planes planes(2 * 6, 4, 4);  // pitch 6 for luma, 4 for chroma
  yrnCopyVideoFrame(5, 4, 2, source.data(), planes.P1.data(), planes.P2.data(), planes.P3.data(), 6, 4,
                    4, false);
  const std::vector<std::uint8_t> luma = {0x10, 0x11, 0x12, 0x13, 0xEE, 0xEE,
                                          0x20, 0x21, 0x22, 0x23, 0xEE, 0xEE};
  EXPECT_EQ(planes.P1, luma);
  EXPECT_EQ(planes.P2, (std::vector<std::uint8_t>{0xA0, 0xA1, 0xEE, 0xEE}));
  EXPECT_EQ(planes.P3, (std::vector<std::uint8_t>{0xB0, 0xB1, 0xEE, 0xEE}));
}

TEST(CopyVideoFrame, PaddedLumaMovesTheChromaStart) {
  struct Case {
    std::int32_t Height;
    bool Padded;
    std::int32_t ChromaRow;
  };
  // Padded height 1080 puts the chroma at row 1088; unpadded, or at 1088, which is already a
  // multiple of 16, the chroma follows the luma directly.
  const Case cases[] = {{1080, true, 1088}, {1080, false, 1080}, {1088, true, 1088}, {1088, false, 1088}};
  const std::int32_t width = 4;
  for (const Case& c : cases) {
    // Row r holds (r + k) mod 251 in column k: rows 1080 and 1088 differ.
    const std::int32_t rows = 1088 + 1088 / 2;
    std::vector<std::uint8_t> source(static_cast<std::size_t>(rows * width));
    for (std::int32_t r = 0; r < rows; ++r)
      for (std::int32_t k = 0; k < width; ++k) source[r * width + k] = static_cast<std::uint8_t>((r + k) % 251);
    // With a chroma pitch of 2 and w2 = 2, planes 2 and 3 are exactly h2 rows of 2 bytes.
    Planes planes(static_cast<std::size_t>(c.Height * width), 2 * (c.Height / 2), 2 * (c.Height / 2));
    yrnCopyVideoFrame(5, width, c.Height, source.data(), planes.P1.data(), planes.P2.data(), planes.P3.data(),
                      width, 2, 2, c.Padded);
    const std::uint8_t* chroma = source.data() + c.ChromaRow * width;
    EXPECT_EQ(planes.P2[0], chroma[0]) << c.Height << " " << c.Padded;
    EXPECT_EQ(planes.P3[0], chroma[1]) << c.Height << " " << c.Padded;
    EXPECT_EQ(planes.P2[1], chroma[2]);
    EXPECT_EQ(planes.P3[1], chroma[3]);
    // The last chroma row, too.
    const std::uint8_t* last = chroma + (c.Height / 2 - 1) * width;
    EXPECT_EQ(planes.P2[2 * (c.Height / 2 - 1)], last[0]);
    // last[3] is the V of the second pair in that row, since the bytes alternate U, V.
    EXPECT_EQ(planes.P3[2 * (c.Height / 2 - 1) + 1], last[3]);
  }
}

TEST(CopyVideoFrame, CodesWithoutLayoutCopyNothing) {
  const std::vector<std::uint8_t> source(64, 0x55);
  // Codes 0, 3 and 7 and every code above 6 have no layout, so all three planes keep their marker.
  for (std::uint8_t code : {0, 3, 7, 8, 255}) {
    Planes planes(64, 16, 16);
    yrnCopyVideoFrame(code, 4, 4, source.data(), planes.P1.data(), planes.P2.data(), planes.P3.data(), 4, 2, 2,
                      false);
    EXPECT_TRUE(planes.Untouched()) << int(code);
  }
}

TEST(CopyVideoFrame, Nv12OfHeightOneCopiesOnlyTheLumaRow) {
  const std::vector<std::uint8_t> source = {1, 2, 3, 4, 9, 9, 9, 9};
  Planes planes(4, 4, 4);
  // Padded luma is on, yet one row leaves no chroma to place, so only the 4 luma bytes are copied.
  yrnCopyVideoFrame(5, 4, 1, source.data(), planes.P1.data(), planes.P2.data(), planes.P3.data(), 4, 2, 2,
                    true);
  EXPECT_EQ(planes.P1, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(planes.P2, std::vector<std::uint8_t>(4, Planes::kMark));
  EXPECT_EQ(planes.P3, std::vector<std::uint8_t>(4, Planes::kMark));
}

TEST(CopyVideoFrame, PackedPixelsGoRowByRowIntoPlaneOne) {
  // Width 2, height 2: rows of 8 bytes, destination pitch 10.
  std::vector<std::uint8_t> source(16);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  Planes planes(20, 4, 4);
  // A pitch of 10 for 8-byte rows leaves 2 marker bytes after each row; packed pixels never touch
  // planes 2 or 3.
  yrnCopyVideoFrame(1, 2, 2, source.data(), planes.P1.data(), planes.P2.data(), planes.P3.data(), 10, 2, 2,
                    false);
  const std::vector<std::uint8_t> expected = {0, 1, 2,  3,  4,  5,  6,  7,  0xEE, 0xEE,
                                              8, 9, 10, 11, 12, 13, 14, 15, 0xEE, 0xEE};
  EXPECT_EQ(planes.P1, expected);
  EXPECT_EQ(planes.P2, std::vector<std::uint8_t>(4, Planes::kMark));
}

TEST(CopyVideoFrame, PlanarCodesCopyTheirThreePlanes) {
  // Width 4, height 2: 8 luma bytes, then a 2x1 plane, then another.
  const std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 0x21, 0x22, 0x31, 0x32};
  for (std::uint8_t code : {2, 4}) {
    Planes planes(8, 3, 3);
    // Codes 2 and 4 share one layout, and aPaddedLuma is true here because it does not affect
    // them; each chroma plane gets 2 bytes and keeps its third marker.
    yrnCopyVideoFrame(code, 4, 2, source.data(), planes.P1.data(), planes.P2.data(), planes.P3.data(), 4, 3, 3,
                      true);
    EXPECT_EQ(planes.P1, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(planes.P2, (std::vector<std::uint8_t>{0x21, 0x22, 0xEE}));
    EXPECT_EQ(planes.P3, (std::vector<std::uint8_t>{0x31, 0x32, 0xEE}));
  }
}

// The chroma pairs are the U and V planes yrnCopyVideoFrame splits out,
// interleaved, for every planar code and layout; rows keep their pitch.
TEST(CopyChromaPairs, InterleavesWhatTheFrameCopySplits) {
  struct Case {
    const char* Name;
    std::uint8_t Code;
    std::int32_t Width;
    std::int32_t Height;
    bool Padded;
  };
  // Odd widths and heights check that both functions halve the same way; width 9 leaves one spare
  // byte at the end of each NV12 chroma row.
  const Case cases[] = {{"I420", 2, 8, 6, false},         {"code 4", 4, 8, 6, true},
                        {"I420 odd width", 2, 7, 6, false}, {"NV12", 5, 8, 6, false},
                        {"NV12 padded", 5, 8, 6, true},     {"code 6 odd sizes", 6, 9, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Enough source for every layout; byte i holds i mod 251.
    std::vector<std::uint8_t> source(static_cast<std::size_t>(c.Width * (c.Height + 16) * 2));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i % 251);
    const std::int32_t w2 = c.Width / 2;
    const std::int32_t h2 = c.Height / 2;
    std::vector<std::uint8_t> u(static_cast<std::size_t>(w2 * h2)), v(u.size());
    // A null plane 1 skips the luma, and U and V land in tight planes w2 wide for the comparison.
    yrnCopyVideoFrame(c.Code, c.Width, c.Height, source.data(), nullptr, u.data(), v.data(), 0, w2, w2, c.Padded);
    // Three extra bytes per row show that the pair copy writes exactly 2 x w2 bytes per row and
    // keeps to the pitch.
    const std::int32_t pitch = 2 * w2 + 3;
    std::vector<std::uint8_t> pairs(static_cast<std::size_t>(pitch * h2), 0xEE);
    yrnCopyChromaPairs(c.Code, c.Width, c.Height, source.data(), pairs.data(), pitch, c.Padded);
    for (std::int32_t r = 0; r < h2; ++r) {
      for (std::int32_t k = 0; k < w2; ++k) {
        ASSERT_EQ(pairs[r * pitch + 2 * k], u[r * w2 + k]) << r << "," << k;
        ASSERT_EQ(pairs[r * pitch + 2 * k + 1], v[r * w2 + k]) << r << "," << k;
      }
      for (std::int32_t k = 2 * w2; k < pitch; ++k) ASSERT_EQ(pairs[r * pitch + k], 0xEE) << "row " << r;
    }
  }
}

TEST(CopyChromaPairs, CodesWithoutChromaAndTinyFramesCopyNothing) {
  const std::vector<std::uint8_t> source(64, 0x55);
  struct Case {
    std::uint8_t Code;
    std::int32_t Width;
    std::int32_t Height;
  };
  // Codes without chroma (0, 1, 3, 7), a height of 1 and a width of 1 each leave every byte
  // marked.
  for (const Case c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{3, 4, 4}, Case{7, 4, 4}, Case{5, 4, 1}, Case{2, 1, 4}}) {
    std::vector<std::uint8_t> pairs(16, 0xEE);
    yrnCopyChromaPairs(c.Code, c.Width, c.Height, source.data(), pairs.data(), 4, false);
    EXPECT_EQ(pairs, std::vector<std::uint8_t>(16, 0xEE)) << int(c.Code) << " " << c.Width << "x" << c.Height;
  }
}

TEST(VideoFrameInfo, ResetKeepsCountersRateAndFrameData) {
  TyrnVideoFrameInfo info;
  info.FrameLock = std::make_shared<TyrnFrameLock>();
  const std::uint8_t buffer[4] = {};
  info.HardwareFrames = true;
  info.Height = 1080;
  info.Width = 1920;
  info.Duration = 5;
  info.LastSampleTime = 6;
  info.DefaultStride = 1920;
  info.FrameRate = 25.0f;
  info.FrameDuration = 400'000;
  info.FrameCount = 100;
  info.SamplesRead = 7;
  info.SamplesRead2 = 7;
  info.Open = true;
  info.FrameFormat = 2;
  info.PaddedLuma = true;
  info.FrameData = buffer;
  info.SharedHandle = 42;

  const TyrnVideoFrameInfo copy = info;  // copies share the lock
  EXPECT_EQ(copy.FrameLock, info.FrameLock);

  // Reset clears the size, times, stride, open flag, padding flag and handle, and sets the format
  // to NV12. It keeps the rate, the frame duration, the counters and the frame data pointer.
  info.Reset();
  EXPECT_FALSE(info.HardwareFrames);
  EXPECT_EQ(info.Height, 0);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.Duration, 0);
  EXPECT_EQ(info.LastSampleTime, 0);
  EXPECT_EQ(info.DefaultStride, 0u);
  EXPECT_FALSE(info.Open);
  EXPECT_FALSE(info.PaddedLuma);
  EXPECT_EQ(info.SharedHandle, 0u);
  EXPECT_EQ(info.FrameFormat, yrnFrameFormatNv12);
  EXPECT_EQ(info.FrameRate, 25.0f);
  EXPECT_EQ(info.FrameDuration, 400'000);
  EXPECT_EQ(info.FrameCount, 100);
  EXPECT_EQ(info.SamplesRead, 7);
  EXPECT_EQ(info.SamplesRead2, 7);
  EXPECT_EQ(info.FrameData, buffer);
}

}  // namespace
}  // namespace yrn
