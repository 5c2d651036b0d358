// Owners of libavcodec and libavformat objects, and FFmpeg's words for an
// error code: the video writer and the test-video tools.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <array>
#include <memory>
#include <string>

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

// An opened input; an output context with its file, closed when it was
// opened.
struct InputFormatFree {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct OutputFormatFree {
  void operator()(AVFormatContext* p) const {
    if (p->pb != nullptr && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
  }
};

using TCodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using TFrame = std::unique_ptr<AVFrame, FrameFree>;
using TPacket = std::unique_ptr<AVPacket, PacketFree>;
using TInputFormat = std::unique_ptr<AVFormatContext, InputFormatFree>;
using TOutputFormat = std::unique_ptr<AVFormatContext, OutputFormatFree>;

// aWhat, followed by FFmpeg's words for aCode in brackets when it is an
// error (negative).
inline std::string ErrorText(const std::string& aWhat, int aCode) {
  if (aCode >= 0) return aWhat;
  std::array<char, AV_ERROR_MAX_STRING_SIZE> lBuf{};
  av_strerror(aCode, lBuf.data(), lBuf.size());
  return aWhat + " (" + std::string(lBuf.data()) + ")";
}

}  // namespace yrn::avhandles
