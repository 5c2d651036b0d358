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

}  // namespace yrn::testfiles
