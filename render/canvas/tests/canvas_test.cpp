/*
 * Checks two canvas helpers against fixed tables: how a bitmap size is reduced to fit a limit, and
 * where gradient stops fall.
 */
#include "render/canvas/canvas.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

struct LoadSizeCase {
  std::int32_t Width, Height, MaxSize, WantWidth, WantHeight;
};

TEST(CanvasBitmapLoadSize, ScalesDownToTheSquareNeverUp) {
  // The cases show that a limit of 0 leaves the size unchanged and that sizes already within the
  // limit are never enlarged.
  const LoadSizeCase cases[] = {
      {1024, 512, 256, 256, 128}, {200, 100, 256, 200, 100}, {4000, 3000, 0, 4000, 3000},
      {512, 1024, 256, 128, 256}, {300, 299, 256, 256, 255}, {256, 256, 256, 256, 256},
  };
  for (const LoadSizeCase& c : cases) {
    std::int32_t w = 0;
    std::int32_t h = 0;
    yrnBitmapLoadSize(c.Width, c.Height, c.MaxSize, w, h);
    EXPECT_EQ(w, c.WantWidth) << c.Width << "x" << c.Height << " max " << c.MaxSize;
    EXPECT_EQ(h, c.WantHeight) << c.Width << "x" << c.Height << " max " << c.MaxSize;
  }
}

TEST(CanvasGradientStops, EvenlySpacedFromZeroToOne) {
  EXPECT_EQ(yrnGradientStopPosition(0, 3), 0.0f);
  EXPECT_EQ(yrnGradientStopPosition(1, 3), 0.5f);
  EXPECT_EQ(yrnGradientStopPosition(2, 3), 1.0f);
  // With four stops the spacing is a third, so the expected value is compared as the float nearest
  // to 1/3.
  EXPECT_EQ(yrnGradientStopPosition(1, 4), static_cast<float>(1.0 / 3.0));
  EXPECT_EQ(yrnGradientStopPosition(0, 1), 0.0f);
}

}  // namespace
}  // namespace yrn
