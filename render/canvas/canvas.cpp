/*
 * Two small calculations behind bitmap loading and gradient brushes: the size a bitmap loads at,
 * and where a gradient stop sits.
 */
#include "render/canvas/canvas.h"

#include <algorithm>
#include <cmath>

namespace yrn {

void yrnBitmapLoadSize(std::int32_t aWidth, std::int32_t aHeight, std::int32_t aMaxSize,
                       std::int32_t& aOutWidth, std::int32_t& aOutHeight) {
  aOutWidth = aWidth;
  aOutHeight = aHeight;
  if (aMaxSize <= 0 || (aWidth <= aMaxSize && aHeight <= aMaxSize)) return;
  // The side that overshoots most sets one ratio for both sides, which keeps the aspect; for
  // example, 400 x 200 under 100 gives ratio 4 and 100 x 50.
  const double ratio = std::max(static_cast<double>(aWidth) / aMaxSize,
                                static_cast<double>(aHeight) / aMaxSize);
  aOutWidth = static_cast<std::int32_t>(std::trunc(aWidth / ratio));
  aOutHeight = static_cast<std::int32_t>(std::trunc(aHeight / ratio));
}

float yrnGradientStopPosition(std::size_t aIndex, std::size_t aCount) {
  // With one colour or none, the stop sits at 0.
  if (aCount < 2) return 0;
  return static_cast<float>(static_cast<double>(aIndex) / static_cast<double>(aCount - 1));
}

}  // namespace yrn
