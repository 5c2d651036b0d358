/*
 * Writes ride logs as TCX XML: a TqtnRideLogExport subclass writes into a stream given to it, and
 * the static helpers create one exporter per output file through a factory function inside
 * yrnSafeReplaceFile. qtnSaveFinishedRide chains the steps: it writes a compact copy, then one TCX
 * file per kept activity, then deletes the live file. In TqtnRideExportTcx, each export writes the
 * frame start, then one Activity per run of points, and ends with the frame end. Each Activity
 * holds a single Lap, a Track of Trackpoints and a Creator block. All writes go through Write, so
 * output order is call order.
 */
#include "ridedata/ridelog/ride_export_tcx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/text/display_texts.h"
#include "support/text/date_time.h"
#include "support/text/number_text.h"
#include "support/text/units.h"

namespace qtn {
namespace {

// Output buffer of 64 KiB handed to yrnSafeReplaceFile for each exported file.
constexpr std::int32_t kExportBufferSize = 1 << 16;

std::string FloatText(double aValue) { return yrn::yrnFloatToStr(aValue); }

std::string TimeText(double aTimeStamp) { return yrn::yrnDateTimeToIso8601(aTimeStamp); }

bool Finite(double aValue) { return std::isfinite(aValue); }

// Whole seconds between two time stamps (toward zero, never negative).
double WholeSecondsBetween(double aFrom, double aTo) {
  // Time stamps count in days, so 86400000 converts to milliseconds. Rounding to whole ms first
  // stops float noise turning 43200 s into 43199.9999 and then truncating to 43199. For example,
  // 0.5 days gives 43,200,000 ms and 43200 s, while 1.9 s truncates to 1 s.
  const double ms = std::nearbyint(std::fabs(aTo - aFrom) * 86400000.0);
  return std::trunc(ms / 1000.0);
}

}  // namespace

std::string TqtnRideLogExport::ExportFileName(double aTimeStamp, std::string_view aSuffix,
                                              std::string_view aExtension) {
  // Example: suffix "_R01" and extension "tcx" give "<stamp>_R01.tcx".
  std::string name = qtnDateTimeToFileStamp(aTimeStamp);
  name += aSuffix;
  name += '.';
  name += aExtension;
  return name;
}

void TqtnRideLogExport::Write(std::string_view aText) {
  fStream.WriteBuffer(aText.data(), static_cast<std::int32_t>(aText.size()));
}

// Every line ends in CR LF.
void TqtnRideLogExport::WriteLineBreak() { Write("\r\n"); }

void TqtnRideLogExport::WriteLine(std::string_view aText) {
  Write(aText);
  WriteLineBreak();
}

std::vector<std::filesystem::path> TqtnRideLogExport::ExportActivitiesWith(
    TFactory aFactory, const TqtnRideLog& aLog, const std::filesystem::path& aFolder, std::string_view aSuffix,
    std::string_view aExtension, bool aWholeLog) {
  std::vector<std::filesystem::path> written;
  // With aWholeLog only activity 0 is looked at: its Skip flag and first point decide whether the
  // single whole-log file is written and what it is named. A log with no listed activities writes
  // nothing.
  const int count = aWholeLog ? std::min(1, aLog.ActivityCount()) : aLog.ActivityCount();
  for (int i = 0; i < count; ++i) {
    const TqtnLogActivity activity = aLog.GetActivity(i);
    // BuildActivityList sets Skip for runs of fewer than six points or under 100 m.
    if (activity.Skip != 0) continue;
    const std::filesystem::path file =
        aFolder / ExportFileName(aLog.GetPoint(activity.First).TimeStamp, aSuffix, aExtension);
    yrn::yrnSafeReplaceFile(
        file,
        [&](yrn::TyrnStream& aStream) {
          // A fresh exporter is built for each file, bound to that file's stream, and lives only
          // while the file is written.
          auto exporter = aFactory(aStream, aLog);
          exporter->ExportActivity(i, aWholeLog);
        },
        kExportBufferSize);
    // A path is recorded only after its replace returned; an exception from any file propagates,
    // and the list is lost with it.
    written.push_back(file);
  }
  return written;
}

void TqtnRideLogExport::ExportToFileWith(TFactory aFactory, const TqtnRideLog& aLog,
                                         const std::filesystem::path& aFileName) {
  yrn::yrnSafeReplaceFile(
      aFileName,
      [&](yrn::TyrnStream& aStream) {
        auto exporter = aFactory(aStream, aLog);
        // The whole log goes into one file, with runs split by activity number.
        exporter->ExportLog();
      },
      kExportBufferSize);
}

void TqtnRideExportTcx::WriteFrameStart() {
  // WriteFrameStart must come before any WriteActivity and WriteFrameEnd after the last, since
  // together they open and close TrainingCenterDatabase and Activities.
  WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  WriteLine("<TrainingCenterDatabase");
  WriteLine(
      "xsi:schemaLocation=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2 "
      "http://www.garmin.com/xmlschemas/TrainingCenterDatabasev2.xsd\"");
  WriteLine("xmlns:ns5=\"http://www.garmin.com/xmlschemas/ActivityGoals/v1\"");
  WriteLine("xmlns:ns3=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\"");
  WriteLine("xmlns:ns2=\"http://www.garmin.com/xmlschemas/UserProfile/v2\"");
  WriteLine("xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\"");
  WriteLine(
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:ns4=\"http://www.garmin.com/xmlschemas/ProfileExtension/v1\">");
  WriteLine("<Activities>");
}

void TqtnRideExportTcx::WriteFrameEnd() {
  WriteLine("</Activities>");
  // Author goes after the closing Activities tag, still inside the root element.
  WriteAuthor();
  WriteLine("</TrainingCenterDatabase>");
}

void TqtnRideExportTcx::WriteCreator() {
  // Written once per Activity by WriteActivity, after the Lap.
  for (const char* line :
       {"<Creator xsi:type=\"Device_t\">", "<Name>Quorvane</Name>", "<UnitId>0</UnitId>", "<ProductID>1</ProductID>",
        "<Version>", "<VersionMajor>1</VersionMajor>", "<VersionMinor>0</VersionMinor>", "<BuildMajor>0</BuildMajor>",
        "<BuildMinor>0</BuildMinor>", "</Version>", "</Creator>"}) {
    WriteLine(line);
  }
}

void TqtnRideExportTcx::WriteAuthor() {
  for (const char* line :
       {"<Author xsi:type=\"Application_t\">", "<Name>Zelvo software</Name>", "<Build>", "<Version>",
        "<VersionMajor>1</VersionMajor>", "<VersionMinor>0</VersionMinor>", "<BuildMajor>0</BuildMajor>",
        "<BuildMinor>0</BuildMinor>", "</Version>", "</Build>", "<LangID>en</LangID>",
        "<PartNumber>000-00000-00</PartNumber>", "</Author>"}) {
    WriteLine(line);
  }
}

void TqtnRideExportTcx::WriteTrackpoint(const TqtnRideLogPoint& aPoint, double aTime, float aFirstDistance,
                                        bool aPositions) {
  WriteLine("<Trackpoint>");
  WriteLine("<Time>" + TimeText(aTime) + "</Time>");
  const double lat = aPoint.Latitude;
  const double lon = aPoint.Longitude;
  // Latitude is accepted in [-90, 90], longitude only in [-180, 180), so a longitude of exactly
  // 180.0 drops the Position element. A NaN position fails Finite.
  if (aPositions && Finite(lat) && Finite(lon) && lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon < 180.0) {
    WriteLine("<Position>");
    WriteLine("<LatitudeDegrees>" + FloatText(lat) + "</LatitudeDegrees>");
    WriteLine("<LongitudeDegrees>" + FloatText(lon) + "</LongitudeDegrees>");
    WriteLine("</Position>");
  }
  if (Finite(aPoint.Altitude)) WriteLine("<AltitudeMeters>" + FloatText(aPoint.Altitude) + "</AltitudeMeters>");
  // Distance is relative to the activity's first point: if the first is at 5000 m and this point
  // at 5250 m, the value written is 250.
  const float distance = aPoint.Distance - aFirstDistance;
  if (Finite(distance)) WriteLine("<DistanceMeters>" + FloatText(distance) + "</DistanceMeters>");
  // Heart rate: a whole number of beats from 1 to 255.
  if (Finite(aPoint.HeartRate)) {
    // Rounded, not truncated: 0.4 becomes 0 and is dropped, while 254.6 becomes 255 and is kept.
    const double bpm = std::nearbyint(static_cast<double>(aPoint.HeartRate));
    if (bpm >= 1.0 && bpm <= 255.0) {
      WriteLine("<HeartRateBpm>");
      WriteLine("<Value>" + FloatText(bpm) + "</Value>");
      WriteLine("</HeartRateBpm>");
    }
  }
  // Cadence: whole revolutions from 0 to 254.
  if (Finite(aPoint.Cadence)) {
    // Truncated: 254.9 becomes 254 and is kept, while 255.0 is dropped.
    const double rpm = std::trunc(static_cast<double>(aPoint.Cadence));
    if (rpm >= 0.0 && rpm <= 254.0) WriteLine("<Cadence>" + yrn::yrnIntToStr(static_cast<std::int64_t>(rpm)) + "</Cadence>");
  }
  WriteLine("<Extensions>");
  WriteLine("<TPX xmlns=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\">");
  if (Finite(aPoint.Speed)) WriteLine("<Speed>" + FloatText(aPoint.Speed) + "</Speed>");
  if (Finite(aPoint.Power)) {
    // Truncated to whole watts in [0, 65535]; a negative reading is left out.
    const double watts = std::trunc(static_cast<double>(aPoint.Power));
    if (watts >= 0.0 && watts <= 65535.0) {
      WriteLine("<Watts>" + yrn::yrnIntToStr(static_cast<std::int64_t>(watts)) + "</Watts>");
    }
  }
  // The extension's Cadence holds the unrounded value with no range check, so it can appear even
  // when the whole-number Cadence above was dropped.
  if (Finite(aPoint.Cadence)) WriteLine("<Cadence>" + FloatText(aPoint.Cadence) + "</Cadence>");
  WriteLine("</TPX>");
  WriteLine("</Extensions>");
  WriteLine("</Trackpoint>");
}

void TqtnRideExportTcx::WriteActivity(int aFirst, int aLast, const std::vector<double>* aUtc, bool aPositions,
                                      double aLapTime, float aLapDistance, float aLapEnergy) {
  // aUtc is indexed by log point index, not by position in the activity, so it must have one entry
  // for each point of the log.
  const auto timeOf = [this, aUtc](int aIndex) {
    return aUtc ? (*aUtc)[static_cast<std::size_t>(aIndex)] : fLog.GetPoint(aIndex).TimeStamp;
  };
  const TqtnRideLogPoint& first = fLog.GetPoint(aFirst);
  const std::string start = TimeText(timeOf(aFirst));
  WriteLine("<Activity Sport=\"Biking\">");
  WriteLine("<Id>" + start + "</Id>");
  WriteLine("<Lap StartTime=\"" + start + "\">");
  // A non-finite lap time or distance is written as 0.
  WriteLine("<TotalTimeSeconds>" + FloatText(Finite(aLapTime) ? aLapTime : 0.0) + "</TotalTimeSeconds>");
  WriteLine("<DistanceMeters>" + FloatText(Finite(aLapDistance) ? aLapDistance : 0.0) + "</DistanceMeters>");
  // Energy in kJ stands for kilocalories burnt (the body's efficiency of
  // about a quarter makes up the factor of 4.184).
  double calories = Finite(aLapEnergy) ? std::nearbyint(static_cast<double>(aLapEnergy)) : 0.0;
  // A negative energy difference, such as -3, becomes 0 Calories; values above 65535 are capped.
  calories = std::clamp(calories, 0.0, 65535.0);
  WriteLine("<Calories>" + yrn::yrnIntToStr(static_cast<std::int64_t>(calories)) + "</Calories>");
  WriteLine("<Intensity>Active</Intensity>");
  WriteLine("<TriggerMethod>Manual</TriggerMethod>");
  WriteLine("<Track>");
  // aLast is inclusive.
  for (int i = aFirst; i <= aLast; ++i) WriteTrackpoint(fLog.GetPoint(i), timeOf(i), first.Distance, aPositions);
  WriteLine("</Track>");
  WriteLine("</Lap>");
  WriteCreator();
  WriteLine("</Activity>");
}

void TqtnRideExportTcx::ExportActivity(int aIndex, bool aWholeLog) {
  int first = 0;
  // For an empty log, last is -1 and GetPoint throws its range error.
  int last = fLog.PointCount() - 1;
  if (!aWholeLog) {
    const TqtnLogActivity activity = fLog.GetActivity(aIndex);
    first = activity.First;
    last = activity.Last;
  }
  const TqtnRideLogPoint& a = fLog.GetPoint(first);
  const TqtnRideLogPoint& b = fLog.GetPoint(last);
  WriteFrameStart();
  // Lap time here is whole seconds between time stamps. Positions are written only for a single
  // activity, not for the whole log.
  WriteActivity(first, last, nullptr, !aWholeLog, WholeSecondsBetween(a.TimeStamp, b.TimeStamp),
                b.Distance - a.Distance, b.Energy - a.Energy);
  WriteFrameEnd();
}

void TqtnRideExportTcx::ExportLog() {
  WriteFrameStart();
  const int n = fLog.PointCount();
  // The whole log converted at once, so that the times of a repeated hour
  // follow the points.
  std::vector<double> local(static_cast<std::size_t>(n));
  std::vector<double> elapsed(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    local[static_cast<std::size_t>(i)] = fLog.GetPoint(i).TimeStamp;
    elapsed[static_cast<std::size_t>(i)] = fLog.GetPoint(i).Elapsed;
  }
  const std::vector<double> utc = yrn::yrnLocalTimesToUtc(local, elapsed);
  int s = 0;
  while (s < n) {
    int e = s;
    while (e + 1 < n && fLog.GetPoint(e + 1).Activity == fLog.GetPoint(s).Activity) ++e;
    const TqtnRideLogPoint& start = fLog.GetPoint(s);
    // Lap totals run up to the next run's first point; the last run ends at the log's last point.
    // For example, a run of points 0 to 9 gets point 10's Elapsed minus point 0's.
    const TqtnRideLogPoint& end = fLog.GetPoint(e + 1 < n ? e + 1 : n - 1);
    WriteActivity(s, e, &utc, true, end.Elapsed - start.Elapsed, end.Distance - start.Distance,
                  end.Energy - start.Energy);
    s = e + 1;
  }
  WriteFrameEnd();
}

bool qtnSaveFinishedRide(TqtnRideLog& aLog, const std::filesystem::path& aRidesFolder,
                         const std::filesystem::path& aExportFolder, bool aNoPositions) {
  // Nothing is written or deleted for a log this short.
  if (aLog.PointCount() < TqtnRideLog::MinimumPoints) return false;
  const double start = aLog.GetPoint(0).TimeStamp;
  aLog.SaveToFile(aRidesFolder / TqtnRideLogExport::ExportFileName(start, "_R01", "ride"));
  // aNoPositions is passed as aWholeLog. With it set, all points go into one file without Position
  // elements; otherwise each kept activity gets its own file with positions.
  TqtnRideLogExport::ExportActivities<TqtnRideExportTcx>(aLog, aExportFolder, "_R01", "tcx", aNoPositions);
  aLog.DeleteFile();
  return true;
}

}  // namespace qtn
