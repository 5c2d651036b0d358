#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "render/video/ffmpeg_log.h"

namespace yrn {

namespace {

constexpr AVRational kMediaTime{1, 10'000'000};
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,asf,avi";
constexpr const char* kStepOpen = "TyrnVideoFrameExtractor.MediaOpen(";
constexpr const char* kStepSeek = "TyrnVideoFrameExtractor.Seek, SetCurrentPosition";
constexpr const char* kStepRead = "TyrnVideoFrameExtractor.ReadSample (ReadSample)";
constexpr const char* kStepDeliver = "TyrnVideoFrameExtractor.ReadSampleMem";
constexpr const char* kStepDeliverHardware = "TyrnVideoFrameExtractor.ReadSample9 (StretchRect)";

bool IsAvi(const std::string& aFileName) {
  const auto lDot = aFileName.find_last_of('.');
  if (lDot == std::string::npos || aFileName.find('/', lDot) != std::string::npos) return false;
  std::string lExt = aFileName.substr(lDot);
  for (char& c : lExt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return lExt == ".AVI";
}

bool HasH264Decoder() { return avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr; }

}  // namespace

void yrnVideoFrameCount(std::int64_t aDuration, float aRate, std::int64_t& aFrameCount,
                        std::int64_t& aFrameDuration) {
  const float lCount = static_cast<float>(aDuration) * aRate / 10'000'000.0f;
  aFrameCount = std::isfinite(lCount) ? static_cast<std::int64_t>(std::trunc(lCount)) : 0;
  if (aFrameCount > 0)
    aFrameDuration = static_cast<std::int64_t>(std::trunc(static_cast<double>(aDuration) / static_cast<double>(aFrameCount)));
  else
    aFrameDuration = aRate > 0 ? static_cast<std::int64_t>(std::trunc(10'000'000.0 / aRate)) : 0;
}

TyrnVideoFrameExtractor::TyrnVideoFrameExtractor(IyrnVideoHardwareProviderRef aHardware, std::int32_t aThreads)
    : fHardware(aHardware ? std::move(aHardware) : std::make_shared<TyrnNoVideoHardware>()),
      fThreads(aThreads),
      fDecoderCheck(HasH264Decoder) {
  yrnRouteFfmpegLog();
  fInfo.FrameLock = std::make_shared<TyrnFrameLock>();
  fInfo.Reset();
  fPacket = av_packet_alloc();
  fFrame = av_frame_alloc();
}

TyrnVideoFrameExtractor::~TyrnVideoFrameExtractor() {
  Close();
  if (fStarted) ReleaseHardware();
  Shutdown();
  av_packet_free(&fPacket);
  av_frame_free(&fFrame);
}

void TyrnVideoFrameExtractor::SetDecoderCheck(std::function<bool()> aCheck) { fDecoderCheck = std::move(aCheck); }

bool TyrnVideoFrameExtractor::Startup() {
  if (fStarted) return true;
  if (fPacket == nullptr || fFrame == nullptr || !fDecoderCheck || !fDecoderCheck()) return false;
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
  if (fPacket != nullptr) av_packet_unref(fPacket);
  if (fFrame != nullptr) av_frame_unref(fFrame);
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

  const bool lAware = aHardware && fHardware->Attach(fDecoder);
  fInfo.HardwareFrames = lAware && aHardware;
  if (aHardware && !fInfo.HardwareFrames) return Abandon(true);

  if (!CheckResult(avcodec_open2(fDecoder, lCodec, nullptr), "avcodec_open2")) return Abandon(true);

  const AVRational lRate = lStream->r_frame_rate;
  fInfo.FrameRate = lRate.num > 0 && lRate.den > 0 ? static_cast<float>(av_q2d(lRate)) : 30.0f;
  fInfo.Width = lPar->width;
  fInfo.Height = lPar->height;
  fInfo.DefaultStride = static_cast<std::uint32_t>(lPar->width);

  fTimeBaseNum = lStream->time_base.num;
  fTimeBaseDen = lStream->time_base.den;
  fStartTime = lStream->start_time != AV_NOPTS_VALUE ? lStream->start_time : 0;
  std::int64_t lDuration = 0;
  if (lStream->duration != AV_NOPTS_VALUE && lStream->duration > 0)
    lDuration = av_rescale_q(lStream->duration, lStream->time_base, kMediaTime);
  else if (fFormat->duration != AV_NOPTS_VALUE && fFormat->duration > 0)
    lDuration = av_rescale_q(fFormat->duration, AVRational{1, AV_TIME_BASE}, kMediaTime);
  fInfo.Duration = lDuration;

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
  yrnVideoFrameCount(fInfo.Duration, fInfo.FrameRate, fInfo.FrameCount, fInfo.FrameDuration);
  Seek(1);
  return true;
}

std::int64_t TyrnVideoFrameExtractor::FrameTime() const {
  std::int64_t lStamp = fFrame->best_effort_timestamp;
  if (lStamp == AV_NOPTS_VALUE) lStamp = fFrame->pts;
  if (lStamp == AV_NOPTS_VALUE) return fInfo.LastSampleTime + fInfo.FrameDuration;
  return av_rescale_q(lStamp - fStartTime, AVRational{fTimeBaseNum, fTimeBaseDen}, kMediaTime);
}

int TyrnVideoFrameExtractor::DecodeNext() {
  for (;;) {
    const int lReceived = avcodec_receive_frame(fDecoder, fFrame);
    if (lReceived == 0) return 1;
    if (lReceived == AVERROR_EOF) return 0;
    // A frame the decoder found damaged (frame threads report it here).
    if (lReceived == AVERROR_INVALIDDATA) continue;
    if (lReceived != AVERROR(EAGAIN)) {
      CheckResult(lReceived, "avcodec_receive_frame");
      return -1;
    }
    if (fDraining) return 0;
    const int lRead = av_read_frame(fFormat, fPacket);
    if (lRead == AVERROR_EOF || (lRead < 0 && fFormat->pb != nullptr && avio_feof(fFormat->pb))) {
      fDraining = true;
      const int lSent = avcodec_send_packet(fDecoder, nullptr);
      if (lSent < 0 && lSent != AVERROR_EOF) {
        CheckResult(lSent, "avcodec_send_packet");
        return -1;
      }
      continue;
    }
    if (!CheckResult(lRead, kStepRead)) return -1;
    if (fPacket->stream_index != fStream) {
      av_packet_unref(fPacket);
      continue;
    }
    const int lSent = avcodec_send_packet(fDecoder, fPacket);
    av_packet_unref(fPacket);
    // A packet the decoder rejects as damaged is skipped.
    if (lSent < 0 && lSent != AVERROR_INVALIDDATA && lSent != AVERROR(EAGAIN)) {
      CheckResult(lSent, "avcodec_send_packet");
      return -1;
    }
  }
}

bool TyrnVideoFrameExtractor::Seek(std::int64_t aPosition) {
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  if (!fStarted || fLastResult < 0 || fFormat == nullptr) return false;
  if (aPosition < 0) {
    aPosition = 0;
  } else {
    if (fInfo.Duration <= 0) return false;
    aPosition %= fInfo.Duration;
  }
  const AVRational lTimeBase{fTimeBaseNum, fTimeBaseDen};
  const std::int64_t lStamp = av_rescale_q(aPosition, kMediaTime, lTimeBase) + fStartTime;
  if (!CheckResult(av_seek_frame(fFormat, fStream, lStamp, AVSEEK_FLAG_BACKWARD), kStepSeek)) return false;
  avcodec_flush_buffers(fDecoder);
  fDraining = false;
  return ReadSample(aPosition, false);
}

bool TyrnVideoFrameExtractor::ReadSample(std::int64_t aTarget, bool aNext) {
  {
    std::lock_guard lGuard(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  if (!fStarted || fLastResult < 0 || fFormat == nullptr) return false;
  for (;;) {
    const int lGot = DecodeNext();
    if (lGot <= 0) return false;
    const std::int64_t lTime = FrameTime();
    {
      std::lock_guard lGuard(*fInfo.FrameLock);
      fInfo.LastSampleTime = lTime;
      ++fInfo.SamplesRead;
      ++fInfo.SamplesRead2;
    }
    if (aNext || lTime >= aTarget || fFirstRead) {
      fFirstRead = false;
      const bool lDelivered = Deliver();
      av_frame_unref(fFrame);
      return lDelivered;
    }
    av_frame_unref(fFrame);
  }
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
  return true;
}

}  // namespace yrn
