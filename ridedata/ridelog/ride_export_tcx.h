// Export of ride logs as Training Center Database v2 files (TCX) with the
// Activity Extension v2 for speed and power.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/ridelog/ride_log.h"

namespace yrn {
class TyrnStream;
}

namespace qtn {

// Base of the ride-log exporters: an output stream (owned by the caller)
// and the log (not owned).
class TqtnRideLogExport {
 public:
  TqtnRideLogExport(yrn::TyrnStream& aStream, const TqtnRideLog& aLog) : fStream(aStream), fLog(aLog) {}
  virtual ~TqtnRideLogExport() = default;

  // The whole log, one activity per run of equal activity numbers.
  virtual void ExportLog() = 0;
  // Activity aIndex of the log, or the whole log as one activity when
  // aWholeLog is set.
  virtual void ExportActivity(int aIndex, bool aWholeLog) = 0;

  // Writes each kept activity (only activity 0 when aWholeLog is set) to
  // "<first point's time as yyyy_mm_dd_hh_mm_ss><suffix>.<extension>" in
  // aFolder, each file replaced all or nothing. Returns the files written.
  template <class TExporter>
  static std::vector<std::filesystem::path> ExportActivities(const TqtnRideLog& aLog,
                                                             const std::filesystem::path& aFolder,
                                                             std::string_view aSuffix, std::string_view aExtension,
                                                             bool aWholeLog) {
    return ExportActivitiesWith(&Make<TExporter>, aLog, aFolder, aSuffix, aExtension, aWholeLog);
  }
  // Writes the whole log to aFileName.
  template <class TExporter>
  static void ExportToFile(const TqtnRideLog& aLog, const std::filesystem::path& aFileName) {
    ExportToFileWith(&Make<TExporter>, aLog, aFileName);
  }

  // The file name of a log's export: the time stamp, the suffix, "." and
  // the extension.
  static std::string ExportFileName(double aTimeStamp, std::string_view aSuffix, std::string_view aExtension);

  void WriteLine(std::string_view aText);
  void Write(std::string_view aText);
  void WriteLineBreak();

 protected:
  yrn::TyrnStream& fStream;
  const TqtnRideLog& fLog;

 private:
  using TFactory = std::unique_ptr<TqtnRideLogExport> (*)(yrn::TyrnStream&, const TqtnRideLog&);
  template <class TExporter>
  static std::unique_ptr<TqtnRideLogExport> Make(yrn::TyrnStream& aStream, const TqtnRideLog& aLog) {
    return std::make_unique<TExporter>(aStream, aLog);
  }
  static std::vector<std::filesystem::path> ExportActivitiesWith(TFactory aFactory, const TqtnRideLog& aLog,
                                                                 const std::filesystem::path& aFolder,
                                                                 std::string_view aSuffix,
                                                                 std::string_view aExtension, bool aWholeLog);
  static void ExportToFileWith(TFactory aFactory, const TqtnRideLog& aLog, const std::filesystem::path& aFileName);
};

// The TCX writer. Every line is UTF-8 text followed by CR LF, without
// indentation. Values that the schema cannot hold (a heart rate of 0, a
// cadence above 254, a position out of range, anything not a number) are
// left out.
class TqtnRideExportTcx final : public TqtnRideLogExport {
 public:
  using TqtnRideLogExport::TqtnRideLogExport;
  // Workout logs carry local time stamps: each point is converted to UTC
  // with the offset in force at its own time; across the change back from
  // daylight saving the times of the repeated hour follow the points
  // (yrnLocalTimesToUtc with the points' elapsed times).
  void ExportLog() override;
  // Route-ride logs carry UTC time stamps, written as stored.
  void ExportActivity(int aIndex, bool aWholeLog) override;

 private:
  void WriteFrameStart();
  void WriteFrameEnd();
  // aUtc: the UTC time of every point of the log, or null when the time
  // stamps are UTC already.
  void WriteActivity(int aFirst, int aLast, const std::vector<double>* aUtc, bool aPositions, double aLapTime,
                     float aLapDistance, float aLapEnergy);
  void WriteTrackpoint(const TqtnRideLogPoint& aPoint, double aTime, float aFirstDistance, bool aPositions);
  void WriteCreator();
  void WriteAuthor();
};

// Keeps a finished route ride: the compact copy "<start>_R01.ride" in
// aRidesFolder and each kept activity as "<start>_R01.tcx" in
// aExportFolder, and only then deletes the live file. A log of fewer than
// 11 points is not kept (false; its live file stays). When a write fails
// the error passes on and the live file stays.
bool qtnSaveFinishedRide(TqtnRideLog& aLog, const std::filesystem::path& aRidesFolder,
                         const std::filesystem::path& aExportFolder, bool aNoPositions);

}  // namespace qtn
