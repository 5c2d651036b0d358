// Which packets of an H.264 or HEVC stream hold a frame no other frame
// leans on, told from their NAL unit headers alone (nothing is decoded):
// the frames FFmpeg's decoders leave undecoded when asked to skip the
// non-reference ones (AVDISCARD_NONREF). A decoder that falls behind the
// ride need not decode them: every other frame still decodes as before.
//
// H.264: every slice of the packet has nal_ref_idc 0. HEVC: every slice is
// a sub-layer non-reference picture (TRAIL_N, TSA_N, STSA_N, RADL_N,
// RASL_N, reserved N types) of the stream's highest temporal sub-layer (a
// lower one's may be referenced from above). Besides the slices a
// disposable packet holds only units nothing else needs (SEI, access unit
// delimiters, filler); parameter sets, end-of-sequence units or anything
// else keep it. A packet that cannot be read to its end (a unit's length
// beyond the packet) is kept: the decoder judges it.
//
// The cost is bounded by the packet: one pass over its unit headers
// (length-prefixed units as MP4 stores them), or over its bytes looking for
// start codes (Annex B, where the stream's header holds no avcC or hvcC).
#pragma once

#include <cstdint>
#include <span>

namespace yrn {

enum class TyrnNalCodec { None, H264, Hevc };

// How a stream's packets are laid out, from its codec and its header
// (extradata).
struct TyrnNalLayout {
  TyrnNalCodec Codec = TyrnNalCodec::None;
  // Bytes of each unit's length prefix (1 to 4); 0: Annex B start codes.
  std::int32_t LengthSize = 0;
  // HEVC: the stream's temporal sub-layers as its header declares them (0:
  // not declared; then no packet counts as disposable).
  std::int32_t TemporalLayers = 0;
};

// aExtradata: an avcC (H.264) or hvcC (HEVC) record gives length-prefixed
// units; anything else Annex B. Any other codec: TyrnNalCodec::None.
TyrnNalLayout yrnNalLayout(TyrnNalCodec aCodec, std::span<const std::uint8_t> aExtradata);

// Whether the packet's frame is one no other frame leans on (see above);
// false for TyrnNalCodec::None.
bool yrnPacketDisposable(const TyrnNalLayout& aLayout, std::span<const std::uint8_t> aPacket);

}  // namespace yrn
