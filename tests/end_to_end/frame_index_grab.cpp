/*
 * Reads a frame number painted as a band of black or white blocks back out of a window grab. The
 * band's rows are mapped from video coordinates into the grab by the vertical scale. A row just
 * below the band must first average a middle grey, which rejects blank windows. Each block's
 * middle is then averaged, and bit b is set when it is light. FittedVideoRect gives the aVideoRect
 * for a letterboxed video.
 */
#include "tests/end_to_end/frame_index_grab.h"

#include <QColor>

#include "render/video/testing/test_video_writer.h"

namespace qtn::test {

std::int32_t ReadGrabbedFrameIndex(const QImage& aGrab, std::int32_t aVideoHeight, std::int32_t aIndexTop,
                                   QRect aVideoRect) {
  if (aGrab.isNull() || aVideoHeight <= 0) return -1;
  const QRect lRect = aVideoRect.isValid() ? aVideoRect : aGrab.rect();
  // Fewer than two pixels per block leaves no middle half to sample.
  if (lRect.width() < 2 * yrn::yrnTestIndexBlocks) return -1;
  const double lScaleY = static_cast<double>(lRect.height()) / aVideoHeight;
  const double lRows = yrn::yrnTestIndexRows(aVideoHeight);
  const double lBlockW = static_cast<double>(lRect.width()) / yrn::yrnTestIndexBlocks;
  // The middle half of the band and of each block.
  const int lY0 = lRect.top() + static_cast<int>((aIndexTop + lRows * 0.25) * lScaleY);
  // For a band of 40 rows at aIndexTop 100, with a 1080-row video shown 540 high (scale 0.5), the
  // sampled rows run from 55 to 65.
  const int lY1 = lRect.top() + static_cast<int>((aIndexTop + lRows * 0.75) * lScaleY);
  // The picture just below the band (the test picture's grey ramp, 64 to
  // 128) tells a drawn video from an empty window.
  {
    const int lY = lRect.top() + static_cast<int>((aIndexTop + lRows + 3) * lScaleY);
    long lSum = 0, lCount = 0;
    // Skips the outer eighth on each side and samples every 4th pixel.
    for (int x = lRect.left() + lRect.width() / 8; x < lRect.right() - lRect.width() / 8; x += 4) {
      if (!aGrab.valid(x, lY)) return -1;
      lSum += qGray(aGrab.pixel(x, lY));
      ++lCount;
    }
    const long lMean = lCount ? lSum / lCount : 0;
    if (lMean < 50 || lMean > 150) return -1;
  }
  std::int32_t lIndex = 0;
  for (int b = 0; b < yrn::yrnTestIndexBlocks; ++b) {
    const int lX0 = lRect.left() + static_cast<int>((b + 0.25) * lBlockW);
    const int lX1 = lRect.left() + static_cast<int>((b + 0.75) * lBlockW);
    long lSum = 0, lCount = 0;
    for (int y = lY0; y <= lY1; ++y)
      for (int x = lX0; x <= lX1; ++x) {
        if (!aGrab.valid(x, y)) return -1;
        lSum += qGray(aGrab.pixel(x, y));
        ++lCount;
      }
    const long lMean = lCount ? lSum / lCount : 0;
    // Above 160 counts as white and below 90 as black. A mean between them, such as a blurred or
    // half-drawn block, makes the read fail.
    if (lMean > 160)
      lIndex |= 1 << b;
    else if (lMean >= 90)
      return -1;
  }
  return lIndex;
}

QRect FittedVideoRect(const QSize& aWindow, std::int32_t aVideoWidth, std::int32_t aVideoHeight) {
  if (aVideoWidth <= 0 || aVideoHeight <= 0 || aWindow.isEmpty()) return {};
  const QSize lSize = QSize(aVideoWidth, aVideoHeight).scaled(aWindow, Qt::KeepAspectRatio);
  // For a 1920 x 1080 video in an 800 x 600 window, this gives 800 x 450 at (0, 75).
  return QRect(QPoint((aWindow.width() - lSize.width()) / 2, (aWindow.height() - lSize.height()) / 2), lSize);
}

}  // namespace qtn::test
