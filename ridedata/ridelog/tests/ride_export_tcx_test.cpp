/*
 * Tests the TCX export. It compares a three-point ride byte for byte, checks file names and schema
 * validity when each activity is exported, checks that positions are left out on request, and
 * checks that workout local times become the right UTC times across daylight-saving changes. It
 * also checks that a finished ride is saved before its live file is removed. Points are built
 * through Fill or RecordSeconds, which commit each point cumulatively. Activities come either from
 * AssignActivities or from hand-set Activity bytes followed by BuildActivityList. Fixtures that
 * change TZ restore it in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "ridedata/ridelog/ride_export_tcx.h"
#include "ridedata/ridelog/tests/export_schemas.h"
#include "ridedata/ridelog/tests/ride_log_test_support.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/text/date_time.h"
#include "support/text/units.h"

namespace qtn {
namespace {

// Used as point 2's altitude, which the golden text leaves out.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Checks a file against the TCX v2 schema of the test data.
::testing::AssertionResult Validates(const std::filesystem::path& aFile) {
  return test::qtnValidatesAgainst(test::qtnTcxSchema(), aFile);
}

// The fields are in the order that ShortRide, LongRide and the workout tests use when they
// aggregate-initialise rows. The activity defaults to 0.
struct TPointRow {
  double time;
  float distance, speed, heartRate, cadence, latitude, longitude, altitude, power, energy;
  std::uint8_t activity = 0;
};

void Fill(TqtnRideLog& aLog, const std::vector<TPointRow>& aPoints) {
  for (const auto& s : aPoints) {
    auto& p = aLog.AddPoint();
    p.TimeStamp = s.time;
    // Time stamps are in days. Multiplying by 86400000 gives milliseconds, which are rounded and
    // then divided back to seconds. For example, t + 1/86400 gives 1000 ms, which is exactly 1.0
    // s, with no day-fraction rounding error.
    p.Elapsed = std::nearbyint((s.time - aPoints.front().time) * 86400000.0) / 1000.0;
    p.Distance = s.distance;
    p.Speed = s.speed;
    p.HeartRate = s.heartRate;
    p.Cadence = s.cadence;
    p.Latitude = s.latitude;
    p.Longitude = s.longitude;
    p.Altitude = s.altitude;
    p.Power = s.power;
    p.Energy = s.energy;
    aLog.CommitPointCumulative();
    p.Activity = s.activity;
  }
}

std::string Join(std::initializer_list<const char*> aLines) {
  std::string text;
  // Every line ends in CRLF, because the golden test compares the exporter's output byte for byte.
  for (const char* line : aLines) text += std::string(line) + "\r\n";
  return text;
}

// The expected text of a file is kFrameStart, then each Activity with its Lap, then kCreator and
// "</Activity>", then kFrameEnd.
const std::string kFrameStart = Join({
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<TrainingCenterDatabase",
    "xsi:schemaLocation=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2 "
    "http://www.garmin.com/xmlschemas/TrainingCenterDatabasev2.xsd\"",
    "xmlns:ns5=\"http://www.garmin.com/xmlschemas/ActivityGoals/v1\"",
    "xmlns:ns3=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\"",
    "xmlns:ns2=\"http://www.garmin.com/xmlschemas/UserProfile/v2\"",
    "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\"",
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:ns4=\"http://www.garmin.com/xmlschemas/ProfileExtension/v1\">",
    "<Activities>",
});
const std::string kCreator = Join({"<Creator xsi:type=\"Device_t\">", "<Name>Quorvane</Name>", "<UnitId>0</UnitId>",
                                   "<ProductID>1</ProductID>", "<Version>", "<VersionMajor>1</VersionMajor>",
                                   "<VersionMinor>0</VersionMinor>", "<BuildMajor>0</BuildMajor>",
                                   "<BuildMinor>0</BuildMinor>", "</Version>", "</Creator>"});
const std::string kFrameEnd = Join({"</Activities>", "<Author xsi:type=\"Application_t\">",
                                    "<Name>Zelvo software</Name>", "<Build>", "<Version>",
                                    "<VersionMajor>1</VersionMajor>", "<VersionMinor>0</VersionMinor>",
                                    "<BuildMajor>0</BuildMajor>", "<BuildMinor>0</BuildMinor>", "</Version>",
                                    "</Build>", "<LangID>en</LangID>", "<PartNumber>000-00000-00</PartNumber>",
                                    "</Author>", "</TrainingCenterDatabase>"});

// Three points of a route ride, with values the schema cannot hold.
void ShortRide(TqtnRideLog& aLog) {
  // The 123 ms make the Id and the times end in .123Z. The value s is one second in day units.
  const double t = yrn::yrnEncodeDateTime(2024, 3, 2, 14, 5, 9, 123);
  const double s = 1.0 / 86400.0;
  Fill(aLog, {
                 {t, 0.0f, 8.5f, 120.0f, 90.7f, 47.5f, 8.25f, 500.5f, 250.9f, 0.0f},
                 {t + s, 8.5f, 8.5f, 0.0f, 300.0f, 47.5f, 8.25f, 500.5f, 250.0f, 0.25f},
                 {t + 2 * s, 17.0f, 8.5f, 121.4f, 90.7f, 47.5f, 180.0f, kNaN, -5.0f, 0.6f},
             });
}

TEST(TcxExport, GoldenShortRide) {
  TqtnRideLog log;
  ShortRide(log);
  // No definition is set, so all three points fall into activity 0.
  log.AssignActivities(false, false);
  yrn::TyrnMemoryStream stream;
  TqtnRideExportTcx(stream, log).ExportActivity(0, false);
  // The expected text shows each rule. Cadence 90.7 is written as 90 in Cadence but as the float's
  // exact value in TPX. Heart rate 0 is dropped. Cadence 300 appears only in TPX. Power 250.9
  // becomes 250 Watts. Longitude 180 drops the whole Position. NaN altitude and the power of -5
  // are dropped. Passing false keeps the Position elements.
  const std::string expected =
      kFrameStart +
      Join({"<Activity Sport=\"Biking\">", "<Id>2024-03-02T14:05:09.123Z</Id>",
            "<Lap StartTime=\"2024-03-02T14:05:09.123Z\">", "<TotalTimeSeconds>2</TotalTimeSeconds>",
            "<DistanceMeters>17</DistanceMeters>", "<Calories>1</Calories>", "<Intensity>Active</Intensity>",
            "<TriggerMethod>Manual</TriggerMethod>", "<Track>",
            // Point 0: every value.
            "<Trackpoint>", "<Time>2024-03-02T14:05:09.123Z</Time>", "<Position>",
            "<LatitudeDegrees>47.5</LatitudeDegrees>", "<LongitudeDegrees>8.25</LongitudeDegrees>", "</Position>",
            "<AltitudeMeters>500.5</AltitudeMeters>", "<DistanceMeters>0</DistanceMeters>", "<HeartRateBpm>",
            "<Value>120</Value>", "</HeartRateBpm>", "<Cadence>90</Cadence>", "<Extensions>",
            "<TPX xmlns=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\">", "<Speed>8.5</Speed>",
            "<Watts>250</Watts>", "<Cadence>90.6999969482422</Cadence>", "</TPX>", "</Extensions>", "</Trackpoint>",
            // Point 1: no heart rate, cadence above 254.
            "<Trackpoint>", "<Time>2024-03-02T14:05:10.123Z</Time>", "<Position>",
            "<LatitudeDegrees>47.5</LatitudeDegrees>", "<LongitudeDegrees>8.25</LongitudeDegrees>", "</Position>",
            "<AltitudeMeters>500.5</AltitudeMeters>", "<DistanceMeters>8.5</DistanceMeters>", "<Extensions>",
            "<TPX xmlns=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\">", "<Speed>8.5</Speed>",
            "<Watts>250</Watts>", "<Cadence>300</Cadence>", "</TPX>", "</Extensions>", "</Trackpoint>",
            // Point 2: longitude 180, no altitude, negative power.
            "<Trackpoint>", "<Time>2024-03-02T14:05:11.123Z</Time>", "<DistanceMeters>17</DistanceMeters>",
            "<HeartRateBpm>", "<Value>121</Value>", "</HeartRateBpm>", "<Cadence>90</Cadence>", "<Extensions>",
            "<TPX xmlns=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\">", "<Speed>8.5</Speed>",
            "<Cadence>90.6999969482422</Cadence>", "</TPX>", "</Extensions>", "</Trackpoint>", "</Track>",
            "</Lap>"}) +
      kCreator + Join({"</Activity>"}) + kFrameEnd;
  const auto& data = stream.Data();
  EXPECT_EQ(std::string(data.begin(), data.end()), expected);
}

class TcxFiles : public ::testing::Test {
 protected:
  test::TScratchDir fDir;

  // A ride of 40 points, 50 m apart, split into activities by hand.
  void LongRide(TqtnRideLog& aLog, const std::vector<std::uint8_t>& aActivities) {
    // Points come one second and 50 m apart, and latitude moves 1e-4 degrees per point so that
    // positions differ. The activity bytes are set by hand, and BuildActivityList turns them into
    // the list.
    const double t0 = yrn::yrnEncodeDateTime(2024, 9, 15, 8, 5, 9);
    std::vector<TPointRow> points;
    for (std::size_t i = 0; i < aActivities.size(); ++i) {
      const float f = static_cast<float>(i);
      points.push_back({t0 + static_cast<double>(i) / 86400.0, 50.0f * f, 10.0f, 100.0f + f, 85.0f, 45.0f + f * 1e-4f,
                        -73.5f, 20.0f, 180.0f + f, 0.2f * f, aActivities[i]});
    }
    Fill(aLog, points);
    aLog.BuildActivityList();
  }
  std::vector<std::string> Exported() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fDir.Path())) names.push_back(e.path().filename());
    // The order of directory_iterator is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(TcxFiles, OneFilePerKeptActivity) {
  QTN_NEED_SCHEMA_CHECK();
  TqtnRideLog log;
  std::vector<std::uint8_t> activities(30, 0);
  // Activity 1 has only three points (10 to 12), under six, so it is flagged Skip and gets no
  // file. Activity 2 starts 13 s after t0, which gives the name 08_05_22.
  for (int i = 10; i < 13; ++i) activities[static_cast<std::size_t>(i)] = 1;  // too short: no file
  for (int i = 13; i < 30; ++i) activities[static_cast<std::size_t>(i)] = 2;
  LongRide(log, activities);
  ASSERT_EQ(log.ActivityCount(), 3);
  const auto files = TqtnRideLogExport::ExportActivities<TqtnRideExportTcx>(log, fDir.Path(), "_R01", "tcx", false);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Exported(), (std::vector<std::string>{"2024_09_15_08_05_09_R01.tcx", "2024_09_15_08_05_22_R01.tcx"}));
  for (const auto& file : files) EXPECT_TRUE(Validates(file));
}

TEST_F(TcxFiles, NoPositionsExportsTheWholeLogOnce) {
  QTN_NEED_SCHEMA_CHECK();
  TqtnRideLog log;
  std::vector<std::uint8_t> activities(30, 0);
  for (int i = 15; i < 30; ++i) activities[static_cast<std::size_t>(i)] = 1;
  LongRide(log, activities);
  // With positions turned off, the two activities go into a single file named after the first
  // point's time.
  const auto files = TqtnRideLogExport::ExportActivities<TqtnRideExportTcx>(log, fDir.Path(), "_R01", "tcx", true);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "2024_09_15_08_05_09_R01.tcx");
  const auto bytes = test::ReadFile(files[0]);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("<Position>"), std::string::npos);
  std::size_t trackpoints = 0;
  // Each search starts one past the last match, so every occurrence is counted once.
  for (auto at = text.find("<Trackpoint>"); at != std::string::npos; at = text.find("<Trackpoint>", at + 1)) {
    ++trackpoints;
  }
  EXPECT_EQ(trackpoints, 30u);
  EXPECT_TRUE(Validates(files[0]));
}

TEST_F(TcxFiles, ValuesOutsideTheSchemaAreLeftOut) {
  QTN_NEED_SCHEMA_CHECK();
  TqtnRideLog log;
  ShortRide(log);
  const auto file = fDir.Path() / "short.tcx";
  // ShortRide holds values the schema cannot take: heart rate 0, cadence 300, NaN altitude and
  // negative power. The file must still validate.
  yrn::yrnSafeReplaceFile(file, [&](yrn::TyrnStream& aStream) { TqtnRideExportTcx(aStream, log).ExportActivity(0, true); });
  EXPECT_TRUE(Validates(file));
}

// Workout logs carry local time; each point takes the offset of its own time.
class TcxWorkout : public TcxFiles {
 protected:
  void SetUp() override {
    // The old TZ is saved so that TearDown can restore it, or unset it if there was none. tzset
    // follows every change so that the local-time functions use the new zone.
    const char* tz = std::getenv("TZ");
    fOldTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (fOldTz) {
      ::setenv("TZ", fOldTz->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> fOldTz;
};

TEST_F(TcxWorkout, PointsAreConvertedWithTheirOwnOffset) {
  QTN_NEED_SCHEMA_CHECK();
  TqtnRideLog log;
  const double summer = yrn::yrnEncodeDateTime(2024, 7, 1, 10, 0, 0);   // UTC+2
  const double winter = yrn::yrnEncodeDateTime(2024, 12, 1, 10, 0, 0);  // UTC+1
  Fill(log, {
                {summer, 0.0f, 8.0f, 0.0f, 80.0f, 0.0f, 0.0f, 0.0f, 200.0f, 0.0f},
                {summer + 1.0 / 86400.0, 8.0f, 8.0f, 0.0f, 80.0f, 0.0f, 0.0f, 0.0f, 200.0f, 0.2f},
                {winter, 16.0f, 8.0f, 0.0f, 80.0f, 0.0f, 0.0f, 0.0f, 200.0f, 0.4f},
            });
  const auto file = fDir.Path() / "workout_W01.tcx";
  TqtnRideLogExport::ExportToFile<TqtnRideExportTcx>(log, file);
  const auto bytes = test::ReadFile(file);
  const std::string text(bytes.begin(), bytes.end());
  // In Berlin, 10:00 in July (UTC+2) is 08:00Z and 10:00 in December (UTC+1) is 09:00Z. Each point
  // uses its own offset.
  EXPECT_NE(text.find("<Id>2024-07-01T08:00:00.000Z</Id>"), std::string::npos);
  EXPECT_NE(text.find("<Time>2024-07-01T08:00:01.000Z</Time>"), std::string::npos);
  EXPECT_NE(text.find("<Time>2024-12-01T09:00:00.000Z</Time>"), std::string::npos);
  // All points carry activity 0: one Activity with every point.
  EXPECT_EQ(text.find("<Activity "), text.rfind("<Activity "));
  EXPECT_TRUE(Validates(file));
}

TEST_F(TcxWorkout, OneActivityPerRunOfTheWholeLog) {
  TqtnRideLog log;
  const double t = yrn::yrnEncodeDateTime(2024, 7, 1, 10, 0, 0);
  std::vector<TPointRow> points;
  for (int i = 0; i < 6; ++i) {
    // Points 0 to 2 carry activity 0 and points 3 to 5 carry activity 1. No list is built;
    // ExportLog works from the runs of Activity bytes.
    points.push_back({t + i / 86400.0, 10.0f * static_cast<float>(i), 8.0f, 90.0f, 80.0f, 0.0f, 0.0f, 0.0f, 200.0f,
                      0.2f * static_cast<float>(i), static_cast<std::uint8_t>(i < 3 ? 0 : 1)});
  }
  Fill(log, points);
  yrn::TyrnMemoryStream stream;
  TqtnRideExportTcx(stream, log).ExportLog();
  const std::string text(stream.Data().begin(), stream.Data().end());
  // Lap of the first run: elapsed and distance up to the point after it.
  EXPECT_NE(text.find("<Id>2024-07-01T08:00:00.000Z</Id>\r\n<Lap StartTime=\"2024-07-01T08:00:00.000Z\">\r\n"
                      "<TotalTimeSeconds>3</TotalTimeSeconds>\r\n<DistanceMeters>30</DistanceMeters>"),
            std::string::npos);
  EXPECT_NE(text.find("<Id>2024-07-01T08:00:03.000Z</Id>"), std::string::npos);
}

// A log recorded one point a second from aStartUtc for aSeconds: with the
// wall clock's local time (a workout) or with UTC (a route ride).
void RecordSeconds(TqtnRideLog& aLog, std::time_t aStartUtc, int aSeconds, bool aLocal) {
  // The loop runs from 0 to aSeconds inclusive, so 3600 seconds give 3601 points.
  for (int i = 0; i <= aSeconds; ++i) {
    const std::time_t t = aStartUtc + i;
    std::tm wall{};
    // With local wall-clock time, two instants in the repeated autumn hour encode to the same time
    // stamp. The test below still requires strictly increasing UTC times.
    if (aLocal) {
      localtime_r(&t, &wall);
    } else {
      gmtime_r(&t, &wall);
    }
    auto& p = aLog.AddPoint();
    p.TimeStamp = yrn::yrnEncodeDateTime(wall.tm_year + 1900, wall.tm_mon + 1, wall.tm_mday, wall.tm_hour,
                                         wall.tm_min, wall.tm_sec);
    p.Elapsed = i;
    p.Distance = 8.0f * static_cast<float>(i);
    p.Speed = 8.0f;
    p.HeartRate = 120.0f;
    p.Cadence = 85.0f;
    p.Altitude = 20.0f;
    p.Power = 200.0f;
    p.Energy = 0.2f * static_cast<float>(i);
    aLog.CommitPointCumulative();
  }
}

std::time_t UtcSeconds(int aYear, int aMonth, int aDay, int aHour, int aMinute) {
  std::tm t{};
  t.tm_year = aYear - 1900;
  t.tm_mon = aMonth - 1;
  t.tm_mday = aDay;
  t.tm_hour = aHour;
  t.tm_min = aMinute;
  // timegm reads the fields as UTC, whatever TZ is set to.
  return timegm(&t);
}

std::vector<std::string> TimesOf(const std::string& aText) {
  std::vector<std::string> times;
  for (std::size_t at = aText.find("<Time>"); at != std::string::npos; at = aText.find("<Time>", at + 1))
    times.push_back(aText.substr(at + 6, aText.find("</Time>", at) - at - 6));
  return times;
}

// Unix seconds become the day-based date-time: yrnUnixDateDelta plus seconds / 86400, formatted
// like the exporter's times.
std::string UtcText(std::time_t aUtc) { return yrn::yrnDateTimeToIso8601(yrn::yrnUnixDateDelta + static_cast<double>(aUtc) / 86400.0); }

TEST_F(TcxWorkout, TimesFollowThePointsAcrossTheClockChanges) {
  struct TCase {
    const char* Zone;
    const char* Name;
    std::time_t Start;
  };
  // Each start is a UTC instant placed so that the recorded hour spans the zone's repeated autumn
  // hour or its skipped spring hour.
  const TCase cases[] = {
      {"Europe/Berlin", "started 30 minutes before the repeated hour", UtcSeconds(2024, 10, 26, 23, 30)},
      {"Europe/Berlin", "started 30 minutes before the clocks go back", UtcSeconds(2024, 10, 27, 0, 30)},
      {"Europe/Berlin", "started inside the repeated hour", UtcSeconds(2024, 10, 27, 1, 30)},
      {"Europe/Berlin", "across the spring change", UtcSeconds(2024, 3, 31, 0, 30)},
      {"America/New_York", "started 30 minutes before the repeated hour", UtcSeconds(2024, 11, 3, 4, 30)},
      {"America/New_York", "started 30 minutes before the clocks go back", UtcSeconds(2024, 11, 3, 5, 30)},
      {"America/New_York", "started inside the repeated hour", UtcSeconds(2024, 11, 3, 6, 30)},
      {"America/New_York", "across the spring change", UtcSeconds(2024, 3, 10, 6, 30)},
  };
  for (const TCase& c : cases) {
    // Failures are labelled with the zone and the case. TZ changes on each pass and is restored by
    // TearDown.
    SCOPED_TRACE(std::string(c.Zone) + ", " + c.Name);
    ::setenv("TZ", c.Zone, 1);
    ::tzset();
    TqtnRideLog log;
    RecordSeconds(log, c.Start, 3600, true);
    yrn::TyrnMemoryStream stream;
    TqtnRideExportTcx(stream, log).ExportLog();
    const std::string text(stream.Data().begin(), stream.Data().end());
    const std::vector<std::string> times = TimesOf(text);
    // ASSERT stops at the first mismatch instead of reporting up to 3601 failures.
    ASSERT_EQ(times.size(), 3601u);
    // Strictly increasing, one second apart: exactly the moments recorded.
    for (std::size_t i = 0; i < times.size(); ++i)
      ASSERT_EQ(times[i], UtcText(c.Start + static_cast<std::time_t>(i))) << "point " << i;
    EXPECT_NE(text.find("<Id>" + UtcText(c.Start) + "</Id>"), std::string::npos);
  }
}

// Route rides carry UTC already: the time zone changes nothing, byte for byte.
TEST_F(TcxWorkout, RouteRideAcrossTheClockChangeIsWrittenAsStored) {
  TqtnRideLog log;
  RecordSeconds(log, UtcSeconds(2024, 10, 27, 0, 30), 3600, false);
  // The same log is exported under each zone. Equal strings show that the zone has no effect on
  // route-ride times.
  const auto exported = [&log](const char* aZone) {
    ::setenv("TZ", aZone, 1);
    ::tzset();
    yrn::TyrnMemoryStream stream;
    TqtnRideExportTcx(stream, log).ExportActivity(0, true);
    return std::string(stream.Data().begin(), stream.Data().end());
  };
  const std::string utc = exported("UTC");
  EXPECT_EQ(exported("Europe/Berlin"), utc);
  EXPECT_EQ(exported("America/New_York"), utc);
  const std::vector<std::string> times = TimesOf(utc);
  ASSERT_EQ(times.size(), 3601u);
  for (std::size_t i = 0; i < times.size(); ++i)
    ASSERT_EQ(times[i], UtcText(UtcSeconds(2024, 10, 27, 0, 30) + static_cast<std::time_t>(i))) << i;
}

TEST_F(TcxFiles, FinishedRideIsSavedBeforeTheLiveFileGoes) {
  const auto rides = fDir.Path() / "rides";
  const auto exports = fDir.Path() / "rides_export";
  std::filesystem::create_directories(rides);
  const auto live = fDir.Path() / "ride.ride_state";

  TqtnRideLog log;
  log.SetSyncFunction(test::NoSync);
  log.CreateFile(live, 0.0f, test::OnePartDefinition());
  test::CommitTestPoints(log, 0, 10);
  // Ten points are not kept, so nothing is saved, the call returns false and the live file
  // remains.
  EXPECT_FALSE(qtnSaveFinishedRide(log, rides, exports, false));  // ten points are not kept
  EXPECT_TRUE(std::filesystem::exists(live));

  test::CommitTestPoints(log, 10, 40);
  log.AssignActivities(false, false);
  // The export folder is missing: the error passes on, the live file stays.
  EXPECT_THROW(qtnSaveFinishedRide(log, rides, exports, false), std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(live));

  std::filesystem::create_directories(exports);
  EXPECT_TRUE(qtnSaveFinishedRide(log, rides, exports, false));
  EXPECT_FALSE(std::filesystem::exists(live));
  // Both files are named after the first point's time with the _R01 suffix.
  EXPECT_TRUE(std::filesystem::exists(rides / "2024_07_27_00_00_00_R01.ride"));
  EXPECT_TRUE(std::filesystem::exists(exports / "2024_07_27_00_00_00_R01.tcx"));
}

}  // namespace
}  // namespace qtn
