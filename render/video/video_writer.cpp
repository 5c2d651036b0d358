#include "render/video/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace yrn {

namespace {

[[noreturn]] void Fail(const std::string& aWhat, int aCode = 0) {
  std::string lText = "yrnWriteVideo: " + aWhat;
  if (aCode < 0) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> lBuf{};
    av_strerror(aCode, lBuf.data(), lBuf.size());
    lText += " (" + std::string(lBuf.data()) + ")";
  }
  throw std::runtime_error(lText);
}

void Check(int aCode, const char* aWhat) {
  if (aCode < 0) Fail(aWhat, aCode);
}

std::string LowerExtension(const std::string& aPath) {
  const auto lDot = aPath.find_last_of('.');
  const auto lSlash = aPath.find_last_of('/');
  if (lDot == std::string::npos || (lSlash != std::string::npos && lDot < lSlash)) return {};
  std::string lExt = aPath.substr(lDot);
  for (char& c : lExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lExt;
}

struct CodecContextFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct OutputFree {
  void operator()(AVFormatContext* p) const {
    if (p->pb != nullptr && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
  }
};

}  // namespace

TyrnVideoCodec yrnVideoCodecFor(const std::string& aPath) {
  const std::string lExt = LowerExtension(aPath);
  if (lExt == ".wmv") return TyrnVideoCodec::Wmv2;
  if (lExt == ".avi") return TyrnVideoCodec::Mpeg4;
  return TyrnVideoCodec::H264;
}

void yrnWriteVideo(const std::string& aPath, const TyrnVideoWriterParams& aParams, std::int32_t aFrameCount,
                   const TyrnVideoPainter& aPainter) {
  if (aParams.Width < 32 || aParams.Height < 16 || aFrameCount < 0 || aParams.RateNum <= 0 ||
      aParams.RateDen <= 0 || aParams.Gop <= 0 || aParams.BFrames < 0 || !aPainter)
    Fail("bad video parameters");
  const std::string lExt = LowerExtension(aPath);
  const char* lMuxer = nullptr;
  if (aParams.Container == "mp4" || aParams.Container == "asf" || aParams.Container == "avi")
    lMuxer = aParams.Container.c_str();
  else if (!aParams.Container.empty())
    Fail("unknown container " + aParams.Container);
  else if (lExt == ".mp4" || lExt == ".m4v")
    lMuxer = "mp4";
  else if (lExt == ".wmv")
    lMuxer = "asf";
  else if (lExt == ".avi")
    lMuxer = "avi";
  else
    Fail("unknown extension of " + aPath);

  const char* lEncoderName = aParams.Codec == TyrnVideoCodec::H264    ? "libx264"
                             : aParams.Codec == TyrnVideoCodec::Mpeg4 ? "mpeg4"
                                                                      : "wmv2";
  const AVCodec* lEncoder = avcodec_find_encoder_by_name(lEncoderName);
  if (lEncoder == nullptr) Fail(std::string("no encoder ") + lEncoderName);

  AVFormatContext* lRawOut = nullptr;
  Check(avformat_alloc_output_context2(&lRawOut, nullptr, lMuxer, aPath.c_str()), "avformat_alloc_output_context2");
  std::unique_ptr<AVFormatContext, OutputFree> lOut(lRawOut);

  std::unique_ptr<AVCodecContext, CodecContextFree> lCtx(avcodec_alloc_context3(lEncoder));
  if (!lCtx) Fail("avcodec_alloc_context3");
  lCtx->width = aParams.Width;
  lCtx->height = aParams.Height;
  lCtx->pix_fmt = AV_PIX_FMT_YUV420P;
  lCtx->time_base = AVRational{aParams.RateDen, aParams.RateNum};
  lCtx->framerate = AVRational{aParams.RateNum, aParams.RateDen};
  lCtx->gop_size = aParams.Gop;
  lCtx->thread_count = aParams.Threads;
  if (lOut->oformat->flags & AVFMT_GLOBALHEADER) lCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int lQuality = 0;
  if (aParams.Codec == TyrnVideoCodec::H264) {
    av_opt_set(lCtx->priv_data, "preset", aParams.Preset.c_str(), 0);
    if (!aParams.Tune.empty()) av_opt_set(lCtx->priv_data, "tune", aParams.Tune.c_str(), 0);
    av_opt_set(lCtx->priv_data, "crf", std::to_string(aParams.Crf).c_str(), 0);
    lCtx->max_b_frames = aParams.BFrames;
    lCtx->keyint_min = aParams.Gop;
    av_opt_set(lCtx->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
  } else {
    lCtx->max_b_frames = 0;
    lCtx->flags |= AV_CODEC_FLAG_QSCALE;
    lQuality = FF_QP2LAMBDA * 3;
    lCtx->global_quality = lQuality;
  }
  Check(avcodec_open2(lCtx.get(), lEncoder, nullptr), "avcodec_open2");

  AVStream* lStream = avformat_new_stream(lOut.get(), nullptr);
  if (lStream == nullptr) Fail("avformat_new_stream");
  Check(avcodec_parameters_from_context(lStream->codecpar, lCtx.get()), "avcodec_parameters_from_context");
  lStream->time_base = lCtx->time_base;
  lStream->avg_frame_rate = lCtx->framerate;
  lStream->r_frame_rate = lCtx->framerate;

  if (!(lOut->oformat->flags & AVFMT_NOFILE))
    Check(avio_open(&lOut->pb, aPath.c_str(), AVIO_FLAG_WRITE), "avio_open");
  Check(avformat_write_header(lOut.get(), nullptr), "avformat_write_header");

  std::unique_ptr<AVFrame, FrameFree> lFrame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> lPacket(av_packet_alloc());
  if (!lFrame || !lPacket) Fail("out of memory");
  lFrame->format = AV_PIX_FMT_YUV420P;
  lFrame->width = aParams.Width;
  lFrame->height = aParams.Height;
  Check(av_frame_get_buffer(lFrame.get(), 0), "av_frame_get_buffer");

  auto lDrain = [&]() {
    for (;;) {
      const int lResult = avcodec_receive_packet(lCtx.get(), lPacket.get());
      if (lResult == AVERROR(EAGAIN) || lResult == AVERROR_EOF) return;
      Check(lResult, "avcodec_receive_packet");
      if (lPacket->duration == 0) lPacket->duration = 1;
      av_packet_rescale_ts(lPacket.get(), lCtx->time_base, lStream->time_base);
      lPacket->stream_index = lStream->index;
      Check(av_interleaved_write_frame(lOut.get(), lPacket.get()), "av_interleaved_write_frame");
    }
  };

  for (std::int32_t i = 0; i < aFrameCount; ++i) {
    Check(av_frame_make_writable(lFrame.get()), "av_frame_make_writable");
    if (lFrame->linesize[1] != lFrame->linesize[2]) Fail("unequal chroma strides");
    aPainter(i, TyrnVideoPlanes{lFrame->data[0], lFrame->linesize[0], lFrame->data[1], lFrame->data[2],
                                lFrame->linesize[1]});
    lFrame->pts = i;
    lFrame->quality = lQuality;
    lFrame->pict_type = AV_PICTURE_TYPE_NONE;
    Check(avcodec_send_frame(lCtx.get(), lFrame.get()), "avcodec_send_frame");
    lDrain();
  }
  Check(avcodec_send_frame(lCtx.get(), nullptr), "avcodec_send_frame (flush)");
  lDrain();
  Check(av_write_trailer(lOut.get()), "av_write_trailer");
}

}  // namespace yrn
