// A generated 20 s 1080p route video with textured motion (libx264 with
// B-frames, 29.97 frames a second, a key frame every 60 frames):
// - frames a second forward through the decoder and through the player;
// - seeks a second to random frames, on that video and on one with open
//   GOPs (B-pyramid, key frames whose leading frames lean on the GOP before);
// - the decoder's time for the whole file against
//   `ffmpeg -threads N -i <file> -f null -` with the same thread count;
// - a ride at 1x through the player's thread, a rendered frame every 1/60 s
//   of the wall clock, on a generated 3 s 640 x 360 textured video of 300
//   frames a second: the rendered frames whose picture is not the frame
//   that covers their target, how far the picture lagged at most, and the
//   reach of the player's skip rule (three frame durations);
// - the open of a 10-minute 1080p route video: its time through the page
//   cache, the bytes it reads (and their share of the file), and its time
//   through a reader of 2 MB/s (the time through the page cache plus the
//   bytes read at that rate).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "render/video/rlv_play.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/video_frame_extractor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::int32_t Threads() { return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

constexpr std::int32_t kHighRate = 300;

// aFrames frames of textured 1080p video (29.97 frames a second), a key
// frame every 60 frames.
yrn::TyrnTestVideoParams Textured1080(std::int32_t aFrames) {
  yrn::TyrnTestVideoParams lParams;
  lParams.Width = 1920;
  lParams.Height = 1080;
  lParams.FrameCount = aFrames;
  lParams.Gop = 60;
  lParams.Textured = true;
  lParams.Threads = 0;
  return lParams;
}

struct TBenchVideo {
  fs::path Folder;
  std::string Path;
  std::string OpenGopPath;
  TBenchVideo() {
    av_log_set_level(AV_LOG_ERROR);
    Folder = fs::temp_directory_path() / ("zelvo-bench-video-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    Path = (Folder / "ride.1080.mp4").string();
    OpenGopPath = (Folder / "ride-open-gop.1080.mp4").string();
    yrn::TyrnTestVideoParams lParams = Textured1080(600);
    yrn::yrnWriteTestVideo(Path, lParams);
    lParams.EncoderOptions = {{"x264-params", "b-adapt=0:bframes=3:b-pyramid=normal:open-gop=1:keyint=60"}};
    yrn::yrnWriteTestVideo(OpenGopPath, lParams);
  }
  ~TBenchVideo() {
    std::error_code lError;
    fs::remove_all(Folder, lError);
  }
};

const TBenchVideo& Videos() {
  static TBenchVideo lVideos;
  return lVideos;
}

const std::string& Video() { return Videos().Path; }

// The video of 300 frames a second (written on first use).
const std::string& HighRateVideo() {
  static const std::string lPath = [] {
    const std::string lHighRate = (Videos().Folder / "ride-300.360.mp4").string();
    yrn::TyrnTestVideoParams lParams;
    lParams.Width = 640;
    lParams.Height = 360;
    lParams.RateNum = kHighRate;
    lParams.RateDen = 1;
    lParams.FrameCount = 3 * kHighRate;
    lParams.Gop = kHighRate;
    lParams.Textured = true;
    lParams.Threads = 0;
    yrn::yrnWriteTestVideo(lHighRate, lParams);
    return lHighRate;
  }();
  return lPath;
}

// Seconds for one forward pass over the whole file; the frame count in aFrames.
double DecodeAll(std::int64_t& aFrames) {
  yrn::TyrnVideoFrameExtractor lExtractor(nullptr, Threads());
  lExtractor.Startup();
  const auto lStart = std::chrono::steady_clock::now();
  if (!lExtractor.Open(Video(), false)) return 0;
  aFrames = 1;
  while (lExtractor.ReadSample(0, true)) ++aFrames;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
}

void BM_ExtractorForward(benchmark::State& aState) {
  Video();
  std::int64_t lFrames = 0;
  for (auto _ : aState) {
    std::int64_t lPass = 0;
    aState.SetIterationTime(DecodeAll(lPass));
    lFrames += lPass;
  }
  aState.counters["fps"] = benchmark::Counter(static_cast<double>(lFrames), benchmark::Counter::kIsRate);
  aState.counters["threads"] = Threads();
}
BENCHMARK(BM_ExtractorForward)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlayerForward(benchmark::State& aState) {
  Video();
  std::int64_t lFrames = 0;
  for (auto _ : aState) {
    auto lExtractor = std::make_shared<yrn::TyrnVideoFrameExtractor>(nullptr, Threads());
    qtn::TqtnRlvPlay lPlayer(lExtractor);
    lPlayer.Open(Video(), 0, false);
    qtn::TqtnRlvPlayStatus lStatus;
    lPlayer.GetStatus(lStatus);
    const std::int64_t F = lStatus.FrameInfo.FrameDuration;
    const auto lStart = std::chrono::steady_clock::now();
    // The render thread's way: the next target once the status shows a new frame.
    std::int64_t lShown = lStatus.FrameInfo.LastSampleTime;
    for (int i = 1; i < 599; ++i) {
      lPlayer.Position(lShown + F + F / 2);
      do {
        std::this_thread::yield();
        lPlayer.GetStatus(lStatus);
      } while (lStatus.FrameInfo.LastSampleTime <= lShown);
      lShown = lStatus.FrameInfo.LastSampleTime;
      ++lFrames;
    }
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count());
  }
  aState.counters["fps"] = benchmark::Counter(static_cast<double>(lFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerForward)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void Seeks(benchmark::State& aState, const std::string& aPath) {
  yrn::TyrnVideoFrameExtractor lExtractor(nullptr, Threads());
  lExtractor.Startup();
  if (!lExtractor.Open(aPath, false)) {
    aState.SkipWithError("the video did not open");
    return;
  }
  const std::int64_t lDuration = lExtractor.FrameInfo().Duration;
  std::mt19937_64 lRandom(108);
  std::uniform_int_distribution<std::int64_t> lPick(0, lDuration - 1);
  for (auto _ : aState) benchmark::DoNotOptimize(lExtractor.Seek(lPick(lRandom)));
  aState.counters["seeks_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExtractorSeek(benchmark::State& aState) { Seeks(aState, Video()); }
BENCHMARK(BM_ExtractorSeek)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ExtractorSeekOpenGop(benchmark::State& aState) { Seeks(aState, Videos().OpenGopPath); }
BENCHMARK(BM_ExtractorSeekOpenGop)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The index of the frame a status shows (-1: none readable).
std::int32_t ShownIndex(const qtn::TqtnRlvPlayStatus& aStatus) {
  const yrn::TyrnVideoFrameInfo& lInfo = aStatus.FrameInfo;
  std::lock_guard lGuard(*lInfo.FrameLock);
  if (lInfo.FrameData == nullptr) return -1;
  return yrn::yrnReadTestFrameIndex(lInfo.FrameData, lInfo.Width, lInfo.Width, lInfo.Height);
}

void BM_PlayerRealTimeHighRate(benchmark::State& aState) {
  const std::string& lPath = HighRateVideo();
  std::int64_t lTicks = 0, lOff = 0, lMostBehind = 0, lReach = 0;
  for (auto _ : aState) {
    auto lExtractor = std::make_shared<yrn::TyrnVideoFrameExtractor>(nullptr, Threads());
    qtn::TqtnRlvPlay lPlayer(lExtractor);
    lPlayer.Open(lPath, 0, false);
    qtn::TqtnRlvPlayStatus lStatus;
    lPlayer.GetStatus(lStatus);
    if (lStatus.State != qtn::qtnRlvPlayOpen) {
      aState.SkipWithError("the video did not open");
      return;
    }
    const std::int64_t lDuration = lStatus.FrameInfo.Duration;
    lReach = qtn::qtnRlvSkipBehind * lStatus.FrameInfo.FrameDuration;
    const auto lStart = std::chrono::steady_clock::now();
    for (auto lTick = lStart;; lTick += std::chrono::microseconds(1'000'000 / 60)) {
      std::this_thread::sleep_until(lTick);
      const std::int64_t lTarget =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - lStart).count() / 100;
      if (lTarget >= lDuration) break;
      lPlayer.Position(lTarget);
      lPlayer.GetStatus(lStatus);
      // Frame i at i / rate: the one that covers the target is the last at or before it.
      const auto lCovering = static_cast<std::int32_t>(lTarget * kHighRate / 10'000'000);
      const std::int32_t lShown = ShownIndex(lStatus);
      ++lTicks;
      if (lShown != lCovering) ++lOff;
      const std::int64_t lShownTime = static_cast<std::int64_t>(lShown) * 10'000'000 / kHighRate;
      lMostBehind = std::max(lMostBehind, lTarget - lShownTime);
    }
  }
  const auto lRides = static_cast<double>(aState.iterations());
  aState.counters["ticks"] = static_cast<double>(lTicks) / lRides;
  aState.counters["off_ticks"] = static_cast<double>(lOff) / lRides;
  aState.counters["most_behind_ms"] = static_cast<double>(lMostBehind) / 10'000.0;
  aState.counters["skip_reach_ms"] = static_cast<double>(lReach) / 10'000.0;
}
BENCHMARK(BM_PlayerRealTimeHighRate)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// aIn's video packets copied aTimes times one after the other into aOut,
// each copy's stamps moved on by the length of the clip, without
// re-encoding.
void Concatenate(const std::string& aIn, const std::string& aOut, int aTimes) {
  AVFormatContext* lIn = nullptr;
  if (avformat_open_input(&lIn, aIn.c_str(), nullptr, nullptr) < 0)
    throw std::runtime_error("Concatenate: " + aIn + " does not open");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> lInGuard(
      lIn, [](AVFormatContext* aContext) { avformat_close_input(&aContext); });
  if (avformat_find_stream_info(lIn, nullptr) < 0 || lIn->nb_streams != 1)
    throw std::runtime_error("Concatenate: " + aIn + " is not one video");
  const AVStream* lInStream = lIn->streams[0];
  std::vector<AVPacket*> lPackets;
  const auto lFree = [&lPackets] {
    for (AVPacket*& lPacket : lPackets) av_packet_free(&lPacket);
  };
  for (AVPacket* lPacket = av_packet_alloc(); lPacket != nullptr; lPacket = av_packet_alloc()) {
    if (av_read_frame(lIn, lPacket) < 0) {
      av_packet_free(&lPacket);
      break;
    }
    lPackets.push_back(lPacket);
  }
  const std::int64_t lSpan = static_cast<std::int64_t>(lPackets.size()) *
                             av_rescale_q(1, av_inv_q(lInStream->r_frame_rate), lInStream->time_base);
  AVFormatContext* lOut = nullptr;
  if (avformat_alloc_output_context2(&lOut, nullptr, nullptr, aOut.c_str()) < 0) {
    lFree();
    throw std::runtime_error("Concatenate: no muxer for " + aOut);
  }
  AVStream* lOutStream = avformat_new_stream(lOut, nullptr);
  bool lWritten = lOutStream != nullptr && avcodec_parameters_copy(lOutStream->codecpar, lInStream->codecpar) >= 0;
  if (lWritten) {
    lOutStream->codecpar->codec_tag = 0;
    lOutStream->time_base = lInStream->time_base;
    lWritten = avio_open(&lOut->pb, aOut.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(lOut, nullptr) >= 0;
  }
  for (int i = 0; lWritten && i < aTimes; ++i) {
    for (const AVPacket* lPacket : lPackets) {
      AVPacket* lCopy = av_packet_clone(lPacket);
      if (lCopy == nullptr) {
        lWritten = false;
        break;
      }
      lCopy->pts += i * lSpan;
      lCopy->dts += i * lSpan;
      lCopy->pos = -1;
      av_packet_rescale_ts(lCopy, lInStream->time_base, lOutStream->time_base);
      lWritten = av_interleaved_write_frame(lOut, lCopy) >= 0;
      av_packet_free(&lCopy);
      if (!lWritten) break;
    }
  }
  lWritten = lWritten && av_write_trailer(lOut) >= 0;
  avio_closep(&lOut->pb);
  avformat_free_context(lOut);
  lFree();
  if (!lWritten) throw std::runtime_error("Concatenate: " + aOut + " was not written");
}

// A 10-minute 1080p route video (written on first use): four seconds of
// textured video at 30 frames a second and 8 Mbit/s with B-frames and a
// key frame every two seconds, copied 150 times one after the other without re-encoding,
// so that its packets, its index of 18,000 frames and its layout are those
// of a long route video.
const std::string& LongVideo() {
  static const std::string lPath = [] {
    const std::string lClip = (Videos().Folder / "ride-4s.1080.mp4").string();
    const std::string lLong = (Videos().Folder / "ride-10min.1080.mp4").string();
    yrn::TyrnTestVideoParams lParams = Textured1080(120);
    lParams.RateNum = 30;
    lParams.RateDen = 1;
    // About 1 MB a second, as a filmed route's.
    lParams.EncoderOptions = {{"x264-params", "bitrate=8000:vbv-maxrate=8000:vbv-bufsize=8000"}};
    yrn::yrnWriteTestVideo(lClip, lParams);
    Concatenate(lClip, lLong, 150);
    return lLong;
  }();
  return lPath;
}

// Bytes this process has read through read() and its kin (/proc/self/io).
std::uint64_t BytesRead() {
  std::ifstream lIo("/proc/self/io");
  std::string lKey;
  std::uint64_t lValue = 0;
  while (lIo >> lKey >> lValue)
    if (lKey == "rchar:") return lValue;
  return 0;
}

// The open of the 10-minute video, timed through the page cache, or
// through a reader of 2 MB/s (aSlow): its bytes read at that rate on top.
void OpenLong(benchmark::State& aState, bool aSlow) {
  constexpr double kSlowBytesPerSecond = 2'000'000.0;
  const std::string& lPath = LongVideo();
  const auto lFileBytes = static_cast<double>(fs::file_size(lPath));
  double lBytes = 0;
  double lSeconds = 0;
  for (auto _ : aState) {
    yrn::TyrnVideoFrameExtractor lExtractor(nullptr, Threads());
    lExtractor.Startup();
    const std::uint64_t lBefore = BytesRead();
    const auto lStart = std::chrono::steady_clock::now();
    const bool lOpened = lExtractor.Open(lPath, false);
    const double lTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
    const auto lRead = static_cast<double>(BytesRead() - lBefore);
    if (!lOpened || lExtractor.FrameInfo().FrameCount != 18'000) {
      aState.SkipWithError("the long video did not open as 18,000 frames");
      return;
    }
    const double lIteration = aSlow ? lTook + lRead / kSlowBytesPerSecond : lTook;
    aState.SetIterationTime(lIteration);
    lBytes += lRead;
    lSeconds += lIteration;
  }
  const auto lOpens = static_cast<double>(aState.iterations());
  aState.counters["bytes_read"] = lBytes / lOpens;
  aState.counters["share_of_file"] = lBytes / lOpens / lFileBytes;
  aState.counters["file_bytes"] = lFileBytes;
  aState.counters["open_s"] = lSeconds / lOpens;
}

void BM_ExtractorOpenLongCached(benchmark::State& aState) { OpenLong(aState, false); }
BENCHMARK(BM_ExtractorOpenLongCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExtractorOpenLongSlowReader(benchmark::State& aState) { OpenLong(aState, true); }
BENCHMARK(BM_ExtractorOpenLongSlowReader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Seconds `ffmpeg -threads N -i <file> -f null -` takes; negative when the
// program is not there.
double RunFfmpeg() {
  const std::string lThreads = std::to_string(Threads());
  const char* lArgs[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", lThreads.c_str(), "-i",
                         Video().c_str(), "-f", "null", "-", nullptr};
  const auto lStart = std::chrono::steady_clock::now();
  pid_t lPid = 0;
  if (posix_spawnp(&lPid, "ffmpeg", nullptr, nullptr, const_cast<char* const*>(lArgs), environ) != 0) return -1;
  int lStatus = 0;
  if (waitpid(lPid, &lStatus, 0) != lPid || !WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
}

void BM_ExtractorAgainstFfmpeg(benchmark::State& aState) {
  Video();
  double lOurs = 0, lTheirs = 0;
  for (auto _ : aState) {
    std::int64_t lFrames = 0;
    const double lPass = DecodeAll(lFrames);
    lOurs += lPass;
    const double lFfmpeg = RunFfmpeg();
    if (lFfmpeg < 0) {
      aState.SkipWithError("ffmpeg is not installed: comparison skipped");
      return;
    }
    lTheirs += lFfmpeg;
    aState.SetIterationTime(lPass);
  }
  aState.counters["extractor_s"] = lOurs / static_cast<double>(aState.iterations());
  aState.counters["ffmpeg_s"] = lTheirs / static_cast<double>(aState.iterations());
  aState.counters["ratio"] = lOurs / lTheirs;
  aState.counters["threads"] = Threads();
}
BENCHMARK(BM_ExtractorAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
