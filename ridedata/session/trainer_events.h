// Events of the trainers and of the rider, posted on the event bus. Each
// copies its payload when it is created and is only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ridedata/model/data_types.h"
#include "ridedata/session/shared_session.h"
#include "support/events/event.h"
#include "support/platform/clock.h"
#include "support/platform/stopwatch.h"

namespace qtn {

// A trainer's cycle: at least every 0.1 s (and when the riding flag
// changes) with deltas 0, and every second as a summary whose deltas are
// the distance, riding time and energy since the previous summary.
class TqtnEventTrainer final : public yrn::TyrnEvent {
 public:
  TqtnEventTrainer(std::int32_t aSessionIndex, std::uint8_t aChanged, float aDistanceDelta,
                   const TqtnTrainerStateRec& aState, const TqtnTrainerRequestRec& aRequest, std::uint8_t aSummary,
                   float aRidingTimeDelta, float aEnergyDelta)
      : fSessionIndex(aSessionIndex),
        fChanged(aChanged),
        fDistanceDelta(aDistanceDelta),
        fState(aState),
        fRequest(aRequest),
        fSummary(aSummary),
        fRidingTimeDelta(aRidingTimeDelta),
        fEnergyDelta(aEnergyDelta) {}

  const std::int32_t fSessionIndex;
  const std::uint8_t fChanged;
  const float fDistanceDelta;       // m
  const TqtnTrainerStateRec fState;
  const TqtnTrainerRequestRec fRequest;
  const std::uint8_t fSummary;
  const float fRidingTimeDelta;     // s
  const float fEnergyDelta;         // kJ
};

// The trainer list changed (after a USB arrival's rescan, too).
class TqtnEventOnTrainerChanged final : public yrn::TyrnEvent {};

// The rider saved a resistance curve.
class TqtnEventTrainerResDataModified final : public yrn::TyrnEvent {};

// The current user or its settings changed.
class TqtnEventOnUserChanged final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventOnUserChanged(const TqtnDataUser& aUser) : fUser(aUser) {}
  const TqtnDataUser fUser;
};

// The configuration changed.
class TqtnEventAppConfigChanged final : public yrn::TyrnEvent {};

// The first-run notice was dismissed.
class TqtnEventTempFormClosed final : public yrn::TyrnEvent {};

// The workout being ridden reached its end.
class TqtnEventWorkoutCompleted final : public yrn::TyrnEvent {};

// The emission of trainer events, shared by the trainer controllers: call
// Cycle once per cycle after the state was stored.
class TqtnTrainerEventPacer {
 public:
  using TPost = std::function<void(std::shared_ptr<const TqtnEventTrainer>)>;

  // aPost defaults to posting on the event bus.
  explicit TqtnTrainerEventPacer(std::int32_t aSessionIndex, const yrn::IyrnClock& aClock = yrn::yrnSystemClock(),
                                 TPost aPost = {});

  // aChanged: the riding flag (or a Dorv trainer's running status) differs
  // from the previous cycle.
  void Cycle(const TqtnTrainerStateRec& aState, const TqtnTrainerRequestRec& aRequest, bool aChanged);
  // The controller restarted its totals: the next deltas count from zero.
  void ResetTotals() noexcept;

 private:
  void Post(std::shared_ptr<const TqtnEventTrainer> aEvent);

  std::int32_t fSessionIndex;
  TPost fPost;
  yrn::TyrnStopwatchRec fRegular;
  yrn::TyrnStopwatchRec fSummary;
  float fDistanceMark = 0;
  double fRidingTimeMark = 0;
  float fEnergyMark = 0;
};

}  // namespace qtn
