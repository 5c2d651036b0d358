/*
 * Makes the test videos and caches them in one temporary folder that is removed at exit. Video
 * writes each named clip once per process through yrnWriteTestVideo. The other helpers derive
 * clips from those: they cut a copy to a byte count, remux it with an FFmpeg setts filter that
 * rewrites its time stamps, or patch fragment decode times in the bytes. Every writer holds gLock
 * and checks for a finished file first, and derived files are written under a ".part" name and
 * then renamed. Tables of named cases with PrintTo give gtest readable parameter names, and small
 * helpers convert between frame indices and times in units of 100 ns.
 */
#include "render/video/tests/video_test_files.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <unistd.h>

#include "render/video/testing/test_video_inspector.h"
#include "render/video/testing/test_video_remux.h"
#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavutil/log.h>
}

namespace yrn::testfiles {

namespace {

// mkdtemp replaces the XXXXXX in the template to make a new unique folder. Without one nothing can
// be written, hence the abort.
struct FolderHolder {
  std::filesystem::path fPath;
  FolderHolder() {
    std::string lTemplate = (std::filesystem::temp_directory_path() / "zelvo-video-XXXXXX").string();
    if (mkdtemp(lTemplate.data()) == nullptr) std::abort();
    fPath = lTemplate;
  }
  ~FolderHolder() {
    std::error_code lError;
    // The error_code overload keeps a failed cleanup from throwing in a destructor.
    std::filesystem::remove_all(fPath, lError);
  }
};

// The encoders' statistics and the decoders' notes would fill the test logs.
const int gQuiet = (av_log_set_level(AV_LOG_ERROR), 0);

// Serialises all writing and every check for a finished file, so two threads never write the same
// clip.
std::mutex gLock;
// The parameters each path was first requested with.
std::map<std::string, TyrnTestVideoParams> gWritten;

}  // namespace

// A function-local static, created on first use; C++ makes its initialisation safe across threads.
const std::filesystem::path& Folder() {
  static FolderHolder lHolder;
  return lHolder.fPath;
}

std::string Video(const std::string& aName, const TyrnTestVideoParams& aParams) {
  const std::string lPath = (Folder() / aName).string();
  std::lock_guard lGuard(gLock);
  // emplace inserts only for a new path, so the clip is written on the first request alone. The
  // lock stays held while writing, so concurrent callers wait for the finished file.
  const auto [lIt, lNew] = gWritten.emplace(lPath, aParams);
  if (lNew)
    yrnWriteTestVideo(lPath, aParams);
  else if (!yrnSameTestVideoParams(lIt->second, aParams))
    throw std::logic_error("test video " + aName + " asked for with two different sets of parameters");
  return lPath;
}

// Without explicit FrameTimes, a frame's time is index × 10 000 000 × RateDen / RateNum; frame 3
// at 30000/1001 gives 1001000. Otherwise the time runs from the first frame's stamp, in
// yrnTestFrameTimeScale units. aIndex must lie inside FrameTimes.
std::int64_t WrittenTime(const TyrnTestVideoParams& aParams, std::int32_t aIndex) {
  constexpr double kSecond = 10'000'000.0;
  if (aParams.FrameTimes.empty())
    return std::llround(static_cast<double>(aIndex) * kSecond * aParams.RateDen / aParams.RateNum);
  const std::int64_t lTicks = aParams.FrameTimes[static_cast<std::size_t>(aIndex)] - aParams.FrameTimes[0];
  return std::llround(static_cast<double>(lTicks) * kSecond / yrnTestFrameTimeScale);
}

TyrnTestVideoParams WideGaps264() {
  TyrnTestVideoParams p;
  p.FrameCount = 240;
  p.Gop = 60;
  p.EncoderOptions = {{"x264-params", "b-adapt=0:bframes=3:b-pyramid=normal:open-gop=1:keyint=60"}};
  constexpr std::int64_t kStep = yrnTestFrameTimeScale / 30;
  std::int64_t lTime = 0;
  for (std::int32_t i = 0; i < p.FrameCount; ++i) {
    p.FrameTimes.push_back(lTime);
    // Five frame steps after every 40th frame (i = 39, 79, …) and for each of the last five steps,
    // so the clip has regular wide gaps and slow last frames.
    lTime += (i % 40 == 39 || i >= p.FrameCount - 5) ? 5 * kStep : kStep;
  }
  return p;
}

namespace {

// aWhole cut to its first aBytes bytes, as aName.
std::string CutCopy(const std::string& aWhole, const std::string& aName, std::uintmax_t aBytes) {
  // The file only appears under its final name once it is fully written, because it is written as
  // .part and then renamed.
  const std::string lPath = (Folder() / aName).string();
  std::lock_guard lGuard(gLock);
  if (!std::filesystem::exists(lPath)) {
    const std::string lPart = lPath + ".part";
    std::filesystem::copy_file(aWhole, lPart, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(lPart, aBytes);
    std::filesystem::rename(lPart, lPath);
  }
  return lPath;
}

TyrnTestVideoParams ThreeHundredFrames(TyrnTestVideoCodec aCodec) {
  TyrnTestVideoParams p;
  p.Codec = aCodec;
  p.FrameCount = 300;
  p.RateNum = 30;
  p.RateDen = 1;
  p.Gop = 30;
  p.Textured = true;  // the bytes spread over the frames
  return p;
}

// The file made for streaming, cut to aPercent of its bytes.
std::string StreamingCutAt(std::uintmax_t aPercent) {
  TyrnTestVideoParams p = ThreeHundredFrames(TyrnTestVideoCodec::H264);
  p.MuxerOptions = {{"movflags", "+faststart"}};
  const std::string lWhole = Video("streaming-300.mp4", p);
  return CutCopy(lWhole, "streaming-300-cut-" + std::to_string(aPercent) + ".mp4",
                 std::filesystem::file_size(lWhole) * aPercent / 100);
}

// aSource remuxed with aParams as aName, on first request.
std::string RemuxedCopy(const std::string& aSource, const std::string& aName, const TyrnTestRemuxParams& aParams) {
  const std::string lPath = (Folder() / aName).string();
  std::lock_guard lGuard(gLock);
  if (!std::filesystem::exists(lPath)) {
    // The temporary name ends in aName's own extension (x.mov becomes x.mov.part.mov), because
    // here the remuxer writes the file instead of it being copied.
    const std::string lPart = lPath + ".part" + std::filesystem::path(aName).extension().string();
    yrnRemuxTestVideo(aSource, lPart, aParams);
    std::filesystem::rename(lPart, lPath);
  }
  return lPath;
}

}  // namespace

std::string Mp4CutAt99() { return StreamingCutAt(99); }

std::string Mp4CutAt50() { return StreamingCutAt(50); }

std::string AviWithBFramesCut() {
  TyrnTestVideoParams p;
  p.Codec = TyrnTestVideoCodec::Mpeg4;
  p.BFrames = 2;
  p.FrameCount = 300;
  p.Gop = 30;
  p.Textured = true;
  const std::string lWhole = Video("mpeg4-b-frames-300.avi", p);
  const TyrnTestVideoFacts lFacts = yrnInspectTestVideo(lWhole);
  // The cut position depends on the packet table, so the source must really have 300 packets and
  // B-frames.
  if (lFacts.PacketPositions.size() != 300 || lFacts.BFrames == 0)
    throw std::logic_error("mpeg4-b-frames-300.avi: not 300 packets with B-frames");
  const std::int64_t lFrom = lFacts.PacketPositions[151];
  const std::int64_t lTo = lFacts.PacketPositions[152];
  // The cut falls midway between the data of packet 151 and that of packet 152.
  return CutCopy(lWhole, "mpeg4-b-frames-300-cut.avi", static_cast<std::uintmax_t>(lFrom + (lTo - lFrom) / 2));
}

TyrnTestVideoParams ThreeHundredAt30() { return ThreeHundredFrames(TyrnTestVideoCodec::H264); }

std::string StampsOutOfLine() {
  // A frame is found by its time stamp (PTS x TB: seconds).
  const auto lFrame = [](std::int32_t i) { return "lt(abs(PTS*TB-" + std::to_string(i) + "/30)\\,0.004)"; };
  TyrnTestRemuxParams lRemux;
  // cAheadFrame moves 0.7 s ahead and cFarAheadFrame 60 s ahead, cBehindFrame takes its decode
  // stamp as its presentation stamp, and every other frame is left alone.
  lRemux.VideoFilter = "setts=pts=if(" + lFrame(cAheadFrame) + "\\,PTS+0.7/TB\\,if(" + lFrame(cFarAheadFrame) +
                       "\\,PTS+60/TB\\,if(" + lFrame(cBehindFrame) + "\\,DTS\\,PTS)))";
  return RemuxedCopy(Video("x264-300.mp4", ThreeHundredAt30()), "stamps-out-of-line.mp4", lRemux);
}

// Each run has a name, whether its source has B-frames, how many frames are moved, and the shift
// in seconds.
const TStampRun cStampRuns[12] = {
    {"one_0_7_s_ahead_without_b_frames", false, 1, 0.7},
    {"two_0_7_s_ahead_without_b_frames", false, 2, 0.7},
    {"two_0_7_s_ahead_with_b_frames", true, 2, 0.7},
    {"five_0_7_s_ahead_without_b_frames", false, 5, 0.7},
    {"five_0_7_s_ahead_with_b_frames", true, 5, 0.7},
    {"two_60_s_ahead_without_b_frames", false, 2, 60.0},
    {"two_60_s_ahead_with_b_frames", true, 2, 60.0},
    {"five_60_s_ahead_without_b_frames", false, 5, 60.0},
    {"five_60_s_ahead_with_b_frames", true, 5, 60.0},
    {"a_second_60_s_ahead_without_b_frames", false, 30, 60.0},
    {"one_0_1_s_behind_without_b_frames", false, 1, -0.1},
    {"one_0_1_s_behind_with_b_frames", true, 1, -0.1},
};

// gtest prints parameters through a PrintTo found by argument lookup, so tests are named after the
// run rather than its bytes.
void PrintTo(const TStampRun& aRun, std::ostream* aOut) { *aOut << aRun.Name; }

TyrnTestVideoParams StampRunSource(bool aBFrames) {
  TyrnTestVideoParams p;
  p.FrameCount = cRunClipFrames;
  p.RateNum = 30;
  p.RateDen = 1;
  p.Gop = 30;
  p.BFrames = aBFrames ? -1 : 0;
  return p;
}

namespace {

// The setts options that stamp aRun's frames out of line, in the filter's
// output time base (TB_OUT; the input's unless the chain sets another):
// the presentation stamps, and with a run behind also the decode stamps.
std::string RunStamps(const TStampRun& aRun) {
  // The run's frames are found by their time stamps (PTS x TB: seconds),
  // half a frame either side.
  const auto lAt = [](double aFrame) { return std::to_string((aFrame - 0.5) / 30.0); };
  // In parentheses so that a negative shift reads PTS*TB+(-0.1).
  const std::string lShift = "(" + std::to_string(aRun.Shift) + ")";
  // Selects the Count frames from cRunFirst on, by their times in seconds: with Count 2 the window
  // runs from cRunFirst − 0.5 to cRunFirst + 1.5 frames. Every stamp is converted from seconds to
  // output ticks through TB_OUT.
  std::string lStamps = "pts=if(between(PTS*TB\\," + lAt(cRunFirst) + "\\," + lAt(cRunFirst + aRun.Count) +
                        ")\\,(PTS*TB+" + lShift + ")/TB_OUT\\,PTS*TB/TB_OUT)";
  // A run moved back moves every packet's decode stamp back by the same amount, so no decode stamp
  // lies after its moved presentation stamp.
  if (aRun.Shift < 0) lStamps += ":dts=(DTS*TB+" + lShift + ")/TB_OUT";
  return lStamps;
}

TyrnTestVideoParams LongStampRunSource(bool aBFrames) {
  TyrnTestVideoParams p = StampRunSource(aBFrames);
  p.FrameCount = cLongRunClipFrames;
  return p;
}

}  // namespace

std::string StampRunClip(const TStampRun& aRun) {
  // Each source clip is shared by all runs with the same B-frame setting.
  const std::string lSource =
      Video(aRun.BFrames ? "x264-runs.mp4" : "x264-runs-no-b-frames.mp4", StampRunSource(aRun.BFrames));
  TyrnTestRemuxParams lRemux;
  lRemux.VideoFilter = "setts=" + RunStamps(aRun);
  // Each run gets its own file name, so each remux happens once.
  return RemuxedCopy(lSource, std::string("run-") + aRun.Name + ".mp4", lRemux);
}

const TStampRun cLongStampRuns[10] = {
    {"forty_five_0_7_s_ahead_without_b_frames", false, 45, 0.7},
    {"forty_five_0_7_s_ahead_with_b_frames", true, 45, 0.7},
    {"sixty_60_s_ahead_without_b_frames", false, 60, 60.0},
    {"sixty_60_s_ahead_with_b_frames", true, 60, 60.0},
    {"three_hundred_60_s_ahead_without_b_frames", false, 300, 60.0},
    {"three_hundred_60_s_ahead_with_b_frames", true, 300, 60.0},
    {"five_0_1_s_behind_without_b_frames", false, 5, -0.1},
    {"five_0_1_s_behind_with_b_frames", true, 5, -0.1},
    {"sixty_0_1_s_behind_without_b_frames", false, 60, -0.1},
    {"sixty_0_1_s_behind_with_b_frames", true, 60, -0.1},
};

std::string LongStampRunClip(const TStampRun& aRun) {
  const std::string lSource = Video(aRun.BFrames ? "x264-long-runs.mp4" : "x264-long-runs-no-b-frames.mp4",
                                    LongStampRunSource(aRun.BFrames));
  TyrnTestRemuxParams lRemux;
  lRemux.VideoFilter = "setts=" + RunStamps(aRun);
  return RemuxedCopy(lSource, std::string("long-run-") + aRun.Name + ".mp4", lRemux);
}

std::string AviWithBFramesInMp4() {
  TyrnTestVideoParams p = StampRunSource(true);
  p.Codec = TyrnTestVideoCodec::Mpeg4;
  p.BFrames = 2;
  // MPEG-4 with two B-frames, written as AVI and then copied into MP4 without any filter.
  return RemuxedCopy(Video("mpeg4-b-frames-180.avi", p), "mpeg4-b-frames-180-copied.mp4", TyrnTestRemuxParams{});
}

std::string DecodeStampsFromTheStart() {
  TyrnTestRemuxParams lRemux;
  // Both stamps become the decode stamp minus the first decode stamp, so the presentation stamps
  // come in decode order and start at 0.
  lRemux.VideoFilter = "setts=pts=DTS-STARTDTS:dts=DTS-STARTDTS";
  return RemuxedCopy(Video("x264-runs.mp4", StampRunSource(true)), "decode-stamps.mp4", lRemux);
}

std::string NoStampsAfterFrame100() {
  TyrnTestRemuxParams lRemux;
  // N counts packets from 0, so packets 101 onwards carry no presentation stamp.
  lRemux.VideoFilter = "setts=pts=if(gte(N\\,101)\\,NOPTS\\,PTS)";
  return RemuxedCopy(Video("x264-runs.mp4", StampRunSource(true)), "no-stamps-after-100.mp4", lRemux);
}

const TDecodeOrderClip cDecodeOrderClips[3] = {
    {"mpeg4_avi_copied_into_mp4", AviWithBFramesInMp4},
    {"h264_decode_stamps_from_the_start", DecodeStampsFromTheStart},
    {"h264_no_stamps_after_frame_100", NoStampsAfterFrame100},
};

void PrintTo(const TDecodeOrderClip& aClip, std::ostream* aOut) { *aOut << aClip.Name; }

std::string MillionPerSecondClip(const TStampRun* aRun) {
  // In thirds of a microsecond (1/30 s is a whole number of them), each
  // packet decoded a microsecond after the one before: the MP4 muxer
  // writes that as the samples' duration, which its reader takes for the
  // rate.
  TyrnTestRemuxParams lRemux;
  // With a run, its shifts are applied in the new time base via TB_OUT; without one, the
  // presentation stamps are only rescaled. At 1/3000000 s a frame at 30/s lasts 100000 ticks.
  lRemux.VideoFilter = "setts=time_base=1/3000000:dts=3*N:duration=DURATION*TB/TB_OUT:" +
                       (aRun != nullptr ? RunStamps(*aRun) : std::string("pts=PTS*TB/TB_OUT"));
  return RemuxedCopy(Video("x264-runs.mp4", StampRunSource(true)),
                     std::string("million-a-second") + (aRun != nullptr ? std::string("-") + aRun->Name : "") + ".mp4",
                     lRemux);
}

std::string MillionPerSecondHevcClip() {
  // As MillionPerSecondClip, from BelowZeroSource's HEVC clip.
  TyrnTestRemuxParams lRemux;
  lRemux.VideoFilter = "setts=time_base=1/3000000:dts=3*N:duration=DURATION*TB/TB_OUT:pts=PTS*TB/TB_OUT";
  // Same name and parameters as DecodeStampsBelowZero's HEVC source, so both use one file.
  return RemuxedCopy(Video("x265-b3-180.mp4", BelowZeroSource(TyrnTestVideoCodec::Hevc)),
                     "million-a-second-x265.mp4", lRemux);
}

namespace {

// aFrames frames of ThreeHundredAt30's kind, untextured, 1/30 s apart but
// for aPauses: after each pause's frame the next comes a frame and the
// pause's length later (a phone that stopped filming).
TyrnTestVideoParams FramesWithPauses(std::int32_t aFrames, std::span<const TPause> aPauses) {
  TyrnTestVideoParams p = ThreeHundredAt30();
  p.FrameCount = aFrames;
  p.Textured = false;
  // One frame at 30/s in the writer's time units.
  constexpr std::int64_t kStep = yrnTestFrameTimeScale / 30;
  std::int64_t lTime = 0;
  for (std::int32_t i = 0; i < p.FrameCount; ++i) {
    p.FrameTimes.push_back(lTime);
    lTime += kStep;
    for (const TPause& lPause : aPauses)
      if (lPause.After == i) lTime += lPause.Length * yrnTestFrameTimeScale / 10'000'000;
  }
  return p;
}

}  // namespace

TyrnTestVideoParams PausedClip() {
  const TPause lPause{"two_seconds", cPauseAfter, 20'000'000};
  // A span over the single pause.
  return FramesWithPauses(220, {&lPause, 1});
}

// Pauses of 1, 3 and 10 s after frames 39, 79 and 119.
const TPause cPauses[3] = {
    {"one_second", 39, 10'000'000},
    {"three_seconds", 79, 30'000'000},
    {"ten_seconds", 119, 100'000'000},
};

void PrintTo(const TPause& aPause, std::ostream* aOut) { *aOut << aPause.Name; }

TyrnTestVideoParams PausesClip(TyrnTestVideoCodec aCodec) {
  TyrnTestVideoParams p = FramesWithPauses(160, cPauses);
  p.Codec = aCodec;
  return p;
}

namespace {

// Frames of ThreeHundredAt30's kind, untextured, with B-frames (three
// between references) at aSteps (1/90000 s, one before each frame but the
// first).
TyrnTestVideoParams WithBFramesAt(const std::vector<std::int64_t>& aSteps) {
  TyrnTestVideoParams p = ThreeHundredAt30();
  p.Textured = false;
  // One frame more than there are steps, since the first frame is at 0.
  p.FrameCount = static_cast<std::int32_t>(aSteps.size()) + 1;
  p.EncoderOptions = {{"x264-params", "bframes=3:keyint=30:min-keyint=30:scenecut=0"}};
  std::int64_t lTime = 0;
  p.FrameTimes.push_back(lTime);
  for (const std::int64_t lStep : aSteps) p.FrameTimes.push_back(lTime += lStep);
  return p;
}

// A step of aLow to aHigh milliseconds (1/90000 s), the same for each seed.
std::int64_t StepBetween(std::uint32_t& aSeed, std::int64_t aLow, std::int64_t aHigh) {
  // A linear congruential step with a fixed seed, so the same seed gives the same steps on every
  // run.
  aSeed = aSeed * 1103515245u + 12345u;
  // Bits 16 and up, reduced to aLow..aHigh inclusive, then multiplied by 90 to turn milliseconds
  // into 1/90000 s: 33 ms becomes 2970.
  return (aLow + static_cast<std::int64_t>((aSeed >> 16) % static_cast<std::uint32_t>(aHigh - aLow + 1))) * 90;
}

std::string InDecodeOrder(const TyrnTestVideoParams& aSource, const std::string& aSourceName, const std::string& aName,
                          const std::string& aStamps) {
  TyrnTestRemuxParams lRemux;
  // With "DTS" each frame's presentation stamp becomes its decode stamp, so frames are presented
  // in decode order.
  lRemux.VideoFilter = "setts=pts=" + aStamps;
  return RemuxedCopy(Video(aSourceName, aSource), aName, lRemux);
}

}  // namespace

TyrnTestVideoParams PauseWithBFrames() {
  // 299 steps make 300 frames; a further 2 s is added at step cDecodeOrderPauseAfter.
  std::vector<std::int64_t> lSteps(299, yrnTestFrameTimeScale / 30);
  lSteps[cDecodeOrderPauseAfter] += 2 * yrnTestFrameTimeScale;
  return WithBFramesAt(lSteps);
}

TyrnTestVideoParams HalfStepsFirstWithBFrames() {
  std::vector<std::int64_t> lSteps(299, yrnTestFrameTimeScale / 30);
  // The first 30 steps are half a frame at 30/s.
  for (std::size_t i = 0; i < 30; ++i) lSteps[i] = yrnTestFrameTimeScale / 60;
  return WithBFramesAt(lSteps);
}

std::string PauseInDecodeOrder() {
  return InDecodeOrder(PauseWithBFrames(), "x264-b3-pause.mp4", "b3-pause-decode-order.mp4", "DTS");
}

std::string HalfStepsFirstInDecodeOrder() {
  return InDecodeOrder(HalfStepsFirstWithBFrames(), "x264-b3-half-steps-first.mp4", "b3-half-steps-decode-order.mp4",
                       "DTS");
}

std::string PauseInDecodeOrderFrom100To200() {
  return InDecodeOrder(PauseWithBFrames(), "x264-b3-pause.mp4", "b3-pause-decode-order-100-200.mp4",
                       "if(between(N\\,100\\,200)\\,DTS\\,PTS)");
}

TyrnTestVideoParams PauseBeforeTheEndWithBFrames(std::int32_t aLastFrames) {
  std::vector<std::int64_t> lSteps(179, yrnTestFrameTimeScale / 30);
  // 179 steps make 180 frames. The pause goes at step 179 − aLastFrames, so with 5 it falls
  // between frames 174 and 175, leaving frames 175 to 179 after it.
  lSteps[static_cast<std::size_t>(179 - aLastFrames)] += 2 * yrnTestFrameTimeScale;
  return WithBFramesAt(lSteps);
}

std::string PauseBeforeTheEndInDecodeOrder(std::int32_t aLastFrames) {
  const std::string lName = "b3-pause-before-the-last-" + std::to_string(aLastFrames);
  return InDecodeOrder(PauseBeforeTheEndWithBFrames(aLastFrames), "x264-" + lName + ".mp4",
                       lName + "-decode-order.mp4", "DTS");
}

TyrnTestVideoParams BelowZeroSource(TyrnTestVideoCodec aCodec) {
  // H.264 takes 180 frames with B-frames at a steady 1/30 s.
  if (aCodec == TyrnTestVideoCodec::H264) return WithBFramesAt(std::vector<std::int64_t>(179, yrnTestFrameTimeScale / 30));
  TyrnTestVideoParams p = StampRunSource(true);
  p.Codec = aCodec;
  // No thread pool of x265's own (ThreadSanitizer would see its threads
  // race).
  p.EncoderOptions = {{"x265-params", "keyint=30:min-keyint=30:scenecut=0:bframes=3:log-level=error:pools=none"}};
  return p;
}

std::string DecodeStampsBelowZero(TyrnTestVideoCodec aCodec) {
  const std::string lKind = aCodec == TyrnTestVideoCodec::Hevc ? "x265" : "x264";
  return InDecodeOrder(BelowZeroSource(aCodec), lKind + "-b3-180.mp4", lKind + "-b3-180-decode-order.mp4", "DTS");
}

const TDecodeOrderGapClip cDecodeOrderGapClips[3] = {
    {"a_pause_of_two_seconds", PauseInDecodeOrder, PauseWithBFrames, 30.0},
    {"declaring_60_with_frames_1_30_s_apart", HalfStepsFirstInDecodeOrder, HalfStepsFirstWithBFrames, 60.0},
    {"a_pause_packets_100_to_200_only", PauseInDecodeOrderFrom100To200, PauseWithBFrames, 30.0},
};

void PrintTo(const TDecodeOrderGapClip& aClip, std::ostream* aOut) { *aOut << aClip.Name; }

TyrnTestVideoParams FastLastFrames() {
  // 185 steps of 1/15 s, then 24 of 1/30 s: 210 frames whose last ones come twice as fast.
  std::vector<std::int64_t> lSteps(185, yrnTestFrameTimeScale / 15);
  lSteps.resize(209, yrnTestFrameTimeScale / 30);
  return WithBFramesAt(lSteps);
}

TyrnTestVideoParams SlowFirstFrames() {
  std::uint32_t lSeed = 77;
  std::vector<std::int64_t> lSteps;
  // Seed 77: the first 31 steps are 55 to 95 ms, the rest 25 to 40 ms.
  for (std::int32_t i = 0; i < 219; ++i) lSteps.push_back(i < 31 ? StepBetween(lSeed, 55, 95) : StepBetween(lSeed, 25, 40));
  return WithBFramesAt(lSteps);
}

TyrnTestVideoParams MillisecondFirstFrames() {
  std::vector<std::int64_t> lSteps(299, yrnTestFrameTimeScale / 30);
  // The first 31 steps are a millisecond each.
  for (std::size_t i = 0; i < 31; ++i) lSteps[i] = yrnTestFrameTimeScale / 1000;
  return WithBFramesAt(lSteps);
}

std::string MillisecondFirstFramesClip() {
  // As MillionPerSecondClip: in thirds of a microsecond, each packet
  // decoded a microsecond after the one before.
  TyrnTestRemuxParams lRemux;
  lRemux.VideoFilter = "setts=time_base=1/3000000:dts=3*N:duration=DURATION*TB/TB_OUT:pts=PTS*TB/TB_OUT";
  return RemuxedCopy(Video("x264-b3-millisecond-first.mp4", MillisecondFirstFrames()),
                     "millisecond-first-million-a-second.mp4", lRemux);
}

namespace {

std::uint64_t BigEndian(const std::string& aBytes, std::size_t aAt, std::size_t aCount) {
  std::uint64_t lValue = 0;
  // Reads aCount bytes, most significant first.
  for (std::size_t i = 0; i < aCount; ++i) lValue = (lValue << 8) | static_cast<unsigned char>(aBytes[aAt + i]);
  return lValue;
}

// The offsets of the 64-bit decode times of the fragments' track fragment
// decode time boxes (moof > traf > tfdt, version 1), in file order.
std::vector<std::size_t> FragmentDecodeTimes(const std::string& aBytes) {
  std::vector<std::size_t> lAt;
  // The boxes from aFrom to aTo: their own offset, size and type.
  const auto lWalk = [&](std::size_t aFrom, std::size_t aTo, const auto& aEach) {
    // A box needs at least 8 bytes: 4 for its size and 4 for its type.
    while (aFrom + 8 <= aTo) {
      const std::uint64_t lSize = BigEndian(aBytes, aFrom, 4);
      // Sizes below 8, including MP4's special values 0 and 1, and boxes reaching past their
      // parent throw instead of looping or reading outside the file.
      if (lSize < 8 || aFrom + lSize > aTo) throw std::logic_error("fragmented test video: a box overruns its parent");
      aEach(aFrom, static_cast<std::size_t>(lSize), aBytes.substr(aFrom + 4, 4));
      aFrom += lSize;
    }
  };
  // Nested as moof > traf > tfdt; each child's walk starts 8 bytes into its parent, past the
  // parent's size and type.
  lWalk(0, aBytes.size(), [&](std::size_t aMoof, std::size_t aMoofSize, const std::string& aType) {
    if (aType != "moof") return;
    lWalk(aMoof + 8, aMoof + aMoofSize, [&](std::size_t aTraf, std::size_t aTrafSize, const std::string& aTrafType) {
      if (aTrafType != "traf") return;
      lWalk(aTraf + 8, aTraf + aTrafSize, [&](std::size_t aBox, std::size_t aSize, const std::string& aBoxType) {
        if (aBoxType != "tfdt") return;
        // The version byte sits at +8 and must be 1 for a 64-bit time. The time follows the 4
        // bytes of version and flags at +12, so the box needs 20 bytes.
        if (aSize < 20 || aBytes[aBox + 8] != 1) throw std::logic_error("fragmented test video: tfdt not version 1");
        lAt.push_back(aBox + 12);
      });
    });
  });
  return lAt;
}

}  // namespace

std::string FragmentsDecodedAt(const std::string& aName, const std::vector<std::int64_t>& aDecodeTimes) {
  // 30 frames a second and cFragmentFrames frames per fragment, with no frames in the index.
  return FragmentsDecodedAt(aName, aDecodeTimes, 30, cFragmentFrames);
}

std::string FragmentsDecodedAt(const std::string& aName, const std::vector<std::int64_t>& aDecodeTimes,
                               std::int32_t aRate, std::int32_t aFrames, bool aFirstInIndex) {
  TyrnTestVideoParams p;
  // frag_keyframe starts a fragment at each key frame and Gop is aFrames, so each fragment holds
  // aFrames frames. With aFirstInIndex there is one group more, the one kept in the moov (no
  // empty_moov).
  p.FrameCount = aFrames * static_cast<std::int32_t>(aDecodeTimes.size() + (aFirstInIndex ? 1 : 0));
  p.RateNum = aRate;
  p.RateDen = 1;
  p.Gop = aFrames;
  p.MuxerOptions = {{"movflags", aFirstInIndex ? "frag_keyframe+default_base_moof"
                                               : "frag_keyframe+empty_moov+default_base_moof"}};
  // The default settings keep the short name; other settings add rate, frames and "-indexed", so
  // that clips with different parameters never share a name.
  const std::string lKind = aRate == 30 && aFrames == cFragmentFrames && !aFirstInIndex
                                ? std::string()
                                : "-" + std::to_string(aRate) + "-" + std::to_string(aFrames) +
                                      (aFirstInIndex ? "-indexed" : "");
  const std::string lSource = Video("fragments-" + std::to_string(aDecodeTimes.size()) + lKind + ".mp4", p);
  const std::string lPath = (Folder() / aName).string();
  std::lock_guard lGuard(gLock);
  if (std::filesystem::exists(lPath)) return lPath;
  std::ifstream lIn(lSource, std::ios::binary);
  std::string lBytes((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
  const std::vector<std::size_t> lAt = FragmentDecodeTimes(lBytes);
  // The patched times must map one to one onto the fragments found.
  if (lAt.size() != aDecodeTimes.size()) throw std::logic_error(aName + ": not one fragment per decode time");
  for (std::size_t i = 0; i < lAt.size(); ++i) {
    const auto lValue = static_cast<std::uint64_t>(aDecodeTimes[i]);
    // Writes each time big-endian: byte b takes bits 56 − 8b down.
    for (std::size_t b = 0; b < 8; ++b) lBytes[lAt[i] + b] = static_cast<char>(lValue >> (56 - 8 * b));
  }
  const std::string lPart = lPath + ".part";
  // The temporary stream is flushed and closed at the end of this statement, before the rename.
  std::ofstream(lPart, std::ios::binary) << lBytes;
  std::filesystem::rename(lPart, lPath);
  return lPath;
}

// Each entry has a name, how far back in seconds, whether the step back is for good, and the frame
// it starts at.
const TStepBack cStepsBack[14] = {
    {"half_a_second_back_at_a_join_at_frame_20", 0.5, false, 20},
    {"a_second_back_at_a_join_at_frame_150", 1.0, false, 150},
    {"half_a_second_back_at_a_join_at_frame_180", 0.5, false, 180},
    {"two_seconds_back_at_a_join_at_frame_180", 2.0, false, 180},
    {"half_a_second_back_at_a_join_at_frame_250", 0.5, false, 250},
    {"a_second_back_at_a_join_at_frame_285", 1.0, false, 285},
    {"half_a_second_back_at_a_join_at_frame_290", 0.5, false, 290},
    {"half_a_second_back_at_a_join_at_frame_298", 0.5, false, 298},
    {"half_a_second_back_at_a_join_at_frame_299", 0.5, false, 299},
    {"two_frames_back_at_a_join_at_frame_150", 2.0 / 30, false, 150},
    {"ten_seconds_back_for_good_from_frame_20", 10.0, true, 20},
    {"ten_seconds_back_for_good_from_frame_200", 10.0, true, 200},
    {"ten_seconds_back_for_good_from_frame_250", 10.0, true, 250},
    {"ten_seconds_back_for_good_from_frame_290", 10.0, true, 290},
};

void PrintTo(const TStepBack& aStep, std::ostream* aOut) { *aOut << aStep.Name; }

namespace {

// aFrames frames of ThreeHundredAt30's kind, untextured, 1/30 s apart but
// for the first, which stands for aHeld frame times beyond its own.
TyrnTestVideoParams FirstFrameHeld(std::int32_t aFrames, std::int32_t aHeld) {
  TyrnTestVideoParams p = ThreeHundredAt30();
  p.Textured = false;
  p.FrameCount = aFrames;
  for (std::int32_t i = 0; i < aFrames; ++i)
    p.FrameTimes.push_back((i + (i > 0 ? aHeld : 0)) * std::int64_t{yrnTestFrameTimeScale} / 30);
  return p;
}

}  // namespace

std::string HeldFirstFrameThenStepBack() {
  TyrnTestVideoParams p = FirstFrameHeld(300, cHeldFrames);
  p.EncoderOptions = {{"x264-params", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0"}};
  TyrnTestRemuxParams lRemux;
  // Frames from 150 on (their time is (150 + cHeldFrames) / 30 s, with half a frame of margin)
  // move back 1 s, and every decode stamp moves back with them.
  lRemux.VideoFilter = "setts=pts=if(gte(PTS*TB\\," + std::to_string((150 + cHeldFrames - 0.5) / 30.0) +
                       ")\\,PTS-1/TB\\,PTS):dts=DTS-1/TB";
  return RemuxedCopy(Video("x264-b3-pyramid-held-300.mp4", p), "held-then-a-second-back-at-150.mp4", lRemux);
}

std::string StepBackClip(const TStepBack& aStep) {
  TyrnTestVideoParams p = ThreeHundredAt30();
  p.Textured = false;
  p.EncoderOptions = {{"x264-params", "bframes=3:b-pyramid=normal:keyint=30:min-keyint=30:scenecut=0"}};
  // A frame is found by its time stamp (PTS x TB: seconds), half a frame
  // either side.
  const auto lAt = [](std::int32_t aFrame) { return std::to_string((aFrame - 0.5) / 30.0); };
  const std::string lBack = std::to_string(aStep.Back);
  TyrnTestRemuxParams lRemux;
  // For good: frames before aStep.Frame are moved Back later, so from that frame on time lies Back
  // behind them. Otherwise frames from aStep.Frame on move Back earlier, along with every decode
  // stamp.
  lRemux.VideoFilter = aStep.ForGood ? "setts=pts=if(lt(PTS*TB\\," + lAt(aStep.Frame) + ")\\,PTS+" + lBack +
                                           "/TB\\,PTS)"
                                     : "setts=pts=if(gte(PTS*TB\\," + lAt(aStep.Frame) + ")\\,PTS-" + lBack +
                                           "/TB\\,PTS):dts=DTS-" + lBack + "/TB";
  // (an edit list would hide the frames stamped before the first: FFmpeg
  // drops them as cut by the edit)
  if (aStep.ForGood) lRemux.MuxerOptions = {{"use_editlist", "0"}};
  return RemuxedCopy(Video("x264-b3-pyramid-300.mp4", p), std::string("step-back-") + aStep.Name + ".mp4", lRemux);
}

namespace {

// A cut of aSource (written as aSourceName) at 2.1 s as aName.
std::string CutAt2s1(const TyrnTestVideoParams& aSource, const std::string& aSourceName, const std::string& aName) {
  TyrnTestRemuxParams lRemux;
  // 21 000 000 units of 100 ns is 2.1 s.
  lRemux.Cut = 21'000'000;
  return RemuxedCopy(Video(aSourceName, aSource), aName, lRemux);
}

TyrnTestVideoParams OpenGop264() {
  TyrnTestVideoParams p;
  p.FrameCount = 300;
  p.Gop = 60;
  p.EncoderOptions = {{"x264-params", "b-adapt=0:bframes=3:b-pyramid=normal:open-gop=1:keyint=60:min-keyint=60"}};
  return p;
}

std::string OpenGop264CutMp4() { return CutAt2s1(OpenGop264(), "x264-open-gop-300.mp4", "x264-open-gop-cut.mp4"); }

// The same source as the MP4 cut, written into a .mov file.
std::string OpenGop264CutMov() { return CutAt2s1(OpenGop264(), "x264-open-gop-300.mp4", "x264-open-gop-cut.mov"); }

std::string ClosedGopHevcCut() {
  TyrnTestVideoParams p = StampRunSource(true);
  p.Codec = TyrnTestVideoCodec::Hevc;
  p.FrameCount = 240;
  // No thread pool of x265's own (ThreadSanitizer would see its threads
  // race).
  p.EncoderOptions = {
      {"x265-params", "keyint=30:min-keyint=30:scenecut=0:bframes=3:open-gop=0:radl=3:log-level=error:pools=none"}};
  return CutAt2s1(p, "x265-closed-gop-240.mp4", "x265-closed-gop-cut.mp4");
}

// aFrames frames at aRate frames a second.
std::string HighRate(std::int32_t aRate, std::int32_t aFrames) {
  TyrnTestVideoParams p;
  p.FrameCount = aFrames;
  p.RateNum = aRate;
  p.RateDen = 1;
  // A key frame every second.
  p.Gop = aRate;
  return Video("x264-" + std::to_string(aRate) + "-a-second.mp4", p);
}

// 2 s at 250/s, 2 s at 300/s and 1 s at 1000/s.
std::string Rate250() { return HighRate(250, 500); }
std::string Rate300() { return HighRate(300, 600); }
std::string Rate1000() { return HighRate(1000, 1000); }

std::string PhonesClip() {
  std::uint32_t lSeed = 5;
  std::vector<std::int64_t> lSteps;
  // 450 frames 25 to 42 ms apart, fixed by seed 5.
  for (std::int32_t i = 0; i < 449; ++i) lSteps.push_back(StepBetween(lSeed, 25, 42));
  return Video("x264-b3-phone.mp4", WithBFramesAt(lSteps));
}

// aSource written with aParams as aName, each packet lasting a frame at
// 30 a second (as FFmpeg's tool writes them: the last frame lasts a frame).
std::string FramesLastingAFrame(const TyrnTestVideoParams& aParams, const std::string& aSource,
                                const std::string& aName) {
  TyrnTestRemuxParams lRemux;
  // A duration of 1 / (30 × TB) ticks is one 30th of a second in the stream's own time base.
  lRemux.VideoFilter = "setts=pts=PTS:dts=DTS:duration=1/(30*TB)";
  return RemuxedCopy(Video(aSource, aParams), aName, lRemux);
}

std::string PyramidFirstFrameHeld() {
  TyrnTestVideoParams p = FirstFrameHeld(210, cHeldFrames);
  p.EncoderOptions = {{"x264-params", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0"}};
  return FramesLastingAFrame(p, "x264-b3-pyramid-held-210-source.mp4", "x264-b3-pyramid-held-210.mp4");
}

std::string HevcFirstFrameHeld() {
  TyrnTestVideoParams p = FirstFrameHeld(210, cHeldFrames);
  p.Codec = TyrnTestVideoCodec::Hevc;
  // No thread pool of x265's own (ThreadSanitizer would see its threads
  // race).
  p.EncoderOptions = {{"x265-params", "keyint=30:min-keyint=30:scenecut=0:log-level=error:pools=none"}};
  return FramesLastingAFrame(p, "x265-held-210-source.mp4", "x265-held-210.mp4");
}

std::string StillTitleRepeatsDropped() {
  // With 89 held frame times the first frame stands for 90 frame times, 3 s.
  return FramesLastingAFrame(FirstFrameHeld(300, 89), "x264-still-title-300-source.mp4", "x264-still-title-300.mp4");
}

std::string PyramidJoinedToOneBFrame() {
  TyrnTestVideoParams p = ThreeHundredAt30();
  p.Textured = false;
  p.FrameCount = 150;
  p.EncoderOptions = {{"x264-params", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0"}};
  const std::string lFirst = Video("x264-b3-pyramid-150.mp4", p);
  // Its own parameter sets before each key frame (the joined file's
  // header holds the first encode's).
  p.EncoderOptions = {{"x264-params", "bframes=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:repeat-headers=1"}};
  TyrnTestRemuxParams lRemux;
  // Then appends the second encode after the first: 150 frames with three pyramid B-frames
  // followed by 150 with one.
  lRemux.Then = Video("x264-b1-150.mp4", p);
  return RemuxedCopy(lFirst, "x264-pyramid-joined-to-b1.mp4", lRemux);
}

}  // namespace

// Each entry has a name, the function that makes the clip, and a rate (0.0 for the variable-rate
// and held-frame clips).
const TOrdinaryClip cOrdinaryClips[12] = {
    {"h264_open_gops_cut_mp4", OpenGop264CutMp4, 30000.0 / 1001.0},
    {"h264_open_gops_cut_mov", OpenGop264CutMov, 30000.0 / 1001.0},
    {"hevc_closed_gops_cut", ClosedGopHevcCut, 30.0},
    {"declaring_250_a_second", Rate250, 250.0},
    {"declaring_300_a_second", Rate300, 300.0},
    {"declaring_1000_a_second", Rate1000, 1000.0},
    {"a_phones_variable_rate", PhonesClip, 0.0},
    {"a_variable_rate_starting_slowly", [] { return Video("x264-b3-slow-first.mp4", SlowFirstFrames()); }, 0.0},
    {"h264_pyramid_first_frame_held_3_s", PyramidFirstFrameHeld, 0.0},
    {"hevc_first_frame_held_3_s", HevcFirstFrameHeld, 0.0},
    {"a_still_title_whose_repeats_were_dropped", StillTitleRepeatsDropped, 0.0},
    {"h264_pyramid_joined_to_one_b_frame", PyramidJoinedToOneBFrame, 30.0},
};

void PrintTo(const TOrdinaryClip& aClip, std::ostream* aOut) { *aOut << aClip.Name; }

std::string HevcCutNearItsEnd() {
  TyrnTestVideoParams p;
  p.Codec = TyrnTestVideoCodec::Hevc;
  p.Width = 1920;
  p.Height = 1080;
  p.FrameCount = 90;
  p.RateNum = 30;
  p.RateDen = 1;
  p.Gop = 30;
  // No thread pool of x265's own (ThreadSanitizer would see its threads
  // race): the writer's settings with pools off.
  p.EncoderOptions = {{"crf", "40"},
                      {"preset", "ultrafast"},
                      {"x265-params", "keyint=30:min-keyint=30:scenecut=0:open-gop=1:log-level=error:pools=none"}};
  p.MuxerOptions = {{"movflags", "+faststart"}};
  const std::string lWhole = Video("x265-1080p-90.mp4", p);
  // A 1080p HEVC clip with its index in front, cut to 96% of its bytes.
  return CutCopy(lWhole, "x265-1080p-90-cut-96.mp4", std::filesystem::file_size(lWhole) * 96 / 100);
}

std::string SoundPastTheVideo() {
  TyrnTestVideoParams p = ThreeHundredAt30();
  p.FrameCount = 150;
  TyrnTestRemuxParams lRemux;
  // An audio track that lasts cSoundEnd, beyond the 150 frames of video.
  lRemux.AudioDuration = cSoundEnd;
  return RemuxedCopy(Video("x264-150.mp4", p), "sound-past-the-video.mp4", lRemux);
}

std::string AviCutAtHalf() {
  const std::string lWhole = Video("mpeg4-300.avi", ThreeHundredFrames(TyrnTestVideoCodec::Mpeg4));
  const TyrnTestVideoFacts lFacts = yrnInspectTestVideo(lWhole);
  if (lFacts.PacketPositions.size() != 300) throw std::logic_error("mpeg4-300.avi: not 300 packets");
  // A packet's position is that of its data, after the chunk's id and size.
  return CutCopy(lWhole, "mpeg4-300-cut-half.avi", static_cast<std::uintmax_t>(lFacts.PacketPositions[150] - 8));
}

// Time of frame aIndex at 30/s in units of 100 ns, rounded: Time30(1) = 333333, Time30(2) =
// 666667.
std::int64_t Time30(std::int32_t aIndex) { return std::llround(aIndex * 10'000'000.0 / 30.0); }

std::int32_t FrameOf30(std::int64_t aTime) {
  // The truncated estimate is then corrected both ways, so any time from Time30(i) up to just
  // before Time30(i + 1) gives i. For 666666 the estimate is 1, and since Time30(2) = 666667 is
  // later, it stays 1.
  auto i = static_cast<std::int32_t>(aTime * 30 / 10'000'000);
  while (Time30(i + 1) <= aTime) ++i;
  while (i > 0 && Time30(i) > aTime) --i;
  return i;
}

std::vector<std::int32_t> FramesThere(const std::string& aPath) {
  std::vector<std::int32_t> lFrames;
  TyrnVideoFrameExtractor lReader(nullptr, 1);
  // An empty list means the reader could not start or open the file.
  if (!lReader.Startup() || !lReader.Open(aPath, false)) return lFrames;
  // Starts with the frame the open delivered, then one entry per read, in delivery order.
  do {
    lFrames.push_back(DeliveredIndex(lReader));
  } while (lReader.ReadSample(0, true));
  return lFrames;
}

std::int32_t DeliveredIndex(const IyrnVideoFrameExtractor& aExtractor) {
  const TyrnVideoFrameInfo& lInfo = aExtractor.FrameInfo();
  // -2 when there are no frame data, as after the end of the file or with hardware frames.
  if (lInfo.FrameData == nullptr) return -2;
  // Width also serves as the row pitch.
  return yrnReadTestFrameIndex(lInfo.FrameData, lInfo.Width, lInfo.Width, lInfo.Height);
}

}  // namespace yrn::testfiles
