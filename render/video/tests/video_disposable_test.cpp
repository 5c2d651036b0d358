// Which packets hold a frame no other frame leans on, against FFmpeg's own
// decoders asked to skip such frames (AVDISCARD_NONREF) on H.264 and HEVC
// files of several structures, and on packets made byte by byte (units of
// each kind, lengths that overrun, start codes).
#include "render/video/video_disposable.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "render/video/tests/video_test_files.h"

namespace yrn {
namespace {

// One encoder setup per row. Options is passed whole as the codec's x264-params or x265-params,
// and AnyDisposable says whether the file should hold at least one disposable packet. Only the
// rows with bframes=0 say no.
struct TStructure {
  const char* Name;
  TyrnTestVideoCodec Codec;
  const char* Options;  // x264-params or x265-params
  bool AnyDisposable;
};

// Lets gtest print a parameter by its Name in failure messages and test listings.
void PrintTo(const TStructure& aStructure, std::ostream* aOut) { *aOut << aStructure.Name; }

const TStructure cStructures[] = {
    {"h264_b_pyramid", TyrnTestVideoCodec::H264, "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30", true},
    {"h264_one_b_frame", TyrnTestVideoCodec::H264, "bframes=1:b-adapt=0:keyint=30", true},
    {"h264_no_b_frames", TyrnTestVideoCodec::H264, "bframes=0:keyint=30", false},
    {"h264_three_b_frames_without_a_pyramid", TyrnTestVideoCodec::H264, "bframes=3:b-pyramid=none:b-adapt=0", true},
    {"hevc_as_x265_makes_it", TyrnTestVideoCodec::Hevc, "keyint=30:log-level=error:pools=none", true},
    {"hevc_without_a_pyramid", TyrnTestVideoCodec::Hevc, "keyint=30:bframes=2:b-pyramid=0:log-level=error:pools=none",
     true},
    {"hevc_no_b_frames", TyrnTestVideoCodec::Hevc, "keyint=30:bframes=0:log-level=error:pools=none", false},
};

// The clip has 90 frames at 30 per second with a GOP of 30, so it holds three GOPs for each
// structure.
std::string StructureClip(const TStructure& aStructure) {
  TyrnTestVideoParams p;
  p.Codec = aStructure.Codec;
  p.FrameCount = 90;
  p.RateNum = 30;
  p.RateDen = 1;
  p.Gop = 30;
  p.Textured = true;
  p.EncoderOptions = {{aStructure.Codec == TyrnTestVideoCodec::Hevc ? "x265-params" : "x264-params",
                       aStructure.Options}};
  return testfiles::Video(std::string("structure-") + aStructure.Name + ".mp4", p);
}

// Each set holds presentation stamps, so packets and decoded frames are matched by time, not by
// order. Decode order and presentation order differ once B-frames reorder them.
struct TVerdicts {
  std::set<std::int64_t> Kept;        // stamps of packets not disposable
  std::set<std::int64_t> Disposable;  // and of those that are
  std::set<std::int64_t> FfmpegDecodes;  // of the frames FFmpeg's decoder hands out skipping non-reference frames
};

// Reads every packet of the file's best video stream and sorts it with yrnPacketDisposable. It
// also feeds the packet to an FFmpeg decoder told to skip non-reference frames, and collects the
// stamps of the frames that come out.
TVerdicts Judge(const std::string& aPath) {
  TVerdicts lVerdicts;
  AVFormatContext* lFormat = nullptr;
  // An unreadable file gives empty sets, which the test's check on Kept catches.
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) return lVerdicts;
  avformat_find_stream_info(lFormat, nullptr);
  const int lVideo = av_find_best_stream(lFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodecParameters* lPar = lFormat->streams[lVideo]->codecpar;
  // The layout comes from the stream's extradata, the same header the decoder is given, and is
  // computed once for all packets.
  const TyrnNalLayout lLayout =
      yrnNalLayout(lPar->codec_id == AV_CODEC_ID_HEVC ? TyrnNalCodec::Hevc : TyrnNalCodec::H264,
                   std::span<const std::uint8_t>(lPar->extradata, static_cast<std::size_t>(lPar->extradata_size)));
  AVCodecContext* lDecoder = avcodec_alloc_context3(avcodec_find_decoder(lPar->codec_id));
  avcodec_parameters_to_context(lDecoder, lPar);
  lDecoder->thread_count = 1;
  // AVDISCARD_NONREF makes the decoder drop frames no other frame references, so only frames of
  // packets it keeps come out.
  lDecoder->skip_frame = AVDISCARD_NONREF;
  avcodec_open2(lDecoder, nullptr, nullptr);
  AVPacket* lPacket = av_packet_alloc();
  AVFrame* lFrame = av_frame_alloc();
  // Pulls every frame ready now. The decoder may hold frames back for reordering, so each send is
  // followed by a drain instead of expecting one frame per packet.
  const auto lDrain = [&] {
    while (avcodec_receive_frame(lDecoder, lFrame) == 0) {
      lVerdicts.FfmpegDecodes.insert(lFrame->pts);
      av_frame_unref(lFrame);
    }
  };
  while (av_read_frame(lFormat, lPacket) >= 0) {
    if (lPacket->stream_index == lVideo) {
      const bool lDisposable = yrnPacketDisposable(
          lLayout, std::span<const std::uint8_t>(lPacket->data, static_cast<std::size_t>(lPacket->size)));
      (lDisposable ? lVerdicts.Disposable : lVerdicts.Kept).insert(lPacket->pts);
      avcodec_send_packet(lDecoder, lPacket);
      lDrain();
    }
    av_packet_unref(lPacket);
  }
  // A null packet puts the decoder into draining, which releases the frames it still held for
  // reordering. Without it the last frames would be missing from FfmpegDecodes.
  avcodec_send_packet(lDecoder, nullptr);
  lDrain();
  av_frame_free(&lFrame);
  av_packet_free(&lPacket);
  avcodec_free_context(&lDecoder);
  avformat_close_input(&lFormat);
  return lVerdicts;
}

class DisposablePackets : public ::testing::TestWithParam<TStructure> {};

// The packets kept are exactly the frames FFmpeg decodes when it skips the
// non-reference ones; files with B-frames have some to skip.
TEST_P(DisposablePackets, AreTheFramesFfmpegSkipsAsNonReference) {
  const TVerdicts lVerdicts = Judge(StructureClip(GetParam()));
  ASSERT_FALSE(lVerdicts.Kept.empty());
  // Set equality fails both ways: a packet judged disposable that FFmpeg still decodes, or a kept
  // one it skips.
  EXPECT_EQ(lVerdicts.Kept, lVerdicts.FfmpegDecodes);
  EXPECT_EQ(!lVerdicts.Disposable.empty(), GetParam().AnyDisposable) << lVerdicts.Disposable.size();
}

// Each instance is named after its structure, e.g. the h264_b_pyramid suffix.
INSTANTIATE_TEST_SUITE_P(Structures, DisposablePackets, ::testing::ValuesIn(cStructures),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Packets made byte by byte: what each unit says, and packets that cannot
// be read to their end.
TEST(DisposablePackets, ByTheirUnits) {
  // Layouts are {codec, length size, temporal sub-layers}. A length size of 0 means start codes,
  // and 0 sub-layers means the header did not declare them.
  const TyrnNalLayout lH264{TyrnNalCodec::H264, 4, 0};
  const TyrnNalLayout lH264AnnexB{TyrnNalCodec::H264, 0, 0};
  const TyrnNalLayout lHevc{TyrnNalCodec::Hevc, 4, 1};
  const TyrnNalLayout lHevcTwoLayers{TyrnNalCodec::Hevc, 4, 2};
  const TyrnNalLayout lHevcLayersUnknown{TyrnNalCodec::Hevc, 4, 0};
  struct TCase {
    const char* Name;
    TyrnNalLayout Layout;
    std::vector<std::uint8_t> Packet;
    bool Disposable;
  };
  // With four-byte lengths, {0, 0, 0, 2, ...} prefixes a two-byte unit. A packet is expected to be
  // disposable only when it holds a non-reference slice and no reference slice or parameter set. A
  // length that overruns or is cut short, an empty unit, an empty packet or an unknown codec keeps
  // it.
  const TCase lCases[] = {
      {"h264 non-reference slice", lH264, {0, 0, 0, 2, 0x01, 0x9A}, true},
      {"h264 reference slice", lH264, {0, 0, 0, 2, 0x21, 0x9A}, false},
      {"h264 key frame", lH264, {0, 0, 0, 2, 0x65, 0x88}, false},
      {"h264 delimiter, SEI, non-reference slice", lH264,
       {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x01, 0x9A}, true},
      {"h264 parameter sets before a non-reference slice", lH264,
       {0, 0, 0, 2, 0x67, 0x64, 0, 0, 0, 2, 0x68, 0xEE, 0, 0, 0, 2, 0x01, 0x9A}, false},
      {"h264 two slices, one a reference", lH264, {0, 0, 0, 2, 0x01, 0x9A, 0, 0, 0, 2, 0x21, 0x9A}, false},
      {"h264 SEI alone", lH264, {0, 0, 0, 2, 0x06, 0x05}, false},
      {"h264 a unit longer than the packet", lH264, {0, 0, 0, 9, 0x01, 0x9A}, false},
      {"h264 a unit of no bytes", lH264, {0, 0, 0, 0, 0, 0, 0, 2, 0x01, 0x9A}, false},
      {"h264 a length cut short", lH264, {0, 0, 0, 2, 0x01, 0x9A, 0, 0}, false},
      {"h264 empty packet", lH264, {}, false},
      {"h264 start codes, non-reference slice", lH264AnnexB, {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x01, 0x9A}, true},
      {"h264 start codes, reference slice", lH264AnnexB, {0, 0, 1, 0x41, 0x9A}, false},
      {"h264 no start code", lH264AnnexB, {0x01, 0x9A, 0x00}, false},
      {"hevc TRAIL_N", lHevc, {0, 0, 0, 3, 0x00, 0x01, 0xAF}, true},
      {"hevc RASL_N", lHevc, {0, 0, 0, 3, 0x10, 0x01, 0xAF}, true},
      {"hevc TRAIL_R", lHevc, {0, 0, 0, 3, 0x02, 0x01, 0xAF}, false},
      {"hevc key frame", lHevc, {0, 0, 0, 3, 0x26, 0x01, 0xAF}, false},
      {"hevc SEI, TRAIL_N", lHevc, {0, 0, 0, 3, 0x4E, 0x01, 0x05, 0, 0, 0, 3, 0x00, 0x01, 0xAF}, true},
      {"hevc parameter set, TRAIL_N", lHevc, {0, 0, 0, 3, 0x40, 0x01, 0x0C, 0, 0, 0, 3, 0x00, 0x01, 0xAF}, false},
      {"hevc TRAIL_N of the lower of two sub-layers", lHevcTwoLayers, {0, 0, 0, 3, 0x00, 0x01, 0xAF}, false},
      {"hevc TRAIL_N of the higher of two sub-layers", lHevcTwoLayers, {0, 0, 0, 3, 0x00, 0x02, 0xAF}, true},
      {"hevc TRAIL_N, sub-layers not declared", lHevcLayersUnknown, {0, 0, 0, 3, 0x00, 0x01, 0xAF}, false},
      {"another codec", TyrnNalLayout{}, {0, 0, 0, 2, 0x01, 0x9A}, false},
  };
  // Each case is named in the failure message, since the byte vectors alone are hard to tell
  // apart.
  for (const TCase& c : lCases) EXPECT_EQ(yrnPacketDisposable(c.Layout, c.Packet), c.Disposable) << c.Name;
}

// The layout a stream's header tells.
TEST(DisposablePackets, TheLayoutComesFromTheHeader) {
  // A short avcC record whose length size is expected to come out as 2.
  const std::vector<std::uint8_t> lAvcC = {1, 0x64, 0, 0x0B, 0xFD, 0xE1, 0};
  EXPECT_EQ(yrnNalLayout(TyrnNalCodec::H264, lAvcC).LengthSize, 2);
  std::vector<std::uint8_t> lHvcC(23, 0);
  lHvcC[0] = 1;
  lHvcC[21] = 0x17;  // two temporal sub-layers, lengths of 4 bytes
  const TyrnNalLayout lHevc = yrnNalLayout(TyrnNalCodec::Hevc, lHvcC);
  EXPECT_EQ(lHevc.LengthSize, 4);
  EXPECT_EQ(lHevc.TemporalLayers, 2);
  // Extradata that begins with a start code instead of a record gives length size 0, meaning start
  // codes, and no declared sub-layers.
  const std::vector<std::uint8_t> lAnnexB = {0, 0, 0, 1, 0x67};
  EXPECT_EQ(yrnNalLayout(TyrnNalCodec::H264, lAnnexB).LengthSize, 0);
  EXPECT_EQ(yrnNalLayout(TyrnNalCodec::Hevc, lAnnexB).TemporalLayers, 0);
}

}  // namespace
}  // namespace yrn
