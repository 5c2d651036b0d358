// The route catalogue and its files over a fixture of six route videos.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/text/message_excerpt.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

// Six videos covering every element of a VIDEO, the download sources and
// the catalogue's rides. SRC values are plain: this is the maker's working
// file.
const char* cLocalCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES>
  <VER>3</VER>
  <LAST_ID>77</LAST_ID>
  <VIDEO_LIST>
    <VIDEO VIDEO_NAME="0123_Flat-10k">
      <FRIENDLY_NAME>Flat Ten</FRIENDLY_NAME>
      <DESCRIPTION>Ten flat kilometres</DESCRIPTION>
      <COUNTRY>IR</COUNTRY>
      <STATUS>active</STATUS>
      <MIN_TIME>5000000</MIN_TIME>
      <COLOR_CORR FLOOR="0.05" SCALE="1.1" POWER="0.9"/>
      <HAS_QUALITY HD="1" K4="1"/>
      <SEG_LIST>
        <SEG_STD/>
        <SEG_DIV NAME="Climb" POWER_LEVEL="3" COUNT="2" START="1000" STOP="3000"/>
        <SEG_GRP><SEG NAME="Sprint" POWER_LEVEL="6" FIX_LEVEL="2" START="5000" STOP="5400"/></SEG_GRP>
      </SEG_LIST>
      <VBRAKE>
        <VBRAKE_SECTION SECTION_START="100" SECTION_STOP="200"/>
        <VBRAKE_SECTION SECTION_START="-5" SECTION_STOP="300"/>
        <VBRAKE_SECTION SECTION_START="500" SECTION_STOP="99999"/>
      </VBRAKE>
    </VIDEO>
    <VIDEO VIDEO_NAME="0124_Climb-5pct">
      <COUNTRY>YZ</COUNTRY>
      <STATUS>InProcess</STATUS>
      <VBRAKE>
        <VBRAKE_SECTION SECTION_START="10" SECTION_STOP="0"/>
        <VBRAKE_SECTION SECTION_START="100" SECTION_STOP="200"/>
      </VBRAKE>
    </VIDEO>
    <VIDEO VIDEO_NAME="0200_Hills">
      <FRIENDLY_NAME>Hills</FRIENDLY_NAME>
      <COUNTRY>ir</COUNTRY>
      <STATUS>retired</STATUS>
      <MIN_TIME>abc</MIN_TIME>
      <HAS_QUALITY HD="0"/>
      <DIST_CORR> 100, -2 ,300</DIST_CORR>
      <ALT_CORR>5, 3</ALT_CORR>
    </VIDEO>
    <VIDEO VIDEO_NAME="D005_Demo">
      <COUNTRY>fr</COUNTRY>
      <STATUS>ACTIVE</STATUS>
    </VIDEO>
    <VIDEO VIDEO_NAME="0300_Alps">
      <FRIENDLY_NAME>Alps</FRIENDLY_NAME>
      <COUNTRY>XX</COUNTRY>
      <STATUS>Retired</STATUS>
    </VIDEO>
    <VIDEO VIDEO_NAME="0400_Broken">
      <FRIENDLY_NAME>Broken</FRIENDLY_NAME>
      <STATUS>retired</STATUS>
      <COLOR_CORR FLOOR="1,5"/>
    </VIDEO>
    <VIDEO VIDEO_NAME="XY"/>
    <VIDEO VIDEO_NAME="0777_NotHere"><STATUS>retired</STATUS></VIDEO>
  </VIDEO_LIST>
  <VIDEO_DOWNLOAD>
    <VIDEO SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="8000" SRC_TYPE="1" SRC="http://dl.example/0123 &amp; more.mp4"/>
    <VIDEO ENC="0" SKU="0124" CONTAINER="MP4" CODEC="H264" RES="1280x720" FPS="30" BITS="8000" SRC_TYPE="1" SRC="http://dl.example/0124.mp4"/>
    <VIDEO SKU="0200" CONTAINER="WMV" CODEC="VC1" RES="1920x1080" FPS="25" BITS="6000" SRC_TYPE="1" SRC="first"/>
    <VIDEO SKU="0200" CONTAINER="WMV" CODEC="VC1" RES="1920x1080" FPS="25" BITS="6000" SRC_TYPE="1" SRC="second"/>
  </VIDEO_DOWNLOAD>
  <RIDES_LIST>
    <RIDE RIDE_NAME="GT01_Grand Tour" IS_GRAND_TOUR="true">
      <FRIENDLY_NAME>  Grand Tour  </FRIENDLY_NAME>
      <DESCRIPTION>Two stages</DESCRIPTION>
      <PARTS_LIST>
        <PART PART_NAME="0123_Flat-10k" PART_START="0" PART_STOP="5000"/>
        <PART PART_NAME="0124_Climb-5pct" PART_START="0"/>
      </PARTS_LIST>
    </RIDE>
    <RIDE RIDE_NAME="0300_Alps Ride">
      <PARTS_LIST><PART PART_NAME="0300_Alps" PART_START="0" PART_STOP="1000"/></PARTS_LIST>
    </RIDE>
    <RIDE RIDE_NAME="0124_No Parts"/>
    <RIDE RIDE_NAME="0200_Hills Loop" RIDE_GPS_OFF="true">
      <PARTS_LIST><PART PART_NAME="0200_hills" PART_START="100" PART_STOP="0"/></PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES>
)";

const char* cUserRides = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                         "<RIDES_DATABASE>\r\n"
                         "  <VER>1</VER>\r\n"
                         "  <RIDES_LIST>\r\n"
                         "    <RIDE RIDE_NAME=\"Missing One\" RIDE_GPS_OFF=\"false\">\r\n"
                         "      <PARTS_LIST>\r\n"
                         "        <PART PART_NAME=\"0123_Flat-10k\" PART_START=\"0\" PART_STOP=\"2000\" />\r\n"
                         "        <PART PART_NAME=\"0300_Alps\" PART_START=\"500\" PART_STOP=\"1500.5\" />\r\n"
                         "        <PART PART_NAME=\"0555_Gone\" PART_START=\"0\" PART_STOP=\"700\" />\r\n"
                         "      </PARTS_LIST>\r\n"
                         "    </RIDE>\r\n"
                         "    <RIDE RIDE_NAME=\"My &amp; Two\" RIDE_GPS_OFF=\"true\">\r\n"
                         "      <PARTS_LIST>\r\n"
                         "        <PART PART_NAME=\"0123_Flat-10k\" PART_START=\"1000\" PART_STOP=\"6000\" />\r\n"
                         "        <PART PART_NAME=\"0200_Hills\" PART_START=\"0\" PART_STOP=\"3000.25\" />\r\n"
                         "      </PARTS_LIST>\r\n"
                         "    </RIDE>\r\n"
                         "  </RIDES_LIST>\r\n"
                         "</RIDES_DATABASE>\r\n";

class CatalogueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFlatRoute(fData / "0123_Flat-10k.qtnd", 10000, 100);
    WriteRoute(fData / "0124_Climb-5pct.QTND", 5000, [](double d) { return 200 + 0.05 * d; });
    WriteRoute(fData / "0200_Hills.qtnd", 8000, [](double d) { return 300 + 40 * std::sin(d / 700); });
    WriteFlatRoute(fData / "D005_Demo.qtnd", 2000, 50);
    WriteFlatRoute(fData / "0300_Alps.qtnd", 3000, 1500);
    WriteText(fData / "0400_Broken.qtnd", "not a route file at all");
    WriteFlatRoute(fData / "0999_Orphan.qtnd", 1000);
    WriteText(fData / "notes.txt", "kept");
    WriteText(fData / qtnRlvLocalCatalogueName, cLocalCatalogue);
    for (const char* video : {"0123_Flat-10k.1080.MP4", "0123_flat-10k.UHD.avi", "0124_Climb-5pct.720.wmv",
                              "0200_Hills.720.Mp4", "D005_Demo.1080.m4v", "0123_Other.1080.mp4", "readme.txt"})
      WriteText(fVideo / video, "");
    WriteText(fVideo / qtnRlvUserRidesName, cUserRides);
  }

  void Open() {
    fDir.SetDataFolder(fData);
    fDir.SetVideoFolder(fVideo);
  }

  const TqtnRlvDirEntry& Entry(std::string_view aName) {
    std::int32_t i = 0;
    EXPECT_TRUE(fDir.FindEntryByName(aName, i)) << aName;
    return *fDir.GetEntry(i);
  }

  TqtnRlvRide* Ride(std::string_view aName) {
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
      if (fDir.GetRide(i).Name() == aName) return &fDir.GetRide(i);
    return nullptr;
  }

  TScratch fRoot;
  fs::path fData = fRoot / "videodef";
  fs::path fVideo = fRoot / "videos";
  TqtnRlvDir fDir;
};

TEST_F(CatalogueFixture, VideoElementsLoadAsTheCatalogueSays) {
  Open();
  const TqtnRlvDirEntry& flat = Entry("0123_Flat-10k");
  EXPECT_EQ(flat.FriendlyName(), "Flat Ten");
  EXPECT_EQ(flat.Description(), "Ten flat kilometres");
  ASSERT_NE(flat.Country(), nullptr);
  EXPECT_EQ(flat.Country()->Abr2, "IE");  // "IR" is how the catalogue writes Ireland
  EXPECT_EQ(flat.Status(), qtnRlvStatusAvailable);
  EXPECT_EQ(flat.MinVideoPosition(), 5000000);
  EXPECT_FLOAT_EQ(flat.ColorFloor(), 0.05f);
  EXPECT_FLOAT_EQ(flat.ColorScale(), 1.1f);
  EXPECT_FLOAT_EQ(flat.ColorPower(), 0.9f);
  EXPECT_TRUE(flat.HD());
  EXPECT_TRUE(flat.K4());
  EXPECT_GT(flat.SegmentCount(), 3);  // full distance, two pieces, the sprint
  const float length = flat.GetRouteData()->Length();
  ASSERT_EQ(flat.BrakeSections().size(), 2u);
  EXPECT_FLOAT_EQ(flat.BrakeSections()[0].Start, 100);
  EXPECT_FLOAT_EQ(flat.BrakeSections()[1].Stop, length);  // cut to the route

  const TqtnRlvDirEntry& climb = Entry("0124_Climb-5pct");
  EXPECT_EQ(climb.FriendlyName(), "0124_Climb-5pct");
  EXPECT_EQ(climb.Description(), "0124_Climb-5pct");
  ASSERT_NE(climb.Country(), nullptr);
  EXPECT_EQ(climb.Country()->Abr2, "IR");  // "YZ" is Iran
  EXPECT_EQ(climb.Status(), qtnRlvStatusInProcess);
  ASSERT_EQ(climb.BrakeSections().size(), 1u);  // stop 0: the whole route, the rest unread
  EXPECT_FLOAT_EQ(climb.BrakeSections()[0].Start, 0);
  EXPECT_FLOAT_EQ(climb.BrakeSections()[0].Stop, climb.GetRouteData()->Length());

  const TqtnRlvDirEntry& hills = Entry("0200_Hills");
  ASSERT_NE(hills.Country(), nullptr);
  EXPECT_EQ(hills.Country()->Abr2, "IR");  // "ir" is looked up as written
  EXPECT_EQ(hills.Status(), qtnRlvStatusListed);
  EXPECT_EQ(hills.MinVideoPosition(), 0);
  EXPECT_FALSE(hills.HD());
  EXPECT_EQ(hills.DistanceFixes(), (TqtnVideoFixList{100, -2, 300}));
  EXPECT_EQ(hills.ElevationFixes(), (TqtnVideoFixList{5, 3}));
  EXPECT_EQ(hills.Description(), "Hills");

  EXPECT_EQ(Entry("D005_Demo").SkuIndex(), 32672);
  EXPECT_EQ(Entry("0300_Alps").Country(), nullptr);
  // A VIDEO whose number does not read is skipped: the entry keeps its scan
  // values.
  const TqtnRlvDirEntry& broken = Entry("0400_Broken");
  EXPECT_EQ(broken.Status(), qtnRlvStatusAvailable);
  EXPECT_EQ(broken.FriendlyName(), "");
  EXPECT_FALSE(fs::exists(fData / "0999_Orphan.qtnd"));
  EXPECT_EQ(fDir.EntryCount(), 6);
}

TEST_F(CatalogueFixture, DownloadSourcesAreAttachedAndExportedEnciphered) {
  Open();
  const TqtnRlvDirEntry& flat = Entry("0123_Flat-10k");
  ASSERT_EQ(flat.DownloadSourceCount(), 1);
  EXPECT_TRUE(flat.getDownloadSource(0).Valid());
  EXPECT_EQ(flat.getDownloadSource(0).Source(), "http://dl.example/0123 & more.mp4");
  EXPECT_THROW(flat.getDownloadSource(1), std::out_of_range);
  ASSERT_NE(Entry("0124_Climb-5pct").FirstDownloadSource(), nullptr);
  EXPECT_FALSE(Entry("0124_Climb-5pct").FirstDownloadSource()->Valid());
  EXPECT_EQ(Entry("0200_Hills").FirstDownloadSource()->Source(), "first");
  EXPECT_EQ(Entry("D005_Demo").FirstDownloadSource(), nullptr);

  const std::string exported = ReadText(fData / qtnRlvExportCatalogueName);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(exported.c_str()));
  int sources = 0;
  for (pugi::xml_node v : doc.document_element().child("VIDEO_DOWNLOAD").children("VIDEO")) {
    ++sources;
    EXPECT_STREQ(v.attribute("ENC").value(), "1");
    EXPECT_EQ(std::string(v.attribute("SRC").value()).find("dl.example/0123"), std::string::npos);
  }
  EXPECT_EQ(sources, 4);
  // No segment or brake section is read twice.
  TqtnRlvDir once;
  TScratch other;
  WriteFlatRoute(other / "0123_Flat-10k.qtnd", 10000, 100);
  WriteText(other / qtnRlvCatalogueName, exported);
  once.SetDataFolder(other.Path());
  std::int32_t i = 0;
  ASSERT_TRUE(once.FindEntryByName("0123_Flat-10k", i));
  EXPECT_EQ(once.GetEntry(i)->SegmentCount(), Entry("0123_Flat-10k").SegmentCount());
  EXPECT_EQ(once.GetEntry(i)->BrakeSections().size(), 2u);
  ASSERT_EQ(once.GetEntry(i)->DownloadSourceCount(), 1);
  EXPECT_EQ(once.GetEntry(i)->getDownloadSource(0).Source(), "http://dl.example/0123 & more.mp4");
}

TEST_F(CatalogueFixture, RidesOfTheCatalogueAndOfTheRider) {
  Open();
  // Single-video rides: status 0 or a local video.
  for (const char* name : {"0123_Flat-10k", "0124_Climb-5pct", "0200_Hills", "D005_Demo", "0400_Broken"}) {
    TqtnRlvRide* ride = Ride(name);
    ASSERT_NE(ride, nullptr) << name;
    EXPECT_TRUE(ride->SingleVideo());
  }
  EXPECT_EQ(Ride("0300_Alps"), nullptr);  // listed, not active, no video
  // Available without a local video: played from the streaming address.
  EXPECT_EQ(Entry("0400_Broken").GetVideoFileName(), fDir.StreamingBase() + "0400_Broken.720.mp4");
  // An unreadable route gives a zero-length part that cannot be ridden.
  TqtnRlvRide* broken = Ride("0400_Broken");
  EXPECT_FLOAT_EQ(broken->Length(), 0);
  EXPECT_FALSE(broken->GetPart(0).Playable());
  EXPECT_EQ(broken->GetPlayState(), 2);

  TqtnRlvRide* tour = Ride("GT01_Grand Tour");
  ASSERT_NE(tour, nullptr);
  EXPECT_TRUE(tour->CatalogueRide());
  EXPECT_TRUE(tour->GrandTour());
  EXPECT_EQ(tour->SkuText(), "XXXX");
  EXPECT_EQ(tour->FriendlyName(), "Grand Tour");
  EXPECT_EQ(tour->Description(), "Two stages");
  ASSERT_EQ(tour->PartCount(), 2);
  const float climbLength = tour->GetPart(1).RouteData().Length();
  EXPECT_FLOAT_EQ(tour->GetPart(1).Stop(), climbLength - 1);  // PART_STOP missing
  EXPECT_FLOAT_EQ(tour->Length(), 5000 + climbLength - 1);
  EXPECT_EQ(Ride("0300_Alps Ride"), nullptr);  // catalogue ride with a missing video
  EXPECT_EQ(Ride("0124_No Parts"), nullptr);
  TqtnRlvRide* loop = Ride("0200_Hills Loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->GpsOff());
  EXPECT_FLOAT_EQ(loop->GetPart(0).Start(), 100);

  TqtnRlvRide* missing = Ride("Missing One");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->IsUserRide());
  EXPECT_EQ(missing->MissingPartNames(), (std::vector<std::string>{"0300_Alps", "0555_Gone"}));
  ASSERT_EQ(missing->PartCount(), 2);
  EXPECT_FLOAT_EQ(missing->GetPart(1).Length(), 0);
  EXPECT_EQ(missing->GetPlayState(), 2);
  EXPECT_FALSE(fDir.UserRidesModified());
  // Sorted by upper-case name.
  for (std::int32_t i = 1; i < fDir.RideCount(); ++i)
    EXPECT_LE(qtnUpperText(fDir.GetRide(i - 1).Name()), qtnUpperText(fDir.GetRide(i).Name()));
}

TEST_F(CatalogueFixture, RiderRidesFileRoundTripsExactly) {
  Open();
  // Parts of absent videos are written back with their names and ranges.
  EXPECT_EQ(fDir.UserRidesText(), cUserRides);
  fDir.SaveUserRides();
  EXPECT_EQ(ReadText(fVideo / qtnRlvUserRidesName), cUserRides);
  // Read back: the same rides, parts and ranges.
  fDir.Reload();
  TqtnRlvRide* two = Ride("My & Two");
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(two->GpsOff());
  ASSERT_EQ(two->PartCount(), 2);
  EXPECT_FLOAT_EQ(two->GetPart(0).Start(), 1000);
  EXPECT_FLOAT_EQ(two->GetPart(1).Stop(), 3000.25f);
  EXPECT_EQ(fDir.UserRidesText(), cUserRides);
}

TEST_F(CatalogueFixture, UserRideChangesMarkTheCatalogueModified) {
  Open();
  TqtnRlvRide& ride = fDir.AddRide();
  EXPECT_TRUE(fDir.UserRidesModified());
  fDir.SetUserRidesModified(false);
  ride.SetName("New");
  EXPECT_TRUE(fDir.UserRidesModified());
  fDir.SetUserRidesModified(false);
  ride.AddPart(fDir.GetEntry(0));
  EXPECT_TRUE(fDir.UserRidesModified());
  fDir.SetUserRidesModified(false);
  auto clone = ride.Clone();
  clone->SetName("Other");
  EXPECT_FALSE(fDir.UserRidesModified());
  fDir.DeleteRide(&ride);
  EXPECT_TRUE(fDir.UserRidesModified());
}

// A new user ride has the SKU text a name without SKU gets, and its SKU
// text, friendly name and description follow its name as reading the saved
// file back gives them; stock rides keep theirs.
TEST_F(CatalogueFixture, AUserRidesSkuAndTextsFollowItsNameAsTheSavedFileReadsBack) {
  Open();
  TqtnRlvRide& ride = fDir.AddRide();
  EXPECT_EQ(ride.SkuText(), "XXXX");
  ride.AddPart(fDir.GetLocalEntry(0));
  struct TCase {
    const char* Name;
    const char* Sku;
  };
  for (const TCase& c : {TCase{"Ride_0000", "XXXX"}, TCase{"Morning loop", "XXXX"}, TCase{"0200_Hills again", "0200"}}) {
    ride.SetName(c.Name);
    EXPECT_EQ(ride.SkuText(), c.Sku) << c.Name;
    EXPECT_EQ(ride.FriendlyName(), c.Name);
    EXPECT_EQ(ride.Description(), c.Name);
  }
  fDir.SaveUserRides();
  fDir.Reload();
  const TqtnRlvRide* read = Ride("0200_Hills again");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->SkuText(), "0200");
  EXPECT_EQ(read->FriendlyName(), "0200_Hills again");
  EXPECT_EQ(read->Description(), "0200_Hills again");

  TqtnRlvRide* single = Ride("0123_Flat-10k");
  ASSERT_TRUE(single->SingleVideo());
  single->SetName("Renamed");
  EXPECT_EQ(single->SkuText(), "0123");
  EXPECT_EQ(single->FriendlyName(), "Flat Ten");
  TqtnRlvRide* tour = Ride("GT01_Grand Tour");
  ASSERT_TRUE(tour->CatalogueRide());
  const std::string tourSku = tour->SkuText();
  const std::string tourName = tour->FriendlyName();
  tour->SetName("0123_Renamed");
  EXPECT_EQ(tour->SkuText(), tourSku);
  EXPECT_EQ(tour->FriendlyName(), tourName);
}

TEST_F(CatalogueFixture, MissingRidesListIsAnEmptyList) {
  WriteText(fVideo / qtnRlvUserRidesName, "<RIDES_DATABASE><VER>1</VER></RIDES_DATABASE>");
  Open();
  // The build went on: rides sorted, flag cleared.
  EXPECT_NE(Ride("GT01_Grand Tour"), nullptr);
  EXPECT_EQ(Ride("Missing One"), nullptr);
  EXPECT_FALSE(fDir.UserRidesModified());
}

// A VER that does not read stops neither the catalogue nor the build (the
// rider's rides would be missing from the next save); a part range no float
// holds discards only its ride.
TEST_F(CatalogueFixture, DamagedNumbersStopNothingElse) {
  std::string catalogue = cLocalCatalogue;
  catalogue.replace(catalogue.find("<VER>3</VER>"), 12, "<VER>3.0</VER>");
  WriteText(fData / qtnRlvLocalCatalogueName, catalogue);
  WriteText(fVideo / qtnRlvUserRidesName,
            "<RIDES_DATABASE><VER>one</VER><RIDES_LIST>"
            "<RIDE RIDE_NAME=\"Huge\"><PARTS_LIST>"
            "<PART PART_NAME=\"0123_Flat-10k\" PART_START=\"0\" PART_STOP=\"1e39\"/></PARTS_LIST></RIDE>"
            "<RIDE RIDE_NAME=\"Fine\"><PARTS_LIST>"
            "<PART PART_NAME=\"0123_Flat-10k\" PART_START=\"0\" PART_STOP=\"100\"/></PARTS_LIST></RIDE>"
            "</RIDES_LIST></RIDES_DATABASE>");
  Open();
  EXPECT_EQ(Entry("0123_Flat-10k").FriendlyName(), "Flat Ten");
  EXPECT_NE(Ride("GT01_Grand Tour"), nullptr);
  EXPECT_EQ(Ride("Huge"), nullptr);
  ASSERT_NE(Ride("Fine"), nullptr);
  EXPECT_FLOAT_EQ(Ride("Fine")->Length(), 100);
  EXPECT_FALSE(fDir.UserRidesModified());
}

// A ride left out of the rider's rides file would be gone after the next
// save: the file as read is kept first, and the rides left out are reported.
TEST_F(CatalogueFixture, DamagedRidesFileIsKeptAsReadBeforeASave) {
  const fs::path file = fVideo / qtnRlvUserRidesName;
  const fs::path copy = fVideo / "rides.xml.damaged";
  const fs::path second = fVideo / "rides.xml.damaged.1";
  std::string damaged = cUserRides;
  damaged.replace(damaged.find("PART_START=\"1000\""), 17, "PART_START=\".\"");
  ASSERT_NE(damaged, cUserRides);
  WriteText(file, damaged);
  Open();
  // The other rides are kept; the damaged one is reported.
  EXPECT_NE(Ride("Missing One"), nullptr);
  EXPECT_EQ(Ride("My & Two"), nullptr);
  const TqtnUserRidesReport& report = fDir.UserRidesReport();
  EXPECT_TRUE(report.Damaged());
  EXPECT_FALSE(report.Unreadable);
  ASSERT_EQ(report.LeftOut.size(), 1u);
  EXPECT_EQ(report.LeftOut[0].Name, "My & Two");
  EXPECT_NE(report.LeftOut[0].Reason.find("'.'"), std::string::npos) << report.LeftOut[0].Reason;
  EXPECT_EQ(report.DamagedCopy, copy);
  EXPECT_EQ(ReadText(copy), damaged);
  // A save drops the ride from the file, not from the copy.
  fDir.SaveUserRides();
  EXPECT_EQ(ReadText(copy), damaged);

  // A second damaged load (another file) does not overwrite the first copy;
  // nor does loading the same bytes again make another copy.
  std::string other = damaged;
  other.replace(other.find("PART_STOP=\"2000\""), 16, "PART_STOP=\"x\"");
  WriteText(file, other);
  fDir.Reload();
  EXPECT_EQ(fDir.UserRidesReport().DamagedCopy, second);
  EXPECT_EQ(ReadText(copy), damaged);
  EXPECT_EQ(ReadText(second), other);
  fDir.Reload();
  EXPECT_EQ(fDir.UserRidesReport().DamagedCopy, second);
  EXPECT_FALSE(fs::exists(fVideo / "rides.xml.damaged.2"));

  // A file that does not parse at all follows the same rule.
  WriteText(file, "<RIDES_DATABASE><RIDES_LIST>");
  fDir.Reload();
  EXPECT_TRUE(fDir.UserRidesReport().Unreadable);
  EXPECT_EQ(fDir.UserRidesReport().DamagedCopy, fVideo / "rides.xml.damaged.2");
  EXPECT_EQ(ReadText(fVideo / "rides.xml.damaged.2"), "<RIDES_DATABASE><RIDES_LIST>");
  EXPECT_EQ(ReadText(copy), damaged);
  EXPECT_EQ(ReadText(second), other);
  EXPECT_EQ(Ride("Missing One"), nullptr);

  // A good file reports nothing and keeps no copy.
  WriteText(file, cUserRides);
  fDir.Reload();
  EXPECT_FALSE(fDir.UserRidesReport().Damaged());
  EXPECT_TRUE(fDir.UserRidesReport().DamagedCopy.empty());
  EXPECT_FALSE(fs::exists(fVideo / "rides.xml.damaged.3"));
}

// The rider is told of a damaged rides file once per build, in words that
// name the rides file, the copy kept of it and what to do; a good file
// tells nothing.
TEST_F(CatalogueFixture, ADamagedRidesFileIsToldOncePerBuildNamingItsCopy) {
  const fs::path file = fVideo / qtnRlvUserRidesName;
  std::string leftOut = cUserRides;
  leftOut.replace(leftOut.find("PART_START=\"1000\""), 17, "PART_START=\".\"");
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Said;  // empty: nothing is told
  };
  const TCase cases[] = {
      {"garbage", "\x01garbage, not XML",
       {"Your own rides could not be read: the file \"" + file.string() + "\" is damaged (it is not a whole XML document",
        "none of them are listed",
        "copied unchanged to \"" + (fVideo / "rides.xml.damaged").string() + "\"",
        "mend the copy and put it in place of \"rides.xml\", then start the program again"}},
      {"a ride left out", leftOut,
       {"One of your own rides could not be read from the file \"" + file.string() + "\" and is not listed: \"My & Two\" (",
        "copied unchanged to \"" + (fVideo / "rides.xml.damaged.1").string() + "\""}},
      {"good", cUserRides, {}},
  };
  Open();
  EXPECT_EQ(fDir.TakeUserRidesMessage(), "");
  for (const TCase& c : cases) {
    WriteText(file, c.Text);
    fDir.Reload();
    const std::string said = fDir.TakeUserRidesMessage();
    if (c.Said.empty()) {
      EXPECT_EQ(said, "") << c.Name;
      EXPECT_FALSE(fs::exists(fVideo / "rides.xml.damaged.2")) << c.Name;
    }
    for (const std::string& part : c.Said) EXPECT_NE(said.find(part), std::string::npos) << c.Name << ": " << said;
    EXPECT_EQ(said.find("TqtnRlvDir"), std::string::npos) << said;
    // Once: asking again tells nothing until the next build.
    EXPECT_EQ(fDir.TakeUserRidesMessage(), "") << c.Name;
    fDir.RebuildRides();
    EXPECT_EQ(fDir.TakeUserRidesMessage(), said) << c.Name;
  }
}

// Rides left out whose names and values are huge or hold control
// characters: each is quoted cut to a readable length, with its control
// characters as escapes, so that twelve 1 MB names make a message of a
// few lines.
TEST_F(CatalogueFixture, RidesLeftOutAreNamedCutToAReadableLength) {
  const std::string huge(1 << 20, 'n');
  const std::string cut(yrn::yrnMessageExcerptChars, 'n');
  std::string rides = "<RIDES_DATABASE><VER>1</VER><RIDES_LIST>"
                      "<RIDE RIDE_NAME=\"Esc&#x1B;[2Jape\"><PARTS_LIST>"
                      "<PART PART_NAME=\"0123_Flat-10k\" PART_START=\"0\" PART_STOP=\"x&#x0D;\"/></PARTS_LIST></RIDE>";
  for (int i = 0; i < 12; ++i) {
    rides += "<RIDE RIDE_NAME=\"" + huge + "\"><PARTS_LIST><PART PART_NAME=\"0123_Flat-10k\" PART_START=\"" + huge +
             "\" PART_STOP=\"2000\"/></PARTS_LIST></RIDE>";
  }
  rides += "</RIDES_LIST></RIDES_DATABASE>";
  WriteText(fVideo / qtnRlvUserRidesName, rides);
  Open();
  ASSERT_EQ(fDir.UserRidesReport().LeftOut.size(), 13u);
  const std::string said = fDir.TakeUserRidesMessage();
  EXPECT_LT(said.size(), 3000u) << said.substr(0, 3000);
  EXPECT_NE(said.find("13 of your own rides could not be read"), std::string::npos) << said.substr(0, 3000);
  EXPECT_NE(said.find("\"Esc\\x1B[2Jape\" ('x\\x0D' is not a valid floating point value)"), std::string::npos)
      << said.substr(0, 3000);
  EXPECT_NE(said.find(", \"" + cut + "...\" ('" + cut + "...' is not a valid floating point value)"),
            std::string::npos)
      << said.substr(0, 3000);
  EXPECT_NE(said.find(" and 3 more."), std::string::npos) << said.substr(0, 3000);
}

// Many rides left out: the first ten are named, the rest counted.
TEST(UserRidesReport, ManyRidesLeftOutAreCountedAndACopyThatFailedSaysSo) {
  TqtnUserRidesReport report;
  for (int i = 0; i < 12; ++i) report.LeftOut.push_back({"R" + std::to_string(i), "why"});
  report.CopyError = "No space left on device";
  const std::string text = report.Message("/v/rides.xml");
  EXPECT_EQ(text.rfind("12 of your own rides could not be read from the file \"/v/rides.xml\" and are not listed: "
                       "\"R0\" (why), \"R1\" (why), ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"R9\" (why) and 2 more."), std::string::npos) << text;
  EXPECT_EQ(text.find("\"R10\""), std::string::npos) << text;
  EXPECT_NE(text.find("It could not be copied aside (No space left on device), so your rides are not saved over it"),
            std::string::npos)
      << text;
  EXPECT_EQ(TqtnUserRidesReport{}.Message("/v/rides.xml"), "");
}

// A damaged rides file whose copy cannot be written (here: a file-size
// limit lets the small new rides file through but not the large damaged
// one, as a nearly full disk would) is not saved over; the error says why.
// Once the copy can be made, the save tries it again and goes on.
TEST_F(CatalogueFixture, DamagedRidesFileWhoseCopyFailsIsNotSavedOver) {
  const fs::path file = fVideo / qtnRlvUserRidesName;
  std::string damaged = cUserRides;
  damaged.replace(damaged.find("PART_START=\"1000\""), 17, "PART_START=\".\"");
  damaged += "<!--" + std::string(400000, 'x') + "-->";
  WriteText(file, damaged);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 100000;
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Open();
  const TqtnUserRidesReport report = fDir.UserRidesReport();
  std::string error;
  try {
    fDir.SaveUserRides();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(report.Damaged());
  EXPECT_TRUE(report.DamagedCopy.empty());
  EXPECT_FALSE(report.CopyError.empty());
  EXPECT_TRUE(error.starts_with("TqtnRlvDir.SaveUserRides: " + file.string() + " is damaged and no copy of it could be kept"))
      << error;
  EXPECT_EQ(ReadText(file), damaged);
  EXPECT_FALSE(fs::exists(fVideo / "rides.xml.damaged"));

  // The limit gone: the save keeps the copy first, then writes the file.
  fDir.SaveUserRides();
  EXPECT_EQ(ReadText(fVideo / "rides.xml.damaged"), damaged);
  EXPECT_EQ(fDir.UserRidesReport().DamagedCopy, fVideo / "rides.xml.damaged");
  EXPECT_EQ(ReadText(file), fDir.UserRidesText());
}

TEST_F(CatalogueFixture, VideoFolderMustNotBeTheDataFolder) {
  fDir.SetDataFolder(fData);
  EXPECT_THROW(fDir.SetVideoFolder(fData), std::runtime_error);
  EXPECT_EQ(fDir.RideCount(), 0);
  EXPECT_TRUE(fDir.VideoFolder().empty());
  EXPECT_THROW(fDir.SetVideoFolder(fData / "." ), std::runtime_error);
}

TEST_F(CatalogueFixture, SameVideoFolderAgainDoesNothing) {
  Open();
  const std::int32_t rides = fDir.RideCount();
  fDir.AddRide().SetName("Unsaved");
  fDir.SetVideoFolder(fVideo);  // no rebuild: the unsaved ride stays
  EXPECT_EQ(fDir.RideCount(), rides + 1);
  EXPECT_TRUE(fDir.UserRidesModified());
  // An empty folder stands for the program's folder, which is kept.
  fDir.SetVideoFolder("");
  EXPECT_EQ(fDir.VideoFolder(), fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(Ride("Unsaved"), nullptr);
}

// The folder in use looked at again (the rider kept unsaved edits while the
// folder was gone, then it came back): the rides stay, edits and all, and
// show the videos the folder holds now; gone, every video is missing as for
// any ride without its file (streamed); a clone keeps what it holds.
TEST_F(CatalogueFixture, TheFolderInUseLookedAtAgainKeepsTheRidesAndShowsItsVideosNow) {
  Open();
  TqtnRlvRide* mine = Ride("My & Two");
  ASSERT_NE(mine, nullptr);
  mine->SetName("Renamed");
  const std::int32_t rides = fDir.RideCount();
  auto clone = Ride("GT01_Grand Tour")->Clone();
  struct TShown {
    bool Local;
    std::string File;
  };
  std::map<std::string, std::vector<TShown>> before;
  for (std::int32_t i = 0; i < rides; ++i) {
    const TqtnRlvRide& ride = fDir.GetRide(i);
    for (std::int32_t p = 0; p < ride.PartCount(); ++p)
      before[ride.Name()].push_back({ride.GetPart(p).Entry().HasAnyLocalVideo(), ride.GetPart(p).Entry().GetVideoFileName()});
  }
  ASSERT_TRUE(Ride("0123_Flat-10k")->AllVideosLocal());
  ASSERT_TRUE(Ride("Renamed")->AllVideosLocal());
  const auto keptAsTheyWere = [&] {
    EXPECT_EQ(fDir.RideCount(), rides);
    EXPECT_EQ(Ride("Renamed"), mine);
    EXPECT_EQ(Ride("My & Two"), nullptr);
    EXPECT_TRUE(fDir.UserRidesModified());
    EXPECT_EQ(mine->PartCount(), 2);
  };

  const fs::path away = fRoot / "unplugged";
  fs::rename(fVideo, away);
  fDir.RescanLocalVideos();
  keptAsTheyWere();
  for (std::int32_t i = 0; i < rides; ++i) {
    const TqtnRlvRide& ride = fDir.GetRide(i);
    EXPECT_FALSE(ride.AllVideosLocal()) << ride.Name();
    for (std::int32_t p = 0; p < ride.PartCount(); ++p) {
      const TqtnRlvDirEntry& entry = ride.GetPart(p).Entry();
      EXPECT_FALSE(entry.HasAnyLocalVideo()) << ride.Name();
      EXPECT_EQ(entry.GetVideoFileName(), fDir.StreamingBase() + entry.Name() + ".720.mp4") << ride.Name();
    }
  }
  EXPECT_FALSE(Entry("0123_Flat-10k").HasAnyLocalVideo());
  std::int32_t local = 0;
  ASSERT_TRUE(fDir.FindLocalEntryByName("0123_Flat-10k", local));
  EXPECT_FALSE(fDir.GetLocalEntry(local)->HasAnyLocalVideo());
  EXPECT_TRUE(clone->GetPart(0).Entry().HasAnyLocalVideo());  // a clone keeps its entries

  fs::rename(away, fVideo);  // plugged in again
  fDir.RescanLocalVideos();
  keptAsTheyWere();
  for (std::int32_t i = 0; i < rides; ++i) {
    const TqtnRlvRide& ride = fDir.GetRide(i);
    const std::vector<TShown>& shown = before[ride.Name()];
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(ride.PartCount())) << ride.Name();
    for (std::int32_t p = 0; p < ride.PartCount(); ++p) {
      EXPECT_EQ(ride.GetPart(p).Entry().HasAnyLocalVideo(), shown[p].Local) << ride.Name();
      EXPECT_EQ(ride.GetPart(p).Entry().GetVideoFileName(), shown[p].File) << ride.Name();
    }
  }
  EXPECT_TRUE(Ride("Renamed")->AllVideosLocal());
  EXPECT_EQ(Entry("0123_Flat-10k").GetVideoFileName(), (fVideo / "0123_flat-10k.UHD.avi").string());
}

TEST_F(CatalogueFixture, VideoPreferenceAndLetterCase) {
  Open();
  const TqtnRlvDirEntry& flat = Entry("0123_Flat-10k");
  EXPECT_TRUE(flat.LocalVideo(1, 0));
  EXPECT_TRUE(flat.LocalVideo(2, 3));
  EXPECT_EQ(flat.GetVideoFileName(), (fVideo / "0123_flat-10k.UHD.avi").string());
  EXPECT_EQ(Entry("0124_Climb-5pct").GetVideoFileName(), (fVideo / "0124_Climb-5pct.720.wmv").string());
  EXPECT_EQ(Entry("0200_Hills").GetVideoFileName(), (fVideo / "0200_Hills.720.Mp4").string());
  EXPECT_FALSE(Entry("0300_Alps").HasAnyLocalVideo());
  EXPECT_TRUE(Ride("0123_Flat-10k")->HasLocalVideos(1));
  EXPECT_FALSE(Ride("0123_Flat-10k")->HasLocalVideos(0));
}

TEST_F(CatalogueFixture, DeveloperExports) {
  Open();
  fDir.ExportReportCsv(fRoot / "RLV");
  const std::string report = ReadText(fRoot / "RLV" / "report.csv");
  EXPECT_EQ(report.rfind("SKU;Ride name;FileSize;FileName;Distance;Climb;ClimbDistance\r\nD005;", 0), 0u) << report;
  EXPECT_NE(report.find("D005_Demo.1080.m4v;"), std::string::npos);
  EXPECT_EQ(report.find("0123"), std::string::npos);  // Ireland, not France

  fDir.ExportShopCsv(fRoot / "shop" / "rides.csv");
  const std::string shop = ReadText(fRoot / "shop" / "rides.csv");
  EXPECT_EQ(shop.find("SKU;title;descriptionShort;"), 0u);
  EXPECT_NE(shop.find("XXXX;Grand Tour;Grand Tour;Two stages;Grand Tours;;17.91;0123_Flat-10k|0124_Climb-5pct;"
                      "http://dl.example/0123 & more.mp4|;IR|IE;"),
            std::string::npos)
      << shop;
  EXPECT_NE(shop.find("[sgpx gpx=\"/wp-content/uploads/gpx/0123.gpx\"];;Flat Ten;Ten flat kilometres;"
                      "RLV, Training, Cycling, Videos\r\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(fRoot / "shop" / "0123.gpx"));
  EXPECT_FALSE(fs::exists(fRoot / "shop" / "Missing One.gpx"));  // user rides are not listed
}

// The order uhd, 1080, 720 and mp4, m4v, wmv, avi within each.
TEST(CatalogueVideoOrder, PreferenceTable) {
  struct Case {
    std::vector<std::string> Files;
    std::string Expected;
  };
  const Case cases[] = {
      {{"0123_Route.1080.mp4", "0123_Route.uhd.avi"}, "0123_Route.uhd.avi"},
      {{"0123_Route.720.wmv"}, "0123_Route.720.wmv"},
      {{"0123_ROUTE.720.MP4", "0123_Route.1080.AVI"}, "0123_Route.1080.AVI"},
      {{"0123_Route.1080.avi", "0123_Route.1080.wmv", "0123_route.1080.m4v"}, "0123_route.1080.m4v"},
      {{"0123_Route.uhd.wmv", "0123_Route.UHD.MP4"}, "0123_Route.UHD.MP4"},
      {{"0123_Other.1080.mp4", "0123_Route.mp4", "0123_Route.1080.mkv"}, ""},
  };
  for (const Case& c : cases) {
    TScratch root;
    WriteFlatRoute(root / "def" / "0123_Route.qtnd", 1000);
    for (const std::string& f : c.Files) WriteText(root / "video" / f, "");
    TqtnRlvDir dir;
    dir.SetStreamingBase("https://example.test/x/");
    dir.SetDataFolder(root / "def");
    dir.SetVideoFolder(root / "video");
    const TqtnRlvDirEntryPtr e = dir.GetEntry(0);
    if (c.Expected.empty())
      EXPECT_EQ(e->GetVideoFileName(), "https://example.test/x/0123_Route.720.mp4");
    else
      EXPECT_EQ(e->GetVideoFileName(), (root / "video" / c.Expected).string()) << c.Expected;
  }
}

TEST(CatalogueScan, NamesWithoutSkuPrefixAreSkipped) {
  TScratch root;
  for (const char* name : {"0123.qtnd", "ABCD_Route.qtnd", "D005_Demo.qtnd", "0042_Two.QTND", "0042_One.qtnd",
                           "12_Short.qtnd", "0100_Text.txt"})
    WriteFlatRoute(root / "def" / name, 500);
  TqtnRlvDir dir;
  dir.SetDataFolder(root / "def");
  ASSERT_EQ(dir.EntryCount(), 3);
  EXPECT_EQ(dir.GetEntry(0)->Name(), "0042_One");
  EXPECT_EQ(dir.GetEntry(1)->Name(), "0042_Two");
  EXPECT_EQ(dir.GetEntry(2)->Name(), "D005_Demo");
  EXPECT_EQ(dir.GetEntry(2)->SkuIndex(), 32672);
  // Two files of one SKU: the table holds the one listed last.
  EXPECT_EQ(dir.EntryOfSkuIndex(42)->Name(), "0042_Two");
  // Without a catalogue file every entry is available.
  EXPECT_EQ(dir.GetEntry(0)->Status(), qtnRlvStatusAvailable);
  EXPECT_EQ(dir.RideCount(), 0);  // until the rides are built
  std::int32_t i = 0;
  EXPECT_TRUE(dir.FindEntryBySku("D005", i));
  EXPECT_THROW(dir.FindEntryBySku("ABCD", i), std::runtime_error);
}

TEST(CatalogueScan, RouteRecordsBySkuIndex) {
  TScratch root;
  WriteRoute(root / "def" / "0123_Route.qtnd", 1000, [](double d) { return d / 10; });
  WriteText(root / "def" / "0124_Bad.qtnd", "garbage");
  TqtnRlvDir dir;
  dir.SetDataFolder(root / "def");
  TqtnRlvRecord r;
  EXPECT_FALSE(dir.GetRouteRecordAt(0, 10, r));
  EXPECT_FALSE(dir.GetRouteRecordAt(32767, 10, r));
  EXPECT_FALSE(dir.GetRouteRecordAt(125, 10, r));
  EXPECT_FALSE(dir.GetRouteRecordAt(124, 10, r));  // no records
  ASSERT_TRUE(dir.GetRouteRecordAt(123, 500, r));
  EXPECT_NEAR(r.Elevation, 50, 0.01);
  ASSERT_TRUE(dir.GetRouteRecordAt(123, 1e6, r));
  const auto route = dir.EntryOfSkuIndex(123)->GetRouteData();
  EXPECT_FLOAT_EQ(r.Distance, route->GetRecord(route->Count() - 1).Distance);
}

TEST(CatalogueEntry, ParseFixList) {
  struct Case {
    const char* Text;
    TqtnVideoFixList Expected;
  };
  const Case cases[] = {{" 100, -2 ,300", {100, -2, 300}}, {"", {}}, {",5,,x,7,", {5, 7}}, {"1.5,2", {2}}};
  for (const Case& c : cases) EXPECT_EQ(TqtnRlvDirEntry::ParseFixList(c.Text), c.Expected) << c.Text;
}

// The clean-up deletes only with a whole catalogue that names videos.
TEST(CatalogueCleanUp, SafetyTable) {
  const std::string good = R"(<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME="0123_Keep" STATUS="x"/><VIDEO VIDEO_NAME='0200_quoted'/></VIDEO_LIST></RIDES>)";
  struct Case {
    const char* Label;
    std::string Text;
    bool Deletes;
  };
  const Case cases[] = {
      {"whole", good, true},
      {"truncated", good.substr(0, good.size() / 2), false},
      {"empty", "", false},
      {"no videos", "<RIDES><VIDEO_LIST/></RIDES>", false},
      {"not xml", "\x01\x02\xff garbage", false},
  };
  for (const Case& c : cases) {
    TScratch root;
    WriteFlatRoute(root / "0123_keep.qtnd", 300);
    WriteFlatRoute(root / "0200_Quoted.qtnd", 300);
    WriteFlatRoute(root / "0300_Orphan.qtnd", 300);
    WriteText(root / qtnRlvCatalogueName, c.Text);
    TqtnRlvDir dir;
    dir.SetDataFolder(root.Path());
    EXPECT_TRUE(fs::exists(root / "0123_keep.qtnd")) << c.Label;
    EXPECT_TRUE(fs::exists(root / "0200_Quoted.qtnd")) << c.Label;
    EXPECT_EQ(fs::exists(root / "0300_Orphan.qtnd"), !c.Deletes) << c.Label;
    if (c.Deletes) {
      EXPECT_EQ(ReadText(root / qtnRlvDeletedListName), "0300_Orphan.qtnd\r\n");
      EXPECT_EQ(dir.EntryCount(), 2);
    }
  }
  // Unreadable catalogue file (a folder in its place): nothing deleted.
  TScratch root;
  WriteFlatRoute(root / "0300_Orphan.qtnd", 300);
  fs::create_directories(root / qtnRlvCatalogueName);
  TqtnRlvDir dir;
  dir.SetDataFolder(root.Path());
  EXPECT_TRUE(fs::exists(root / "0300_Orphan.qtnd"));
}

// The demo route comes with the program: a catalogue that does not list it
// (a rides update's) deletes the orphan beside it but not the demo.
TEST(CatalogueCleanUp, TheDemoRouteIsNeverAnOrphan) {
  TScratch root;
  WriteFlatRoute(root / "D005_Demo.qtnd", 300);
  WriteFlatRoute(root / "0300_Orphan.qtnd", 300);
  WriteText(root / qtnRlvCatalogueName, R"(<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME="0123_Other"/></VIDEO_LIST></RIDES>)");
  TqtnRlvDir dir;
  dir.SetDataFolder(root.Path());
  EXPECT_TRUE(fs::exists(root / "D005_Demo.qtnd"));
  EXPECT_FALSE(fs::exists(root / "0300_Orphan.qtnd"));
  EXPECT_EQ(ReadText(root / qtnRlvDeletedListName), "0300_Orphan.qtnd\r\n");
  std::int32_t index = -1;
  EXPECT_TRUE(dir.FindEntryByName("D005_Demo", index));
}

// The maker's working catalogue is read in preference, but the routes of a
// delivered catalogue installed after it are not orphans: both protect
// their videos. A damaged one of the two deletes nothing.
TEST(CatalogueCleanUp, EveryCatalogueFileProtectsItsRoutes) {
  for (const bool damagedDelivered : {false, true}) {
    SCOPED_TRACE(damagedDelivered ? "damaged rides.xml" : "both whole");
    TScratch root;
    WriteFlatRoute(root / "0123_Old.qtnd", 300);
    WriteFlatRoute(root / "0124_New.qtnd", 300);
    WriteFlatRoute(root / "0300_Orphan.qtnd", 300);
    WriteText(root / qtnRlvLocalCatalogueName, R"(<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME="0123_Old"/></VIDEO_LIST></RIDES>)");
    const std::string delivered =
        R"(<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME="0123_Old"/><VIDEO VIDEO_NAME="0124_New"/></VIDEO_LIST></RIDES>)";
    WriteText(root / qtnRlvCatalogueName, damagedDelivered ? delivered.substr(0, 40) : delivered);
    TqtnRlvDir dir;
    dir.SetDataFolder(root.Path());
    EXPECT_TRUE(fs::exists(root / "0123_Old.qtnd"));
    EXPECT_TRUE(fs::exists(root / "0124_New.qtnd"));
    EXPECT_EQ(fs::exists(root / "0300_Orphan.qtnd"), damagedDelivered);
  }
}

// The parts of a rider's ride over the first 900 m of the flat video.
const std::string cFlatParts =
    R"(<PARTS_LIST><PART PART_NAME="0123_Flat-10k" PART_START="0" PART_STOP="900"/></PARTS_LIST>)";

// Rows of exactly one name: the catalogue's "GT01_Grand Tour" again in the
// rider's file, "My & Two" listed three times, the rider's "0123_Flat-10k"
// named like a video. The rider's first row of a name keeps the live file
// the name always had; every other row has a made file name of its own
// (ending in '.', so never a plain name's file), the same in a clone and
// after a reload; a name of one row keeps its file.
TEST_F(CatalogueFixture, RowsOfOneNameEachHaveALiveFileOfTheirOwn) {
  std::string own = cUserRides;
  std::string more;
  for (const char* name : {"My &amp; Two", "GT01_Grand Tour", "0123_Flat-10k", "My &amp; Two"})
    more += std::string("<RIDE RIDE_NAME=\"") + name + "\">" + cFlatParts + "</RIDE>";
  own.insert(own.find("  </RIDES_LIST>"), more);
  WriteText(fVideo / qtnRlvUserRidesName, own);
  Open();
  const fs::path folder = fRoot / "ride_state";

  // name -> the rows' sources, places and file names, in list order.
  using TRow = std::tuple<std::string, std::int32_t, std::string>;
  const auto rowsByName = [&] {
    std::map<std::string, std::vector<TRow>> rows;
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i) {
      const TqtnRlvRide& ride = fDir.GetRide(i);
      EXPECT_EQ(ride.Clone()->LiveStateFile(folder), ride.LiveStateFile(folder)) << ride.Name();
      rows[ride.Name()].emplace_back(std::string(ride.SourceTag()), ride.LiveStatePlace(),
                                     ride.LiveStateFile(folder).filename().string());
    }
    return rows;
  };
  const auto rows = rowsByName();
  const auto made = [](const std::string& aKey) { return TqtnRideLog::LiveFilePath("", aKey).string(); };
  using namespace std::string_literals;
  EXPECT_EQ(rows.at("GT01_Grand Tour"),
            (std::vector<TRow>{{"catalogue", 0, made("GT01_Grand Tour\0catalogue\0"s "0")},
                               {"own", -1, "GT01_Grand Tour.ride_state"}}));
  EXPECT_EQ(rows.at("My & Two"), (std::vector<TRow>{{"own", -1, "My & Two.ride_state"},
                                                     {"own", 1, made("My & Two\0own\0"s "1")},
                                                     {"own", 2, made("My & Two\0own\0"s "2")}}));
  EXPECT_EQ(rows.at("0123_Flat-10k"), (std::vector<TRow>{{"video", 0, made("0123_Flat-10k\0video\0"s "0")},
                                                          {"own", -1, "0123_Flat-10k.ride_state"}}));
  EXPECT_EQ(rows.at("Missing One"), (std::vector<TRow>{{"own", -1, "Missing One.ride_state"}}));
  EXPECT_EQ(rows.at("0200_Hills Loop"), (std::vector<TRow>{{"catalogue", -1, "0200_Hills Loop.ride_state"}}));

  // No two rows share a file; a made name is never a plain name's file.
  std::set<std::string> files;
  for (const auto& [name, list] : rows) {
    for (const auto& [source, place, file] : list) {
      EXPECT_TRUE(files.insert(file).second) << file;
      if (place < 0) continue;
      const std::string component = file.substr(0, file.size() - std::string(".ride_state").size());
      EXPECT_EQ(component.back(), '.') << file;
      EXPECT_FALSE(TqtnRideLog::PlainFileName(component)) << file;
      EXPECT_LE(component.size(), 200u);
      // Not the file of the name that reads like it, with or without the dot.
      EXPECT_NE(made(component.substr(0, component.size() - 1)), file);
      EXPECT_NE(made(component), file);
    }
  }
  EXPECT_EQ(files.size(), static_cast<std::size_t>(fDir.RideCount()));
  fDir.Reload();
  EXPECT_EQ(rowsByName(), rows);

  // A rename gives a row its new name's file.
  TqtnRlvRide* third = nullptr;
  for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
    if (fDir.GetRide(i).Name() == "My & Two" && fDir.GetRide(i).LiveStatePlace() == 2) third = &fDir.GetRide(i);
  ASSERT_NE(third, nullptr);
  third->SetName("My & Three");
  EXPECT_EQ(third->LiveStateFile(folder), folder / "My & Three.ride_state");
}

// Of two rows of one name, one ridden for 40 points and left unfinished,
// the other started afresh: the first is still resumed, whichever it is.
TEST_F(CatalogueFixture, RowsOfOneNameNeverResumeOrWipeEachOthersUnfinishedRide) {
  std::string own = cUserRides;
  own.insert(own.find("  </RIDES_LIST>"), "<RIDE RIDE_NAME=\"GT01_Grand Tour\">" + cFlatParts +
                                              "</RIDE><RIDE RIDE_NAME=\"Missing One\">" + cFlatParts + "</RIDE>");
  WriteText(fVideo / qtnRlvUserRidesName, own);
  Open();
  const fs::path folder = fRoot / "ride_state";
  fs::create_directories(folder);
  // A live log of aCount points of 5 m each, left open or closed by the caller.
  const auto ride = [&](TqtnRideLog& aLog, const TqtnRlvRide& aRide, int aCount) {
    TqtnRideLogDef definition;
    definition.SetParts(aRide.GetLogDefParts());
    aLog.CreateFile(aRide.LiveStateFile(folder), 0, definition);
    for (int i = 0; i < aCount; ++i) {
      TqtnRideLogPoint& point = aLog.AddPoint();
      point.Elapsed = 1;
      point.Distance = 5;
      aLog.CommitPoint();
    }
  };
  for (const char* name : {"GT01_Grand Tour", "Missing One"}) {
    std::vector<const TqtnRlvRide*> rows;
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
      if (fDir.GetRide(i).Name() == name) rows.push_back(&fDir.GetRide(i));
    ASSERT_EQ(rows.size(), 2u) << name;
    for (const auto& [first, second] : {std::pair{rows[0], rows[1]}, std::pair{rows[1], rows[0]}}) {
      SCOPED_TRACE(std::string(name) + ", left unfinished: " + std::string(first->SourceTag()) + " " +
                   std::to_string(first->LiveStatePlace()));
      {
        TqtnRideLog log;
        ride(log, *first, 40);
        log.CloseFile();
      }
      {
        TqtnRideLog log;
        EXPECT_FALSE(log.CheckFile(second->LiveStateFile(folder)));
        ride(log, *second, 3);
        log.DeleteFile();
      }
      TqtnRideLog resumed;
      ASSERT_TRUE(resumed.CheckFile(first->LiveStateFile(folder)));
      ASSERT_TRUE(resumed.Resume(first->LiveStateFile(folder)));
      EXPECT_EQ(resumed.PointCount(), 40);
      EXPECT_FLOAT_EQ(resumed.TotalDistance(), 200);
      resumed.DeleteFile();
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}

// A reload frees nothing a clone still uses (run under AddressSanitizer).
TEST_F(CatalogueFixture, CloneOutlivesReload) {
  Open();
  auto clone = Ride("GT01_Grand Tour")->Clone();
  const TqtnRlvDirEntry* before = &clone->GetPart(0).Entry();
  fDir.Reload();
  fDir.SetVideoFolder(fRoot / "elsewhere");
  fDir.ClearEntries();
  EXPECT_EQ(&clone->GetPart(0).Entry(), before);
  EXPECT_EQ(clone->GetPart(0).Entry().Name(), "0123_Flat-10k");
  EXPECT_TRUE(clone->GetPart(0).Entry().HasAnyLocalVideo());  // unchanged by the new folder
  clone->SetPosition(100);
  EXPECT_EQ(clone->CurrentPartIndex(), 0);
  auto again = clone->Clone();
  EXPECT_FLOAT_EQ(again->Length(), clone->Length());
}

}  // namespace
}  // namespace qtn::test
