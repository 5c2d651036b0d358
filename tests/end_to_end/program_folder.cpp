/*
 * Builds a complete program folder on disk for the end-to-end ride test. It copies the source
 * tree's keys, writes a service file, points the process at the folder's key file, then stores the
 * rider through the data model. Next it writes a generated route with its catalogue XML, encodes a
 * matching test video and, when a race server port is given, a loopback netconfig. The key file
 * must be set before WriteE2eRider runs, since the data file is saved afterwards.
 */
#include "tests/end_to_end/program_folder.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavutil/log.h>
}

#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "render/video/testing/test_video_writer.h"
#include "support/crypto/program_keys.h"
#include "support/io/folders.h"

namespace qtn::test {

namespace fs = std::filesystem;

namespace {

// Parent directories are created first, so callers can write into folders that don't exist yet; a
// failed stream raises std::runtime_error.
void Write(const fs::path& aPath, const std::string& aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream lOut(aPath, std::ios::binary);
  lOut << aText;
  if (!lOut) throw std::runtime_error("TE2eProgramFolder: cannot write " + aPath.string());
}

// Reads the whole file as bytes through rdbuf, so line endings are kept as they are.
std::string Read(const fs::path& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  if (!lIn) throw std::runtime_error("TE2eProgramFolder: cannot read " + aPath.string());
  std::ostringstream lText;
  lText << lIn.rdbuf();
  return lText.str();
}

}  // namespace

void WriteE2eRider(const fs::path& aProgramFile, const fs::path& aTempRoot, const TE2eProgramParams& aParams,
                   const fs::path& aVideoFolder) {
  TqtnFolders lFolders;
  lFolders.Initialize(true, aProgramFile, aTempRoot);
  TqtnMainData lData(lFolders);
  lData.Open(nullptr);
  // With an empty aVideoFolder the stored config is left untouched; the constructor always passes
  // one.
  if (!aVideoFolder.empty()) {
    TqtnDataConfig lConfig = lData.ReadConfig();
    lConfig.VideoFolder = aVideoFolder.string();
    lConfig.FirstRunCounter = 1;
    lData.WriteConfig(lConfig);
  }
  TqtnDataUser lUser = lData.ReadUser();
  lUser.NetId = aParams.RiderId;
  lUser.Ftp = aParams.Ftp;
  lUser.FecUse = true;
  lUser.FecDevice = aParams.FecDevice;
  lUser.FecTransType = aParams.FecTransmission;
  lData.StoreUser(lUser);
  lData.Save();
}

// Copies keys.ini byte for byte, so the folder uses the source tree's own keys.
TE2eProgramFolder::TE2eProgramFolder(const fs::path& aRoot, const TE2eProgramParams& aParams)
    : fRoot(aRoot), fParams(aParams) {
  // Keys and services.
  Write(fRoot / "config" / "keys.ini", Read(fs::path(ZELVO_SOURCE_DIR) / "config" / "keys.ini"));
  Write(fRoot / "config" / "service.ini",
        "# End-to-end test: nothing outside this machine.\n"
        "service_host =\nservice_scheme = https\n"
        "race_server_name = Plenquo\nrace_server_description = Plenquo\n"
        "race_server_port = 7100\nrace_server_address =\n"
        "map_tile_url =\nconnect_timeout_seconds = 15\nlow_speed_timeout_seconds = 30\n");

  // The data file is written with the folder's own keys.
  yrn::yrnSetProgramKeyFile(fRoot / "config" / "keys.ini");

  // These folders are initialized exactly as WriteE2eRider's, so the videodef and updates
  // directories resolve beside the same data file.
  TqtnFolders lFolders;
  lFolders.Initialize(true, ProgramFile(), fRoot / "tmp");
  fs::create_directories(VideoFolder());
  WriteE2eRider(ProgramFile(), fRoot / "tmp", fParams, VideoFolder());

  // The route, its catalogue entry with the segment, and its video.
  const fs::path lDef = lFolders.GetVideoDefDirectory();
  // The lambda starts at 200 and rises by 0.01 per metre, giving 220 at a RouteLength of 2000.
  WriteRoute(lDef / (EntryName() + ".qtnd"), fParams.RouteLength, [](double d) { return 200 + 0.01 * d; });
  std::ostringstream lCatalogue;
  lCatalogue << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RIDES>\n  <VER>3</VER>\n  <LAST_ID>1</LAST_ID>\n"
             << "  <VIDEO_LIST>\n    <VIDEO VIDEO_NAME=\"" << EntryName() << "\">\n"
             << "      <FRIENDLY_NAME>End to end loop</FRIENDLY_NAME>\n"
             << "      <DESCRIPTION>A generated route for the end-to-end test</DESCRIPTION>\n"
             << "      <COUNTRY>IR</COUNTRY>\n      <STATUS>active</STATUS>\n"
             << "      <SEG_LIST><SEG_GRP><SEG NAME=\"" << fParams.SegmentName << "\" POWER_LEVEL=\"3\" START=\""
             << fParams.SegmentStart << "\" STOP=\"" << fParams.SegmentStop << "\"/></SEG_GRP></SEG_LIST>\n"
             << "    </VIDEO>\n  </VIDEO_LIST>\n</RIDES>\n";
  Write(lDef / qtnRlvLocalCatalogueName, lCatalogue.str());

  // Limits FFmpeg's logging to errors while the video is encoded.
  av_log_set_level(AV_LOG_ERROR);
  yrn::TyrnTestVideoParams lVideo;
  lVideo.Width = fParams.VideoWidth;
  lVideo.Height = fParams.VideoHeight;
  // VideoFrames gives one second of frames past the route's end.
  lVideo.FrameCount = VideoFrames();
  lVideo.RateNum = cFps;
  lVideo.RateDen = 1;
  lVideo.Gop = cFps;
  lVideo.IndexTop = fParams.IndexTop;
  lVideo.Threads = 0;
  yrn::yrnWriteTestVideo(VideoFile().string(), lVideo);

  // A port of 0 leaves no netconfig.xml, per TE2eProgramParams.
  if (fParams.RaceServerPort != 0) {
    Write(lFolders.GetUpdatesDirectory() / "netconfig.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<netconfig><packetserver>"
          "<item name=\"Loop\" description=\"Loopback\" default=\"true\" address=\"127.0.0.1\" port=\"" +
              std::to_string(fParams.RaceServerPort) + "\"/></packetserver></netconfig>\n");
  }
}

fs::path TE2eProgramFolder::VideoFile() const { return VideoFolder() / (EntryName() + ".720.mp4"); }

// With the default RouteLength of 2000: FrameAt gives 2000 / 10 * 30 = 6000, plus cFps makes 6030
// frames.
std::int32_t TE2eProgramFolder::VideoFrames() const {
  return static_cast<std::int32_t>(FrameAt(fParams.RouteLength)) + cFps;
}

}  // namespace qtn::test
