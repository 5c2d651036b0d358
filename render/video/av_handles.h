// Owners of libavcodec and libavformat objects: the video writer and the
// test-video tools.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace yrn::avhandles {

struct CodecContextFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using TCodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using TFrame = std::unique_ptr<AVFrame, FrameFree>;
using TPacket = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace yrn::avhandles
