// A catalogue for the ride browser tests, made with the catalogue tests'
// helpers: single-video and grand-tour catalogue rides, user rides with
// local, streamed and missing videos, two countries, all four climb classes;
// the program's folders with a rider's ride_state folder; a peer state on
// a manual clock, an event server whose passes the test runs, and a data
// model for the filter panel.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pages/ridebrowser/ride_browser_context.h"
#include "ridedata/model/data_model.h"
#include "ridedata/model/data_upgrades.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"
#include "support/platform/clock.h"

namespace qtn::test {

class TTestEventServer final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TTestEventServer() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

class RideBrowserFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The ride of that name (any kind), or null.
  TqtnRlvRide* RideNamed(const std::string& aName) const;
  // The single-video ride of that SKU text.
  TqtnRlvRide* SingleVideoRide(const std::string& aSku) const;
  // Puts aCount riders on the video of aSku.
  void AddRiders(const std::string& aVideoName, int aCount, int aFirstId);
  void OpenMainData();

  std::unique_ptr<TScratch> fScratch;
  std::filesystem::path fData, fVideo, fRideState;
  yrn::TyrnManualClock fClock;
  std::unique_ptr<TqtnClientPeerState> fPeers;
  TTestEventServer fEvents;
  std::unique_ptr<TqtnRlvDir> fDir;
  std::unique_ptr<TqtnFolders> fFolders;
  std::unique_ptr<TqtnMainData> fMainData;
  bool fMetric = true;
  TqtnRideBrowserContext fContext;
};

}  // namespace qtn::test
