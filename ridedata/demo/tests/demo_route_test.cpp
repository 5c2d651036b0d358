// The demo loop, its route file and its catalogue entry: the catalogue
// lists it as the demo ride with its segment and its video, and the
// install never writes over what the rider has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ridedata/demo/demo_install.h"
#include "ridedata/demo/demo_route.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"
#include "support/text/ascii_text.h"
#include "support/text/display_texts.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class TFolder {
 public:
  TFolder() {
    char lPattern[] = "/tmp/zelvo-demo-XXXXXX";
    fPath = ::mkdtemp(lPattern);
  }
  ~TFolder() {
    std::error_code lError;
    fs::remove_all(fPath, lError);
  }
  fs::path operator/(const std::string& aName) const { return fPath / aName; }

 private:
  fs::path fPath;
};

void Write(const fs::path& aPath, const std::string& aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream(aPath, std::ios::binary) << aText;
}

std::string Read(const fs::path& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  std::ostringstream lText;
  lText << lIn.rdbuf();
  return lText.str();
}

TEST(DemoRoute, ALoopOfOneToTwoKilometresWithAClimbAndADescentUnder4000Frames) {
  const TqtnDemoRoute lRoute;
  EXPECT_GE(TqtnDemoRoute::cLength, 1000);
  EXPECT_LE(TqtnDemoRoute::cLength, 2000);
  EXPECT_LE(lRoute.FrameCount(), 4000);
  EXPECT_GE(lRoute.FrameCount(), 60 * TqtnDemoRoute::cFps);
  // Closed: the end is where the start is, heading a full turn later.
  const TqtnDemoPlace lStart = lRoute.PlaceAt(0);
  const TqtnDemoPlace lEnd = lRoute.PlaceAt(TqtnDemoRoute::cLength - 0.01);
  EXPECT_NEAR(lEnd.East, lStart.East, 0.1);
  EXPECT_NEAR(lEnd.North, lStart.North, 0.1);
  EXPECT_NEAR(lEnd.Heading - lStart.Heading, 2 * 3.14159265, 1e-3);
  // Up and down again, grades a rider feels.
  double lHigh = 0, lSteepest = 0, lSteepestDown = 0;
  for (double d = 0; d < TqtnDemoRoute::cLength; d += 1) {
    lHigh = std::max(lHigh, lRoute.ElevationAt(d) - lRoute.ElevationAt(0));
    lSteepest = std::max(lSteepest, lRoute.GradeAt(d));
    lSteepestDown = std::min(lSteepestDown, lRoute.GradeAt(d));
  }
  EXPECT_NEAR(lHigh, 32, 0.01);
  EXPECT_GT(lSteepest, 0.08);
  EXPECT_LT(lSteepestDown, -0.08);
  EXPECT_NEAR(lRoute.ElevationAt(TqtnDemoRoute::cLength), lRoute.ElevationAt(0), 1e-9);
  // The segment lies on the flat run-in.
  EXPECT_EQ(lRoute.GradeAt(TqtnDemoRoute::cSegmentStart), 0);
  EXPECT_EQ(lRoute.GradeAt(TqtnDemoRoute::cSegmentStop), 0);
  // The video moves forward, slower uphill than downhill.
  double lLast = -1;
  for (std::int32_t f = 0; f < lRoute.FrameCount(); f += 7) {
    const double lD = lRoute.DistanceAtFrame(f);
    EXPECT_GT(lD, lLast);
    lLast = lD;
  }
  EXPECT_LT(lRoute.FilmingSpeedAt(450), lRoute.FilmingSpeedAt(0));
  EXPECT_GT(lRoute.FilmingSpeedAt(1040), lRoute.FilmingSpeedAt(0));
  // Nothing stands on the road.
  for (const TqtnDemoObject& o : lRoute.Objects())
    EXPECT_GT(std::fabs(o.Offset), TqtnDemoRoute::cRoadHalfWidth) << o.Distance;
  EXPECT_GT(lRoute.Objects().size(), 100u);
}

TEST(DemoRoute, TheRouteFileReadsBackWithItsVideoTimesAndHeights) {
  TFolder lFolder;
  const TqtnDemoRoute lRoute;
  TqtnRlvData lData;
  lRoute.FillRoute(lData);
  lData.SaveToFile(lFolder / "route.qtnd");
  TqtnRlvData lRead;
  ASSERT_TRUE(lRead.LoadFromFile(lFolder / "route.qtnd", {}, {}));
  ASSERT_EQ(lRead.Count(), lRoute.PointCount());
  ASSERT_EQ(lRead.Count(), 141);
  for (std::int32_t i = 0; i < lRead.Count(); ++i) {
    const TqtnRlvRecord& p = lRead.GetRecord(i);
    EXPECT_FLOAT_EQ(p.Distance, static_cast<float>(i * 10));
    EXPECT_NEAR(p.VideoTime, lRoute.PointTime(i), 1e-3);
    EXPECT_NEAR(p.Elevation, lRoute.ElevationAt(i * 10.0), 1e-3);
    if (i > 0) {
      EXPECT_GT(p.VideoTime, lRead.GetRecord(i - 1).VideoTime);
    }
  }
  // The route's last point is its first place again.
  EXPECT_NEAR(lRead.GetRecord(0).Latitude, lRead.GetRecord(lRead.Count() - 1).Latitude, 1e-5);
  EXPECT_NEAR(lRead.GetRecord(0).Longitude, lRead.GetRecord(lRead.Count() - 1).Longitude, 1e-5);
  // The video's length: the last point's time.
  EXPECT_EQ(lRoute.FrameCount(), static_cast<std::int32_t>(lRead.GetRecord(lRead.Count() - 1).VideoTime * 30) + 1);
}

// A fresh data folder: the catalogue lists the demo ride with its segment,
// and with its video once that is in the video folder.
TEST(DemoRoute, TheCatalogueListsTheDemoRideWithItsSegmentAndItsVideo) {
  TFolder lFolder;
  const TqtnDemoRoute lRoute;
  const TqtnDemoRouteInstall lInstall = qtnInstallDemoRoute(lFolder / "videodef", lRoute);
  ASSERT_EQ(lInstall.Result, TqtnDemoRouteResult::Written);
  EXPECT_EQ(lInstall.CatalogueFile, lFolder / "videodef" / "rides.xml");
  EXPECT_EQ(lInstall.RouteFile, lFolder / "videodef" / "D005_Zelvo-Demo-Loop.qtnd");
  EXPECT_EQ(fs::status(lFolder / "videodef").permissions(), fs::perms(0700)) << "the rider's alone";
  Write(lFolder / "videos" / (qtnDemoVideoBase() + ".mp4"), "");

  TqtnRlvDir lDir;
  lDir.SetDataFolder(lFolder / "videodef");
  lDir.SetVideoFolder(lFolder / "videos");
  ASSERT_TRUE(fs::exists(lInstall.RouteFile)) << "the catalogue's clean-up took the route away";
  std::int32_t lIndex = -1;
  ASSERT_TRUE(lDir.FindEntryByName(qtnDemoEntryName, lIndex));
  const TqtnRlvDirEntry& lEntry = *lDir.GetEntry(lIndex);
  EXPECT_EQ(lEntry.SkuIndex(), 32672);
  EXPECT_EQ(lEntry.FriendlyName(), "Demo loop");
  EXPECT_TRUE(lEntry.HasAnyLocalVideo());
  EXPECT_EQ(lEntry.Status(), qtnRlvStatusAvailable);
  ASSERT_EQ(lEntry.SegmentCount(), 1);
  EXPECT_NEAR(lEntry.GetRouteData()->Length(), TqtnDemoRoute::cLength, 25);
  ASSERT_EQ(lDir.RideCount(), 1);
  EXPECT_TRUE(lDir.GetRide(0).IsDemoRide());
}

// The description's length and climb are the ones the ride list shows for
// the route as built (installed, and listed again after a rides update).
TEST(DemoRoute, TheDescriptionNamesTheLengthAndClimbTheListShows) {
  TFolder lFolder;
  const fs::path lVideoDef = lFolder / "videodef";
  ASSERT_EQ(qtnInstallDemoRoute(lVideoDef, TqtnDemoRoute()).Result, TqtnDemoRouteResult::Written);
  Write(lFolder / "videos" / (qtnDemoVideoBase() + ".mp4"), "");
  const std::regex lFigures("a loop of ([0-9.]+) km with a climb of ([0-9]+) m and its descent");
  for (const bool lRelisted : {false, true}) {
    SCOPED_TRACE(lRelisted ? "listed again" : "installed");
    if (lRelisted) {
      Write(lVideoDef / "rides.xml", "<?xml version=\"1.0\"?><RIDES><VER>3</VER><VIDEO_LIST/></RIDES>");
      ASSERT_TRUE(qtnRelistDemoRoute(lVideoDef));
    }
    TqtnRlvDir lDir;
    lDir.SetDataFolder(lVideoDef);
    lDir.SetVideoFolder(lFolder / "videos");
    ASSERT_EQ(lDir.RideCount(), 1);
    const TqtnRlvRide& lRide = lDir.GetRide(0);
    // What the list shows: "  1.39km", "31m".
    const std::string lListLength = qtnDistanceToText(lRide.Length(), false);
    const std::string lListClimb = qtnElevationToText(lRide.Analysis().Climb, false);
    std::smatch lMatch;
    const std::string lDescription = lRide.Description();
    ASSERT_TRUE(std::regex_search(lDescription, lMatch, lFigures)) << lDescription;
    EXPECT_EQ(lMatch[1].str() + "km", std::string(yrn::yrnTrimBlanks(lListLength))) << lDescription;
    EXPECT_EQ(lMatch[2].str() + "m", lListClimb) << lDescription;
  }
}

// A rides update replaces rides.xml with a catalogue that does not list the
// demo: the demo route stays and, listed again, keeps its name and segment.
TEST(DemoRoute, ARidesUpdateKeepsTheDemoRideListed) {
  TFolder lFolder;
  const fs::path lVideoDef = lFolder / "videodef";
  const TqtnDemoRouteInstall lInstall = qtnInstallDemoRoute(lVideoDef, TqtnDemoRoute());
  ASSERT_EQ(lInstall.Result, TqtnDemoRouteResult::Written);
  Write(lVideoDef / "rides.xml",
        "<?xml version=\"1.0\"?><RIDES><VER>3</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Other\">"
        "<FRIENDLY_NAME>Other</FRIENDLY_NAME></VIDEO></VIDEO_LIST></RIDES>");
  EXPECT_TRUE(qtnRelistDemoRoute(lVideoDef));
  EXPECT_TRUE(qtnRelistDemoRoute(lVideoDef));  // listed once only
  const std::string lText = Read(lVideoDef / "rides.xml");
  EXPECT_NE(lText.find("VIDEO_NAME=\"0123_Other\""), std::string::npos);
  EXPECT_EQ(lText.find("D005_Zelvo-Demo-Loop"), lText.rfind("D005_Zelvo-Demo-Loop"));

  TqtnRlvDir lDir;
  lDir.SetDataFolder(lVideoDef);
  ASSERT_TRUE(fs::exists(lInstall.RouteFile));
  std::int32_t lIndex = -1;
  ASSERT_TRUE(lDir.FindEntryByName(qtnDemoEntryName, lIndex));
  EXPECT_EQ(lDir.GetEntry(lIndex)->FriendlyName(), "Demo loop");
  EXPECT_EQ(lDir.GetEntry(lIndex)->SegmentCount(), 1);

  // Without the demo route file nothing is listed.
  fs::remove(lVideoDef / "rides.xml");
  fs::remove(lInstall.RouteFile);
  EXPECT_FALSE(qtnRelistDemoRoute(lVideoDef));
  EXPECT_FALSE(fs::exists(lVideoDef / "rides.xml"));
}

TEST(DemoRoute, RouteFilesOfTheRiderLeaveTheFolderAlone) {
  TFolder lFolder;
  Write(lFolder / "videodef" / "0123_Mine.QTND", "the rider's");
  const TqtnDemoRouteInstall lInstall = qtnInstallDemoRoute(lFolder / "videodef", TqtnDemoRoute());
  EXPECT_EQ(lInstall.Result, TqtnDemoRouteResult::RoutesPresent);
  EXPECT_EQ(std::distance(fs::directory_iterator(lFolder / "videodef"), {}), 1);
  EXPECT_EQ(Read(lFolder / "videodef" / "0123_Mine.QTND"), "the rider's");
}

// A catalogue file without route files (a route update half done): the
// demo's entry joins its list, the rest stays; a second install adds no
// second entry; a catalogue that does not read gets nothing.
TEST(DemoRoute, AnExistingCatalogueKeepsItsEntriesAndGetsTheDemoOnce) {
  TFolder lFolder;
  const fs::path lLocal = lFolder / "videodef" / "rides_local.xml";
  Write(lLocal,
        "<?xml version=\"1.0\"?><RIDES><VER>3</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Other\">"
        "<FRIENDLY_NAME>Other</FRIENDLY_NAME></VIDEO></VIDEO_LIST><RIDES_LIST/></RIDES>");
  ASSERT_EQ(qtnInstallDemoRoute(lFolder / "videodef", TqtnDemoRoute()).Result, TqtnDemoRouteResult::Written);
  EXPECT_FALSE(fs::exists(lFolder / "videodef" / "rides.xml"));
  const std::string lText = Read(lLocal);
  EXPECT_NE(lText.find("VIDEO_NAME=\"0123_Other\""), std::string::npos);
  EXPECT_NE(lText.find("<RIDES_LIST"), std::string::npos);
  EXPECT_NE(lText.find("VIDEO_NAME=\"D005_Zelvo-Demo-Loop\">"), std::string::npos);

  // The route file gone, the entry still listed: one entry after a new install.
  fs::remove(lFolder / "videodef" / "D005_Zelvo-Demo-Loop.qtnd");
  ASSERT_EQ(qtnInstallDemoRoute(lFolder / "videodef", TqtnDemoRoute()).Result, TqtnDemoRouteResult::Written);
  const std::string lAgain = Read(lLocal);
  EXPECT_EQ(lAgain.find("D005_Zelvo-Demo-Loop"), lAgain.rfind("D005_Zelvo-Demo-Loop"));

  TFolder lDamaged;
  Write(lDamaged / "videodef" / "rides.xml", "<RIDES><VIDEO_LIST>");
  EXPECT_EQ(qtnInstallDemoRoute(lDamaged / "videodef", TqtnDemoRoute()).Result,
            TqtnDemoRouteResult::CatalogueDamaged);
  EXPECT_EQ(Read(lDamaged / "videodef" / "rides.xml"), "<RIDES><VIDEO_LIST>");
  EXPECT_EQ(std::distance(fs::directory_iterator(lDamaged / "videodef"), {}), 1);
}

}  // namespace
}  // namespace qtn
