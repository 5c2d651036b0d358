// Rides and ride parts: offsets, look-ups, laps, clones, geo points and
// the GPX track.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ridedata/ridelog/tests/export_schemas.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/math/numeric.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

class RideFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five routes for the tests below: High lies flat at 120 m and Low at 80 m, the pair the 40 m
    // altitude offset is built from, while Long, Wavy and Short serve the lap, geo-point and GPX
    // tests.
    WriteFlatRoute(fRoot / "def" / "0101_High.qtnd", 2000, 120);
    WriteFlatRoute(fRoot / "def" / "0102_Low.qtnd", 3000, 80);
    WriteFlatRoute(fRoot / "def" / "0103_Long.qtnd", 10100, 10);
    WriteRoute(fRoot / "def" / "0104_Wavy.qtnd", 50000, [](double d) { return 500 + 80 * std::sin(d / 900); });
    WriteFlatRoute(fRoot / "def" / "0105_Short.qtnd", 300, 10);
    fDir.SetStreamingBase("https://example.test/");
    fDir.SetDataFolder(fRoot / "def");
  }

  // Looks an entry up by its directory name; a name that is not found fails the test but still
  // returns the entry at whatever index the lookup left in i, which starts at 0.
  TqtnRlvDirEntryPtr Entry(std::string_view aName) {
    std::int32_t i = 0;
    EXPECT_TRUE(fDir.FindEntryByName(aName, i)) << aName;
    return fDir.GetEntry(i);
  }

  // Scratch folder the route files are written under; its "def" folder becomes the directory's
  // data folder.
  TScratch fRoot;
  TqtnRlvDir fDir;
};

TEST_F(RideFixture, AltitudeOffsetsJoinTheProfile) {
  TqtnRlvRide one(&fDir);
  one.AddPart(Entry("0102_Low"));
  // A lone part has nothing before it to join, so its offset is zero.
  EXPECT_FLOAT_EQ(one.GetPart(0).AltitudeOffset(), 0);

  TqtnRlvRide ride(&fDir);
  ride.AddPart(Entry("0101_High")).SetRange(0, 1000);
  ride.AddPart(Entry("0102_Low")).SetRange(0, 2000);
  // Part 1 is lifted by the step between the parts, 120 m where High stops minus 80 m where Low
  // starts, so ride distance 1500, 500 m into Low, reads 80 + 40 = 120.
  EXPECT_FLOAT_EQ(ride.GetPart(1).AltitudeOffset(), 40);
  EXPECT_FLOAT_EQ(ride.GetRecordAt(1500).Elevation, 120);
  EXPECT_EQ(ride.GetPartRecord(1, 100).Index, 1);
  // The length sums the part ranges, 1000 + 2000, and part 1 begins where part 0 ends.
  EXPECT_FLOAT_EQ(ride.Length(), 3000);
  EXPECT_FLOAT_EQ(ride.GetPart(1).RideOffset(), 1000);
  // With the offset applied the joined profile is flat: all 30 samples over 0..3000 read 120.
  const TqtnProfileRec profile = ride.GetProfile(0, 3000, 30);
  for (float a : profile.Altitudes) EXPECT_FLOAT_EQ(a, 120);
}

TEST_F(RideFixture, FindPartAtPartBoundaries) {
  TqtnRlvRide ride(&fDir);
  ride.AddPart(Entry("0101_High")).SetRange(500, 1500);
  ride.AddPart(Entry("0102_Low")).SetRange(100, 2100);
  // Part 0 maps ride distances 0..1000 onto video 500..1500; a distance right on the boundary
  // stays with the earlier part.
  TqtnRlvRidePartLocation at = ride.FindPart(1000);  // exactly the end of part 0
  EXPECT_EQ(at.PartIndex, 0);
  EXPECT_FLOAT_EQ(at.VideoDistance, 1500);
  // Half a metre past the boundary is 0.5 m into part 1, whose range starts at video 100, so
  // 100.5.
  at = ride.FindPart(1000.5f);
  EXPECT_EQ(at.PartIndex, 1);
  EXPECT_FLOAT_EQ(at.VideoDistance, 100.5f);
  EXPECT_FLOAT_EQ(ride.GetPart(1).GetRideStartDistance(), 1002);
  EXPECT_FLOAT_EQ(ride.GetPart(1).GetRideEndDistance(), 3000);
  // Video 102 at 600 m lies in part 1, which begins at ride distance 1000: 1000 + 600 - 100 =
  // 1500. Video 103 belongs to no part and gives -1.
  EXPECT_FLOAT_EQ(ride.GetRideDistanceOfVideo(102, 600), 1500);
  EXPECT_FLOAT_EQ(ride.GetRideDistanceOfVideo(103, 600), -1);
  // Distances before the start fall to the first part.
  EXPECT_EQ(ride.FindPart(-5).PartIndex, 0);

  TqtnRlvRide zero(&fDir);
  // A zero-length range still owns distance 0.
  zero.AddPart(Entry("0101_High")).SetRange(0, 0);
  EXPECT_FLOAT_EQ(zero.Length(), 0);
  EXPECT_EQ(zero.FindPart(0).PartIndex, 0);

  TqtnRlvRide empty(&fDir);
  // An empty ride answers with sentinels: part -1, record index -1 and video index 0xFFFF.
  EXPECT_EQ(empty.FindPart(0).PartIndex, -1);
  EXPECT_EQ(empty.GetRecordAt(10).Index, -1);
  EXPECT_EQ(empty.LocateVideoPosition(10).SkuIndex, 0xFFFF);
}

TEST_F(RideFixture, LapSequence) {
  TqtnRlvRide ride(&fDir);
  ride.AddPart(Entry("0103_Long")).SetRange(0, 10000);
  // Distances past the end wrap by the ride length: 25000 - 2 × 10000 = 5000.
  EXPECT_EQ(ride.FindPart(25000).PartIndex, 0);
  EXPECT_FLOAT_EQ(ride.FindPart(25000).VideoDistance, 5000);
  ride.ResetLapStart();
  ride.SetPosition(500);
  // The position is the start position plus the distance, 500 + 9499 = 9999, still short of the
  // 10000 m end, so no lap has ended.
  ride.UpdateDistance(9499);
  EXPECT_FLOAT_EQ(ride.Position(), 9999);
  EXPECT_EQ(ride.LapCount(), 0);
  // 500 + 9500 reaches 10000: the position wraps to 0, the new lap starts at distance 9500 and the
  // start offset is 0.
  ride.UpdateDistance(9500);
  EXPECT_FLOAT_EQ(ride.Position(), 0);
  EXPECT_FLOAT_EQ(ride.LapStart(), 9500);
  EXPECT_FLOAT_EQ(ride.StartOffset(), 0);
  // Ten metres on, position and lap distance are both 9510 - 9500 = 10, measured from the new lap
  // start.
  ride.UpdateDistance(9510);
  EXPECT_FLOAT_EQ(ride.Position(), 10);
  EXPECT_FLOAT_EQ(ride.LapStart(), 9500);
  EXPECT_FLOAT_EQ(ride.LapDistance(), 10);
  EXPECT_EQ(ride.CurrentPartIndex(), 0);
}

TEST_F(RideFixture, RideWithMissingPartIgnoresPosition) {
  TqtnRlvRide ride(&fDir);
  ride.AddPart(Entry("0103_Long"));
  ride.AddMissingPartName("0999_Gone");
  // A ride listing a part the directory lacks keeps position 0 whatever is set, and reports play
  // state 2.
  ride.SetPosition(100);
  EXPECT_FLOAT_EQ(ride.Position(), 0);
  EXPECT_EQ(ride.GetPlayState(), 2);
}

TEST_F(RideFixture, CloneIsIndependent) {
  // The ride sits among the directory's user rides, so edits to it can mark them modified.
  TqtnRlvRide& ride = fDir.AddRide();
  ride.SetName("Mine");
  ride.AddPart(Entry("0101_High")).SetRange(0, 1500);
  ride.AddPart(Entry("0102_Low")).SetRange(200, 2200);
  auto pacer = std::make_unique<TqtnSegmentPerfPacer>(&ride);
  pacer->SetName("7");
  ride.AddPacer(std::move(pacer));
  ride.ResetLapStart();
  // Length 1500 + 2000 = 3500; position 1700 lies 200 m into part 1, which the clone must also
  // report as its current part.
  ride.SetPosition(1700);
  // Cleared so the check after cloning sees only what Clone itself does to the flag.
  fDir.SetUserRidesModified(false);

  auto clone = ride.Clone();
  EXPECT_FALSE(fDir.UserRidesModified());
  EXPECT_TRUE(clone->IsClone());
  EXPECT_EQ(clone->Identity(), ride.Identity());
  EXPECT_FLOAT_EQ(clone->Length(), 3500);
  EXPECT_FLOAT_EQ(clone->Position(), 1700);
  EXPECT_EQ(clone->CurrentPart(), &clone->GetPart(1));
  ASSERT_EQ(clone->PacerCount(), 1);
  EXPECT_EQ(typeid(clone->GetPacer(0)), typeid(TqtnSegmentPerfPacer));
  EXPECT_EQ(clone->GetPacer(0).Name(), "7");
  // The pacer keeps its type and name but points back to the clone, not to the source it was built
  // for.
  EXPECT_EQ(clone->GetPacer(0).Ride(), clone.get());

  // Editing the source after cloning leaves the clone's parts, length and name as they were, and
  // the two identities then differ.
  ride.GetPart(0).SetRange(0, 500);
  ride.DeletePart(1);
  ride.SetName("Changed");
  EXPECT_FLOAT_EQ(clone->Length(), 3500);
  EXPECT_EQ(clone->PartCount(), 2);
  EXPECT_EQ(clone->Name(), "Mine");
  EXPECT_NE(clone->Identity(), ride.Identity());
  // A change to a clone marks nothing.
  fDir.SetUserRidesModified(false);
  clone->GetPart(0).SetRange(0, 100);
  EXPECT_FALSE(fDir.UserRidesModified());
}

// Other riders on the ride's videos, at ride distances, sorted about the
// rider; a clone keeps a snapshot of its own.
TEST_F(RideFixture, OtherRidersOnTheRide) {
  yrn::TyrnManualClock clock;
  TqtnClientPeerState peers(clock);
  fDir.SetPeerState(&peers);
  // Each call feeds one rider's video number and video distance into the shared peer state under
  // its guard.
  const auto packet = [&peers](std::int32_t aId, std::int32_t aSku, double aDistance) {
    auto guard = peers.Guard();
    // Twice: a new rider's estimate snaps to its distance on its second packet.
    for (int i = 0; i < 2; ++i)
      peers.UpdatePeer(aId, aSku, 1000)->ApplyLongData(TqtnNetRiderDataLong::Pack(0, aDistance, 200));
  };
  packet(1, 101, 1000);  // ride distance 1000 - 500 = 500
  packet(2, 102, 600);   // 1000 + 600 - 100 = 1500
  packet(3, 103, 50);    // not on this ride's videos

  TqtnRlvRide ride(&fDir);
  ride.SetCatalogueRide(true);
  ride.AddPart(Entry("0101_High")).SetRange(500, 1500);
  ride.AddPart(Entry("0102_Low")).SetRange(100, 2100);
  ride.ResetLapStart();
  ride.SetPosition(1200);
  // The rider stands at ride distance 1200: rider 1 at 500 is 700 behind, rider 2 at 1500 is 300
  // ahead, and rider 3's video 103 is in no part, so it is dropped.
  ride.UpdateNetPeers(1000);
  ASSERT_EQ(ride.NetPeerCount(), 2);
  ASSERT_EQ(ride.SortedPeers().size(), 2u);
  EXPECT_EQ(ride.SortedPeers()[0]->ClientId, 1);
  EXPECT_FLOAT_EQ(ride.SortedPeers()[0]->Distance, 500);
  EXPECT_FLOAT_EQ(ride.SortedPeers()[0]->RelativeDistance, -700);
  EXPECT_EQ(ride.SortedPeers()[1]->ClientId, 2);
  EXPECT_FLOAT_EQ(ride.SortedPeers()[1]->Distance, 1500);
  EXPECT_EQ(ride.NearestPeerIndex(), 1);  // the first rider ahead

  // The clone's sorted pointers lead into its own snapshot, which the
  // source's next refresh leaves alone (run under AddressSanitizer).
  auto clone = ride.Clone();
  peers.Clear();
  ride.UpdateNetPeers(2000);
  EXPECT_EQ(ride.NetPeerCount(), 0);
  EXPECT_EQ(ride.NearestPeerIndex(), -1);
  ASSERT_EQ(clone->SortedPeers().size(), 2u);
  for (const TqtnNetPeerStateRec* p : clone->SortedPeers()) {
    EXPECT_GE(p, &clone->GetNetPeer(0));
    EXPECT_LE(p, &clone->GetNetPeer(1));
  }
  EXPECT_FLOAT_EQ(clone->SortedPeers()[1]->Distance, 1500);
  EXPECT_EQ(clone->NearestPeerIndex(), 1);

  // A user ride asks only about the video of its current part, and with no
  // current part about none.
  packet(4, 102, 300);
  TqtnRlvRide user(&fDir);
  user.AddPart(Entry("0101_High")).SetRange(500, 1500);
  user.AddPart(Entry("0102_Low")).SetRange(100, 2100);
  user.UpdateNetPeers(1000);
  EXPECT_EQ(user.NetPeerCount(), 0);
  EXPECT_EQ(user.NearestPeerIndex(), -1);
  user.ResetLapStart();
  user.SetPosition(2000);
  // Position 2000 lies in part 1, video 102. Clearing the peer state earlier removed riders 1 and
  // 2, so only rider 4 is left: 1000 + 300 - 100 = 1200.
  user.UpdateNetPeers(1000);
  ASSERT_EQ(user.NetPeerCount(), 1);
  EXPECT_FLOAT_EQ(user.GetNetPeer(0).Distance, 1200);
  EXPECT_EQ(user.NearestPeerIndex(), 0);  // every rider behind: the nearest
  // The peer state is a local of this test while fDir lives in the fixture, so the directory gives
  // up its pointer before that local is destroyed.
  fDir.SetPeerState(nullptr);
}

TEST_F(RideFixture, SimplifiedGeoPointsTerminate) {
  TqtnRlvRide wavy(&fDir);
  wavy.SetSingleVideo(true);
  wavy.AddPart(Entry("0104_Wavy"));
  // A 50000 m route yields at least 4999 geo points.
  EXPECT_GE(wavy.GetGeoPoints().Count, 4999);
  EXPECT_LE(wavy.GetSimplifiedGeoPoints(100).Count, 100);
  // Limits of 1, 0 and -3 all give exactly two points, so simplification stops rather than looping
  // or emptying the track.
  for (std::int32_t max : {1, 0, -3}) {
    const TqtnRlvRideGeoPointArray points = wavy.GetSimplifiedGeoPoints(max);
    EXPECT_EQ(points.Count, 2) << max;
  }
  // A user ride of two parts has no geo points.
  TqtnRlvRide user(&fDir);
  user.AddPart(Entry("0101_High"));
  user.AddPart(Entry("0102_Low"));
  EXPECT_EQ(user.GetGeoPoints().Count, 0);
  // With no geo points there is no track to write, and ExportGpx returns an empty path.
  EXPECT_TRUE(user.ExportGpx(fRoot.Path()).empty());
}

// A range far beyond any route (a damaged rides file) asks for more points
// than an Int32 counts: the track is thinned only at the first tolerance.
TEST_F(RideFixture, GpxOfAHugeRangeKeepsTheFinestTrack) {
  TqtnRlvRide ride(&fDir);
  ride.SetSingleVideo(true);
  ride.SetSkuText("0104");
  ride.AddPart(Entry("0104_Wavy")).SetRange(0, 1e30f);
  const std::string text = ReadText(ride.ExportGpx(fRoot / "gpx"));
  std::int32_t points = 0;
  // Counts track points by scanning for each opening tag in turn.
  for (std::size_t at = text.find("<trkpt "); at != std::string::npos; at = text.find("<trkpt ", at + 1)) ++points;
  TqtnRlvRideGeoPointArray finest = ride.GetGeoPoints();
  // The expected count: the full geo points thinned once at qtnGeoFirstTolerance, which must still
  // leave more than the two end points.
  finest.Simplify(qtnGeoFirstTolerance);
  EXPECT_GT(finest.Count, 2);
  EXPECT_EQ(points, finest.Count);
}

// The GPX export is a valid GPX 1.1 document.
TEST_F(RideFixture, GpxExportValidatesAgainstTheSchema) {
  QTN_NEED_SCHEMA_CHECK();
  fDir.SetVideoFolder(fRoot / "video");
  std::int32_t index = -1;
  // 0105_Short comes from the directory's own ride list rather than being built here.
  for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
    if (fDir.GetRide(i).Name() == "0105_Short") index = i;
  ASSERT_GE(index, 0);
  TqtnRlvRide& ride = fDir.GetRide(index);
  // The name carries every XML special character plus non-ASCII bytes; the specials must come out
  // escaped and the other bytes unchanged.
  ride.SetName("Short & <sweet> \"ride\" \xC3\xA9t\xC3\xA9");
  const fs::path file = ride.ExportGpx(fRoot / "gpx");
  // The file is named after the video number, not the ride's name.
  EXPECT_EQ(file.filename(), "0105.gpx");
  const std::string text = ReadText(file);
  EXPECT_NE(text.find("<name>Short &amp; &lt;sweet&gt; &quot;ride&quot; \xC3\xA9t\xC3\xA9</name>\r\n"), std::string::npos);
  EXPECT_NE(text.find("version=\"1.1\""), std::string::npos);
  // Lines end in CR LF: the first line feed sits straight after the first carriage return.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);

  TqtnRlvRideGeoPointArray points = ride.GetGeoPoints();
  // Given a fixed start value the time stamps are fixed too, so two of them can be matched as
  // text.
  const std::string fixed = points.WriteGpx("x", 45000.5);
  EXPECT_NE(fixed.find("<time>2023-03-15T12:00:00.000Z</time>"), std::string::npos);
  EXPECT_NE(fixed.find("<time>2023-03-15T12:00:10.000Z</time>"), std::string::npos);

  EXPECT_TRUE(test::qtnValidatesAgainst(test::qtnGpxSchema(), file)) << text.substr(0, 600);
}

// A switchback climb: legs of 600 m zigzagging 60 degrees either side of
// north, climbing 8 % with the grade varying along the way. The exported
// track must keep the route's shape, not its elevation wiggles.
TEST_F(RideFixture, GpxExportOfAWindingClimbKeepsItsLength) {
  QTN_NEED_SCHEMA_CHECK();
  // Metres per degree of latitude on a sphere of radius 6371 km, about 111195 m.
  constexpr double kMetresPerDegree = 6371000.0 * M_PI / 180.0;
  constexpr double kLeg = 600.0;
  constexpr int kLegs = 30;
  const auto elevation = [](double d) { return 300.0 + 0.08 * d + 20.0 * std::sin(d / 97.0); };
  TqtnRlvData data;
  double x = 0, y = 0;
  // 600 × 30 / 10 = 1800 steps, so 1801 records 10 m apart over 18000 m.
  const int steps = static_cast<int>(kLeg * kLegs / 10.0);
  for (int i = 0; i <= steps; ++i) {
    const double d = i * 10.0;
    TqtnRlvRecord r;
    r.VideoTime = static_cast<float>(i);
    r.Distance = static_cast<float>(d);
    r.Elevation = static_cast<float>(elevation(d));
    // Grade in percent from the rise over the next 10 m: rise × 100 / 10.
    r.Grade = static_cast<float>((elevation(d + 10) - elevation(d)) * 10.0);
    r.Latitude = static_cast<float>(45.0 + y / kMetresPerDegree);
    // East–west metres per degree of longitude shrink by the cosine of the 45° latitude.
    r.Longitude = static_cast<float>(7.0 + x / (kMetresPerDegree * std::cos(45.0 * M_PI / 180.0)));
    data.AddRecord(r);
    // Legs alternate: even legs head 60° east of north, odd ones 60° west.
    const int leg = static_cast<int>(d / kLeg);
    const double heading = (leg % 2 == 0 ? 60.0 : -60.0) * M_PI / 180.0;  // from north
    x += 10.0 * std::sin(heading);
    y += 10.0 * std::cos(heading);
  }
  data.ComputeHeadings();
  data.SaveToFile(fRoot / "def" / "0106_Switchbacks.qtnd");
  // Reloading makes the directory pick up the route file just written.
  fDir.Reload();

  TqtnRlvRide ride(&fDir);
  ride.SetSingleVideo(true);
  ride.SetSkuText("0106");
  ride.SetName("Switchbacks");
  ride.AddPart(Entry("0106_Switchbacks"));
  const TqtnRlvRideGeoPointArray all = ride.GetGeoPoints();
  const auto trackLength = [](const std::vector<std::pair<double, double>>& aLatLon) {
    double length = 0;
    for (std::size_t i = 1; i < aLatLon.size(); ++i)
      length += yrn::yrnGeoDistance(aLatLon[i - 1].first, aLatLon[i - 1].second, aLatLon[i].first,
                                    aLatLon[i].second);
    return length;
  };
  std::vector<std::pair<double, double>> full;
  for (const auto& p : all.Points) full.emplace_back(p.Y, p.X);
  const double fullLength = trackLength(full);
  // The unthinned track must nearly match the 18000 m laid out, that is exceed 17100 m.
  ASSERT_GT(fullLength, 0.95 * kLeg * kLegs);

  const fs::path file = ride.ExportGpx(fRoot / "gpx");
  const std::string text = ReadText(file);
  std::vector<std::pair<double, double>> exported;
  for (std::size_t at = text.find("<trkpt lat=\""); at != std::string::npos;
       at = text.find("<trkpt lat=\"", at + 1)) {
    // 12 is the length of the prefix up to and including the quote that opens lat; the 5 below
    // likewise skips lon and its quote.
    const std::size_t lat = at + 12;
    const std::size_t lon = text.find("lon=\"", lat) + 5;
    exported.emplace_back(std::stod(text.substr(lat, text.find('"', lat) - lat)),
                          std::stod(text.substr(lon, text.find('"', lon) - lon)));
  }
  // The kept-count bound: a point per 250 m.
  EXPECT_LE(exported.size(), static_cast<std::size_t>(ride.Length() / 250.0));
  // Cutting a corner of a 600 m leg shortens the track, so keeping 95 % of the full length shows
  // the turns survived the thinning.
  EXPECT_GE(trackLength(exported), 0.95 * fullLength)
      << exported.size() << " points of " << all.Count << " kept";

  EXPECT_TRUE(test::qtnValidatesAgainst(test::qtnGpxSchema(), file)) << text.substr(0, 600);
}

}  // namespace
}  // namespace qtn::test
