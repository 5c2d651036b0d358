// Generated test videos shared by the decoder tests: written once per test
// program into a temporary folder, removed at exit.
#pragma once

#include <filesystem>
#include <string>

#include "render/video/testing/test_video_writer.h"
#include "render/video/video_extractor_interface.h"

namespace yrn::testfiles {

// A fresh folder of this test program (made on first use).
const std::filesystem::path& Folder();

// The video at Folder()/aName, written with aParams on first request.
std::string Video(const std::string& aName, const TyrnTestVideoParams& aParams);

// The index of the frame a decoder delivered into memory: -2 when none,
// -1 when unreadable.
std::int32_t DeliveredIndex(const IyrnVideoFrameExtractor& aExtractor);

// The time a frame was written with (100 ns from the first frame).
std::int64_t WrittenTime(const TyrnTestVideoParams& aParams, std::int32_t aIndex);

// A phone's clip: 240 frames about 30 a second with B-frames (open GOPs, a
// pyramid), gaps of five frame times every 40 frames, and its last four
// frames five frame times apart (so that presentation lags decoding more
// at its end than at its start); the container declares a duration short
// of the last frame.
TyrnTestVideoParams WideGaps264();

// A file made for streaming (index first) of 300 textured frames at 30 a
// second, cut at 99 % of its bytes: its last frames are gone, the index
// still lists them and the duration is whole.
std::string Mp4CutAt99();
// An AVI file of 300 frames at 30 a second whose data ends after its
// 150th frame; the header still counts 300.
std::string AviCutAtHalf();

}  // namespace yrn::testfiles
