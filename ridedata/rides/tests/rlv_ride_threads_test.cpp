// A render thread works on its own clones while the UI thread reloads the
// catalogue: nothing the clones use is changed or freed under them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {
namespace {

TEST(RideThreads, ClonesOnAnotherThreadSurviveReloads) {
  TScratch root;
  WriteRoute(root / "def" / "0123_Hills.qtnd", 4000, [](double d) { return 100 + d / 50; });
  WriteFlatRoute(root / "def" / "0124_Flat.qtnd", 3000, 100);
  // The catalogue lists both videos, Hills with one standard segment of length 3500, which the
  // segment count check below relies on.
  WriteText(root / "def" / qtnRlvCatalogueName,
            "<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Hills\"><SEG_LIST><SEG_STD LEN=\"3500\"/></SEG_LIST>"
            "</VIDEO><VIDEO VIDEO_NAME=\"0124_Flat\"/></VIDEO_LIST></RIDES>");
  // An empty file named for Hills' video sits in the video folder; the reloads below switch
  // between that folder and one without it.
  WriteText(root / "video" / "0123_Hills.720.mp4", "");
  TqtnRlvDir dir;
  dir.SetStreamingBase("https://example.test/");
  dir.SetDataFolder(root / "def");
  dir.SetVideoFolder(root / "video");
  TqtnRlvRide& source = dir.AddRide();
  source.AddPart(dir.GetEntry(0));
  source.AddPart(dir.GetEntry(1));
  // The render thread works only from this clone; the main thread reads it again only after the
  // join.
  std::unique_ptr<TqtnRlvRide> handed = source.Clone();  // what the event carries

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread render([&] {
    float d = 0;
    // Runs until told to stop and at least 20 rounds are done, so the round count holds even when
    // the reloads finish quickly.
    while (!stop.load() || rounds.load() < 20) {
      // Each round clones the handed clone and drives it 650 m in 13 m steps, reading records and
      // pacers while the main thread reloads.
      auto own = handed->Clone();
      own->ResetLapStart();
      own->SetPosition(0);
      for (int i = 0; i < 50; ++i) {
        d += 13.0f;
        own->UpdateDistance(d);
        own->GetRecordAt(d);
        own->UpdatePacers(d, 0.1);
      }
      EXPECT_EQ(own->SegmentCount(), handed->SegmentCount());
      rounds.fetch_add(1);
    }
  });
  for (int i = 0; i < 6; ++i) {
    // Reloads alternate the video folder: "other" on even rounds, "video" on odd ones.
    dir.Reload();
    dir.SetVideoFolder(root / (i % 2 ? "video" : "other"));
  }
  // Entries are cleared while rendering may still run; the handed clone must still name its first
  // entry afterwards.
  dir.ClearEntries();
  stop.store(true);
  render.join();
  EXPECT_GE(rounds.load(), 20);
  EXPECT_EQ(handed->GetPart(0).Entry().Name(), "0123_Hills");
}

}  // namespace
}  // namespace qtn::test
