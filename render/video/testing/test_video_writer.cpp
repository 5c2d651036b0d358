#include "render/video/testing/test_video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <vector>

namespace yrn {

namespace {

constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;
constexpr std::int32_t kTile = 256;  // the noise texture repeats every 256 pixels

[[noreturn]] void Fail(const std::string& aWhat, int aCode = 0) {
  std::string lText = "yrnWriteTestVideo: " + aWhat;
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

// A smooth noise tile (value noise, box-blurred), made once.
const std::vector<std::uint8_t>& NoiseTile() {
  static const std::vector<std::uint8_t> lTile = [] {
    std::vector<std::uint8_t> lRaw(kTile * kTile);
    std::uint32_t lSeed = 0x12345678u;
    for (auto& v : lRaw) {
      lSeed = lSeed * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(lSeed >> 24);
    }
    std::vector<std::uint8_t> lOut(kTile * kTile);
    for (std::int32_t y = 0; y < kTile; ++y)
      for (std::int32_t x = 0; x < kTile; ++x) {
        int lSum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            lSum += lRaw[((y + dy) & (kTile - 1)) * kTile + ((x + dx) & (kTile - 1))];
        lOut[y * kTile + x] = static_cast<std::uint8_t>(40 + lSum / 9 * 176 / 255);
      }
    return lOut;
  }();
  return lTile;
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

TyrnTestVideoCodec yrnTestVideoCodecFor(const std::string& aPath) {
  const std::string lExt = LowerExtension(aPath);
  if (lExt == ".wmv") return TyrnTestVideoCodec::Wmv2;
  if (lExt == ".avi") return TyrnTestVideoCodec::Mpeg4;
  return TyrnTestVideoCodec::H264;
}

std::int32_t yrnTestIndexRows(std::int32_t aHeight) { return std::clamp(aHeight / 3, 1, 16); }

void yrnPaintTestFrame(std::int32_t aIndex, const TyrnTestVideoParams& aParams, std::uint8_t* aLuma,
                       std::int32_t aLumaStride, std::uint8_t* aU, std::uint8_t* aV,
                       std::int32_t aChromaStride) {
  const std::int32_t lW = aParams.Width;
  const std::int32_t lH = aParams.Height;
  const std::int32_t lRows = yrnTestIndexRows(lH);
  const std::int32_t lBlock = lW / yrnTestIndexBlocks;
  const auto& lTile = NoiseTile();
  const std::int32_t lShiftX = aIndex * 3;
  const std::int32_t lShiftY = aIndex;
  for (std::int32_t y = 0; y < lH; ++y) {
    std::uint8_t* lRow = aLuma + static_cast<std::ptrdiff_t>(y) * aLumaStride;
    if (y >= aParams.IndexTop && y < aParams.IndexTop + lRows) {
      for (std::int32_t x = 0; x < lW; ++x) {
        const std::int32_t lBit = lBlock > 0 ? x / lBlock : yrnTestIndexBlocks;
        lRow[x] = lBit < yrnTestIndexBlocks && ((aIndex >> lBit) & 1) ? kWhite : kBlack;
      }
    } else if (aParams.Textured) {
      const std::uint8_t* lSrc = lTile.data() + ((y + lShiftY) & (kTile - 1)) * kTile;
      for (std::int32_t x = 0; x < lW; ++x) lRow[x] = lSrc[(x + lShiftX) & (kTile - 1)];
    } else {
      const std::int32_t lBar = (aIndex * 4) % std::max(lW, 1);
      for (std::int32_t x = 0; x < lW; ++x)
        lRow[x] = (x >= lBar && x < lBar + 8) ? 200 : static_cast<std::uint8_t>(64 + (x * 64) / std::max(lW, 1));
    }
  }
  const std::int32_t lCw = (lW + 1) / 2;
  const std::int32_t lCh = (lH + 1) / 2;
  for (std::int32_t y = 0; y < lCh; ++y) {
    std::uint8_t* lU = aU + static_cast<std::ptrdiff_t>(y) * aChromaStride;
    std::uint8_t* lV = aV + static_cast<std::ptrdiff_t>(y) * aChromaStride;
    const bool lIndexRow = 2 * y + 1 >= aParams.IndexTop && 2 * y < aParams.IndexTop + lRows;
    if (aParams.Textured && !lIndexRow) {
      const std::uint8_t* lSrc = lTile.data() + ((2 * y + lShiftY + 97) & (kTile - 1)) * kTile;
      for (std::int32_t x = 0; x < lCw; ++x) {
        lU[x] = static_cast<std::uint8_t>(96 + lSrc[(2 * x + lShiftX) & (kTile - 1)] / 4);
        lV[x] = static_cast<std::uint8_t>(96 + lSrc[(2 * x + lShiftX + 131) & (kTile - 1)] / 4);
      }
    } else {
      std::fill(lU, lU + lCw, 128);
      std::fill(lV, lV + lCw, 128);
    }
  }
}

std::int32_t yrnReadTestFrameIndex(const std::uint8_t* aLuma, std::int32_t aStride,
                                   std::int32_t aWidth, std::int32_t aHeight) {
  if (aLuma == nullptr || aWidth < yrnTestIndexBlocks || aHeight <= 0) return -1;
  const std::int32_t lRows = yrnTestIndexRows(aHeight);
  const std::int32_t lBlock = aWidth / yrnTestIndexBlocks;
  // The inner part of each block: away from its edges, where the codecs blur.
  const std::int32_t lX0 = lBlock / 4;
  const std::int32_t lX1 = std::max(lX0 + 1, lBlock - lBlock / 4);
  const std::int32_t lY0 = lRows / 4;
  const std::int32_t lY1 = std::max(lY0 + 1, lRows - lRows / 4);
  std::int32_t lIndex = 0;
  for (std::int32_t b = 0; b < yrnTestIndexBlocks; ++b) {
    std::int64_t lSum = 0;
    std::int32_t lCount = 0;
    for (std::int32_t y = lY0; y < lY1; ++y)
      for (std::int32_t x = b * lBlock + lX0; x < b * lBlock + lX1; ++x) {
        lSum += aLuma[static_cast<std::ptrdiff_t>(y) * aStride + x];
        ++lCount;
      }
    const std::int64_t lMean = lSum / lCount;
    if (lMean > 160)
      lIndex |= 1 << b;
    else if (lMean >= 90)
      return -1;
  }
  return lIndex;
}

void yrnWriteTestVideo(const std::string& aPath, const TyrnTestVideoParams& aParams) {
  if (aParams.Width < 32 || aParams.Height < 16 || aParams.FrameCount < 0 || aParams.RateNum <= 0 ||
      aParams.RateDen <= 0 || aParams.Gop <= 0)
    Fail("bad video parameters");
  const std::string lExt = LowerExtension(aPath);
  const char* lMuxer = nullptr;
  if (lExt == ".mp4" || lExt == ".m4v")
    lMuxer = "mp4";
  else if (lExt == ".wmv")
    lMuxer = "asf";
  else if (lExt == ".avi")
    lMuxer = "avi";
  else
    Fail("unknown extension of " + aPath);

  const char* lEncoderName = aParams.Codec == TyrnTestVideoCodec::H264    ? "libx264"
                             : aParams.Codec == TyrnTestVideoCodec::Mpeg4 ? "mpeg4"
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
  if (aParams.Codec == TyrnTestVideoCodec::H264) {
    av_opt_set(lCtx->priv_data, "preset", "superfast", 0);
    av_opt_set(lCtx->priv_data, "crf", "16", 0);
    lCtx->max_b_frames = 2;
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

  for (std::int32_t i = 0; i < aParams.FrameCount; ++i) {
    Check(av_frame_make_writable(lFrame.get()), "av_frame_make_writable");
    if (lFrame->linesize[1] != lFrame->linesize[2]) Fail("unequal chroma strides");
    yrnPaintTestFrame(i, aParams, lFrame->data[0], lFrame->linesize[0], lFrame->data[1], lFrame->data[2],
                      lFrame->linesize[1]);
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
