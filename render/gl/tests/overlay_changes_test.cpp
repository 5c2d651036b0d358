// What an overlay layer changed and where it holds something: the rows
// that changed since the last look, and the bands a blend must cover.
#include "render/gl/overlay_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qtn::test {
namespace {

constexpr std::int32_t cW = 40;
constexpr std::int32_t cH = 30;
constexpr std::size_t cStride = (cW + 3) * 4;  // rows padded, as a QImage may be

// A transparent picture with padded rows.
struct TPicture {
  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(cStride * cH, 0);
  void Set(int aX, int aY, std::uint32_t aPixel) {
    reinterpret_cast<std::uint32_t*>(Bytes.data() + cStride * static_cast<std::size_t>(aY))[aX] = aPixel;
  }
  TqtnRowRange Into(TqtnOverlayChanges& aChanges) const { return aChanges.Update(Bytes.data(), cW, cH, cStride); }
};

bool Same(const TqtnRowRange& aA, std::int32_t aFirst, std::int32_t aLast) {
  return aA.First == aFirst && aA.Last == aLast;
}

TEST(OverlayChanges, TheFirstPictureChangesEverywhereThenOnlyTheRowsThatDiffer) {
  TqtnOverlayChanges lChanges;
  TPicture lPicture;
  EXPECT_TRUE(Same(lPicture.Into(lChanges), 0, cH));
  EXPECT_TRUE(lPicture.Into(lChanges).Empty());
  lPicture.Set(3, 7, 0x80000000u);
  lPicture.Set(39, 12, 0xFF102030u);
  EXPECT_TRUE(Same(lPicture.Into(lChanges), 7, 13));
  EXPECT_TRUE(lPicture.Into(lChanges).Empty());
  // Bytes of the row padding are not the picture's.
  lPicture.Bytes[cStride * 20 + cW * 4] = 0x55;
  EXPECT_TRUE(lPicture.Into(lChanges).Empty());
  // Another size, or a reset, changes everywhere.
  lChanges.Reset();
  EXPECT_TRUE(Same(lPicture.Into(lChanges), 0, cH));
  EXPECT_TRUE(Same(lChanges.Update(lPicture.Bytes.data(), cW - 1, cH, cStride), 0, cH));
  EXPECT_EQ(lChanges.Width(), cW - 1);
}

TEST(OverlayChanges, BandsCoverWhatTheRowsHoldAndJoinAcrossSmallGaps) {
  TqtnOverlayChanges lChanges;
  TPicture lPicture;
  lPicture.Into(lChanges);
  EXPECT_TRUE(lChanges.Bands(0).empty());
  // Rows 2-3 from x 5 to 9; row 6 at x 20; rows 20-21 from x 0 to 39.
  for (int x = 5; x <= 9; ++x) lPicture.Set(x, 2, 0x01000000u);
  lPicture.Set(6, 3, 0x01000000u);
  lPicture.Set(20, 6, 0x00000001u);  // any channel counts
  lPicture.Set(0, 20, 0xFF000000u);
  lPicture.Set(39, 21, 0xFF000000u);
  lPicture.Into(lChanges);
  const std::vector<yrn::TyrnRect> lApart = lChanges.Bands(0);
  ASSERT_EQ(lApart.size(), 3u);
  EXPECT_EQ(lApart[0], (yrn::TyrnRect{5, 2, 10, 4}));
  EXPECT_EQ(lApart[1], (yrn::TyrnRect{20, 6, 21, 7}));
  EXPECT_EQ(lApart[2], (yrn::TyrnRect{0, 20, 40, 22}));
  // Two empty rows between the first two runs: joined from a gap of 2.
  const std::vector<yrn::TyrnRect> lJoined = lChanges.Bands(2);
  ASSERT_EQ(lJoined.size(), 2u);
  EXPECT_EQ(lJoined[0], (yrn::TyrnRect{5, 2, 21, 7}));
  EXPECT_EQ(lJoined[1], (yrn::TyrnRect{0, 20, 40, 22}));
  // A row emptied again leaves its band.
  lPicture.Set(20, 6, 0);
  lPicture.Into(lChanges);
  ASSERT_EQ(lChanges.Bands(0).size(), 2u);
  EXPECT_EQ(lChanges.Bands(0)[0], (yrn::TyrnRect{5, 2, 10, 4}));
}

}  // namespace
}  // namespace qtn::test
