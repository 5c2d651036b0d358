/*
 * Encodes frames from a caller's painter into a video file with libavcodec and libavformat,
 * raising std::runtime_error on any bad parameter or library failure. yrnWriteVideo checks the
 * parameters, picks the muxer from the container or the extension, and picks the encoder from the
 * codec. Configure sets the codec options and returns the quality value that each frame then
 * carries. The encoder opens before the stream copies its parameters, and the header is written
 * before any frame. Each frame is painted, stamped, sent and drained into packets, and a final
 * flush and drain come before the trailer.
 */
#include "render/video/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "render/video/av_handles.h"
#include "render/video/ffmpeg_log.h"

namespace yrn {

namespace {

// Never returns; the message starts with "yrnWriteVideo: " and also carries aCode's text when it
// is a libav error code (the default 0 adds none).
[[noreturn]] void Fail(const std::string& aWhat, int aCode = 0) {
  throw std::runtime_error(avhandles::ErrorText("yrnWriteVideo: " + aWhat, aCode));
}

// libav calls signal failure with a negative code, and zero or a positive result counts as
// success.
void Check(int aCode, const char* aWhat) {
  if (aCode < 0) Fail(aWhat, aCode);
}

// Returns the extension with its dot, in lower case ("RIDE.MP4" gives ".mp4"), or empty when the
// last dot lies before the last '/' ("dir.x/file") or there is no dot at all.
std::string LowerExtension(const std::string& aPath) {
  const auto lDot = aPath.find_last_of('.');
  const auto lSlash = aPath.find_last_of('/');
  if (lDot == std::string::npos || (lSlash != std::string::npos && lDot < lSlash)) return {};
  std::string lExt = aPath.substr(lDot);
  // Casting to unsigned char first keeps std::tolower defined for bytes above 0x7F.
  for (char& c : lExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lExt;
}

// The muxer of the parameters' container or of the file's extension.
std::string MuxerOf(const std::string& aPath, const TyrnVideoWriterParams& aParams) {
  // A named container wins over the extension, so "video.avi" with Container "mp4" is written as
  // MP4.
  if (aParams.Container == "mp4" || aParams.Container == "asf" || aParams.Container == "avi") return aParams.Container;
  // An unknown container name raises even when the extension would have been known.
  if (!aParams.Container.empty()) Fail("unknown container " + aParams.Container);
  const std::string lExt = LowerExtension(aPath);
  if (lExt == ".mp4" || lExt == ".m4v") return "mp4";
  if (lExt == ".wmv") return "asf";
  if (lExt == ".avi") return "avi";
  // Fail never returns, so no return is needed after it.
  Fail("unknown extension of " + aPath);
}

// A dictionary of options, and the first key it still holds after use.
class TOptions {
 public:
  // With flag 0, a later duplicate key replaces the earlier value.
  explicit TOptions(const std::vector<std::pair<std::string, std::string>>& aOptions) {
    for (const auto& [lKey, lValue] : aOptions) av_dict_set(&fDictionary, lKey.c_str(), lValue.c_str(), 0);
  }
  ~TOptions() { av_dict_free(&fDictionary); }
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;
  AVDictionary** Get() { return &fDictionary; }
  // avcodec_open2 and avformat_write_header remove every option they consume from the dictionary,
  // so an entry left here is one they did not take; an empty key with AV_DICT_IGNORE_SUFFIX
  // matches the first remaining entry.
  std::string Unused() const {
    const AVDictionaryEntry* lUnused = av_dict_get(fDictionary, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    return lUnused != nullptr ? lUnused->key : "";
  }

 private:
  AVDictionary* fDictionary = nullptr;
};

// The codec settings of the parameters; the quality each frame carries.
int Configure(AVCodecContext& aCtx, const TyrnVideoWriterParams& aParams) {
  switch (aParams.Codec) {
    case TyrnVideoCodec::H264:
      av_opt_set(aCtx.priv_data, "preset", aParams.Preset.c_str(), 0);
      if (!aParams.Tune.empty()) av_opt_set(aCtx.priv_data, "tune", aParams.Tune.c_str(), 0);
      av_opt_set(aCtx.priv_data, "crf", std::to_string(aParams.Crf).c_str(), 0);
      // The x264 default of 2 B-frames applies only when BFrames is -1 or below; 0 disables them.
      aCtx.max_b_frames = aParams.BFrames >= 0 ? aParams.BFrames : 2;
      // keyint_min equal to gop_size, together with scenecut=0, keeps key frames at exactly every
      // Gop frames.
      aCtx.keyint_min = aParams.Gop;
      av_opt_set(aCtx.priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
      return 0;
    case TyrnVideoCodec::Hevc: {
      av_opt_set(aCtx.priv_data, "preset", aParams.Preset.c_str(), 0);
      if (!aParams.Tune.empty()) av_opt_set(aCtx.priv_data, "tune", aParams.Tune.c_str(), 0);
      av_opt_set(aCtx.priv_data, "crf", std::to_string(aParams.Crf).c_str(), 0);
      // With BFrames negative, max_b_frames is left at its context default, so x265's own setting
      // applies.
      if (aParams.BFrames >= 0) aCtx.max_b_frames = aParams.BFrames;
      const std::string lX265 = "keyint=" + std::to_string(aParams.Gop) + ":min-keyint=" + std::to_string(aParams.Gop) +
                                ":scenecut=0:open-gop=1:log-level=error";
      av_opt_set(aCtx.priv_data, "x265-params", lX265.c_str(), 0);
      return 0;
    }
    case TyrnVideoCodec::Mpeg4:
    case TyrnVideoCodec::Wmv2:
      break;
  }
  // Mpeg4 and Wmv2 fall through to here: -1 becomes 0 B-frames.
  aCtx.max_b_frames = std::max(aParams.BFrames, 0);
  aCtx.flags |= AV_CODEC_FLAG_QSCALE;
  // Fixed quantiser 3 in lambda units: FF_QP2LAMBDA (118) times 3 gives 354, returned so that
  // every frame carries it in its quality field.
  aCtx.global_quality = FF_QP2LAMBDA * 3;
  return aCtx.global_quality;
}

}  // namespace

// Only the extension decides, so ".mp4", ".m4v", no extension and unknown ones all give H264.
TyrnVideoCodec yrnVideoCodecFor(const std::string& aPath) {
  const std::string lExt = LowerExtension(aPath);
  if (lExt == ".wmv") return TyrnVideoCodec::Wmv2;
  if (lExt == ".avi") return TyrnVideoCodec::Mpeg4;
  return TyrnVideoCodec::H264;
}

void yrnWriteVideo(const std::string& aPath, const TyrnVideoWriterParams& aParams, std::int32_t aFrameCount,
                   const TyrnVideoPainter& aPainter) {
  // Checked before any file or context is created, so bad parameters never leave a file behind.
  if (aParams.Width < 32 || aParams.Height < 16 || aFrameCount < 0 || aParams.RateNum <= 0 ||
      aParams.RateDen <= 0 || aParams.Gop <= 0 || !aPainter)
    Fail("bad video parameters");
  if (!aParams.FrameTimes.empty()) {
    // The times must be strictly rising; equal neighbours are refused as well, since they would
    // give two frames one timestamp.
    if (aParams.FrameTimes.size() != static_cast<std::size_t>(aFrameCount)) Fail("one frame time per frame");
    for (std::size_t i = 1; i < aParams.FrameTimes.size(); ++i)
      if (aParams.FrameTimes[i] <= aParams.FrameTimes[i - 1]) Fail("frame times must rise");
  }
  // The encoders' notes go through the program's log, below its level.
  yrnRouteFfmpegLog();
  const std::string lMuxer = MuxerOf(aPath, aParams);
  const bool lMatrix = aParams.DisplayRotation != 0 || aParams.DisplayMirrored;
  // The display matrix is side data that only the MP4 muxer is trusted here to store.
  if (lMatrix && lMuxer != "mp4") Fail("a display matrix needs an MP4 file");

  const char* lEncoderName = "libx264";
  if (aParams.Codec == TyrnVideoCodec::Mpeg4) lEncoderName = "mpeg4";
  if (aParams.Codec == TyrnVideoCodec::Wmv2) lEncoderName = "wmv2";
  if (aParams.Codec == TyrnVideoCodec::Hevc) lEncoderName = "libx265";
  const AVCodec* lEncoder = avcodec_find_encoder_by_name(lEncoderName);
  if (lEncoder == nullptr) Fail(std::string("no encoder ") + lEncoderName);

  AVFormatContext* lRawOut = nullptr;
  Check(avformat_alloc_output_context2(&lRawOut, nullptr, lMuxer.c_str(), aPath.c_str()),
        "avformat_alloc_output_context2");
  avhandles::TOutputFormat lOut(lRawOut);

  avhandles::TCodecContext lCtx(avcodec_alloc_context3(lEncoder));
  if (!lCtx) Fail("avcodec_alloc_context3");
  lCtx->width = aParams.Width;
  lCtx->height = aParams.Height;
  lCtx->pix_fmt = AV_PIX_FMT_YUV420P;
  // Without FrameTimes a tick is one frame: at 30/1 the time base is 1/30 and frame i gets pts i;
  // with FrameTimes a tick is 1/90000 s.
  lCtx->time_base = aParams.FrameTimes.empty() ? AVRational{aParams.RateDen, aParams.RateNum}
                                               : AVRational{1, yrnVideoFrameTimeScale};
  lCtx->framerate = AVRational{aParams.RateNum, aParams.RateDen};
  lCtx->gop_size = aParams.Gop;
  lCtx->thread_count = aParams.Threads;
  // Must be set before avcodec_open2, so that the encoder puts its headers in extradata for
  // containers that want them up front.
  if (lOut->oformat->flags & AVFMT_GLOBALHEADER) lCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Configure runs before the user's EncoderOptions are applied at open, so the user's options
  // override it.
  const int lQuality = Configure(*lCtx, aParams);
  {
    TOptions lOptions(aParams.EncoderOptions);
    Check(avcodec_open2(lCtx.get(), lEncoder, lOptions.Get()), "avcodec_open2");
    if (const std::string lUnused = lOptions.Unused(); !lUnused.empty()) Fail("unknown encoder option " + lUnused);
  }

  AVStream* lStream = avformat_new_stream(lOut.get(), nullptr);
  if (lStream == nullptr) Fail("avformat_new_stream");
  // Copied after the encoder has opened, so that codecpar includes the extradata the open
  // produced.
  Check(avcodec_parameters_from_context(lStream->codecpar, lCtx.get()), "avcodec_parameters_from_context");
  // The muxer may replace this time base in avformat_write_header; packets are rescaled in lDrain
  // for that reason.
  lStream->time_base = lCtx->time_base;
  lStream->avg_frame_rate = lCtx->framerate;
  lStream->r_frame_rate = lCtx->framerate;
  if (lMatrix) {
    auto* lValues = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(lStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (lValues == nullptr) Fail("av_stream_new_side_data");
    // The rotation is set first, and the horizontal flip is then applied on top of it.
    av_display_rotation_set(lValues, aParams.DisplayRotation);
    av_display_matrix_flip(lValues, aParams.DisplayMirrored ? 1 : 0, 0);
  }

  // Muxers flagged AVFMT_NOFILE do their own I/O, and the rest need an opened avio context before
  // the header.
  if (!(lOut->oformat->flags & AVFMT_NOFILE))
    Check(avio_open(&lOut->pb, aPath.c_str(), AVIO_FLAG_WRITE), "avio_open");
  {
    TOptions lOptions(aParams.MuxerOptions);
    Check(avformat_write_header(lOut.get(), lOptions.Get()), "avformat_write_header");
    if (!lOptions.Unused().empty()) Fail("unknown muxer option " + lOptions.Unused());
  }

  avhandles::TFrame lFrame(av_frame_alloc());
  avhandles::TPacket lPacket(av_packet_alloc());
  if (!lFrame || !lPacket) Fail("out of memory");
  lFrame->format = AV_PIX_FMT_YUV420P;
  lFrame->width = aParams.Width;
  lFrame->height = aParams.Height;
  // Alignment 0 lets libavutil choose it, so the strides may exceed the width.
  Check(av_frame_get_buffer(lFrame.get(), 0), "av_frame_get_buffer");

  // Pulls every packet the encoder has ready; EAGAIN means it wants more input, and EOF comes only
  // after the flush.
  auto lDrain = [&]() {
    for (;;) {
      const int lResult = avcodec_receive_packet(lCtx.get(), lPacket.get());
      if (lResult == AVERROR(EAGAIN) || lResult == AVERROR_EOF) return;
      Check(lResult, "avcodec_receive_packet");
      // A packet with no duration is given one tick of the codec time base before rescaling, so
      // every packet has a duration.
      if (lPacket->duration == 0) lPacket->duration = 1;
      av_packet_rescale_ts(lPacket.get(), lCtx->time_base, lStream->time_base);
      lPacket->stream_index = lStream->index;
      Check(av_interleaved_write_frame(lOut.get(), lPacket.get()), "av_interleaved_write_frame");
    }
  };

  for (std::int32_t i = 0; i < aFrameCount; ++i) {
    // The encoder may still hold a reference to the last buffer; this then gives the frame a fresh
    // copy, so the painter must not keep plane pointers across calls.
    Check(av_frame_make_writable(lFrame.get()), "av_frame_make_writable");
    // TyrnVideoPlanes has a single chroma stride for U and V.
    if (lFrame->linesize[1] != lFrame->linesize[2]) Fail("unequal chroma strides");
    aPainter(i, TyrnVideoPlanes{lFrame->data[0], lFrame->linesize[0], lFrame->data[1], lFrame->data[2],
                                lFrame->linesize[1]});
    lFrame->pts = aParams.FrameTimes.empty() ? i : aParams.FrameTimes[static_cast<std::size_t>(i)];
    lFrame->quality = lQuality;
    // Clears any frame type so that the encoder chooses it and the key frames follow the GOP
    // settings.
    lFrame->pict_type = AV_PICTURE_TYPE_NONE;
    Check(avcodec_send_frame(lCtx.get(), lFrame.get()), "avcodec_send_frame");
    lDrain();
  }
  // A null frame starts the flush, after which lDrain collects the delayed packets until EOF.
  Check(avcodec_send_frame(lCtx.get(), nullptr), "avcodec_send_frame (flush)");
  lDrain();
  Check(av_write_trailer(lOut.get()), "av_write_trailer");
}

}  // namespace yrn
