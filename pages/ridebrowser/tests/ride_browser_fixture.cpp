/*
 * Sets up, for each test, a scratch catalogue for the ride browser. It writes route files, a
 * catalogue XML, video files and a user rides XML into scratch data and video folders. It then
 * builds a catalogue over them, wired to a peer state and the shared context. OpenMainData adds
 * the data model on demand, and TearDown frees in an order where nothing outlives what it points
 * at. The lookup helpers scan the catalogue's rides and return the first match.
 */
#include "pages/ridebrowser/tests/ride_browser_fixture.h"

#include <cmath>

#include "ridedata/model/data_upgrades.h"

namespace qtn::test {

namespace fs = std::filesystem;

namespace {

// In the catalogue, 0400_Broken is retired and its route file holds plain text, not a route. The
// grand tour's second part has no PART_STOP.
const char* cCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES>
  <VER>3</VER>
  <VIDEO_LIST>
    <VIDEO VIDEO_NAME="0101_Flat"><FRIENDLY_NAME>Flat Lands</FRIENDLY_NAME><DESCRIPTION>Along the river</DESCRIPTION><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0102_Rolling"><FRIENDLY_NAME>Rolling Hills</FRIENDLY_NAME><DESCRIPTION>Vineyards</DESCRIPTION><COUNTRY>IT</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0103_Climb"><FRIENDLY_NAME>Col du Test</FRIENDLY_NAME><DESCRIPTION>A long pass</DESCRIPTION><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0104_Steep"><FRIENDLY_NAME>The Wall</FRIENDLY_NAME><DESCRIPTION>Cobbled</DESCRIPTION><COUNTRY>IT</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0105_Alpine"><FRIENDLY_NAME>Alpine Giant</FRIENDLY_NAME><DESCRIPTION>Hairpins</DESCRIPTION><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0400_Broken"><FRIENDLY_NAME>Broken</FRIENDLY_NAME><COUNTRY>IT</COUNTRY><STATUS>retired</STATUS></VIDEO>
  </VIDEO_LIST>
  <RIDES_LIST>
    <RIDE RIDE_NAME="GT01_Tour" IS_GRAND_TOUR="true">
      <FRIENDLY_NAME>Grand Tour</FRIENDLY_NAME>
      <PARTS_LIST>
        <PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="3000"/>
        <PART PART_NAME="0103_Climb" PART_START="0"/>
      </PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES>
)";

// Among the user rides, Missing names 0555_Gone, which has no route file. Broken Part starts with
// the unreadable 0400_Broken.
const char* cUserRides = R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES_DATABASE>
  <VER>1</VER>
  <RIDES_LIST>
    <RIDE RIDE_NAME="Local One" RIDE_GPS_OFF="false">
      <PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="3000" /></PARTS_LIST>
    </RIDE>
    <RIDE RIDE_NAME="Streamed" RIDE_GPS_OFF="true">
      <PARTS_LIST><PART PART_NAME="0103_Climb" PART_START="100" PART_STOP="2000" /></PARTS_LIST>
    </RIDE>
    <RIDE RIDE_NAME="Missing" RIDE_GPS_OFF="false">
      <PARTS_LIST>
        <PART PART_NAME="0102_Rolling" PART_START="0" PART_STOP="1000" />
        <PART PART_NAME="0555_Gone" PART_START="0" PART_STOP="700" />
      </PARTS_LIST>
    </RIDE>
    <RIDE RIDE_NAME="Broken Part" RIDE_GPS_OFF="false">
      <PARTS_LIST>
        <PART PART_NAME="0400_Broken" PART_START="0" PART_STOP="500" />
        <PART PART_NAME="0104_Steep" PART_START="0" PART_STOP="2000" />
      </PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES_DATABASE>
)";

}  // namespace

void RideBrowserFixture::SetUp() {
  fScratch = std::make_unique<TScratch>();
  fData = fScratch->Path() / "def";
  fVideo = fScratch->Path() / "video";
  fs::create_directories(fData);
  fs::create_directories(fVideo);
  // The program's folders over the scratch folder: a save of the rider's
  // rides moves the unfinished rides of every rider's ride_state folder.
  fs::create_directories(fScratch->Path() / "program");
  fFolders = std::make_unique<TqtnFolders>();
  fFolders->Initialize(true, fScratch->Path() / "program" / "zelvo", fScratch->Path() / "usertemp");
  fRideState = fFolders->GetUserRideStateDirectory("4711");
  WriteFlatRoute(fData / "0101_Flat.qtnd", 5000, 100);
  WriteRoute(fData / "0102_Rolling.qtnd", 6000, [](double d) { return 200 + 25 * std::sin(d / 400); });
  // Elevation grows by 0.06 * d, so the climb rises 480 over its 8000. Steep grows by 0.09 * d and
  // Alpine by 0.1 * d, while Rolling swings 25 either side of 200.
  WriteRoute(fData / "0103_Climb.qtnd", 8000, [](double d) { return 300 + 0.06 * d; });
  WriteRoute(fData / "0104_Steep.qtnd", 12000, [](double d) { return 100 + 0.09 * d; });
  WriteRoute(fData / "0105_Alpine.qtnd", 20000, [](double d) { return 500 + 0.1 * d; });
  WriteText(fData / "0400_Broken.qtnd", "not a route");
  WriteText(fData / qtnRlvLocalCatalogueName, cCatalogue);
  // Only these four videos get files, all empty. 0103_Climb and 0105_Alpine have none on disk.
  for (const char* video : {"0101_Flat.1080.mp4", "0102_Rolling.720.mp4", "0104_Steep.1080.mp4", "0400_Broken.720.mp4"})
    WriteText(fVideo / video, "");
  WriteText(fVideo / qtnRlvUserRidesName, cUserRides);

  fPeers = std::make_unique<TqtnClientPeerState>(fClock);
  fDir = std::make_unique<TqtnRlvDir>(fFolders.get());
  fDir->SetStreamingBase("https://example.test/");
  fDir->SetPeerState(fPeers.get());
  fDir->SetDataFolder(fData);
  fDir->SetVideoFolder(fVideo);

  fContext.Dir = fDir.get();
  fContext.PeerState = fPeers.get();
  fContext.Events = &fEvents;
  // Read at each call, so a test can change fMetric after SetUp.
  fContext.Metric = [this] { return fMetric; };
  fContext.RideStateFolder = fRideState;
}

void RideBrowserFixture::OpenMainData() {
  fMainData = std::make_unique<TqtnMainData>(*fFolders);
  TqtnDatabaseUpgrader upgrader;
  fMainData->Open(&upgrader);
  // Saved once right after opening, so the data file is written before tests read it.
  fMainData->Save();
  fContext.MainData = fMainData.get();
}

void RideBrowserFixture::TearDown() {
  // The context is cleared first. The catalogue goes before the peer state it was handed, and the
  // scratch folder goes last, after every object over its files.
  fContext = {};
  fDir.reset();
  fMainData.reset();
  fPeers.reset();
  fScratch.reset();
}

TqtnRlvRide* RideBrowserFixture::RideNamed(const std::string& aName) const {
  for (std::int32_t i = 0; i < fDir->RideCount(); ++i)
    if (fDir->GetRide(i).Name() == aName) return &fDir->GetRide(i);
  return nullptr;
}

TqtnRlvRide* RideBrowserFixture::SingleVideoRide(const std::string& aSku) const {
  for (std::int32_t i = 0; i < fDir->RideCount(); ++i) {
    TqtnRlvRide& r = fDir->GetRide(i);
    if (r.SingleVideo() && r.SkuText() == aSku) return &r;
  }
  return nullptr;
}

void RideBrowserFixture::AddRiders(const std::string& aVideoName, int aCount, int aFirstId) {
  std::int32_t index = -1;
  // ASSERT_TRUE returns from this void helper on failure, so no riders are added.
  ASSERT_TRUE(fDir->FindEntryByName(aVideoName, index));
  const std::int32_t sku = fDir->GetEntry(index)->SkuIndex();
  auto guard = fPeers->Guard();
  // Ids run from aFirstId, all stamped with the manual clock's current time, and the guard is held
  // over the whole loop. For example, aCount 3 from 10 gives ids 10, 11 and 12.
  for (int i = 0; i < aCount; ++i) fPeers->UpdateClient(aFirstId + i, sku, fPeers->NowMs());
}

}  // namespace qtn::test
