#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <span>
#include <mutex>

#include "render/video/ffmpeg_log.h"
#include "ridedata/media/media_utils.h"

namespace yrn {

namespace {

constexpr AVRational kMediaTime{1, 10'000'000};
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,asf,avi";
constexpr const char* kStepOpen = "TyrnVideoFrameExtractor.MediaOpen(";
constexpr const char* kStepSeek = "TyrnVideoFrameExtractor.Seek, SetCurrentPosition";
constexpr const char* kStepRead = "TyrnVideoFrameExtractor.ReadSample (ReadSample)";
constexpr const char* kStepNoTimes = "TyrnVideoFrameExtractor.MediaOpen (stamps tell no frame times)";
constexpr const char* kStepNoFirstFrame = "TyrnVideoFrameExtractor.MediaOpen (no first frame decodes)";
constexpr const char* kStepEnds = "TyrnVideoFrameExtractor.ReadSample (file ends at ";
// Data may end this much short of the duration (100 ns) before it counts
// as cut (containers round, and the last frame may be shown longer).
constexpr std::int64_t kEndSlack = 10'000'000;
// A second (100 ns): the first step back of a seek that landed late.
constexpr std::int64_t kSecond = 10'000'000;
// Seeks further back after one that landed late, at most; then the start.
constexpr int kMaxStepsBack = 48;
// Errors the decoder may hand back while draining before the data counts
// as ended (frame threads hand back one for each thread).
constexpr int kMaxDrainErrors = 64;
// Packets read at most from the last key frame to find the end of the
// last frame (a long last GOP is cut there: its end is then estimated).
constexpr int kMaxEndPackets = 1024;
// A frame stamped out of line is judged by the stamps of the frames still
// to come: the packets in the decoder and those read ahead of it (they are
// compressed and cheap to hold, unlike decoded frames). Packets read ahead
// at most: ten seconds' at the nominal rate, at least kMinReadAhead, at
// most kMaxReadAhead, and kMaxReadAheadBytes bytes, whatever the file
// declares.
constexpr std::size_t kMinReadAhead = 8;
constexpr std::int64_t kReadAheadSeconds = 10;
constexpr std::size_t kMaxReadAhead = 4096;
constexpr std::size_t kMaxReadAheadBytes = 64u << 20;
// A declared rate above the most a route video has (or none): the nominal
// step comes from the stamps of the first kStepPackets packets.
constexpr std::size_t kStepPackets = 32;
// Frames a decoder reorders at most (H.264's and HEVC's bound): also the
// most packets after a frame's own that its stamp is judged by.
constexpr std::int32_t kMaxCatchUp = 16;
// Stamps of packets in the decoder kept at most (the decoder holds fewer:
// up to 16 it reorders, and one for each frame thread).
constexpr std::size_t kMaxInDecoder = 64;
// Frames decoded at the open, at most, to tell whether a decoder that may
// reorder frames does, where the first packets carry their decode stamps.
constexpr int kReorderProbe = 16;
constexpr const char* kStepDeliver = "TyrnVideoFrameExtractor.ReadSampleMem";
constexpr const char* kStepDeliverHardware = "TyrnVideoFrameExtractor.ReadSample9 (StretchRect)";

// Stamps come from the file: a crafted one may hold any 64-bit value. Their
// sums and differences are taken in 128 bits and saturate at the ends of
// the 64-bit range, one short of its least value (AV_NOPTS_VALUE, "none"),
// so that no sum wraps round and no frame's time runs backwards.
constexpr std::int64_t kLeastStamp = INT64_MIN + 1;

std::int64_t Saturated(__int128 aValue) {
  if (aValue > INT64_MAX) return INT64_MAX;
  if (aValue < kLeastStamp) return kLeastStamp;
  return static_cast<std::int64_t>(aValue);
}

std::int64_t Plus(std::int64_t a, std::int64_t b) { return Saturated(static_cast<__int128>(a) + b); }
std::int64_t Minus(std::int64_t a, std::int64_t b) { return Saturated(static_cast<__int128>(a) - b); }
std::int64_t Times(std::int64_t a, std::int64_t b) { return Saturated(static_cast<__int128>(a) * b); }

// aStamp in aFrom rescaled to aTo as av_rescale_q does, saturated where
// the result leaves the 64-bit range (av_rescale_q answers INT64_MIN).
std::int64_t Rescaled(std::int64_t aStamp, AVRational aFrom, AVRational aTo) {
  const std::int64_t lValue = av_rescale_q(aStamp, aFrom, aTo);
  if (lValue != INT64_MIN) return lValue;
  return aStamp < 0 ? kLeastStamp : INT64_MAX;
}

// The median of aSteps (not empty), which it reorders.
std::int64_t MedianOf(std::span<std::int64_t> aSteps) {
  const auto lMiddle = aSteps.begin() + static_cast<std::ptrdiff_t>(aSteps.size() / 2);
  std::nth_element(aSteps.begin(), lMiddle, aSteps.end());
  return *lMiddle;
}

// The usual step between aStamps in presentation order: the median of the
// steps between neighbours that differ; 0 when none do.
std::int64_t UsualStepOf(std::vector<std::int64_t> aStamps) {
  std::sort(aStamps.begin(), aStamps.end());
  std::vector<std::int64_t> lSteps;
  for (std::size_t i = 1; i < aStamps.size(); ++i)
    if (aStamps[i] > aStamps[i - 1]) lSteps.push_back(Minus(aStamps[i], aStamps[i - 1]));
  return lSteps.empty() ? 0 : MedianOf(lSteps);
}

// Whether aStamps (two at least), in order, each lie aStep after the one
// before, within a tick.
bool KeepStep(std::vector<std::int64_t> aStamps, std::int64_t aStep) {
  if (aStamps.size() < 2) return false;
  std::sort(aStamps.begin(), aStamps.end());
  for (std::size_t i = 1; i < aStamps.size(); ++i)
    if (std::llabs(Minus(Minus(aStamps[i], aStamps[i - 1]), aStep)) > 1) return false;
  return true;
}

// The frames a decoder holds back to show aStamps (presentation stamps in
// decode order) in their order: the most of the aMost stamps before one
// that lie after it (as FFmpeg's MP4 reader estimates a stream's delay).
std::size_t ReorderDepthOf(const std::vector<std::int64_t>& aStamps, std::size_t aMost) {
  std::size_t lDepth = 0;
  for (std::size_t i = 0; i < aStamps.size(); ++i) {
    std::size_t lAfter = 0;
    for (std::size_t j = i > aMost ? i - aMost : 0; j < i; ++j)
      if (aStamps[j] > aStamps[i]) ++lAfter;
    lDepth = std::max(lDepth, lAfter);
  }
  return lDepth;
}

// The time from aFrom to the distinct stamp of aStamps aFrames after it;
// AV_NOPTS_VALUE where there are not that many.
std::int64_t SpanFrom(std::vector<std::int64_t> aStamps, std::int64_t aFrom, std::size_t aFrames) {
  std::erase_if(aStamps, [aFrom](std::int64_t aStamp) { return aStamp < aFrom; });
  std::sort(aStamps.begin(), aStamps.end());
  aStamps.erase(std::unique(aStamps.begin(), aStamps.end()), aStamps.end());
  if (aStamps.size() <= aFrames) return AV_NOPTS_VALUE;
  return Minus(aStamps[aFrames], aStamps.front());
}

bool IsAvi(const std::string& aFileName) {
  const auto lDot = aFileName.find_last_of('.');
  if (lDot == std::string::npos || aFileName.find('/', lDot) != std::string::npos) return false;
  std::string lExt = aFileName.substr(lDot);
  for (char& c : lExt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return lExt == ".AVI";
}

}  // namespace

bool yrnHasH264Decoder() { return avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr; }

bool yrnVideoRateInRange(double aRate) { return aRate >= yrnVideoLeastRate && aRate <= yrnVideoMostRate; }

bool yrnVideoRateDescribed(double aRate) { return aRate >= yrnVideoLeastRate && aRate <= yrnVideoMostDeclaredRate; }

void yrnVideoFrameCount(std::int64_t aDuration, float aRate, std::int64_t& aFrameCount,
                        std::int64_t& aFrameDuration) {
  if (!yrnVideoRateDescribed(aRate)) aRate = 30.0f;
  const float lCount = static_cast<float>(aDuration) * aRate / 10'000'000.0f;
  // (a crafted duration may give more frames than 64 bits hold)
  constexpr float kMostFrames = 9.0e18f;
  aFrameCount = lCount >= 1.0f ? static_cast<std::int64_t>(std::trunc(std::min(lCount, kMostFrames))) : 0;
  const double lFrame = aFrameCount > 0
                            ? std::trunc(static_cast<double>(aDuration) / static_cast<double>(aFrameCount))
                            : std::trunc(10'000'000.0 / aRate);
  aFrameDuration = static_cast<std::int64_t>(std::clamp(lFrame, static_cast<double>(yrnVideoLeastFrameDuration),
                                                       static_cast<double>(yrnVideoMostFrameDuration)));
}

void yrnDisplayTurn(const std::int32_t aMatrix[9], std::int32_t& aRotation, bool& aMirrored) {
  aRotation = 0;
  aMirrored = false;
  const double a = aMatrix[0], b = aMatrix[1], c = aMatrix[3], d = aMatrix[4];
  const double lDeterminant = a * d - b * c;
  if (lDeterminant == 0) return;
  // A point (p, q) of the frame (y down) is shown at (a p + c q, b p + d q):
  // turned clockwise by t that is a = cos t, b = sin t; mirrored first,
  // a = -cos t, b = -sin t.
  aMirrored = lDeterminant < 0;
  const double lDegrees = std::atan2(aMirrored ? -b : b, aMirrored ? -a : a) * 180.0 / M_PI;
  const auto lQuarters = static_cast<std::int32_t>(std::lround(lDegrees / 90.0));
  aRotation = ((lQuarters % 4 + 4) % 4) * 90;
}

TyrnVideoFrameExtractor::TyrnVideoFrameExtractor(IyrnVideoHardwareProviderRef aHardware, std::int32_t aThreads)
    : fHardware(aHardware ? std::move(aHardware) : std::make_shared<TyrnNoVideoHardware>()),
      fThreads(aThreads),
      fDecoderCheck(yrnHasH264Decoder),
      fAheadBytesMost(kMaxReadAheadBytes) {
  yrnRouteFfmpegLog();
  fInfo.FrameLock = std::make_shared<TyrnFrameLock>();
  fInfo.Reset();
  fPacket = av_packet_alloc();
  fFrame = av_frame_alloc();
  fHeld = av_frame_alloc();
  fKept = av_frame_alloc();
  fSkippedLast = av_packet_alloc();
}

TyrnVideoFrameExtractor::~TyrnVideoFrameExtractor() {
  Close();
  if (fStarted) ReleaseHardware();
  Shutdown();
  av_packet_free(&fPacket);
  av_frame_free(&fFrame);
  av_frame_free(&fHeld);
  av_frame_free(&fKept);
  ForgetNeighbours();
  av_packet_free(&fSkippedLast);
}

void TyrnVideoFrameExtractor::SetDecoderCheck(std::function<bool()> aCheck) { fDecoderCheck = std::move(aCheck); }

bool TyrnVideoFrameExtractor::Startup() {
  if (fStarted) return true;
  if (fPacket == nullptr || fFrame == nullptr || fHeld == nullptr || fKept == nullptr || fSkippedLast == nullptr ||
      !fDecoderCheck ||
      !fDecoderCheck())
    return false;
  fStarted = true;
  fStartedByThis = true;
  return true;
}

void TyrnVideoFrameExtractor::Shutdown() {
  if (!fStartedByThis) return;
  fStartedByThis = false;
  fStarted = false;
}

bool TyrnVideoFrameExtractor::SetupHardware() {
  if (fHardwareSetUp) return true;
  if (!fStartedByThis) return false;
  fHardwareSetUp = fHardware->IsReady();
  return fHardwareSetUp;
}

void TyrnVideoFrameExtractor::ReleaseHardware() { fHardwareSetUp = false; }

void TyrnVideoFrameExtractor::ClearError() {
  fLastResult = 0;
  fLastStep.clear();
}

bool TyrnVideoFrameExtractor::CheckResult(std::int32_t aCode, const std::string& aStep) {
  fLastResult = aCode;
  if (aCode < 0)
    fLastStep = aStep;
  else
    fLastStep.clear();
  return aCode >= 0;
}

bool TyrnVideoFrameExtractor::Open(const std::string& aFileName, bool aUseHardware) {
  Close();
  fFirstRead = true;
  if (fHardwareDisabled) aUseHardware = false;
  std::lock_guard lGuard(*fInfo.FrameLock);
  if (aUseHardware && SetupHardware() && MediaOpen(aFileName, true)) return true;
  return MediaOpen(aFileName, false);
}

void TyrnVideoFrameExtractor::Close() {
  std::lock_guard lGuard(*fInfo.FrameLock);
  if (fInfo.Open || fFormat != nullptr) {
    if (fInfo.HardwareFrames) fHardware->ReleaseSharedTexture();
    fInfo.Reset();
    ReleaseMedia();
  }
  fLastResult = 0;
}

void TyrnVideoFrameExtractor::ReleaseMedia() {
  avcodec_free_context(&fDecoder);
  avformat_close_input(&fFormat);
  fStream = -1;
  fDraining = false;
  fDataEnd = -1;
  fDataCut = false;
  fMostAhead = 0;
  fMostAheadBytes = 0;
  fLead = AV_NOPTS_VALUE;
  fCatchUp = -1;
  fDecodeOrder = false;
  fFirstDts = AV_NOPTS_VALUE;
  fStepFromStamps = false;
  fReorderSeen = false;
  fRecentCount = 0;
  fRecentNext = 0;
  fNalLayout = TyrnNalLayout{};
  fSkipBefore = AV_NOPTS_VALUE;
  if (fPacket != nullptr) av_packet_unref(fPacket);
  if (fFrame != nullptr) av_frame_unref(fFrame);
  if (fHeld != nullptr) av_frame_unref(fHeld);
  if (fKept != nullptr) av_frame_unref(fKept);
  ForgetNeighbours();
}

bool TyrnVideoFrameExtractor::Abandon(bool aDisableHardware) {
  if (aDisableHardware) fHardwareDisabled = true;
  if (fInfo.HardwareFrames) fHardware->ReleaseSharedTexture();
  fInfo.Reset();
  ReleaseMedia();
  fLastResult = 0;  // as Close: the failed step's text stays
  return false;
}

bool TyrnVideoFrameExtractor::GrowBuffer(std::size_t aBytes) {
  if (aBytes <= fCapacity) return true;
  std::unique_ptr<std::uint8_t[]> lRaw(new (std::nothrow) std::uint8_t[aBytes + 16]);
  if (!lRaw) return false;
  const auto lAddress = reinterpret_cast<std::uintptr_t>(lRaw.get());
  fBuffer = lRaw.get() + ((16 - lAddress % 16) % 16);
  // The old buffer stays allocated: a status copied before the growth may
  // still point into it.
  if (fRaw) fRetired.push_back(std::move(fRaw));
  fRaw = std::move(lRaw);
  fCapacity = aBytes;
  fInfo.FrameData = nullptr;
  return true;
}

bool TyrnVideoFrameExtractor::MediaOpen(const std::string& aFileName, bool aHardware) {
  fInfo.Reset();
  fFirstRead = true;
  ForgetNeighbours();
  if (IsAvi(aFileName)) aHardware = false;
  if (!fStarted) return Abandon(true);
  ClearError();
  const std::string lStepOpen = kStepOpen + aFileName + ")";

  AVDictionary* lOptions = nullptr;
  av_dict_set(&lOptions, "protocol_whitelist", "file", 0);
  av_dict_set(&lOptions, "format_whitelist", kFormats, 0);
  const std::string lUrl = "file:" + aFileName;
  const int lOpened = avformat_open_input(&fFormat, lUrl.c_str(), nullptr, &lOptions);
  av_dict_free(&lOptions);
  if (!CheckResult(lOpened, lStepOpen)) return Abandon(true);
  if (!CheckResult(avformat_find_stream_info(fFormat, nullptr), "avformat_find_stream_info")) return Abandon(true);

  AVStream* lStream = nullptr;
  for (unsigned i = 0; i < fFormat->nb_streams; ++i) {
    AVStream* s = fFormat->streams[i];
    if (lStream == nullptr && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      lStream = s;
      fStream = static_cast<std::int32_t>(i);
    } else {
      s->discard = AVDISCARD_ALL;
    }
  }
  if (lStream == nullptr) {
    CheckResult(AVERROR_STREAM_NOT_FOUND, "avformat_find_stream_info");
    return Abandon(true);
  }
  const AVCodecParameters* lPar = lStream->codecpar;
  if (lPar->width <= 0 || lPar->height <= 0 || lPar->width > yrnVideoMaxSide || lPar->height > yrnVideoMaxSide) {
    CheckResult(AVERROR_INVALIDDATA, lStepOpen);
    return Abandon(true);
  }

  const AVCodec* lCodec = avcodec_find_decoder(lPar->codec_id);
  if (lCodec == nullptr) {
    CheckResult(AVERROR_DECODER_NOT_FOUND, "avcodec_find_decoder");
    return Abandon(true);
  }
  fDecoder = avcodec_alloc_context3(lCodec);
  if (fDecoder == nullptr) {
    CheckResult(AVERROR(ENOMEM), "avcodec_alloc_context3");
    return Abandon(true);
  }
  if (!CheckResult(avcodec_parameters_to_context(fDecoder, lPar), "avcodec_parameters_to_context"))
    return Abandon(true);
  fDecoder->thread_count = fThreads;
  fDecoder->pkt_timebase = lStream->time_base;
  const TyrnNalCodec lNalCodec = lPar->codec_id == AV_CODEC_ID_H264   ? TyrnNalCodec::H264
                                 : lPar->codec_id == AV_CODEC_ID_HEVC ? TyrnNalCodec::Hevc
                                                                      : TyrnNalCodec::None;
  fNalLayout = yrnNalLayout(lNalCodec, std::span<const std::uint8_t>(
                                           lPar->extradata, lPar->extradata != nullptr ? lPar->extradata_size : 0));

  const bool lAware = aHardware && fHardware->Attach(fDecoder);
  fInfo.HardwareFrames = lAware && aHardware;
  if (aHardware && !fInfo.HardwareFrames) return Abandon(true);

  if (!CheckResult(avcodec_open2(fDecoder, lCodec, nullptr), "avcodec_open2")) return Abandon(true);

  const AVRational lRate = lStream->r_frame_rate;
  const double lDeclaredRate = lRate.num > 0 && lRate.den > 0 ? av_q2d(lRate) : 0.0;
  fInfo.FrameRate = yrnVideoRateInRange(lDeclaredRate) ? static_cast<float>(lDeclaredRate) : 30.0f;
  fInfo.Width = lPar->width;
  fInfo.Height = lPar->height;
  fInfo.DefaultStride = static_cast<std::uint32_t>(lPar->width);
  std::size_t lMatrixSize = 0;
  const std::uint8_t* lMatrix = av_stream_get_side_data(lStream, AV_PKT_DATA_DISPLAYMATRIX, &lMatrixSize);
  if (lMatrix != nullptr && lMatrixSize >= 9 * sizeof(std::int32_t)) {
    std::int32_t lElements[9];
    std::memcpy(lElements, lMatrix, sizeof(lElements));
    yrnDisplayTurn(lElements, fInfo.Rotation, fInfo.Mirrored);
  }

  fTimeBaseNum = lStream->time_base.num;
  fTimeBaseDen = lStream->time_base.den;
  fStreamStart = lStream->start_time != AV_NOPTS_VALUE ? lStream->start_time : 0;
  fStartTime = fStreamStart;
  fFileStart = FileStart(*lStream);
  fDecodeDelay = 0;
  std::int64_t lDuration = 0;
  if (lStream->duration != AV_NOPTS_VALUE && lStream->duration > 0)
    lDuration = av_rescale_q(lStream->duration, lStream->time_base, kMediaTime);
  else if (fFormat->duration != AV_NOPTS_VALUE && fFormat->duration > 0)
    lDuration = av_rescale_q(fFormat->duration, AVRational{1, AV_TIME_BASE}, kMediaTime);

  if (fInfo.HardwareFrames) {
    fInfo.SharedHandle = fHardware->CreateSharedTexture(fInfo.Width, fInfo.Height);
    if (fInfo.SharedHandle == 0) {
      fInfo.HardwareFrames = false;
      return Abandon(true);
    }
  }
  // Room for the frame in either layout (NV12 takes the more).
  if (!GrowBuffer(yrnPackedFrameSize(yrnFrameFormatNv12, fInfo.Width, fInfo.Height))) {
    CheckResult(AVERROR(ENOMEM), lStepOpen);
    return Abandon(true);
  }

  fInfo.Open = true;
  fInfo.FrameFormat = fInfo.HardwareFrames ? yrnFrameFormatNv12 : yrnPackedFrameFormat(fDecoder->pix_fmt);
  fInfo.PaddedLuma = false;

  // An AVI file's header counts its frames: data that ends before them is
  // a file cut short, not a shorter video.
  if (std::strcmp(fFormat->iformat->name, "avi") == 0 && lStream->nb_frames > 0)
    lDuration = std::max(lDuration, av_rescale_q(lStream->nb_frames, lStream->time_base, kMediaTime));
  fNominalStep =
      lRate.num > 0 && lRate.den > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(lRate), lStream->time_base)) : 1;
  const TEnds lEnds = ReadEnds(*lStream);
  std::int64_t lLastEnd = lEnds.End;
  const bool lEndDecodeStamped = lEnds.DecodeStep > 0;
  if (lEnds.Moved && !CheckResult(av_seek_frame(fFormat, fStream, fFileStart, AVSEEK_FLAG_BACKWARD), lStepOpen))
    return Abandon(true);
  if (lRate.num <= 0 || lRate.den <= 0 || lDeclaredRate > yrnVideoMostRate) {
    // A rate beyond the usual ones, or none: the stamps tell. A declared
    // rate they bear out, up to a high-speed camera's, is the video's.
    // Else the stamps' is, where it is a usual one (also where the first
    // stamps come faster: the steps that follow set the frame duration as
    // they are read). Stamps far apart tell no rate: the declared one
    // where it is a usual one, else 30 a second, and its step.
    const std::int64_t lDeclaredStep = fNominalStep;
    const bool lStampsTell = StepFromStamps();
    const double lStampRate = RateOfStep(fNominalStep);
    if (lStampsTell && lDeclaredRate <= yrnVideoMostDeclaredRate && StampsBearOut(lDeclaredRate)) {
      fInfo.FrameRate = static_cast<float>(lDeclaredRate);
      fNominalStep = lDeclaredStep;
    } else {
      fStepFromStamps = true;
      if (yrnVideoRateInRange(lStampRate))
        fInfo.FrameRate = static_cast<float>(lStampRate);
      else
        fNominalStep = std::max<std::int64_t>(
            1, av_rescale_q(1, av_inv_q(av_d2q(fInfo.FrameRate, 1'000'000)), lStream->time_base));
    }
  }
  SetReach();

  // The first frame (the open's delivery): frame times count from it when
  // it is stamped later than the stream's start, and its packet tells how
  // far presentation lags decoding.
  fWatchPacket = true;
  int lFirst = DecodeNext();
  fWatchPacket = false;
  if (lFirst > 0 && fDecoder->has_b_frames > 0 && (fOwnDts == FrameStamp() || lEndDecodeStamped)) {
    // Its packet, or those of the last frames, stamped with their decode
    // stamps while the decoder may reorder: whether it really does (a
    // stretch stamped in decode order from the start, timed by the clock
    // from the first frame on; one at the end, whose last frames come
    // later than the last stamps tell) is told by the frames after the
    // first, decoded here once; then from the start again.
    av_frame_unref(fFrame);
    for (int i = 0; i < kReorderProbe && !fReorderSeen && DecodeInto() > 0; ++i) av_frame_unref(fFrame);
    av_frame_unref(fFrame);
    if (!SeekStream(fFileStart)) return Abandon(true);
    fWatchPacket = true;
    lFirst = DecodeNext();
    fWatchPacket = false;
  }
  // A stretch in decode order from the start whose decode stamps begin
  // before the stream's start (the muxer moved them back by the decoder's
  // delay): the clock tells each frame's time from the stream's start, the
  // first's too.
  const bool lClockFromStart = fDecodeOrder && fPacketDts != AV_NOPTS_VALUE && fPacketDts < fStreamStart;
  if (lFirst > 0 && !lClockFromStart) {
    const std::int64_t lStamp = FrameStamp();
    if (lStamp != AV_NOPTS_VALUE && lStamp > fStartTime) fStartTime = lStamp;
  }
  if (fPacketDts != AV_NOPTS_VALUE && fPacketPts != AV_NOPTS_VALUE && fPacketPts > fPacketDts)
    fDecodeDelay = Minus(fPacketPts, fPacketDts);
  // The last frames of a stretch stamped in decode order come out of the
  // decoder's drain, each the last packets' step after the one before.
  if (lLastEnd != AV_NOPTS_VALUE && lEndDecodeStamped && fReorderSeen)
    lLastEnd = Plus(lLastEnd, Times(std::max(fDecoder->has_b_frames, 0), lEnds.DecodeStep));
  // The video reaches to the end of its last frame; the duration is the
  // presentation's (a sound track may run on past the video), at least the
  // video's.
  if (lLastEnd != AV_NOPTS_VALUE)
    fVideoEnd = std::max(lDuration, Rescaled(Minus(lLastEnd, fStartTime), lStream->time_base, kMediaTime));
  else
    fVideoEnd = CorrectedDuration(*lStream, lDuration);
  // Where the stamps step back, the frames after the step come a step after
  // the frame before, as the decoder's clock tells: the video ends where
  // that clock's last frame does.
  if (StepsBack(lEnds)) fVideoEnd = std::max(fVideoEnd, ClockEnd(lEnds));
  fInfo.Duration = std::max(fVideoEnd, PresentationEnd());
  yrnVideoFrameCount(fInfo.Duration, fInfo.FrameRate, fInfo.FrameCount, fInfo.FrameDuration);
  // Stamps that give the first frame a time before the video's start, or
  // the video no duration (crafted at the least end of the range, or
  // running back from the most to it), tell no time to seek to: refused,
  // as is a file whose packets hold no first frame that decodes.
  if (lFirst > 0 && (fInfo.Duration <= 0 || FrameTime() < 0)) {
    CheckResult(AVERROR_INVALIDDATA, kStepNoTimes);
    return Abandon(true);
  }
  if (lFirst <= 0 && lLastEnd != AV_NOPTS_VALUE) {
    if (lFirst == 0 || fLastResult >= 0) CheckResult(AVERROR_INVALIDDATA, kStepNoFirstFrame);
    return Abandon(true);
  }
  if (lFirst > 0) {
    CountSample(FrameTime());
    fFirstRead = false;
    DeliverFrame();
  }
  return true;
}

void TyrnVideoFrameExtractor::TLeads::AddFirst(std::int64_t aPts, std::int64_t aDts) {
  if (aPts == AV_NOPTS_VALUE || aDts == AV_NOPTS_VALUE) return;
  Stamps.push_back(aPts);
  Decodes.push_back(aDts);
  if (Most == AV_NOPTS_VALUE) {
    Most = aPts;
    Lead = Minus(aPts, aDts);
    return;
  }
  if (Anchored) return;
  if (aPts > Most) {
    Anchored = true;
    return;
  }
  Lead = std::min(Lead, Minus(Most, aDts));
}

void TyrnVideoFrameExtractor::TLeads::AddLast(std::int64_t aPts, std::int64_t aDts) {
  if (aPts == AV_NOPTS_VALUE || aDts == AV_NOPTS_VALUE) return;
  Stamps.push_back(aPts);
  Decodes.push_back(aDts);
  Most = Most == AV_NOPTS_VALUE ? aPts : std::max(Most, aPts);
}

TyrnVideoFrameExtractor::TEnds TyrnVideoFrameExtractor::ReadEnds(AVStream& aStream) {
  TEnds lEnds;
  bool lAllDecodeStamped = true;
  std::int64_t lLastDts = AV_NOPTS_VALUE;
  std::vector<std::int64_t> lDecodeSteps;
  // From the last key frame the index knows (every frame shown after it is
  // decoded from its packet on) to the end of the file.
  // (Its stamp, not the entry: reading may grow the index.)
  const int lEntries = avformat_index_get_entries_count(&aStream);
  std::int64_t lKey = AV_NOPTS_VALUE;
  for (int i = lEntries - 1; i >= 0 && lKey == AV_NOPTS_VALUE; --i) {
    const AVIndexEntry* lEntry = avformat_index_get_entry(&aStream, i);
    if (lEntry != nullptr && (lEntry->flags & AVINDEX_KEYFRAME)) lKey = lEntry->timestamp;
  }
  if (lKey == AV_NOPTS_VALUE) return lEnds;
  lEnds.Moved = true;
  // The first packets, from the file's first one on.
  if (av_seek_frame(fFormat, fStream, fFileStart, AVSEEK_FLAG_BACKWARD) >= 0) {
    for (std::size_t n = 0; n < kStepPackets && av_read_frame(fFormat, fPacket) >= 0;) {
      if (fPacket->stream_index == fStream) {
        lEnds.First.AddFirst(fPacket->pts, fPacket->dts);
        ++n;
      }
      av_packet_unref(fPacket);
    }
    av_packet_unref(fPacket);
  }
  if (av_seek_frame(fFormat, fStream, lKey, AVSEEK_FLAG_BACKWARD) < 0) return lEnds;
  const std::int64_t lNominal = fNominalStep;
  bool lLastCorrupt = false;
  for (int n = 0; n < kMaxEndPackets; ++n) {
    const int lRead = av_read_frame(fFormat, fPacket);
    if (lRead < 0) {
      if (lLastCorrupt || (lRead != AVERROR_EOF && fFormat->pb != nullptr && avio_feof(fFormat->pb))) fDataCut = true;
      break;
    }
    if (fPacket->stream_index == fStream) {
      lLastCorrupt = (fPacket->flags & AV_PKT_FLAG_CORRUPT) != 0;
      if (fPacket->pts != fPacket->dts) lAllDecodeStamped = false;
      lEnds.Last.AddLast(fPacket->pts, fPacket->dts);
      if (fPacket->dts != AV_NOPTS_VALUE && (lEnds.LastDts == AV_NOPTS_VALUE || fPacket->dts > lEnds.LastDts))
        lEnds.LastDts = fPacket->dts;
    }
    if (fPacket->stream_index == fStream && fPacket->pts != AV_NOPTS_VALUE) {
      if (lAllDecodeStamped && lLastDts != AV_NOPTS_VALUE && fPacket->dts > lLastDts)
        lDecodeSteps.push_back(Minus(fPacket->dts, lLastDts));
      lLastDts = fPacket->dts;
      const std::int64_t lFrameEnd = Plus(fPacket->pts, fPacket->duration > 0 ? fPacket->duration : lNominal);
      if (lEnds.End == AV_NOPTS_VALUE || lFrameEnd > lEnds.End) lEnds.End = lFrameEnd;
    }
    av_packet_unref(fPacket);
  }
  av_packet_unref(fPacket);
  // The step the last frames are timed by: the usual one among them (a
  // pause just before the end is none).
  if (lAllDecodeStamped && !lDecodeSteps.empty()) lEnds.DecodeStep = MedianOf(lDecodeSteps);
  if (lEnds.Last.Most != AV_NOPTS_VALUE && lEnds.LastDts != AV_NOPTS_VALUE)
    lEnds.Last.Lead = Minus(lEnds.Last.Most, lEnds.LastDts);
  return lEnds;
}

std::int64_t TyrnVideoFrameExtractor::PresentationEnd() const {
  if (fFormat->duration == AV_NOPTS_VALUE || fFormat->duration <= 0) return 0;
  const std::int64_t lStart = fFormat->start_time != AV_NOPTS_VALUE ? fFormat->start_time : 0;
  const AVRational lTimeBase{fTimeBaseNum, fTimeBaseDen};
  return Rescaled(Minus(Rescaled(Plus(lStart, fFormat->duration), AV_TIME_BASE_Q, lTimeBase), fStartTime), lTimeBase,
                  kMediaTime);
}

std::int64_t TyrnVideoFrameExtractor::FileStart(AVStream& aStream) const {
  const AVIndexEntry* lFirst =
      avformat_index_get_entries_count(&aStream) > 0 ? avformat_index_get_entry(&aStream, 0) : nullptr;
  if (lFirst == nullptr || lFirst->timestamp == AV_NOPTS_VALUE) return fStreamStart;
  return std::min(fStreamStart, lFirst->timestamp);
}

std::int64_t TyrnVideoFrameExtractor::StartLead(const TEnds& aEnds) const {
  // The first packets' lead spans the first frames the encoder delayed
  // decoding by (x264 and x265 stamp the decode time of frame k with the
  // presentation stamp of frame k - d), a hold or a gap among them as
  // well. Those frames taken at the pace of the last ones: every step
  // between them (their distinct presentation stamps from the first
  // packet's on, up to where the lead reaches) less the usual step of the
  // last frames. Only stamps with all those before them among the first
  // packets count: frames decoded later (by the decoder's reorder depth)
  // may lie among the last few.
  const std::vector<std::int64_t>& lStamps = aEnds.First.Stamps;
  if (aEnds.First.Lead == AV_NOPTS_VALUE || aEnds.First.Lead <= 0 || lStamps.empty()) return aEnds.First.Lead;
  std::vector<std::int64_t> lSorted = lStamps;
  std::sort(lSorted.begin(), lSorted.end());
  lSorted.erase(std::unique(lSorted.begin(), lSorted.end()), lSorted.end());
  const std::size_t lUnsure = ReorderDepthOf(lStamps, kMaxCatchUp) + 2;
  if (lSorted.size() <= lUnsure) return aEnds.First.Lead;
  const std::int64_t lFrom = lStamps.front();
  const std::int64_t lTo = std::min(Plus(lFrom, aEnds.First.Lead), lSorted[lSorted.size() - 1 - lUnsure]);
  const std::int64_t lPace = std::max<std::int64_t>(UsualStepOf(aEnds.Last.Stamps), 1);
  std::int64_t lSlower = 0;
  for (std::size_t i = 1; i < lSorted.size(); ++i)
    if (lSorted[i - 1] >= lFrom && lSorted[i] <= lTo)
      lSlower = Plus(lSlower, std::max<std::int64_t>(Minus(Minus(lSorted[i], lSorted[i - 1]), lPace), 0));
  return Minus(aEnds.First.Lead, lSlower);
}

bool TyrnVideoFrameExtractor::StepsBack(const TEnds& aEnds) const {
  // In a file stamped right the frames decoded from a key frame on are
  // shown at as many stamps as were decoded, none before the key frame's
  // leading pictures: the most presentation stamp among them keeps at
  // least the delay of the file's first packets over the last decode
  // stamp, at the last packet as well (however a cut's pre-roll or the
  // decoder's order shift the leads of single packets). Presentation
  // stamps that step back anywhere before the last frame leave the most
  // stamp behind by the step, or by the frames after it where they are
  // fewer; and the first packets' lead, whose decode stamps make room for
  // the step (or whose frames before it lie later), spans more frames than
  // the first packets are reordered by (their presentation stamps' order).
  // A first lead no longer than those frames take (a frame held or dropped
  // among them as well) is no step back; a shorter last lead there is a
  // join of an encode that delays decoding less. The first lead is taken
  // at the pace of the last frames (StartLead), so that a frame held or
  // dropped at the start counts a step. Where both ends keep the nominal step
  // (the decode stamps of the first and the last packets, each within a
  // tick: a rate of a fraction of ticks), the leads are the same
  // number of those steps and more than half a frame is a step back (one
  // in the last frames too); else more than two frames (the usual step at
  // either end: a variable rate's leads follow its steps).
  if (aEnds.First.Lead == AV_NOPTS_VALUE || aEnds.Last.Lead == AV_NOPTS_VALUE) return false;
  const std::vector<std::int64_t>& lFirstStamps = aEnds.First.Stamps;
  if (!lFirstStamps.empty()) {
    const std::int64_t lReordered =
        SpanFrom(lFirstStamps, lFirstStamps.front(), ReorderDepthOf(lFirstStamps, kMaxCatchUp));
    if (lReordered != AV_NOPTS_VALUE && aEnds.First.Lead <= Plus(lReordered, 1)) return false;
  }
  const std::int64_t lFall = Minus(StartLead(aEnds), aEnds.Last.Lead);
  const std::vector<std::int64_t>& lLast = aEnds.Last.Decodes;
  const std::vector<std::int64_t> lLastDecodes(lLast.end() - static_cast<std::ptrdiff_t>(std::min(lLast.size(), kStepPackets)),
                                               lLast.end());
  if (KeepStep(aEnds.First.Decodes, fNominalStep) && KeepStep(lLastDecodes, fNominalStep))
    return lFall > fNominalStep / 2;
  const std::int64_t lFrame =
      std::max({UsualStepOf(aEnds.First.Stamps), UsualStepOf(aEnds.Last.Stamps), fNominalStep});
  return lFall > Times(2, lFrame);
}

std::int64_t TyrnVideoFrameExtractor::ClockEnd(const TEnds& aEnds) const {
  if (aEnds.LastDts == AV_NOPTS_VALUE || aEnds.First.Lead == AV_NOPTS_VALUE) return 0;
  const std::int64_t lEnd = Plus(Plus(aEnds.LastDts, std::max<std::int64_t>(StartLead(aEnds), 0)), fNominalStep);
  return Rescaled(Minus(lEnd, fStartTime), AVRational{fTimeBaseNum, fTimeBaseDen}, kMediaTime);
}

std::int64_t TyrnVideoFrameExtractor::CorrectedDuration(AVStream& aStream, std::int64_t aDeclared) const {
  // The index holds decode times: the last frame is shown about the first
  // packet's lag later. When that reaches the declared duration (some
  // encoders declare one that ends before the last frame), the duration
  // is the last frame's time plus a frame.
  const int lEntries = avformat_index_get_entries_count(&aStream);
  if (lEntries <= 0 || fInfo.FrameRate <= 0) return aDeclared;
  const AVIndexEntry* lLast = avformat_index_get_entry(&aStream, lEntries - 1);
  if (lLast == nullptr || lLast->timestamp == AV_NOPTS_VALUE) return aDeclared;
  const std::int64_t lLastTime =
      Rescaled(Minus(Plus(lLast->timestamp, fDecodeDelay), fStartTime), aStream.time_base, kMediaTime);
  if (lLastTime < aDeclared) return aDeclared;
  return Plus(lLastTime, static_cast<std::int64_t>(std::llround(10'000'000.0 / fInfo.FrameRate)));
}

std::int64_t TyrnVideoFrameExtractor::StampOf(const AVFrame& aFrame) {
  return aFrame.pts != AV_NOPTS_VALUE ? aFrame.pts : aFrame.best_effort_timestamp;
}

std::int64_t& TyrnVideoFrameExtractor::StampField(AVFrame& aFrame) {
  return aFrame.pts != AV_NOPTS_VALUE ? aFrame.pts : aFrame.best_effort_timestamp;
}

std::int64_t TyrnVideoFrameExtractor::FrameStamp() const { return StampOf(*fFrame); }

std::int64_t TyrnVideoFrameExtractor::FrameTime() const {
  const std::int64_t lStamp = FrameStamp();
  if (lStamp == AV_NOPTS_VALUE) return Plus(fInfo.LastSampleTime, fInfo.FrameDuration);
  return Rescaled(Minus(lStamp, fStartTime), AVRational{fTimeBaseNum, fTimeBaseDen}, kMediaTime);
}

int TyrnVideoFrameExtractor::DecodeNext() {
  const int lGot = DecodeInto();
  if (lGot <= 0) return lGot;
  fBestEffort = fFrame->best_effort_timestamp;
  KeepInLine();
  if (fLineStamp != AV_NOPTS_VALUE) fSkipped.erase(fSkipped.begin(), fSkipped.upper_bound(fLineStamp));
  return lGot;
}

void TyrnVideoFrameExtractor::ForgetNeighbours() {
  for (AVPacket*& lPacket : fAhead) av_packet_free(&lPacket);
  fAhead.clear();
  fAheadStamps.clear();
  fAheadBytes = 0;
  fAheadEnd = 0;
  fAheadAtEnd = false;
  fLastReadDts = AV_NOPTS_VALUE;
  fDtsRising = true;
  fInDecoder.clear();
  fOwnDts = AV_NOPTS_VALUE;
  fLineStamp = AV_NOPTS_VALUE;
  fLineClock = AV_NOPTS_VALUE;
  fToldStamp = AV_NOPTS_VALUE;
  fOutDts = AV_NOPTS_VALUE;
  fOwnStampsFirst = false;
  fSkipped.clear();
  if (fSkippedLast != nullptr) av_packet_unref(fSkippedLast);
}

bool TyrnVideoFrameExtractor::StepFromStamps() {
  // The usual distance between the presentation stamps of the first
  // packets, in presentation order.
  fAheadMost = kStepPackets;
  while (ReadAhead()) {
  }
  const std::int64_t lStep = UsualStepOf(std::vector<std::int64_t>(fAheadStamps.begin(), fAheadStamps.end()));
  if (lStep <= 0) return false;
  fNominalStep = lStep;
  return true;
}

bool TyrnVideoFrameExtractor::StampsBearOut(double aRate) const {
  // Its step in the stream's time base, and the stamps' within a quarter
  // of it (or a tick: a step of a fraction of ticks comes a tick longer or
  // shorter by turns).
  if (aRate <= 0 || fTimeBaseNum <= 0 || fTimeBaseDen <= 0) return false;
  const double lStep = static_cast<double>(fTimeBaseDen) / (static_cast<double>(fTimeBaseNum) * aRate);
  return std::abs(static_cast<double>(fNominalStep) - lStep) <= std::max(1.0, lStep / 4);
}

double TyrnVideoFrameExtractor::RateOfStep(std::int64_t aStep) const {
  return aStep > 0 ? static_cast<double>(fTimeBaseDen) / (static_cast<double>(aStep) * fTimeBaseNum) : 0.0;
}

void TyrnVideoFrameExtractor::SetReach() {
  const double lStepSeconds = static_cast<double>(fNominalStep) * fTimeBaseNum / fTimeBaseDen;
  const double lPackets = lStepSeconds > 0 ? std::ceil(static_cast<double>(kReadAheadSeconds) / lStepSeconds)
                                           : static_cast<double>(kMaxReadAhead);
  fAheadMost = static_cast<std::size_t>(
      std::clamp(lPackets, static_cast<double>(kMinReadAhead), static_cast<double>(kMaxReadAhead)));
}

int TyrnVideoFrameExtractor::ReadPacket(AVPacket* aPacket, bool& aAtEnd) {
  for (;;) {
    const int lRead = av_read_frame(fFormat, aPacket);
    // An error at the end of the file, or a last packet read short, ends
    // the data as well.
    aAtEnd = lRead == AVERROR_EOF || (lRead < 0 && fFormat->pb != nullptr && avio_feof(fFormat->pb));
    if (lRead < 0) return lRead;
    if (aPacket->stream_index == fStream) {
      // Marked when read whether its frame is one no other frame leans on
      // (the container's word is not taken: only the stream's own units).
      aPacket->flags &= ~AV_PKT_FLAG_DISPOSABLE;
      if (aPacket->pts != AV_NOPTS_VALUE && aPacket->data != nullptr && aPacket->size > 0 &&
          yrnPacketDisposable(fNalLayout, std::span<const std::uint8_t>(aPacket->data, static_cast<std::size_t>(aPacket->size))))
        aPacket->flags |= AV_PKT_FLAG_DISPOSABLE;
      // Packets decoded in the order they are read, each shown no earlier
      // than it is decoded: the packets still unread are shown no earlier
      // than the last one read is decoded.
      if (aPacket->dts == AV_NOPTS_VALUE || (fLastReadDts != AV_NOPTS_VALUE && aPacket->dts <= fLastReadDts) ||
          (aPacket->pts != AV_NOPTS_VALUE && aPacket->pts < aPacket->dts))
        fDtsRising = false;
      fLastReadDts = aPacket->dts;
      return lRead;
    }
    av_packet_unref(aPacket);
  }
}

int TyrnVideoFrameExtractor::NextPacket(AVPacket* aPacket, bool& aAtEnd) {
  aAtEnd = false;
  if (!fAhead.empty()) {
    AVPacket*& lFront = fAhead.front();
    fAheadBytes -= static_cast<std::size_t>(std::max(lFront->size, 0));
    const auto lStamp = lFront->pts != AV_NOPTS_VALUE ? fAheadStamps.find(lFront->pts) : fAheadStamps.end();
    if (lStamp != fAheadStamps.end()) fAheadStamps.erase(lStamp);
    av_packet_move_ref(aPacket, lFront);
    av_packet_free(&lFront);
    fAhead.pop_front();
    return 0;
  }
  if (fAheadEnd != 0) {
    const int lRead = fAheadEnd;
    aAtEnd = fAheadAtEnd;
    fAheadEnd = 0;
    fAheadAtEnd = false;
    return lRead;
  }
  return ReadPacket(aPacket, aAtEnd);
}

bool TyrnVideoFrameExtractor::SkippedNow(const AVPacket& aPacket) const {
  // (Not within a stretch stamped in decode order: its frames are timed by
  // the decoder's clock, which skipping would put out of step.)
  return fSkipBefore != AV_NOPTS_VALUE && !fDecodeOrder && aPacket.pts != AV_NOPTS_VALUE &&
         aPacket.pts < fSkipBefore && (aPacket.flags & AV_PKT_FLAG_DISPOSABLE) != 0;
}

bool TyrnVideoFrameExtractor::ReadAhead() {
  if (fDraining || fAheadEnd != 0 || fAhead.size() >= fAheadMost || fAheadBytes >= fAheadBytesMost) return false;
  AVPacket* lPacket = av_packet_alloc();
  if (lPacket == nullptr) return false;
  bool lAtEnd = false;
  const int lRead = ReadPacket(lPacket, lAtEnd);
  if (lRead < 0) {
    av_packet_free(&lPacket);
    fAheadEnd = lRead;
    fAheadAtEnd = lAtEnd;
    return false;
  }
  fAhead.push_back(lPacket);
  fAheadBytes += static_cast<std::size_t>(std::max(lPacket->size, 0));
  if (lPacket->pts != AV_NOPTS_VALUE) fAheadStamps.insert(lPacket->pts);
  fMostAhead = std::max(fMostAhead, fAhead.size());
  fMostAheadBytes = std::max(fMostAheadBytes, fAheadBytes);
  return true;
}

std::int64_t TyrnVideoFrameExtractor::NextInLine(std::int64_t aBefore, std::int64_t aBelow) {
  std::int64_t lNext = AV_NOPTS_VALUE;
  const auto lConsider = [&](std::int64_t aStamp) {
    if (aStamp != AV_NOPTS_VALUE && aStamp > aBefore && aStamp < aBelow && (lNext == AV_NOPTS_VALUE || aStamp < lNext))
      lNext = aStamp;
  };
  for (const TPacketStamps& lPacket : fInDecoder) lConsider(lPacket.Pts);
  // While a read skips frames no other frame leans on, those read ahead
  // that it will skip are none to come.
  const bool lSkipping = fSkipBefore != AV_NOPTS_VALUE;
  if (lSkipping) {
    for (const AVPacket* lPacket : fAhead)
      if (!SkippedNow(*lPacket)) lConsider(lPacket->pts);
  } else {
    const auto lAhead = fAheadStamps.upper_bound(aBefore);
    if (lAhead != fAheadStamps.end()) lConsider(*lAhead);
  }
  // Read on until one is found, then as many packets as the decoder
  // reorders (a frame decoded after it may be shown before it); one found
  // among those held already: until that many are held. Packets decoded
  // at or after aBelow are shown no earlier: reading stops there.
  const std::size_t lReorder = static_cast<std::size_t>(std::max(fDecoder->has_b_frames, 0));
  const bool lHeld = lNext != AV_NOPTS_VALUE;
  std::size_t lAfter = 0;  // packets read after the one found here
  for (;;) {
    if (lHeld ? fAhead.size() >= lReorder : lNext != AV_NOPTS_VALUE && lAfter++ >= lReorder) break;
    if (fDtsRising && fLastReadDts != AV_NOPTS_VALUE && fLastReadDts >= aBelow) break;
    if (!ReadAhead()) break;
    if (!lSkipping || !SkippedNow(*fAhead.back())) lConsider(fAhead.back()->pts);
  }
  return lNext;
}

std::size_t TyrnVideoFrameExtractor::DelayFrames() const {
  const std::int64_t lFrames = fDecodeDelay > 0 ? Plus(fDecodeDelay, fNominalStep - 1) / fNominalStep : 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(lFrames, kMaxCatchUp));
}

std::size_t TyrnVideoFrameExtractor::ReorderReach() const {
  return static_cast<std::size_t>(std::max(fDecoder->has_b_frames, 0)) + DelayFrames() + 2;
}

std::size_t TyrnVideoFrameExtractor::CatchUpReach() const {
  const std::size_t lCatchUp =
      fCatchUp >= 0 ? static_cast<std::size_t>(fCatchUp) : static_cast<std::size_t>(std::max(fDecoder->has_b_frames, 0));
  return std::min<std::size_t>(lCatchUp, kMaxCatchUp) + DelayFrames() + 2;
}

void TyrnVideoFrameExtractor::LearnCatchUp(std::int64_t aStamp) {
  if (fOwnDts == AV_NOPTS_VALUE || fCatchUp >= kMaxCatchUp) return;
  const std::int64_t lDelay = std::max<std::int64_t>(fDecodeDelay, 0);
  for (std::size_t i = fOwnNext; i < fInDecoder.size(); ++i) {
    if (fInDecoder[i].Dts != AV_NOPTS_VALUE && Plus(fInDecoder[i].Dts, lDelay) >= aStamp) {
      fCatchUp = std::max(fCatchUp, static_cast<std::int32_t>(i - fOwnNext + 1));
      return;
    }
  }
}

bool TyrnVideoFrameExtractor::AfterOwn(std::size_t aCount, TPacketStamps& aPacket) {
  if (fOwnDts == AV_NOPTS_VALUE || aCount == 0) return false;
  std::size_t i = fOwnNext + aCount - 1;
  if (i < fInDecoder.size()) {
    aPacket = fInDecoder[i];
    return true;
  }
  i -= fInDecoder.size();
  while (fAhead.size() <= i && ReadAhead()) {
  }
  if (i >= fAhead.size()) return false;
  aPacket = TPacketStamps{fAhead[i]->pts, fAhead[i]->dts};
  return true;
}

bool TyrnVideoFrameExtractor::BeyondDecodeReach(std::int64_t aStamp) {
  // In a file stamped right, a packet decoded after a frame's own by more
  // than the decoder reorders is shown after it; its decode stamp, plus the
  // delay of the first packet, then reaches the frame's stamp (after a
  // pause of a variable-rate video as well).
  // Only decode stamps seen keeping step with the frames in line (their
  // lead known) tell that: some muxers write decode stamps that never
  // reach the presentation stamps (a microsecond apart).
  TPacketStamps lPacket{};
  if (fLead == AV_NOPTS_VALUE || !fDtsRising || !AfterOwn(CatchUpReach(), lPacket) || lPacket.Dts == AV_NOPTS_VALUE)
    return false;
  return Plus(lPacket.Dts, std::max<std::int64_t>(fDecodeDelay, 0)) < Minus(aStamp, fNominalStep);
}

bool TyrnVideoFrameExtractor::StampedInDecodeOrder(std::int64_t aStamp) {
  // A decoder that reorders frames whose packets are stamped as they are
  // decoded, each presentation stamp equal to its decode stamp: in a file
  // stamped right the packets decoded ahead of frames shown before them
  // are stamped after their decode stamps, one at least within the
  // decoder's reorder depth.
  if (fDecoder->has_b_frames <= 0 || fOwnDts != aStamp) return false;
  const std::size_t lReach = ReorderReach();
  for (std::size_t i = 1; i <= lReach; ++i) {
    TPacketStamps lPacket{};
    if (!AfterOwn(i, lPacket) || lPacket.Pts == AV_NOPTS_VALUE || lPacket.Pts != lPacket.Dts) return false;
  }
  return true;
}

void TyrnVideoFrameExtractor::KeepInLine() {
  const std::int64_t lStamp = FrameStamp();
  // The decoder's clock: the decode stamp of the packet that let the frame
  // out (FFmpeg's best-effort stamp where it distrusts the presentation
  // stamps). It runs a frame a frame, whatever order the frames' own
  // packets came in.
  const std::int64_t lClock = fFrame->pkt_dts;
  const std::int64_t lBefore = fLineStamp;
  const std::int64_t lClockBefore = fLineClock;
  const std::int64_t lToldBefore = fToldStamp;
  fLineStamp = lStamp;
  fLineClock = lClock;
  fToldStamp = lStamp;
  if (lStamp == AV_NOPTS_VALUE) return;
  const std::int64_t lStep = fNominalStep;
  // Frames a read skipped undecoded (their stamps between the frame
  // before's and this one's) lie between the two: a frame in line comes a
  // step after the last of them.
  // Each counts for one frame only (one stamped out of line may lie
  // anywhere).
  std::int64_t lSkippedBetween = 0;
  if (lBefore != AV_NOPTS_VALUE) {
    const auto lFrom = fSkipped.upper_bound(lBefore);
    const auto lTo = fSkipped.lower_bound(std::max(lStamp, lBefore));
    lSkippedBetween = std::distance(lFrom, lTo);
    fSkipped.erase(lFrom, lTo);
  }
  const std::int64_t lInLineStep = Plus(Times(lStep, lSkippedBetween + 1), lStep / 2);
  const auto lInLine = [&](std::int64_t aStamp) { return aStamp > lBefore && Minus(aStamp, lBefore) <= lInLineStep; };
  // A stretch stamped in decode order may begin at a frame with none
  // before it (the open's, a seek's first), where the decoder was seen to
  // reorder frames (no frame of a stream without B-frames comes out before
  // one decoded ahead of it, whatever its decoder's reorder depth).
  if (!fDecodeOrder && lBefore == AV_NOPTS_VALUE && fReorderSeen && lClock != AV_NOPTS_VALUE &&
      StampedInDecodeOrder(lStamp))
    fDecodeOrder = true;
  if (fDecodeOrder) {
    // Stamps in decode order: the clock's time, gaps and steps as it tells
    // them, until a frame's own packet carries a presentation stamp that
    // agrees with its neighbour before or with the clock again.
    const bool lAgrees = (lBefore != AV_NOPTS_VALUE && lInLine(lStamp)) ||
                         (lClock != AV_NOPTS_VALUE && std::llabs(Minus(lStamp, lClock)) <= lStep / 2);
    if (fOwnDts == AV_NOPTS_VALUE || fOwnDts == lStamp || !lAgrees) {
      // Decoded from the file's first packet on, a frame keeps its own
      // stamp until the own stamps run back (FFmpeg's best-effort stamp
      // trusts them until then; ever after, the clock).
      if (fOwnStampsFirst && (lBefore == AV_NOPTS_VALUE || lStamp > lBefore)) return;
      fOwnStampsFirst = false;
      TimeByClock(lClock, lBefore, lSkippedBetween + 1);
      return;
    }
    fDecodeOrder = false;
  }
  // The time the clock tells, with the lead the frames in line keep over it
  // (known once two frames in line came a clock's step apart). While a
  // read skips frames the clock tells nothing: a frame comes out when the
  // decoder takes in a later packet than it would have.
  const bool lClockSkewed = fSkipBefore != AV_NOPTS_VALUE || lSkippedBetween > 0;
  const std::int64_t lByClock = lClock != AV_NOPTS_VALUE && fLead != AV_NOPTS_VALUE && !lClockSkewed
                                    ? Plus(lClock, fLead)
                                    : AV_NOPTS_VALUE;
  if (lBefore == AV_NOPTS_VALUE) {
    // No frame before (the open's, or a seek's first): its stamp stands,
    // unless it lies beyond where the decode stamps of the packets after
    // its own reach and the clock tells an earlier time.
    if (lByClock != AV_NOPTS_VALUE && lByClock < Minus(lStamp, lStep) && BeyondDecodeReach(lStamp)) {
      fLineStamp = lByClock;
      StampField(*fFrame) = lByClock;
    }
    return;
  }
  // Frames come out in the order they are shown: a stamp not after the one
  // before, or well after it (more than half a frame late), is out of line
  // when a frame still to come lies between the two, or when it lies
  // beyond where the decode stamps of the packets after its own reach. A
  // gap of a variable-rate video is no fault: no frame comes in it.
  if (lInLine(lStamp)) {
    // In line: where the clock keeps step with the frames (its step within
    // a quarter of theirs: decode stamps a microsecond apart keep no step
    // with frames a millisecond apart, whatever the nominal step), its
    // lead; how far the decode stamps after the frame's own packet reach
    // its stamp.
    if (!lClockSkewed && lClock != AV_NOPTS_VALUE && lClockBefore != AV_NOPTS_VALUE && lClock > lClockBefore &&
        std::llabs(Minus(Minus(lClock, lClockBefore), Minus(lStamp, lBefore))) <=
            std::min(lStep, Minus(lStamp, lBefore)) / 4)
      fLead = Minus(lStamp, lClock);
    LearnCatchUp(lStamp);
    FollowStep(Minus(lStamp, lToldBefore) / (lSkippedBetween + 1), lToldBefore);
    return;
  }
  // The first frame in line after it: the next one, or the one after a run
  // of frames out of line (the run's frames stand in line with each other,
  // not with their neighbours).
  const bool lBehind = lStamp <= lBefore;
  std::int64_t lNext = AV_NOPTS_VALUE;
  const bool lOut = (!lBehind && BeyondDecodeReach(lStamp)) ||
                    (lNext = NextInLine(lBefore, lBehind ? INT64_MAX : lStamp)) != AV_NOPTS_VALUE;
  if (!lOut && lStamp >= lBefore) {
    fLineStamp = lStamp;
    FollowStep(Minus(lStamp, lToldBefore) / (lSkippedBetween + 1), lToldBefore);
    return;
  }
  if (!lOut) {
    // Behind with no frame to come after the frame before (the stamps run
    // back for good: a crafted or wrapped file): a step after the frame
    // before (and one for each frame skipped between), so that no frame's
    // time runs backwards.
    fLineStamp = Plus(lBefore, Times(lStep, lSkippedBetween + 1));
    StampField(*fFrame) = fLineStamp;
    return;
  }
  if (lClock != AV_NOPTS_VALUE && StampedInDecodeOrder(lStamp)) {
    // From here the clock times the frames.
    fDecodeOrder = true;
    TimeByClock(lClock, lBefore, lSkippedBetween + 1);
    return;
  }
  FollowStep(Minus(lStamp, lToldBefore), lToldBefore);
  // Stamped out of line: at the clock's time where that lies in line, else
  // a frame after the one before, short of the next one in line (half-way
  // to it at most).
  // (Frames skipped undecoded between: as many steps more, short of the
  // next one in line by half a step at least.)
  const std::int64_t lSteps = Times(lStep, lSkippedBetween + 1);
  if (lByClock != AV_NOPTS_VALUE && lInLine(lByClock))
    fLineStamp = lByClock;
  else if (lNext != AV_NOPTS_VALUE && lSkippedBetween == 0)
    fLineStamp = Plus(lBefore, std::min(lStep, Minus(lNext, lBefore) / 2));
  else if (lNext != AV_NOPTS_VALUE)
    fLineStamp = Plus(lBefore, std::min(lSteps, std::max(Minus(lNext, lBefore) / 2,
                                                         Minus(Minus(lNext, lBefore), lStep / 2))));
  else
    fLineStamp = Plus(lBefore, lSteps);
  StampField(*fFrame) = fLineStamp;
}

void TyrnVideoFrameExtractor::TimeByClock(std::int64_t aClock, std::int64_t aBefore, std::int64_t aFrames) {
  // The clock's time where it runs on from the frame before; where it has
  // none (a frame of the decoder's drain) or stands still, the usual step
  // of the frames lately after the frame before (not the last gap: a pause
  // just before the end is no step of the frames after it).
  std::int64_t lTime = aClock;
  if (aBefore != AV_NOPTS_VALUE && (lTime == AV_NOPTS_VALUE || lTime <= aBefore)) lTime = Plus(aBefore, UsualStep());
  if (lTime == AV_NOPTS_VALUE) return;
  if (aBefore != AV_NOPTS_VALUE && lTime > aBefore) FollowStep(Minus(lTime, aBefore) / std::max<std::int64_t>(aFrames, 1), aBefore);
  fLineStamp = lTime;
  fToldStamp = lTime;
  StampField(*fFrame) = lTime;
}

std::int64_t TyrnVideoFrameExtractor::UsualStep() const {
  if (fRecentCount == 0) return fNominalStep;
  std::array<std::int64_t, kRecentSteps> lSteps = fRecentSteps;
  return MedianOf(std::span(lSteps).first(fRecentCount));
}

void TyrnVideoFrameExtractor::FollowStep(std::int64_t aStep, std::int64_t aBefore) {
  if (aBefore == AV_NOPTS_VALUE || aStep <= 0) return;
  // The usual step of the frames lately: the median of the last few, so
  // that a pause or a frame out of line does not move it.
  fRecentSteps[fRecentNext] = aStep;
  fRecentNext = (fRecentNext + 1) % kRecentSteps;
  fRecentCount = std::min(fRecentCount + 1, kRecentSteps);
  if (!fStepFromStamps || fRecentCount < kRecentSteps / 2 + 1) return;
  const std::int64_t lMedian = UsualStep();
  // (a step of no usual rate's: no frame duration)
  if (!yrnVideoRateInRange(RateOfStep(lMedian))) return;
  if (lMedian != fNominalStep) {
    fNominalStep = lMedian;
    SetReach();
  }
  const std::int64_t lDuration =
      std::max<std::int64_t>(1, Rescaled(fNominalStep, AVRational{fTimeBaseNum, fTimeBaseDen}, kMediaTime));
  if (lDuration == fInfo.FrameDuration) return;
  std::lock_guard lGuard(*fInfo.FrameLock);
  fInfo.FrameDuration = lDuration;
}

int TyrnVideoFrameExtractor::DecodeInto() {
  int lDrainErrors = 0;
  for (;;) {
    const int lReceived = avcodec_receive_frame(fDecoder, fFrame);
    if (lReceived == 0) {
      // Its stamp is no longer one to come; its packet's decode stamp, and
      // the packets decoded after it, judge it.
      fOwnDts = AV_NOPTS_VALUE;
      const auto lOut = std::find_if(fInDecoder.begin(), fInDecoder.end(),
                                     [this](const TPacketStamps& aPacket) { return aPacket.Pts == fFrame->pts; });
      if (lOut != fInDecoder.end()) {
        // A frame decoded before the one that came out before it: the
        // decoder reorders.
        if (lOut->Dts != AV_NOPTS_VALUE && fOutDts != AV_NOPTS_VALUE && lOut->Dts < fOutDts) fReorderSeen = true;
        fOutDts = lOut->Dts;
        fOwnDts = lOut->Dts;
        fOwnNext = static_cast<std::size_t>(lOut - fInDecoder.begin());
        fInDecoder.erase(lOut);
      }
      return 1;
    }
    if (lReceived == AVERROR_EOF) return 0;
    if (lReceived != AVERROR(EAGAIN)) {
      // A frame lost: which stamps are still to come is no longer known.
      fInDecoder.clear();
      // While draining, any error is the decoder's word on the last
      // packets: the data ends damaged. Frames still held may follow.
      if (fDraining) {
        fDataCut = true;
        if (++lDrainErrors > kMaxDrainErrors) return 0;
        continue;
      }
      // A frame the decoder found damaged (frame threads report it here).
      if (lReceived == AVERROR_INVALIDDATA) continue;
      CheckResult(lReceived, "avcodec_receive_frame");
      return -1;
    }
    if (fDraining) return 0;
    bool lAtEnd = false;
    const int lRead = NextPacket(fPacket, lAtEnd);
    if (lAtEnd && fSkippedLast->buf != nullptr) {
      // The data ends after a frame a skipping read left undecoded: the
      // last frame is decoded after all.
      const auto lStamp = fSkipped.find(fSkippedLast->pts);
      if (lStamp != fSkipped.end()) fSkipped.erase(lStamp);
      --fFramesSkipped;
      const TPacketStamps lLastStamps{fSkippedLast->pts, fSkippedLast->dts};
      if (avcodec_send_packet(fDecoder, fSkippedLast) >= 0) fInDecoder.push_back(lLastStamps);
      av_packet_unref(fSkippedLast);
    }
    if (lAtEnd) {
      // An error at the end of the file, or a last packet read short: the
      // index promised more data than the file holds (a file cut short).
      if (lRead != AVERROR_EOF || fLastCorrupt) fDataCut = true;
      fDraining = true;
      // With frame threads the drain hands back the last packets' errors:
      // the end of the data as well, not a failure.
      const int lSent = avcodec_send_packet(fDecoder, nullptr);
      if (lSent < 0 && lSent != AVERROR_EOF) fDataCut = true;
      continue;
    }
    if (!CheckResult(lRead, kStepRead)) return -1;
    fLastCorrupt = (fPacket->flags & AV_PKT_FLAG_CORRUPT) != 0;
    if (SkippedNow(*fPacket)) {
      // A frame no other frame leans on, before a skipping read's target:
      // not decoded, unless the data ends after it (the last frame).
      if (fSkipped.size() >= kMaxInDecoder) fSkipped.erase(fSkipped.begin());
      fSkipped.insert(fPacket->pts);
      ++fFramesSkipped;
      av_packet_unref(fSkippedLast);
      av_packet_move_ref(fSkippedLast, fPacket);
      continue;
    }
    av_packet_unref(fSkippedLast);
    if (fWatchPacket) {
      fWatchPacket = false;
      fPacketDts = fPacket->dts;
      fPacketPts = fPacket->pts;
      // Decoding from the file's first packet on, where the decode stamps
      // begin before the stream's start: FFmpeg's best-effort stamps are
      // the frames' own until they run back (see KeepInLine).
      if (fFirstDts == AV_NOPTS_VALUE) fFirstDts = fPacket->dts;
      fOwnStampsFirst = fPacket->dts != AV_NOPTS_VALUE && fPacket->dts == fFirstDts && fFirstDts < fStreamStart;
    }
    const TPacketStamps lSentStamps{fPacket->pts, fPacket->dts};
    const int lSent = avcodec_send_packet(fDecoder, fPacket);
    av_packet_unref(fPacket);
    if (lSent >= 0 && lSentStamps.Pts != AV_NOPTS_VALUE) {
      fInDecoder.push_back(lSentStamps);
      if (fInDecoder.size() > kMaxInDecoder) fInDecoder.pop_front();
    }
    // A packet the decoder rejects as damaged is skipped.
    if (lSent < 0 && lSent != AVERROR_INVALIDDATA && lSent != AVERROR(EAGAIN)) {
      CheckResult(lSent, "avcodec_send_packet");
      return -1;
    }
  }
}

void TyrnVideoFrameExtractor::CountSample(std::int64_t aTime) {
  std::lock_guard lGuard(*fInfo.FrameLock);
  fInfo.LastSampleTime = aTime;
  ++fInfo.SamplesRead;
  ++fInfo.SamplesRead2;
}

bool TyrnVideoFrameExtractor::DeliverFrame() {
  const bool lDelivered = Deliver();
  av_frame_unref(fFrame);
  return lDelivered;
}

std::int64_t TyrnVideoFrameExtractor::FrameEnd(std::int64_t aTime) const {
  return Plus(aTime, std::max<std::int64_t>(fInfo.FrameDuration, 1));
}

bool TyrnVideoFrameExtractor::EndsEarly(std::int64_t aEnd) const {
  return fDataCut || Plus(aEnd, std::max(kEndSlack, Times(2, fInfo.FrameDuration))) < fVideoEnd;
}

void TyrnVideoFrameExtractor::KeepLastFrame() {
  std::lock_guard lGuard(*fInfo.FrameLock);
  if (fBufferSample == fInfo.SamplesRead2 && !fInfo.HardwareFrames) fInfo.FrameData = fBuffer;
}

bool TyrnVideoFrameExtractor::FailAtEnd(std::int64_t aEnd) {
  static_assert(yrnVideoResultDataEnds == AVERROR_EOF);
  fDataEnd = std::max<std::int64_t>(aEnd, 0);
  return CheckResult(AVERROR_EOF, kStepEnds + yrnMediaTimeToStr(fDataEnd) + ")");
}

bool TyrnVideoFrameExtractor::SeekStream(std::int64_t aStamp) {
  av_frame_unref(fKept);
  if (!CheckResult(av_seek_frame(fFormat, fStream, aStamp, AVSEEK_FLAG_BACKWARD), kStepSeek)) return false;
  avcodec_flush_buffers(fDecoder);
  ForgetNeighbours();
  fDraining = false;
  fLastCorrupt = false;
  return true;
}

int TyrnVideoFrameExtractor::Land(std::int64_t aTarget, std::int64_t aStamp) {
  const AVRational lTimeBase{fTimeBaseNum, fTimeBaseDen};
  // Steps back of a second, then two, four ... (whatever the decode stamps
  // tell: a microsecond apart, they tell nothing of where a frame is shown).
  std::int64_t lBack = std::max<std::int64_t>(1, Rescaled(kSecond, kMediaTime, lTimeBase));
  const std::int64_t lTargetStamp = aStamp;
  // A target at or before the first frame (time 0): from the file's first
  // packet, whatever the stamps of the frames after it.
  bool lAtStart = aStamp <= std::max(fStreamStart, fStartTime);
  if (lAtStart) aStamp = fFileStart;
  for (int lTry = 0;; ++lTry) {
    if (!SeekStream(aStamp)) {
      // A step back the demuxer refuses: from the start.
      if (lTry == 0 || lAtStart) return -1;
      ClearError();
      aStamp = fFileStart;
      lAtStart = true;
      continue;
    }
    fWatchPacket = true;
    fPacketDts = AV_NOPTS_VALUE;
    const int lGot = DecodeNext();
    fWatchPacket = false;
    if (lGot < 0) return -1;
    if (lGot > 0) {
      const std::int64_t lTime = FrameTime();
      CountSample(lTime);
      // Compared in the stream's time base: a target that rounds to a key
      // frame's stamp lands on it. A frame that only the end of the file
      // pushed out has a guessed time (AVI keeps decode times only): it
      // counts as late.
      // So does a frame FFmpeg's best-effort stamp puts after the target
      // (with no frame before it, a seek's first frame may be judged by a
      // clock whose lead was learned elsewhere).
      const std::int64_t lStamp = FrameStamp();
      const bool lInTime = (lStamp != AV_NOPTS_VALUE ? lStamp <= lTargetStamp : lTime <= aTarget) &&
                           (fBestEffort == AV_NOPTS_VALUE || fBestEffort <= lTargetStamp);
      if ((lInTime && !fDraining) || lAtStart) return 1;
      av_frame_unref(fFrame);
    } else if (lAtStart) {
      return 0;
    }
    // Late, unsure or nothing at all: from before the target and the key
    // frame it found (the demuxer picks key frames by decode time), twice as
    // far each time, down to the start.
    const std::int64_t lFrom = fPacketDts != AV_NOPTS_VALUE ? std::min(fPacketDts, aStamp) : aStamp;
    aStamp = Minus(lFrom, lBack);
    lBack = Times(lBack, 2);
    if (aStamp <= fStreamStart || lTry + 1 >= kMaxStepsBack) {
      aStamp = fFileStart;
      lAtStart = true;
    }
  }
}

bool TyrnVideoFrameExtractor::Seek(std::int64_t aPosition) {
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  if (!fStarted || fFormat == nullptr) return false;
  if (aPosition < 0) {
    aPosition = 0;
  } else {
    if (fInfo.Duration <= 0) return false;
    aPosition %= fInfo.Duration;
  }
  if (fLastResult < 0) {
    // Only the end of damaged data is left behind by a seek before it; one
    // beyond it leaves the last frame the picture.
    if (fLastResult != AVERROR_EOF || fDataEnd < 0) return false;
    if (aPosition >= fDataEnd) {
      KeepLastFrame();
      return false;
    }
    ClearError();
    fDataEnd = -1;
  }
  const AVRational lTimeBase{fTimeBaseNum, fTimeBaseDen};
  int lGot = Land(aPosition, Plus(Rescaled(aPosition, kMediaTime, lTimeBase), fStartTime));
  if (lGot < 0) return false;
  // Forward to the target, keeping the last frame before it (with the time
  // it was counted at: a guessed time is not guessed again) and how far it
  // lies from the one before it.
  av_frame_unref(fHeld);
  std::int64_t lLast = 0;
  std::int64_t lSpacing = 0;
  while (lGot > 0) {
    const std::int64_t lTime = fInfo.LastSampleTime;
    if (lTime >= aPosition) {
      // More than a frame and a half after the frame before (more than a
      // phone's jitter) and more than a frame after the target: a pause,
      // and the frame before it holds the target.
      const std::int64_t lFrame = std::max(fInfo.FrameDuration, lSpacing);
      const bool lPause = fHeld->buf[0] != nullptr &&
                          2 * static_cast<__int128>(Minus(lTime, lLast)) > 3 * static_cast<__int128>(lFrame) &&
                          Minus(lTime, aPosition) > lFrame;
      return lPause ? DeliverHeld(lLast) : DeliverFrame();
    }
    if (fHeld->buf[0] != nullptr) lSpacing = Minus(lTime, lLast);
    av_frame_unref(fHeld);
    av_frame_move_ref(fHeld, fFrame);
    lLast = lTime;
    lGot = DecodeNext();
    if (lGot < 0) return false;
    if (lGot > 0) CountSample(FrameTime());
  }
  // The data ended before the target; nothing at all decodes: it ends at 0.
  if (fHeld->buf[0] == nullptr) return EndsEarly(0) ? FailAtEnd(0) : false;
  av_frame_move_ref(fFrame, fHeld);
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.LastSampleTime = lLast;
  }
  // The last frame: while the target lies within it or the data is whole
  // (past the last frame, below the duration) as the answer, else as the
  // picture that stays while the seek fails.
  const bool lCut = EndsEarly(FrameEnd(lLast)) && aPosition >= FrameEnd(lLast);
  const bool lDelivered = DeliverFrame();
  return lCut ? FailAtEnd(FrameEnd(lLast)) : lDelivered;
}

bool TyrnVideoFrameExtractor::DeliverHeld(std::int64_t aHeldTime) {
  av_frame_move_ref(fKept, fFrame);
  av_frame_move_ref(fFrame, fHeld);
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.LastSampleTime = aHeldTime;
  }
  return DeliverFrame();
}

int TyrnVideoFrameExtractor::ReadNext() {
  if (fKept->buf[0] == nullptr) return DecodeNext();
  av_frame_move_ref(fFrame, fKept);
  return 1;
}

std::int64_t TyrnVideoFrameExtractor::StreamStamp(std::int64_t aPosition) const {
  return Plus(Rescaled(aPosition, kMediaTime, AVRational{fTimeBaseNum, fTimeBaseDen}), fStartTime);
}

const AVIndexEntry* TyrnVideoFrameExtractor::KeyEntryBefore(std::int64_t aPosition) const {
  if (fFormat == nullptr || fStream < 0 || fInfo.HardwareFrames) return nullptr;
  // Only the MP4 family's index (sync samples of every frame) is taken at
  // its word; AVI's and ASF's stamps need the decoder to tell the times.
  if (fFormat->iformat == nullptr || std::strstr(fFormat->iformat->name, "mov") == nullptr) return nullptr;
  AVStream* lStream = fFormat->streams[fStream];
  // Index times are decode times: a key frame is shown about the first
  // packet's delay after it is decoded, so the one shown at or before
  // aPosition is decoded at or before aPosition minus that delay.
  const std::int64_t lStamp = Minus(StreamStamp(std::max<std::int64_t>(aPosition, 0)), fDecodeDelay);
  const int lIndex = av_index_search_timestamp(lStream, lStamp, AVSEEK_FLAG_BACKWARD);
  const AVIndexEntry* lEntry = lIndex >= 0 ? avformat_index_get_entry(lStream, lIndex) : nullptr;
  if (lEntry == nullptr || !(lEntry->flags & AVINDEX_KEYFRAME) || lEntry->timestamp == AV_NOPTS_VALUE) return nullptr;
  return lEntry;
}

std::int64_t TyrnVideoFrameExtractor::KeyFrameBefore(std::int64_t aPosition) const {
  const AVIndexEntry* lEntry = KeyEntryBefore(aPosition);
  if (lEntry == nullptr) return -1;
  return Rescaled(Minus(Plus(lEntry->timestamp, fDecodeDelay), fStartTime), AVRational{fTimeBaseNum, fTimeBaseDen},
                  kMediaTime);
}

bool TyrnVideoFrameExtractor::SeekKeyFrame(std::int64_t aPosition) {
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  if (!fStarted || fFormat == nullptr || fLastResult < 0 || fInfo.Duration <= 0) return false;
  aPosition = std::clamp<std::int64_t>(aPosition, 0, fInfo.Duration - 1);
  // To the time the key frame KeyFrameBefore names is shown at, where the
  // index tells it: the demuxer lands on that key frame.
  const AVIndexEntry* lEntry = KeyEntryBefore(aPosition);
  if (!SeekStream(lEntry != nullptr ? Plus(lEntry->timestamp, fDecodeDelay) : StreamStamp(aPosition))) return false;
  const int lGot = DecodeNext();
  if (lGot < 0) return false;
  // Nothing decodes there: an index that lists key frames past the data
  // (a file cut short). As a seek: the last frame there, and where it ends.
  if (lGot == 0) return Seek(aPosition);
  CountSample(FrameTime());
  return DeliverFrame();
}

bool TyrnVideoFrameExtractor::ReadSample(std::int64_t aTarget, bool aNext) {
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  if (!fStarted || fLastResult < 0 || fFormat == nullptr) return false;
  // The last frame read before the target: the answer when the video ends
  // first.
  av_frame_unref(fHeld);
  for (;;) {
    const int lGot = ReadNext();
    if (lGot < 0) return false;
    if (lGot == 0) {
      if (fHeld->buf[0] != nullptr) {
        av_frame_move_ref(fFrame, fHeld);
        if (!DeliverFrame()) return false;
      }
      if (!EndsEarly(FrameEnd(fInfo.LastSampleTime))) return false;
      // The last frame read stays the picture.
      KeepLastFrame();
      return FailAtEnd(FrameEnd(fInfo.LastSampleTime));
    }
    const std::int64_t lTime = FrameTime();
    CountSample(lTime);
    if (aNext || lTime >= aTarget || fFirstRead) {
      fFirstRead = false;
      av_frame_unref(fHeld);
      return DeliverFrame();
    }
    av_frame_unref(fHeld);
    av_frame_move_ref(fHeld, fFrame);
  }
}

bool TyrnVideoFrameExtractor::ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) {
  if (fFormat == nullptr || fNalLayout.Codec == TyrnNalCodec::None) return ReadSample(aTarget, true);
  // The frames that come out were decoded: the first is delivered.
  struct TSkipping {
    std::int64_t& fBefore;
    ~TSkipping() { fBefore = AV_NOPTS_VALUE; }
  } lSkipping{fSkipBefore};
  fSkipBefore = StreamStamp(std::max(aTarget, aSkipBefore));
  return ReadSample(aTarget, true);
}

bool TyrnVideoFrameExtractor::Deliver() {
  std::lock_guard lGuard(*fInfo.FrameLock);
  if (fInfo.HardwareFrames) {
    if (fHardware->Deliver(fFrame)) return true;
    CheckResult(AVERROR_EXTERNAL, kStepDeliverHardware);
    return false;
  }
  const std::int32_t lW = fFrame->width;
  const std::int32_t lH = fFrame->height;
  if (lW <= 0 || lH <= 0 || lW > yrnVideoMaxSide || lH > yrnVideoMaxSide ||
      !GrowBuffer(yrnPackedFrameSize(yrnFrameFormatNv12, lW, lH))) {
    CheckResult(AVERROR_INVALIDDATA, kStepDeliver);
    return false;
  }
  std::uint8_t lFormat = 0;
  if (!fPacker.Pack(*fFrame, fBuffer, fCapacity, lFormat)) {
    CheckResult(AVERROR_INVALIDDATA, kStepDeliver);
    return false;
  }
  fInfo.Width = lW;
  fInfo.Height = lH;
  fInfo.DefaultStride = static_cast<std::uint32_t>(lW);
  fInfo.FrameFormat = lFormat;
  fInfo.FrameData = fBuffer;
  fBufferSample = fInfo.SamplesRead2;
  return true;
}

}  // namespace yrn
