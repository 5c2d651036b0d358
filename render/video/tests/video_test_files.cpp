#include "render/video/tests/video_test_files.h"

#include <cstdlib>
#include <mutex>
#include <map>
#include <stdexcept>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace yrn::testfiles {

namespace {

struct FolderHolder {
  std::filesystem::path fPath;
  FolderHolder() {
    std::string lTemplate = (std::filesystem::temp_directory_path() / "zelvo-video-XXXXXX").string();
    if (mkdtemp(lTemplate.data()) == nullptr) std::abort();
    fPath = lTemplate;
  }
  ~FolderHolder() {
    std::error_code lError;
    std::filesystem::remove_all(fPath, lError);
  }
};

// The encoders' statistics and the decoders' notes would fill the test logs.
const int gQuiet = (av_log_set_level(AV_LOG_ERROR), 0);

std::mutex gLock;
std::map<std::string, TyrnTestVideoParams> gWritten;

}  // namespace

const std::filesystem::path& Folder() {
  static FolderHolder lHolder;
  return lHolder.fPath;
}

std::string Video(const std::string& aName, const TyrnTestVideoParams& aParams) {
  const std::string lPath = (Folder() / aName).string();
  std::lock_guard lGuard(gLock);
  const auto [lIt, lNew] = gWritten.emplace(lPath, aParams);
  if (lNew)
    yrnWriteTestVideo(lPath, aParams);
  else if (!yrnSameTestVideoParams(lIt->second, aParams))
    throw std::logic_error("test video " + aName + " asked for with two different sets of parameters");
  return lPath;
}

std::int32_t DeliveredIndex(const IyrnVideoFrameExtractor& aExtractor) {
  const TyrnVideoFrameInfo& lInfo = aExtractor.FrameInfo();
  if (lInfo.FrameData == nullptr) return -2;
  return yrnReadTestFrameIndex(lInfo.FrameData, lInfo.Width, lInfo.Width, lInfo.Height);
}

}  // namespace yrn::testfiles
