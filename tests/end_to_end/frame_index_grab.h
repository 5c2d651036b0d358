// The frame index of the end-to-end route video, read back from a grab of
// the window that shows it: the 16 blocks of the index band (black or white,
// bit 0 on the left) sampled in their middle, the video stretched over the
// window (or over aVideoRect of it). The picture just below the band must
// be the test picture's grey, so an empty or black window reads -1.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>

namespace qtn::test {

// -1 when a block is neither clearly dark nor clearly light.
std::int32_t ReadGrabbedFrameIndex(const QImage& aGrab, std::int32_t aVideoHeight, std::int32_t aIndexTop,
                                   QRect aVideoRect = {});

// Where a video of this size shows in a window of aWindow pixels: as large
// as fits, its aspect kept, centred.
QRect FittedVideoRect(const QSize& aWindow, std::int32_t aVideoWidth, std::int32_t aVideoHeight);

}  // namespace qtn::test
