// Test videos made from other test videos without decoding them: the
// packets are copied into a new file, through a bitstream filter chain, and
// a silent sound track may be added beside the video. So a test gets the
// faults of files that were cut together or repaired by a muxing tool: a
// frame whose time stamp stands out of line with its neighbours (FFmpeg's
// `setts` filter), or a container that runs on past the video.
//
//   yrn::TyrnTestRemuxParams lRemux;
//   lRemux.VideoFilter = "setts=pts=if(eq(N\\,100)\\,PTS+0.7/TB\\,PTS)";
//   lRemux.AudioDuration = 60'000'000;    // 6 s of silence
//   lRemux.Cut = 21'000'000;              // from 2.1 s on
//   lRemux.Then = "more.mp4";             // joined on after it
//   yrn::yrnRemuxTestVideo("clean.mp4", "faulty.mp4", lRemux);
//
// The container follows the output's extension. Raises std::runtime_error
// ("yrnRemuxTestVideo: ...") when the input does not open, a filter or the
// muxer refuses what it is given, or any step of libavformat or libavcodec
// fails. The file is written in place.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace yrn {

struct TyrnTestRemuxParams {
  // A bitstream filter chain for the video's packets, in the syntax of
  // av_bsf_list_parse_str (and of ffmpeg's -bsf:v); empty: none.
  std::string VideoFilter;
  // 100 ns; positive: a silent AAC sound track of this length is added (it
  // starts with the video).
  std::int64_t AudioDuration = 0;
  // Options handed to the muxer's header: {"use_editlist", "0"} leaves an
  // MP4 without the edit list that would hide frames stamped before the
  // first.
  std::vector<std::pair<std::string, std::string>> MuxerOptions;
  // 100 ns; positive: a cut at this time without re-encoding, as
  // `ffmpeg -ss <t> -i <in> -c copy <out>` makes one: the packets from the
  // key frame at or before it on, every stamp moved back by it, so that an
  // MP4's edit list starts there and hides the frames before it.
  std::int64_t Cut = 0;
  // Not empty: a second file, of the same codec and size, joined on after
  // the input without re-encoding, as FFmpeg's concat demuxer joins files
  // (`ffmpeg -f concat -i <list> -c copy <out>`): its packets follow, each
  // stamp moved on by the end of the input's last frame. The input's
  // codec parameters stand for both.
  std::string Then;
};

void yrnRemuxTestVideo(const std::string& aInput, const std::string& aOutput, const TyrnTestRemuxParams& aParams);

}  // namespace yrn
