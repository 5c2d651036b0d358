// The frame index of the end-to-end route video, read back from a grab of
// the window that shows it: the 16 blocks of the index band (black or white,
// bit 0 on the left) sampled in their middle, the video stretched over the
// window (or over aVideoRect of it).
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>

namespace qtn::test {

// -1 when a block is neither clearly dark nor clearly light.
std::int32_t ReadGrabbedFrameIndex(const QImage& aGrab, std::int32_t aVideoHeight, std::int32_t aIndexTop,
                                   QRect aVideoRect = {});

}  // namespace qtn::test
