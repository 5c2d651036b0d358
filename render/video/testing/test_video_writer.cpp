#include "render/video/testing/test_video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "render/video/testing/av_handles.h"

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

struct OutputFree {
  void operator()(AVFormatContext* p) const {
    if (p->pb != nullptr && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
  }
};

bool Turned(const TyrnTestVideoParams& aParams) { return aParams.DisplayRotation == 90 || aParams.DisplayRotation == 270; }

// The stored picture of the upright one: the stored pixel (x, y) of a
// aWidth x aHeight plane shows at the upright plane's pixel this returns
// (turned clockwise by the rotation, then mirrored).
std::pair<std::int32_t, std::int32_t> ShownAt(std::int32_t x, std::int32_t y, std::int32_t aWidth,
                                              std::int32_t aHeight, const TyrnTestVideoParams& aParams) {
  std::int32_t lX = x, lY = y, lShownWidth = aWidth;
  switch (aParams.DisplayRotation) {
    case 90:
      lX = aHeight - 1 - y;
      lY = x;
      lShownWidth = aHeight;
      break;
    case 180:
      lX = aWidth - 1 - x;
      lY = aHeight - 1 - y;
      break;
    case 270:
      lX = y;
      lY = aWidth - 1 - x;
      lShownWidth = aHeight;
      break;
    default:
      break;
  }
  if (aParams.DisplayMirrored) lX = lShownWidth - 1 - lX;
  return {lX, lY};
}

// Copies the upright plane into the stored one (aWidth x aHeight stored).
void StorePlane(const std::uint8_t* aShown, std::int32_t aShownStride, std::uint8_t* aStored,
                std::int32_t aStoredStride, std::int32_t aWidth, std::int32_t aHeight,
                const TyrnTestVideoParams& aParams) {
  for (std::int32_t y = 0; y < aHeight; ++y)
    for (std::int32_t x = 0; x < aWidth; ++x) {
      const auto [lX, lY] = ShownAt(x, y, aWidth, aHeight, aParams);
      aStored[static_cast<std::ptrdiff_t>(y) * aStoredStride + x] =
          aShown[static_cast<std::ptrdiff_t>(lY) * aShownStride + lX];
    }
}

// Rewrites the duration in the MP4's media header (mdhd, version 0) of its
// one track, in the track's own time scale.
void DeclareDuration(const std::string& aPath, std::int64_t aDuration) {
  std::fstream lFile(aPath, std::ios::in | std::ios::out | std::ios::binary);
  const std::string lBytes((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  const auto lAt = lBytes.find("mdhd");
  if (lAt == std::string::npos || lAt + 24 > lBytes.size() || lBytes[lAt + 4] != 0) Fail("no media header in " + aPath);
  auto lRead32 = [&](std::size_t aOffset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(lBytes[aOffset + i]);
    return v;
  };
  // size, "mdhd", version and flags, creation, modification, time scale, duration
  const std::uint32_t lScale = lRead32(lAt + 16);
  const auto lValue = static_cast<std::uint32_t>(av_rescale(aDuration, lScale, 10'000'000));
  char lOut[4];
  for (int i = 0; i < 4; ++i) lOut[i] = static_cast<char>(lValue >> (24 - 8 * i));
  lFile.clear();
  lFile.seekp(static_cast<std::streamoff>(lAt + 20));
  lFile.write(lOut, 4);
  if (!lFile) Fail("cannot rewrite " + aPath);
}

}  // namespace

bool yrnSameTestVideoParams(const TyrnTestVideoParams& a, const TyrnTestVideoParams& b) {
  return a.Width == b.Width && a.Height == b.Height && a.FrameCount == b.FrameCount && a.RateNum == b.RateNum &&
         a.RateDen == b.RateDen && a.Gop == b.Gop && a.Codec == b.Codec && a.Textured == b.Textured &&
         a.IndexTop == b.IndexTop && a.BFrames == b.BFrames && a.EncoderOptions == b.EncoderOptions &&
         a.MuxerOptions == b.MuxerOptions &&
         a.FrameTimes == b.FrameTimes && a.DisplayRotation == b.DisplayRotation &&
         a.DisplayMirrored == b.DisplayMirrored && a.DeclaredDuration == b.DeclaredDuration;
}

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
  if (!aParams.FrameTimes.empty()) {
    if (aParams.FrameTimes.size() != static_cast<std::size_t>(aParams.FrameCount)) Fail("one frame time per frame");
    for (std::size_t i = 1; i < aParams.FrameTimes.size(); ++i)
      if (aParams.FrameTimes[i] <= aParams.FrameTimes[i - 1]) Fail("frame times must rise");
  }
  const bool lStoredTurned = aParams.DisplayRotation != 0 || aParams.DisplayMirrored;
  if (aParams.DisplayRotation % 90 != 0 || aParams.DisplayRotation < 0 || aParams.DisplayRotation >= 360 ||
      (lStoredTurned && (aParams.Width % 2 != 0 || aParams.Height % 2 != 0)))
    Fail("bad display rotation");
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
  if (lStoredTurned && std::string(lMuxer) != "mp4") Fail("a display matrix needs an MP4 file");

  const char* lEncoderName = "libx264";
  switch (aParams.Codec) {
    case TyrnTestVideoCodec::H264:
      break;
    case TyrnTestVideoCodec::Mpeg4:
      lEncoderName = "mpeg4";
      break;
    case TyrnTestVideoCodec::Wmv2:
      lEncoderName = "wmv2";
      break;
    case TyrnTestVideoCodec::Hevc:
      lEncoderName = "libx265";
      break;
  }
  const AVCodec* lEncoder = avcodec_find_encoder_by_name(lEncoderName);
  if (lEncoder == nullptr) Fail(std::string("no encoder ") + lEncoderName);

  AVFormatContext* lRawOut = nullptr;
  Check(avformat_alloc_output_context2(&lRawOut, nullptr, lMuxer, aPath.c_str()), "avformat_alloc_output_context2");
  std::unique_ptr<AVFormatContext, OutputFree> lOut(lRawOut);

  // The stored size: a picture shown turned by a quarter is stored on its side.
  const std::int32_t lWidth = Turned(aParams) ? aParams.Height : aParams.Width;
  const std::int32_t lHeight = Turned(aParams) ? aParams.Width : aParams.Height;
  avhandles::TCodecContext lCtx(avcodec_alloc_context3(lEncoder));
  if (!lCtx) Fail("avcodec_alloc_context3");
  lCtx->width = lWidth;
  lCtx->height = lHeight;
  lCtx->pix_fmt = AV_PIX_FMT_YUV420P;
  lCtx->time_base = aParams.FrameTimes.empty() ? AVRational{aParams.RateDen, aParams.RateNum}
                                               : AVRational{1, yrnTestFrameTimeScale};
  lCtx->framerate = AVRational{aParams.RateNum, aParams.RateDen};
  lCtx->gop_size = aParams.Gop;
  lCtx->thread_count = aParams.Threads;
  if (lOut->oformat->flags & AVFMT_GLOBALHEADER) lCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int lQuality = 0;
  if (aParams.Codec == TyrnTestVideoCodec::H264) {
    av_opt_set(lCtx->priv_data, "preset", "superfast", 0);
    av_opt_set(lCtx->priv_data, "crf", "16", 0);
    lCtx->max_b_frames = aParams.BFrames >= 0 ? aParams.BFrames : 2;
    lCtx->keyint_min = aParams.Gop;
    av_opt_set(lCtx->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
  } else if (aParams.Codec == TyrnTestVideoCodec::Hevc) {
    av_opt_set(lCtx->priv_data, "preset", "superfast", 0);
    av_opt_set(lCtx->priv_data, "crf", "18", 0);
    if (aParams.BFrames >= 0) lCtx->max_b_frames = aParams.BFrames;
    const std::string lX265 = "keyint=" + std::to_string(aParams.Gop) + ":min-keyint=" + std::to_string(aParams.Gop) +
                              ":scenecut=0:open-gop=1:log-level=error";
    av_opt_set(lCtx->priv_data, "x265-params", lX265.c_str(), 0);
  } else {
    lCtx->max_b_frames = std::max(aParams.BFrames, 0);
    lCtx->flags |= AV_CODEC_FLAG_QSCALE;
    lQuality = FF_QP2LAMBDA * 3;
    lCtx->global_quality = lQuality;
  }
  AVDictionary* lOptions = nullptr;
  for (const auto& [lKey, lValue] : aParams.EncoderOptions) av_dict_set(&lOptions, lKey.c_str(), lValue.c_str(), 0);
  const int lOpened = avcodec_open2(lCtx.get(), lEncoder, &lOptions);
  const AVDictionaryEntry* lUnused = av_dict_get(lOptions, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string lUnusedKey = lUnused != nullptr ? lUnused->key : "";
  av_dict_free(&lOptions);
  Check(lOpened, "avcodec_open2");
  if (!lUnusedKey.empty()) Fail("unknown encoder option " + lUnusedKey);

  AVStream* lStream = avformat_new_stream(lOut.get(), nullptr);
  if (lStream == nullptr) Fail("avformat_new_stream");
  Check(avcodec_parameters_from_context(lStream->codecpar, lCtx.get()), "avcodec_parameters_from_context");
  lStream->time_base = lCtx->time_base;
  lStream->avg_frame_rate = lCtx->framerate;
  lStream->r_frame_rate = lCtx->framerate;
  if (lStoredTurned) {
    auto* lMatrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(lStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (lMatrix == nullptr) Fail("av_stream_new_side_data");
    av_display_rotation_set(lMatrix, aParams.DisplayRotation);
    av_display_matrix_flip(lMatrix, aParams.DisplayMirrored ? 1 : 0, 0);
  }

  if (!(lOut->oformat->flags & AVFMT_NOFILE))
    Check(avio_open(&lOut->pb, aPath.c_str(), AVIO_FLAG_WRITE), "avio_open");
  AVDictionary* lMuxerOptions = nullptr;
  for (const auto& [lKey, lValue] : aParams.MuxerOptions) av_dict_set(&lMuxerOptions, lKey.c_str(), lValue.c_str(), 0);
  const int lHeader = avformat_write_header(lOut.get(), &lMuxerOptions);
  const bool lMuxerUnused = av_dict_count(lMuxerOptions) > 0;
  av_dict_free(&lMuxerOptions);
  Check(lHeader, "avformat_write_header");
  if (lMuxerUnused) Fail("unknown muxer option");

  avhandles::TFrame lFrame(av_frame_alloc());
  avhandles::TPacket lPacket(av_packet_alloc());
  if (!lFrame || !lPacket) Fail("out of memory");
  lFrame->format = AV_PIX_FMT_YUV420P;
  lFrame->width = lWidth;
  lFrame->height = lHeight;
  Check(av_frame_get_buffer(lFrame.get(), 0), "av_frame_get_buffer");
  // The upright picture, when it is stored otherwise.
  const std::int32_t lChromaWidth = (aParams.Width + 1) / 2;
  const std::int32_t lChromaHeight = (aParams.Height + 1) / 2;
  std::vector<std::uint8_t> lShownY, lShownU, lShownV;
  if (lStoredTurned) {
    lShownY.resize(static_cast<std::size_t>(aParams.Width) * aParams.Height);
    lShownU.resize(static_cast<std::size_t>(lChromaWidth) * lChromaHeight);
    lShownV.resize(lShownU.size());
  }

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
    if (lStoredTurned) {
      yrnPaintTestFrame(i, aParams, lShownY.data(), aParams.Width, lShownU.data(), lShownV.data(), lChromaWidth);
      StorePlane(lShownY.data(), aParams.Width, lFrame->data[0], lFrame->linesize[0], lWidth, lHeight, aParams);
      StorePlane(lShownU.data(), lChromaWidth, lFrame->data[1], lFrame->linesize[1], lWidth / 2, lHeight / 2, aParams);
      StorePlane(lShownV.data(), lChromaWidth, lFrame->data[2], lFrame->linesize[2], lWidth / 2, lHeight / 2, aParams);
    } else {
      yrnPaintTestFrame(i, aParams, lFrame->data[0], lFrame->linesize[0], lFrame->data[1], lFrame->data[2],
                        lFrame->linesize[1]);
    }
    lFrame->pts = aParams.FrameTimes.empty() ? i : aParams.FrameTimes[static_cast<std::size_t>(i)];
    lFrame->quality = lQuality;
    lFrame->pict_type = AV_PICTURE_TYPE_NONE;
    Check(avcodec_send_frame(lCtx.get(), lFrame.get()), "avcodec_send_frame");
    lDrain();
  }
  Check(avcodec_send_frame(lCtx.get(), nullptr), "avcodec_send_frame (flush)");
  lDrain();
  Check(av_write_trailer(lOut.get()), "av_write_trailer");
  lOut.reset();
  if (aParams.DeclaredDuration > 0) DeclareDuration(aPath, aParams.DeclaredDuration);
}

}  // namespace yrn
