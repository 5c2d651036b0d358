// The program folder of the end-to-end ride test, built from scratch:
//
//   <root>/zelvo                     the program file's place (not a file)
//   <root>/config/keys.ini           a copy of the source tree's keys
//   <root>/config/service.ini        no outside service (no race server address)
//   <root>/data/zelvo.data           the rider (rider id, FTP, the paired FE-C
//                                    trainer), the video folder, first run done
//   <root>/data/videodef/<sku>_<name>.qtnd    a generated route of RouteLength m
//   <root>/data/videodef/rides_local.xml      its catalogue entry with one segment
//   <root>/data/updates/netconfig.xml         the loopback race server
//   <root>/videos/<sku>_<name>.720.mp4        its video: one second per 10 m,
//                                    each frame's index coded in a band of
//                                    black and white blocks (IndexTop)
//
// The program runs with portable folders (the data folder beside it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qtn::test {

struct TE2eProgramParams {
  std::int32_t RiderId = 4711;
  std::int32_t Ftp = 250;
  std::uint16_t FecDevice = 4242;     // the paired FE-C trainer
  std::uint8_t FecTransmission = 0x05;
  std::string Sku = "0301";
  std::string RouteName = "Loop-2k";
  double RouteLength = 2000;           // m; a point every 10 m, one second of video each
  // The segment the ride completes (m along the route): inside what the
  // resumed ride covers.
  std::string SegmentName = "Sprint";
  double SegmentStart = 100;
  double SegmentStop = 170;
  // The video: 30 frames a second.
  std::int32_t VideoWidth = 640;
  std::int32_t VideoHeight = 360;
  std::int32_t IndexTop = 0;           // first row of the index band
  std::uint16_t RaceServerPort = 0;    // 0: no netconfig.xml
};

// The rider in the data folder beside aProgramFile (written with the
// process's program keys): rider id, FTP and the paired FE-C trainer of
// aParams; with aVideoFolder, that video folder and the first run done.
void WriteE2eRider(const std::filesystem::path& aProgramFile, const std::filesystem::path& aTempRoot,
                   const TE2eProgramParams& aParams, const std::filesystem::path& aVideoFolder = {});

class TE2eProgramFolder {
 public:
  static constexpr std::int32_t cFps = 30;
  // Builds the folder below aRoot (which must exist and be empty); raises
  // std::runtime_error on any failure. The process reads its program keys
  // from the folder's keys.ini from then on.
  TE2eProgramFolder(const std::filesystem::path& aRoot, const TE2eProgramParams& aParams);

  const TE2eProgramParams& Params() const { return fParams; }
  const std::filesystem::path& Root() const { return fRoot; }
  std::filesystem::path ProgramFile() const { return fRoot / "zelvo"; }
  std::filesystem::path DataFolder() const { return fRoot / "data"; }
  std::filesystem::path VideoFolder() const { return fRoot / "videos"; }
  std::filesystem::path VideoFile() const;
  std::string EntryName() const { return fParams.Sku + "_" + fParams.RouteName; }
  std::int32_t SkuIndex() const { return std::stoi(fParams.Sku); }
  std::int32_t VideoFrames() const;

  // The video frame the route shows at a distance (m).
  static double FrameAt(double aDistance) { return aDistance / 10.0 * cFps; }

 private:
  std::filesystem::path fRoot;
  TE2eProgramParams fParams;
};

}  // namespace qtn::test
