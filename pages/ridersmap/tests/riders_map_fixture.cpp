/*
 * StartRig installs a route file key, writes four synthetic routes and a catalogue into a scratch
 * folder, and opens a catalogue over it. It then starts a race client on the manual clock against
 * the loopback simulator and, once the simulator has the client's hello, installs fake services
 * over both. The send helpers push one datagram and run one client step, so the client's own
 * receive path fills the peer state.
 */
#include "pages/ridersmap/tests/riders_map_fixture.h"

#include "ridedata/race/nick_table.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/route_file_key.h"

namespace qtn::test {

namespace fs = std::filesystem;

namespace {

const char* cCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES>
  <VER>3</VER>
  <VIDEO_LIST>
    <VIDEO VIDEO_NAME="0000_Zero"><FRIENDLY_NAME>No product</FRIENDLY_NAME><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0101_Flat"><FRIENDLY_NAME>Flat Lands</FRIENDLY_NAME><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0102_Rolling"><FRIENDLY_NAME>Rolling Hills</FRIENDLY_NAME><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0103_Climb"><FRIENDLY_NAME>Col du Test</FRIENDLY_NAME><COUNTRY>FR</COUNTRY><STATUS>active</STATUS></VIDEO>
  </VIDEO_LIST>
</RIDES>
)";

}  // namespace

// Records run for i = 0 up to floor(aLength / 10), so 6000 m gives 601 points from 0 to 6000 m.
// Position moves aNorth and aEast degrees per km, and elevation rises aClimb metres per 100 m. For
// example, 0101_Flat ends at 43.074, -0.264, so its box centre is 43.062, -0.282, the centre the
// data test expects.
void WriteMapRoute(const fs::path& aFile, double aLength, double aLat, double aLon, double aNorth, double aEast,
                   double aClimb) {
  TqtnRlvData data;
  const int n = static_cast<int>(aLength / 10.0);
  for (int i = 0; i <= n; ++i) {
    const double d = i * 10.0;
    TqtnRlvRecord r;
    r.VideoTime = static_cast<float>(i);
    r.Distance = static_cast<float>(d);
    r.Elevation = static_cast<float>(200.0 + aClimb * d / 100.0);
    r.Grade = static_cast<float>(aClimb);
    r.Latitude = static_cast<float>(aLat + aNorth * d / 1000.0);
    r.Longitude = static_cast<float>(aLon + aEast * d / 1000.0);
    data.AddRecord(r);
  }
  data.ComputeHeadings();
  fs::create_directories(aFile.parent_path());
  data.SaveToFile(aFile);
}

void TRidersMapRig::StartRig() {
  TqtnRouteFileKey key;
  // Installs a fixed route file key before any route file is written.
  for (std::size_t i = 0; i < key.Key.size(); ++i) key.Key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < key.Iv.size(); ++i) key.Iv[i] = static_cast<std::uint8_t>(0xA0 + i);
  qtnSetRouteFileKey(key);

  fScratch = std::make_unique<TScratch>();
  fData = fScratch->Path() / "def";
  fVideo = fScratch->Path() / "video";
  fs::create_directories(fData);
  fs::create_directories(fVideo);
  // Three routes well apart around the map's default centre.
  WriteMapRoute(fData / "0101_Flat.qtnd", 6000, 43.05, -0.30, 0.004, 0.006, 0.0);
  WriteMapRoute(fData / "0102_Rolling.qtnd", 8000, 43.40, 0.40, -0.003, 0.007, 2.0);
  WriteMapRoute(fData / "0103_Climb.qtnd", 5000, 42.90, 0.55, 0.008, 0.0, 6.0);
  // An entry whose SKU index (0) is not valid: no SKU list, no marker.
  WriteMapRoute(fData / "0000_Zero.qtnd", 3000, 43.20, 0.10, 0.004, 0.0, 0.0);
  // The catalogue file is written into the data folder before the catalogue object is pointed at
  // that folder.
  WriteText(fData / qtnRlvLocalCatalogueName, cCatalogue);
  fDir = std::make_unique<TqtnRlvDir>();
  fDir->SetStreamingBase("https://example.test/");
  fDir->SetDataFolder(fData);
  fDir->SetVideoFolder(fVideo);

  fSim = std::make_unique<TqtnRaceServerSim>();
  fClient = std::make_unique<TqtnRideClientProtocol>(10, fClock);
  fClient->SetHost("127.0.0.1");
  fClient->SetPort(fSim->Port());
  fClient->SetClientId(kOwnClientId);
  // A failing ASSERT returns from StartRig here and leaves the services uninstalled; the page
  // test's SetUp checks HasFatalFailure for this case.
  ASSERT_TRUE(fClient->RunBegin());
  // The first pass sends the hello, which gives the simulator its client.
  ASSERT_GE(fClient->RunStep(), 1);
  // Waits until the simulator holds that hello, so packets it sends later have a client to go to.
  ASSERT_TRUE(fSim->WaitForReceived(1));

  fServices.fPeers = &fClient->PeerState();
  fServices.fDir = fDir.get();
  fServices.fClient = fClient.get();
  fServices.fTileFolder = fScratch->Path() / "tiles";
  qtnSetRidersMapServices(&fServices);
}

void TRidersMapRig::StopRig() {
  qtnSetRidersMapServices(nullptr);
  // Copes with a StartRig that stopped early: fClient is checked first, and resetting an empty
  // pointer does nothing.
  if (fClient) fClient->RunEnd();
  fClient.reset();
  fSim.reset();
  fDir.reset();
  fScratch.reset();
}

std::int16_t TRidersMapRig::Sku(const std::string& aVideoName) const {
  std::int32_t index = -1;
  EXPECT_TRUE(fDir->FindEntryByName(aVideoName, index)) << aVideoName;
  // A name that is not found counts as SKU index 0, the same as the catalogue entry that has no
  // route.
  return index < 0 ? std::int16_t{0} : fDir->GetEntry(index)->SkuIndex();
}

void TRidersMapRig::SendAllRiders(bool aLong, const std::vector<TqtnNetAllRidersPacket::TEntry>& aEntries) {
  fSim->SendAllRiders(aLong, kOwnClientId, aEntries);
  // On a five-second time-out the ASSERT returns before RunStep, so the peer state stays as it
  // was.
  ASSERT_TRUE(fClient->WaitReadable(5000)) << "no datagram arrived";
  fClient->RunStep();
}

void TRidersMapRig::SendJoinAck() {
  fSim->SendJoinAck(kOwnClientId);
  ASSERT_TRUE(fClient->WaitReadable(5000)) << "no datagram arrived";
  fClient->RunStep();
}

TqtnNetAllRidersPacket::TEntry TRidersMapRig::Rider(std::int32_t aId, std::int16_t aSku, double aDistance,
                                                      double aPower, double aSpeed) {
  TqtnNetAllRidersPacket::TEntry e;
  e.fClientId = aId;
  e.fSkuIndex = aSku;
  e.fData = TqtnNetRiderDataLong::Pack(aSpeed, aDistance, aPower);
  return e;
}

void TRidersMapRig::SetNicknames(const std::vector<std::pair<std::int32_t, std::string>>& aNames) {
  TqtnNickTable table;
  for (const auto& [id, name] : aNames) table.push_back({id, name});
  // The nick table is applied under the peer state's lock, the same lock the map takes to read the
  // riders.
  auto guard = fClient->PeerState().Guard();
  fClient->PeerState().ApplyNickTable(table);
}

}  // namespace qtn::test
