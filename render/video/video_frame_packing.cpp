/*
 * Packs a decoded FFmpeg frame into one caller-supplied buffer as NV12 or planar I420, with the
 * rows stored back to back and no stride padding. Frames already in YUV420P or NV12 are copied as
 * they are. Any other pixel format is first converted to YUV420P through a cached swscale context
 * and a converted frame, both kept across calls and freed in the destructor.
 */
#include "render/video/video_frame_packing.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace yrn {

namespace {

// aDest is taken by reference and moves forward by aRowBytes per row, so successive calls append
// planes one after another.
void CopyRows(std::uint8_t*& aDest, const std::uint8_t* aSource, int aStride, std::int32_t aRowBytes,
              std::int32_t aRows) {
  for (std::int32_t r = 0; r < aRows; ++r) {
    std::memcpy(aDest, aSource + static_cast<std::ptrdiff_t>(r) * aStride, static_cast<std::size_t>(aRowBytes));
    aDest += aRowBytes;
  }
}

}  // namespace

std::uint8_t yrnPackedFrameFormat(int aPixelFormat) {
  return aPixelFormat == AV_PIX_FMT_NV12 ? yrnFrameFormatNv12 : yrnFrameFormatI420;
}

std::size_t yrnPackedFrameSize(std::uint8_t aFormat, std::int32_t aWidth, std::int32_t aHeight) {
  if (aWidth <= 0 || aHeight <= 0) return 0;
  const std::size_t lW = static_cast<std::size_t>(aWidth);
  const std::size_t lH = static_cast<std::size_t>(aHeight);
  // Odd sizes lose the last chroma column and row, e.g. 5x3 gives 15 + 2*2*1 = 19 bytes.
  if (aFormat == yrnFrameFormatI420) return lW * lH + 2 * (lW / 2) * (lH / 2);
  // NV12 chroma is interleaved UV, so each of the lH/2 rows is a full lW bytes wide.
  if (aFormat == yrnFrameFormatNv12) return lW * lH + (lH / 2) * lW;
  return 0;
}

TyrnVideoFramePacker::~TyrnVideoFramePacker() {
  sws_freeContext(fSws);
  av_frame_free(&fConverted);
}

bool TyrnVideoFramePacker::Pack(const AVFrame& aFrame, std::uint8_t* aDest, std::size_t aCapacity,
                                std::uint8_t& aFormat) {
  const std::int32_t lW = aFrame.width;
  const std::int32_t lH = aFrame.height;
  const AVFrame* lSource = &aFrame;
  if (aFrame.format != AV_PIX_FMT_YUV420P && aFrame.format != AV_PIX_FMT_NV12) {
    fSws = sws_getCachedContext(fSws, lW, lH, static_cast<AVPixelFormat>(aFrame.format), lW, lH,
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (fSws == nullptr) return false;
    // The converted frame is reallocated only when the dimensions change; its format is always
    // YUV420P.
    if (fConverted == nullptr || fConverted->width != lW || fConverted->height != lH) {
      av_frame_free(&fConverted);
      fConverted = av_frame_alloc();
      if (fConverted == nullptr) return false;
      fConverted->format = AV_PIX_FMT_YUV420P;
      fConverted->width = lW;
      fConverted->height = lH;
      if (av_frame_get_buffer(fConverted, 0) < 0) {
        av_frame_free(&fConverted);
        return false;
      }
    }
    // sws_scale returns the number of output rows, and any count other than lH is treated as
    // failure.
    if (sws_scale(fSws, aFrame.data, aFrame.linesize, 0, lH, fConverted->data, fConverted->linesize) != lH)
      return false;
    lSource = fConverted;
  }
  aFormat = yrnPackedFrameFormat(lSource->format);
  const std::size_t lSize = yrnPackedFrameSize(aFormat, lW, lH);
  // aFormat has already been written even when this check returns false.
  if (lSize == 0 || lSize > aCapacity || aDest == nullptr) return false;
  std::uint8_t* lOut = aDest;
  CopyRows(lOut, lSource->data[0], lSource->linesize[0], lW, lH);
  if (aFormat == yrnFrameFormatNv12) {
    CopyRows(lOut, lSource->data[1], lSource->linesize[1], lW, lH / 2);
  } else {
    CopyRows(lOut, lSource->data[1], lSource->linesize[1], lW / 2, lH / 2);
    CopyRows(lOut, lSource->data[2], lSource->linesize[2], lW / 2, lH / 2);
  }
  return true;
}

}  // namespace yrn
