// The ride frame tick: once per rendered frame, on the render thread, the
// ride follows the trainer, the video follows the ride, and the next
// trainer request goes into the session.
#include <algorithm>
#include <cmath>

#include "render/engine/g3d_manager.h"
#include "ridedata/physics/power_model.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/race/sku_rec.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn {

namespace {

constexpr float cRiderNearMetres = 100.0f;
constexpr double cLagPerUnit = 0.000001;  // tenths of a second per 100 ns
constexpr double cLagMax = 60.0;
// Frame durations of credit at most (and one frame and a pass beyond).
constexpr double cMaxFrameCredit = 2.0;
// Seconds the ride's speed is averaged over, about.
constexpr double cRideSpeedSeconds = 0.5;
// A target this far ahead of the last (100 ns), or behind it, is a jump:
// the speed is worked out afresh.
constexpr std::int64_t cRideSpeedJump = 50'000'000;

// When the video's next frame is due (100 ns): the first frame decoded
// ahead, else the end of the frame shown; never before the frame shown.
std::int64_t NextFrameDue(const TqtnRlvPlayStatus& aStatus) {
  const yrn::TyrnVideoFrameInfo& lShown = aStatus.FrameInfo;
  const std::int64_t lNext = aStatus.NextFrameTime >= 0
                                 ? aStatus.NextFrameTime
                                 : lShown.LastSampleTime + std::max<std::int64_t>(lShown.FrameDuration, 0);
  return std::max(lNext, lShown.LastSampleTime);
}

}  // namespace

void TqtnG3dManager::CloseVideo() {
  fDevice->VideoClosed();
  fPlayer->Close();
  ReadPlayerStatus();
}

void TqtnG3dManager::ReadPlayerStatus() { fPlayer->GetStatus(fPlayerStatus); }

void TqtnG3dManager::OpenVideo(const std::shared_ptr<const TqtnRlvDirEntry>& aEntry) {
  // One attempt per entry, per new ride and per ride set again: a video
  // that does not open is not tried again every frame.
  fOpenVideoEntry = aEntry;
  fRideSetAgain = false;
  CloseVideo();
  fVideoOpened = true;
  qtnSetMinModelGrade(TqtnSkuRec::MinimumGrade(aEntry->Sku()));
  const std::string lFileName = aEntry->GetVideoFileName();
  fPlayer->Open(lFileName, fRide->RouteRecord().VideoPosition(), fVideoAcceleration.load(std::memory_order_relaxed));
  ReadPlayerStatus();
  fColourFix = TqtnColourFix{aEntry->ColorFloor(), aEntry->ColorScale(), aEntry->ColorPower()};
  fVideoLagAverage = yrn::TyrnRollingAverage::Create(qtnVideoLagSamples, 1);
  fVideoFrameCredit = cMaxFrameCredit * static_cast<double>(std::max<std::int64_t>(fPlayerStatus.FrameInfo.FrameDuration, 0));
  fOfferedSamples = -1;
  fSeenFrameTime = -1;
  fRideSpeed = 0;
  fSpeedTarget = -1;
  fDevice->VideoOpened(fPlayerStatus.FrameInfo);
}

bool TqtnG3dManager::TakeVideoFrame() {
  const yrn::TyrnVideoFrameInfo& lInfo = fPlayerStatus.FrameInfo;
  const double lFrame = static_cast<double>(lInfo.FrameDuration);
  if (lFrame <= 0) return true;
  // The credit is video time: it grows with the time that passes (times the
  // margin) and a new frame costs the video time it moved the picture on,
  // a frame duration at most. At the video's own pace every frame comes
  // when the credit has grown by its step, whatever the steps of a
  // variable-rate video; faster, at most the margin's frames a frame
  // duration go.
  const double lPass = fFrameTime * 1e7 * qtnVideoFrameRateMargin;
  const double lMost = std::max(cMaxFrameCredit * lFrame, lFrame + lPass);
  fVideoFrameCredit = std::min(lMost, fVideoFrameCredit + lPass);
  const std::int64_t lSeen = fSeenFrameTime;
  fSeenFrameTime = lInfo.LastSampleTime;
  if (lInfo.SamplesRead2 == fOfferedSamples) return true;
  const std::int64_t lMoved = lInfo.LastSampleTime - lSeen;
  const double lCost = lSeen >= 0 && lMoved > 0 ? std::min(static_cast<double>(lMoved), lFrame) : lFrame;
  if (fVideoFrameCredit < lCost) return false;
  fVideoFrameCredit -= lCost;
  fOfferedSamples = lInfo.SamplesRead2;
  return true;
}

void TqtnG3dManager::FollowRideSpeed(std::int64_t aTarget) {
  // The target's move over the pass's time, averaged over about half a
  // second; a jump (back, or seconds ahead) starts afresh.
  const std::int64_t lFrom = fSpeedTarget;
  fSpeedTarget = aTarget;
  if (lFrom < 0 || aTarget < lFrom || aTarget - lFrom > cRideSpeedJump || fFrameTime <= 0) {
    fRideSpeed = 0;
    return;
  }
  const double lNow = static_cast<double>(aTarget - lFrom) * 1e-7 / fFrameTime;
  if (fRideSpeed <= 0) {
    fRideSpeed = lNow;
    return;
  }
  fRideSpeed += std::min(1.0, fFrameTime / cRideSpeedSeconds) * (lNow - fRideSpeed);
}

bool TqtnG3dManager::UpdateRide() {
  ReadPlayerStatus();
  if (!fRide) {
    // Close only what is open (a close blocks until the player's next pass).
    if (VideoIsOpen()) CloseVideo();
    fOpenVideoEntry.reset();
  } else {
    TqtnRlvRidePart_1* lPart = fRide->CurrentPart();
    if (!lPart || !fRide->CurrentEntry()) return false;
    const std::shared_ptr<const TqtnRlvDirEntry>& lEntry = lPart->EntryPtr();
    const bool lOtherEntry = lEntry != fOpenVideoEntry;
    const bool lRetry = !VideoIsOpen() && fRideSetAgain;
    if (lOtherEntry || fNewRide || lRetry) OpenVideo(lEntry);
    if (SessionValid()) fTrainerState = fSessions.GetTrainerState(fSessionId);
    if (fTrainerState.Riding) fRide->UpdatePacers(fStatsTime, fFrameTime);
  }
  fNewRide = false;
  return true;
}

void TqtnG3dManager::UpdateRiderNear() {
  bool lNear = false;
  const std::int32_t lOwnId = qtnRiderId();
  if (lOwnId > 0 && fRide && (fRide->SingleVideo() || fRide->CatalogueRide())) {
    fRide->UpdateNetPeers(static_cast<std::int64_t>(fClock.ReadCounter(yrn::yrnModeTickCount)));
    const float lPosition = fRide->Position();
    for (std::int32_t i = 0; i < fRide->NetPeerCount(); ++i) {
      const TqtnNetPeerStateRec& lPeer = fRide->GetNetPeer(i);
      if (lPeer.ClientId != lOwnId && std::fabs(lPosition - lPeer.Distance) < cRiderNearMetres) {
        lNear = true;
        break;
      }
    }
  }
  fRiderNear.store(lNear, std::memory_order_release);
}

void TqtnG3dManager::UpdateRequest() {
  const bool lRideIdle = fRideIdle.load(std::memory_order_relaxed);
  const bool lGroupRide = fGroupRide.load(std::memory_order_relaxed);
  // What the video says, worked out before the request is touched.
  bool lVideoGrade = false;
  float lGrade = 0;
  float lTrainerGrade = 0;
  float lMeanLag = 0;
  if (fRide) {
    // The picture as shown (a phone clip stored on its side stands up).
    fFrameHeight = fPlayerStatus.FrameInfo.ShownHeight();
    fFrameWidth = fPlayerStatus.FrameInfo.ShownWidth();
    fFrameFormat = fPlayerStatus.FrameInfo.FrameFormat;
    ReadPlayerStatus();
    fVideoPosition.store(fPlayerStatus.FrameInfo.LastSampleTime, std::memory_order_release);
    fPlanar = fFrameFormat != 1;
    if (VideoIsOpen()) {
      fTexturesReady = fDevice->EnsureVideoTextures(fVideoOpened, fPlayerStatus.FrameInfo);
      if (TakeVideoFrame()) fDevice->UploadVideoFrame(fPlayerStatus.FrameInfo, fColourFix);
      fRide->UpdateDistance(fTrainerState.Distance);
      SetRideDistance(fRide->Position());
      const TqtnRlvRecord& lRecord = fRide->RouteRecord();
      std::int64_t lTarget = lRecord.VideoPosition();
      if (const TqtnRlvDirEntry* lEntry = fRide->CurrentEntry())
        lTarget = std::max(lTarget, lEntry->MinVideoPosition());
      const bool lActive = fTrainerState.Riding != 0;
      fVideoLag = 0;
      if (!fUser.DisableVirtualBrake && lActive) {
        // The target past the time the next frame is due: inside a pause
        // of a variable-rate video whose frame is shown (the frame after
        // the pause waiting) the video does not lag; a decoder that falls
        // behind (nothing waiting, or a frame waiting at or before the
        // target) does.
        const double lLag = static_cast<double>(lTarget - NextFrameDue(fPlayerStatus)) * cLagPerUnit;
        fVideoLag = static_cast<float>(std::clamp(lLag, 0.0, cLagMax));
      }
      fPlayer->SetDecodeForward(!lActive);
      FollowRideSpeed(lTarget);
      fPlayer->SetRideSpeed(fRideSpeed);
      fPlayer->Position(lTarget);
      lMeanLag = fVideoLagAverage.Push(fVideoLag, true);
      lGrade = lRecord.Grade;
      if (lGrade < 0 && fUser.EliminateDescents) lGrade = 0;
      lTrainerGrade = fUser.EffectiveGrade(lGrade, fTrainerState.MinTrainerGrade());
      lVideoGrade = true;
    } else if (fTexturesReady) {
      fTexturesReady = false;
      fDevice->FreeVideoTextures();
    }
  }

  if (!SessionValid()) return;
  // Only the tick's own fields change, in one locked step, so that no other
  // writer's field is lost; fRequest keeps the whole request as written.
  const bool lHasRide = fRide != nullptr;
  const std::int32_t lFtp = std::clamp(fUser.Ftp, 50, 450);
  const TqtnBikePhysicsRec lBike = fBike;
  const bool lDoNotCoast = fUser.DoNotCoastTrainer;
  fSessions.UpdateTrainerRequest(fSessionId, [&](TqtnTrainerRequestRec& aRequest) {
    if (!lHasRide) {
      aRequest.TotalMass = 70.0f;
      aRequest.CdA = 0.4f;
      aRequest.RollingResistance = 0.004f;
      aRequest.WheelCircumference = 2086.0f;
      aRequest.PowerFactor = 1.0f;
    } else if (lGroupRide) {
      aRequest.TotalMass = 80.0f;
      aRequest.CdA = 0.4f;
      aRequest.RollingResistance = 0.003f;
      aRequest.WheelCircumference = lBike.WheelCircumference;
      aRequest.PowerFactor = 200.0f / static_cast<float>(lFtp);
    } else {
      aRequest.TotalMass = lBike.TotalMass();
      aRequest.CdA = lBike.CdA;
      aRequest.RollingResistance = lBike.Crr;
      aRequest.WheelCircumference = lBike.WheelCircumference;
      aRequest.PowerFactor = 1.0f;
    }
    aRequest.Wind = 0;
    aRequest.VideoLag = 0;
    aRequest.TargetPower = 0;
    aRequest.Reset = lRideIdle ? 1 : 0;
    aRequest.Simulate = 1;
    aRequest.DoNotCoast = lDoNotCoast ? 1 : 0;
    aRequest.CalibrationView = 0;
    if (lVideoGrade) {
      aRequest.RouteGrade = lGrade;
      aRequest.TrainerGrade = lTrainerGrade;
      aRequest.VideoLag = lMeanLag;
    }
    fRequest = aRequest;
  });
}

}  // namespace qtn
