/*
 * Opens a video file with libavformat and reports facts about its best video stream, so tests can
 * check that their file has the property they depend on. yrnInspectTestVideo reads every packet of
 * that stream and decodes each one to count frames and B pictures. Along the way it tracks the
 * latest packet time and the key packets to detect an open GOP, and it reads the display matrix
 * side data. yrnTestVideoFormat reads header fields only. Times are rescaled to 100 ns, and any
 * failed open, missing stream or missing decoder throws std::runtime_error through Fail.
 */
#include "render/video/testing/test_video_inspector.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "render/video/av_handles.h"

namespace yrn {

namespace {

// 100 ns ticks, the base every reported time is rescaled into; e.g. 9000 ticks of a 1/90000 base
// become 1'000'000.
constexpr AVRational kMediaTime{1, 10'000'000};

[[noreturn]] void Fail(const std::string& aWhat) { throw std::runtime_error("yrnInspectTestVideo: " + aWhat); }

}  // namespace

TyrnTestVideoFacts yrnInspectTestVideo(const std::string& aPath) {
  AVFormatContext* lRaw = nullptr;
  if (avformat_open_input(&lRaw, aPath.c_str(), nullptr, nullptr) < 0) Fail("cannot open " + aPath);
  avhandles::TInputFormat lFormat(lRaw);
  if (avformat_find_stream_info(lFormat.get(), nullptr) < 0) Fail("no stream info in " + aPath);
  const int lIndex = av_find_best_stream(lFormat.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (lIndex < 0) Fail("no video in " + aPath);
  const AVStream* lStream = lFormat->streams[lIndex];
  const AVRational lBase = lStream->time_base;

  TyrnTestVideoFacts lFacts;
  // A stream with no start time counts as starting at 0; LastPacketTime below is measured from
  // this same start.
  const std::int64_t lStart = lStream->start_time != AV_NOPTS_VALUE ? lStream->start_time : 0;
  lFacts.StartTime = av_rescale_q(lStart, lBase, kMediaTime);
  if (lStream->duration != AV_NOPTS_VALUE) lFacts.Duration = av_rescale_q(lStream->duration, lBase, kMediaTime);
  if (lFormat->duration != AV_NOPTS_VALUE)
    lFacts.PresentationDuration = av_rescale_q(lFormat->duration, AV_TIME_BASE_Q, kMediaTime);
  lFacts.HeaderFrames = lStream->nb_frames;
  if (lStream->r_frame_rate.num > 0 && lStream->r_frame_rate.den > 0)
    lFacts.GuessedRate = av_q2d(lStream->r_frame_rate);
  std::size_t lSize = 0;
  // Only a matrix of at least nine 32-bit entries is read, the 3x3 layout av_display_rotation_get
  // expects.
  if (const auto* lMatrix = reinterpret_cast<const std::int32_t*>(
          av_stream_get_side_data(lStream, AV_PKT_DATA_DISPLAYMATRIX, &lSize));
      lMatrix != nullptr && lSize >= 9 * sizeof(std::int32_t)) {
    lFacts.HasDisplayMatrix = true;
    lFacts.MatrixRotation = av_display_rotation_get(lMatrix);
    // The upper-left 2x2 determinant a*e - b*d, computed in double so the product of two
    // fixed-point entries cannot overflow 32 bits; e.g. a horizontal flip (a = -65536, e = 65536,
    // b = d = 0) gives a negative value.
    lFacts.MatrixMirrored = static_cast<double>(lMatrix[0]) * lMatrix[4] - static_cast<double>(lMatrix[1]) * lMatrix[3] < 0;
  }

  const AVCodec* lCodec = avcodec_find_decoder(lStream->codecpar->codec_id);
  if (lCodec == nullptr) Fail("no decoder for " + aPath);
  lFacts.CodecName = lCodec->name;
  avhandles::TCodecContext lDecoder(avcodec_alloc_context3(lCodec));
  if (!lDecoder || avcodec_parameters_to_context(lDecoder.get(), lStream->codecpar) < 0 ||
      avcodec_open2(lDecoder.get(), lCodec, nullptr) < 0)
    Fail("cannot decode " + aPath);
  avhandles::TPacket lPacket(av_packet_alloc());
  avhandles::TFrame lFrame(av_frame_alloc());
  if (!lPacket || !lFrame) Fail("out of memory");

  // Pulls every frame the decoder has ready and stops at the first non-zero answer (more input
  // needed, or end of stream), counting each frame and the B pictures among them.
  auto lReceive = [&] {
    while (avcodec_receive_frame(lDecoder.get(), lFrame.get()) == 0) {
      ++lFacts.Frames;
      if (lFrame->pict_type == AV_PICTURE_TYPE_B) ++lFacts.BFrames;
      av_frame_unref(lFrame.get());
    }
  };
  std::int64_t lLatest = AV_NOPTS_VALUE;
  std::int64_t lKeyTime = AV_NOPTS_VALUE;  // of the last key packet but the first
  std::int32_t lKeys = 0;
  while (av_read_frame(lFormat.get(), lPacket.get()) >= 0) {
    if (lPacket->stream_index == lIndex) {
      ++lFacts.Packets;
      lFacts.PacketPositions.push_back(lPacket->pos);
      // Packets without pts fall back to dts; a packet with neither is still counted and decoded
      // but takes no part in the timing or GOP checks.
      const std::int64_t lTime = lPacket->pts != AV_NOPTS_VALUE ? lPacket->pts : lPacket->dts;
      if (lTime != AV_NOPTS_VALUE) {
        lLatest = lLatest == AV_NOPTS_VALUE ? lTime : std::max(lLatest, lTime);
        if (lPacket->flags & AV_PKT_FLAG_KEY) {
          // The first key packet leaves lKeyTime unset, since nothing before it can be leaned on;
          // from the second on, a later non-key packet stamped earlier (key at 3000, then 2000)
          // marks an open GOP.
          lKeyTime = ++lKeys > 1 ? lTime : AV_NOPTS_VALUE;
        } else if (lKeyTime != AV_NOPTS_VALUE && lTime < lKeyTime) {
          lFacts.OpenGop = true;
        }
      }
      avcodec_send_packet(lDecoder.get(), lPacket.get());
      lReceive();
    }
    av_packet_unref(lPacket.get());
  }
  // A null packet puts the decoder into draining, so frames it held back for reordering are
  // counted too.
  avcodec_send_packet(lDecoder.get(), nullptr);
  lReceive();
  // Relative to the stream start; e.g. start 0 and a latest pts of 9000 at 1/90000 give 1'000'000
  // (0.1 s).
  if (lLatest != AV_NOPTS_VALUE) lFacts.LastPacketTime = av_rescale_q(lLatest - lStart, lBase, kMediaTime);
  return lFacts;
}

// Reads only what avformat_find_stream_info fills in; nothing is decoded here.
TyrnTestVideoFormat yrnTestVideoFormat(const std::string& aPath) {
  AVFormatContext* lRaw = nullptr;
  if (avformat_open_input(&lRaw, aPath.c_str(), nullptr, nullptr) < 0) Fail("cannot open " + aPath);
  avhandles::TInputFormat lFormat(lRaw);
  if (avformat_find_stream_info(lFormat.get(), nullptr) < 0) Fail("no stream info in " + aPath);
  const int lIndex = av_find_best_stream(lFormat.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (lIndex < 0) Fail("no video in " + aPath);
  const AVStream* lStream = lFormat->streams[lIndex];
  TyrnTestVideoFormat lResult;
  lResult.Width = lStream->codecpar->width;
  lResult.Height = lStream->codecpar->height;
  int lNum = 0;
  int lDen = 1;
  // A zero denominator means no average rate, and the result stays 0/1; av_reduce brings e.g.
  // 60000/2002 to 30000/1001, with both parts bounded by 2^30.
  if (lStream->avg_frame_rate.den != 0)
    av_reduce(&lNum, &lDen, lStream->avg_frame_rate.num, lStream->avg_frame_rate.den, 1 << 30);
  lResult.RateNum = lNum;
  lResult.RateDen = lDen;
  lResult.Frames = lStream->nb_frames;
  return lResult;
}

}  // namespace yrn
