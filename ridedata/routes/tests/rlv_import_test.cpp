/*
 * Tests for importing routes into TqtnRlvData from GPX files and from column text files, and for
 * the batch conversions that turn such sources into route files. Each test writes its input into a
 * TScratchFolder, loads it, and then checks the records' distance, grade, video time and
 * elevation, or compares the exact text of the error raised. Every failing load is also checked to
 * leave the data with no records. ErrorOf turns an exception into a string for those comparisons.
 * TrackPoint and Gpx build the GPX text, so each case can vary only the part under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/tests/route_test_support.h"
#include "support/text/message_excerpt.h"

namespace qtn {
namespace {

using test::TScratchFolder;
using test::WriteFile;

// Returns the what() text of any std::exception the action throws, or "(no error)" when it returns
// normally, so that expectations can compare messages as plain strings. An exception not derived
// from std::exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// aPrefix is placed before every element name, including the closing tags, so the same helper
// writes namespace-prefixed files such as "<g:trkpt>...</g:trkpt>".
std::string TrackPoint(const char* aLat, const char* aLon, const char* aEle, const char* aTime,
                       const char* aPrefix = "") {
  const std::string p = aPrefix;
  return "<" + p + "trkpt lat=\"" + aLat + "\" lon=\"" + aLon + "\"><" + p + "ele>" + aEle + "</" +
         p + "ele><" + p + "time>" + aTime + "</" + p + "time></" + p + "trkpt>\n";
}

// Wraps the segment text in a GPX 1.1 document with one track named "t". Passing "" gives a track
// with no segment. Passing text that closes </trk> and opens a new <trk> yields a file with two
// tracks.
std::string Gpx(const std::string& aSegments) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
         "<metadata><name>t</name></metadata>\n<trk><name>t</name>\n" +
         aSegments + "</trk>\n</gpx>\n";
}

// 0.000899322 degrees of latitude are 100 m on the 6371-km sphere.
TEST(GpxImportTest, TwoPoints100MetresApart) {
  TScratchFolder folder;
  WriteFile(folder / "a.gpx",
            Gpx("<trkseg>\n" + TrackPoint("46.5", "7.25", "10", "2021-06-01T10:00:00Z") +
                TrackPoint("46.500899322", "7.25", "12", "2021-06-01T10:00:42.700Z") +
                "</trkseg>\n"));
  TqtnRlvData data;
  data.LoadFromGpx(folder / "a.gpx");
  ASSERT_EQ(data.Count(), 2);
  EXPECT_TRUE(data.HasFlag(qtnRlvFlagFromGpx));
  EXPECT_EQ(data.GetRecord(0).Distance, 0);
  // The two points differ only in latitude, so the distance is the arc length of 0.000899322
  // degrees, which is 100 m within 0.01.
  EXPECT_NEAR(data.GetRecord(1).Distance, 100.0, 0.01);
  // The rise from 10 m to 12 m over 100 m is a 2 percent grade. The first record carries the grade
  // toward the next point, and the last record repeats the grade before it, so both records read
  // 2.0.
  EXPECT_NEAR(data.GetRecord(0).Grade, 2.0, 1e-3);
  EXPECT_NEAR(data.GetRecord(1).Grade, 2.0, 1e-3);
  EXPECT_EQ(data.GetRecord(0).VideoTime, 0);
  // The second time is 42.7 s after the first, and VideoTime keeps the 42 whole seconds.
  EXPECT_EQ(data.GetRecord(1).VideoTime, 42);  // whole seconds
  EXPECT_EQ(data.GetRecord(1).Elevation, 12);
  EXPECT_EQ(data.GetRecord(1).Heading, 0);
  // An exact comparison with a float literal: the stored latitude equals the text converted to
  // float.
  EXPECT_EQ(data.GetRecord(1).Latitude, 46.500899322f);

  // Saved and loaded again, the route keeps its GPX flag.
  data.SaveToFile(folder / "a.qtnd");
  TqtnRlvData back;
  // LoadFromFile reports success by returning true; the two empty arguments are left at their
  // defaults for this check.
  ASSERT_TRUE(back.LoadFromFile(folder / "a.qtnd", {}, {}));
  EXPECT_TRUE(back.HasFlag(qtnRlvFlagFromGpx));
}

TEST(GpxImportTest, ReadsEverySegmentWithANamespacePrefix) {
  TScratchFolder folder;
  WriteFile(folder / "p.gpx",
            "<?xml version=\"1.0\"?>\n<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\">"
            "<g:trk><g:trkseg>" +
                TrackPoint("0", "0", "5", "2021-06-01T10:00:00Z", "g:") +
                TrackPoint("0", "0.001", "6", "2021-06-01T10:00:10+00:00", "g:") +
                "</g:trkseg><g:trkseg>" +
                TrackPoint("0", "0.002", "7", "2021-06-01T12:00:20+02:00", "g:") +
                TrackPoint("0", "0.002", "8", "2021-06-01T10:00:30Z", "g:") +
                "</g:trkseg></g:trk></g:gpx>");
  TqtnRlvData data;
  data.LoadFromGpx(folder / "p.gpx");
  ASSERT_EQ(data.Count(), 4);
  // The arc length of 0.001 degree of longitude on the equator of a 6371000 m sphere, about 111.19
  // m. Every point here has latitude 0.
  const double step = 6371000.0 * 0.001 * M_PI / 180.0;
  EXPECT_NEAR(data.GetRecord(1).Distance, step, 0.01);
  // The distance keeps growing across the trkseg break instead of restarting at 0.
  EXPECT_NEAR(data.GetRecord(2).Distance, 2 * step, 0.01);  // across the segment break
  // "12:00:20+02:00" is 10:00:20 UTC, which is 20 s after the first point at 10:00:00Z.
  EXPECT_EQ(data.GetRecord(2).VideoTime, 20);               // zone offset applied
  EXPECT_EQ(data.GetRecord(3).VideoTime, 30);
  // Two points at one position: the first of them repeats the grade before.
  EXPECT_NEAR(data.GetRecord(1).Grade, 100.0 / step, 1e-4);
  EXPECT_EQ(data.GetRecord(2).Grade, data.GetRecord(1).Grade);
  // The last record has no point after it, so it also takes the grade of the record before it.
  EXPECT_EQ(data.GetRecord(3).Grade, data.GetRecord(2).Grade);
}

TEST(GpxImportTest, EntityExpansionIsNotPerformed) {
  // Declares nested entities. lol1 holds ten &lol; references.
  std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY lol \"lol\">\n";
  bomb += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each of lol2 to lol9 references the level below ten times, so a full expansion of &lol9; would
  // produce 10^9 copies of "lol".
  for (int i = 2; i <= 9; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&lol" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<gpx><trk><name>&lol9;</name><trkseg>" +
          TrackPoint("0", "0", "1", "2021-06-01T10:00:00Z") +
          TrackPoint("0", "0.001", "2", "2021-06-01T10:00:01Z") + "</trkseg></trk></gpx>";
  TScratchFolder folder;
  WriteFile(folder / "bomb.gpx", bomb);
  const auto start = std::chrono::steady_clock::now();
  TqtnRlvData data;
  data.LoadFromGpx(folder / "bomb.gpx");
  // The entity sits only in the track name, so both points still load.
  EXPECT_EQ(data.Count(), 2);
  // A parser that expanded the entities would take far longer than this 5 s bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // An entity where a number belongs is just a bad number.
  std::string inEle = bomb;
  // 12 is the length of "<ele>1</ele>". The replacement puts the entity reference where a number
  // must be read.
  inEle.replace(inEle.find("<ele>1</ele>"), 12, "<ele>&lol9;</ele>");
  WriteFile(folder / "bomb2.gpx", inEle);
  // The message quotes the raw "&lol9;", which shows it was never replaced by its expansion.
  EXPECT_EQ(ErrorOf([&] { data.LoadFromGpx(folder / "bomb2.gpx"); }),
            "bomb2.gpx: point 1 has an invalid elevation (<ele>) \"&lol9;\"");
  // data was filled by the previous load. The failed load leaves it empty rather than keeping the
  // old records.
  EXPECT_EQ(data.Count(), 0);
}

TEST(GpxImportTest, MissingPartsAreClearErrorsAndLeaveNoPoints) {
  // Pairs the file text with the exact message its import must raise.
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Error;
  };
  const std::string good = TrackPoint("0", "0", "1", "2021-06-01T10:00:00Z");
  const std::string second = TrackPoint("0", "0.001", "2", "2021-06-01T10:00:01Z");
  // Messages name only the file, not its folder, and count points from 1. The cut-off excerpts
  // have yrnMessageExcerptChars characters followed by "...". When the points come from a track
  // other than the first, "of track N" is added. In the last case the first track "t" has no
  // segment, so the points are read from track 2.
  const TCase cases[] = {
      {"metadata only",
       "<?xml version=\"1.0\"?><gpx><metadata><name>only</name></metadata></gpx>",
       "x.gpx: this file holds no recorded track (<trk>); only tracks with times and elevations can be "
       "imported"},
      {"no segment", Gpx(""), "x.gpx: the track (<trk>) holds no points (<trkpt>)"},
      {"no time", Gpx("<trkseg>" + good + "<trkpt lat=\"0\" lon=\"1\"><ele>3</ele></trkpt></trkseg>"),
       "x.gpx: point 2 has no time (<time>); every point needs a time and an elevation"},
      {"no longitude",
       Gpx("<trkseg>" + good +
           "<trkpt lat=\"0\"><ele>3</ele><time>2021-06-01T10:00:00Z</time></trkpt></trkseg>"),
       "x.gpx: point 2 has no longitude (lon)"},
      {"bad latitude",
       Gpx("<trkseg>" + good +
           "<trkpt lat=\"north\" lon=\"1\"><ele>3</ele><time>2021-06-01T10:00:00Z</time></trkpt></trkseg>"),
       "x.gpx: point 2 has an invalid latitude (lat) \"north\""},
      {"one point", Gpx("<trkseg>" + good + "</trkseg>"),
       "x.gpx: the track holds only 1 point; a route needs at least 2"},
      {"not GPX", "<kml><Document/></kml>", "x.gpx: not a GPX file (its root element is <kml>)"},
      // What the file holds is quoted cut to a readable length, its control
      // characters as escapes.
      {"a 1 MB latitude",
       Gpx("<trkseg>" + good + "<trkpt lat=\"" + std::string(1 << 20, '9') +
           "\" lon=\"1\"><ele>3</ele><time>2021-06-01T10:00:00Z</time></trkpt></trkseg>"),
       "x.gpx: point 2 has an invalid latitude (lat) \"" + std::string(yrn::yrnMessageExcerptChars, '9') + "...\""},
      {"a latitude with control characters",
       Gpx("<trkseg>" + good +
           "<trkpt lat=\"4&#x0D;&#x1B;\" lon=\"1\"><ele>3</ele><time>2021-06-01T10:00:00Z</time></trkpt></trkseg>"),
       "x.gpx: point 2 has an invalid latitude (lat) \"4\\x0D\\x1B\""},
      {"a 1 MB root element", "<" + std::string(1 << 20, 'k') + "/>",
       "x.gpx: not a GPX file (its root element is <" + std::string(yrn::yrnMessageExcerptChars, 'k') + "...>)"},
      {"bad point in a later track read",
       Gpx("</trk><trk><trkseg>" + good + "<trkpt lat=\"0\" lon=\"1\"><time>2021-06-01T10:00:00Z</time></trkpt>" +
           "</trkseg>"),
       "x.gpx: point 2 of track 2 has no elevation (<ele>); every point needs a time and an elevation"},
  };
  TScratchFolder folder;
  // Each case uses a new TqtnRlvData and must end with no records.
  for (const TCase& c : cases) {
    WriteFile(folder / "x.gpx", c.Text);
    TqtnRlvData data;
    EXPECT_EQ(ErrorOf([&] { data.LoadFromGpx(folder / "x.gpx"); }), c.Error) << c.Name;
    EXPECT_EQ(data.Count(), 0) << c.Name;
  }
}

// GPX files as riders bring them: each imports exactly its points, or
// raises a text that names the file and what is wrong where.
TEST(GpxImportTest, FilesAsRidersHaveThem) {
  // Point i lies at longitude i*0.001, with elevation 400+i and time 10:00:i, so an imported
  // record can be checked against its index. The zero padding only yields a valid time while i <
  // 60.
  const auto pt = [](int aIndex, const char* aPrefix = "") {
    const std::string lon = std::to_string(aIndex * 0.001);
    const std::string time = "2021-06-01T10:00:" + std::string(aIndex < 10 ? "0" : "") + std::to_string(aIndex) + "Z";
    return TrackPoint("46.5", lon.c_str(), std::to_string(400 + aIndex).c_str(), time.c_str(), aPrefix);
  };
  // Joins points aFrom to aTo, both included.
  const auto points = [&pt](int aFrom, int aTo, const char* aPrefix = "") {
    std::string text;
    for (int i = aFrom; i <= aTo; ++i) text += pt(i, aPrefix);
    return text;
  };
  // Unlike Gpx, this wraps the body without any <trk>, so each case supplies its own tracks or
  // routes.
  const auto gpx = [](const std::string& aBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n" +
           aBody + "</gpx>\n";
  };
  // Two tracks of two points each. Only "Morning" is read; "Evening" is reported as left out.
  const std::string twoTracks = gpx("<trk><name>Morning</name><trkseg>" + points(0, 1) +
                                    "</trkseg></trk>\n<trk><name>Evening</name><trkseg>" + points(2, 3) +
                                    "</trkseg></trk>\n");
  const std::string gpx10 =
      "<?xml version=\"1.0\"?>\n<g10:gpx version=\"1.0\" creator=\"old\" "
      "xmlns:g10=\"http://www.topografix.com/GPX/1/0\"><g10:trk><g10:name>Old</g10:name><g10:trkseg>" +
      points(0, 2, "g10:") + "</g10:trkseg></g10:trk></g10:gpx>\n";
  const std::string gpx11 =
      "<?xml version=\"1.0\"?>\n<x:gpx version=\"1.1\" creator=\"new\" "
      "xmlns:x=\"http://www.topografix.com/GPX/1/1\"><x:metadata><x:name>m</x:name></x:metadata>"
      "<x:trk><x:trkseg>" +
      points(0, 1, "x:") + "</x:trkseg><x:trkseg>" + points(2, 4, "x:") + "</x:trkseg></x:trk></x:gpx>\n";
  // Removes the elevation of index 2, the third point, which the error message then names "point
  // 3".
  std::string noEle = points(0, 4);
  const std::size_t third = noEle.find("<ele>402</ele>");
  noEle.erase(third, std::string("<ele>402</ele>").size());
  // Cuts the file in the middle of an element, so the XML parser reaches the end of input. The
  // expected message reports the byte offset as the file's full size.
  const std::string truncated = twoTracks.substr(0, twoTracks.size() / 2);

  struct TCase {
    const char* Name;
    std::string Text;  // written to route.gpx; "<folder>" makes route.gpx a folder
    // Points is the number of records expected. Track is the number, counted from 1, of the track
    // that was read.
    std::int32_t Points;
    std::int32_t Track;
    std::vector<std::int32_t> LeftOut;  // numbers of the tracks left out
    std::string Error;
  };
  // Tracks are numbered in file order, including empty ones, which is why the four points are read
  // from track 3. Tracks without points before the read track are not listed as left out. An empty
  // trkseg between two full ones does not split the track.
  const std::vector<TCase> cases = {
      {"two tracks of two points", twoTracks, 2, 1, {2}, ""},
      {"empty first track, then four points",
       gpx("<trk><name>Empty</name></trk>\n<trk><trkseg></trkseg></trk>\n<trk><trkseg>" + points(0, 3) +
           "</trkseg></trk>\n"),
       4, 3, {}, ""},
      {"empty segment between two full ones",
       gpx("<trk><trkseg>" + points(0, 1) + "</trkseg><trkseg/><trkseg>" + points(2, 4) + "</trkseg></trk>\n"),
       5, 1, {}, ""},
      {"GPX 1.0 with a namespace prefix", gpx10, 3, 1, {}, ""},
      {"GPX 1.1 with a namespace prefix", gpx11, 5, 1, {}, ""},
      {"route only",
       gpx("<rte><name>Plan</name><rtept lat=\"46.5\" lon=\"7\"/><rtept lat=\"46.6\" lon=\"7\"/></rte>\n"), 0, 0,
       {},
       "route.gpx: this file holds a planned route (<rte>) but no recorded track (<trk>); only tracks with "
       "times and elevations can be imported"},
      {"point without ele in the middle", gpx("<trk><trkseg>" + noEle + "</trkseg></trk>\n"), 0, 0, {},
       "route.gpx: point 3 has no elevation (<ele>); every point needs a time and an elevation"},
      {"folder path", "<folder>", 0, 0, {}, "route.gpx: this is a folder, not a GPX file"},
      {"empty file", "", 0, 0, {}, "route.gpx: the file is empty; not a GPX file"},
      {"truncated file", truncated, 0, 0, {},
       "route.gpx: the file ends early; it may have been cut off (XML error at byte " +
           std::to_string(truncated.size()) + ": error parsing start element tag)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    const auto file = folder / "route.gpx";
    // "<folder>" is a marker, not file text: a directory is created at the path instead.
    if (c.Text == "<folder>") {
      std::filesystem::create_directory(file);
    } else {
      WriteFile(file, c.Text);
    }
    TqtnRlvData data;
    TqtnGpxImport import;
    // import is assigned only when the load returns. If it throws, import keeps its default value.
    const std::string error = ErrorOf([&] { import = data.LoadFromGpx(file); });
    if (!c.Error.empty()) {
      EXPECT_EQ(error, c.Error);
      EXPECT_EQ(data.Count(), 0);
      continue;
    }
    ASSERT_EQ(error, "(no error)");
    ASSERT_EQ(data.Count(), c.Points);
    EXPECT_EQ(import.Track, c.Track);
    std::vector<std::int32_t> leftOut;
    for (const TqtnGpxLeftOutTrack& t : import.LeftOut) leftOut.push_back(t.Number);
    EXPECT_EQ(leftOut, c.LeftOut);
    // Exactly its points, in order, one second and 0.001 degree apart.
    for (std::int32_t i = 0; i < c.Points; ++i) {
      EXPECT_EQ(data.GetRecord(i).VideoTime, static_cast<float>(i)) << i;
      EXPECT_EQ(data.GetRecord(i).Elevation, static_cast<float>(400 + i)) << i;
    }
  }
  // The tracks left out are named for the rider.
  TScratchFolder folder;
  WriteFile(folder / "two.gpx", twoTracks);
  TqtnRlvData data;
  const TqtnGpxImport import = data.LoadFromGpx(folder / "two.gpx");
  EXPECT_EQ(import.TrackName, "Morning");
  ASSERT_EQ(import.LeftOut.size(), 1u);
  EXPECT_EQ(import.LeftOut[0].Name, "Evening");
  EXPECT_EQ(import.LeftOut[0].Points, 2);
  // The text names the read track with its name quoted, then each left-out track with its name and
  // point count.
  EXPECT_EQ(qtnGpxLeftOutText(folder / "two.gpx", import),
            "two.gpx: only track 1 (\"Morning\") was read; left out: track 2 (\"Evening\", 2 points)");
  TqtnGpxImport unnamed;
  unnamed.Track = 2;
  // The braces fill Number, Name and Points in that order, as the expected text shows. An unnamed
  // track drops the quoted name, and a count of 1 is written as "1 point".
  unnamed.LeftOut = {{3, "", 1}, {4, "Late", 7}};
  EXPECT_EQ(qtnGpxLeftOutText(folder / "x.gpx", unnamed),
            "x.gpx: only track 2 was read; left out: track 3 (1 point), track 4 (\"Late\", 7 points)");
  // With nothing left out the text is empty.
  EXPECT_EQ(qtnGpxLeftOutText(folder / "x.gpx", TqtnGpxImport{}), "");
}

// Columns of the route source files: time, -, -, latitude, longitude,
// elevation, speed (km/h), -, -, grade.
TEST(ColumnTextImportTest, IntegratesDistanceFromTheSpeedColumn) {
  TScratchFolder folder;
  // The header line is skipped. Leading blanks, a doubled minus ("--3" reads as -3) and a comma as
  // the decimal separator are all accepted.
  WriteFile(folder / "r.qtnt",
            "time a b lat lon ele speed c d grade\r\n"
            "0 0 0 47.5 8.25 400 36 0 0 1.5\r\n"
            "  1 0 0 47.5001 8.2501 401 18 0 0 --3\r\n"
            "3 0 0 47.5002 8.2502 402,5 0 0 0 -2,25\r\n");
  TqtnRlvData data;
  data.LoadFromColumnText(folder / "r.qtnt");
  ASSERT_EQ(data.Count(), 3);
  // The distance at record i adds the speed of record i-1 times the time between the two records.
  // 36 km/h is 10 m/s over 1 s, giving 10 m; then 18 km/h is 5 m/s over 2 s, adding 10 m for 20.
  EXPECT_EQ(data.GetRecord(0).Distance, 0);
  EXPECT_FLOAT_EQ(data.GetRecord(1).Distance, 10);  // 36 km/h for 1 s
  EXPECT_FLOAT_EQ(data.GetRecord(2).Distance, 20);  // + 18 km/h for 2 s
  EXPECT_EQ(data.GetRecord(0).Grade, 1.5f);
  EXPECT_EQ(data.GetRecord(1).Grade, -3.0f);
  EXPECT_EQ(data.GetRecord(2).Grade, -2.25f);
  EXPECT_EQ(data.GetRecord(2).Elevation, 402.5f);
  EXPECT_EQ(data.GetRecord(1).Latitude, 47.5001f);
  EXPECT_EQ(data.GetRecord(1).Longitude, 8.2501f);
  EXPECT_EQ(data.GetRecord(1).VideoTime, 1.0f);
  EXPECT_EQ(data.GetRecord(1).Heading, 0.0f);
  EXPECT_FALSE(data.HasFlag(qtnRlvFlagFromGpx));
}

TEST(ColumnTextImportTest, ErrorsNameTheLineAndTheValue) {
  struct TCase {
    const char* Name;
    const char* Text;
    const char* Error;
  };
  // Line counts data rows from 1 after the header. Col is the 1-based value column where reading
  // failed. An eleventh value fails at column 11, a missing tenth value at column 10, and a
  // trailing blank at column 11. These messages do not name the file.
  const TCase cases[] = {
      {"two minus signs after a number", "h\n0 0 0 0 0 0 0 0 0 3--\n",
       "TqtnRlv.ParseFromTosk: Line: 1, Col: 10"},
      {"eleven values", "h\n0 0 0 0 0 0 0 0 0 0\n1 0 0 0 0 0 0 0 0 0 7\n",
       "TqtnRlv.ParseFromTosk: Line: 2, Col: 11"},
      {"nine values", "h\n0 0 0 0 0 0 0 0 0\n", "TqtnRlv.ParseFromTosk: Line: 1, Col: 10"},
      {"blank after the last value", "h\n0 0 0 0 0 0 0 0 0 0 \n",
       "TqtnRlv.ParseFromTosk: Line: 1, Col: 11"},
      {"a word", "h\n0 0 0 x 0 0 0 0 0 0\n", "TqtnRlv.ParseFromTosk: Line: 1, Col: 4"},
      {"two separators", "h\n0 0 0 1.5,5 0 0 0 0 0 0\n", "TqtnRlv.ParseFromTosk: Line: 1, Col: 4"},
  };
  TScratchFolder folder;
  for (const TCase& c : cases) {
    WriteFile(folder / "e.qtnt", c.Text);
    TqtnRlvData data;
    EXPECT_EQ(ErrorOf([&] { data.LoadFromColumnText(folder / "e.qtnt"); }), c.Error) << c.Name;
    EXPECT_EQ(data.Count(), 0) << c.Name;
  }
}

TEST(ColumnTextImportTest, AbsentAndExtraColumnsAndNoHeader) {
  TScratchFolder folder;
  WriteFile(folder / "c.txt", "5 100 1\n6 110 2\n");
  TqtnRlvData data;
  // Time, elevation and speed only; latitude names a column beyond the row.
  data.ParseFromTosk(folder / "c.txt", 3, 0, 7, -1, 1, -1, -1, 2, false);
  ASSERT_EQ(data.Count(), 2);
  EXPECT_EQ(data.GetRecord(0).VideoTime, 5);
  EXPECT_EQ(data.GetRecord(1).Elevation, 110);
  EXPECT_EQ(data.GetRecord(1).Latitude, 0);
  // A speed of 1 km/h for the 1 s between the rows gives 1/3.6 m.
  EXPECT_FLOAT_EQ(data.GetRecord(1).Distance, 1 / 3.6f);
}

// Row i holds time i, elevation 400+i, speed 36 km/h (10 m/s) and grade 1, so record n has a
// distance of 10n m.
void WriteColumnText(const std::filesystem::path& aFile, int aRows) {
  std::string text = "header\n";
  for (int i = 0; i < aRows; ++i)
    text += std::to_string(i) + " 0 0 47 8 " + std::to_string(400 + i) + " 36 0 0 1\n";
  WriteFile(aFile, text);
}

TEST(RouteConversionTest, ConvertRouteTextWritesACheckedRouteFile) {
  TScratchFolder folder;
  WriteColumnText(folder / "0100_a.qtnt", 20);
  qtnConvertRouteText(folder / "0100_a.qtnt", folder / "0100_a.qtnd");
  TqtnRlvData data;
  ASSERT_TRUE(data.LoadFromFile(folder / "0100_a.qtnd", {}, {}));
  EXPECT_EQ(data.Count(), 20);
  // 19 seconds at 10 m/s.
  EXPECT_FLOAT_EQ(data.GetRecord(19).Distance, 190);

  WriteFile(folder / "bad.qtnt", "h\n1 2\n");
  EXPECT_THROW(qtnConvertRouteText(folder / "bad.qtnt", folder / "bad.qtnd"), std::runtime_error);
  // A failed conversion leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "bad.qtnd"));
}

TEST(RouteConversionTest, JobConvertsEveryFolderAndReportsEachFailure) {
  TScratchFolder folder;
  const auto root = folder / "routes";
  // The job file lists one folder per line, with CRLF endings and a trailing blank line. The
  // missing folder produces no failure. Subfolders are searched, ".QTNT" matches whatever its
  // case, and notes.txt is ignored. The symlink loop still leaves exactly one failure.
  std::filesystem::create_directories(root / "sub" / "deeper");
  WriteColumnText(root / "0100_a.qtnt", 5);
  WriteColumnText(root / "sub" / "0101_b.qtnt", 6);
  WriteFile(root / "sub" / "0102_bad.qtnt", "h\n1 2 3\n");
  WriteColumnText(root / "sub" / "deeper" / "0103_c.QTNT", 7);
  WriteFile(root / "notes.txt", "not a route");
  std::filesystem::create_directory_symlink(root, root / "sub" / "loop");
  WriteFile(folder / "process_rlv.data.zljb",
            (root.string() + "\r\n" + (folder / "missing").string() + "\r\n\r\n"));

  const auto failures = qtnRunRouteConversionJob(folder / "process_rlv.data.zljb");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].FileName, root / "sub" / "0102_bad.qtnt");
  EXPECT_EQ(failures[0].Message, "TqtnRlv.ParseFromTosk: Line: 1, Col: 4");
  TqtnRlvData data;
  ASSERT_TRUE(data.LoadFromFile(root / "0100_a.qtnd", {}, {}));
  EXPECT_EQ(data.Count(), 5);
  ASSERT_TRUE(data.LoadFromFile(root / "sub" / "0101_b.qtnd", {}, {}));
  EXPECT_EQ(data.Count(), 6);
  ASSERT_TRUE(data.LoadFromFile(root / "sub" / "deeper" / "0103_c.qtnd", {}, {}));
  EXPECT_EQ(data.Count(), 7);
  EXPECT_TRUE(std::filesystem::exists(root / "0100_a.qtnt"));  // sources stay

  // A job file that does not exist yields an empty failure list, not an exception.
  EXPECT_TRUE(qtnRunRouteConversionJob(folder / "no_such_job").empty());
}

TEST(RouteConversionTest, WebStoreGpxBatch) {
  TScratchFolder folder;
  const auto base = qtnDefaultRlvFolder(folder.Path());
  EXPECT_EQ(base, folder.Path() / "RLV");
  const auto videoDef = folder / "videodef";
  // Without a GPX folder the conversion throws, but only after creating WEBSTORE, as the next
  // check shows.
  EXPECT_EQ(ErrorOf([&] { TqtnRlvData::ConvertWebStoreGpx(base, videoDef); }),
            "Dir not found: " + (base / "GPX").string());
  EXPECT_TRUE(std::filesystem::is_directory(base / "WEBSTORE"));

  std::filesystem::create_directories(base / "GPX");
  WriteFile(base / "GPX" / "0500_ok.gpx",
            Gpx("<trkseg>" + TrackPoint("0", "0", "1", "2021-06-01T10:00:00Z") +
                TrackPoint("0", "0.001", "2", "2021-06-01T10:00:05Z") + "</trkseg>"));
  WriteFile(base / "GPX" / "0501_bad.gpx", Gpx(""));
  // Two tracks: the first is converted, the second reported as left out.
  WriteFile(base / "GPX" / "0502_two.gpx",
            Gpx("<trkseg>" + TrackPoint("0", "0", "1", "2021-06-01T10:00:00Z") +
                TrackPoint("0", "0.001", "2", "2021-06-01T10:00:05Z") + "</trkseg></trk><trk><name>Back</name><trkseg>" +
                TrackPoint("0", "0.001", "2", "2021-06-01T11:00:00Z") +
                TrackPoint("0", "0", "1", "2021-06-01T11:00:05Z") + TrackPoint("0", "0", "1", "2021-06-01T11:00:09Z") +
                "</trkseg>"));
  std::vector<TqtnRouteConversionFailure> failures;
  std::vector<TqtnGpxConversionLeftOut> leftOut;
  // The returned path is the WEBSTORE folder. The failure and left-out lists are optional outputs
  // that the first call omitted.
  EXPECT_EQ(TqtnRlvData::ConvertWebStoreGpx(base, videoDef, &failures, &leftOut), base / "WEBSTORE");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].FileName, base / "GPX" / "0501_bad.gpx");
  ASSERT_EQ(leftOut.size(), 1u);
  EXPECT_EQ(leftOut[0].FileName, base / "GPX" / "0502_two.gpx");
  // The first track's name is "t", which comes from the Gpx helper.
  EXPECT_EQ(qtnGpxLeftOutText(leftOut[0].FileName, leftOut[0].Import),
            "0502_two.gpx: only track 1 (\"t\") was read; left out: track 2 (\"Back\", 3 points)");
  {
    TqtnRlvData two;
    // Only the first track's two points are converted. The output is written to videoDef as well
    // as to base/QTND.
    ASSERT_TRUE(two.LoadFromFile(videoDef / "0502_two.qtnd", {}, {}));
    EXPECT_EQ(two.Count(), 2);
  }
  TqtnRlvData data;
  ASSERT_TRUE(data.LoadFromFile(base / "QTND" / "0500_ok.qtnd", {}, {}));
  EXPECT_EQ(data.Count(), 2);
  ASSERT_TRUE(data.LoadFromFile(videoDef / "0500_ok.qtnd", {}, {}));
  EXPECT_TRUE(data.HasFlag(qtnRlvFlagFromGpx));
}

}  // namespace
}  // namespace qtn
