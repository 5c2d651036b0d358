/*
 * Implements a fixed table of up to 16 sessions. Each session holds a stopwatch, three separately
 * locked records and a ride log. NewSession builds the next slot and only then publishes it by
 * storing the count with release order. Every accessor checks the index against an acquire load of
 * that count before dereferencing, so other threads only reach fully built sessions.
 * GetTrainerState copies the record and reads the stopwatch under one lock, then extrapolates the
 * distance outside it.
 */
#include "ridedata/session/shared_session.h"

#include <stdexcept>

namespace qtn {

float TqtnTrainerStateRec::MinTrainerGrade() const noexcept {
  // Kind 5 allows -2 % only when the third serial part is 77, and 0 % otherwise. Kind 6 always
  // allows -2 %, and every other kind allows -45 %.
  if (TrainerKind == 5) return SerialParts[2] == 77 ? -2.0f : 0.0f;
  if (TrainerKind == 6) return -2.0f;
  return -45.0f;
}

TqtnSharedSession::TSession::TSession(const yrn::IyrnClock& aClock)
    : fStopwatch(yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, aClock)) {
  fRideLog.Init();
  // Starting at construction makes the session's time base begin when the session is created.
  fStopwatch.Start();
}

TqtnSharedSession::TqtnSharedSession(const yrn::IyrnClock& aClock) : fClock(aClock) {}

TqtnSharedSession::~TqtnSharedSession() = default;

TqtnSharedSession& TqtnSharedSession::Process() {
  // A function-local static is built on its first call, with the default system clock.
  static TqtnSharedSession table;
  return table;
}

int TqtnSharedSession::NewSession() {
  // A relaxed load is enough here as long as NewSession has a single calling thread.
  const int index = fCount.load(std::memory_order_relaxed);
  if (index >= MaxSessions) throw std::runtime_error("TqtnSharedSession.NewSession: too many sessions");
  // The slot is filled before the count is raised, so no index check can pass for it yet.
  fSessions[static_cast<std::size_t>(index)] = std::make_unique<TSession>(fClock);
  // Publishes the session to the threads that check indexes against the count.
  fCount.store(index + 1, std::memory_order_release);
  return index;
}

TqtnSharedSession::TSession& TqtnSharedSession::Session(int aIndex) const {
  // Count() uses acquire order, which pairs with the release store in NewSession.
  if (aIndex < 0 || aIndex >= Count()) throw std::out_of_range("TqtnSharedSession: invalid session index");
  return *fSessions[static_cast<std::size_t>(aIndex)];
}

TqtnTrainerStateRec TqtnSharedSession::GetTrainerState(int aIndex) const {
  const TSession& s = Session(aIndex);
  TqtnTrainerStateRec state;
  double now = 0;
  {
    std::lock_guard lock(s.fStateLock);
    state = s.fState;
    // The time is read under the same lock as the record, so the age is measured against the
    // stored stamp.
    now = s.fStopwatch.NowSeconds();
  }
  const double age = now - state.TimeStamp;
  // Example: with a speed of 10 m/s, a cycle time of 0.02 s and an age of 0.01 s, the distance
  // becomes 100 + 0.1 = 100.1. At an age of 0.03 s the stored value is returned unchanged.
  if (state.Extrapolate != 0 && age < state.CycleTime) {
    state.Distance = static_cast<float>(static_cast<double>(state.Distance) + static_cast<double>(state.RideSpeed) * age);
  }
  return state;
}

void TqtnSharedSession::SetTrainerState(int aIndex, const TqtnTrainerStateRec& aState) {
  TSession& s = Session(aIndex);
  std::lock_guard lock(s.fStateLock);
  s.fState = aState;
}

TqtnTrainerRequestRec TqtnSharedSession::GetTrainerRequest(int aIndex) const {
  const TSession& s = Session(aIndex);
  std::lock_guard lock(s.fRequestLock);
  return s.fRequest;
}

void TqtnSharedSession::SetTrainerRequest(int aIndex, const TqtnTrainerRequestRec& aRequest) {
  TSession& s = Session(aIndex);
  std::lock_guard lock(s.fRequestLock);
  s.fRequest = aRequest;
}

void TqtnSharedSession::UpdateTrainerRequest(int aIndex, const std::function<void(TqtnTrainerRequestRec&)>& aChange) {
  TSession& s = Session(aIndex);
  std::lock_guard lock(s.fRequestLock);
  // Changing a copy and storing it only after aChange returns means an exception leaves the
  // request untouched. Holding the lock throughout makes concurrent updates take turns.
  TqtnTrainerRequestRec copy = s.fRequest;
  aChange(copy);  // a change that raises leaves the request as it was
  s.fRequest = copy;
}

TqtnDataUser TqtnSharedSession::GetUser(int aIndex) const {
  const TSession& s = Session(aIndex);
  std::lock_guard lock(s.fUserLock);
  return s.fUser;
}

void TqtnSharedSession::SetUser(int aIndex, const TqtnDataUser& aUser) {
  TSession& s = Session(aIndex);
  std::lock_guard lock(s.fUserLock);
  s.fUser = aUser;
}

// Returns a reference with no lock taken.
TqtnRideLog& TqtnSharedSession::GetRideLog(int aIndex) { return Session(aIndex).fRideLog; }

double TqtnSharedSession::NowSeconds(int aIndex) const { return Session(aIndex).fStopwatch.NowSeconds(); }

void TqtnSharedSession::FreeAll() {
  // Zeroing the count first makes later accessor calls throw before the slots are destroyed.
  const int count = fCount.exchange(0, std::memory_order_acq_rel);
  for (int i = 0; i < count; ++i) fSessions[static_cast<std::size_t>(i)].reset();
}

}  // namespace qtn
