// FFmpeg's own messages go through the program's log (support/platform/
// program_log.h) instead of straight to standard error: FFmpeg's errors
// (and worse) as errors, its warnings as information and the rest as debug
// lines, so that a normal ride stays quiet and a damaged video still says
// what is wrong. FFmpeg sends a line in parts; each thread's parts are put
// together and logged as one line, "FFmpeg: [h264 @ 0x...] <text>".
#pragma once

#include "support/platform/program_log.h"

namespace yrn {

// Installs the routing (FFmpeg's log callback); once per process, later
// calls do nothing. The video frame extractor calls it.
void yrnRouteFfmpegLog();

// The program's level of an FFmpeg level (AV_LOG_*).
TyrnLogLevel yrnFfmpegLogLevel(int aFfmpegLevel);

}  // namespace yrn
