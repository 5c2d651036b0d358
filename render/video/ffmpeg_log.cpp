#include "render/video/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

namespace yrn {

namespace {

// A line longer than this is logged in pieces.
constexpr std::size_t kMaxLine = 4096;

void LogCallback(void* aContext, int aLevel, const char* aFormat, va_list aArgs) {
  if (aLevel > av_log_get_level()) return;
  const TyrnLogLevel lLevel = yrnFfmpegLogLevel(aLevel);
  if (lLevel < yrnLogLevel()) return;
  // FFmpeg's own state of "a new line starts here" and the parts so far,
  // per thread (its decoder threads log too).
  thread_local int tPrintPrefix = 1;
  thread_local std::string tLine;
  char lPart[1024];
  av_log_format_line2(aContext, aLevel, aFormat, aArgs, lPart, sizeof lPart, &tPrintPrefix);
  tLine += lPart;
  const bool lEnded = !tLine.empty() && tLine.back() == '\n';
  if (!lEnded && tLine.size() < kMaxLine) return;
  while (!tLine.empty() && (tLine.back() == '\n' || tLine.back() == '\r')) tLine.pop_back();
  if (!tLine.empty()) yrnLog(lLevel, "FFmpeg: " + tLine);
  tLine.clear();
}

}  // namespace

TyrnLogLevel yrnFfmpegLogLevel(int aFfmpegLevel) {
  if (aFfmpegLevel <= AV_LOG_ERROR) return TyrnLogLevel::Error;
  if (aFfmpegLevel <= AV_LOG_WARNING) return TyrnLogLevel::Info;
  return TyrnLogLevel::Debug;
}

void yrnRouteFfmpegLog() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] { av_log_set_callback(LogCallback); });
}

}  // namespace yrn
