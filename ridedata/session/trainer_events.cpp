/*
 * Paces trainer events from per-cycle state. A regular event is posted at most every 0.1 s unless
 * the cycle reports a change. A summary is posted every second with the distance, riding time and
 * energy since the previous summary. Two stopwatches on the given clock time the two kinds, and
 * the marks hold the totals at the last summary.
 */
#include "ridedata/session/trainer_events.h"

#include "support/events/event_server.h"

namespace qtn {

TqtnTrainerEventPacer::TqtnTrainerEventPacer(std::int32_t aSessionIndex, const yrn::IyrnClock& aClock, TPost aPost)
    : fSessionIndex(aSessionIndex),
      fPost(std::move(aPost)),
      fRegular(yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, aClock)),
      fSummary(yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, aClock)) {
  fRegular.Start();
  fSummary.Start();
}

void TqtnTrainerEventPacer::Post(std::shared_ptr<const TqtnEventTrainer> aEvent) {
  // An injected callback takes precedence, and an empty one falls back to the event server.
  if (fPost) {
    fPost(std::move(aEvent));
  } else {
    yrn::yrnPostEvent(std::move(aEvent));
  }
}

void TqtnTrainerEventPacer::Cycle(const TqtnTrainerStateRec& aState, const TqtnTrainerRequestRec& aRequest,
                                  bool aChanged) {
  // A change posts at once and also restarts the regular timer.
  if (aChanged || fRegular.ElapsedSeconds() >= 0.1) {
    Post(std::make_shared<TqtnEventTrainer>(fSessionIndex, aChanged ? 1 : 0, 0.0f, aState, aRequest, 0, 0.0f, 0.0f));
    fRegular.Start();
  }
  if (fSummary.ElapsedSeconds() >= 1.0) {
    Post(std::make_shared<TqtnEventTrainer>(
        fSessionIndex, aChanged ? 1 : 0, aState.Distance - fDistanceMark, aState, aRequest, 1,
        static_cast<float>(aState.RidingTime - fRidingTimeMark), aState.Energy - fEnergyMark));
    fDistanceMark = aState.Distance;
    fRidingTimeMark = aState.RidingTime;
    fEnergyMark = aState.Energy;
    fSummary.Start();
  }
}

// If the totals restart while the marks keep their old values, the next delta goes negative, for
// example 3 − 500.
void TqtnTrainerEventPacer::ResetTotals() noexcept {
  fDistanceMark = 0;
  fRidingTimeMark = 0;
  fEnergyMark = 0;
}

}  // namespace qtn
