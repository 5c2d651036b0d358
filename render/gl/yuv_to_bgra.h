// The video conversion of the YUV program done by the processor: a planar
// frame into BGRA pixels, for a software GL renderer (Mesa's llvmpipe),
// which copies a BGRA picture into the window on its fast linear path but
// runs the YUV program pixel by pixel at many times the cost.
//
// The result is the YUV program's: the matrix of qtnYuvMatrixForHeight on
// (Y - 16, U - 128, V - 128), the chroma of each 2 x 2 block its sample
// (nearest, as the program samples the chroma plane), each channel clamped
// to 0..255 and rounded to the nearest level; alpha 255. The arithmetic is
// single-precision float as in the program, eight pixels at a time with
// the compiler's vector types (an AVX2 version where the processor has
// it). Frames of an odd size stay with the program: there a pixel's nearest
// chroma sample can fall on a texel boundary, where the program's float
// arithmetic decides.
#pragma once

#include <cstdint>

#include "ridedata/media/video_frame_info.h"

namespace qtn {

// Whether a frame of this size converts here: both sides even (and 2 or
// more).
bool qtnYuvToBgraFits(const yrn::TyrnVideoFrameInfo& aFrame);

// Converts the planar frame aFrame (codes 2 and 4 I420, 5 and 6 NV12, with
// its padded-luma flag) into aFrame.Width x aFrame.Height BGRA pixels, rows
// aPitch bytes apart. False, writing nothing, for other codes, without
// frame data or when its size does not fit.
bool qtnYuvToBgra(const yrn::TyrnVideoFrameInfo& aFrame, std::uint8_t* aDest, std::int32_t aPitch);

}  // namespace qtn
