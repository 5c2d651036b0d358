// The ride frame tick, pass by pass: the request written to the session,
// the video lag, the grade, and the rider-near flag.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "render/engine/tests/engine_test_support.h"
#include "ridedata/race/race_packets.h"
#include "ridedata/race/rider_id.h"

namespace qtn::test {
namespace {

constexpr std::int64_t cSecond = 10'000'000;
constexpr std::int64_t cFrame = 333'667;  // the scripted player's frames

// What the session held before the tick: fields the tick never touches
// and grades it must leave alone while no video is open.
TqtnTrainerRequestRec Preset() {
  TqtnTrainerRequestRec r;
  r.RouteGrade = 3.5f;
  r.TrainerGrade = 2.5f;
  r.VideoLag = 99;
  r.Wind = 4;
  r.TargetPower = 150;
  r.Simulate = 0;
  r.DorvCalibrationCommand = 3;
  r.CommandArgument = 7.5f;
  r.CalibrationPending = 1;
  r.TorqueSlope = 1.25f;
  r.CalibrationView = 9;
  return r;
}

struct TRequestCase {
  const char* fName;
  const char* fEntry;          // nullptr: no ride
  bool fGroupRide = false;
  std::int32_t fFtp = 250;
  bool fEliminateDescents = false;  // setting "36"
  bool fDisableBrake = false;       // setting "39"
  bool fRiding = true;
  std::int64_t fBehind = 0;    // the video shows this much before the target
  std::optional<std::int64_t> fWaiting = std::nullopt;  // a frame waits this much before it
  bool fRideIdle = false;
  // Expected.
  float fMass = 0, fCdA = 0, fCrr = 0, fWheel = 0, fFactor = 0;
  std::optional<float> fGrade = std::nullopt;  // none: the session's grades stay
  std::optional<float> fTrainerGrade = std::nullopt;
  float fLag = 0;
};

TEST(FrameTick, RequestWrittenToTheSession) {
  // The rider: 70 kg on a 9 kg bike with CdA 0.3 and a 2100 mm wheel.
  const std::vector<TRequestCase> lCases = {
      {.fName = "no ride", .fEntry = nullptr, .fMass = 70, .fCdA = 0.4f, .fCrr = 0.004f, .fWheel = 2086,
       .fFactor = 1},
      {.fName = "no ride, idle", .fEntry = nullptr, .fRideIdle = true, .fMass = 70, .fCdA = 0.4f,
       .fCrr = 0.004f, .fWheel = 2086, .fFactor = 1},
      {.fName = "bike values", .fEntry = "0102_Up", .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100,
       .fFactor = 1, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "group ride FTP 400", .fEntry = "0102_Up", .fGroupRide = true, .fFtp = 400, .fMass = 80,
       .fCdA = 0.4f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 0.5f, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "group ride FTP 30", .fEntry = "0102_Up", .fGroupRide = true, .fFtp = 30, .fMass = 80,
       .fCdA = 0.4f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 4.0f, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "group ride FTP 1000", .fEntry = "0102_Up", .fGroupRide = true, .fFtp = 1000, .fMass = 80,
       .fCdA = 0.4f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 200.0f / 450.0f, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "descent kept", .fEntry = "0101_Down", .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100,
       .fFactor = 1, .fGrade = -4, .fTrainerGrade = -1},
      {.fName = "setting 36 sends descents as 0", .fEntry = "0101_Down", .fEliminateDescents = true, .fMass = 79,
       .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1, .fGrade = 0, .fTrainerGrade = 0},
      {.fName = "lag 30: the frame shown ends 3 s before the target, none waits", .fEntry = "0102_Up",
       .fBehind = 3 * cSecond + cFrame, .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1,
       .fGrade = 5, .fTrainerGrade = 5, .fLag = 30},
      {.fName = "3 s after the frame shown, none waits: from the frame's end", .fEntry = "0102_Up",
       .fBehind = 3 * cSecond, .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1, .fGrade = 5,
       .fTrainerGrade = 5, .fLag = static_cast<float>(3 * cSecond - cFrame) * 1e-6f},
      {.fName = "lag 30 from the first frame waiting, 3 s before the target", .fEntry = "0102_Up",
       .fBehind = 5 * cSecond, .fWaiting = 3 * cSecond, .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100,
       .fFactor = 1, .fGrade = 5, .fTrainerGrade = 5, .fLag = 30},
      {.fName = "a pause: the frame waiting comes after the target", .fEntry = "0102_Up", .fBehind = 2 * cSecond,
       .fWaiting = -cSecond / 2, .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1,
       .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "the target on the frame waiting", .fEntry = "0102_Up", .fBehind = 2 * cSecond, .fWaiting = 0,
       .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "lag 60 at 7 s behind", .fEntry = "0102_Up", .fBehind = 7 * cSecond, .fMass = 79, .fCdA = 0.3f,
       .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1, .fGrade = 5, .fTrainerGrade = 5, .fLag = 60},
      {.fName = "no lag while not pedalling", .fEntry = "0102_Up", .fRiding = false, .fBehind = 3 * cSecond,
       .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "setting 39: no lag", .fEntry = "0102_Up", .fDisableBrake = true, .fBehind = 3 * cSecond,
       .fMass = 79, .fCdA = 0.3f, .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1, .fGrade = 5, .fTrainerGrade = 5},
      {.fName = "grades untouched while no video is open", .fEntry = "0103_Gone", .fMass = 79, .fCdA = 0.3f,
       .fCrr = 0.003f, .fWheel = 2100, .fFactor = 1},
  };
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.fName);
    TEngineRig lRig(false);
    lRig.SetUser([&](TqtnDataUser& u) {
      u.Ftp = c.fFtp;
      u.EliminateDescents = c.fEliminateDescents;
      u.DisableVirtualBrake = c.fDisableBrake;
    });
    lRig.fSessions.SetTrainerRequest(lRig.fSession, Preset());
    lRig.SetTrainer(0, c.fRiding);
    lRig.fPlayer->SetHeld(c.fBehind != 0, c.fBehind, c.fWaiting);
    lRig.Engine().fGroupRide = c.fGroupRide;
    lRig.Engine().fRideIdle = c.fRideIdle;
    lRig.Engine().AddContext(11, 640, 360);
    lRig.Engine().Start(0);
    ASSERT_TRUE(lRig.Engine().RunBegin());
    std::unique_ptr<TqtnRlvRide> lRide;
    if (c.fEntry) {
      lRide = lRig.MakeRide(c.fEntry, 1000);
      lRig.SetRideDriven(lRide.get(), false);
    }
    lRig.Passes(1);
    const TqtnTrainerRequestRec r = lRig.fSessions.GetTrainerRequest(lRig.fSession);
    EXPECT_FLOAT_EQ(r.TotalMass, c.fMass);
    EXPECT_FLOAT_EQ(r.CdA, c.fCdA);
    EXPECT_FLOAT_EQ(r.RollingResistance, c.fCrr);
    EXPECT_FLOAT_EQ(r.WheelCircumference, c.fWheel);
    EXPECT_FLOAT_EQ(r.PowerFactor, c.fFactor);
    EXPECT_FLOAT_EQ(r.Wind, 0);
    EXPECT_FLOAT_EQ(r.TargetPower, 0);
    EXPECT_EQ(r.Simulate, 1);
    EXPECT_EQ(r.Reset, c.fRideIdle ? 1 : 0);
    EXPECT_EQ(r.DoNotCoast, 1);
    EXPECT_EQ(r.CalibrationView, 0);
    EXPECT_NEAR(r.RouteGrade, c.fGrade.value_or(3.5f), 1e-3);
    EXPECT_NEAR(r.TrainerGrade, c.fTrainerGrade.value_or(2.5f), 1e-3);
    EXPECT_NEAR(r.VideoLag, c.fLag, 1e-4);
    // Fields of other writers are kept.
    EXPECT_EQ(r.DorvCalibrationCommand, 3);
    EXPECT_FLOAT_EQ(r.CommandArgument, 7.5f);
    EXPECT_EQ(r.CalibrationPending, 1);
    EXPECT_FLOAT_EQ(r.TorqueSlope, 1.25f);
    // The engine keeps the request as written.
    EXPECT_FLOAT_EQ(lRig.Engine().Request().TotalMass, c.fMass);
    if (c.fEntry && c.fGrade) {
      EXPECT_EQ(lRig.fPlayer->DecodeForward(), !c.fRiding);
      EXPECT_FLOAT_EQ(lRig.Engine().GetRideDistance(), 1000);
    }
    lRig.Engine().Stop();
  }
}

// User and bike reach the render thread when a ride is set and when Start
// or SetPresenter hands them over on a running engine, never in between.
TEST(FrameTick, UserAndBikeHandedOver) {
  TEngineRig lRig(false);
  lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  lRig.Engine().RunBegin();
  auto lRide = lRig.MakeRide("0102_Up", 100);
  lRig.SetRideDriven(lRide.get(), true);
  lRig.Passes(1);
  EXPECT_FLOAT_EQ(lRig.fSessions.GetTrainerRequest(lRig.fSession).TotalMass, 79);
  lRig.SetUser([](TqtnDataUser& u) { u.Bike1Mass = 20; });
  lRig.Passes(2);
  EXPECT_FLOAT_EQ(lRig.fSessions.GetTrainerRequest(lRig.fSession).TotalMass, 79);
  lRig.Engine().Start(0);  // running: only the copies are refreshed
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateRendering);
  lRig.Passes(1);
  EXPECT_FLOAT_EQ(lRig.fSessions.GetTrainerRequest(lRig.fSession).TotalMass, 90);
  lRig.SetUser([](TqtnDataUser& u) { u.Bike1Mass = 1; });
  lRig.SetPresenterDriven(1, nullptr);
  lRig.Passes(1);
  EXPECT_FLOAT_EQ(lRig.fSessions.GetTrainerRequest(lRig.fSession).TotalMass, 71);
  lRig.Engine().Stop();
}

// The lag is the mean of the last 120 values; the first fills every slot.
TEST(FrameTick, LagIsARollingMean) {
  TEngineRig lRig(false);
  lRig.SetTrainer(0, true);
  lRig.fPlayer->SetHeld(true, 3 * cSecond + cFrame);  // the frame shown ends 3 s before
  lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  lRig.Engine().RunBegin();
  auto lRide = lRig.MakeRide("0102_Up", 1000);
  lRig.SetRideDriven(lRide.get(), false);
  lRig.Passes(1);
  const std::int64_t lTarget = lRig.fPlayer->LastTarget();
  lRig.fPlayer->SetShownTime(lTarget);  // caught up: lag 0 from now on
  lRig.Passes(12);
  EXPECT_NEAR(lRig.fSessions.GetTrainerRequest(lRig.fSession).VideoLag, 30.0f * 108 / 120, 1e-3);
  lRig.Engine().Stop();
}

// The player is told how many times the video's speed the ride runs: the
// target's moves over the passes' times (the engine's clock), averaged
// over about half a second; a jump back starts afresh (not known).
TEST(FrameTick, ThePlayerIsToldTheRidesSpeed) {
  for (const float lMetresAPass : {0.05f, 0.2f, 0.6f}) {
    SCOPED_TRACE(lMetresAPass);
    TEngineRig lRig(false);
    lRig.SetTrainer(1000, true);
    lRig.Engine().AddContext(11, 640, 360);
    lRig.Engine().Start(0);
    ASSERT_TRUE(lRig.Engine().RunBegin());
    auto lRide = lRig.MakeRide("0102_Up", 1000);
    lRig.SetRideDriven(lRide.get(), false);
    float lDistance = 1000;
    for (int i = 0; i < 10; ++i) {
      lDistance += lMetresAPass;
      lRig.SetTrainer(lDistance, true);
      lRig.Passes(1);
    }
    const std::int64_t lTargetFrom = lRig.fPlayer->LastTarget();
    const std::uint64_t lFrom = lRig.fClock.Nanoseconds();
    for (int i = 0; i < 120; ++i) {
      lDistance += lMetresAPass;
      lRig.SetTrainer(lDistance, true);
      lRig.Passes(1);
    }
    const double lSpeed = static_cast<double>(lRig.fPlayer->LastTarget() - lTargetFrom) * 100.0 /
                          static_cast<double>(lRig.fClock.Nanoseconds() - lFrom);
    ASSERT_GT(lSpeed, 0);
    EXPECT_NEAR(lRig.fPlayer->RideSpeed(), lSpeed, 0.05 * lSpeed);
    lRig.SetTrainer(lDistance - 100, true);
    lRig.Passes(1);
    EXPECT_EQ(lRig.fPlayer->RideSpeed(), 0);
    lRig.Engine().Stop();
  }
}

// A video that does not open is tried once per ride (and again when a ride
// is set again), never every frame.
TEST(FrameTick, MissingVideoTriedOncePerRide) {
  TEngineRig lRig(false);
  lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  lRig.Engine().RunBegin();
  auto lRide = lRig.MakeRide("0103_Gone", 100);
  lRig.SetRideDriven(lRide.get(), true);
  lRig.Passes(20);
  EXPECT_EQ(lRig.fPlayer->OpenCount(), 1);
  lRig.SetRideDriven(lRide.get(), true);
  lRig.Passes(20);
  EXPECT_EQ(lRig.fPlayer->OpenCount(), 2);
  auto lOther = lRig.MakeRide("0102_Up", 100);
  lRig.SetRideDriven(lOther.get(), true);
  lRig.Passes(20);
  EXPECT_EQ(lRig.fPlayer->OpenCount(), 3);
  EXPECT_EQ(lRig.fPlayer->Commands().back().FileName, lRig.Entry("0102_Up")->GetVideoFileName());
  EXPECT_EQ(lRig.fPlayer->Commands().back().Position, 100 * 100'000LL * 10);  // 10 s into the video
  lRig.Engine().Stop();
}

// Another rider within 100 m; the own id never counts; without the ride's
// peer flags nobody is near.
TEST(FrameTick, RiderNear) {
  struct TCase {
    const char* fName;
    double fPeerDistance;
    std::int32_t fPeerId;
    bool fFlags;
    bool fNear;
  };
  const std::vector<TCase> lCases = {
      {"99.9 m ahead", 599.9, 8, true, true},
      {"99.9 m behind", 400.1, 8, true, true},
      {"100 m ahead", 600.0, 8, true, false},
      {"the own rider id", 500.0, 7, true, false},
      {"both peer flags off", 550.0, 8, false, false},
  };
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.fName);
    TEngineRig lRig(false);
    qtnSetRiderId(7);
    const std::int16_t lSku = lRig.Entry("0102_Up")->SkuIndex();
    {
      auto lGuard = lRig.fPeers.Guard();
      const std::int64_t lNow = lRig.fPeers.NowMs();
      for (int i = 0; i < 2; ++i)  // a new rider's estimate snaps on its second packet
        lRig.fPeers.UpdatePeer(c.fPeerId, lSku, lNow)->ApplyLongData(
            TqtnNetRiderDataLong::Pack(0, c.fPeerDistance, 200));
    }
    lRig.Engine().AddContext(11, 640, 360);
    lRig.Engine().Start(0);
    lRig.Engine().RunBegin();
    auto lRide = lRig.MakeRide("0102_Up", 500);
    lRide->SetSingleVideo(c.fFlags);
    lRide->SetCatalogueRide(false);
    lRig.SetRideDriven(lRide.get(), true);
    lRig.Passes(2);
    EXPECT_EQ(lRig.Engine().fRiderNear.load(), c.fNear);
    lRig.Engine().Stop();
    qtnSetRiderId(0);
  }
}

TEST(FrameTick, NoRiderIdNobodyNear) {
  TEngineRig lRig(false);
  qtnSetRiderId(0);
  {
    auto lGuard = lRig.fPeers.Guard();
    for (int i = 0; i < 2; ++i)
      lRig.fPeers.UpdatePeer(8, lRig.Entry("0102_Up")->SkuIndex(), lRig.fPeers.NowMs())
          ->ApplyLongData(TqtnNetRiderDataLong::Pack(0, 510, 200));
  }
  lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  lRig.Engine().RunBegin();
  auto lRide = lRig.MakeRide("0102_Up", 500);
  lRig.SetRideDriven(lRide.get(), true);
  lRig.Passes(2);
  EXPECT_FALSE(lRig.Engine().fRiderNear.load());
  lRig.Engine().Stop();
}

}  // namespace
}  // namespace qtn::test
